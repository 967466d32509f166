// The channel table, default channels, tick steps, range presets, glitch handling and view
// window arithmetic of the telemetry charts.
import { decimalPoint } from '@/lib/format/locale-numbers';
import { roundHalfAway } from '@/lib/format/numbers';
import { TABLES, lookup, translator } from '@/lib/i18n/catalogue';

export interface ChannelDisplay {
  key: string;
  label: string;
  unit: string;
  color: string;
}

const TABLE: Record<string, [string, string, string]> = {
  speed: ['Speed', 'km/h', '#3b82f6'],
  rpm: ['RPM', 'rpm', '#ef4444'],
  throttle: ['Throttle', '%', '#22c55e'],
  brake: ['Brake', '%', '#f97316'],
  steering: ['Steering', 'deg', '#a855f7'],
  lat_g: ['Lat G', 'g', '#ec4899'],
  lon_g: ['Lon G', 'g', '#14b8a6'],
  water_temp: ['Water Temp', '°C', '#06b6d4'],
  egt: ['Exhaust Temp', '°C', '#f43f5e'],
  exhaust_temp: ['Exhaust Temp', '°C', '#f43f5e'],
  cht: ['Cylinder Head Temp', '°C', '#d946ef'],
  oil_temp: ['Oil Temp', '°C', '#84cc16'],
  gps_speed: ['GPS Speed', 'km/h', '#60a5fa'],
};

const OTHER_COLOURS = ['#eab308', '#64748b', '#fb923c', '#2dd4bf', '#a78bfa', '#38bdf8', '#f472b6', '#4ade80', '#fbbf24', '#818cf8'];

export const POSITION_CHANNELS: ReadonlySet<string> = new Set(['gps_lat', 'gps_lon', 'gps_heading', 'gps_altitude']);
export const TABLE_KEYS: readonly string[] = Object.keys(TABLE);

export function inTable(key: string): boolean {
  return key in TABLE;
}

// "water_temp" → "Water Temp".
export function labelFromKey(key: string): string {
  return key
    .split('_')
    .filter((w) => w !== '')
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1))
    .join(' ');
}

// The display of each channel in order; channels outside the table take the other colours in
// turn. `name` and `unit` are the logger's own, used where the table has nothing (the unit
// also wins over the table's when `ownUnitWins`).
export function channelDisplays(channels: readonly { key: string; name?: string | null; unit?: string | null }[], ownUnitWins: boolean): ChannelDisplay[] {
  let other = 0;
  return channels.map((c) => {
    const known = TABLE[c.key];
    if (known) {
      const unit = ownUnitWins && c.unit ? c.unit : known[1];
      // The table's own channels are named in the interface language.
      return { key: c.key, label: translator('channels')(c.key) || known[0], unit: unitText(unit), color: known[2] };
    }
    const color = OTHER_COLOURS[other++ % OTHER_COLOURS.length]!;
    const label = otherChannelName(c.key) || (c.name && c.name.trim() !== '' ? c.name : labelFromKey(c.key));
    return { key: c.key, label, unit: unitText(c.unit ?? ''), color };
  });
}

// The name of a common logger channel outside the table in the interface language; empty
// where that language names it after its key or the logger's own name.
function otherChannelName(key: string): string {
  const path = `channels.others.${key.toLowerCase()}`;
  return lookup(TABLES.en, path) === undefined ? '' : translator('channels.others')(key.toLowerCase());
}

// Loggers write Celsius as "C", "degC" or "celsius"; every chart writes it "°C".
export function unitText(unit: string): string {
  return isCelsius(unit) ? '°C' : unit;
}

export function panelTitle(d: Pick<ChannelDisplay, 'label' | 'unit'>): string {
  return d.unit ? `${d.label} (${d.unit})` : d.label;
}

const squash = (text: string) => text.toLowerCase().replace(/[^a-z0-9]/g, '');
const LATERAL = new Set(['lat_g', 'latacc', 'lateral_g', 'gps_latacc', 'lat_acc', 'lateral_acceleration', 'accy', 'accelerometery', 'lateralacc', 'lateralacceleration', 'eaccelerometery'].map(squash));

export function isLateralAcceleration(key: string): boolean {
  return LATERAL.has(squash(key));
}

export function isCelsius(unit: string | null | undefined): boolean {
  const u = (unit ?? '').toLowerCase().replace(/\s+/g, '');
  return u === 'c' || u === '°c' || u === 'ºc' || u === 'degc' || u === 'celsius';
}

const KARTING = ['rpm', 'speed', 'gps_speed', 'water_temp', 'exhaust_temp', 'egt', 'cht'];
const HEAD = new Set(['cht', 'head_temp', 'cylinder_head_temp', 'headtemp']);

// The channels charted at first: the karting ones, head temperatures and, on a logger without
// a water channel, every Celsius channel; else the first `fallback` that are not lateral
// acceleration.
export function defaultChannels(channels: readonly { key: string; unit?: string | null }[], fallback: number): string[] {
  const keys = channels.map((c) => c.key);
  const out: string[] = [];
  const add = (k: string) => {
    if (!out.includes(k)) out.push(k);
  };
  for (const k of KARTING) if (keys.includes(k)) add(k);
  const hasWater = keys.includes('water_temp') || keys.includes('h2o_temp');
  for (const c of channels) {
    if (HEAD.has(c.key)) add(c.key);
    else if (!hasWater && isCelsius(c.unit)) add(c.key);
  }
  if (out.length > 0) return channels.map((c) => c.key).filter((k) => out.includes(k));
  return keys.filter((k) => !isLateralAcceleration(k)).slice(0, fallback);
}

export function elapsedTickStep(durationS: number): number {
  if (durationS <= 120) return 10;
  if (durationS <= 300) return 30;
  if (durationS <= 1200) return 60;
  if (durationS <= 3600) return 300;
  return 600;
}

// With n laps and t = floor(n / 3): laps 1..t, t+1..2t and 2t+1..n (as indices 0-based).
export function lapThirds(n: number): [number, number][] {
  if (n < 3) return [];
  const t = Math.floor(n / 3);
  return [
    [0, t - 1],
    [t, 2 * t - 1],
    [2 * t, n - 1],
  ];
}

export interface Glitches {
  range: [number, number] | null;
  marks: { x: number; above: boolean }[];
  note: string | null;
}

function glitchValue(v: number): string {
  if (Math.abs(v) >= 100) return String(roundHalfAway(v));
  return decimalPoint(String(roundHalfAway(v, 1)));
}

// Short spikes far outside the channel's spread are glitches: the panel's range leaves them
// out and marks them; runs of at least 3 samples over at least 0.5 s are real.
export function findGlitches(xs: readonly number[], values: readonly (number | null)[], unit: string): Glitches {
  // A typed array sorts natively, without a comparator call per comparison.
  const sorted = new Float64Array(values.length);
  let finite = 0;
  for (const v of values) if (typeof v === 'number' && Number.isFinite(v)) sorted[finite++] = v;
  const none: Glitches = { range: null, marks: [], note: null };
  if (finite < 10) return none;
  sorted.subarray(0, finite).sort();
  const at = (q: number) => sorted[Math.floor((finite - 1) * q)]!;
  const p1 = at(0.01);
  const p99 = at(0.99);
  const median = at(0.5);
  const spread = p99 - p1;
  const margin = spread > 0 ? spread * 0.15 : Math.max(Math.abs(median) * 0.01, 0.5);
  const low = p1 - margin;
  const high = p99 + margin;
  const glitch = new Array<boolean>(values.length).fill(false);
  const marks: Glitches['marks'] = [];
  let above = 0;
  let below = 0;
  let lowest = Infinity;
  let highest = -Infinity;
  let i = 0;
  while (i < values.length) {
    const v = values[i];
    const side = typeof v === 'number' && Number.isFinite(v) ? (v > high ? 1 : v < low ? -1 : 0) : 0;
    if (side === 0) {
      i++;
      continue;
    }
    let j = i;
    while (j + 1 < values.length) {
      const w = values[j + 1];
      const s = typeof w === 'number' && Number.isFinite(w) ? (w > high ? 1 : w < low ? -1 : 0) : 0;
      if (s !== side) break;
      j++;
    }
    const count = j - i + 1;
    const lasts = (xs[j] ?? 0) - (xs[i] ?? 0);
    if (!(count >= 3 && lasts >= 0.5)) {
      for (let k = i; k <= j; k++) {
        glitch[k] = true;
        const g = values[k] as number;
        if (side > 0) {
          above++;
          highest = Math.max(highest, g);
        } else {
          below++;
          lowest = Math.min(lowest, g);
        }
      }
      marks.push({ x: ((xs[i] ?? 0) + (xs[j] ?? 0)) / 2, above: side > 0 });
    }
    i = j + 1;
  }
  if (marks.length === 0) return none;
  let min = Infinity;
  let max = -Infinity;
  values.forEach((v, k) => {
    if (!glitch[k] && typeof v === 'number' && Number.isFinite(v)) {
      min = Math.min(min, v);
      max = Math.max(max, v);
    }
  });
  const span = max - min;
  const pad = span > 0 ? span * 0.06 : 0.5;
  const n = above + below;
  const word = n === 1 ? 'sample' : 'samples';
  const note =
    above > 0 && below > 0
      ? `${n} ${word} off scale (${glitchValue(lowest)}-${glitchValue(highest)}${unit})`
      : above > 0
        ? `${n} ${word} above scale, max ${glitchValue(highest)}${unit}`
        : `${n} ${word} below scale, min ${glitchValue(lowest)}${unit}`;
  return { range: Number.isFinite(min) ? [min - pad, max + pad] : null, marks, note };
}

export type Window = [number, number];

// A window kept inside [0, maxX] and no wider than it; null is the full view.
export function clampWindow(w: Window, maxX: number): Window | null {
  const width = Math.min(Math.max(w[1] - w[0], 0), maxX);
  let start = Math.max(0, w[0]);
  if (start + width > maxX) start = maxX - width;
  const out: Window = [start, start + width];
  return out[0] <= 0.01 && out[1] >= maxX - 0.01 ? null : out;
}

// Zooms by 1.2 per wheel step around `at`: in for a negative delta, out for a positive one.
export function zoomAround(view: Window | null, maxX: number, at: number, wheelDelta: number): Window | null {
  const [a, b] = view ?? [0, maxX];
  const factor = wheelDelta < 0 ? 1 / 1.2 : 1.2;
  const next: Window = [at - (at - a) * factor, at + (b - at) * factor];
  return clampWindow(next, maxX);
}

export function panBy(view: Window | null, maxX: number, dx: number): Window | null {
  if (!view) return null;
  return clampWindow([view[0] + dx, view[1] + dx], maxX);
}

// The x tick step of a zoomed chart: the full view keeps the caller's step; a narrower window
// takes the smallest step of the ladder that leaves `minPx` between two labels, never a wider
// one than the full view's.
const TICK_LADDER = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];
export function visibleTickStep(fullStep: number, fullSpan: number, span: number, widthPx: number, minPx = 72): number {
  if (!(fullStep > 0) || !(span > 0) || !(widthPx > 0) || span >= fullSpan * 0.99) return fullStep;
  const wanted = (span * minPx) / widthPx;
  const step = TICK_LADDER.find((s) => s >= wanted) ?? TICK_LADDER[TICK_LADDER.length - 1]!;
  return Math.min(fullStep, step);
}

// The labels above a chart that fit: from left to right, each kept when it lies inside the
// plot and clear of the last kept one by `gap` pixels; the others are left out rather than
// printed over each other.
export function fittingLabels(items: readonly { center: number; width: number }[], left: number, right: number, gap = 6): number[] {
  const order = items.map((_, i) => i).sort((a, b) => items[a]!.center - items[b]!.center);
  const kept: number[] = [];
  let end = -Infinity;
  for (const i of order) {
    const { center, width } = items[i]!;
    const from = center - width / 2;
    const to = center + width / 2;
    if (from < left || to > right || from < end + gap) continue;
    kept.push(i);
    end = to;
  }
  return kept.sort((a, b) => a - b);
}

// The room the chart's axes take, at every text size. The time axis's least height and the value
// axis's least width, the plots' least right padding, and what stands between an axis's labels
// and the plot (uPlot's tick length and gap).
const AXIS_PX = 40;
export const VALUE_AXIS_PX = 56;
export const RIGHT_PAD_PX = 24;
const AXIS_TICK_PX = 10 + 5;

function widestLine(labels: readonly (string | null)[], width: (text: string) => number): number {
  let widest = 0;
  for (const l of labels) for (const line of (l ?? '').split('\n')) if (line) widest = Math.max(widest, width(line));
  return widest;
}

// How wide a value axis must be to draw its widest label whole beside its ticks.
export function valueAxisWidth(labels: readonly (string | null)[], width: (text: string) => number): number {
  return Math.max(VALUE_AXIS_PX, Math.ceil(widestLine(labels, width)) + AXIS_TICK_PX + 2);
}

// The room right of the plots: a time label is centred on its tick, the last one on the plot's
// right edge.
export function rightPadding(labels: readonly (string | null)[], width: (text: string) => number): number {
  return Math.max(RIGHT_PAD_PX, Math.ceil(widestLine(labels, width) / 2) + 2);
}

// How tall the time axis must be for labels of `lines` lines in a font of `fontPx` pixels: uPlot
// sets each further line 1.5 font sizes down, under its ticks and gap.
export function timeAxisHeight(fontPx: number, lines: number): number {
  return Math.max(AXIS_PX, Math.ceil(AXIS_TICK_PX + fontPx * (1.25 + 1.5 * (Math.max(1, lines) - 1))));
}

