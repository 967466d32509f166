// Where the lap's outline drawing lays its lines: the part of its box that the map's own controls
// standing over it (the badge with its legend, the adjustment, the fold button) leave free, so
// that no stretch of the lap, nor the kart running along it, passes under them.
import { fitProjection, type LatLon, type Projection } from './geometry';

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// The part of a w × h box that none of `controls` covers and that holds a shape of `shape`
// (width / height) at the largest scale, with `pad` kept free inside it: each control is left
// above, below, left or right of the part, whichever leaves the most. Controls outside the box
// count for nothing; when the controls leave no room at all, the whole box.
export function freeRoom(w: number, h: number, controls: readonly Box[], shape: number, pad: number): Box {
  const box: Box = { left: 0, top: 0, right: Math.max(0, w), bottom: Math.max(0, h) };
  const aspect = Number.isFinite(shape) && shape > 0 ? shape : 1;
  const over = controls.filter((c) => c.right > box.left && c.left < box.right && c.bottom > box.top && c.top < box.bottom);
  let best: Box | null = null;
  let bestScore = -Infinity;
  let bestArea = -Infinity;
  const visit = (i: number, r: Box) => {
    const rw = r.right - r.left - 2 * pad;
    const rh = r.bottom - r.top - 2 * pad;
    if (rw <= 0 || rh <= 0) return;
    if (i === over.length) {
      // The shape's height when fitted: its scale, in units of the box's height.
      const score = Math.min(rw / aspect, rh);
      const area = rw * rh;
      if (score > bestScore + 1e-9 || (Math.abs(score - bestScore) <= 1e-9 && area > bestArea)) {
        best = r;
        bestScore = score;
        bestArea = area;
      }
      return;
    }
    const c = over[i]!;
    if (c.right <= r.left || c.left >= r.right || c.bottom <= r.top || c.top >= r.bottom) return visit(i + 1, r);
    visit(i + 1, { ...r, top: Math.max(r.top, c.bottom) });
    visit(i + 1, { ...r, bottom: Math.min(r.bottom, c.top) });
    visit(i + 1, { ...r, left: Math.max(r.left, c.right) });
    visit(i + 1, { ...r, right: Math.min(r.right, c.left) });
  };
  visit(0, box);
  return best ?? box;
}

// The width / height of `points` as the drawing turns them.
export function drawnShape(points: readonly LatLon[], origin: LatLon, rotationDeg: number): number {
  const unit = fitProjection(points, origin, 1000, 1000, 0, rotationDeg);
  let minX = Infinity;
  let maxX = -Infinity;
  let minY = Infinity;
  let maxY = -Infinity;
  for (const p of points) {
    const q = unit.project(p);
    minX = Math.min(minX, q.x);
    maxX = Math.max(maxX, q.x);
    minY = Math.min(minY, q.y);
    maxY = Math.max(maxY, q.y);
  }
  const w = maxX - minX;
  const h = maxY - minY;
  return Number.isFinite(w) && Number.isFinite(h) && w > 0 && h > 0 ? w / h : 1;
}

// `points` fitted into `room` of the box, with `pad` kept free inside it, centred there.
export function fitInRoom(points: readonly LatLon[], origin: LatLon, room: Box, pad: number, rotationDeg: number): Projection {
  const inner = fitProjection(points, origin, room.right - room.left, room.bottom - room.top, pad, rotationDeg);
  return {
    scale: inner.scale,
    project: (p) => {
      const q = inner.project(p);
      return { x: q.x + room.left, y: q.y + room.top };
    },
    unproject: (q) => inner.unproject({ x: q.x - room.left, y: q.y - room.top }),
  };
}
