// The transport bar of the lap replay: skip and step buttons, play, the time, the scrubber and
// the speeds.
import { ChevronLeft, ChevronRight, ChevronsLeft, ChevronsRight, Pause, Play } from 'lucide-react';
import { useT } from '@/lib/i18n/provider';
import { clockText, seek, seekBy, SPEEDS, toggle, useClock, type ReplayClock } from './replay-clock';

export function Timeline({ clock, length, skip = 10 }: { clock: ReplayClock; length: number; skip?: number }) {
  const time = useClock(clock, (s) => s.time);
  const playing = useClock(clock, (s) => s.isPlaying);
  const speed = useClock(clock, (s) => s.speed);
  const t = useT('desktop.transport');
  return (
    <div className="compare-timeline" role="group" aria-label={t('region')}>
      <button type="button" className="icon-button" title={t('backTitle', { skip: String(skip) })} aria-label={t('skipBack', { skip: String(skip) })} onClick={() => clock.apply((s, l) => seekBy(s, -skip, l))}>
        <ChevronsLeft size={16} aria-hidden />
      </button>
      <button type="button" className="icon-button" title={t('stepBackTitle')} aria-label={t('stepBack')} onClick={() => clock.apply((s, l) => seekBy(s, -0.1, l))}>
        <ChevronLeft size={16} aria-hidden />
      </button>
      <button type="button" className="icon-button" title={playing ? t('pauseTitle') : t('playTitle')} aria-label={playing ? t('pause') : t('play')} onClick={() => clock.apply(toggle)}>
        {playing ? <Pause size={16} aria-hidden /> : <Play size={16} aria-hidden />}
      </button>
      <button type="button" className="icon-button" title={t('stepForwardTitle')} aria-label={t('stepForward')} onClick={() => clock.apply((s, l) => seekBy(s, 0.1, l))}>
        <ChevronRight size={16} aria-hidden />
      </button>
      <button type="button" className="icon-button" title={t('forwardTitle', { skip: String(skip) })} aria-label={t('skipForward', { skip: String(skip) })} onClick={() => clock.apply((s, l) => seekBy(s, skip, l))}>
        <ChevronsRight size={16} aria-hidden />
      </button>
      <span className="mono compare-timeline-time">
        {clockText(time)} / {clockText(length)}
      </span>
      <input
        type="range"
        className="compare-timeline-scrubber"
        aria-label={t('scrubLap')}
        min={0}
        max={length}
        step={0.01}
        value={Math.min(time, length)}
        onChange={(e) => clock.apply((s, l) => seek(s, Number(e.target.value), l))}
      />
      <span className="compare-timeline-speeds">
        {SPEEDS.map((v) => (
          <button key={v} type="button" className="chip" aria-pressed={speed === v} onClick={() => clock.apply((s) => ({ ...s, speed: v }))}>
            {v}x
          </button>
        ))}
      </span>
    </div>
  );
}
