// The outline thumbnail of a track tile: the drawn loop, its start/finish tick and a direction
// chevron, in a 400 × 176 box.
import type { LatLon, Point } from './geometry';

export const THUMB_WIDTH = 400;
export const THUMB_HEIGHT = 176;
const MAX_POINTS = 160;

export interface Thumbnail {
  path: string;
  tick: [Point, Point];
  chevron: [Point, Point, Point];
}

function usable(p: LatLon): boolean {
  return Number.isFinite(p.lat) && Number.isFinite(p.lon) && p.lat !== 0 && p.lon !== 0;
}

// At most `max` points, spread evenly by index, keeping the first and the last.
export function evenly<T>(points: readonly T[], max: number): T[] {
  if (points.length <= max) return [...points];
  const out: T[] = [];
  for (let i = 0; i < max; i++) out.push(points[Math.round((i * (points.length - 1)) / (max - 1))]!);
  return out;
}

const f = (n: number) => n.toFixed(1);

// null without at least 10 usable points.
export function thumbnail(points: readonly LatLon[]): Thumbnail | null {
  const kept = evenly(points.filter(usable), MAX_POINTS);
  if (kept.length < 10) return null;
  const meanLat = kept.reduce((s, p) => s + p.lat, 0) / kept.length;
  const k = Math.cos((meanLat * Math.PI) / 180);
  const raw = kept.map((p) => ({ x: p.lon * k, y: -p.lat }));
  const xs = raw.map((p) => p.x);
  const ys = raw.map((p) => p.y);
  const minX = Math.min(...xs);
  const minY = Math.min(...ys);
  const spanX = Math.max(Math.max(...xs) - minX, 1e-12);
  const spanY = Math.max(Math.max(...ys) - minY, 1e-12);
  const pad = 0.12 * Math.min(THUMB_WIDTH, THUMB_HEIGHT);
  const scale = Math.min((THUMB_WIDTH - 2 * pad) / spanX, (THUMB_HEIGHT - 2 * pad) / spanY);
  const offX = (THUMB_WIDTH - spanX * scale) / 2;
  const offY = (THUMB_HEIGHT - spanY * scale) / 2;
  const pts = raw.map((p) => ({ x: offX + (p.x - minX) * scale, y: offY + (p.y - minY) * scale }));
  const path = `${pts.map((p, i) => `${i === 0 ? 'M' : 'L'}${f(p.x)} ${f(p.y)}`).join(' ')} Z`;

  // The tick crosses the path at its first point, square to the way from the last to the second.
  const first = pts[0]!;
  const dirX = pts[1]!.x - pts[pts.length - 1]!.x;
  const dirY = pts[1]!.y - pts[pts.length - 1]!.y;
  const len = Math.hypot(dirX, dirY) || 1;
  const nx = -dirY / len;
  const ny = dirX / len;
  const tick: [Point, Point] = [
    { x: first.x + nx * 5, y: first.y + ny * 5 },
    { x: first.x - nx * 5, y: first.y - ny * 5 },
  ];

  // The chevron at 16 % of the closed path's length, pointing along it.
  const loop = [...pts, first];
  let total = 0;
  for (let i = 1; i < loop.length; i++) total += Math.hypot(loop[i]!.x - loop[i - 1]!.x, loop[i]!.y - loop[i - 1]!.y);
  let want = 0.16 * total;
  let at = first;
  let ux = 1;
  let uy = 0;
  for (let i = 1; i < loop.length; i++) {
    const a = loop[i - 1]!;
    const b = loop[i]!;
    const seg = Math.hypot(b.x - a.x, b.y - a.y);
    if (seg === 0) continue;
    if (want <= seg) {
      ux = (b.x - a.x) / seg;
      uy = (b.y - a.y) / seg;
      at = { x: a.x + ux * want, y: a.y + uy * want };
      break;
    }
    want -= seg;
  }
  const arm = 4.5;
  // Two arms swept back 45° from the tip.
  const back = (sign: number): Point => ({
    x: at.x - arm * (ux * Math.SQRT1_2 - sign * uy * Math.SQRT1_2),
    y: at.y - arm * (uy * Math.SQRT1_2 + sign * ux * Math.SQRT1_2),
  });
  return { path, tick, chevron: [back(1), at, back(-1)] };
}
