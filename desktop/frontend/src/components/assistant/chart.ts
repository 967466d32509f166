// The geometry of an answer's small chart: which x axis it has (dates, numbers or names), the
// scales, the ticks and their texts, and the read-out of a hovered point. The panel draws the
// result as SVG elements; nothing here touches the page.
import { decimalPoint } from '@/lib/format/locale-numbers';
import type { DateFormat, TimeFormat } from '@/lib/backend/types';
import type { Language } from '@/lib/i18n/catalogue';
import { formatDate, formatDayMonth } from '@/lib/dates/dates';
import { formatClock } from '@/lib/dates/times';
import type { ChartSpec } from './model';

export interface ChartFormats {
  dateFormat: DateFormat;
  timeFormat: TimeFormat;
  language: Language;
}

const DATE_TEXT = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?(?:Z|[+-]\d{2}:?\d{2})?)?$/;

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

export interface DateValue {
  at: number; // the wall time as if it were UTC, in milliseconds
  hasTime: boolean;
}

// A date text of the chart's x values; the clock it carries is read as written, never moved
// into another zone, so that the axis shows the times the answer gave.
export function readDateText(v: unknown): DateValue | null {
  if (typeof v !== 'string') return null;
  const m = DATE_TEXT.exec(v.trim());
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const [h, mi, s] = [Number(m[4] ?? 0), Number(m[5] ?? 0), Number(m[6] ?? 0)];
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return null;
  const at = Date.UTC(y, mo - 1, d, h, mi, s);
  const back = new Date(at);
  if (back.getUTCDate() !== d) return null;
  return { at, hasTime: m[4] !== undefined };
}

export type XKind = 'date' | 'number' | 'category';

// Dates only when every x value of every series is a date text.
export function xKind(spec: ChartSpec): XKind {
  const xs = spec.series.flatMap((s) => s.x);
  if (xs.length === 0) return 'category';
  if (xs.every((x) => readDateText(x) !== null)) return 'date';
  if (spec.type !== 'bar' && xs.every((x) => typeof x === 'number' && Number.isFinite(x))) return 'number';
  return 'category';
}

// The step that cuts `range` into the number of pieces closest to `count`.
function nearest(steps: readonly number[], range: number, count: number): number {
  let best = steps[0]!;
  for (const s of steps) if (Math.abs(range / s - count) < Math.abs(range / best - count)) best = s;
  return best;
}

// Ticks of a number range at 1, 2 or 5 times a power of ten, about `count` of them.
export function numberTicks(lo: number, hi: number, count = 5): number[] {
  if (!Number.isFinite(lo) || !Number.isFinite(hi)) return [];
  if (hi < lo) [lo, hi] = [hi, lo];
  if (hi === lo) return [lo];
  const range = hi - lo;
  const power = 10 ** Math.floor(Math.log10(range / Math.max(1, count)));
  const step = nearest([1, 2, 5, 10].map((f) => f * power), range, count);
  const out: number[] = [];
  const first = Math.ceil(lo / step - 1e-9);
  for (let i = first; i * step <= hi + step * 1e-9; i += 1) out.push(Number((i * step).toPrecision(12)));
  return out;
}

// A tick number as text: no more decimals than its step needs.
export function numberText(v: number, ticks: readonly number[]): string {
  const step = ticks.length > 1 ? Math.abs(ticks[1]! - ticks[0]!) : Math.abs(v);
  const decimals = step > 0 && step < 1 ? Math.min(6, Math.ceil(-Math.log10(step) - 1e-9)) : 0;
  return decimalPoint(v.toFixed(decimals));
}

const DATE_STEPS = [
  MINUTE, 5 * MINUTE, 15 * MINUTE, 30 * MINUTE,
  HOUR, 2 * HOUR, 3 * HOUR, 6 * HOUR, 12 * HOUR,
  DAY, 2 * DAY, 7 * DAY, 14 * DAY,
];

export interface DateTicks {
  step: number; // milliseconds; a month step counts as 30 days
  ticks: number[];
}

function monthTicks(lo: number, hi: number, months: number): number[] {
  const start = new Date(lo);
  let y = start.getUTCFullYear();
  let m = start.getUTCMonth();
  m = Math.ceil(m / months) * months;
  const out: number[] = [];
  for (;;) {
    const at = Date.UTC(y + Math.floor(m / 12), m % 12, 1);
    if (at > hi) break;
    if (at >= lo) out.push(at);
    m += months;
    if (out.length > 200) break;
  }
  return out;
}

// Ticks of a date range at a calendar-sized step: minutes up to weeks from midnight, months
// and years from the first of the month.
export function dateTicks(lo: number, hi: number, count = 5): DateTicks {
  if (!Number.isFinite(lo) || !Number.isFinite(hi)) return { step: DAY, ticks: [] };
  if (hi < lo) [lo, hi] = [hi, lo];
  if (hi === lo) return { step: lo % DAY === 0 ? DAY : HOUR, ticks: [lo] };
  const monthSteps = [1, 3, 6, 12, 24, 60, 120].map((n) => n * 30 * DAY);
  const step = nearest([...DATE_STEPS, ...monthSteps], hi - lo, count);
  if (step <= DATE_STEPS[DATE_STEPS.length - 1]!) {
    const out: number[] = [];
    for (let at = Math.ceil(lo / step) * step; at <= hi; at += step) out.push(at);
    return { step, ticks: out };
  }
  return { step, ticks: monthTicks(lo, hi, step / (30 * DAY)) };
}

function isoDay(at: number): string {
  return new Date(at).toISOString().slice(0, 10);
}

function clockText(at: number, f: ChartFormats): string {
  return formatClock(new Date(at).toISOString().slice(11, 16), f.timeFormat, f.language);
}

// A tick's text in lines: below a one-day step the short day over the clock, else the day.
export function dateTickText(at: number, step: number, f: ChartFormats): string[] {
  if (step < DAY) return [formatDayMonth(isoDay(at), f.dateFormat), clockText(at, f)];
  return [formatDate(isoDay(at), f.dateFormat)];
}

// The hovered point's date: the day, with the clock when any value of the chart has a time.
export function dateHoverText(at: number, withTime: boolean, f: ChartFormats): string {
  const day = formatDate(isoDay(at), f.dateFormat);
  return withTime ? `${day} ${clockText(at, f)}` : day;
}

export const CHART_WIDTH = 320;
export const CHART_HEIGHT = 200;
// The chart's text is the monospaced font at 10 px: every character is as wide as the next.
const CHAR_WIDTH = 6.1;
const LINE_HEIGHT = 10;
// Room for an axis title beside its axis, and the gaps around the tick texts.
const TITLE_ROOM = 14;
const TICK_GAP = 4;
const PAD_TOP = 8;
const PAD_RIGHT = 8;

function textWidth(lines: readonly string[]): number {
  return Math.max(0, ...lines.map((l) => l.length)) * CHAR_WIDTH;
}

export interface Point {
  series: number;
  index: number;
  x: number; // pixels
  y: number;
  value: number;
  label: string; // the x value as the read-out shows it
}

export interface XTick {
  x: number; // where the tick stands on the axis
  labelX: number; // the centre of its text: moved inward where it would leave the chart
  lines: string[];
}

export interface ChartLayout {
  kind: XKind;
  width: number;
  height: number;
  plot: { left: number; right: number; top: number; bottom: number };
  xTicks: XTick[];
  yTicks: { y: number; text: string }[];
  // Where the axis titles stand: the y title turned along its axis left of the tick texts, the
  // x title centred under the tick texts; null without a title.
  yTitle: { x: number; y: number } | null;
  xTitle: { x: number; y: number } | null;
  points: Point[][]; // per series, the finite values only
  zeroY: number;
  barWidth: number; // per series, for a bar chart
  categories: string[];
}

// Every drawn position of the chart, from its values, the display formats and the width it is
// drawn at (its column's): the axes leave room for their tick texts and titles, so that
// nothing is cut at the chart's edges.
export function layoutChart(spec: ChartSpec, f: ChartFormats, width = CHART_WIDTH): ChartLayout {
  const kind = xKind(spec);
  const values = spec.series.flatMap((s) => s.y.filter(Number.isFinite));
  const bar = spec.type === 'bar';
  let lo = values.length ? Math.min(...values) : 0;
  let hi = values.length ? Math.max(...values) : 1;
  if (bar) {
    lo = Math.min(0, lo);
    hi = Math.max(0, hi);
  }
  if (hi === lo) {
    lo -= 1;
    hi += 1;
  }
  const yRaw = numberTicks(lo, hi, 5);
  const yLo = Math.min(lo, yRaw[0] ?? lo);
  const yHi = Math.max(hi, yRaw[yRaw.length - 1] ?? hi);
  const yTexts = yRaw.map((v) => numberText(v, yRaw));
  const tickLines = kind === 'date' ? xDateLines(spec) : 1;
  const left = (spec.yaxis ? TITLE_ROOM : 0) + textWidth(yTexts) + TICK_GAP + 2;
  const bottom = tickLines * LINE_HEIGHT + TICK_GAP + 4 + (spec.xaxis ? TITLE_ROOM : 0);
  const plot = { left, right: Math.max(left + 40, width - PAD_RIGHT), top: PAD_TOP, bottom: CHART_HEIGHT - bottom };
  const sy = (v: number) => plot.bottom - ((v - yLo) / (yHi - yLo || 1)) * (plot.bottom - plot.top);
  const yTicks = yRaw.map((v, i) => ({ y: sy(v), text: yTexts[i]! }));

  let sx: (series: number, index: number) => number | null;
  let xTicks: XTick[] = [];
  let label: (series: number, index: number) => string;
  let categories: string[] = [];
  const slotCount = Math.max(1, ...spec.series.map((s) => Math.min(s.x.length || s.y.length, s.y.length)));
  let slot = (plot.right - plot.left) / slotCount;

  if (kind === 'date' || kind === 'number') {
    const read = (v: unknown): number | null =>
      kind === 'date' ? (readDateText(v)?.at ?? null) : typeof v === 'number' && Number.isFinite(v) ? v : null;
    const xs = spec.series.flatMap((s) => s.x.map(read).filter((v): v is number => v !== null));
    let xlo = Math.min(...xs);
    let xhi = Math.max(...xs);
    const single = xhi === xlo;
    const ticks = kind === 'date' ? dateTicks(xlo, xhi, 4) : { step: 0, ticks: numberTicks(xlo, xhi, 4) };
    if (single) {
      const half = kind === 'date' ? ticks.step : 1;
      xlo -= half;
      xhi += half;
    }
    // Bars need room on both sides of the first and last date.
    if (bar) {
      const sorted = [...new Set(xs)].sort((a, b) => a - b);
      const gap = sorted.length > 1 ? Math.min(...sorted.slice(1).map((v, i) => v - sorted[i]!)) : (xhi - xlo) / 2;
      xlo -= gap / 2;
      xhi += gap / 2;
      slot = ((plot.right - plot.left) * gap) / (xhi - xlo);
    }
    const scale = (v: number) => plot.left + ((v - xlo) / (xhi - xlo || 1)) * (plot.right - plot.left);
    sx = (si, i) => {
      const v = read(spec.series[si]!.x[i]);
      return v === null ? null : scale(v);
    };
    const withTime = kind === 'date' && spec.series.some((s) => s.x.some((x) => readDateText(x)?.hasTime));
    label = (si, i) => {
      const raw = spec.series[si]!.x[i];
      const v = read(raw);
      if (v === null) return String(raw ?? '');
      return kind === 'date' ? dateHoverText(v, withTime, f) : String(raw);
    };
    xTicks = ticks.ticks.map((t) => ({
      x: scale(t),
      labelX: scale(t),
      lines: kind === 'date' ? dateTickText(t, ticks.step, f) : [numberText(t, ticks.ticks)],
    }));
  } else {
    // Names in the order first met; a series without x values counts its points.
    const seen = new Map<string, number>();
    for (const s of spec.series) {
      const n = s.x.length ? s.x.length : s.y.length;
      for (let i = 0; i < n; i += 1) {
        const key = s.x.length ? String(s.x[i]) : String(i + 1);
        if (!seen.has(key)) seen.set(key, seen.size);
      }
    }
    categories = [...seen.keys()];
    slot = (plot.right - plot.left) / Math.max(1, categories.length);
    const keyOf = (si: number, i: number) => {
      const s = spec.series[si]!;
      return s.x.length ? (i < s.x.length ? String(s.x[i]) : null) : String(i + 1);
    };
    sx = (si, i) => {
      const key = keyOf(si, i);
      const at = key === null ? undefined : seen.get(key);
      return at === undefined ? null : plot.left + (at + 0.5) * slot;
    };
    label = (si, i) => keyOf(si, i) ?? '';
    // At most about eight names under the axis; the others are left for the read-out.
    const every = Math.max(1, Math.ceil(categories.length / 8));
    xTicks = categories.flatMap((c, i) => (i % every === 0 ? [{ x: plot.left + (i + 0.5) * slot, labelX: plot.left + (i + 0.5) * slot, lines: [c] }] : []));
  }

  const barWidth = bar ? (slot * 0.8) / Math.max(1, spec.series.length) : 0;
  const points = spec.series.map((s, si) =>
    s.y.flatMap((v, i) => {
      if (!Number.isFinite(v)) return [];
      let x = sx(si, i);
      if (x === null) return [];
      if (bar) x += (si - (spec.series.length - 1) / 2) * barWidth;
      return [{ series: si, index: i, x, y: sy(v), value: v, label: label(si, i) }];
    }),
  );
  return {
    kind,
    width,
    height: CHART_HEIGHT,
    plot,
    xTicks: fitTicks(xTicks, width),
    yTicks,
    yTitle: spec.yaxis ? { x: TITLE_ROOM / 2 + 1, y: (plot.top + plot.bottom) / 2 } : null,
    xTitle: spec.xaxis ? { x: (plot.left + plot.right) / 2, y: plot.bottom + tickLines * LINE_HEIGHT + TICK_GAP + TITLE_ROOM - 2 } : null,
    points,
    zeroY: sy(Math.max(yLo, Math.min(0, yHi))),
    barWidth,
    categories,
  };
}

// How many lines the date ticks take: two (short day over clock) below a one-day step.
function xDateLines(spec: ChartSpec): number {
  const xs = spec.series.flatMap((s) => s.x.map((x) => readDateText(x)?.at ?? null).filter((v): v is number => v !== null));
  if (xs.length === 0) return 1;
  return dateTicks(Math.min(...xs), Math.max(...xs), 4).step < DAY ? 2 : 1;
}

// Tick texts inside the chart: one that would leave it at either side moves in, and one that
// would then run into the text before it is left out.
function fitTicks(ticks: XTick[], width: number): XTick[] {
  const out: XTick[] = [];
  let end = -Infinity;
  for (const tick of ticks) {
    const half = textWidth(tick.lines) / 2;
    const labelX = Math.min(Math.max(tick.x, half), width - half);
    if (labelX - half < end + TICK_GAP) continue;
    out.push({ ...tick, labelX });
    end = labelX + half;
  }
  return out;
}

// The points under a pointer at `x` pixels: per series the nearest point, within half a slot
// of the nearest one of all.
export function hoverPoints(layout: ChartLayout, x: number): Point[] {
  const all = layout.points.flat();
  if (all.length === 0) return [];
  let best = all[0]!;
  for (const p of all) if (Math.abs(p.x - x) < Math.abs(best.x - x)) best = p;
  const out: Point[] = [];
  for (const series of layout.points) {
    let near: Point | null = null;
    for (const p of series) if (p.label === best.label && (!near || Math.abs(p.x - x) < Math.abs(near.x - x))) near = p;
    if (near) out.push(near);
  }
  return out;
}

export function valueText(v: number): string {
  if (Number.isInteger(v)) return String(v);
  return decimalPoint(String(Number(v.toPrecision(6))));
}
