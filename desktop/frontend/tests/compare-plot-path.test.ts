// The comparison charts' traces: the reduced line draws exactly what the full line draws in
// every pixel column, the numbers are the coordinates to a tenth of a pixel, and the y range is
// that of the points in view.
import { describe, expect, it } from 'vitest';
import { channelColumns, deltaColumns, linePath, valueRange, type PathScale, type SeriesColumns } from '../src/screens/compare/plot-path';
import type { ComparePoint } from '../src/screens/compare/model';
import { makeProjector } from '../src/screens/compare/map';

// A small deterministic generator, so a failure can be run again.
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function parse(path: string): [number, number][] {
  if (path === '') return [];
  expect(path).toMatch(/^M-?\d+(\.\d)?,-?\d+(\.\d)?(L-?\d+(\.\d)?,-?\d+(\.\d)?)*$/);
  return path
    .slice(1)
    .split('L')
    .map((p) => p.split(',').map(Number) as [number, number]);
}

// For each pixel column, the lowest and highest y that the polyline's segments reach inside it.
function columnExtents(points: [number, number][]): Map<number, [number, number]> {
  const out = new Map<number, [number, number]>();
  const add = (c: number, lo: number, hi: number) => {
    const e = out.get(c);
    out.set(c, e ? [Math.min(e[0], lo), Math.max(e[1], hi)] : [lo, hi]);
  };
  if (points.length === 1) add(Math.floor(points[0]![0]), points[0]![1], points[0]![1]);
  for (let i = 1; i < points.length; i += 1) {
    const [x1, y1] = points[i - 1]!;
    const [x2, y2] = points[i]!;
    const xa = Math.min(x1, x2);
    const xb = Math.max(x1, x2);
    for (let c = Math.floor(xa); c <= Math.floor(xb); c += 1) {
      if (xa === xb) {
        add(c, Math.min(y1, y2), Math.max(y1, y2));
        continue;
      }
      const at = (x: number) => y1 + ((y2 - y1) * (x - x1)) / (x2 - x1);
      const ya = at(Math.max(xa, c));
      const yb = at(Math.min(xb, c + 1));
      add(c, Math.min(ya, yb), Math.max(ya, yb));
    }
  }
  return out;
}

function scaleOf(start: number, end: number, width: number, lo: number, hi: number): PathScale {
  return { start, end, toX: (x) => 60 + ((x - start) / (end - start)) * width, toY: (y) => 8 + (1 - (y - lo) / (hi - lo)) * 120 };
}

// Sorted positions with a wandering value: noisy, flat stretches, spikes and repeated positions.
function series(next: () => number, n: number, span: number): SeriesColumns {
  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  let x = 0;
  let y = 0;
  for (let i = 0; i < n; i += 1) {
    x += next() < 0.05 ? 0 : (next() * 2 * span) / n;
    const r = next();
    y = r < 0.1 ? y : r < 0.15 ? y + (next() - 0.5) * 80 : y + (next() - 0.5) * 6;
    xs[i] = x;
    ys[i] = y;
  }
  return { xs, ys };
}

describe('a chart trace reduced to what the pixels show', () => {
  const cases = [
    { name: 'many points a column', seed: 1, n: 20_000, width: 300, zoom: [0, 1] },
    { name: 'about three points a column', seed: 2, n: 2_350, width: 724, zoom: [0, 1] },
    { name: 'fewer points than columns', seed: 3, n: 200, width: 724, zoom: [0, 1] },
    { name: 'a zoomed window', seed: 4, n: 5_000, width: 500, zoom: [0.3, 0.45] },
    { name: 'a window past the end', seed: 5, n: 1_000, width: 400, zoom: [0.9, 1.4] },
  ];
  it.each(cases)('covers the same extent in every pixel column: $name', ({ seed, n, width, zoom }) => {
    for (let round = 0; round < 20; round += 1) {
      const next = random(seed * 1000 + round);
      const cols = series(next, n, 1000);
      const last = cols.xs[n - 1]!;
      const start = last * zoom[0]!;
      const end = last * zoom[1]!;
      const range = valueRange([{ columns: cols }], start, end) ?? { lo: 0, hi: 1 };
      const scale = scaleOf(start, end, width, range.lo - 1, range.hi + 1);
      const full = parse(linePath(cols, scale, false));
      const reduced = parse(linePath(cols, scale));
      expect(reduced.length).toBeLessThanOrEqual(full.length);
      // The same ends, so the delta chart's area closes at the same place.
      expect(reduced[0]).toEqual(full[0]);
      expect(reduced.at(-1)).toEqual(full.at(-1));
      const a = columnExtents(full);
      const b = columnExtents(reduced);
      expect([...b.keys()].sort((p, q) => p - q)).toEqual([...a.keys()].sort((p, q) => p - q));
      for (const [c, [lo, hi]] of a) {
        expect(b.get(c)![0]).toBeCloseTo(lo, 9);
        expect(b.get(c)![1]).toBeCloseTo(hi, 9);
      }
    }
  });

  it('writes fewer points when columns hold many', () => {
    const cols = series(random(9), 20_000, 1000);
    const scale = scaleOf(0, cols.xs[19_999]!, 300, -500, 500);
    expect(parse(linePath(cols, scale)).length).toBeLessThanOrEqual(300 * 4 + 2);
  });

  it('writes each coordinate to the nearest tenth of a pixel', () => {
    const next = random(7);
    const n = 3_000;
    const xs = new Float64Array(n);
    const ys = new Float64Array(n);
    for (let i = 0; i < n; i += 1) ((xs[i] = i), (ys[i] = (next() - 0.5) * 1e4));
    const scale: PathScale = { start: 0, end: n - 1, toX: (x) => x * 0.37 - 20.05, toY: (y) => y * 1.3 };
    const points = parse(linePath({ xs, ys }, scale, false));
    expect(points).toHaveLength(n);
    points.forEach(([x, y], i) => {
      expect(Math.abs(x - scale.toX(i))).toBeLessThanOrEqual(0.05 + 1e-9);
      expect(Math.abs(y - scale.toY(ys[i]!))).toBeLessThanOrEqual(0.05 + 1e-9);
    });
  });

  it.each([
    ['whole pixels without a point', 12, '12'],
    ['a tenth', 0.04, '0'],
    ['a negative tenth', -3.25, '-3.2'],
    ['no negative zero', -0.04, '0'],
    ['large values', 123456.78, '123456.8'],
    ['far off the plot', 5e12, '5000000000000'],
  ])('writes %s', (_name, value, text) => {
    const scale: PathScale = { start: 0, end: 1, toX: () => value, toY: () => value };
    expect(linePath({ xs: Float64Array.of(0), ys: Float64Array.of(0) }, scale)).toBe(`M${text},${text}`);
  });

  it('keeps only the points in view and their neighbours', () => {
    const cols = { xs: Float64Array.of(0, 1, 2, 3, 4, 5, 6), ys: Float64Array.of(0, 0, 0, 0, 0, 0, 0) };
    const scale: PathScale = { start: 2.5, end: 3.5, toX: (x) => x * 100, toY: (y) => y };
    expect(linePath(cols, scale)).toBe('M200,0L300,0L400,0');
    expect(linePath({ xs: new Float64Array(0), ys: new Float64Array(0) }, scale)).toBe('');
  });
});

describe('the y range of a chart', () => {
  it('is that of the points in view over all series', () => {
    const a = { columns: { xs: Float64Array.of(0, 1, 2, 3), ys: Float64Array.of(-9, 2, 5, 40) } };
    const b = { columns: { xs: Float64Array.of(1.5, 2.5), ys: Float64Array.of(-1, 7) } };
    expect(valueRange([a, b], 1, 2.5)).toEqual({ lo: -1, hi: 7 });
    expect(valueRange([a, b], 10, 20)).toBeNull();
    expect(valueRange([], 0, 1)).toBeNull();
  });

  it('reads a channel’s finite samples on the chosen axis', () => {
    const data: ComparePoint[] = [
      { elapsed_seconds: 0.5, distance_meters: 10, channels: { speed: 50 }, gps_lat: null, gps_lon: null },
      { elapsed_seconds: 1, distance_meters: 20, channels: { speed: null }, gps_lat: null, gps_lon: null },
      { elapsed_seconds: 1.5, distance_meters: 30, channels: {}, gps_lat: null, gps_lon: null },
      { elapsed_seconds: 2, distance_meters: 40, channels: { speed: Number.NaN }, gps_lat: null, gps_lon: null },
      { elapsed_seconds: 2.5, distance_meters: 50, channels: { speed: 70 }, gps_lat: null, gps_lon: null },
    ];
    expect(channelColumns(data, 'speed', 'distance')).toEqual({ xs: Float64Array.of(10, 50), ys: Float64Array.of(50, 70) });
    expect(channelColumns(data, 'speed', 'time')).toEqual({ xs: Float64Array.of(0.5, 2.5), ys: Float64Array.of(50, 70) });
    expect(deltaColumns([{ position: 3, delta_seconds: -0.2 }])).toEqual({ xs: Float64Array.of(3), ys: Float64Array.of(-0.2) });
  });
});

describe('the map’s trace of a lap', () => {
  it.each([0, 37, 270])('goes through each point where the projector puts it, turned %i°', (rotation) => {
    const next = random(rotation + 11);
    const points = Array.from({ length: 500 }, (_, i) => ({ gps_lat: 50.98 + 0.0013 * Math.sin(i / 80) + next() * 1e-5, gps_lon: 5.56 + 0.0021 * Math.cos(i / 80) }));
    const projector = makeProjector(points.map((p) => p.gps_lat), points.map((p) => p.gps_lon), 420, 300, rotation)!;
    const drawn = parse(projector.path(points));
    expect(drawn).toHaveLength(points.length);
    drawn.forEach(([x, y], i) => {
      const q = projector.at(points[i]!.gps_lat, points[i]!.gps_lon);
      expect(Math.abs(x - q.x)).toBeLessThanOrEqual(0.05 + 1e-9);
      expect(Math.abs(y - q.y)).toBeLessThanOrEqual(0.05 + 1e-9);
      expect(x).toBeGreaterThanOrEqual(0);
      expect(y).toBeLessThanOrEqual(300);
    });
    expect(makeProjector([], [], 420, 300, rotation)).toBeNull();
  });
});
