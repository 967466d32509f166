// The whole-session timeline of a replay: bands of laps laid end to end with hidden stretches
// cut out, the maps between timeline, session and GPS-trace time, the lap buttons' targets,
// the labels and flags over the band strip.
import { lapLabels } from '@/lib/format/sessions';
import { translator, type Translator } from '@/lib/i18n/catalogue';

export interface Band {
  lap: number;
  role: string;
  raceLap: number | null;
  start: number;
  end: number;
  // Opened after a hidden stretch: drawn apart from the band before even when it is the same lap.
  afterBreak?: boolean;
}

export interface TimelinePoint {
  [channel: string]: unknown;
  time: string;
  t: number;
  gps_lat: number | null;
  gps_lon: number | null;
  speed: number | null;
}

export interface SampleAnswer {
  laps?: readonly { lap_number: number; lap_type?: string | null }[];
  data?: readonly Sample[];
}

export interface Sample {
  lap_number: number;
  elapsed_s: number;
  gps_lat?: number | null;
  gps_lon?: number | null;
  channels?: Record<string, number | null>;
}

export interface LapListEntry {
  lap_number: number;
  lap_type?: string | null;
}

// Lap number → session time at which the lap starts, on some clock.
export type LapStarts = ReadonlyMap<number, number>;

const EPOCH_MS = 1_700_000_000_000;
const EPS = 1e-6;

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

const ROLE_KEYS = new Map([
  ['out_lap', 'outLap'],
  ['in_lap', 'inLap'],
  ['formation', 'formation'],
  ['dnf', 'dnf'],
]);

// The band labels come from `desktop.replayTimeline` in the page's language; callers may
// hand in their own translator.
const timelineTexts = (): Translator => translator('desktop.replayTimeline');

export function roleLabel(role: string, sessionType?: string | null, t: Translator = timelineTexts()): string {
  if (role === 'racing') return t(sessionType === 'race' || sessionType === 'heat' ? 'racing' : 'flying');
  const key = ROLE_KEYS.get(role);
  return key ? t(key) : role;
}

// A band's tooltip: its role label, with the race lap number when it has one.
export function bandTitle(band: Band, sessionType?: string | null, t: Translator = timelineTexts()): string {
  const label = roleLabel(band.role, sessionType, t);
  return band.raceLap !== null ? t('bandLap', { label, lap: String(band.raceLap) }) : label;
}

export const ROLE_COLOURS: Record<string, string> = {
  racing: '#22c55e',
  out_lap: '#3b82f6',
  in_lap: '#64748b',
  formation: '#f59e0b',
  dnf: '#ef4444',
};
export const BEST_COLOUR = '#a855f7';

export function bandColour(band: Band, bestLap: number | null | undefined): string {
  if (bestLap !== null && bestLap !== undefined && band.lap === bestLap) return BEST_COLOUR;
  return ROLE_COLOURS[band.role] ?? '#888';
}

// Race numbers by lap number: over the lap list sorted by lap number when given, else over
// the answer's laps in their order.
function raceNumbers(laps: readonly LapListEntry[]): Map<number, number> {
  const out = new Map<number, number>();
  const labels = lapLabels(laps);
  laps.forEach((l, i) => {
    const n = labels[i]!.raceNumber;
    if (n !== null) out.set(l.lap_number, n);
  });
  return out;
}

export interface SessionTimeline {
  points: TimelinePoint[];
  bands: Band[];
  length: number;
}

export function buildSessionTimeline(answer: SampleAnswer, visible: ReadonlySet<string>, lapList?: readonly LapListEntry[]): SessionTimeline {
  const roles = new Map<number, string>();
  for (const l of answer.laps ?? []) roles.set(l.lap_number, l.lap_type ?? 'racing');
  const race = raceNumbers(lapList ? [...lapList].sort((a, b) => a.lap_number - b.lap_number) : [...(answer.laps ?? [])]);
  const points: TimelinePoint[] = [];
  const bands: Band[] = [];
  let cursor = 0;
  let prev: Sample | null = null;
  let broken = false;
  for (const s of answer.data ?? []) {
    const role = roles.get(s.lap_number) ?? 'racing';
    if (!visible.has(role)) {
      if (prev) broken = true;
      prev = null;
      continue;
    }
    if (prev) cursor += Math.max(0, s.elapsed_s - prev.elapsed_s);
    if (!prev || prev.lap_number !== s.lap_number) {
      bands.push({ lap: s.lap_number, role, raceLap: race.get(s.lap_number) ?? null, start: cursor, end: cursor, ...(broken ? { afterBreak: true } : {}) });
      broken = false;
    }
    bands[bands.length - 1]!.end = cursor;
    const channels = s.channels ?? {};
    points.push({
      ...channels,
      time: new Date(EPOCH_MS + Math.round(cursor * 1000)).toISOString(),
      t: cursor,
      gps_lat: num(s.gps_lat),
      gps_lon: num(s.gps_lon),
      speed: num(channels.gps_speed) ?? num(channels.speed),
    });
    prev = s;
  }
  return { points, bands, length: points.length > 0 ? cursor : 0 };
}

export function bandAt(bands: readonly Band[], t: number): Band | null {
  if (bands.length === 0) return null;
  return bands.find((b) => b.end > t) ?? bands[bands.length - 1]!;
}

export function timelineToSession(t: number, bands: readonly Band[], starts: LapStarts): number {
  const band = bandAt(bands, t);
  if (!band) return t;
  const lapStart = starts.get(band.lap);
  return lapStart === undefined ? t : lapStart + (t - band.start);
}

export function sessionToTimeline(s: number, bands: readonly Band[], starts: LapStarts): number {
  if (bands.length === 0) return s;
  let prevEnd = -Infinity;
  for (const band of bands) {
    const from = starts.get(band.lap) ?? band.start;
    const to = from + (band.end - band.start);
    if (s < from) return Math.max(band.start, prevEnd);
    if (s <= to) return band.start + (s - from);
    prevEnd = band.end;
  }
  return bands[bands.length - 1]!.end;
}

// The bands that do not continue the previous band's lap and role.
export function lapStartTimes(bands: readonly Band[]): number[] {
  const out: number[] = [];
  bands.forEach((b, i) => {
    const p = bands[i - 1];
    if (!p || p.lap !== b.lap || p.role !== b.role) out.push(b.start);
  });
  return out;
}

export function nextLapTarget(time: number, bands: readonly Band[]): number | null {
  return lapStartTimes(bands).find((s) => s > time + EPS) ?? null;
}

export function previousLapTarget(time: number, bands: readonly Band[]): number {
  const starts = lapStartTimes(bands);
  let i = -1;
  starts.forEach((s, k) => {
    if (s <= time + EPS) i = k;
  });
  if (i < 0) return 0;
  if (time - starts[i]! <= 1.000001) return i > 0 ? starts[i - 1]! : 0;
  return starts[i]!;
}

export function playedFraction(band: Band, time: number): number {
  if (band.end <= band.start) return time >= band.start ? 1 : 0;
  return Math.min(1, Math.max(0, (time - band.start) / (band.end - band.start)));
}

export interface BandShape {
  band: Band;
  left: number;
  width: number;
  joinLeft: boolean;
  joinRight: boolean;
}

export function bandShapes(bands: readonly Band[], length: number): BandShape[] {
  if (!(length > 0)) return [];
  const same = (a: Band | undefined, b: Band | undefined) =>
    !!a && !!b && !b.afterBreak && a.lap === b.lap && a.role === b.role && Math.abs(a.end - b.start) < EPS;
  return bands.map((band, i) => ({
    band,
    left: (band.start / length) * 100,
    width: ((band.end - band.start) / length) * 100,
    joinLeft: same(bands[i - 1], band),
    joinRight: same(band, bands[i + 1]),
  }));
}

export interface StripLabel {
  text: string;
  centre: number;
}

// Race lap numbers first, then phase labels; each dropped when its centre lies within 5
// points of a label already placed.
export function stripLabels(bands: readonly Band[], length: number, t: Translator = timelineTexts()): StripLabel[] {
  if (!(length > 0)) return [];
  const out: StripLabel[] = [];
  const place = (b: Band, text: string) => {
    const centre = ((b.start + b.end) / 2 / length) * 100;
    if (out.some((l) => Math.abs(l.centre - centre) < 5)) return;
    out.push({ text, centre });
  };
  const share = (b: Band) => (b.end - b.start) / length;
  const labelled = new Set<number>();
  for (const b of bands) {
    if (b.raceLap === null || labelled.has(b.raceLap) || share(b) < 0.025) continue;
    labelled.add(b.raceLap);
    place(b, String(b.raceLap));
  }
  const stretchStarts = bands.filter((b, i) => b.role === 'formation' && !(bands[i - 1]?.role === 'formation' && bands[i - 1]?.lap === b.lap));
  const many = stretchStarts.length > 1;
  const done = new Set<string>();
  let stretch = 0;
  bands.forEach((b, i) => {
    if (b.raceLap !== null) return;
    let key: string;
    let text: string;
    if (b.role === 'formation') {
      const p = bands[i - 1];
      if (!(p?.role === 'formation' && p.lap === b.lap)) stretch += 1;
      key = `formation-${stretch}`;
      text = many ? t('formationNumbered', { k: String(stretch) }) : t('formation');
    } else if (b.role === 'out_lap' || b.role === 'in_lap') {
      key = `${b.role}-${b.lap}`;
      text = t(b.role === 'out_lap' ? 'outLap' : 'inLap');
    } else return;
    if (done.has(key) || share(b) < 0.06) return;
    done.add(key);
    place(b, text);
  });
  return out;
}

export interface FlagLaps {
  green: number | null;
  chequered: number | null;
}

export function flagLaps(laps: readonly LapListEntry[]): FlagLaps {
  const racing = laps.filter((l) => l.lap_type === 'racing');
  const green = laps.some((l) => l.lap_type === 'formation') ? (racing[0]?.lap_number ?? null) : null;
  const chequered = laps[laps.length - 1]?.lap_type === 'in_lap' ? (racing[racing.length - 1]?.lap_number ?? null) : null;
  return { green, chequered };
}

export function flagTimes(bands: readonly Band[], flags: FlagLaps): { green: number | null; chequered: number | null } {
  const first = (lap: number | null) => (lap === null ? undefined : bands.find((b) => b.lap === lap));
  return { green: first(flags.green)?.start ?? null, chequered: first(flags.chequered)?.end ?? null };
}

export function flagState(time: number, times: { green: number | null; chequered: number | null }): 'green' | 'checkered' | null {
  if (times.chequered !== null && time >= times.chequered) return 'checkered';
  if (times.green !== null && time >= times.green) return 'green';
  return null;
}

// The median, the mean of the two middle values for an even count.
export function median(values: readonly number[]): number | null {
  if (values.length === 0) return null;
  const s = [...values].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m]! : (s[m - 1]! + s[m]!) / 2;
}

export interface TracePoint {
  elapsed_s: number;
  lap_number: number;
  dist?: number | null;
}

function rising(values: readonly number[], min: number): boolean {
  if (values.length < min) return false;
  for (let i = 1; i < values.length; i++) if (values[i]! < values[i - 1]! - 20) return false;
  return values[values.length - 1]! >= values[0]! + 50;
}

// Seconds to add to a sample's `elapsed_s` to land on the GPS trace's clock; none when
// neither the distances nor the lap starts tell.
export function estimateTraceOffset(trace: readonly TracePoint[], samples: readonly Sample[]): number | null {
  const tr = trace.filter((p) => num(p.dist) !== null);
  const sm = samples.filter((s) => num(s.channels?.distance) !== null);
  if (rising(tr.map((p) => p.dist as number), 2) && rising(sm.map((s) => s.channels!.distance as number), 3)) {
    const sorted = [...tr].sort((a, b) => (a.dist as number) - (b.dist as number));
    const k = Math.max(1, Math.floor(sm.length / 300));
    const diffs: number[] = [];
    for (let i = 0; i < sm.length; i += k) {
      const d = sm[i]!.channels!.distance as number;
      const t = traceTimeAt(sorted, d);
      if (t !== null) diffs.push(t - sm[i]!.elapsed_s);
    }
    if (diffs.length >= 3) return median(diffs);
  }
  const firstOf = (list: readonly { lap_number: number; elapsed_s: number }[]) => {
    const m = new Map<number, number>();
    for (const p of list) if (!m.has(p.lap_number)) m.set(p.lap_number, p.elapsed_s);
    return m;
  };
  const a = firstOf(trace);
  const b = firstOf(samples);
  const diffs = [...a].filter(([lap]) => b.has(lap)).map(([lap, t]) => t - b.get(lap)!);
  if (diffs.length === 0) return null;
  diffs.sort((x, y) => x - y);
  return median(diffs.slice(0, Math.ceil(diffs.length / 2)));
}

function traceTimeAt(sorted: readonly TracePoint[], d: number): number | null {
  const first = sorted[0]!;
  const last = sorted[sorted.length - 1]!;
  if (d < (first.dist as number) || d > (last.dist as number)) return null;
  for (let i = 0; i < sorted.length; i++) {
    const p = sorted[i]!;
    if ((p.dist as number) === d) return p.elapsed_s;
    const q = sorted[i + 1];
    if (q && (q.dist as number) > d) {
      const f = (d - (p.dist as number)) / ((q.dist as number) - (p.dist as number));
      return p.elapsed_s + f * (q.elapsed_s - p.elapsed_s);
    }
  }
  return null;
}

// Lap starts on the GPS trace's clock, for the video and the map.
export function gpsLapStarts(trace: readonly TracePoint[], samples: readonly Sample[], sessionScope: boolean): Map<number, number> {
  const out = new Map<number, number>();
  const offset = sessionScope ? estimateTraceOffset(trace, samples) : null;
  if (offset !== null) {
    for (const s of samples) if (!out.has(s.lap_number)) out.set(s.lap_number, s.elapsed_s + offset);
    return out;
  }
  for (const p of trace) {
    const had = out.get(p.lap_number);
    if (had === undefined || p.elapsed_s < had) out.set(p.lap_number, p.elapsed_s);
  }
  return out;
}

// Over per-lap sector time lists, the smallest positive time of each sector.
export function sectorBests(laps: readonly (readonly (number | null | undefined)[])[], count: number): (number | null)[] {
  return Array.from({ length: count }, (_, k) => {
    let best: number | null = null;
    for (const l of laps) {
      const v = l[k];
      if (typeof v === 'number' && Number.isFinite(v) && v > 0 && (best === null || v < best)) best = v;
    }
    return best;
  });
}
