// The replay's transport bar: lap or skip buttons, play, the time or the track clock, the
// scrubber over the strip of lap bands with labels and flags, the speeds and the role toggles.
import { ChevronLeft, ChevronRight, ChevronsLeft, ChevronsRight, Pause, Play } from 'lucide-react';
import { LAP_GAP_SECONDS, useLapGap } from '@/lib/format/lap-gap';
import { clockText, seek, seekBy, SPEEDS, speedText, toggle, useClock, type ReplayClock } from '@/lib/replay/clock';
import { bandColour, bandShapes, bandTitle, nextLapTarget, playedFraction, previousLapTarget, roleLabel, stripLabels, type Band } from '@/lib/replay/timeline';
import { trackClockTexts, type TrackClock } from '@/lib/replay/track-clock';
import { useT } from '@/lib/i18n/provider';

export interface TransportBarProps {
  clock: ReplayClock;
  length: number;
  trackClock?: TrackClock | null;
  skip?: number;
  bands?: readonly Band[];
  roles?: readonly string[];
  visibleRoles?: ReadonlySet<string>;
  onToggleRole?(role: string): void;
  tail?: number;
  onTail?(seconds: number): void;
  flagTimes?: { green: number | null; chequered: number | null };
  sessionType?: string | null;
  bestLap?: number | null;
}

export function TransportBar(props: TransportBarProps) {
  const t = useT('desktop.transport');
  const tl = useT('desktop.replayTimeline');
  const tc = useT('desktop.trackClock');
  const { clock, length, skip = 10, bands = [] } = props;
  const time = useClock(clock, (s) => s.time);
  const playing = useClock(clock, (s) => s.isPlaying);
  const speed = useClock(clock, (s) => s.speed);
  const gap = LAP_GAP_SECONDS[useLapGap()];
  const withBands = bands.length > 0;
  const texts = props.trackClock ? trackClockTexts(props.trackClock, length, time, tc) : null;
  const next = withBands ? nextLapTarget(time, bands) : null;
  const roles = props.roles ?? [...new Set(bands.map((b) => b.role))];
  const pct = (t: number | null | undefined) => (t === null || t === undefined || !(length > 0) ? null : (t / length) * 100);
  const green = pct(props.flagTimes?.green);
  const chequered = pct(props.flagTimes?.chequered);
  return (
    <div className="replay-transport" role="group" aria-label={t('region')}>
      {props.trackClock ? <div className="replay-transport-clock">{texts ? `${texts.zoneLabel}: ${texts.range}` : t('noTrackTime')}</div> : null}
      <div className="replay-transport-row">
        {withBands ? (
          <button type="button" className="icon-button" title={t('previousLap')} aria-label={t('previousLap')} onClick={() => clock.apply((s, l) => seek(s, previousLapTarget(s.time, bands), l))}>
            <ChevronsLeft size={16} aria-hidden />
          </button>
        ) : (
          <button type="button" className="icon-button" title={t('backTitle', { skip: String(skip) })} aria-label={t('skipBack', { skip: String(skip) })} onClick={() => clock.apply((s, l) => seekBy(s, -skip, l))}>
            <ChevronsLeft size={16} aria-hidden />
          </button>
        )}
        <button type="button" className="icon-button" title={t('stepBackTitle')} aria-label={t('stepBack')} onClick={() => clock.apply((s, l) => seekBy(s, -0.1, l))}>
          <ChevronLeft size={16} aria-hidden />
        </button>
        <button type="button" className="icon-button" title={playing ? t('pauseTitle') : t('playTitle')} aria-label={playing ? t('pause') : t('play')} onClick={() => clock.apply(toggle)}>
          {playing ? <Pause size={16} aria-hidden /> : <Play size={16} aria-hidden />}
        </button>
        <button type="button" className="icon-button" title={t('stepForwardTitle')} aria-label={t('stepForward')} onClick={() => clock.apply((s, l) => seekBy(s, 0.1, l))}>
          <ChevronRight size={16} aria-hidden />
        </button>
        {withBands ? (
          <button
            type="button"
            className="icon-button"
            title={t('nextLap')}
            aria-label={t('nextLap')}
            aria-disabled={next === null}
            onClick={() => {
              if (next !== null) clock.apply((s, l) => seek(s, next, l));
            }}
          >
            <ChevronsRight size={16} aria-hidden />
          </button>
        ) : (
          <button type="button" className="icon-button" title={t('forwardTitle', { skip: String(skip) })} aria-label={t('skipForward', { skip: String(skip) })} onClick={() => clock.apply((s, l) => seekBy(s, skip, l))}>
            <ChevronsRight size={16} aria-hidden />
          </button>
        )}
        <span className="mono replay-transport-time">{props.trackClock ? (texts?.current ?? '-') : `${clockText(time)} / ${clockText(length)}`}</span>
        <div className="replay-transport-strip">
          {withBands ? (
            <div className="replay-transport-labels" aria-hidden>
              {stripLabels(bands, length, tl).map((l, i) => (
                <span key={i} style={{ left: `${l.centre}%` }}>
                  {l.text}
                </span>
              ))}
            </div>
          ) : null}
          {withBands ? (
            <div className="replay-transport-bands" aria-hidden>
              {bandShapes(bands, length).map((s, i) => {
                const colour = bandColour(s.band, props.bestLap);
                const inset = (join: boolean) => (join ? 0 : gap / 2);
                const played = playedFraction(s.band, time) * 100;
                return (
                  <span
                    key={i}
                    className="replay-band"
                    title={bandTitle(s.band, props.sessionType, tl)}
                    style={{
                      left: `calc(${s.left}% + ${inset(s.joinLeft)}px)`,
                      width: `calc(${s.width}% - ${inset(s.joinLeft) + inset(s.joinRight)}px)`,
                      borderRadius: `${s.joinLeft ? 0 : 3}px ${s.joinRight ? 0 : 3}px ${s.joinRight ? 0 : 3}px ${s.joinLeft ? 0 : 3}px`,
                      background: `linear-gradient(to right, ${colour} ${played}%, color-mix(in srgb, ${colour} 35%, transparent) ${played}%)`,
                    }}
                  />
                );
              })}
              <span className="replay-playhead" style={{ left: `${Math.min(100, Math.max(0, length > 0 ? (time / length) * 100 : 0))}%` }} />
              {green !== null ? <span className="replay-flag green" title={t('greenFlag')} aria-label={t('greenMarker')} style={{ left: `${green}%` }} /> : null}
              {chequered !== null ? <span className="replay-flag chequered" title={t('chequeredFlag')} aria-label={t('chequeredMarker')} style={{ left: `${chequered}%` }} /> : null}
            </div>
          ) : null}
          <input
            type="range"
            className="replay-transport-scrubber"
            aria-label={withBands || props.trackClock ? t('scrubSession') : t('scrubLap')}
            {...(texts ? { 'aria-valuetext': texts.valueText } : {})}
            min={0}
            max={length}
            step={0.01}
            value={Math.min(time, length)}
            onChange={(e) => clock.apply((s, l) => seek(s, Number(e.target.value), l))}
          />
        </div>
        <span className="replay-transport-speeds">
          {SPEEDS.map((v) => (
            <button key={v} type="button" className="chip" aria-pressed={speed === v} onClick={() => clock.apply((s) => ({ ...s, speed: v }))}>
              {speedText(v)}
            </button>
          ))}
        </span>
        {props.onToggleRole && withBands
          ? roles.map((r) => {
              const visible = props.visibleRoles?.has(r) ?? true;
              const label = roleLabel(r, props.sessionType, tl);
              return (
                <button key={r} type="button" className="chip" title={t('toggleRole', { label })} aria-pressed={visible} style={visible ? undefined : { textDecoration: 'line-through' }} onClick={() => props.onToggleRole?.(r)}>
                  {label}
                </button>
              );
            })
          : null}
        {props.onTail ? (
          <label className="replay-transport-tail">
            {t('tail')}
            <input type="range" min={0} max={60} step={1} title={t('tailTitle')} aria-label={t('tailLabel')} value={props.tail ?? 15} onChange={(e) => props.onTail?.(Number(e.target.value))} />
            <span>{`${props.tail ?? 15}s`}</span>
          </label>
        ) : null}
      </div>
    </div>
  );
}
