// The sync drawer: a session's video address and its sync moments, either lap starts that the
// video shows at a typed or captured time, or points captured from the video and the replay
// together; saved or removed in one write. On the lap page it is a bar along the bottom of the
// window with the full list of moments folded above it ("More"); elsewhere a side panel.
import { X } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import type { LocalPlayer } from '@/components/video/local-player';
import { Button } from '@/components/ui/button';
import { api } from '@/lib/backend/api-client';
import { sessionVideoChanged } from '@/lib/backend/session-video';
import { clockText, useClock, type ReplayClock } from '@/lib/replay/clock';
import { youTubeAddress, type VideoDescription } from '@/lib/replay/video-sync';
import { anchorsOf, driftPerHour, driftText, inOrder, lapOptions, momentProblem, ORDER_SENTENCE, parseTimestamp, prefilledMoments, replayTime, savedMoments, videoTimestamp, type LapMoment, type Member, type Moment } from './sync-moments';

export { videoTimestamp } from './sync-moments';

const round3 = (v: number) => Math.round(v * 1000) / 1000;
const NOT_YOUTUBE = 'not a recognized YouTube URL';
const BAD_TIMESTAMP = 'not a valid timestamp (use h:mm:ss or seconds)';

export interface SyncDrawerProps {
  sessionId: string;
  // A race outing's video is written on the outing, not on the session.
  raceOutingId?: string | null;
  saved: VideoDescription | null;
  readOnly: boolean;
  note?: string | null;
  members: readonly Member[];
  layout: 'bar' | 'panel';
  clock: ReplayClock;
  player: () => LocalPlayer | null;
  // The replay's current session time for a clock time.
  sessionTimeAt(time: number): number;
  onClose(): void;
  onSaved(video: VideoDescription): void;
  onRemoved(): void;
}

export function SyncBar(props: SyncDrawerProps) {
  const [address, setAddress] = useState(props.saved?.video_url ?? '');
  const [addressError, setAddressError] = useState(false);
  const [moments, setMoments] = useState<Moment[]>(() => savedMoments(props.saved));
  // The timestamp fields that did not read, by moment.
  const [badFields, setBadFields] = useState<ReadonlySet<Moment>>(new Set());
  // The moments a failed save marked.
  const [marked, setMarked] = useState<ReadonlySet<Moment>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<'saving' | 'removing' | null>(null);
  const [more, setMore] = useState(props.layout === 'panel');
  const time = useClock(props.clock, (s) => s.time);
  const local = props.saved?.local_chapters !== undefined;
  const recognised = local || youTubeAddress(address) !== null;
  const path = props.raceOutingId ? `/track-sessions/${encodeURIComponent(props.raceOutingId)}/video` : `/sessions/${encodeURIComponent(props.sessionId)}/video`;
  const { onClose } = props;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const replace = (from: Moment, to: Moment) => {
    setMoments((all) => all.map((m) => (m === from ? to : m)));
    setMarked((s) => without(s, from));
    setBadFields((s) => without(s, from));
  };
  const capture = () => {
    const player = props.player();
    if (!player) return;
    const next: Moment = { kind: 'adhoc', elapsedS: round3(props.sessionTimeAt(time)), videoS: round3(player.getCurrentTime()) };
    setMoments((m) => [...m.filter((x) => x.kind !== 'adhoc' || x.videoS === null || Math.abs(x.videoS - next.videoS!) > 1e-3), next].sort((a, b) => (a.videoS ?? Infinity) - (b.videoS ?? Infinity)));
  };
  const addMoment = () => {
    const only = props.members.length === 1 ? props.members[0]!.sessionId : null;
    setMoments((m) => [...m, { kind: 'lap', sessionId: only, lapNumber: null, videoS: null, text: '' }]);
  };
  // Reads a timestamp field; an empty one clears the time.
  const readField = (m: LapMoment): LapMoment | null => {
    const v = parseTimestamp(m.text);
    if (v === undefined) return null;
    return { ...m, videoS: v };
  };
  const save = async () => {
    if (busy) return;
    if (!local && youTubeAddress(address) === null) {
      setAddressError(true);
      return setError(NOT_YOUTUBE);
    }
    const bad = new Set<Moment>();
    const read = moments.map((m) => {
      if (m.kind !== 'lap') return m;
      const r = readField(m);
      if (r) return r;
      bad.add(m);
      return m;
    });
    setMoments(read);
    setBadFields(bad);
    const problems = new Set<Moment>(read.filter((m) => bad.has(m) || momentProblem(m) !== null));
    setMarked(problems);
    if (problems.size > 0) return setError('fix the highlighted moments before saving');
    const sorted = [...read].sort((a, b) => (a.videoS ?? 0) - (b.videoS ?? 0));
    if (!inOrder(sorted)) return setError(ORDER_SENTENCE);
    setBusy('saving');
    setError(null);
    try {
      const answer = await api.jsonWithCode<VideoDescription>(path, 'Failed to save replay video', {
        method: 'PUT',
        body: { video_url: local ? (props.saved?.video_url ?? null) : address.trim(), anchors: anchorsOf(sorted, props.sessionId) },
      });
      sessionVideoChanged(props.sessionId);
      props.onSaved(answer);
    } catch (e) {
      setError(e instanceof Error && e.message !== '' ? e.message : 'Failed to save replay video');
    } finally {
      setBusy(null);
    }
  };
  const remove = async () => {
    if (busy) return;
    setBusy('removing');
    setError(null);
    try {
      await api.jsonWithCode<unknown>(path, 'Failed to remove replay video', { method: 'DELETE' });
      sessionVideoChanged(props.sessionId);
      setAddress('');
      setMoments([]);
      props.onRemoved();
    } catch (e) {
      setError(e instanceof Error && e.message !== '' ? e.message : 'Failed to remove replay video');
    } finally {
      setBusy(null);
    }
  };

  const addressField = (placeholder: string) => (
    <label className="lap-sync-address">
      {props.layout === 'panel' ? <span>YouTube URL</span> : null}
      <input
        className="input"
        value={address}
        placeholder={placeholder}
        aria-label="YouTube URL"
        aria-invalid={addressError || undefined}
        disabled={props.readOnly}
        onChange={(e) => {
          const next = e.target.value;
          setAddress(next);
          setAddressError(false);
          setMoments((m) => [...prefilledMoments(m, next, props.members)]);
        }}
        onBlur={() => {
          const bad = address.trim() !== '' && youTubeAddress(address) === null;
          setAddressError(bad);
          if (bad) setError(NOT_YOUTUBE);
          else if (error === NOT_YOUTUBE) setError(null);
        }}
      />
    </label>
  );

  const drift = driftPerHour(moments, props.members);
  const body = (
    <div className="lap-sync-body">
      {props.layout === 'panel' && !local ? addressField('https://www.youtube.com/watch?v=…') : null}
      {!recognised ? (
        <>
          <p>
            Sync your stream in two steps: paste the YouTube link, then tell us where ONE known moment sits in the video. The replay already knows the exact time of every lap start from telemetry.
          </p>
          <p className="muted">Tip: in YouTube, pause on a good moment and use Share &gt; copy link at current time - we read the timestamp from it automatically. Whole seconds are fine.</p>
          <details>
            <summary>How does the sync work?</summary>
            <p>
              Pick a moment you can see in the video and that telemetry already knows exactly: a lap start (crossing the start/finish line). You supply the video time of that moment; everything else follows from the telemetry. For streams longer than an hour, add a
              second moment near the end - long streams drift.
            </p>
          </details>
        </>
      ) : null}
      {(props.saved?.anchors?.length ?? 0) > 0 ? <p className="muted">sync paused while configuring - scrub the video freely</p> : null}
      {props.readOnly && props.note ? <p className="muted">{props.note}</p> : null}
      {recognised ? (
        <section className="lap-sync-moments" aria-label="Moments">
          <h4>Moments</h4>
          {moments.length === 0 ? <p className="muted">No moments yet - add one to sync.</p> : null}
          <ol>
            {moments.map((m, i) => (
              <MomentRow
                key={i}
                n={i + 1}
                moment={m}
                members={props.members}
                readOnly={props.readOnly}
                marked={marked.has(m)}
                badField={badFields.has(m)}
                onRemove={() => setMoments((all) => all.filter((x) => x !== m))}
                onChange={(next) => replace(m, next)}
                onFieldRead={(ok) => setBadFields((s) => (ok ? without(s, m) : new Set(s).add(m)))}
                captureTime={() => {
                  const player = props.player();
                  return player ? Math.round(player.getCurrentTime()) : null;
                }}
              />
            ))}
          </ol>
          {drift !== null ? <p className="num">{driftText(drift)}</p> : null}
          {props.readOnly ? null : (
            <Button variant="ghost" size="sm" onClick={addMoment}>
              {moments.length === 1 ? '+ add a second moment (recommended for long streams)' : '+ add moment'}
            </Button>
          )}
        </section>
      ) : null}
    </div>
  );
  const errorLine = error ? (
    <span className="lap-sync-error" role="alert">
      {error}
    </span>
  ) : null;

  // Key presses inside the drawer stay out of the page's shortcuts.
  const keep = (e: React.KeyboardEvent) => e.key !== 'Escape' && e.stopPropagation();

  if (props.layout === 'panel')
    return (
      <aside className="sync-drawer-panel" role="region" aria-label="Race video" onKeyDown={keep}>
        <header className="sync-drawer-head">
          <strong>Race video</strong>
          <span className="spacer" />
          <button type="button" className="icon-button" aria-label="Close video settings" onClick={props.onClose}>
            <X size={14} aria-hidden />
          </button>
        </header>
        {body}
        {props.readOnly ? null : (
          <footer className="sync-drawer-foot">
            {errorLine}
            <Button size="sm" disabled={busy !== null} onClick={() => void save()}>
              {busy === 'saving' ? 'Saving...' : 'Save & close'}
            </Button>
            {props.saved ? (
              <Button variant="outline" size="sm" disabled={busy !== null} onClick={() => void remove()}>
                {busy === 'removing' ? 'Removing...' : 'Remove video'}
              </Button>
            ) : null}
          </footer>
        )}
      </aside>
    );

  const chips = moments.filter((m): m is Extract<Moment, { kind: 'adhoc' }> => m.kind === 'adhoc' && m.elapsedS !== null && m.videoS !== null);
  return (
    <div className="lap-sync" onKeyDown={keep}>
      {more ? (
        <div className="lap-sync-more" role="region" aria-label="Sync moments">
          {body}
        </div>
      ) : null}
      <div className="lap-sync-bar" role="region" aria-label="Race video">
        <strong>Race video</strong>
        {props.readOnly ? <span className="muted small">{props.note}</span> : null}
        {recognised ? (
          <>
            <Button variant="outline" size="sm" disabled={props.readOnly || props.player() === null} onClick={capture}>
              Capture sync point
            </Button>
            <span className="lap-sync-chips">
              {chips.map((m, i) => (
                <span key={i} className="chip">
                  {clockText(m.elapsedS!)} {'->'} {videoTimestamp(m.videoS!)}
                  {props.readOnly ? null : (
                    <button type="button" className="icon-button" aria-label="Remove sync point" onClick={() => setMoments((all) => all.filter((x) => x !== m))}>
                      <X size={12} aria-hidden />
                    </button>
                  )}
                </span>
              ))}
            </span>
          </>
        ) : (
          addressField('Paste YouTube link...')
        )}
        {errorLine}
        <span className="spacer" />
        <Button variant="ghost" size="sm" aria-expanded={more} onClick={() => setMore(!more)}>
          More
        </Button>
        {props.readOnly ? null : (
          <>
            <Button size="sm" disabled={busy !== null} onClick={() => void save()}>
              {busy === 'saving' ? 'Saving...' : 'Save & close'}
            </Button>
            {props.saved ? (
              <Button variant="outline" size="sm" disabled={busy !== null} onClick={() => void remove()}>
                {busy === 'removing' ? 'Removing...' : 'Remove'}
              </Button>
            ) : null}
          </>
        )}
        <Button variant="ghost" size="sm" title="Close sync mode (Esc)" aria-label="Close sync mode" onClick={props.onClose}>
          Close
        </Button>
      </div>
    </div>
  );
}

function without<T>(set: ReadonlySet<T>, item: T): ReadonlySet<T> {
  if (!set.has(item)) return set;
  const next = new Set(set);
  next.delete(item);
  return next;
}

function MomentRow(props: {
  n: number;
  moment: Moment;
  members: readonly Member[];
  readOnly: boolean;
  marked: boolean;
  badField: boolean;
  onRemove(): void;
  onChange(next: Moment): void;
  onFieldRead(ok: boolean): void;
  captureTime(): number | null;
}): ReactNode {
  const { n, moment: m } = props;
  const problem = props.badField ? BAD_TIMESTAMP : props.marked ? momentProblem(m) : null;
  const member = m.kind === 'lap' ? props.members.find((x) => x.sessionId === m.sessionId) : undefined;
  return (
    <li className={`lap-sync-moment${props.marked || props.badField ? ' invalid' : ''}`}>
      <div className="lap-sync-moment-head">
        <strong>Moment {n}</strong>
        {props.readOnly ? null : (
          <button type="button" className="icon-button" aria-label={`Remove moment ${n}`} onClick={props.onRemove}>
            <X size={12} aria-hidden />
          </button>
        )}
      </div>
      {m.kind === 'adhoc' ? (
        <span className="num">
          replay {m.elapsedS === null ? '-' : replayTime(m.elapsedS)} - video {m.videoS === null ? '-' : videoTimestamp(m.videoS)}
        </span>
      ) : (
        <div className="lap-sync-moment-line">
          When{' '}
          <select aria-label={`Moment ${n} member`} value={m.sessionId ?? ''} disabled={props.readOnly} onChange={(e) => props.onChange({ ...m, sessionId: e.target.value || null, lapNumber: null })}>
            <option value="">member</option>
            {props.members.map((x) => (
              <option key={x.sessionId} value={x.sessionId}>
                {x.label}
              </option>
            ))}
          </select>{' '}
          starts{' '}
          <select aria-label={`Moment ${n} lap`} value={m.lapNumber ?? ''} disabled={props.readOnly} onChange={(e) => props.onChange({ ...m, lapNumber: e.target.value === '' ? null : Number(e.target.value) })}>
            <option value="">lap</option>
            {lapOptions(member?.laps ?? []).map((o) => (
              <option key={o.lapNumber} value={o.lapNumber}>
                {o.label}
              </option>
            ))}
          </select>{' '}
          (crosses the line), the video shows{' '}
          <input
            className="input lap-sync-stamp"
            placeholder="h:mm:ss"
            aria-label={`Moment ${n} video timestamp`}
            value={m.text}
            disabled={props.readOnly}
            onChange={(e) => props.onChange({ ...m, text: e.target.value, prefilled: false })}
            onBlur={() => {
              const v = parseTimestamp(m.text);
              props.onFieldRead(v !== undefined);
              if (v !== undefined && v !== m.videoS) props.onChange({ ...m, videoS: v });
            }}
          />{' '}
          {props.readOnly ? null : (
            <Button
              variant="outline"
              size="sm"
              onClick={() => {
                const at = props.captureTime();
                if (at !== null) props.onChange({ ...m, videoS: at, text: videoTimestamp(at), prefilled: false });
              }}
            >
              Capture from video
            </Button>
          )}
          {m.prefilled ? <p className="muted small">prefilled from your share link - pause the video exactly on the crossing and press Capture to refine.</p> : null}
        </div>
      )}
      {problem ? <span className="lap-sync-error">{problem}</span> : null}
    </li>
  );
}
