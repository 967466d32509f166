// A workspace row's telemetry widened by its neighbouring laps: the picked lap's rows and the
// context laps' rows on the picked lap's time base, merged, with the stretches of time the
// row really covers (a failed or missing neighbour leaves a hole, not a straight jump).
import { contextLaps, contextSeconds, type ContextLap } from './pair-timeline';

export interface TelemetryRow {
  time?: unknown;
  time_ms?: unknown;
  gps_lat?: unknown;
  gps_lon?: unknown;
}

export type Interval = readonly [number, number];

export interface RowPoint {
  // Seconds since the picked lap's first row.
  t: number;
  lat: number | null;
  lon: number | null;
  picked: boolean;
}

export interface RowTrace {
  points: RowPoint[];
  // Where the merged rows run without a gap, in row time.
  coverage: Interval[];
  // The same for the picked lap's rows alone.
  selected: Interval[];
  // The picked lap's first and last row time.
  first: number;
  last: number;
}

const EPS = 1e-9;
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// A row's wall time in milliseconds: its parsed `time`, else its `time_ms`.
export function rowWallMs(row: TelemetryRow): number | null {
  if (typeof row.time === 'string') {
    const ms = Date.parse(row.time);
    if (Number.isFinite(ms)) return ms;
  }
  return finite(row.time_ms) ? row.time_ms : null;
}

function median(values: number[]): number | null {
  if (values.length === 0) return null;
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m]! : (s[m - 1]! + s[m]!) / 2;
}

// The largest step a source's rows may leave before the row counts as uncovered.
function allowedGap(times: readonly number[]): number {
  const sorted = [...times].sort((a, b) => a - b);
  const steps: number[] = [];
  for (let i = 1; i < sorted.length; i++) if (sorted[i]! - sorted[i - 1]! > 0) steps.push(sorted[i]! - sorted[i - 1]!);
  const m = median(steps);
  return m === null ? 1 : Math.max(1, 4 * m);
}

function intervals(times: readonly number[], gaps: readonly number[]): Interval[] {
  const out: [number, number][] = [];
  for (let i = 0; i < times.length; i++) {
    const t = times[i]!;
    const last = out[out.length - 1];
    if (last && t - times[i - 1]! <= Math.max(gaps[i - 1]!, gaps[i]!)) last[1] = t;
    else out.push([t, t]);
  }
  return out;
}

const position = (v: unknown): number | null => (finite(v) ? v : null);

// `picked` are the picked lap's rows, `context` each neighbour's rows (in any order); rows
// without a time are dropped. Null when no picked row has a time: nothing can be placed.
export function mergeContextRows(picked: readonly TelemetryRow[], context: readonly (readonly TelemetryRow[])[], before: number, after: number): RowTrace | null {
  const base = picked.map(rowWallMs).find((w): w is number => w !== null);
  if (base === undefined) return null;
  const place = (rows: readonly TelemetryRow[], isPicked: boolean): RowPoint[] =>
    rows.flatMap((r) => {
      const w = rowWallMs(r);
      return w === null ? [] : [{ t: (w - base) / 1000, lat: position(r.gps_lat), lon: position(r.gps_lon), picked: isPicked }];
    });
  const own = place(picked, true).sort((a, b) => a.t - b.t);
  const first = own[0]!.t;
  const last = own[own.length - 1]!.t;
  const b = contextSeconds(before);
  const a = contextSeconds(after);
  const sources = [own, ...context.map((rows) => place(rows, false).filter((p) => p.t >= first - b - EPS && p.t <= last + a + EPS))];
  const gapOf = sources.map((s) => allowedGap(s.map((p) => p.t)));
  const tagged = sources.flatMap((s, k) => s.map((p) => ({ p, k })));
  // Picked rows first, so that at equal times the picked row is the one kept.
  tagged.sort((x, y) => x.p.t - y.p.t || Number(y.p.picked) - Number(x.p.picked));
  const merged: { p: RowPoint; k: number }[] = [];
  for (const e of tagged) {
    const prev = merged[merged.length - 1];
    if (prev && Math.abs(e.p.t - prev.p.t) <= EPS) continue;
    merged.push(e);
  }
  return {
    points: merged.map((e) => e.p),
    coverage: intervals(
      merged.map((e) => e.p.t),
      merged.map((e) => gapOf[e.k]!),
    ),
    selected: intervals(
      own.map((p) => p.t),
      own.map(() => gapOf[0]!),
    ),
    first,
    last,
  };
}

// How far the row's covered time reaches before its first and after its last picked row.
export function traceReach(trace: RowTrace | null): [number, number] {
  if (!trace || trace.coverage.length === 0) return [0, 0];
  const start = trace.coverage[0]![0];
  const end = trace.coverage[trace.coverage.length - 1]![1];
  return [Math.max(0, trace.first - start), Math.max(0, end - trace.last)];
}

export type TraceRead = { state: 'ready'; trace: RowTrace | null; skipped: string[] } | { state: 'failed' };

// Reads the picked lap and the neighbours the context asks for, all at once. A neighbour
// whose read fails is left out (its id is reported); the picked lap's failure fails the row.
export async function readRowTrace(
  laps: readonly ContextLap[],
  picked: { id: string; lap_number: number },
  before: number,
  after: number,
  read: (lapId: string) => Promise<readonly TelemetryRow[]>,
): Promise<TraceRead> {
  const b = contextSeconds(before);
  const a = contextSeconds(after);
  const around = contextLaps(laps, picked.lap_number, b, a);
  const neighbours = [...around.before, ...around.after].filter((l) => l.id !== picked.id);
  const [own, ...others] = await Promise.all([
    read(picked.id).then(
      (rows) => rows,
      () => null,
    ),
    ...neighbours.map((l) =>
      read(l.id).then(
        (rows) => rows,
        () => null,
      ),
    ),
  ]);
  if (!own) return { state: 'failed' };
  const skipped = neighbours.filter((_, i) => others[i] === null).map((l) => l.id);
  const kept = others.filter((rows): rows is readonly TelemetryRow[] => rows !== null);
  return { state: 'ready', trace: mergeContextRows(own, kept, b, a), skipped };
}

// The rows of a lap telemetry answer.
export function telemetryRows(answer: unknown): TelemetryRow[] {
  const data = answer && typeof answer === 'object' ? (answer as { data?: unknown }).data : undefined;
  return Array.isArray(data) ? (data.filter((r) => r && typeof r === 'object') as TelemetryRow[]) : [];
}

// A lap read that is kept for the workspace's life, so that widening the context reads only
// the laps it adds; a failed read is forgotten so that the next change tries it again.
export function cachedLapReads(fetch: (lapId: string) => Promise<unknown>): (lapId: string) => Promise<readonly TelemetryRow[]> {
  const cache = new Map<string, Promise<readonly TelemetryRow[]>>();
  return (lapId) => {
    const held = cache.get(lapId);
    if (held) return held;
    const read = fetch(lapId).then(telemetryRows);
    cache.set(lapId, read);
    read.catch(() => cache.delete(lapId));
    return read;
  };
}

// The row's line for the map: its rows with a position, and the indices at which a new covered
// stretch begins (the line is broken there rather than drawn across the hole).
export function traceLine(trace: RowTrace): { line: { lat: number; lon: number }[]; times: number[]; breaks: number[] } {
  const line: { lat: number; lon: number }[] = [];
  const times: number[] = [];
  const breaks: number[] = [];
  let piece = -1;
  let k = 0;
  for (const p of trace.points) {
    if (p.lat === null || p.lon === null || (p.lat === 0 && p.lon === 0)) continue;
    while (k + 1 < trace.coverage.length && p.t > trace.coverage[k]![1] + EPS) k++;
    if (k !== piece) {
      if (line.length > 0) breaks.push(line.length);
      piece = k;
    }
    line.push({ lat: p.lat, lon: p.lon });
    times.push(p.t);
  }
  return { line, times, breaks };
}
