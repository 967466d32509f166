// The small geometry that every map and drawing shares: bearings and distances on a circuit,
// lines and their ends, headings against the driving direction, GPS shifts, closing and
// splitting outlines, and the driving direction of a trace.

export interface LatLon {
  lat: number;
  lon: number;
}

export interface Line extends LatLon {
  heading_deg: number;
  width_m: number;
}

export const METRES_PER_DEGREE = 111320;
const RAD = Math.PI / 180;

// Degrees 0..360 from `a` to `b`, with longitude scaled at `a`'s latitude.
export function bearing(a: LatLon, b: LatLon): number {
  const deg = Math.atan2((b.lon - a.lon) * Math.cos(a.lat * RAD), b.lat - a.lat) / RAD;
  return ((deg % 360) + 360) % 360;
}

// Equirectangular metres, good enough across one circuit.
export function distanceM(a: LatLon, b: LatLon): number {
  const north = (b.lat - a.lat) * METRES_PER_DEGREE;
  const east = (b.lon - a.lon) * METRES_PER_DEGREE * Math.cos(((a.lat + b.lat) / 2) * RAD);
  return Math.hypot(north, east);
}

export function wrap360(deg: number): number {
  const r = deg % 360;
  return r < 0 ? r + 360 : r;
}

export function wrap180(deg: number): number {
  const r = wrap360(deg + 180) - 180;
  return r === -180 ? 180 : r;
}

// Rounded to 0.1°, 360 read as 0.
export function roundHeading(deg: number): number {
  const r = Math.round(wrap360(deg) * 10) / 10;
  return r >= 360 ? 0 : r;
}

// The position `metres` along `headingDeg` from `from`.
export function offsetBy(from: LatLon, headingDeg: number, metres: number): LatLon {
  const north = Math.cos(headingDeg * RAD) * metres;
  const east = Math.sin(headingDeg * RAD) * metres;
  return { lat: from.lat + north / METRES_PER_DEGREE, lon: from.lon + east / (METRES_PER_DEGREE * Math.cos(from.lat * RAD)) };
}

// The two ends of a line, half its width each side of its centre, across its heading; the
// first end lies at heading + 90°.
export function lineEnds(line: Line): [LatLon, LatLon] {
  return [offsetBy(line, line.heading_deg + 90, line.width_m / 2), offsetBy(line, line.heading_deg - 90, line.width_m / 2)];
}

export function lineTip(line: Line): LatLon {
  return offsetBy(line, line.heading_deg, 40);
}

function valid(p: LatLon | undefined): p is LatLon {
  return !!p && Number.isFinite(p.lat) && Number.isFinite(p.lon) && p.lat !== 0 && p.lon !== 0;
}

// The heading of a trace at a position: from the nearest trace point within 25 m, towards the
// point 2 (else 1) ahead when that is more than 0.5 m away, else from the point 2 (else 1)
// behind, else the sample's own heading.
export function traceHeadingAt(trace: readonly (LatLon & { heading?: number | null })[], at: LatLon): number | null {
  let best = -1;
  let nearest = Infinity;
  trace.forEach((p, i) => {
    if (!valid(p)) return;
    const d = distanceM(p, at);
    if (d < nearest) {
      nearest = d;
      best = i;
    }
  });
  if (best < 0 || nearest > 25) return null;
  const here = trace[best]!;
  for (const step of [2, 1]) {
    const ahead = trace[best + step];
    if (valid(ahead) && distanceM(here, ahead) > 0.5) return bearing(here, ahead);
  }
  for (const step of [2, 1]) {
    const behind = trace[best - step];
    if (valid(behind) && distanceM(behind, here) > 0.5) return bearing(behind, here);
  }
  return typeof here.heading === 'number' && Number.isFinite(here.heading) ? wrap360(here.heading) : null;
}

export type HeadingVerdict = 'aligned' | 'opposed' | 'off';

// The angle 0..180 between two headings.
export function headingGap(a: number, b: number): number {
  return Math.abs(wrap180(a - b));
}

export function headingVerdict(lineHeading: number, driving: number): HeadingVerdict {
  const gap = headingGap(lineHeading, driving);
  if (gap <= 30) return 'aligned';
  if (gap >= 150) return 'opposed';
  return 'off';
}

// A turn from square, within −30..30 and to 0.1, never −0.
export function clampTilt(deg: number): number {
  if (!Number.isFinite(deg)) return 0;
  const r = Math.round(Math.min(30, Math.max(-30, deg)) * 10) / 10;
  return r === 0 ? 0 : r;
}

// The tilt a dragged line end gives: its bearing from the centre less 90° and the measured
// heading. The first end rests at heading + 90°, so an untouched handle reads 0.
export function endTilt(centre: LatLon, end: LatLon, measuredHeading: number): number {
  return clampTilt(wrap180(bearing(centre, end) - 90 - measuredHeading));
}

export function tiltedHeading(measuredHeading: number, tilt: number): number {
  return wrap360(measuredHeading + tilt);
}

export type ScreenDirection = 'up' | 'down' | 'left' | 'right';

const DIRECTIONS: Record<ScreenDirection, [number, number]> = { up: [0, -1], down: [0, 1], left: [-1, 0], right: [1, 0] };

// One step of `metres` in a screen direction on a map turned by `headingDeg`, in degrees at
// the reference latitude.
export function screenMove(direction: ScreenDirection, metres: number, headingDeg: number, refLat: number): LatLon {
  const [dx, dy] = DIRECTIONS[direction];
  const h = headingDeg * RAD;
  const east = (dx * Math.cos(h) - dy * Math.sin(h)) * metres;
  const north = (-dx * Math.sin(h) - dy * Math.cos(h)) * metres;
  return { lat: north / METRES_PER_DEGREE, lon: east / (METRES_PER_DEGREE * Math.cos(refLat * RAD)) };
}

// ---- GPS shifts

export const ZERO_SHIFT: LatLon = { lat: 0, lon: 0 };

export function shiftIsZero(s: LatLon | null | undefined): boolean {
  return !s || (Math.abs(s.lat) < 1e-9 && Math.abs(s.lon) < 1e-9);
}

export function addShifts(a: LatLon, b: LatLon): LatLon {
  const part = (x: number) => (Math.abs(x) < 1e-9 ? 0 : x);
  return { lat: part(a.lat + b.lat), lon: part(a.lon + b.lon) };
}

// A shift read from two outside values: anything not a finite number counts as 0.
export function readShift(lat: unknown, lon: unknown): LatLon {
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return { lat: num(lat), lon: num(lon) };
}

export function shifted<T extends LatLon>(p: T, s: LatLon): T {
  return { ...p, lat: p.lat + s.lat, lon: p.lon + s.lon };
}

// ---- closing and splitting outlines

function medianStep(points: readonly LatLon[]): number {
  const steps: number[] = [];
  for (let i = 1; i < points.length; i++) {
    const d = distanceM(points[i - 1]!, points[i]!);
    if (d > 0) steps.push(d);
  }
  if (steps.length === 0) return 0;
  steps.sort((a, b) => a - b);
  const mid = steps.length >> 1;
  return steps.length % 2 === 1 ? steps[mid]! : (steps[mid - 1]! + steps[mid]!) / 2;
}

export function isClosedLoop(points: readonly LatLon[]): boolean {
  if (points.length < 3) return false;
  const gap = distanceM(points[points.length - 1]!, points[0]!);
  return gap <= 3 * medianStep(points);
}

// The loop with its first point appended when its last differs; an open trace as it is.
export function closeLoop<T extends LatLon>(points: readonly T[]): T[] {
  if (!isClosedLoop(points)) return [...points];
  const first = points[0]!;
  const last = points[points.length - 1]!;
  return first.lat === last.lat && first.lon === last.lon ? [...points] : [...points, first];
}

// The outline rotated to begin at index i and end there again.
export function startAt<T>(points: readonly T[], i: number): T[] {
  if (i <= 0 || i >= points.length) return [...points];
  return [...points.slice(i), ...points.slice(0, i + 1)];
}

export function nearestIndex(points: readonly LatLon[], at: LatLon): number {
  let best = -1;
  let nearest = Infinity;
  points.forEach((p, i) => {
    const d = distanceM(p, at);
    if (d < nearest) {
      nearest = d;
      best = i;
    }
  });
  return best;
}

export interface SectorPiece<T> {
  sector: number;
  points: T[];
}

// The outline split at the sector boundaries: each boundary with a position goes to its nearest
// outline point; the piece that starts at the k-th boundary in outline order is sector k + 2
// plus the boundaries without a position before it.
export function splitSectors<T extends LatLon>(points: readonly T[], boundaries: readonly Partial<LatLon>[]): SectorPiece<T>[] {
  if (points.length < 2) return [];
  const mapped: { index: number; order: number; unplaced: number }[] = [];
  let unplaced = 0;
  boundaries.forEach((b, order) => {
    if (typeof b.lat !== 'number' || typeof b.lon !== 'number' || !Number.isFinite(b.lat) || !Number.isFinite(b.lon)) {
      unplaced += 1;
      return;
    }
    mapped.push({ index: nearestIndex(points, { lat: b.lat, lon: b.lon }), order, unplaced });
  });
  mapped.sort((a, b) => a.index - b.index || a.order - b.order);
  const starts = new Map<number, number>();
  mapped.forEach((m, k) => {
    const number = k + 2 + m.unplaced;
    starts.set(m.index, Math.max(starts.get(m.index) ?? -Infinity, number));
  });
  const cuts = [...new Set([0, ...mapped.map((m) => m.index), points.length - 1])].sort((a, b) => a - b);
  const pieces: SectorPiece<T>[] = [];
  for (let i = 0; i + 1 < cuts.length; i++) {
    const from = cuts[i]!;
    const to = cuts[i + 1]!;
    pieces.push({ sector: starts.get(from) ?? (from === 0 ? 1 : pieces.length + 1), points: points.slice(from, to + 1) });
  }
  return pieces;
}

export function sectorColour(n: number): string {
  const k = ((Math.max(1, Math.floor(n)) - 1) % 3) + 1;
  const fallback = ['#ff3b30', '#3fc1ff', '#ffd60a'][k - 1]!;
  return `var(--sector-${k}, ${fallback})`;
}

export type Direction = 'cw' | 'ccw';

// Summed turning between sampled bearings; positive turns right, clockwise.
export function drivingDirection(points: readonly LatLon[]): Direction | null {
  if (points.length < 30) return null;
  const step = Math.max(1, Math.floor(points.length / 200));
  const sampled: LatLon[] = [];
  for (let i = 0; i < points.length; i += step) sampled.push(points[i]!);
  let sum = 0;
  let previous: number | null = null;
  for (let i = 1; i < sampled.length; i++) {
    const a = sampled[i - 1]!;
    const b = sampled[i]!;
    const angle = Math.atan2(b.lon - a.lon, b.lat - a.lat);
    if (previous !== null) {
      let turn = angle - previous;
      while (turn > Math.PI) turn -= 2 * Math.PI;
      while (turn < -Math.PI) turn += 2 * Math.PI;
      sum += turn;
    }
    previous = angle;
  }
  return sum > 0 ? 'cw' : 'ccw';
}

// ---- projection into a box

export interface Point {
  x: number;
  y: number;
}

export interface Projection {
  project(p: LatLon): Point;
  unproject(q: Point): LatLon;
  scale: number;
}

// Local metres from `origin`, turned anticlockwise by `rotationDeg` (a positive rotation turns
// the map left, as "Rotate left" does), fitted with one scale into the box, centred; y grows
// down. `unproject` turns back, so a click on a turned drawing finds its place on the ground.
export function fitProjection(points: readonly LatLon[], origin: LatLon, width: number, height: number, padding: number, rotationDeg = 0): Projection {
  const k = Math.cos(origin.lat * RAD);
  const a = Number.isFinite(rotationDeg) ? rotationDeg * RAD : 0;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  const toMetres = (p: LatLon): Point => {
    const x = (p.lon - origin.lon) * METRES_PER_DEGREE * k;
    const y = -(p.lat - origin.lat) * METRES_PER_DEGREE;
    return { x: x * cos + y * sin, y: -x * sin + y * cos };
  };
  let minX = Infinity;
  let maxX = -Infinity;
  let minY = Infinity;
  let maxY = -Infinity;
  for (const p of points) {
    const m = toMetres(p);
    minX = Math.min(minX, m.x);
    maxX = Math.max(maxX, m.x);
    minY = Math.min(minY, m.y);
    maxY = Math.max(maxY, m.y);
  }
  if (!Number.isFinite(minX)) {
    minX = maxX = minY = maxY = 0;
  }
  const spanX = Math.max(maxX - minX, 1e-6);
  const spanY = Math.max(maxY - minY, 1e-6);
  const scale = Math.min((width - 2 * padding) / spanX, (height - 2 * padding) / spanY);
  const offX = (width - spanX * scale) / 2 - minX * scale;
  const offY = (height - spanY * scale) / 2 - minY * scale;
  return {
    scale,
    project: (p) => {
      const m = toMetres(p);
      return { x: offX + m.x * scale, y: offY + m.y * scale };
    },
    unproject: (q) => {
      const rx = (q.x - offX) / scale;
      const ry = (q.y - offY) / scale;
      const x = rx * cos - ry * sin;
      const y = rx * sin + ry * cos;
      return { lat: origin.lat - y / METRES_PER_DEGREE, lon: origin.lon + x / (METRES_PER_DEGREE * k) };
    },
  };
}
