// The kart canvas layer of the replays: every kart's whole trace on a static canvas, redrawn
// when the view changes, and per render time only the tails and dots on a dynamic one. Both
// reach 96 px beyond each edge of the map so that a pan shows no bare edge before the redraw.
// Positions are kept as web-mercator fractions in flat arrays, so a view change is one
// transform and a frame touches only the samples of the tails.

export const CANVAS_MARGIN = 96;
const TAIL_PIECES = 12;

export interface KartTrack {
  id: string;
  colour: string;
  label?: string;
  offset: number; // seconds on the replay clock at which the kart's time 0 lies
  times: Float64Array; // seconds, ascending
  // Web-mercator fractions less the layer's origin: small numbers keep their precision when the
  // canvas scales them by millions at a close zoom.
  x: Float64Array;
  y: Float64Array;
}

export interface View {
  // Map centre as web-mercator fractions less the layer's origin, world size in px, bearing in
  // degrees, map box in css px.
  cx: number;
  cy: number;
  world: number;
  bearing: number;
  width: number;
  height: number;
}

export function mercator(lat: number, lon: number): [number, number] {
  const s = Math.sin((Math.max(-85.05112878, Math.min(85.05112878, lat)) * Math.PI) / 180);
  return [(lon + 180) / 360, 0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)];
}

export function kartTrack(id: string, colour: string, offset: number, points: readonly { lat: number; lon: number; elapsed_s: number }[], origin: readonly [number, number], label?: string): KartTrack {
  const n = points.length;
  const times = new Float64Array(n);
  const x = new Float64Array(n);
  const y = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const p = points[i]!;
    const [mx, my] = mercator(p.lat, p.lon);
    times[i] = p.elapsed_s;
    x[i] = mx - origin[0];
    y[i] = my - origin[1];
  }
  return { id, colour, offset, times, x, y, label };
}

// Sets the context's transform so that mercator fractions draw at their place on the map.
function place(g: CanvasRenderingContext2D, v: View, ratio: number): void {
  const a = (-v.bearing * Math.PI) / 180;
  const cos = Math.cos(a) * v.world * ratio;
  const sin = Math.sin(a) * v.world * ratio;
  const ox = (v.width / 2 + CANVAS_MARGIN) * ratio;
  const oy = (v.height / 2 + CANVAS_MARGIN) * ratio;
  g.setTransform(cos, sin, -sin, cos, ox - (cos * v.cx - sin * v.cy), oy - (sin * v.cx + cos * v.cy));
}

function size(canvas: HTMLCanvasElement, v: View, ratio: number): CanvasRenderingContext2D | null {
  const w = Math.round((v.width + 2 * CANVAS_MARGIN) * ratio);
  const h = Math.round((v.height + 2 * CANVAS_MARGIN) * ratio);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const g = canvas.getContext('2d');
  if (!g) return null;
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, w, h);
  return g;
}

export function drawStatic(canvas: HTMLCanvasElement, v: View, karts: readonly KartTrack[], width: number, opacity: number, ratio = 1): void {
  const g = size(canvas, v, ratio);
  if (!g) return;
  place(g, v, ratio);
  // Line widths are in css px while the transform scales by the world size.
  g.lineWidth = width / v.world;
  g.lineJoin = 'round';
  g.globalAlpha = opacity;
  // A step shorter than a pixel adds nothing to the line but its cost.
  const least = (1 / v.world) ** 2;
  for (const k of karts) {
    const n = k.x.length;
    if (n < 2) continue;
    g.strokeStyle = k.colour;
    g.beginPath();
    let lx = k.x[0]!;
    let ly = k.y[0]!;
    g.moveTo(lx, ly);
    for (let i = 1; i < n; i++) {
      const x = k.x[i]!;
      const y = k.y[i]!;
      if ((x - lx) ** 2 + (y - ly) ** 2 < least && i < n - 1) continue;
      g.lineTo(x, y);
      lx = x;
      ly = y;
    }
    g.stroke();
  }
  g.globalAlpha = 1;
}

// The sample nearest a local time, searched from the kart's last position.
export class Cursor {
  private at = new Map<string, number>();

  nearest(k: KartTrack, local: number): number {
    const t = k.times;
    const n = t.length;
    if (n === 0) return -1;
    let i = Math.min(this.at.get(k.id) ?? 0, n - 1);
    if (t[i]! > local) {
      // Backwards (a seek): a binary search is quicker than stepping.
      let lo = 0;
      let hi = i;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (t[mid]! < local) lo = mid + 1;
        else hi = mid;
      }
      i = lo;
    } else {
      while (i + 1 < n && t[i + 1]! <= local) i++;
    }
    if (i + 1 < n && Math.abs(t[i + 1]! - local) < Math.abs(t[i]! - local)) i++;
    if (i > 0 && Math.abs(t[i - 1]! - local) < Math.abs(t[i]! - local)) i--;
    this.at.set(k.id, i);
    return i;
  }
}

// A tail's samples lie a pixel or so apart at close zooms; each vertex costs the stroker a
// join, so a sample nearer than this to the last one drawn is left out (never a piece's last).
export const TAIL_STEP_PX = 2.5;

export function drawDynamic(canvas: HTMLCanvasElement, v: View, karts: readonly KartTrack[], time: number, cursor: Cursor, tail = 15, ratio = 1): void {
  const g = size(canvas, v, ratio);
  if (!g) return;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.lineCap = 'round';
  g.lineJoin = 'round';
  g.font = 'bold 11px monospace';
  // The view's transform from mercator fractions to canvas px, once per frame.
  const a = (-v.bearing * Math.PI) / 180;
  const cos = Math.cos(a) * v.world;
  const sin = Math.sin(a) * v.world;
  const ox = v.width / 2 + CANVAS_MARGIN;
  const oy = v.height / 2 + CANVAS_MARGIN;
  const least = TAIL_STEP_PX * TAIL_STEP_PX;
  for (const k of karts) {
    const n = k.times.length;
    if (n === 0) continue;
    const local = time - k.offset;
    if (local < k.times[0]! - 0.5 || local > k.times[n - 1]! + 0.5) continue;
    const end = cursor.nearest(k, local);
    const xs = k.x;
    const ys = k.y;
    // The tail: the samples of the last `tail` seconds, in pieces of rising opacity.
    let start = end;
    while (start > 0 && k.times[start - 1]! >= local - tail) start--;
    if (end - start >= 1) {
      g.strokeStyle = k.colour;
      g.lineWidth = 4;
      const span = end - start;
      for (let p = 0; p < TAIL_PIECES; p++) {
        const from = start + Math.floor((span * p) / TAIL_PIECES);
        const to = start + Math.floor((span * (p + 1)) / TAIL_PIECES);
        if (to <= from) continue;
        g.globalAlpha = 0.1 + (0.8 * p) / (TAIL_PIECES - 1);
        g.beginPath();
        let mx = xs[from]! - v.cx;
        let my = ys[from]! - v.cy;
        let lx = ox + mx * cos - my * sin;
        let ly = oy + mx * sin + my * cos;
        g.moveTo(lx, ly);
        for (let i = from + 1; i <= to; i++) {
          mx = xs[i]! - v.cx;
          my = ys[i]! - v.cy;
          const sx = ox + mx * cos - my * sin;
          const sy = oy + mx * sin + my * cos;
          if (i < to && (sx - lx) * (sx - lx) + (sy - ly) * (sy - ly) < least) continue;
          g.lineTo(sx, sy);
          lx = sx;
          ly = sy;
        }
        g.stroke();
      }
      g.globalAlpha = 1;
    }
    const mx = xs[end]! - v.cx;
    const my = ys[end]! - v.cy;
    const dx = ox + mx * cos - my * sin;
    const dy = oy + mx * sin + my * cos;
    g.beginPath();
    g.arc(dx, dy, 5, 0, 2 * Math.PI);
    g.fillStyle = k.colour;
    g.fill();
    g.lineWidth = 2;
    g.strokeStyle = '#ffffff';
    g.stroke();
    if (k.label) {
      g.lineWidth = 3;
      g.strokeStyle = 'rgba(0,0,0,0.8)';
      g.strokeText(k.label, dx + 8, dy - 8);
      g.fillText(k.label, dx + 8, dy - 8);
    }
  }
}

// The CSS transform that carries a canvas drawn for view `from` to where view `to` shows the
// same places (transform origin at the canvas's top left), so that a pan, zoom or turn moves
// the drawn traces at once and they are drawn anew only when the move ends.
export function carry(from: View, to: View): string {
  const k = to.world / from.world;
  const t = ((from.bearing - to.bearing) * Math.PI) / 180;
  const cos = k * Math.cos(t);
  const sin = k * Math.sin(t);
  const ox = from.width / 2 + CANVAS_MARGIN;
  const oy = from.height / 2 + CANVAS_MARGIN;
  const b = (-to.bearing * Math.PI) / 180;
  const dx = (from.cx - to.cx) * to.world;
  const dy = (from.cy - to.cy) * to.world;
  const tx = to.width / 2 + CANVAS_MARGIN - (cos * ox - sin * oy) + dx * Math.cos(b) - dy * Math.sin(b);
  const ty = to.height / 2 + CANVAS_MARGIN - (sin * ox + cos * oy) + dx * Math.sin(b) + dy * Math.cos(b);
  return `matrix(${cos}, ${sin}, ${-sin}, ${cos}, ${tx}, ${ty})`;
}
