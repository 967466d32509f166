// The video's own controls while a sync point is being captured: every move lands on a whole
// frame, and the keys , . (with Shift a second) step the video wherever the focus is.
import { useEffect, useRef, useState } from 'react';
import { clockText } from '@/lib/replay/clock';
import { capturePositionText, frameStep } from '@/lib/replay/video-panel-settings';
import type { LocalPlayer } from '@/components/video/local-player';
import { useT } from '@/lib/i18n/provider';

export interface ManualSeek {
  position: number;
  at: number;
}

const POLL_MS = 250;
const HOLD_MS = 600;

// The player's length in seconds, or null while it knows none.
const lengthOf = (player: LocalPlayer) => {
  const d = player.getDuration();
  return d > 0 ? d : null;
};

export function CaptureControls({ player, frameRate, onManualSeek }: { player: LocalPlayer; frameRate: number | null; onManualSeek?(seek: ManualSeek): void }) {
  const t = useT('desktop.capture');
  const [view, setView] = useState(() => ({ time: player.getCurrentTime(), length: lengthOf(player), playing: player.isPlaying() }));
  const lastMove = useRef(0);
  const fps = frameRate && frameRate > 0 ? frameRate : 30;

  useEffect(() => {
    const timer = window.setInterval(() => {
      // A fresh manual move is shown as placed, not as the player has caught up with it yet.
      const held = performance.now() - lastMove.current < HOLD_MS;
      setView((v) => ({ time: held ? v.time : player.getCurrentTime(), length: lengthOf(player), playing: player.isPlaying() }));
    }, POLL_MS);
    return () => window.clearInterval(timer);
  }, [player]);

  const move = (step: number, from?: number) => {
    player.pause();
    // From the frame on show: a paused player holds the middle of its frame.
    const to = frameStep(from ?? Math.floor(player.getCurrentTime() * fps + 0.001) / fps, step, fps, lengthOf(player));
    player.seekTo(to);
    lastMove.current = performance.now();
    setView((v) => ({ ...v, time: to, playing: false }));
    onManualSeek?.({ position: to, at: Date.now() });
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.metaKey || e.ctrlKey) return;
      const t = e.target;
      if (t instanceof HTMLElement && (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName))) return;
      const back = e.key === ',' || e.key === '<';
      const fwd = e.key === '.' || e.key === '>';
      if (!back && !fwd) return;
      e.preventDefault();
      const size = e.shiftKey ? 1 : 1 / fps;
      move(back ? -size : size);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const playPause = () => {
    if (player.isPlaying()) player.pause();
    else void player.play().catch(() => {});
    setView((v) => ({ ...v, playing: !v.playing }));
  };
  const known = view.length !== null && Number.isFinite(view.length) && view.length > 0;
  return (
    <div className="replay-capture-controls" role="group" aria-label={t('region')}>
      <button type="button" className="btn btn-outline btn-size-sm" onClick={playPause}>
        {view.playing ? t('pause') : t('play')}
      </button>
      <button type="button" className="btn btn-ghost btn-size-sm" onClick={() => move(-1)}>
        {t('back1')}
      </button>
      <button type="button" className="btn btn-ghost btn-size-sm" onClick={() => move(-0.1)}>
        {t('backTenth')}
      </button>
      <button type="button" className="btn btn-ghost btn-size-sm" onClick={() => move(-1 / fps)}>
        {t('backFrame')}
      </button>
      <span className="mono small">{`${capturePositionText(view.time)}${known ? ` / ${clockText(view.length!)}` : ''}`}</span>
      <button type="button" className="btn btn-ghost btn-size-sm" onClick={() => move(1 / fps)}>
        {t('forwardFrame')}
      </button>
      <button type="button" className="btn btn-ghost btn-size-sm" onClick={() => move(0.1)}>
        {t('forwardTenth')}
      </button>
      <button type="button" className="btn btn-ghost btn-size-sm" onClick={() => move(1)}>
        {t('forward1')}
      </button>
      <input type="range" aria-label={t('scrub')} min={0} max={Math.max(view.length ?? 0, 1)} step={0.1} value={view.time} onChange={(e) => move(0, Number(e.target.value))} />
      <span className="muted small">{t('keys')}</span>
    </div>
  );
}
