import { describe, expect, it } from 'vitest';
import { carry, Cursor, kartTrack, mercator, type View } from '@/lib/map/kart-canvas';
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

  it('finds the nearest sample forwards and after a seek back', () => {
    const points = Array.from({ length: 100 }, (_, i) => ({ lat: 50.98, lon: 5.56 + i * 1e-5, elapsed_s: i * 0.1 }));
    const track = kartTrack('k', '#fff', 0, points, origin);
    const cursor = new Cursor();
    expect([0.04, 0.06, 3.33, 9.9, 20, 1.26, -1].map((t) => cursor.nearest(track, t))).toEqual([0, 1, 33, 99, 99, 13, 0]);
    expect(track.x[0]).toBeCloseTo(0, 12);
  });
});
