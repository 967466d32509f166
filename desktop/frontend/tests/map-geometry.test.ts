import { describe, expect, it } from 'vitest';
import {
  addShifts,
  bearing,
  clampTilt,
  closeLoop,
  drivingDirection,
  endTilt,
  headingVerdict,
  isClosedLoop,
  lineEnds,
  offsetBy,
  roundHeading,
  screenMove,
  sectorColour,
  shiftIsZero,
  splitSectors,
  startAt,
  traceHeadingAt,
  METRES_PER_DEGREE,
  type LatLon,
} from '../src/lib/map/geometry';
import { thumbnail } from '../src/lib/map/thumbnail';
import { cornerLabelAt, chevrons } from '../src/lib/map/track-layers';

const CENTRE = { lat: 40, lon: -3 };

// A circle of `n` points, radius `r` m, driven clockwise seen from above (north up).
function circle(n: number, r = 100, clockwise = true): LatLon[] {
  return Array.from({ length: n }, (_, i) => {
    const a = ((clockwise ? 1 : -1) * 2 * Math.PI * i) / n;
    return offsetBy(CENTRE, (a * 180) / Math.PI, r);
  });
}

describe('headings against the driving direction', () => {
  it.each([
    { name: 'the same way', line: 90, driving: 90, want: 'aligned' },
    { name: '30° off is still aligned', line: 120, driving: 90, want: 'aligned' },
    { name: '31° off', line: 121, driving: 90, want: 'off' },
    { name: '175° from the driving', line: 265, driving: 90, want: 'opposed' },
    { name: 'exactly 150°', line: 240, driving: 90, want: 'opposed' },
    { name: 'across north', line: 350, driving: 10, want: 'aligned' },
  ])('$name', ({ line, driving, want }) => {
    expect(headingVerdict(line, driving)).toBe(want);
  });

  it('reads the trace two samples ahead of the nearest point within 25 m, and nothing farther away', () => {
    const straight = Array.from({ length: 10 }, (_, i) => offsetBy(CENTRE, 90, i * 5));
    expect(traceHeadingAt(straight, straight[3]!)).toBeCloseTo(90, 3);
    // At the last point it looks back.
    expect(traceHeadingAt(straight, straight[9]!)).toBeCloseTo(90, 3);
    expect(traceHeadingAt(straight, offsetBy(straight[3]!, 0, 30))).toBeNull();
  });

  it('rounds headings to 0.1° and reads 360 as 0', () => {
    expect(roundHeading(359.97)).toBe(0);
    expect(roundHeading(-0.04)).toBe(0);
    expect(roundHeading(12.34)).toBe(12.3);
    expect(bearing(CENTRE, offsetBy(CENTRE, 0, 10))).toBeCloseTo(0, 6);
  });
});

describe('line tilts', () => {
  it('rests at 0 for the first end at heading + 90°, and clamps a drag past 30°', () => {
    const line = { ...CENTRE, heading_deg: 20, width_m: 12 };
    const [first] = lineEnds(line);
    expect(endTilt(line, first, 20)).toBe(0);
    expect(endTilt(line, offsetBy(line, 20 + 90 + 10, 6), 20)).toBeCloseTo(10, 1);
    expect(endTilt(line, offsetBy(line, 20 + 90 + 50, 6), 20)).toBe(30);
    expect(endTilt(line, offsetBy(line, 20 + 90 - 45, 6), 20)).toBe(-30);
  });

  it('writes −0 as 0 and rounds to 0.1', () => {
    expect(Object.is(clampTilt(-0.01), 0)).toBe(true);
    expect(clampTilt(12.345)).toBe(12.3);
    expect(clampTilt(Number.NaN)).toBe(0);
  });
});

describe('screen-direction moves', () => {
  it.each([
    { dir: 'up' as const, heading: 0, north: 1, east: 0 },
    { dir: 'right' as const, heading: 0, north: 0, east: 1 },
    { dir: 'up' as const, heading: 90, north: 0, east: 1 },
    { dir: 'down' as const, heading: 180, north: 1, east: 0 },
  ])('$dir on a map turned $heading°', ({ dir, heading, north, east }) => {
    const d = screenMove(dir, 1, heading, 0);
    expect(d.lat * METRES_PER_DEGREE).toBeCloseTo(north, 9);
    expect(d.lon * METRES_PER_DEGREE).toBeCloseTo(east, 9);
  });

  it('zeroes sum parts below 1e-9', () => {
    expect(addShifts({ lat: 1e-5, lon: 2e-5 }, { lat: -1e-5 + 1e-12, lon: 0 })).toEqual({ lat: 0, lon: 2e-5 });
    expect(shiftIsZero({ lat: 5e-10, lon: -5e-10 })).toBe(true);
  });
});

describe('closing and splitting outlines', () => {
  it('closes a loop whose gap is one step and leaves a gap of 4 median steps open', () => {
    const loop = circle(40);
    expect(isClosedLoop(loop)).toBe(true);
    expect(closeLoop(loop)).toHaveLength(41);
    const open = loop.slice(0, 37); // the gap is now 4 steps
    expect(isClosedLoop(open)).toBe(false);
    expect(closeLoop(open)).toHaveLength(37);
  });

  it('starts an outline at an index and ends it there', () => {
    expect(startAt(['a', 'b', 'c', 'd'], 2)).toEqual(['c', 'd', 'a', 'b', 'c']);
    expect(startAt(['a', 'b'], 0)).toEqual(['a', 'b']);
  });

  it('numbers sectors by the boundaries in outline order, counting the unplaced ones', () => {
    const loop = closeLoop(circle(40));
    const pieces = splitSectors(loop, [loop[20]!, loop[10]!]);
    expect(pieces.map((p) => p.sector)).toEqual([1, 2, 3]);
    expect(pieces[1]!.points[0]).toEqual(loop[10]);
    const withUnplaced = splitSectors(loop, [{ lat: Number.NaN, lon: 1 }, loop[10]!]);
    expect(withUnplaced.map((p) => p.sector)).toEqual([1, 3]);
    // A boundary at the first point names the first piece.
    expect(splitSectors(loop, [loop[0]!, loop[20]!]).map((p) => p.sector)).toEqual([2, 3]);
  });

  it('repeats the sector colours every three sectors', () => {
    expect(sectorColour(4)).toBe(sectorColour(1));
    expect(sectorColour(0)).toBe(sectorColour(1));
    expect(sectorColour(3)).toContain('--sector-3');
  });
});

describe('driving direction and drawings', () => {
  it('tells clockwise from counter-clockwise and needs 30 points', () => {
    expect(drivingDirection(circle(60, 100, true))).toBe('cw');
    expect(drivingDirection(circle(60, 100, false))).toBe('ccw');
    expect(drivingDirection(circle(29))).toBeNull();
  });

  it('draws a thumbnail from 10 usable points at most 160 kept, and none below', () => {
    expect(thumbnail(circle(9))).toBeNull();
    expect(thumbnail([...circle(9), { lat: 0, lon: 0 }, { lat: Number.NaN, lon: 1 }])).toBeNull();
    const drawn = thumbnail(circle(500))!;
    expect(drawn.path.split('L')).toHaveLength(160);
    for (const p of [...drawn.tick, ...drawn.chevron]) {
      expect(p.x).toBeGreaterThanOrEqual(0);
      expect(p.x).toBeLessThanOrEqual(400);
      expect(p.y).toBeGreaterThanOrEqual(0);
      expect(p.y).toBeLessThanOrEqual(176);
    }
  });

  it('puts five chevrons on an outline of 20 points or more', () => {
    expect(chevrons(circle(19))).toHaveLength(0);
    expect(chevrons(circle(20))).toHaveLength(5);
  });

  it('puts a corner label outside the bend unless an offset is stored', () => {
    const loop = circle(80, 100, true);
    const corner = loop[20]!;
    const label = cornerLabelAt(corner, {}, loop);
    const inward = Math.hypot(corner.lat - CENTRE.lat, corner.lon - CENTRE.lon);
    expect(Math.hypot(label.lat - CENTRE.lat, label.lon - CENTRE.lon)).toBeGreaterThan(inward);
    expect(cornerLabelAt(corner, { x: 0.001, y: -0.002 }, loop)).toEqual({ lat: corner.lat - 0.002, lon: corner.lon + 0.001 });
  });
});

describe('line strokes', () => {
  it('takes the lap width for every lap stroke, the casing two wider, and the session opacity for session strokes', async () => {
    const { stroke } = await import('../src/lib/map/strokes');
    const settings = { sessionOpacity: '85' as const, lapWidth: '6' as const };
    expect(stroke('plainLapCasing', settings)).toEqual({ width: 8, opacity: 0.6 });
    expect(stroke('speedLap', settings)).toEqual({ width: 6, opacity: 0.9 });
    expect(stroke('strongSession', settings)).toEqual({ width: 3, opacity: 0.85 });
    expect(stroke('pairLapSvg', settings)).toEqual({ width: 6, opacity: 0.8 });
    expect(stroke('compareSessionSvg', settings)).toEqual({ width: 2, opacity: 0.85 });
  });
});
