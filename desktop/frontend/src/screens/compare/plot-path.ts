// The comparison charts' traces as SVG path text, built for a first render of ten laps of
// thousands of points per chart: the series are kept as two number columns, the y range is one
// pass over them, and a path is written as bytes into one reused buffer. Within one pixel column
// a run of points draws nothing more than its first, lowest, highest and last point, so only
// those are written; the columns' drawn extents stay exactly those of the full line.
import { axisValue, type AlignBy, type ComparePoint, type DeltaPoint } from './model';

export interface SeriesColumns {
  xs: Float64Array;
  ys: Float64Array;
}

// A channel's finite samples of a lap, on the chosen axis.
export function channelColumns(data: readonly ComparePoint[], key: string, alignBy: AlignBy): SeriesColumns {
  let n = 0;
  for (let i = 0; i < data.length; i += 1) {
    const v = data[i]!.channels[key];
    if (typeof v === 'number' && Number.isFinite(v)) n += 1;
  }
  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  let k = 0;
  for (let i = 0; i < data.length; i += 1) {
    const p = data[i]!;
    const v = p.channels[key];
    if (typeof v !== 'number' || !Number.isFinite(v)) continue;
    xs[k] = axisValue(p, alignBy);
    ys[k] = v;
    k += 1;
  }
  return { xs, ys };
}

export function deltaColumns(points: readonly DeltaPoint[]): SeriesColumns {
  const xs = new Float64Array(points.length);
  const ys = new Float64Array(points.length);
  for (let i = 0; i < points.length; i += 1) {
    xs[i] = points[i]!.position;
    ys[i] = points[i]!.delta_seconds;
  }
  return { xs, ys };
}

// The lowest and highest value over the points inside [start, end]; null when none is.
export function valueRange(series: readonly { columns: SeriesColumns }[], start: number, end: number): { lo: number; hi: number } | null {
  let lo = Infinity;
  let hi = -Infinity;
  for (let s = 0; s < series.length; s += 1) {
    const { xs, ys } = series[s]!.columns;
    for (let i = 0; i < xs.length; i += 1) {
      const x = xs[i]!;
      if (x >= start && x <= end) {
        const y = ys[i]!;
        if (y < lo) lo = y;
        if (y > hi) hi = y;
      }
    }
  }
  return lo <= hi ? { lo, hi } : null;
}

export interface PathScale {
  // The view window on the x axis: the line keeps the points in it and their neighbours.
  start: number;
  end: number;
  toX(x: number): number;
  toY(y: number): number;
}

let buffer = new Uint8Array(1 << 16);
let length = 0;
const decoder = new TextDecoder();
const POINT_BYTES = 64;

function room(): void {
  if (length + POINT_BYTES <= buffer.length) return;
  const grown = new Uint8Array(buffer.length * 2);
  grown.set(buffer.subarray(0, length));
  buffer = grown;
}

// A coordinate in tenths of a pixel, as "-12.3", "4" or "0.5".
function writeTenths(tenths: number): void {
  if (!(Math.abs(tenths) < 2 ** 31)) {
    // Far off the plot (a deep zoom): the clip hides it, the text only has to be right.
    const text = String(tenths / 10);
    for (let i = 0; i < text.length; i += 1) buffer[length++] = text.charCodeAt(i);
    return;
  }
  let n = tenths;
  if (n < 0) {
    buffer[length++] = 45;
    n = -n;
  }
  const whole = (n / 10) | 0;
  const tenth = n - whole * 10;
  if (whole === 0) buffer[length++] = 48;
  else {
    let digits = 0;
    for (let w = whole; w > 0; w = (w / 10) | 0) digits += 1;
    for (let i = digits - 1, w = whole; i >= 0; i -= 1, w = (w / 10) | 0) buffer[length + i] = 48 + (w % 10);
    length += digits;
  }
  if (tenth !== 0) {
    buffer[length++] = 46;
    buffer[length++] = 48 + tenth;
  }
}

// Math.round leaves -0 for -0.4 and below; "-0" would still draw at 0, but reads oddly.
const tenthsOf = (v: number): number => Math.round(v * 10) + 0;

function writePoint(x: number, y: number): void {
  room();
  const command = length === 0 ? 77 : 76;
  buffer[length++] = command;
  writeTenths(x);
  buffer[length++] = 44;
  writeTenths(y);
}

// Any polyline, for traces that are not one value along the x axis (the map's): begin, then a
// point at a time in pixels, then the text.
export function beginPath(): void {
  length = 0;
}

export function pathPoint(x: number, y: number): void {
  writePoint(tenthsOf(x), tenthsOf(y));
}

export function pathText(): string {
  return length === 0 ? '' : decoder.decode(buffer.subarray(0, length));
}

// The line through the points in view and their neighbours, as "M x,y L x,y …" with tenths of
// a pixel. With `reduce`, each run of points in one pixel column keeps its first, lowest,
// highest and last point.
export function linePath(columns: SeriesColumns, scale: PathScale, reduce = true): string {
  const { xs, ys } = columns;
  const { start, end, toX, toY } = scale;
  const n = xs.length;
  length = 0;
  // The run in the current pixel column: its points in tenths, first already written.
  let column = NaN;
  let lastX = 0;
  let lastY = 0;
  let lastIndex = -1;
  let minX = 0;
  let minY = 0;
  let minIndex = -1;
  let maxX = 0;
  let maxY = 0;
  let maxIndex = -1;
  let firstIndex = -1;
  const flush = () => {
    if (firstIndex < 0) return;
    // The extremes in drawing order, then the last, none written twice.
    const lowFirst = minIndex <= maxIndex;
    const aI = lowFirst ? minIndex : maxIndex;
    const bI = lowFirst ? maxIndex : minIndex;
    if (aI !== firstIndex) writePoint(lowFirst ? minX : maxX, lowFirst ? minY : maxY);
    if (bI !== firstIndex && bI !== aI) writePoint(lowFirst ? maxX : minX, lowFirst ? maxY : minY);
    if (lastIndex !== firstIndex && lastIndex !== aI && lastIndex !== bI) writePoint(lastX, lastY);
    firstIndex = -1;
  };
  for (let i = 0; i < n; i += 1) {
    const x = xs[i]!;
    const inView = x >= start && x <= end;
    const nextIn = i + 1 < n && xs[i + 1]! >= start && x <= end;
    const prevIn = i > 0 && xs[i - 1]! <= end && x >= start;
    if (!inView && !nextIn && !prevIn) continue;
    const tx = tenthsOf(toX(x));
    const ty = tenthsOf(toY(ys[i]!));
    if (!reduce) {
      writePoint(tx, ty);
      continue;
    }
    const c = Math.floor(tx / 10);
    if (c !== column || firstIndex < 0) {
      flush();
      column = c;
      writePoint(tx, ty);
      firstIndex = minIndex = maxIndex = i;
      minX = maxX = tx;
      minY = maxY = ty;
    } else {
      if (ty < minY) ((minIndex = i), (minX = tx), (minY = ty));
      if (ty > maxY) ((maxIndex = i), (maxX = tx), (maxY = ty));
    }
    lastIndex = i;
    lastX = tx;
    lastY = ty;
  }
  flush();
  return pathText();
}
