import { describe, expect, it } from 'vitest';
import { bearing, distanceM, fitProjection, offsetBy, type LatLon } from '@/lib/map/geometry';
import { aimGate, placeGate } from '@/lib/map/gates';
import { wholeDegrees } from '@/components/map/rotation';

const ORIGIN = { lat: 40.4, lon: -3.7 };
// An L-shaped line: 200 m east, then 100 m north.
const LINE: LatLon[] = [...Array.from({ length: 41 }, (_, i) => offsetBy(ORIGIN, 90, i * 5)), ...Array.from({ length: 20 }, (_, i) => offsetBy(offsetBy(ORIGIN, 90, 200), 0, (i + 1) * 5))];
const NO_SHIFT = { lat: 0, lon: 0 };

describe('turned map projection', () => {
  it.each([0, 15, 90, 137, 180, 270, 345, -30])('a click at %d° maps back to the place it shows', (rotation) => {
    const proj = fitProjection(LINE, LINE[0]!, 400, 300, 12, rotation);
    for (const p of [LINE[0]!, LINE[30]!, LINE[55]!, offsetBy(ORIGIN, 200, 37)]) {
      const back = proj.unproject(proj.project(p));
      expect(distanceM(back, p)).toBeLessThan(0.01);
    }
  });

  it.each<[number, 'left' | 'right' | 'up' | 'down']>([
    [0, 'up'],
    [90, 'left'],
    [180, 'down'],
    [270, 'right'],
  ])('at %d° north points %s', (rotation, way) => {
    const proj = fitProjection(LINE, LINE[0]!, 400, 300, 12, rotation);
    const a = proj.project(ORIGIN);
    const b = proj.project(offsetBy(ORIGIN, 0, 50));
    const dx = b.x - a.x;
    const dy = b.y - a.y;
    const seen = Math.abs(dx) > Math.abs(dy) ? (dx < 0 ? 'left' : 'right') : dy < 0 ? 'up' : 'down';
    expect(seen).toBe(way);
  });

  it('keeps the whole turned line inside the box', () => {
    const proj = fitProjection(LINE, LINE[0]!, 400, 300, 12, 45);
    for (const p of LINE.map(proj.project)) {
      expect(p.x).toBeGreaterThanOrEqual(11.999);
      expect(p.x).toBeLessThanOrEqual(388.001);
      expect(p.y).toBeGreaterThanOrEqual(11.999);
      expect(p.y).toBeLessThanOrEqual(288.001);
    }
  });

  it('places and aims a gate from screen clicks on a turned map as on an upright one', () => {
    const target = LINE[20]!; // on the eastward stretch
    const aimAt = offsetBy(target, 90, 40);
    for (const rotation of [0, 60, 200]) {
      const proj = fitProjection(LINE, LINE[0]!, 400, 300, 12, rotation);
      const gate = placeGate(proj.unproject(proj.project(target)), NO_SHIFT, LINE);
      expect(distanceM(gate, target)).toBeLessThan(0.01);
      expect(gate.heading_deg).toBeCloseTo(90, 0);
      const aimed = aimGate({ ...gate, heading_deg: 0 }, proj.unproject(proj.project(aimAt)), NO_SHIFT);
      expect(aimed.heading_deg).toBeCloseTo(bearing(gate, aimAt), 0);
    }
  });
});

describe('the map heading kept by the rotation hook', () => {
  it.each([
    [0, 0],
    [15.4, 15],
    [359.6, 0],
    [-15, 345],
    [720 + 31, 31],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])('reads %d° as %d whole degrees', (given, whole) => {
    expect(wholeDegrees(given)).toBe(whole);
  });
});
