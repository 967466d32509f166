import { describe, expect, it } from 'vitest';
import {
  channelValueAt,
  clampWindow,
  deltaOver,
  effectiveDeltaMode,
  finishSegment,
  isFullView,
  minSegmentWidth,
  rateSeries,
  sameRange,
  sections as sectionsOf,
  sectorColourOf,
  sectorCrossings,
  thumbOf,
  zoomWindow,
} from '../src/screens/compare/chart-model';
import { acceptSplit, lapLabelsOf, seriesLabel, toggleChannel, type CompareLap } from '../src/screens/compare/model';
import { addLap, driverOf, firstSession, matches, NO_FILTERS, optionValues, ownBest, videoClass, type CompareSession } from '../src/screens/compare/picker-model';
import { eligible, replayAvailable, unavailableSentences, type ContextMember } from '../src/screens/compare/scope-model';
import { pickTrack, suggestionGroups } from '../src/screens/compare/landing-model';
import { readBoundaries, readoutLine, readoutTime } from '../src/screens/compare/map';
import type { SessionListEntry, SessionVideoStatus } from '../src/lib/backend/types';
import { advance, clockText, reset, restart, seek, seekBy, START, step, toggle } from '../src/screens/compare/replay-clock';
import { createCursorStore } from '../src/screens/compare/cursor';
import { addShift, differs, isZero, listLabels, readShiftEntry, stepShift } from '../src/lib/map/gps-shifts';

function lap(id: string, samples: { d: number; t: number; v?: Record<string, number | null> }[], extra: Partial<CompareLap> = {}): CompareLap {
  return {
    lap_id: id,
    session_id: 's',
    session_date: '2024-05-01',
    session_name: 'n',
    lap_number: 3,
    lap_time_ms: 60000,
    driver_name: 'Ana Ruiz',
    driver_short_name: 'ANA',
    data: samples.map((s) => ({ distance_meters: s.d, elapsed_seconds: s.t, channels: s.v ?? {}, gps_lat: null, gps_lon: null })),
    ...extra,
  };
}

describe('the shared view window', () => {
  it('zooms in around the pointer and back out to the full view', () => {
    const w = zoomWindow(null, 1000, 250, -1)!;
    expect(w.end - w.start).toBeCloseTo(1000 / 1.2);
    // The place under the pointer stays where it was.
    expect((250 - w.start) / (w.end - w.start)).toBeCloseTo(0.25);
    expect(zoomWindow(w, 1000, 250, 1)).toBeNull();
  });
  it('never grows wider than the axis nor leaves it', () => {
    expect(clampWindow({ start: -50, end: 100 }, 1000)).toEqual({ start: 0, end: 150 });
    expect(clampWindow({ start: 950, end: 1100 }, 1000)).toEqual({ start: 850, end: 1000 });
    expect(clampWindow({ start: -10, end: 5000 }, 1000)).toEqual({ start: 0, end: 1000 });
  });
  it('counts a window within 0.01 of the axis as the full view', () => {
    expect(isFullView({ start: 0.005, end: 999.995 }, 1000)).toBe(true);
    expect(isFullView({ start: 0.5, end: 1000 }, 1000)).toBe(false);
    expect(isFullView(null, 1000)).toBe(true);
  });
  it('keeps the pan bar thumb at least 2 % wide', () => {
    expect(thumbOf({ start: 500, end: 501 }, 1000).width).toBe(0.02);
    expect(thumbOf({ start: 999, end: 1000 }, 1000).left).toBeCloseTo(0.98);
  });
});

describe('delta modes and ranges', () => {
  it('shows the cumulative delta whenever the axis is time', () => {
    expect(effectiveDeltaMode('rate', 'time')).toBe('cumulative');
    expect(effectiveDeltaMode('rate', 'distance')).toBe('rate');
  });
  it('turns a steady loss into a steady negative rate per 100 m', () => {
    // 0.1 s lost every 10 m: 1 s per 100 m, shown as losing.
    const points = Array.from({ length: 20 }, (_, i) => ({ position: i * 10, delta_seconds: i * 0.1 }));
    const rate = rateSeries(points);
    expect(rate).toHaveLength(20);
    for (const p of rate) expect(p.delta_seconds).toBeCloseTo(-1);
    expect(rateSeries(points.slice(0, 2))).toEqual([]);
  });
  it('gives the delta over a range in either order, and none for an empty range', () => {
    const points = [
      { position: 0, delta_seconds: 0 },
      { position: 100, delta_seconds: 0.5 },
      { position: 200, delta_seconds: 0.2 },
    ];
    expect(deltaOver(points, { start: 0, end: 100 })).toBeCloseTo(0.5);
    expect(deltaOver(points, { start: 200, end: 100 })).toBeCloseTo(-0.3);
    expect(deltaOver(points, { start: 50, end: 50 })).toBeNull();
    expect(deltaOver(points.slice(0, 1), { start: 0, end: 100 })).toBeNull();
  });
});

describe('the segment', () => {
  it.each([
    { name: 'distance axis uses 4 m on a short lap', maxX: 400, align: 'distance' as const, width: 4 },
    { name: 'distance axis uses half a percent on a long lap', maxX: 2000, align: 'distance' as const, width: 10 },
    { name: 'time axis uses half a second', maxX: 60, align: 'time' as const, width: 0.5 },
    { name: 'an empty axis uses 4', maxX: 0, align: 'time' as const, width: 4 },
  ])('minimum width: $name', ({ maxX, align, width }) => {
    expect(minSegmentWidth(maxX, align)).toBeCloseTo(width);
  });
  it('clears a drag narrower than the minimum and clamps a wide one to the axis', () => {
    expect(finishSegment({ start: 100, end: 103 }, 1000, 'distance')).toBeNull();
    expect(finishSegment({ start: 900, end: -20 }, 1000, 'distance')).toEqual({ start: 0, end: 900 });
  });
});

describe('sectors', () => {
  const ref = lap('r', [
    { d: 0, t: 0 },
    { d: 100, t: 10 },
    { d: 300, t: 20 },
    { d: 600, t: 30 },
  ]);
  it('places crossings on the distance axis between the samples around each boundary time', () => {
    const c = sectorCrossings([15000, 10000, 5000], ref, 'distance');
    expect(c.map((x) => x.label)).toEqual(['S1|S2', 'S2|S3']);
    expect(c[0].position).toBeCloseTo(200);
    expect(c[1].position).toBeCloseTo(450);
    expect(c[1].sector).toBe(3);
  });
  it('uses the times themselves on the time axis, and none with one sector', () => {
    expect(sectorCrossings([15000, 10000], ref, 'time').map((x) => x.position)).toEqual([15]);
    expect(sectorCrossings([15000], ref, 'time')).toEqual([]);
  });
  it('gives two sections from one crossing and no chips without crossings', () => {
    const s = sectionsOf([{ position: 200, label: 'S1|S2', sector: 2 }], 600);
    expect(s).toEqual([
      { start: 0, end: 200, label: 'S1' },
      { start: 200, end: 600, label: 'S2' },
    ]);
    expect(sectionsOf([], 600)).toEqual([]);
    expect(sameRange(s[0], { start: 0, end: 200 + 1e-7 })).toBe(true);
  });
  it('colours sectors from the page, three round, with fallbacks', () => {
    expect(sectorColourOf(4, () => '')).toBe('#ff3b30');
    expect(sectorColourOf(2, (n) => (n === '--sector-2' ? ' #123456 ' : ''))).toBe('#123456');
    expect(sectorColourOf(0, () => '')).toBe('#ff3b30');
  });
});

describe('a channel at the cursor', () => {
  const l = lap('a', [
    { d: 0, t: 0, v: { rpm: 1000 } },
    { d: 10, t: 1, v: { rpm: null } },
    { d: 20, t: 2, v: { rpm: 3000 } },
    { d: 30, t: 3, v: {} },
  ]);
  const xs = [0, 10, 20, 30];
  it('interpolates between the nearest samples that carry a value', () => {
    expect(channelValueAt(l, xs, 'rpm', 10)).toBeCloseTo(2000);
    expect(channelValueAt(l, xs, 'rpm', 20)).toBe(3000);
    expect(channelValueAt(l, xs, 'rpm', 30)).toBe(3000);
  });
  it('gives no value for a lap without the channel, so it gets no row', () => {
    expect(channelValueAt(l, xs, 'speed', 10)).toBeNull();
  });
});

describe('legend and layout rules', () => {
  it('never turns off the last channel', () => {
    expect(toggleChannel(['rpm'], 'rpm')).toEqual(['rpm']);
    expect(toggleChannel(['rpm', 'speed'], 'rpm')).toEqual(['speed']);
    expect(toggleChannel(['rpm'], 'speed')).toEqual(['rpm', 'speed']);
  });
  it.each([
    { name: 'a real split', charts: 60, map: 40, ok: true },
    { name: 'within 0.01 of 100', charts: 69.995, map: 30, ok: true },
    { name: 'not adding up', charts: 60, map: 30, ok: false },
    { name: 'out of range', charts: 120, map: -20, ok: false },
    { name: 'not a number', charts: Number.NaN, map: 30, ok: false },
  ])('split: $name', ({ charts, map, ok }) => {
    expect(acceptSplit(charts, map) !== null).toBe(ok);
  });
  it('labels laps as the session pages do once the session’s laps are known', () => {
    const out = lap('o', [], { session_id: 's1', lap_number: 1 });
    const first = lap('r', [], { session_id: 's1', lap_number: 2 });
    const sessionLaps = new Map([
      [
        's1',
        [
          { id: 'o', lap_number: 1, lap_type: 'out_lap' },
          { id: 'r', lap_number: 2, lap_type: 'racing' },
        ],
      ],
    ]);
    const labels = lapLabelsOf([out, first], new Map(), sessionLaps);
    expect(labels.get('o')).toBe('Out lap');
    expect(labels.get('r')).toBe('L1');
  });
  it('labels laps by racing number, else by their own number', () => {
    const a = lap('a', []);
    const b = lap('b', [], { driver_short_name: null, driver_name: null });
    const labels = lapLabelsOf([a, b], new Map([['a', 2]]));
    expect(labels.get('a')).toBe('L2');
    expect(labels.get('b')).toBe('L3');
    expect(seriesLabel(a, 'L2')).toBe('ANA L2');
    expect(seriesLabel(b, 'L3')).toBe('L3');
  });
});

function session(id: string, extra: Partial<CompareSession> = {}): CompareSession {
  return {
    id,
    name: id,
    date: '2024-05-18',
    session_time: '10:00:00',
    start_utc: null,
    utc_offset_minutes: null,
    track_name: 'Ring',
    track_short_name: null,
    track_city: null,
    driver_short_name: null,
    pilot: null,
    kart_profile_name: null,
    session_type: null,
    class: null,
    label: null,
    lap_count: 3,
    best_lap_id: null,
    best_lap_time_ms: null,
    racing_laps: [],
    ...extra,
  };
}

describe('the lap picker', () => {
  it('adds a lap once and never beyond ten', () => {
    expect(addLap(['a'], 'a')).toEqual(['a']);
    expect(addLap(['a'], 'b')).toEqual(['a', 'b']);
    const ten = Array.from({ length: 10 }, (_, i) => `l${i}`);
    expect(addLap(ten, 'x')).toEqual(ten);
  });
  it('finds the own best among sessions that have one', () => {
    const list = [
      session('a', { best_lap_id: 'la', best_lap_time_ms: 61000 }),
      session('b', { best_lap_id: null, best_lap_time_ms: 50000 }),
      session('c', { best_lap_id: 'lc', best_lap_time_ms: 60500 }),
    ];
    expect(ownBest(list)).toBe('lc');
    expect(ownBest([session('x')])).toBeNull();
  });
  it('opens on the session holding a compared lap', () => {
    const list = [session('a'), session('b', { racing_laps: [{ id: 'l1', lap_number: 2, lap_time_ms: 1 }] })];
    expect(firstSession(list, ['l1'])).toBe('b');
    expect(firstSession(list, [])).toBe('a');
  });
  it('takes the driver from the overview first, then the pilots, then the short name', () => {
    const s = session('a', { pilot: 'Pilot', driver_short_name: 'PIL' });
    expect(driverOf(s, { driver_name: 'Overview' } as unknown as SessionListEntry)).toBe('Overview');
    expect(driverOf(s, undefined)).toBe('Pilot');
    expect(driverOf(session('b', { driver_short_name: 'SH' }), undefined)).toBe('SH');
  });
  it.each([
    { name: 'while reading', statuses: undefined, want: 'loading' },
    { name: 'unreadable', statuses: null, want: 'unavailable' },
    { name: 'no recording', statuses: new Map(), want: 'none' },
    { name: 'attached only', statuses: new Map([['a', { kind: 'attached', coverage: null }]]), want: 'needsAlignment' },
    { name: 'synced, full', statuses: new Map([['a', { kind: 'synced', coverage: 1 }]]), want: 'full' },
    { name: 'synced, partial', statuses: new Map([['a', { kind: 'synced', coverage: 0.4 }]]), want: 'incomplete' },
    { name: 'synced, unknown', statuses: new Map([['a', { kind: 'synced', coverage: null }]]), want: 'unknownCoverage' },
  ])('video status: $name', ({ statuses, want }) => {
    expect(videoClass(statuses as Map<string, SessionVideoStatus> | null | undefined, 'a')).toBe(want);
  });
  it('filters by search, by value and leaves loading statuses out of a status filter', () => {
    const row = { session: session('a', { kart_profile_name: 'Tony Kart' }), driver: 'Ana', title: 'Ring - 18/05/2024', video: 'loading' as const };
    expect(matches(row, { ...NO_FILTERS, search: 'tony' })).toBe(true);
    expect(matches(row, { ...NO_FILTERS, search: 'bruno' })).toBe(false);
    expect(matches(row, { ...NO_FILTERS, types: [''] })).toBe(true);
    expect(matches(row, { ...NO_FILTERS, types: ['race'] })).toBe(false);
    expect(matches(row, { ...NO_FILTERS, video: ['none'] })).toBe(false);
  });
  it('lists known options first and the unassigned one last', () => {
    expect(optionValues(['race', null, 'zzz', 'testing'], ['testing', 'race'])).toEqual(['testing', 'race', 'zzz', '']);
  });
});

describe('the full-session scope', () => {
  const m = (extra: Partial<ContextMember>): ContextMember => ({ session_id: 's', gps_start_utc: '2024-05-18T10:00:00Z', sync_fidelity: 'gps', ...extra });
  it.each([
    { name: 'gps clock', member: m({}), ok: true },
    { name: 'suspect with an offset', member: m({ sync_fidelity: 'suspect', sync_offset_ms: 120 }), ok: true },
    { name: 'suspect without an offset', member: m({ sync_fidelity: 'suspect', sync_offset_ms: null }), ok: false },
    { name: 'no start', member: m({ gps_start_utc: '' }), ok: false },
    { name: 'device clock', member: m({ sync_fidelity: 'device' }), ok: false },
  ])('eligible: $name', ({ member, ok }) => {
    expect(eligible(member)).toBe(ok);
  });
  it('needs two eligible members and names those that cannot take part', () => {
    expect(replayAvailable({ members: [m({}), m({})] })).toBe(true);
    expect(replayAvailable({ members: [m({}), m({ sync_fidelity: 'device', driver_name: 'Bruno', track_name: 'Ring', session_date: '' })] })).toBe(false);
    const [sentence] = unavailableSentences({ members: [m({}), m({ sync_fidelity: 'device', driver_name: 'Bruno', track_name: 'Ring', session_date: '' })] }, false);
    expect(sentence).toBe('Bruno, Ring cannot be shown in real time next to another kart: Velmora does not know its start time to the second. Comparing laps still works.');
    expect(unavailableSentences({ members: [m({ sync_fidelity: 'device', session_date: '' })] }, false)[0]).toMatch(/^This recording cannot/);
    expect(unavailableSentences(null, true)).toEqual(['Session data could not be loaded. Reopen the session to try again.']);
    expect(unavailableSentences({ members: [m({})] }, false)[0]).toMatch(/^The real-time replay needs at least two karts/);
  });
});

describe('the landing page and the map', () => {
  it('selects the remembered track while it is listed, else the first', () => {
    expect(pickTrack([{ id: 'a' }, { id: 'b' }], 'b')).toBe('b');
    expect(pickTrack([{ id: 'a' }], 'gone')).toBe('a');
    expect(pickTrack([], 'gone')).toBeNull();
  });
  it('groups suggestions by kind and drops unknown kinds', () => {
    const g = suggestionGroups([
      { kind: 'engine_rebuild', lap_ids: ['a'] },
      { kind: 'progress_vs_track_best', lap_ids: ['b'] },
      { kind: 'other', lap_ids: ['c'] },
    ]);
    expect(g.map((x) => x.title)).toEqual(['Progress', 'Engines']);
  });
  it('reads sector boundaries and skips unreadable ones', () => {
    expect(readBoundaries({ boundaries: [{ lat: 1, lon: 2, heading: 90 }, { lat: 'x' }, null] })).toEqual([{ lat: 1, lon: 2, heading: 90 }]);
    expect(readBoundaries(null)).toEqual([]);
  });
  it('writes the readout with a dash for what is missing', () => {
    const l = lap('a', [{ d: 0, t: 62.34, v: { speed: 88.25, rpm: 11234.6, egt: 601.4 } }]);
    expect(readoutLine(l, l.data[0])).toEqual(['ANA', '88.3 km/h', '11235 rpm', '-', '601C', '1:02.3']);
    expect(readoutTime(59.96)).toBe('1:00.0');
  });
});

describe('the lap replay clock', () => {
  it('plays at its speed, at most a quarter second a frame, and stops at the end', () => {
    let s = toggle(START, 10);
    expect(s.isPlaying && s.isActive).toBe(true);
    s = advance({ ...s, speed: 2 }, 0.1, 10);
    expect(s.time).toBeCloseTo(0.2);
    s = advance(s, 5, 10);
    expect(s.time).toBeCloseTo(0.7);
    s = advance({ ...s, time: 9.9 }, 0.2, 10);
    expect(s).toMatchObject({ time: 10, isPlaying: false });
  });
  it('starts again from 0 when played at the end, and counts every jump', () => {
    const s = toggle({ ...START, time: 10 }, 10);
    expect(s).toMatchObject({ time: 0, isPlaying: true, seekRevision: 1 });
    expect(seekBy(s, -3, 10).time).toBe(0);
    expect(seek(s, 99, 10).time).toBe(10);
    expect(step({ ...s, time: 5 }, -3, 10)).toMatchObject({ time: 3.5, isPlaying: false });
    expect(reset(s)).toMatchObject({ time: 0, isActive: false });
    expect(restart(s)).toMatchObject({ time: 0, isActive: true, isPlaying: false });
  });
  it.each([
    { name: 'one decimal, padded', t: 65.34, text: '1:05.3' },
    { name: 'a minute from rounding', t: 59.96, text: '1:00.0' },
    { name: 'negative is zero', t: -4, text: '0:00.0' },
    { name: 'not a number is zero', t: Number.NaN, text: '0:00.0' },
  ])('clock text: $name', ({ t, text }) => {
    expect(clockText(t)).toBe(text);
  });
  it('lets a hover win over the replay time and gives the replay time back when it leaves', () => {
    const c = createCursorStore();
    c.setBase(12);
    expect(c.get()).toBe(12);
    c.set(3);
    expect(c.get()).toBe(3);
    c.set(null);
    expect(c.get()).toBe(12);
  });
});

describe('GPS shifts on the compare map', () => {
  it('adds shifts and drops the dust of rounding', () => {
    expect(addShift({ lat: 1e-5, lon: 2e-5 }, { lat: -1e-5 + 1e-12, lon: 0 })).toEqual({ lat: 0, lon: 2e-5 });
    expect(isZero({ lat: 5e-10, lon: -5e-10 })).toBe(true);
    expect(differs({ lat: 0, lon: 0 }, { lat: 2e-9, lon: 0 })).toBe(true);
    expect(differs({ lat: 0, lon: 0 }, { lat: 5e-10, lon: 0 })).toBe(false);
  });
  it('reads a session’s shifts, unreadable parts as zero', () => {
    expect(readShiftEntry({ gps_shift_track: { lat: 1e-5, lon: null }, gps_offset_lat: 2e-5, gps_offset_lon: Number.NaN })).toEqual({
      track: { lat: 1e-5, lon: 0 },
      own: { lat: 2e-5, lon: 0 },
      laps: [],
    });
    expect(readShiftEntry(null)).toEqual({ track: { lat: 0, lon: 0 }, own: { lat: 0, lon: 0 }, laps: [] });
    const laps = readShiftEntry({ laps: [{ id: 'b', lap_number: 2, lap_type: 'racing' }, { id: 'a', lap_number: 1, lap_type: 'out_lap' }, { id: 7 }] }).laps;
    expect(laps.map((l) => l.id)).toEqual(['a', 'b']);
  });
  it('moves a step up as north on an unturned map and as west on a map turned a quarter', () => {
    const north = stepShift(0, 1, 0, 0);
    expect(north.lat * 111_320).toBeCloseTo(1);
    expect(north.lon).toBeCloseTo(0);
    const turned = stepShift(0, 1, 90, 0);
    expect(turned.lon * 111_320).toBeCloseTo(1);
    expect(turned.lat).toBeCloseTo(0);
  });
  it('lists the failed targets with “and” before the last', () => {
    expect(listLabels(['ANA L1'])).toBe('ANA L1');
    expect(listLabels(['A', 'B', 'C'])).toBe('A, B and C');
  });
});
