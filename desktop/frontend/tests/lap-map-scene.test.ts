import { describe, expect, it } from 'vitest';
import { bearing, distanceM, lineEnds, offsetBy, type LatLon } from '../src/lib/map/geometry';
import { boundaryEnds, drawnShift, fitPositions, markLines, markTags, pickAt, segmentPoints, tailPieces } from '../src/lib/map/lap-scene';

const AT = { lat: 45, lon: 9 };
const east = (m: number): LatLon => offsetBy(AT, 90, m);
const row = (n: number) => Array.from({ length: n }, (_, i) => east(i));

describe('the tail behind the kart', () => {
  it('runs in ten consecutive pieces that fade in towards the newest end', () => {
    const points = row(31);
    const pieces = tailPieces(points);
    expect(pieces).toHaveLength(10);
    expect(pieces[0]!.opacity).toBeCloseTo(0.1);
    expect(pieces[9]!.opacity).toBeCloseTo(0.9);
    for (let i = 1; i < 10; i++) {
      expect(pieces[i]!.opacity).toBeGreaterThan(pieces[i - 1]!.opacity);
      // No gap between pieces: each starts where the one before ends.
      expect(pieces[i]!.points[0]).toEqual(pieces[i - 1]!.points.at(-1));
    }
    expect(pieces[0]!.points[0]).toEqual(points[0]);
    expect(pieces[9]!.points.at(-1)).toEqual(points[30]);
    expect(new Set(pieces.map((p) => `${p.color}/${p.width}`))).toEqual(new Set(['#fbbf24/4']));
  });

  it.each([
    { name: 'no tail of one point', n: 1, pieces: 0 },
    { name: 'as many pieces as steps when shorter', n: 4, pieces: 3 },
    { name: 'ten pieces of eleven points', n: 11, pieces: 10 },
  ])('$name', ({ n, pieces }) => {
    const out = tailPieces(row(n));
    expect(out).toHaveLength(pieces);
    for (const p of out) expect(p.points.length).toBeGreaterThanOrEqual(2);
    if (pieces > 0) expect(out.at(-1)!.opacity).toBeCloseTo(0.9);
  });
});

describe('marks on the lap map', () => {
  const shift = { lat: 0.0001, lon: -0.0002 };

  it('draws a sector boundary 12 m each side, square to its heading, moved by the track shift', () => {
    const [a, b] = boundaryEnds({ ...AT, heading: 0 });
    expect(distanceM(a, AT)).toBeCloseTo(12, 3);
    expect(distanceM(b, AT)).toBeCloseTo(12, 3);
    expect(bearing(AT, a)).toBeCloseTo(90, 3);
    // The trace is drawn with the recording's own shift and an unsaved drag on top; the
    // boundaries belong to the track and take its shift alone.
    const drawn = drawnShift({ track: shift, own: { lat: 0.0003, lon: 0.0004 } }, { lat: -0.00005, lon: 0.0001 });
    const [line] = markLines({ boundaries: [{ ...AT, heading: 0 }], trackShift: shift, drawn });
    expect(line).toMatchObject({ color: '#ffffff', width: 2, opacity: 0.8 });
    expect(line!.points[0]!.lat).toBeCloseTo(a.lat + shift.lat, 8);
    expect(line!.points[0]!.lon).toBeCloseTo(a.lon + shift.lon, 8);
  });

  it('skips a boundary without a usable position', () => {
    expect(markLines({ boundaries: [{ lat: NaN, lon: 9, heading: 0 }], trackShift: shift, drawn: shift })).toEqual([]);
  });

  it('draws the start/finish line on its casing with the track shift and the proposed line dashed with its own', () => {
    const sf = { ...AT, heading_deg: 90, width_m: 20 };
    const proposedShift = { lat: 0.001, lon: 0 };
    const lines = markLines({ startFinish: sf, proposed: { line: sf, shift: proposedShift }, trackShift: shift, drawn: { lat: 0, lon: 0 } });
    expect(lines.map((l) => [l.color, l.width, l.opacity, !!l.dashed])).toEqual([
      ['#000000', 7, 0.7, false],
      ['#d946ef', 4, 1, false],
      ['#fbbf24', 4, 1, true],
    ]);
    expect(lines[1]!.points[0]!.lat).toBeCloseTo(lineEnds(sf)[0].lat + shift.lat, 12);
    expect(lines[2]!.points[0]!.lat).toBeCloseTo(lineEnds(sf)[0].lat + proposedShift.lat, 12);
    // Without a shift of its own the proposed line lies where the trace is drawn.
    const drawn = { lat: -0.002, lon: 0 };
    const [own] = markLines({ proposed: { line: sf }, trackShift: shift, drawn });
    expect(own!.points[0]!.lat).toBeCloseTo(lineEnds(sf)[0].lat + drawn.lat, 12);
  });

  it('takes the segment from the samples within its times, either way round', () => {
    const points = [east(0), east(1), null, east(3), east(4)];
    const times = [10, 11, 12, 13, 14];
    expect(segmentPoints(points, times, { start: 11, end: 13 })).toEqual([east(1), east(3)]);
    expect(segmentPoints(points, times, { start: 13, end: 11 })).toEqual([east(1), east(3)]);
    expect(segmentPoints(points, times, null)).toEqual([]);
    const [line] = markLines({ segment: [east(1), east(3)], trackShift: shift, drawn: shift });
    expect(line).toMatchObject({ color: '#fbbf24', width: 7, opacity: 0.8 });
  });

  it('marks the device point, numbers the reference points and puts the turn handle on the first end', () => {
    const proposed = { line: { ...AT, heading_deg: 0, width_m: 10 } };
    let dragged: LatLon | null = null;
    const tags = markTags({
      deviceStart: east(5),
      references: [
        { ...east(10), label: 'Curb at turn 1' },
        { ...east(20), label: 'Bridge', shift: { lat: 0.001, lon: 0 } },
      ],
      proposed,
      drawn: shift,
      handleTitle: 'Drag to turn the proposed line',
      onHandleTilt: (at) => (dragged = at),
    });
    expect(tags.map((t) => [t.id, t.text, t.title ?? null])).toEqual([
      ['device-start', '', null],
      ['reference-0', '1', 'Curb at turn 1'],
      ['reference-1', '2', 'Bridge'],
      ['proposed-handle', '', 'Drag to turn the proposed line'],
    ]);
    // The device point as recorded; a reference point with the drawn shift unless it has its own.
    expect(tags[0]!.lat).toBe(east(5).lat);
    expect(tags[1]!.lat).toBeCloseTo(east(10).lat + shift.lat, 12);
    expect(tags[2]!.lat).toBeCloseTo(east(20).lat + 0.001, 12);
    const first = lineEnds({ ...proposed.line, lat: AT.lat + shift.lat, lon: AT.lon + shift.lon })[0];
    expect(tags[3]!.lat).toBeCloseTo(first.lat, 12);
    expect(tags[3]!.lon).toBeCloseTo(first.lon, 12);
    tags[3]!.onDrag!(AT);
    expect(dragged).toEqual(AT);
    // Without a callback there is nothing to turn.
    expect(markTags({ proposed, drawn: shift, handleTitle: '' })).toEqual([]);
  });

  it('fits the trace, the lines and the points, not the turn handle', () => {
    const lines = markLines({ startFinish: { ...AT, heading_deg: 0, width_m: 10 }, trackShift: { lat: 0, lon: 0 }, drawn: { lat: 0, lon: 0 } });
    const tags = markTags({ deviceStart: east(50), proposed: { line: { ...AT, heading_deg: 0, width_m: 10 } }, drawn: { lat: 0, lon: 0 }, handleTitle: '', onHandleTilt: () => {} });
    const fit = fitPositions(row(3), lines, tags);
    expect(fit).toHaveLength(3 + 4 + 1);
    expect(fit.at(-1)).toEqual(east(50));
  });
});

describe('shifts and picks', () => {
  const shifts = { track: { lat: 0.001, lon: 0.002 }, own: { lat: -0.0005, lon: 0 } };

  it('draws the trace moved by the track shift, its own and the unsaved drag', () => {
    const d = drawnShift(shifts, { lat: 0.0001, lon: -0.002 });
    expect(d.lat).toBeCloseTo(0.0006, 12);
    // A part that sums to zero is zero.
    expect(d.lon).toBe(0);
    expect(drawnShift(null, null)).toEqual({ lat: 0, lon: 0 });
  });

  it('reports a click without the effective shift, and as it was', () => {
    const at = { lat: 45.0005, lon: 9.002 };
    const pick = pickAt(at, shifts);
    expect(pick.raw).toEqual(at);
    expect(pick.at.lat).toBeCloseTo(45, 12);
    expect(pick.at.lon).toBeCloseTo(9, 12);
    expect(pickAt(at, null).at).toEqual(at);
  });
});
