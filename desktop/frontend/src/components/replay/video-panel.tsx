// The replay's video: a library recording kept on the replay clock, its sync status, and the
// on-board overlay over the picture. Online videos cannot load in this window: the panel says so.
import { Bug, Settings, Volume2, VolumeX } from 'lucide-react';
import { useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useT } from '@/lib/i18n/provider';
import { useClock, type ReplayClock } from '@/lib/replay/clock';
import { anchorPoints, diagnosticLines, makeMapping, NO_DIAGNOSTICS, statusText, type FollowerDiagnostics, type FollowerStatus, type VideoDescription } from '@/lib/replay/video-sync';
import { floatRect, readPanelSettings, writePanelSettings, type PanelSettings } from '@/lib/replay/video-panel-settings';
import { CaptureControls } from './capture-controls';
import { useVideoFollower } from './follower';
import { OnboardOverlay, type OverlayInputs } from './onboard-overlay';
import { shownPicture } from '@/lib/replay/onboard';
import { localArea } from '@/lib/storage';
import { FloatFloor, useWindowSize } from './floating-panel';
import type { LocalPlayer } from '@/components/video/local-player';
import { playableChapters, useLocalPlayer } from '@/components/video/use-local-player';

const DOT: Record<FollowerStatus, string> = { synced: '#22c55e', 'rate-capped': '#f59e0b', 'out-of-range': '#6b7280', suspended: '#f59e0b', unsynced: '#6b7280' };

export interface DriveState {
  reachable: boolean;
  volume: string | null;
}

export interface ReplayVideoPanelProps {
  video: VideoDescription;
  clock: ReplayClock;
  // Replay time to an instant in ms on the anchors' time base; null while the clock is not known.
  instantAt: ((time: number) => number) | null;
  drive?: DriveState;
  overlay?: OverlayInputs | null;
  suspended?: boolean;
  onSettings?(): void;
  extra?: ReactNode;
  // The surface whose placement is remembered ("velmora.replayVideo.{surface}").
  surface?: string;
  // The page places the panel itself: no float or split choice.
  locked?: boolean;
  // Sync is being set up: the video gets its own capture controls.
  capture?: boolean;
  // Hands the player back to the page (the sync bar reads its time), null when it goes.
  onPlayer?(player: LocalPlayer | null): void;
}



export function ReplayVideoPanel({ video, clock, instantAt, drive, overlay, suspended = false, onSettings, surface = 'lap', locked = false, capture = false, onPlayer }: ReplayVideoPanelProps) {
  const [settings, setSettings] = useState<PanelSettings>(() => readPanelSettings(localArea(), surface));
  const change = (next: PanelSettings) => {
    setSettings(next);
    writePanelSettings(localArea(), surface, next);
  };
  // A drag shows live and is stored when it ends.
  const [drag, setDrag] = useState<{ x: number; y: number; w: number } | null>(null);
  const win = useWindowSize();
  const floor = useContext(FloatFloor);
  // A floating panel is as wide as its header's controls on one line, where the window allows:
  // the width they take is kept (never less, so the panel does not follow each change of the
  // status's figures). Where it still wraps, the panel is kept inside the window by the height it
  // has, not the one line it has at most sizes.
  const header = useRef<HTMLElement | null>(null);
  const [headerPx, setHeaderPx] = useState<number | undefined>(undefined);
  const [headerW, setHeaderW] = useState(0);
  useEffect(() => {
    const el = header.current;
    if (!el) return;
    const measure = () => {
      setHeaderPx(el.offsetHeight);
      const style = getComputedStyle(el);
      const gap = parseFloat(style.columnGap) || 0;
      const items = [...el.children] as HTMLElement[];
      const need = items.reduce((w, c) => w + (c.classList.contains('spacer') ? 0 : c.getBoundingClientRect().width), 0) + gap * Math.max(0, items.length - 1) + parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
      setHeaderW((w) => (need > w + 0.5 ? Math.ceil(need) : w));
    };
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    for (const c of el.children) ro.observe(c);
    measure();
    return () => ro.disconnect();
  }, []);
  const t = useT('desktop.videoArea');
  const tp = useT('desktop.replayPanel');
  const local = video.local_chapters !== undefined;
  const chapterList = useMemo(() => (local && drive?.reachable !== false ? playableChapters(video.local_chapters) : null), [local, drive?.reachable, video.local_chapters]);
  const [muted, setMuted] = useState(true);
  // Exact paused frames at the recording's frame rate: a paused replay shows the frame of its
  // moment, and a frame step lands on the next one.
  const player = useLocalPlayer(chapterList, { frameRate: video.local_frame_rate ?? null, seekIntoFrames: true, muted });
  useEffect(() => {
    onPlayer?.(player.player);
    return () => onPlayer?.(null);
  }, [onPlayer, player.player]);
  const mapping = useMemo(() => makeMapping(anchorPoints(video.anchors ?? [])), [video.anchors]);
  const expectedAt = useMemo(() => (mapping && instantAt ? (time: number) => mapping(instantAt(time)) : null), [mapping, instantAt]);
  const [diagnostics, setDiagnostics] = useState(false);
  const follower = useVideoFollower({ player: player.player, clock, expectedAt, suspended, diagnostics });
  const speed = useClock(clock, (s) => s.speed);
  const [box, setBox] = useState({ w: 0, h: 0 });
  const observe = useCallback((el: HTMLDivElement | null) => {
    if (!el) return;
    const ro = new ResizeObserver(() => setBox({ w: el.clientWidth, h: el.clientHeight }));
    ro.observe(el);
  }, []);
  const frameRate = video.local_frame_rate && video.local_frame_rate > 0 ? video.local_frame_rate : 30;
  const aspect = video.local_width && video.local_height && video.local_width > 0 && video.local_height > 0 ? video.local_width / video.local_height : (player.aspect ?? 16 / 9);
  // The video shows its picture whole and centred in the box, with bars where the shapes
  // differ: the overlay belongs on the picture, not on the bars.
  const picture = useMemo(() => {
    const r = shownPicture(box.w, box.h, aspect, 0.5);
    return { left: Math.round(r.left), top: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
  }, [box.w, box.h, aspect]);
  const missingDrive = local && drive?.reachable === false;
  const status = statusText(follower.status, follower.syncError, speed, tp);
  const floating = settings.mode === 'float' && !locked;
  const rect = floating ? floatRect(drag ?? settings, aspect, win.w, win.h, headerPx, headerW, floor) : null;
  const startMove = (e: React.PointerEvent) => {
    if (!rect || e.button !== 0 || (e.target as HTMLElement).closest('button')) return;
    const from = { px: e.clientX, py: e.clientY, x: rect.x, y: rect.y };
    let last = { x: rect.x, y: rect.y, w: rect.w };
    const move = (ev: PointerEvent) => {
      last = { x: from.x + ev.clientX - from.px, y: from.y + ev.clientY - from.py, w: rect.w };
      setDrag(last);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      const placed = floatRect(last, aspect, window.innerWidth, window.innerHeight, headerPx, headerW, floor);
      setDrag(null);
      change({ ...settings, x: placed.x, y: placed.y });
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  const startResize = (e: React.PointerEvent) => {
    if (!rect || e.button !== 0) return;
    e.stopPropagation();
    const from = { px: e.clientX, w: rect.w };
    let last = { x: rect.x, y: rect.y, w: rect.w };
    const move = (ev: PointerEvent) => {
      last = { x: rect.x, y: rect.y, w: from.w + ev.clientX - from.px };
      setDrag(last);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      const placed = floatRect(last, aspect, window.innerWidth, window.innerHeight, headerPx, headerW, floor);
      setDrag(null);
      change({ ...settings, w: placed.w });
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  let body: ReactNode;
  if (!local) {
    // The window's content policy admits no script or frame of the online video service.
    body = <p className="replay-video-message">{t('onlineUnavailable')}</p>;
  } else if (missingDrive) {
    body = (
      <div className="replay-video-message">
        <p>{drive?.volume ? t('driveAway', { volume: drive.volume }) : t('driveAwayUnnamed')}</p>
        <p>{t('connectDrive')}</p>
      </div>
    );
  } else if (player.error) {
    body = <p className="replay-video-message">{player.error}</p>;
  } else {
    body = (
      <div className="replay-video-picture" ref={observe} style={{ aspectRatio: String(aspect) }}>
        <div ref={player.container} className="replay-video-element" data-testid="replay-player" />
        <div className="replay-video-shield" aria-hidden />
        {follower.status === 'rate-capped' ? <p className="replay-video-capped">{statusText('rate-capped', null, speed, tp)}</p> : null}
        {overlay && !suspended ? (
          <div className="replay-video-overlay" style={{ left: picture.left, top: picture.top, width: picture.width, height: picture.height }}>
            <OnboardOverlay inputs={overlay} width={picture.width} height={picture.height} />
          </div>
        ) : null}
        {floating ? <div className="replay-video-resize" role="separator" aria-label={tp('resize')} onPointerDown={startResize} /> : null}
      </div>
    );
  }

  return (
    <section
      className={`replay-video-panel${floating ? ' floating' : ''}`}
      aria-label={tp('region')}
      data-status={follower.status}
      data-frame-rate={frameRate}
      data-mode={floating ? 'float' : 'split'}
      style={rect ? { position: 'fixed', left: rect.x, top: rect.y, width: rect.w, zIndex: 30 } : undefined}
    >
      <header className="replay-video-header" ref={header} onPointerDown={startMove}>
        <span>{tp('title')}</span>
        {local && !missingDrive && !player.error ? (
          <span className="replay-video-status" title={status}>
            <span className="dot" style={{ background: DOT[follower.status] }} aria-hidden /> {status}
          </span>
        ) : null}
        <span className="spacer" />
        <button type="button" className="icon-button" aria-label={muted ? tp('unmuteLabel') : tp('muteLabel')} title={muted ? tp('unmute') : tp('mute')} onClick={() => setMuted((m) => !m)}>
          {muted ? <VolumeX size={14} aria-hidden /> : <Volume2 size={14} aria-hidden />}
        </button>
        <button type="button" className="icon-button" aria-label={tp('diagnostics')} aria-pressed={diagnostics} onClick={() => setDiagnostics((d) => !d)}>
          <Bug size={14} aria-hidden />
        </button>
        {locked ? null : floating ? (
          <button type="button" className="btn btn-ghost btn-size-sm" aria-label={tp('splitLabel')} onClick={() => change({ ...settings, mode: 'split' })}>
            {tp('split')}
          </button>
        ) : (
          <button type="button" className="btn btn-ghost btn-size-sm" aria-label={tp('floatLabel')} onClick={() => change({ ...settings, mode: 'float' })}>
            {tp('float')}
          </button>
        )}
        {onSettings ? (
          <button type="button" className="icon-button" aria-label={tp('settings')} title={tp('settings')} onClick={onSettings}>
            <Settings size={14} aria-hidden />
          </button>
        ) : null}
      </header>
      {diagnostics ? <Diagnostics clock={clock} expectedAt={expectedAt} playerTime={() => player.player?.getCurrentTime() ?? 0} status={follower.status} counts={follower.diagnostics ?? NO_DIAGNOSTICS} /> : null}
      {body}
      {player.playFailure && local && !missingDrive && !player.error ? (
        <p className="replay-video-message" role="status" data-testid="replay-play-failure">
          {player.playFailure}
        </p>
      ) : null}
      {capture && player.player && local && !missingDrive && !player.error ? <CaptureControls player={player.player} frameRate={video.local_frame_rate ?? null} /> : null}
    </section>
  );
}

function Diagnostics(props: { clock: ReplayClock; expectedAt: ((t: number) => number | null) | null; playerTime(): number; status: FollowerStatus; counts: FollowerDiagnostics }) {
  const time = useClock(props.clock, (s) => s.time);
  const expected = props.expectedAt ? props.expectedAt(time) : null;
  const lines = diagnosticLines({ expected, actual: props.playerTime(), status: props.status, d: props.counts });
  return (
    <div className="replay-video-diagnostics mono small" data-testid="sync-diagnostics">
      {lines.map((line, i) => (
        <div key={i}>{line}</div>
      ))}
    </div>
  );
}
