// The two-lap workspace's timelines: the lap pair matched by distance turned into a shared
// clock with each row's time and rate, aligned from the start line, from a gate or by place.
import { fixed } from '@/lib/format/numbers';
import { decimalPoint } from '@/lib/format/locale-numbers';
import { translator, type Translator } from '@/lib/i18n/catalogue';
import { readAcceptedJson, writeJsonTo } from '@/lib/storage';

export interface PairPoint {
  distance_m: number;
  reference_s: number;
  comparison_s: number;
  delta_s: number;
}

export interface LapPair {
  reference_span_s: number;
  comparison_span_s: number;
  points: PairPoint[];
  gate?: { reference_s: number | null; comparison_s: number | null } | null;
}

export type AlignMode = 'start' | 'gate' | 'place';

export interface PairTimeline {
  duration: number;
  rowTimes(t: number): [number, number];
  rowRates(t: number): [number, number];
  clockOf(row: 0 | 1, rowTime: number): number | null;
  delta(t: number): number | null;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const EPS = 1e-9;

export function validPair(p: LapPair | null | undefined): boolean {
  if (!p || !Array.isArray(p.points) || p.points.length < 2) return false;
  const o = p.reference_span_s;
  const s = p.comparison_span_s;
  if (!finite(o) || !finite(s) || o < 0 || s < 0) return false;
  let prev = -Infinity;
  for (const q of p.points) {
    if (!finite(q.distance_m) || !(q.distance_m > prev)) return false;
    if (!finite(q.reference_s) || !finite(q.comparison_s) || !finite(q.delta_s)) return false;
    if (q.reference_s < -EPS || q.reference_s > o + EPS || q.comparison_s < -EPS || q.comparison_s > s + EPS) return false;
    prev = q.distance_m;
  }
  return true;
}

// Linear interpolation of ys over increasing xs, clamped to the ends.
function interp(xs: readonly number[], ys: readonly number[], x: number): number {
  const n = xs.length;
  if (x <= xs[0]!) return ys[0]!;
  if (x >= xs[n - 1]!) return ys[n - 1]!;
  let i = 0;
  while (xs[i + 1]! < x) i++;
  const span = xs[i + 1]! - xs[i]!;
  return span > 0 ? ys[i]! + ((x - xs[i]!) / span) * (ys[i + 1]! - ys[i]!) : ys[i]!;
}

function deltaAt(p: LapPair, t: number): number {
  const r = p.points.map((q) => q.reference_s);
  const d = p.points.map((q) => q.delta_s);
  return interp(r, d, Math.min(Math.max(0, t), p.reference_span_s));
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

export type TimelineResult = { ok: true; timeline: PairTimeline } | { ok: false; problem: string };

export function pairTimeline(p: LapPair, mode: AlignMode): TimelineResult {
  if (!validPair(p)) return { ok: false, problem: 'These two laps have no GPS distance to compare.' };
  const o = p.reference_span_s;
  const s = p.comparison_span_s;
  if (mode === 'gate') {
    const g = p.gate?.reference_s;
    const h = p.gate?.comparison_s;
    if (!finite(g)) return { ok: false, problem: "The top row's lap does not cross this gate." };
    if (!finite(h)) return { ok: false, problem: "The bottom row's lap does not cross this gate." };
    const duration = Math.max(o - g, s - h, 0);
    return {
      ok: true,
      timeline: {
        duration,
        rowTimes: (t) => [Math.min(g + t, o), Math.min(h + t, s)],
        rowRates: (t) => [g + t < o ? 1 : 0, h + t < s ? 1 : 0],
        clockOf: (row, rt) => clamp(rt - (row === 0 ? g : h), 0, duration),
        delta: (t) => deltaAt(p, g + t) - deltaAt(p, g),
      },
    };
  }
  if (mode === 'place') {
    const r = p.points.map((q) => q.reference_s);
    // Where the comparison time falls back, the previous value is held.
    const c: number[] = [];
    for (const q of p.points) c.push(c.length ? Math.max(c[c.length - 1]!, q.comparison_s) : q.comparison_s);
    const bottom = (t: number) => interp(r, c, clamp(t, 0, o));
    return {
      ok: true,
      timeline: {
        duration: o,
        rowTimes: (t) => [clamp(t, 0, o), bottom(t)],
        rowRates: (t) => {
          if (t >= o) return [0, 0];
          const a = bottom(t - 0.25);
          const b = bottom(t + 0.25);
          const span = Math.min(t + 0.25, o) - Math.max(t - 0.25, 0);
          const slope = span > 0 ? (b - a) / span : NaN;
          if (slope === 0) return [1, 0];
          const rate = !Number.isFinite(slope) || slope <= 0 ? 1 : clamp(Math.round(slope / 0.05) * 0.05, 0.25, 2);
          return [1, rate];
        },
        clockOf: (row, rt) => {
          if (row === 0) return clamp(rt, 0, o);
          for (let i = 0; i + 1 < c.length; i++) {
            if (rt >= c[i]! && rt <= c[i + 1]! && c[i + 1]! > c[i]!) return r[i]! + ((rt - c[i]!) / (c[i + 1]! - c[i]!)) * (r[i + 1]! - r[i]!);
          }
          return null;
        },
        delta: (t) => deltaAt(p, t),
      },
    };
  }
  const duration = Math.max(o, s);
  return {
    ok: true,
    timeline: {
      duration,
      rowTimes: (t) => [Math.min(t, o), Math.min(t, s)],
      rowRates: (t) => [t < o ? 1 : 0, t < s ? 1 : 0],
      clockOf: (_row, rt) => clamp(rt, 0, duration),
      delta: (t) => deltaAt(p, t),
    },
  };
}

// The player's rate for a row: 0 while it holds, the clock speed above 2, else the product
// capped at 2.
export function playerRate(speed: number, rowRate: number): number {
  if (rowRate === 0) return 0;
  if (speed > 2) return speed;
  return Math.min(speed * rowRate, 2);
}

export const CONTEXT_CHOICES = [0, 5, 10, 15, 30] as const;

export function contextSeconds(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 && value <= 30 ? value : 5;
}

export interface ContextLap {
  id: string;
  lap_number: number;
  lap_time_ms: number | null;
}

// The neighbouring laps taken while the running sum of their times is below the wanted
// seconds: the sum is tested before each lap is added.
export function contextLaps(laps: readonly ContextLap[], picked: number, before: number, after: number): { before: ContextLap[]; after: ContextLap[] } {
  const sorted = [...laps].sort((a, b) => a.lap_number - b.lap_number);
  const at = sorted.findIndex((l) => l.lap_number === picked);
  if (at < 0) return { before: [], after: [] };
  const secs = (l: ContextLap) => Math.max(0, (l.lap_time_ms ?? 0) / 1000);
  const take = (from: number, step: number, want: number) => {
    const out: ContextLap[] = [];
    let sum = 0;
    for (let i = from; i >= 0 && i < sorted.length && sum < want; i += step) {
      out.push(sorted[i]!);
      sum += secs(sorted[i]!);
    }
    return out;
  };
  return { before: take(at - 1, -1, before).reverse(), after: take(at + 1, 1, after) };
}

export function liveDeltaText(delta: number | null): string {
  if (delta === null || !Number.isFinite(delta)) return '--';
  if (Math.abs(delta) < 0.005) return `${decimalPoint('0.00')} s`;
  return `${delta < 0 ? '-' : '+'}${decimalPoint(fixed(Math.abs(delta), 2))} s`;
}

// Minutes, a colon and seconds with one decimal, a leading "-" for negative times.
export function workspaceClockText(t: number): string {
  const neg = t < 0;
  const tenths = Math.round(Math.abs(Number.isFinite(t) ? t : 0) * 10);
  const m = Math.floor(tenths / 600);
  const s = (tenths - m * 600) / 10;
  return `${neg && tenths > 0 ? '-' : ''}${m}:${decimalPoint(s.toFixed(1).padStart(4, '0'))}`;
}

export interface GateLine {
  lat: number;
  lon: number;
  heading_deg: number;
  width_m: number;
}

export interface GateChoice {
  key: string;
  label: string;
  source: 'sector' | 'corner' | 'drawn';
  line: GateLine;
  id?: string;
}

export interface GateOptionsAnswer {
  sector_ends?: { lat: number; lon: number; heading: number }[];
  corners?: { number: number; name?: string | null; lat: number; lon: number }[];
  drawn?: { id: string; name: string; lat: number; lon: number; heading_deg: number; width_m: number }[];
  sector_notice?: string | null;
}

const norm360 = (h: number) => ((h % 360) + 360) % 360;

// The gates a row pair can align on; a corner takes its heading from the top row's line and
// is left out where none can be found.
export function gateChoices(answer: GateOptionsAnswer, headingAt: (lat: number, lon: number) => number | null, t: Translator = translator('compare.twoLap')): GateChoice[] {
  const out: GateChoice[] = [];
  (answer.sector_ends ?? []).forEach((s, i) =>
    out.push({ key: `sector-${i + 1}`, label: t('endOfSector', { n: String(i + 1) }), source: 'sector', line: { lat: s.lat, lon: s.lon, heading_deg: norm360(s.heading), width_m: 30 } }),
  );
  for (const c of answer.corners ?? []) {
    const h = headingAt(c.lat, c.lon);
    if (h === null) continue;
    out.push({ key: `corner-${c.number}`, label: c.name && c.name.trim() !== '' ? c.name : t('corner', { n: String(c.number) }), source: 'corner', line: { lat: c.lat, lon: c.lon, heading_deg: norm360(h), width_m: 30 } });
  }
  for (const g of answer.drawn ?? []) {
    out.push({ key: `gate-${g.id}`, label: g.name, source: 'drawn', id: g.id, line: { lat: g.lat, lon: g.lon, heading_deg: g.heading_deg, width_m: g.width_m } });
  }
  return out;
}

// The heading of a line of positions at its point nearest to (lat, lon), in degrees.
export function lineHeadingAt(points: readonly { lat: number; lon: number }[], lat: number, lon: number): number | null {
  if (points.length < 2) return null;
  const cos = Math.cos((lat * Math.PI) / 180);
  let best = -1;
  let bestD = Infinity;
  for (let i = 0; i + 1 < points.length; i++) {
    const d = Math.hypot((points[i]!.lat - lat) * 111320, (points[i]!.lon - lon) * 111320 * cos);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  if (best < 0 || bestD > 100) return null;
  const a = points[best]!;
  const b = points[best + 1]!;
  const dy = (b.lat - a.lat) * 111320;
  const dx = (b.lon - a.lon) * 111320 * cos;
  if (dx === 0 && dy === 0) return null;
  return norm360((Math.atan2(dx, dy) * 180) / Math.PI);
}

export interface ExtendedTimeline {
  start: number;
  end: number;
  rowTimes(t: number): [number, number];
  rowRates(t: number): [number, number];
  available(row: 0 | 1, t: number): boolean;
  delta(t: number): number | null;
}

// The timeline widened by context: before 0 both rows run back from their times at 0, after
// the duration they run on from their times at the end; each row only as far as its own
// context reaches (`before[i]` and `after[i]` seconds of neighbouring laps) and, when its
// covered row times are known, only where it has rows.
export function extendTimeline(
  tl: PairTimeline,
  before: readonly [number, number],
  after: readonly [number, number],
  coverage?: readonly [Coverage | null, Coverage | null],
): ExtendedTimeline {
  const d = tl.duration;
  const at0 = tl.rowTimes(0);
  const atEnd = tl.rowTimes(d);
  const start = 0 - Math.max(0, before[0], before[1]) || 0;
  const end = d + Math.max(0, after[0], after[1]);
  const rowTimes = (t: number): [number, number] => {
    if (t < 0) return [at0[0] + t, at0[1] + t];
    if (t > d) return [atEnd[0] + (t - d), atEnd[1] + (t - d)];
    return tl.rowTimes(t);
  };
  const available = (row: 0 | 1, t: number) => {
    if (t >= 0 && t <= d) return true;
    if (t < 0 ? -t > before[row] + EPS : t - d > after[row] + EPS) return false;
    const cov = coverage?.[row];
    if (!cov) return true;
    const rt = rowTimes(t)[row];
    return inCoverage(cov, rt, rt);
  };
  return {
    start,
    end,
    rowTimes,
    rowRates: (t) => {
      if (t >= 0 && t <= d) return tl.rowRates(t);
      return [available(0, t) ? 1 : 0, available(1, t) ? 1 : 0];
    },
    available,
    delta: (t) => (t < 0 || t > d ? null : tl.delta(t)),
  };
}

// ---- Sections: a stretch of the lap both rows replay from their own entry, looped.

export interface Section {
  // The distance range on the top lap.
  from: number;
  to: number;
  entry: [number, number];
  exit: [number, number];
  // The axis the segment was drawn on; a change of axis drops the section.
  axis: 'distance' | 'time';
}

export const SEAM_NOTICE = 'That range crosses a seam or missing matched coverage.';

export type SectionResult = { ok: true; section: Section } | { ok: false; notice: string };

// Time interval(s) a row has its own (non-context) rows in; by default the whole picked lap.
export type Coverage = readonly (readonly [number, number])[];

function inCoverage(cov: Coverage, a: number, b: number): boolean {
  return cov.some(([lo, hi]) => a >= lo - EPS && b <= hi + EPS);
}

// Turns a segment drawn on the charts into a playable section, or says why it cannot be one.
export function makeSection(p: LapPair, range: { start: number; end: number }, axis: 'distance' | 'time', coverage?: readonly [Coverage, Coverage]): SectionResult {
  if (!validPair(p)) return { ok: false, notice: SEAM_NOTICE };
  const dist = p.points.map((q) => q.distance_m);
  const ref = p.points.map((q) => q.reference_s);
  const cmp = p.points.map((q) => q.comparison_s);
  let a = Math.min(range.start, range.end);
  let b = Math.max(range.start, range.end);
  if (!finite(a) || !finite(b)) return { ok: false, notice: SEAM_NOTICE };
  if (axis === 'time') {
    // A time outside the picked top lap lies in a context lap: it has no matched distance.
    if (a < -EPS || b > p.reference_span_s + EPS) return { ok: false, notice: SEAM_NOTICE };
    a = interp(ref, dist, a);
    b = interp(ref, dist, b);
  }
  const from = clamp(a, dist[0]!, dist[dist.length - 1]!);
  const to = clamp(b, dist[0]!, dist[dist.length - 1]!);
  if (!(to - from > EPS)) return { ok: false, notice: SEAM_NOTICE };
  const entry: [number, number] = [interp(dist, ref, from), interp(dist, cmp, from)];
  const exit: [number, number] = [interp(dist, ref, to), interp(dist, cmp, to)];
  if (!(exit[0] > entry[0]) || !(exit[1] > entry[1])) return { ok: false, notice: SEAM_NOTICE };
  const cov = coverage ?? [[[0, p.reference_span_s]], [[0, p.comparison_span_s]]];
  if (!inCoverage(cov[0], entry[0], exit[0]) || !inCoverage(cov[1], entry[1], exit[1])) return { ok: false, notice: SEAM_NOTICE };
  return { ok: true, section: { from, to, entry, exit, axis } };
}

// Each row starts at its own entry and waits at its exit; the clock loops over 0..duration.
export function sectionTimeline(p: LapPair, s: Section): PairTimeline {
  const dist = p.points.map((q) => q.distance_m);
  const ref = p.points.map((q) => q.reference_s);
  const del = p.points.map((q) => q.delta_s);
  const len: [number, number] = [s.exit[0] - s.entry[0], s.exit[1] - s.entry[1]];
  const duration = Math.max(len[0], len[1]);
  const deltaAtDistance = (d: number) => interp(dist, del, d);
  const base = deltaAtDistance(s.from);
  return {
    duration,
    rowTimes: (t) => [s.entry[0] + clamp(t, 0, len[0]), s.entry[1] + clamp(t, 0, len[1])],
    rowRates: (t) => [t < len[0] ? 1 : 0, t < len[1] ? 1 : 0],
    clockOf: (row, rt) => {
      const c = rt - s.entry[row];
      return c >= -EPS && c <= len[row] + EPS ? clamp(c, 0, duration) : null;
    },
    delta: (t) => deltaAtDistance(interp(ref, dist, s.entry[0] + clamp(t, 0, len[0]))) - base,
  };
}

// Whether a row has reached its section exit at clock time t.
export function pastSectionExit(s: Section, row: 0 | 1, t: number): boolean {
  return t >= s.exit[row] - s.entry[row] - EPS;
}

// The distance the top lap reached at its row time, for the charts' playhead on the distance axis.
export function topDistanceAt(p: LapPair, rowTime: number): number | null {
  if (!validPair(p)) return null;
  return interp(
    p.points.map((q) => q.reference_s),
    p.points.map((q) => q.distance_m),
    rowTime,
  );
}

// The top lap's time at a distance, for a seek on the charts' distance axis.
export function topTimeAtDistance(p: LapPair, d: number): number | null {
  if (!validPair(p) || !finite(d)) return null;
  return interp(
    p.points.map((q) => q.distance_m),
    p.points.map((q) => q.reference_s),
    d,
  );
}

// The workspace clock (counted from the widened range's start, `offset` being that start on
// the timeline) at a place picked on the charts: the top row's time there, then the clock
// time that shows it; null when it maps nowhere.
export function clockAtChartX(x: number, axis: 'distance' | 'time', p: LapPair, tl: PairTimeline, offset: number): number | null {
  if (!finite(x)) return null;
  const rowTime = axis === 'time' ? x : topTimeAtDistance(p, x);
  if (rowTime === null || !finite(rowTime)) return null;
  const t = tl.clockOf(0, rowTime);
  return t === null || !finite(t) ? null : t - offset;
}

// ---- The workspace layout: the analytics column's width and the map's height, in percent.

export const LAYOUT_KEY = 'velmora.twoDriver.comparisonLayout.v1';

export interface ComparisonLayout {
  analytics: number;
  map: number;
}

export const DEFAULT_LAYOUT: ComparisonLayout = { analytics: 40, map: 25 };

// Each value stands on its own: a bad map height keeps a good analytics width.
export function acceptLayout(value: unknown): ComparisonLayout {
  const v = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const pick = (x: unknown, lo: number, hi: number, d: number) => (finite(x) && x >= lo && x <= hi ? x : d);
  return { analytics: pick(v.analytics, 25, 65, DEFAULT_LAYOUT.analytics), map: pick(v.map, 20, 45, DEFAULT_LAYOUT.map) };
}

export function readLayout(storage: Pick<Storage, 'getItem'> | null): ComparisonLayout {
  return readAcceptedJson(storage, LAYOUT_KEY, acceptLayout);
}

export function writeLayout(storage: Pick<Storage, 'setItem'> | null, layout: ComparisonLayout): void {
  writeJsonTo(storage, LAYOUT_KEY, acceptLayout(layout));
}

// The docked map's least share of the analytics column at a text scale (1 at the normal size):
// the controls beside a short map grow with the text, so its least share grows with them from
// 20 % at the normal size to the range's 45 % at 150 %.
export function mapLeastShare(textScale: number): number {
  const scale = finite(textScale) && textScale > 0 ? textScale : 1;
  return Math.round(Math.min(45, Math.max(20, 20 * scale * scale)) * 10) / 10;
}

// The map's height as the divider reports it, clamped to its range and kept to a tenth;
// a value that is not a number leaves the stored height as it was.
export function storeMapHeight(storage: Pick<Storage, 'getItem' | 'setItem'> | null, reported: unknown): ComparisonLayout {
  const layout = readLayout(storage);
  if (!finite(reported)) return layout;
  const map = Math.round(Math.min(45, Math.max(20, reported)) * 10) / 10;
  const next = { ...layout, map };
  writeLayout(storage, next);
  return next;
}
