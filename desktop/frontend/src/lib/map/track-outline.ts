// The track map tile's outline: the trace turned to start at the start/finish line, closed
// when its ends meet, shifted by the track's GPS shift, and fitted into the tile.
import { distanceM, METRES_PER_DEGREE, nearestIndex, type LatLon } from './geometry';

function median(values: number[]): number {
  if (values.length === 0) return 0;
  const s = [...values].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 === 1 ? s[mid]! : (s[mid - 1]! + s[mid]!) / 2;
}

export interface Outline {
  points: LatLon[];
  closed: boolean;
}

export function buildOutline(trace: readonly LatLon[], startFinish: LatLon | null, shift: LatLon | null): Outline {
  const pts = trace.filter((p) => Number.isFinite(p.lat) && Number.isFinite(p.lon));
  let start = 0;
  if (startFinish && Number.isFinite(startFinish.lat) && Number.isFinite(startFinish.lon)) {
    let nearest = Infinity;
    pts.forEach((p, i) => {
      const d = distanceM(p, startFinish);
      if (d < nearest) {
        nearest = d;
        start = i;
      }
    });
  }
  const rotated = [...pts.slice(start), ...pts.slice(0, start)];
  const steps: number[] = [];
  for (let i = 1; i < rotated.length; i++) steps.push(distanceM(rotated[i - 1]!, rotated[i]!));
  const closed = rotated.length >= 3 && distanceM(rotated[rotated.length - 1]!, rotated[0]!) <= 3 * median(steps);
  const dLat = shift && Number.isFinite(shift.lat) ? shift.lat : 0;
  const dLon = shift && Number.isFinite(shift.lon) ? shift.lon : 0;
  return { points: rotated.map((p) => ({ lat: p.lat + dLat, lon: p.lon + dLon })), closed };
}

export interface Projected {
  x: number;
  y: number;
}

// Projects the outline into a box of `width` × `height` with `padding`, north up, turned by
// `rotationDeg` (positive turns anticlockwise) about the outline's centre.
export function fitOutline(points: readonly LatLon[], width: number, height: number, padding: number, rotationDeg: number): Projected[] {
  if (points.length === 0) return [];
  const lat0 = points.reduce((s, p) => s + p.lat, 0) / points.length;
  const k = Math.cos((lat0 * Math.PI) / 180);
  const a = (rotationDeg * Math.PI) / 180;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  // Metres east and north, then turned; y grows downwards on screen.
  const raw = points.map((p) => {
    const e = p.lon * k * METRES_PER_DEGREE;
    const n = p.lat * METRES_PER_DEGREE;
    return { x: e * cos - n * sin, y: -(e * sin + n * cos) };
  });
  const xs = raw.map((p) => p.x);
  const ys = raw.map((p) => p.y);
  const minX = Math.min(...xs);
  const maxX = Math.max(...xs);
  const minY = Math.min(...ys);
  const maxY = Math.max(...ys);
  const spanX = Math.max(maxX - minX, 1e-9);
  const spanY = Math.max(maxY - minY, 1e-9);
  const scale = Math.min((width - 2 * padding) / spanX, (height - 2 * padding) / spanY);
  const offX = (width - spanX * scale) / 2;
  const offY = (height - spanY * scale) / 2;
  return raw.map((p) => ({ x: offX + (p.x - minX) * scale, y: offY + (p.y - minY) * scale }));
}

// The sector colours repeat every three sectors.
export function sectorColour(index: number): string {
  return `var(--sector-${(index % 3) + 1})`;
}

// The first point index of each sector boundary nearest to the outline, in outline order.
export function boundaryIndices(points: readonly LatLon[], boundaries: readonly unknown[]): number[] {
  const out: number[] = [];
  for (const b of boundaries) {
    const at = boundaryPoint(b);
    if (!at) continue;
    const best = nearestIndex(points, at);
    if (best >= 0) out.push(best);
  }
  return [...new Set(out)].sort((x, y) => x - y);
}

// A boundary as the route gives it: {lat, lon}, a gate {lat1, lon1, lat2, lon2} (its middle)
// or a [lat, lon] pair.
export function boundaryPoint(b: unknown): LatLon | null {
  if (Array.isArray(b) && typeof b[0] === 'number' && typeof b[1] === 'number') return { lat: b[0], lon: b[1] };
  if (!b || typeof b !== 'object') return null;
  const o = b as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  const lat = num(o.lat);
  const lon = num(o.lon);
  if (lat !== null && lon !== null) return { lat, lon };
  const lat1 = num(o.lat1);
  const lon1 = num(o.lon1);
  const lat2 = num(o.lat2);
  const lon2 = num(o.lon2);
  if (lat1 !== null && lon1 !== null && lat2 !== null && lon2 !== null) return { lat: (lat1 + lat2) / 2, lon: (lon1 + lon2) / 2 };
  return null;
}
