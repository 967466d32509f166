import { describe, expect, it } from 'vitest';
import { carry, Cursor, drawDynamic, kartTrack, mercator, TAIL_STEP_PX, type View } from '@/lib/map/kart-canvas';
import { imageryYear, orthophotoOverlay, orthophotoTiles } from '@/lib/map/orthophoto';
import { isRefusal, tileUrl } from '@/lib/map/service';
import { speedBand, traceLines } from '@/lib/map/trace';

const SETTINGS = { sessionOpacity: '55', lapWidth: '2' } as const;

describe('the lap trace on the satellite map', () => {
  it('takes the speed band from the 2 % and 98 % quantiles of the positive speeds, the racing ones when there are', () => {
    // 0 is no speed: the values are 1..100.
    const speeds = Array.from({ length: 101 }, (_, i) => i);
    const band = speedBand(speeds)!;
    expect(band.low).toBeCloseTo(2.98, 9);
    expect(band.high).toBeCloseTo(98.02, 9);
    expect(speedBand([0, -3, null, Number.NaN])).toBeNull();
    const racing = speeds.map((v) => v >= 50);
    expect(speedBand(speeds, racing)).toEqual({ low: 51, high: 99 });
  });

  it('draws pieces of 5 samples by speed with a band, and a casing under one line without', () => {
    const points = Array.from({ length: 12 }, (_, i) => ({ lat: 40 + i * 1e-4, lon: -3 }));
    const pieces = traceLines(points, points.map((_, i) => i * 10), { low: 0, high: 110 }, '#e85d04', SETTINGS);
    expect(pieces.map((p) => p.points.length)).toEqual([6, 6, 2]);
    expect(pieces[0]!.color).toBe('hsl(21.8, 100%, 50%)');
    const plain = traceLines(points, [], null, '#e85d04', { ...SETTINGS, lapWidth: '6' });
    expect(plain.map((l) => [l.color, l.width])).toEqual([
      ['#000000', 8],
      ['#e85d04', 6],
    ]);
  });
});

describe('the map services', () => {
  it('asks the tile service with the key escaped and reads 401 and 403 as a refused key', () => {
    expect(tileUrl('a b&c')).toBe('https://api.maptiler.com/tiles/satellite-v2/{z}/{x}/{y}.jpg?key=a%20b%26c');
    expect([401, 403, 404, 500, undefined].map(isRefusal)).toEqual([true, true, false, false, false]);
  });

  it('lays the orthophoto only for a year of four digits, with its fixed request', () => {
    expect([{ pnoa_year: 2021 }, { pnoa_year: 999 }, { pnoa_year: 10000 }, { pnoa_year: 2021.5 }, { pnoa_year: '2021' }, null].map(imageryYear)).toEqual([2021, null, null, null, null, null]);
    expect(orthophotoTiles('https://example.test/wmts')).toBe(
      'https://example.test/wmts?SERVICE=WMTS&REQUEST=GetTile&VERSION=1.0.0&LAYER=OI.OrthoimageCoverage&STYLE=default&TILEMATRIXSET=GoogleMapsCompatible&TILEMATRIX={z}&TILEROW={y}&TILECOL={x}&FORMAT=image/jpeg',
    );
    const overlay = orthophotoOverlay(2019);
    expect([overlay.tileSize, overlay.maxzoom]).toEqual([128, 19]);
    expect(overlay.attribution).toMatch(/2019 · CC-BY 4\.0$/);
  });
});

describe('the kart canvas layer', () => {
  const origin = mercator(50.98, 5.56);
  const at = (v: View, mx: number, my: number) => {
    const a = (-v.bearing * Math.PI) / 180;
    const dx = (mx - v.cx) * v.world;
    const dy = (my - v.cy) * v.world;
    return [v.width / 2 + 96 + dx * Math.cos(a) - dy * Math.sin(a), v.height / 2 + 96 + dx * Math.sin(a) + dy * Math.cos(a)];
  };

  it('carries the drawn traces to where a moved, zoomed and turned view shows them', () => {
    const from: View = { cx: 0, cy: 0, world: 512 * 2 ** 16, bearing: 10, width: 800, height: 500 };
    const to: View = { cx: 2e-6, cy: -1e-6, world: 512 * 2 ** 16.7, bearing: 55, width: 800, height: 500 };
    const [a, b, c, d, e, f] = /matrix\((.*)\)/.exec(carry(from, to))![1]!.split(',').map(Number) as [number, number, number, number, number, number];
    for (const [mx, my] of [
      [0, 0],
      [3e-6, 1e-6],
      [-2e-6, 4e-6],
    ] as const) {
      const [x1, y1] = at(from, mx, my);
      const [x2, y2] = at(to, mx, my);
      expect(a * x1! + c * y1! + e).toBeCloseTo(x2!, 6);
      expect(b * x1! + d * y1! + f).toBeCloseTo(y2!, 6);
    }
  });

  // A canvas that keeps what was drawn on it: per stroke its opacity and its vertices.
  function recordingCanvas() {
    const strokes: { alpha: number; points: [number, number][] }[] = [];
    const dots: [number, number][] = [];
    let path: [number, number][] = [];
    const g = {
      globalAlpha: 1,
      setTransform() {},
      clearRect() {},
      beginPath: () => (path = []),
      moveTo: (x: number, y: number) => path.push([x, y]),
      lineTo: (x: number, y: number) => path.push([x, y]),
      stroke: () => path.length > 1 && strokes.push({ alpha: g.globalAlpha, points: path }),
      arc: (x: number, y: number) => dots.push([x, y]),
      fill() {},
      strokeText() {},
      fillText() {},
    };
    const canvas = { width: 0, height: 0, getContext: () => g } as unknown as HTMLCanvasElement;
    return { canvas, strokes, dots };
  }

  it('draws a tail of twelve pieces of rising opacity through the samples at their places, leaving out those under a step', () => {
    // 25 Hz at 0.5 m a sample: about a pixel apart at this zoom.
    const points = Array.from({ length: 2000 }, (_, i) => ({ lat: 50.98 + i * 4.5e-6, lon: 5.56 + Math.sin(i / 40) * 2e-5, elapsed_s: i / 25 }));
    const track = kartTrack('k', '#f00', 10, points, origin);
    const view: View = { cx: track.x[1000]!, cy: track.y[1000]!, world: 512 * 2 ** 17, bearing: 35, width: 800, height: 500 };
    const { canvas, strokes, dots } = recordingCanvas();
    drawDynamic(canvas, view, [track], 10 + 40, new Cursor(), 15);
    // Local time 40 s: the sample 1000, and the tail back to 25 s (sample 625).
    expect(strokes).toHaveLength(12);
    expect(strokes.map((s) => s.alpha)).toEqual([...strokes.map((s) => s.alpha)].sort((a, b) => a - b));
    expect(strokes[0]!.alpha).toBeCloseTo(0.1, 9);
    expect(strokes[11]!.alpha).toBeCloseTo(0.9, 9);
    const [ex, ey] = at(view, track.x[1000]!, track.y[1000]!);
    expect(dots).toEqual([[expect.closeTo(ex!, 6), expect.closeTo(ey!, 6)]]);
    const last = strokes[11]!.points.at(-1)!;
    expect(last[0]).toBeCloseTo(ex!, 6);
    expect(last[1]).toBeCloseTo(ey!, 6);
    const [fx, fy] = at(view, track.x[625]!, track.y[625]!);
    expect(strokes[0]!.points[0]![0]).toBeCloseTo(fx!, 6);
    expect(strokes[0]!.points[0]![1]).toBeCloseTo(fy!, 6);
    let vertices = 0;
    for (const s of strokes) {
      vertices += s.points.length;
      // Each step but a piece's last is at least the least step long.
      for (let i = 1; i < s.points.length - 1; i++) {
        const [ax, ay] = s.points[i - 1]!;
        const [bx, by] = s.points[i]!;
        expect(Math.hypot(bx - ax, by - ay)).toBeGreaterThanOrEqual(TAIL_STEP_PX - 1e-9);
      }
    }
    expect(vertices).toBeLessThan(376 / 1.5);
  });

  it('finds the nearest sample forwards and after a seek back', () => {
    const points = Array.from({ length: 100 }, (_, i) => ({ lat: 50.98, lon: 5.56 + i * 1e-5, elapsed_s: i * 0.1 }));
    const track = kartTrack('k', '#fff', 0, points, origin);
    const cursor = new Cursor();
    expect([0.04, 0.06, 3.33, 9.9, 20, 1.26, -1].map((t) => cursor.nearest(track, t))).toEqual([0, 1, 33, 99, 99, 13, 0]);
    expect(track.x[0]).toBeCloseTo(0, 12);
  });
});
