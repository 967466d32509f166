// The rules of the Align screen that decide without a page: which session the recording is
// aligned to, the sync points' order and the doubts before a sync, the default trim, and what
// a save must do.
import { formatLapTime } from '@/lib/format/numbers';
import { videoTimeOf, type Anchor } from './timing';
import { decimalPoint, numberText } from '@/lib/format/locale-numbers';
import { translator } from '@/lib/i18n/catalogue';
import { draftsEqual, EMPTY_DRAFT, type CorrectionDraft } from './correction/model';

export type Method = 'manual' | 'gps' | 'motion' | 'landmark';
export type TrimSource = 'default' | 'manual';

export interface Trim {
  start_s: number;
  end_s: number;
}

export interface AlignLap {
  lap_number: number;
  label: string;
  start_s: number | null; // session time of its first sample
  lap_time_ms: number | null;
}

export interface EditState {
  anchors: Anchor[];
  trim: Trim;
  trimSource: TrimSource;
  method: Method | null;
  reliability: unknown;
  // The start/finish line correction guide's draft, saved with the alignment.
  draft: CorrectionDraft;
}

export interface Candidate {
  id: string;
  overlap_s: number | null;
  same_driver: boolean;
  // The session's start less the recording's start, by the clocks the import matched them on.
  offset_s?: number | null;
}


// The query's session, else the first alignment's, else the default candidate: the first
// candidate when it is the only one with positive overlap, or the only same-driver one with it.
export function sessionInUse(query: string | null, alignments: readonly { session_id: string }[], candidates: readonly Candidate[]): string | null {
  if (query) return query;
  if (alignments[0]) return alignments[0].session_id;
  const positive = candidates.filter((c) => (c.overlap_s ?? 0) > 0);
  const first = candidates[0];
  if (!first || !((first.overlap_s ?? 0) > 0)) return null;
  if (positive.length === 1) return first.id;
  const sameDriver = positive.filter((c) => c.same_driver);
  if (first.same_driver && sameDriver.length === 1) return first.id;
  return null;
}

export type OrderError = 'video' | 'session';

// Both times must increase strictly together.
export function anchorsError(anchors: readonly Anchor[]): OrderError | null {
  const sorted = [...anchors].sort((a, b) => a.elapsed_s - b.elapsed_s);
  for (let i = 1; i < sorted.length; i++) {
    if (!(sorted[i]!.elapsed_s > sorted[i - 1]!.elapsed_s)) return 'session';
    if (!(sorted[i]!.video_s > sorted[i - 1]!.video_s)) return 'video';
  }
  return null;
}

export function anchorsErrorText(e: OrderError): string {
  return e === 'video' ? 'anchors must be increasing in video time' : 'anchors must be increasing in session time';
}

// The session time at video time v: the inverse of the mapping, over the anchors sorted by
// video time.
export function sessionTimeOf(v: number, anchors: readonly Anchor[]): number | null {
  const sorted = [...anchors].sort((a, b) => a.video_s - b.video_s);
  if (sorted.length === 0) return null;
  if (sorted.length === 1) return sorted[0]!.elapsed_s + (v - sorted[0]!.video_s);
  let i = sorted.findIndex((a) => a.video_s > v);
  if (i <= 0) i = i === 0 ? 1 : sorted.length - 1;
  const a = sorted[i - 1]!;
  const b = sorted[i]!;
  if (b.video_s === a.video_s) return a.elapsed_s + (v - a.video_s);
  return a.elapsed_s + ((v - a.video_s) * (b.elapsed_s - a.elapsed_s)) / (b.video_s - a.video_s);
}

// "Before the first lap" or "{label}, {x.x} s".
export function sessionClock(v: number, anchors: readonly Anchor[], laps: readonly AlignLap[]): string | null {
  const s = sessionTimeOf(v, anchors);
  if (s === null) return null;
  let current: AlignLap | null = null;
  for (const lap of laps) {
    if (lap.start_s !== null && lap.start_s <= s && (!current || lap.start_s >= current.start_s!)) current = lap;
  }
  const t = translator('desktop.lapSync.editor');
  if (!current) return t('beforeFirstLap');
  return t('lapClock', { label: current.label, seconds: numberText(s - current.start_s!, { min: 1, max: 1 }) });
}

// Where the laps lie in the video before any sync point: by the clocks the import matched the
// recording and the session on, the session's time s shows at video time s + offset.
export function clockPlacement(offset: number | null | undefined): Anchor[] {
  return typeof offset === 'number' && Number.isFinite(offset) ? [{ elapsed_s: 0, video_s: offset }] : [];
}

// The predicted video time of each lap start inside the recording, else null.
export function crossings(laps: readonly AlignLap[], anchors: readonly Anchor[], length: number): (number | null)[] {
  return laps.map((l) => {
    if (l.start_s === null) return null;
    const v = videoTimeOf(l.start_s, anchors);
    return v !== null && v >= 0 && v <= length ? v : null;
  });
}

export function defaultTrim(laps: readonly AlignLap[], anchors: readonly Anchor[], length: number): Trim {
  const whole = { start_s: 0, end_s: length };
  if (anchors.length === 0 || laps.length === 0) return whole;
  const c = crossings(laps, anchors, length);
  let first: number | null = null;
  let last: { v: number; i: number } | null = null;
  c.forEach((v, i) => {
    if (v === null) return;
    if (first === null || v < first) first = v;
    if (!last || v > last.v) last = { v, i };
  });
  if (first === null || !last) return whole;
  const { v, i } = last as { v: number; i: number };
  const lap = laps[i]!;
  const next = laps.slice(i + 1).find((l) => l.start_s !== null);
  const duration = next && lap.start_s !== null ? next.start_s! - lap.start_s : 60;
  return { start_s: first, end_s: Math.min(length, v + duration) };
}

// A new sync point for `lap` at video time v: the anchor list it gives, or the sentence why not.
export type SyncOutcome = { anchors: Anchor[] } | { refusal: string; otherLap?: string; key: 'mustStartAfter' | 'mustStartBefore' | 'order' };

export function placeAnchor(anchors: readonly Anchor[], lap: AlignLap, v: number, laps: readonly AlignLap[]): SyncOutcome {
  if (lap.start_s === null) return { refusal: 'order', key: 'order' };
  const next = [...anchors.filter((a) => a.elapsed_s !== lap.start_s), { elapsed_s: lap.start_s, video_s: v }].sort((a, b) => a.elapsed_s - b.elapsed_s);
  if (anchorsError(next) === null) return { anchors: next };
  const labelAt = (elapsed: number) => laps.find((l) => l.start_s === elapsed)?.label;
  const earlier = anchors.filter((a) => a.elapsed_s < lap.start_s!).sort((a, b) => b.elapsed_s - a.elapsed_s)[0];
  if (earlier && earlier.video_s >= v) {
    const other = labelAt(earlier.elapsed_s);
    if (other) return { refusal: 'mustStartAfter', otherLap: other, key: 'mustStartAfter' };
  }
  const later = anchors.filter((a) => a.elapsed_s > lap.start_s!).sort((a, b) => a.elapsed_s - b.elapsed_s)[0];
  if (later && later.video_s <= v) {
    const other = labelAt(later.elapsed_s);
    if (other) return { refusal: 'mustStartBefore', otherLap: other, key: 'mustStartBefore' };
  }
  return { refusal: 'order', key: 'order' };
}

export type Doubt =
  | { key: 'doubtFineTuning'; args: { marked: string; label: string } }
  | { key: 'doubtNearer'; args: { nearer: string; nearerGap: string; label: string; labelGap: string } }
  | { key: 'doubtGap'; args: { gap: string; label: string } }
  | { key: 'doubtOneLap'; args: { first: string; video: string; logged: string } }
  | { key: 'doubtLaps'; args: { first: string; last: string; video: string; logged: string } };

const gapText = (s: number) => `${decimalPoint(s.toFixed(1))} s`;

// The doubts about syncing `lap` at video time v (none: sync at once).
export function doubtsFor(anchors: readonly Anchor[], lap: AlignLap, v: number, laps: readonly AlignLap[], length: number, fineTuning: string | null): Doubt[] {
  const out: Doubt[] = [];
  if (fineTuning !== null && fineTuning !== lap.label) out.push({ key: 'doubtFineTuning', args: { marked: fineTuning, label: lap.label } });
  if (lap.start_s === null) return out;
  const others = anchors.filter((a) => a.elapsed_s !== lap.start_s);
  if (others.length === 0) return out;
  const predicted = crossings(laps, others, length);
  const index = laps.indexOf(lap);
  const own = videoTimeOf(lap.start_s, others);
  const ownGap = own === null ? Infinity : Math.abs(own - v);
  let nearer: { label: string; gap: number } | null = null;
  predicted.forEach((p, i) => {
    if (p === null || i === index) return;
    const gap = Math.abs(p - v);
    if (gap + 1e-9 < ownGap && (!nearer || gap < nearer.gap)) nearer = { label: laps[i]!.label, gap };
  });
  if (nearer) {
    const n = nearer as { label: string; gap: number };
    out.push({ key: 'doubtNearer', args: { nearer: n.label, nearerGap: gapText(n.gap), label: lap.label, labelGap: gapText(ownGap) } });
    return out;
  }
  if (ownGap > 3) {
    out.push({ key: 'doubtGap', args: { gap: gapText(ownGap), label: lap.label } });
    return out;
  }
  // Against the nearest anchored lap on each side: the video between the two sync points and
  // the logged lap times of the laps between them.
  const sideDoubt = (from: AlignLap, to: AlignLap, videoSpan: number): { diff: number; doubt: Doubt } | null => {
    const i0 = laps.indexOf(from);
    const i1 = laps.indexOf(to);
    const between = laps.slice(i0, i1);
    if (between.some((l) => l.lap_time_ms === null)) return null;
    const logged = between.reduce((s, l) => s + l.lap_time_ms!, 0);
    const videoMs = videoSpan * 1000;
    const diff = Math.abs(videoMs - logged);
    if (diff <= 1000) return null;
    const video = formatLapTime(Math.round(videoMs));
    const loggedText = formatLapTime(logged);
    if (between.length === 1) return { diff, doubt: { key: 'doubtOneLap', args: { first: from.label, video, logged: loggedText } } };
    return { diff, doubt: { key: 'doubtLaps', args: { first: from.label, last: between[between.length - 1]!.label, video, logged: loggedText } } };
  };
  const anchoredLap = (a: Anchor) => laps.find((l) => l.start_s === a.elapsed_s) ?? null;
  const before = others.filter((a) => a.elapsed_s < lap.start_s!).sort((a, b) => b.elapsed_s - a.elapsed_s)[0];
  const after = others.filter((a) => a.elapsed_s > lap.start_s!).sort((a, b) => a.elapsed_s - b.elapsed_s)[0];
  const found: { diff: number; doubt: Doubt }[] = [];
  if (before) {
    const from = anchoredLap(before);
    if (from) {
      const d = sideDoubt(from, lap, v - before.video_s);
      if (d) found.push(d);
    }
  }
  if (after) {
    const to = anchoredLap(after);
    if (to) {
      const d = sideDoubt(lap, to, after.video_s - v);
      if (d) found.push(d);
    }
  }
  if (found.length > 0) out.push(found.sort((a, b) => b.diff - a.diff)[0]!.doubt);
  return out;
}

export function anchorsEqual(a: readonly Anchor[], b: readonly Anchor[]): boolean {
  const key = (l: readonly Anchor[]) => JSON.stringify([...l].sort((x, y) => x.elapsed_s - y.elapsed_s).map((p) => [p.elapsed_s, p.video_s]));
  return key(a) === key(b);
}

export function trimEqual(a: Trim, b: Trim): boolean {
  return Math.abs(a.start_s - b.start_s) < 1e-6 && Math.abs(a.end_s - b.end_s) < 1e-6;
}

export interface SavePlan {
  alignment: 'set' | 'unlink' | 'none';
  trim: Trim | null;
  confirm: boolean;
  draft: boolean;
}

const draftOf = (s: EditState) => s.draft ?? EMPTY_DRAFT;

export function savePlan(current: EditState, baseline: EditState, confirmed: boolean): SavePlan {
  const has = current.anchors.length > 0;
  const changedAnchors = !anchorsEqual(current.anchors, baseline.anchors) || current.method !== baseline.method;
  const trim = trimEqual(current.trim, baseline.trim) ? null : current.trim;
  const draft = !draftsEqual(draftOf(current), draftOf(baseline));
  // Only the correction's draft changed on an alignment already confirmed: the draft alone is saved.
  const draftOnly = draft && !changedAnchors && trim === null && confirmed;
  const alignment: SavePlan['alignment'] = has ? (changedAnchors || !confirmed ? 'set' : 'none') : baseline.anchors.length > 0 ? 'unlink' : 'none';
  return { alignment, trim, confirm: has && !draftOnly, draft };
}

export function isDirty(current: EditState, baseline: EditState): boolean {
  return (
    !anchorsEqual(current.anchors, baseline.anchors) ||
    !trimEqual(current.trim, baseline.trim) ||
    current.method !== baseline.method ||
    !draftsEqual(draftOf(current), draftOf(baseline))
  );
}

export function methodSentence(method: Method | null, hasAnchors: boolean, saved: boolean): string | null {
  if (!hasAnchors || !method) return null;
  const t = translator('desktop.lapSync.editor');
  const keys: Record<Method, string> = { gps: 'methodGps', motion: 'methodMotion', landmark: 'methodLandmark', manual: 'methodManual' };
  const sentence = t(keys[method]);
  return method !== 'manual' && !saved ? t('methodUnsaved', { sentence }) : sentence;
}

// "m:ss.s"
export function positionText(s: number): string {
  const whole = Math.max(0, s);
  const m = Math.floor(whole / 60);
  const sec = whole - m * 60;
  return `${m}:${decimalPoint(sec.toFixed(1).padStart(4, '0'))}`;
}

// --- the playback trace of returns to the window ---

export interface TraceEvent {
  kind: string;
  t: number;
  [key: string]: unknown;
}

export const TRACE_LIMIT = 12;
export const TRACE_CHARS = 3900;

// The trace's text for `log_diagnostic`: trimmed from the oldest event until it fits.
export function traceText(events: readonly TraceEvent[], dropped: number): string {
  let list = [...events];
  let gone = dropped;
  const text = () => `playback_diagnostic: app-return scrubber trace ${JSON.stringify({ version: 1, dropped: gone, events: list })}`;
  while (list.length > 0 && text().length > TRACE_CHARS) {
    list = list.slice(1);
    gone += 1;
  }
  return text();
}
