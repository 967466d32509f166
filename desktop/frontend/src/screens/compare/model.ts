// The lap comparison's answers as the screen reads them, and the pure rules the screen and its
// charts share: lap colours, the axis, the delta at a place, the nearest sample and the
// channels shown first.
import { decimalPoint } from '@/lib/format/locale-numbers';
import { lapLabels, type LapLike } from '@/lib/format/sessions';
import { translator } from '@/lib/i18n/catalogue';

export type AlignBy = 'distance' | 'time';

export interface CompareChannel {
  key: string;
  label: string;
  unit: string | null;
}

export interface ComparePoint {
  elapsed_seconds: number;
  distance_meters: number;
  channels: Record<string, number | null>;
  gps_lat: number | null;
  gps_lon: number | null;
}

export interface CompareLap {
  lap_id: string;
  session_id: string;
  session_date: string;
  session_name: string;
  lap_number: number;
  lap_time_ms: number;
  driver_name: string | null;
  driver_short_name: string | null;
  data: ComparePoint[];
}

export interface CompareTelemetry {
  align_by: AlignBy;
  common_channels: CompareChannel[];
  laps: CompareLap[];
}

export interface DeltaPoint {
  position: number;
  delta_seconds: number;
}

export interface LapDelta {
  lap_id: string;
  lap_number: number;
  session_name: string;
  total_delta_seconds: number;
  points: DeltaPoint[];
}

export interface CompareDelta {
  reference_lap_id: string;
  deltas: LapDelta[];
}

export const LAP_PALETTE = [
  '#3b82f6',
  '#ef4444',
  '#22c55e',
  '#f59e0b',
  '#a855f7',
  '#06b6d4',
  '#ec4899',
  '#f97316',
  '#14b8a6',
  '#84cc16',
] as const;

export const MAX_LAPS = 10;

// A lap's colour is fixed by its place in the telemetry answer.
export function lapColour(index: number): string {
  return LAP_PALETTE[((index % LAP_PALETTE.length) + LAP_PALETTE.length) % LAP_PALETTE.length];
}

// The lap ids of the route query, in order, without blanks or repeats, at most ten.
export function lapsFromQuery(value: string | null): string[] {
  const out: string[] = [];
  for (const part of (value ?? '').split(',')) {
    const id = part.trim();
    if (id && !out.includes(id) && out.length < MAX_LAPS) out.push(id);
  }
  return out;
}

// The reference: the current one while it is compared, else the first lap.
export function referenceOf(laps: readonly string[], current: string | null): string | null {
  if (current && laps.includes(current)) return current;
  return laps[0] ?? null;
}

export function axisValue(point: ComparePoint, alignBy: AlignBy): number {
  return alignBy === 'distance' ? point.distance_meters : point.elapsed_seconds;
}

// The axis length: the largest last sample over the laps that have data.
export function maxX(telemetry: CompareTelemetry): number {
  let max = 0;
  for (const lap of telemetry.laps) {
    const last = lap.data[lap.data.length - 1];
    if (last) max = Math.max(max, axisValue(last, telemetry.align_by));
  }
  return max;
}

// The first index whose value is not below x (values ascending); the length when none.
export function lowerBound(values: readonly number[], x: number): number {
  let lo = 0;
  let hi = values.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (values[mid] < x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The index of the value nearest x: the binary search's point or its left neighbour.
export function nearestIndex(values: readonly number[], x: number): number {
  if (values.length === 0) return -1;
  const i = lowerBound(values, x);
  if (i === 0) return 0;
  if (i >= values.length) return values.length - 1;
  return x - values[i - 1] <= values[i] - x ? i - 1 : i;
}

// The cursor asks these on every replay frame: the positions of an answer's points (never
// changed once read) are listed once per array, not once per ask.
const positionLists = new WeakMap<readonly DeltaPoint[], number[]>();
function positionsOf(points: readonly DeltaPoint[]): number[] {
  let list = positionLists.get(points);
  if (!list) {
    list = points.map((p) => p.position);
    positionLists.set(points, list);
  }
  return list;
}

const axisLists = { distance: new WeakMap<readonly ComparePoint[], number[]>(), time: new WeakMap<readonly ComparePoint[], number[]>() };
function axisValuesOf(data: readonly ComparePoint[], alignBy: AlignBy): number[] {
  const lists = axisLists[alignBy];
  let list = lists.get(data);
  if (!list) {
    list = data.map((p) => axisValue(p, alignBy));
    lists.set(data, list);
  }
  return list;
}

// The delta at a position: the first or last delta outside the points, else interpolated
// between the enclosing points.
export function deltaAt(points: readonly DeltaPoint[], x: number): number | null {
  if (points.length === 0) return null;
  const i = lowerBound(positionsOf(points), x);
  if (i === 0) return points[0].delta_seconds;
  if (i >= points.length) return points[points.length - 1].delta_seconds;
  const a = points[i - 1];
  const b = points[i];
  if (b.position === a.position) return b.delta_seconds;
  return a.delta_seconds + ((b.delta_seconds - a.delta_seconds) * (x - a.position)) / (b.position - a.position);
}

// The delta at the point nearest x, as the cursor box and the live gap show it.
export function nearestDelta(points: readonly DeltaPoint[], x: number): number | null {
  const i = nearestIndex(positionsOf(points), x);
  return i < 0 ? null : points[i].delta_seconds;
}

// The sample of a lap nearest to x on the axis.
export function nearestSample(lap: CompareLap, alignBy: AlignBy, x: number): ComparePoint | null {
  const i = nearestIndex(axisValuesOf(lap.data, alignBy), x);
  return i < 0 ? null : lap.data[i];
}

// "+0.123" / "-0.456": always signed, "+" also for zero.
export function signedSeconds(value: number): string {
  const text = Math.abs(value).toFixed(3);
  return `${value < 0 && Number(text) !== 0 ? '-' : '+'}${decimalPoint(text)}`;
}

const DEFAULT_KEYS = ['rpm', 'speed', 'gps_speed', 'water_temp', 'exhaust_temp', 'egt', 'cht', 'head_temp', 'cylinder_head_temp', 'headtemp'];
const CELSIUS = new Set(['c', '°c', 'ºc', 'degc', 'celsius']);
const LATERAL = new Set([
  'latg',
  'latacc',
  'lateralg',
  'gpslatacc',
  'latacc',
  'lateralacceleration',
  'accy',
  'accelerometery',
  'lateralacc',
  'eaccelerometery',
]);

// The channels enabled when the first answer arrives.
export function defaultChannels(common: readonly CompareChannel[]): string[] {
  const keys = common.map((c) => c.key);
  const chosen = new Set(keys.filter((k) => DEFAULT_KEYS.includes(k)));
  const hasWater = keys.includes('water_temp') || keys.includes('h2o_temp');
  if (!hasWater) {
    for (const c of common) {
      const unit = (c.unit ?? '').trim().toLowerCase().replace(/\s+/g, '');
      if (CELSIUS.has(unit)) chosen.add(c.key);
    }
  }
  if (chosen.size > 0) return keys.filter((k) => chosen.has(k));
  return keys.filter((k) => !LATERAL.has(k.toLowerCase().replace(/[^a-z0-9]/g, ''))).slice(0, 5);
}

// The driver tag of the legend: the short name, else the name.
export function driverTag(lap: CompareLap): string {
  return lap.driver_short_name || lap.driver_name || '';
}

// A channel toggled on or off; the last enabled channel stays.
export function toggleChannel(enabled: readonly string[], key: string): string[] {
  if (!enabled.includes(key)) return [...enabled, key];
  return enabled.length <= 1 ? [...enabled] : enabled.filter((k) => k !== key);
}

export interface Split {
  charts: number;
  map: number;
}

// A split the panels report, kept only when it is a real division of the width.
export function acceptSplit(charts: unknown, map: unknown): Split | null {
  if (typeof charts !== 'number' || typeof map !== 'number') return null;
  if (!Number.isFinite(charts) || !Number.isFinite(map)) return null;
  if (charts < 0 || charts > 100 || map < 0 || map > 100) return null;
  return Math.abs(charts + map - 100) <= 0.01 ? { charts, map } : null;
}

// Lap labels as the session pages write them: the charts' short label ("L{n}") by racing number within each session,
// the role's name for other laps. Sessions whose laps are not known yet fall back to the
// racing laps of the compare sessions, else to the lap's own number.
export function lapLabelsOf(
  laps: readonly CompareLap[],
  racing: ReadonlyMap<string, number>,
  sessionLaps: ReadonlyMap<string, readonly (LapLike & { id: string })[]> = new Map(),
): Map<string, string> {
  const out = new Map<string, string>();
  const t = translator('sessions.lapLabels');
  for (const l of laps) {
    const own = sessionLaps.get(l.session_id);
    if (own && own.length > 0) {
      const labels = lapLabels(own);
      const i = own.findIndex((x) => x.id === l.lap_id);
      if (i >= 0) {
        out.set(l.lap_id, labels[i].short ?? labels[i].full);
        continue;
      }
    }
    out.set(l.lap_id, t('short', { n: String(racing.get(l.lap_id) ?? l.lap_number) }));
  }
  return out;
}

// The legend's and cursor's series label: driver tag and lap label.
export function seriesLabel(lap: CompareLap, lapLabel: string | undefined): string {
  return [driverTag(lap), lapLabel ?? ''].filter((p) => p !== '').join(' ');
}
