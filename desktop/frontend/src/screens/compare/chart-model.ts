// The pure rules of the comparison charts: the shared view window, the rate of gain, sector
// crossings and sections, deltas over a range, the segment's minimum width and a channel's
// value between samples.
import { deltaAt, lowerBound, type AlignBy, type CompareLap, type DeltaPoint } from './model';

export type DeltaMode = 'cumulative' | 'rate';

export interface Range {
  start: number;
  end: number;
}

export const ZOOM_STEP = 1.2;
const FULL_VIEW_TOLERANCE = 0.01;
const CHANNEL_SEARCH = 256;

export function effectiveDeltaMode(mode: DeltaMode, alignBy: AlignBy): DeltaMode {
  return alignBy === 'distance' ? mode : 'cumulative';
}

// A window kept inside [0, maxX], never wider than the axis; keeps its width when it can.
export function clampWindow(w: Range, maxX: number): Range {
  const width = Math.min(Math.max(0, w.end - w.start), maxX);
  let start = Math.min(Math.max(0, w.start), Math.max(0, maxX - width));
  if (!Number.isFinite(start)) start = 0;
  return { start, end: start + width };
}

export function isFullView(w: Range | null, maxX: number): boolean {
  return w === null || (Math.abs(w.start) <= FULL_VIEW_TOLERANCE && Math.abs(w.end - maxX) <= FULL_VIEW_TOLERANCE);
}

// One wheel step around x: in for a negative wheel delta, out for a positive one. Null is the
// full view.
export function zoomWindow(w: Range | null, maxX: number, x: number, wheelDelta: number): Range | null {
  if (maxX <= 0 || wheelDelta === 0) return w;
  const current = w ?? { start: 0, end: maxX };
  const factor = wheelDelta < 0 ? 1 / ZOOM_STEP : ZOOM_STEP;
  const width = Math.min(maxX, (current.end - current.start) * factor);
  const at = Math.min(Math.max(x, current.start), current.end);
  const share = current.end > current.start ? (at - current.start) / (current.end - current.start) : 0.5;
  const next = clampWindow({ start: at - share * width, end: at - share * width + width }, maxX);
  return isFullView(next, maxX) ? null : next;
}

// Gain rate in seconds per 100 m over a 30 m window; positive means gaining.
export function rateSeries(points: readonly DeltaPoint[]): DeltaPoint[] {
  if (points.length < 3) return [];
  const dx = points[1].position - points[0].position;
  const half = Math.max(1, Math.round(15 / Math.max(dx, 1e-9)));
  const last = points.length - 1;
  return points.map((p, i) => {
    const a = Math.max(0, i - half);
    const b = Math.min(last, i + half);
    const span = points[b].position - points[a].position;
    const value = span > 0 ? (-(points[b].delta_seconds - points[a].delta_seconds) / span) * 100 : 0;
    return { position: p.position, delta_seconds: value };
  });
}

// Delta gained or lost between two places, in either order; null without enough points.
export function deltaOver(points: readonly DeltaPoint[], range: Range): number | null {
  if (points.length < 2) return null;
  const lo = Math.min(range.start, range.end);
  const hi = Math.max(range.start, range.end);
  if (!(hi > lo)) return null;
  const a = deltaAt(points, lo);
  const b = deltaAt(points, hi);
  return a === null || b === null ? null : b - a;
}

export function minSegmentWidth(maxX: number, alignBy: AlignBy): number {
  if (maxX === 0) return 4;
  return Math.max(maxX * 0.005, alignBy === 'distance' ? 4 : 0.5);
}

// The segment a released Shift+drag leaves: null when it is too narrow to mean anything.
export function finishSegment(range: Range, maxX: number, alignBy: AlignBy): Range | null {
  const start = Math.min(Math.max(0, Math.min(range.start, range.end)), maxX);
  const end = Math.min(Math.max(0, Math.max(range.start, range.end)), maxX);
  return end - start < minSegmentWidth(maxX, alignBy) ? null : { start, end };
}

export interface Crossing {
  position: number;
  label: string;
  sector: number;
}

// Where the reference lap crossed its sector boundaries, on the current axis.
export function sectorCrossings(sectorTimesMs: readonly number[], reference: CompareLap | null, alignBy: AlignBy): Crossing[] {
  if (sectorTimesMs.length < 2) return [];
  const out: Crossing[] = [];
  let cumulative = 0;
  const times = reference?.data.map((p) => p.elapsed_seconds) ?? [];
  for (let i = 1; i < sectorTimesMs.length; i += 1) {
    cumulative += sectorTimesMs[i - 1] / 1000;
    let position = cumulative;
    if (alignBy === 'distance') {
      if (!reference || reference.data.length === 0) continue;
      const j = lowerBound(times, cumulative);
      const data = reference.data;
      if (j <= 0) position = data[0].distance_meters;
      else if (j >= data.length) position = data[data.length - 1].distance_meters;
      else {
        const a = data[j - 1];
        const b = data[j];
        position =
          b.elapsed_seconds === a.elapsed_seconds
            ? b.distance_meters
            : a.distance_meters + ((b.distance_meters - a.distance_meters) * (cumulative - a.elapsed_seconds)) / (b.elapsed_seconds - a.elapsed_seconds);
      }
    }
    out.push({ position, label: `S${i}|S${i + 1}`, sector: i + 1 });
  }
  return out;
}

export interface Section extends Range {
  label: string;
}

// The stretches between crossings; shown only when there are at least two.
export function sections(crossings: readonly Crossing[], maxX: number): Section[] {
  const inside = crossings
    .map((c) => c.position)
    .filter((p) => p > 0 && p < maxX)
    .sort((a, b) => a - b);
  const bounds = [0, ...inside, maxX];
  const out: Section[] = [];
  for (let i = 0; i + 1 < bounds.length; i += 1) out.push({ start: bounds[i], end: bounds[i + 1], label: `S${i + 1}` });
  return out.length >= 2 ? out : [];
}

export function sameRange(a: Range | null, b: Range | null): boolean {
  return !!a && !!b && Math.abs(a.start - b.start) <= 1e-6 && Math.abs(a.end - b.end) <= 1e-6;
}

// The colour of sector n from the page's variables, with the built-in three as fallback.
const SECTOR_FALLBACK = ['#ff3b30', '#3fc1ff', '#ffd60a'];
export function sectorColourOf(n: number, read: (name: string) => string = cssVariable): string {
  const k = ((Math.max(1, Math.floor(n)) - 1) % 3) + 1;
  return read(`--sector-${k}`).trim() || SECTOR_FALLBACK[k - 1];
}

function cssVariable(name: string): string {
  if (typeof document === 'undefined') return '';
  return getComputedStyle(document.documentElement).getPropertyValue(name);
}

// A channel's value at x, between the nearest samples on either side that carry one. `xs` are
// the lap's axis values, ascending.
export function channelValueAt(lap: CompareLap, xs: readonly number[], key: string, x: number): number | null {
  const n = lap.data.length;
  if (n === 0) return null;
  const i = lowerBound(xs, x);
  const value = (j: number) => {
    const v = lap.data[j].channels[key];
    return typeof v === 'number' && Number.isFinite(v) ? v : null;
  };
  let right = -1;
  for (let j = i; j < n && j < i + CHANNEL_SEARCH; j += 1)
    if (value(j) !== null) {
      right = j;
      break;
    }
  let left = -1;
  for (let j = i - 1; j >= 0 && j >= i - CHANNEL_SEARCH; j -= 1)
    if (value(j) !== null) {
      left = j;
      break;
    }
  if (right >= 0 && xs[right] === x) return value(right);
  if (left < 0 && right < 0) return null;
  if (left < 0) return value(right);
  if (right < 0) return value(left);
  const a = value(left) as number;
  const b = value(right) as number;
  if (xs[right] === xs[left]) return b;
  return a + ((b - a) * (x - xs[left])) / (xs[right] - xs[left]);
}

// The pan bar's thumb as fractions of the bar: at least 2 % wide.
export function thumbOf(w: Range, maxX: number): { left: number; width: number } {
  if (maxX <= 0) return { left: 0, width: 1 };
  const width = Math.max(0.02, (w.end - w.start) / maxX);
  const left = Math.min(Math.max(0, w.start / maxX), 1 - width);
  return { left, width };
}

// ---- The playhead of the video workspace.

export const DRAG_START_PX = 8;
export const DOUBLE_PRESS_MS = 300;
export const FOLLOW_THROTTLE_MS = 100;

// The axis value under a pixel of the plot (counted from the plot's left edge), in the
// current view window, clamped to the axis.
export function xAtPixel(px: number, w: Range, plotWidth: number, maxX: number): number {
  const x = w.start + (px / Math.max(1e-9, plotWidth)) * (w.end - w.start);
  if (!Number.isFinite(x)) return 0;
  return Math.min(Math.max(0, maxX), Math.max(0, x));
}

// The plot pixel of an axis value in the view window.
export function pixelOfX(x: number, w: Range, plotWidth: number): number {
  return ((x - w.start) / Math.max(1e-9, w.end - w.start)) * plotWidth;
}

// The playhead hides once it lies outside the window by more than half a pixel.
export function playheadShown(x: number | null, w: Range, plotWidth: number): boolean {
  if (x === null || !Number.isFinite(x)) return false;
  const px = pixelOfX(x, w, plotWidth);
  return px >= -0.5 && px <= plotWidth + 0.5;
}

// A press and release that count as a click rather than a drag.
export function isPlainClick(press: { button: number; shiftKey: boolean; ctrlKey: boolean; clientX: number; clientY: number }, release: { clientX: number; clientY: number }): boolean {
  return press.button === 0 && !press.shiftKey && !press.ctrlKey && Math.hypot(release.clientX - press.clientX, release.clientY - press.clientY) < DRAG_START_PX;
}

// Two presses close in time and place return the charts to the full view.
export function isDoublePress(prev: { atMs: number; clientX: number; clientY: number } | null, next: { atMs: number; clientX: number; clientY: number }): boolean {
  return !!prev && next.atMs - prev.atMs <= DOUBLE_PRESS_MS && Math.hypot(next.clientX - prev.clientX, next.clientY - prev.clientY) < DRAG_START_PX;
}

// Where a zoomed view moves so that the playhead stays in sight, or null when it stays: the
// playhead left the window, or it passed the middle while the video plays (or has just
// stopped after a throttled move). A looping section whose segment fits the window keeps it.
export function followWindow(input: {
  position: number;
  window: Range;
  maxX: number;
  plotWidth: number;
  playing: boolean;
  sectionLoop: boolean;
  segment: Range | null;
}): Range | null {
  const { position: x, window: w, maxX, plotWidth } = input;
  const width = w.end - w.start;
  if (!(width > 0) || !Number.isFinite(x)) return null;
  const perPx = width / Math.max(1e-9, plotWidth);
  const half = perPx / 2;
  if (input.sectionLoop && input.segment && input.segment.start >= w.start - half && input.segment.end <= w.end + half) return null;
  const outside = x < w.start - half || x > w.end + half;
  const pastMiddle = input.playing && x > w.start + width / 2;
  if (!outside && !pastMiddle) return null;
  const start = Math.min(Math.max(0, x - width / 2), Math.max(0, maxX - width));
  if (Math.abs(start - w.start) <= half) return null;
  return { start, end: start + width };
}
