import { describe, expect, it } from 'vitest';
import { dropOutliers, kartTrackPoints, medianRate, resampleTrack, type TrackPoint } from '../src/lib/map/kart-track';

interface Fix extends TrackPoint {
  speed?: number | null;
  rpm?: number | null;
  lap_number?: number;
}

// A round circuit of about 300 m across, `hz` fixes a second for `seconds`.
function circuit(hz: number, seconds: number): Fix[] {
  return Array.from({ length: Math.round(hz * seconds) + 1 }, (_, i) => {
    const t = i / hz;
    const a = (2 * Math.PI * t) / 40;
    return { elapsed_s: t, lat: 45 + 0.0013 * Math.cos(a), lon: 9 + 0.0018 * Math.sin(a), speed: 60 + i, rpm: 10000 + 10 * i, lap_number: 1 + Math.floor(t / 40) };
  });
}

describe('outliers of a kart track', () => {
  it('drops a fix 50 km away and keeps the circuit', () => {
    const fixes = circuit(10, 60);
    const wild = [...fixes.slice(0, 100), { ...fixes[100]!, lat: 45.45 }, ...fixes.slice(101)];
    const kept = dropOutliers(wild);
    expect(kept).toHaveLength(fixes.length - 1);
    expect(kept.some((p) => p.lat > 45.01)).toBe(false);
  });

  it.each([
    // [what, latitudes, longitudes, how many stay]
    ['a fix 0.19° away stays; 0.21° does not', [45, 45, 45, 45.19, 45.21], [9, 9, 9, 9, 9], 4],
    ['a longitude far off is dropped too', [45, 45, 45, 45], [9, 9, 9, 9.5], 3],
    ['two points are kept whatever their places', [45, 47], [9, 9], 2],
    ['fewer than two that would remain keeps all', [45, 46, 47], [9, 10, 11], 3],
  ])('%s', (_, lats, lons, count) => {
    const points = lats.map((lat, i) => ({ elapsed_s: i, lat, lon: lons[i]! }));
    expect(dropOutliers(points)).toHaveLength(count);
  });

  it('leaves out points without a finite position', () => {
    expect(dropOutliers([{ elapsed_s: 0, lat: NaN, lon: 9 }, { elapsed_s: 1, lat: 45, lon: 9 }, { elapsed_s: 2, lat: 45, lon: 9 }])).toHaveLength(2);
  });
});

describe('resampling a kart track to 25 Hz', () => {
  it.each([
    // [recorded rate, resampled]
    [10, true],
    [20, true],
    [22.4, true],
    [22.6, false],
    [25, false],
    [50, false],
  ])('a %s Hz trace is resampled: %s', (hz, resampled) => {
    const fixes = circuit(hz, 10);
    expect(medianRate(fixes)).toBeCloseTo(hz, 6);
    const out = resampleTrack(fixes, 25, ['speed', 'rpm']);
    if (!resampled) {
      expect(out).toEqual(fixes);
      return;
    }
    // One sample every 1/25 s from the first to the last fix.
    expect(out).toHaveLength(251);
    out.forEach((p, i) => expect(p.elapsed_s).toBeCloseTo(i / 25, 9));
  });

  it('interpolates position, speed and rpm and takes the rest from the earlier fix', () => {
    const fixes: Fix[] = [
      { elapsed_s: 0, lat: 45, lon: 9, speed: 50, rpm: 9000, lap_number: 1 },
      { elapsed_s: 0.1, lat: 45.0001, lon: 9.0002, speed: 60, rpm: null, lap_number: 2 },
      { elapsed_s: 0.2, lat: 45.0002, lon: 9.0004, speed: 70, rpm: 9200, lap_number: 2 },
    ];
    const out = resampleTrack(fixes, 25, ['speed', 'rpm']);
    const at = out.find((p) => Math.abs(p.elapsed_s - 0.08) < 1e-9)!;
    expect(at.lat).toBeCloseTo(45.00008, 9);
    expect(at.lon).toBeCloseTo(9.00016, 9);
    expect(at.speed).toBeCloseTo(58, 9);
    // The rpm is missing at the later end: it stays missing.
    expect(at.rpm).toBeNull();
    expect(at.lap_number).toBe(1);
    expect(out.at(-1)).toEqual(fixes[2]);
  });

  it('invents nothing across a hole in the recording', () => {
    const fixes = [...circuit(10, 2), ...circuit(10, 2).map((p) => ({ ...p, elapsed_s: p.elapsed_s + 30 }))];
    const out = resampleTrack(fixes, 25);
    expect(out.some((p) => p.elapsed_s > 2.001 && p.elapsed_s < 29.999)).toBe(false);
    expect(out.filter((p) => p.elapsed_s >= 30)).toHaveLength(51);
  });

  it.each([
    // [seconds without a fix, filled]
    [0.5, true],
    [1, true],
    [1.05, false],
    [2, false],
    [5, false],
    [10, false],
  ])('a gap of %s s between two stretches of fixes is filled: %s', (gap, filled) => {
    const before = circuit(10, 2);
    const after = circuit(10, 2).map((p) => ({ ...p, elapsed_s: p.elapsed_s + 2 + gap }));
    const out = resampleTrack([...before, ...after], 25);
    const inside = out.filter((p) => p.elapsed_s > 2 + 1e-6 && p.elapsed_s < 2 + gap - 1e-6);
    if (filled) expect(inside.length).toBeGreaterThan(0);
    else expect(inside).toEqual([]);
  });

  it('drops the outliers before it resamples', () => {
    const fixes = circuit(10, 6);
    fixes[30] = { ...fixes[30]!, lon: 9.45 };
    const out = kartTrackPoints(fixes, 25, ['speed']);
    expect(Math.max(...out.map((p) => p.lon))).toBeLessThan(9.01);
    expect(out.length).toBeGreaterThan(140);
  });
});
