import { describe, expect, it } from 'vitest';
import { bearing, offsetBy, type LatLon } from '@/lib/map/geometry';
import { aimGate, canSaveGate, gateColour, gateHandle, gateHint, gateRecord, gateVerdict, placeGate, pointAtOrBefore } from '@/lib/map/gates';
import { adjustedOwn, answeredEffective, canReset, nudge, shiftBody } from '@/lib/map/gps-adjust';
import { LAYOUT_KEY, mapLeastShare, readLayout, storeMapHeight } from '@/lib/replay/pair-timeline';

const ORIGIN = { lat: 40.4, lon: -3.7 };
// A straight line driven due east, one point every 5 m.
const EAST: LatLon[] = Array.from({ length: 40 }, (_, i) => offsetBy(ORIGIN, 90, i * 5));
const NO_SHIFT = { lat: 0, lon: 0 };
const TRACK_SHIFT = { lat: 0.0001, lon: -0.0002 };

describe('placing and aiming a gate', () => {
  it('takes the heading of the drawn line at the click and stores the position without the track shift', () => {
    const drawnLine = EAST.map((p) => ({ lat: p.lat + TRACK_SHIFT.lat, lon: p.lon + TRACK_SHIFT.lon }));
    const click = drawnLine[10]!;
    const gate = placeGate(click, TRACK_SHIFT, drawnLine);
    expect(gate.heading_deg).toBeCloseTo(90, 0);
    expect(gate.width_m).toBe(30);
    expect(gate.lat).toBeCloseTo(EAST[10]!.lat, 12);
    expect(gate.lon).toBeCloseTo(EAST[10]!.lon, 12);
  });

  it('faces north where no line lies within reach of the click', () => {
    const far = offsetBy(ORIGIN, 0, 500);
    expect(placeGate(far, NO_SHIFT, EAST).heading_deg).toBe(0);
  });

  it.each([
    { name: 'north east', towards: 45, want: 45 },
    { name: 'due west', towards: 270, want: 270 },
    { name: 'just short of north rounds to 0', towards: 359.97, want: 0 },
  ])('aims at the dragged handle: $name', ({ towards, want }) => {
    const gate = placeGate(EAST[5]!, TRACK_SHIFT, EAST);
    const centre = { lat: gate.lat + TRACK_SHIFT.lat, lon: gate.lon + TRACK_SHIFT.lon };
    const handle = offsetBy(centre, towards, 40);
    const aimed = aimGate(gate, handle, TRACK_SHIFT);
    expect(aimed.heading_deg).toBeCloseTo(want, 1);
    expect(Math.round(aimed.heading_deg * 10) / 10).toBe(aimed.heading_deg);
    // Only the heading moves.
    expect([aimed.lat, aimed.lon, aimed.width_m]).toEqual([gate.lat, gate.lon, gate.width_m]);
  });

  it('keeps the heading when the handle lands on the centre', () => {
    const gate = placeGate(EAST[5]!, NO_SHIFT, EAST);
    expect(aimGate(gate, { lat: gate.lat, lon: gate.lon }, NO_SHIFT)).toEqual(gate);
  });

  it('puts the handle 40 m ahead of the drawn gate', () => {
    const gate = { lat: ORIGIN.lat, lon: ORIGIN.lon, heading_deg: 90, width_m: 30 };
    const handle = gateHandle(gate, TRACK_SHIFT);
    const centre = { lat: ORIGIN.lat + TRACK_SHIFT.lat, lon: ORIGIN.lon + TRACK_SHIFT.lon };
    expect(bearing(centre, handle)).toBeCloseTo(90, 3);
  });

  it.each([
    { heading: 95, verdict: 'aligned', hint: 'aim', colour: '#e85d04' },
    { heading: 265, verdict: 'opposed', hint: 'opposed', colour: '#ef4444' },
    { heading: 150, verdict: 'off', hint: 'aim', colour: '#e85d04' },
  ] as const)('judges a gate at $heading° on an eastward line as $verdict', ({ heading, verdict, hint, colour }) => {
    const gate = { ...EAST[10]!, heading_deg: heading, width_m: 30 };
    const v = gateVerdict(gate, NO_SHIFT, EAST);
    expect(v).toBe(verdict);
    expect(gateHint(gate, v)).toBe(hint);
    expect(gateColour(v)).toBe(colour);
  });

  it('asks for a click before a gate is placed', () => {
    expect(gateHint(null, null)).toBe('place');
  });

  it('saves only a placed gate with a name that is not blank, trimmed and on the lower-case track id', () => {
    const gate = { lat: 1, lon: 2, heading_deg: 3, width_m: 30 };
    expect(canSaveGate(null, 'Hairpin')).toBe(false);
    expect(canSaveGate(gate, '  ')).toBe(false);
    expect(canSaveGate(gate, 'Hairpin')).toBe(true);
    expect(gateRecord('5B0C6F3E-7D21-4A8E-9C4B-2F1D0E6A9B31', '  Hairpin ', gate)).toEqual({
      id: null,
      track_id: '5b0c6f3e-7d21-4a8e-9c4b-2f1d0e6a9b31',
      name: 'Hairpin',
      lat: 1,
      lon: 2,
      heading_deg: 3,
      width_m: 30,
    });
  });
});

describe('the row dots on the pair map', () => {
  it.each([
    { t: -0.1, want: -1 },
    { t: 0, want: 0 },
    { t: 0.15, want: 1 },
    { t: 0.2, want: 2 },
    { t: 99, want: 3 },
    { t: Number.NaN, want: -1 },
  ])('the point at or before $t s is $want', ({ t, want }) => {
    expect(pointAtOrBefore([0, 0.1, 0.2, 0.3], t)).toBe(want);
  });
});

function memoryStorage(initial?: string): Storage & { text(): string | null } {
  let value: string | null = initial ?? null;
  return {
    getItem: (k: string) => (k === LAYOUT_KEY ? value : null),
    setItem: (k: string, v: string) => {
      if (k === LAYOUT_KEY) value = v;
    },
    text: () => value,
  } as unknown as Storage & { text(): string | null };
}

describe('the map height of the two-lap workspace', () => {
  it.each([
    { name: 'inside the range', reported: 33.33, want: 33.3 },
    { name: 'below the range', reported: 5, want: 20 },
    { name: 'above the range', reported: 80, want: 45 },
  ])('stores a reported height $name', ({ reported, want }) => {
    const storage = memoryStorage(JSON.stringify({ analytics: 50, map: 25 }));
    expect(storeMapHeight(storage, reported)).toEqual({ analytics: 50, map: want });
    expect(JSON.parse(storage.text()!)).toEqual({ analytics: 50, map: want });
    expect(readLayout(storage).map).toBe(want);
  });

  it('leaves the stored height alone for a value that is not a number', () => {
    const storage = memoryStorage(JSON.stringify({ analytics: 50, map: 30 }));
    expect(storeMapHeight(storage, Number.NaN)).toEqual({ analytics: 50, map: 30 });
    expect(storeMapHeight(storage, '40')).toEqual({ analytics: 50, map: 30 });
  });

  it.each([
    ['the normal text keeps the range\'s least', 1, 20],
    ['125 % text', 1.25, 31.3],
    ['150 % text takes the range\'s most', 1.5, 45],
    ['an unreadable scale counts as the normal one', Number.NaN, 20],
  ])('keeps the docked map a least share at large text: %s', (_name, scale, share) => {
    expect(mapLeastShare(scale)).toBe(share);
  });

  it('starts from the defaults over an unreadable stored value and survives a refusing storage', () => {
    expect(storeMapHeight(memoryStorage('{not json'), 30)).toEqual({ analytics: 40, map: 30 });
    const refusing = { getItem: () => null, setItem: () => { throw new Error('full'); } };
    expect(storeMapHeight(refusing, 30)).toEqual({ analytics: 40, map: 30 });
    expect(storeMapHeight(null, 30)).toEqual({ analytics: 40, map: 30 });
  });
});

describe('the GPS adjustment of a recording', () => {
  const LAT = 40;
  const metresNorth = (s: LatLon) => s.lat * 111320;
  const metresEast = (s: LatLon) => s.lon * 111320 * Math.cos((LAT * Math.PI) / 180);

  it.each([
    { name: '1 m up on a north-up map', dir: 'up', step: '1m', heading: 0, north: 1, east: 0 },
    { name: '20 cm right on a north-up map', dir: 'right', step: '20cm', heading: 0, north: 0, east: 0.2 },
    { name: '1 m up on a map turned to 90°', dir: 'up', step: '1m', heading: 90, north: 0, east: 1 },
    { name: '1 m left on a map turned to 180°', dir: 'left', step: '1m', heading: 180, north: 0, east: 1 },
  ] as const)('moves $name', ({ dir, step, heading, north, east }) => {
    const drag = nudge({ lat: 0, lon: 0 }, dir, step, heading, LAT);
    expect(metresNorth(drag)).toBeCloseTo(north, 6);
    expect(metresEast(drag)).toBeCloseTo(east, 6);
  });

  it('adds steps to the drag and an up then down returns to zero', () => {
    const up = nudge({ lat: 0, lon: 0 }, 'up', '1m', 0, LAT);
    const twice = nudge(up, 'up', '1m', 0, LAT);
    expect(metresNorth(twice)).toBeCloseTo(2, 6);
    expect(nudge(up, 'down', '1m', 0, LAT)).toEqual({ lat: 0, lon: 0 });
  });

  it('saves the saved shift plus the drag and offers a reset while either is not zero', () => {
    const saved = { lat: 0.00002, lon: 0 };
    const drag = { lat: -0.00002, lon: 0.00001 };
    expect(adjustedOwn(saved, drag)).toEqual({ lat: 0, lon: 0.00001 });
    expect(shiftBody(adjustedOwn(saved, drag))).toEqual({ gps_offset_lat: 0, gps_offset_lon: 0.00001 });
    expect(canReset(saved, drag)).toBe(true);
    expect(canReset(saved, { lat: -0.00002, lon: 0 })).toBe(false);
    expect(canReset({ lat: 0, lon: 0 }, { lat: 0, lon: 0 })).toBe(false);
  });

  it('takes the effective shift from the answer, else track plus own', () => {
    const track = { lat: 0.001, lon: 0 };
    const own = { lat: 0, lon: 0.002 };
    expect(answeredEffective({ gps_shift_effective: { lat: 0.5, lon: 0.25 } }, track, own)).toEqual({ lat: 0.5, lon: 0.25 });
    expect(answeredEffective({ gps_shift_effective: { lat: 'x', lon: 1 } }, track, own)).toEqual({ lat: 0.001, lon: 0.002 });
    expect(answeredEffective(null, track, own)).toEqual({ lat: 0.001, lon: 0.002 });
  });
});
