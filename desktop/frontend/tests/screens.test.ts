import { describe, expect, it } from 'vitest';
import type { CompareContext, ImportReport, LibrarySessionRow, SessionDetailLap, SessionListEntry } from '../src/lib/backend/types';
import { sessionClockFrom, timeLine } from '../src/screens/session/clock';
import { firstVisibleRow, keepCorrecting, restoredTop } from '../src/screens/sessions/scroll-memory';
import { Catalogue, consoleFailureSink } from '../src/lib/i18n/catalogue';
import {
  driveSize,
  groupByDayAndDriver,
  importNotice,
  importedSerials,
  moveProgressText,
  moveTimeLeft,
  planTitle,
  sessionsOfSerial,
  videoCount,
  usedPercent,
} from '../src/screens/library/model';
import { bestLap, bestSectorsFrom, flagLaps, lapCounts, lapRows, nearBest, nextTryIn, toggleTicked, withSectorTimes } from '../src/screens/session/laps';
import { buildOutline, fitOutline } from '../src/lib/map/track-outline';
import {
  EMPTY_DRAFT,
  bulkRequests,
  chosenFields,
  comparePickable,
  defaultView,
  driverSuggestions,
  groupRows,
  joinNames,
  listRequest,
  matchesSearch,
  pageSpan,
  viewFromQuery,
  viewToQuery,
  withFilters,
} from '../src/screens/sessions/view';

const en = Catalogue.build('en', consoleFailureSink(() => {}));
const libraryT = en.scope('library');

function row(over: Partial<LibrarySessionRow>): LibrarySessionRow {
  return {
    id: 'x',
    name: 'n',
    session_date: '2024-05-01',
    session_time: null,
    track_name: 'T',
    track_short_name: null,
    pilot: null,
    lap_count: 0,
    best_lap_time_ms: null,
    sync_state: 'pending',
    cloud_id: null,
    device_id: null,
    video: 'none',
    ...over,
  };
}

function report(outcome: ImportReport['outcome'], over: Partial<ImportReport> = {}): ImportReport {
  return { path: '/f', outcome, session_id: outcome === 'failed' ? null : 's', lap_count: 0, error: outcome === 'failed' ? 'bad file' : null, device_id: null, ...over };
}

describe('library: sessions by day and driver', () => {
  it('keeps the back end’s day order and the first appearance of each driver, also when a day comes back', () => {
    const days = groupByDayAndDriver([
      row({ id: 'a', session_date: '2024-05-02', pilot: 'Ana' }),
      row({ id: 'b', session_date: '2024-05-02', pilot: null }),
      row({ id: 'c', session_date: '2024-05-01', pilot: 'Ben' }),
      row({ id: 'd', session_date: '2024-05-02', pilot: 'Ana' }),
    ]);
    expect(days.map((d) => d.date)).toEqual(['2024-05-02', '2024-05-01']);
    expect(days[0]!.drivers.map((g) => [g.pilot, g.sessions.map((s) => s.id)])).toEqual([
      ['Ana', ['a', 'd']],
      [null, ['b']],
    ]);
  });
});

describe('library: the import notice', () => {
  it.each([
    ['one new and one known file', [report('imported'), report('duplicate')], '1 imported. 1 already here.'],
    [
      'every file failed, each named',
      [report('failed', { path: '/cards/a/session_03.xrk', error: 'not a logger file' }), report('failed', { path: 'C:\\logs\\b.drk', error: 'truncated' })],
      '0 imported. 2 failed: session_03.xrk: not a logger file; b.drk: truncated.',
    ],
    ['nothing new', [], '0 imported.'],
    [
      'failures given as whole sentences',
      [report('imported'), report('failed', { path: '/x/one.xrk', error: 'The file is not a logger file.' }), report('failed', { path: '/x/two.xrk', error: 'The file ends early. ' })],
      '1 imported. 2 failed: one.xrk: The file is not a logger file; two.xrk: The file ends early.',
    ],
    ['one failure that is a sentence', [report('failed', { path: '/media/card/m.xrk', error: 'io: No space left on device.' })], '0 imported. 1 failed: m.xrk: io: No space left on device.'],
    ['a failure without a path or without an error', [report('failed', { path: '', error: 'parse: bad' }), report('failed', { path: '/f/z.xrk', error: null })], '0 imported. 2 failed: parse: bad; z.xrk.'],
  ])('%s', (_name, reports, text) => {
    expect(importNotice(reports, libraryT)).toBe(text);
  });

  it('asks once per new logger, in order of first appearance, and pilots only its imported sessions', () => {
    const reports = [
      report('imported', { device_id: 'B2', session_id: 's1' }),
      report('imported', { device_id: 'A1', session_id: 's2' }),
      report('imported', { device_id: 'B2', session_id: 's3' }),
      report('duplicate', { device_id: 'C3' }),
    ];
    expect(importedSerials(reports)).toEqual(['B2', 'A1']);
    expect(sessionsOfSerial(reports, 'B2')).toEqual(['s1', 's3']);
  });
});

describe('library: drive figures', () => {
  it.each([
    [999_999_999_999, '1000.0 GB'],
    [1e12, '1.0 TB'],
    [12_345_000_000, '12.3 GB'],
    [0, '0.0 GB'],
  ])('%d bytes read %s', (bytes, text) => expect(driveSize(bytes)).toBe(text));

  // The video folder's sizes take the video screens' one rule: GB from 0.95 GB, MB below, and a
  // done part in its total's unit.
  it.each([
    ['moving', 12e6, 36e6, 'Moving videos · 12.0 of 36.0 MB'],
    ['moving', 2e9, 8e9, 'Moving videos · 2.0 of 8.0 GB'],
    ['checking', 300e6, 1.25e9, 'Checking a copy · 0.3 of 1.3 GB'],
    ['checking', 0, 949e6, 'Checking a copy · 0.0 of 949.0 MB'],
  ] as const)('the %s line at %d of %d bytes reads %s', (phase, done, total, text) => expect(moveProgressText(phase, done, total, en.scope('library.videos'))).toBe(text));

  it.each([
    ['one small video', () => videoCount(1, 36e6, libraryT), '1 video (36.0 MB)'],
    ['videos of gigabytes', () => videoCount(3, 12.4e9, libraryT), '3 videos (12.4 GB)'],
    ['a move of the folder alone', () => planTitle({ kind: 'move', target: '/media/big', from: '/home/v', videos: 0, files: 2, total_bytes: 4e6, same_drive: true }, libraryT), 'Move the video folder (4.0 MB) to /media/big?'],
  ])('%s names its size', (_what, text, expected) => expect(text()).toBe(expected));

  it('clamps the used share and has none without a size', () => {
    expect(usedPercent(25, 100)).toBe(75);
    expect(usedPercent(150, 100)).toBe(0);
    expect(usedPercent(0, 0)).toBeNull();
  });

  it.each([
    ['before three seconds', 10, 100, 2999, { kind: 'none' }],
    ['while nothing is done', 0, 100, 10_000, { kind: 'none' }],
    ['under a minute', 50, 100, 30_000, { kind: 'underMinute' }],
    ['about one minute', 50, 100, 70_000, { kind: 'minutes', minutes: 1 }],
    ['about three minutes', 25, 100, 60_000, { kind: 'minutes', minutes: 3 }],
  ])('time left %s', (_name, done, total, elapsed, left) => expect(moveTimeLeft(done, total, elapsed)).toEqual(left));
});

function entry(over: Partial<SessionListEntry>): SessionListEntry {
  return {
    id: 'x',
    name: 'n',
    track_name: 'T',
    track_short_name: null,
    track_city: null,
    track_id: null,
    session_date: '2024-05-01',
    session_time: null,
    start_utc: null,
    end_utc: null,
    utc_offset_minutes: null,
    file_type: 'xrk',
    weather: null,
    lap_count: 3,
    best_lap_time_ms: null,
    best_lap_id: null,
    duration_secs: null,
    vehicle: null,
    racer: null,
    archived: false,
    import_status: 'ready',
    label: null,
    ...over,
  };
}

describe('sessions: the view and the address', () => {
  it('writes only what differs from the defaults, keys sorted; "day" is left out, "none" written', () => {
    expect(viewToQuery(defaultView())).toBe('');
    const v = defaultView();
    v.filters.group_by = 'none';
    v.filters.lists.track_id = ['t2', 't1'];
    v.filters.unassigned = true;
    v.search = 'fuji';
    v.archived = true;
    expect(viewToQuery(v)).toBe('archived=1&group_by=none&q=fuji&track_id=t2%2Ct1&unassigned=1');
  });

  it('reads its own address back', () => {
    const v = withFilters(defaultView(), (f) => ({ ...f, sort_by: 'track', sort_dir: 'asc', per_page: 50, single: { date_from: '2024-01-01' }, lists: { class: ['kz', 'ok'] } }));
    v.filters.page = 3;
    expect(viewFromQuery(viewToQuery(v))).toEqual(v);
  });

  it('refuses unknown values and turns track_unassigned into the list token', () => {
    const v = viewFromQuery('sort_dir=up&group_by=week&page=0&per_page=-5&sort_by=colour&track_id=a,%20,b&track_unassigned=1');
    expect(v.filters.sort_dir).toBe('desc');
    expect(v.filters.group_by).toBe('day');
    expect(v.filters.page).toBe(1);
    expect(v.filters.per_page).toBe(500);
    expect(v.filters.sort_by).toBe('date');
    expect(v.filters.lists.track_id).toEqual(['a', 'b', 'unassigned']);
  });

  it('asks the list route without "day", with archived ones only on request, and every filter change goes to page 1', () => {
    const v = withFilters({ ...defaultView(), archived: true }, (f) => ({ ...f, page: 4, lists: { weather: ['dry', 'unassigned'] } }));
    expect(v.filters.page).toBe(1);
    const q = listRequest(v);
    expect(q.group_by).toBeUndefined();
    expect(q.include_archived).toBe(true);
    expect(q.weather).toEqual(['dry', 'unassigned']);
    expect(listRequest({ ...v, filters: { ...v.filters, group_by: 'month' } }).group_by).toBe('month');
    expect(listRequest({ ...v, filters: { ...v.filters, group_by: 'none' } }).group_by).toBeUndefined();
  });

  it('searches the track, its shown name, the name, vehicle, driver and label, ignoring case', () => {
    const r = entry({ track_name: 'Unnamed track 4', track_city: 'Oyama', vehicle: 'KZ Red', label: 'Race 2' });
    expect(matchesSearch(r, 'oyama')).toBe(true);
    expect(matchesSearch(r, 'kz red')).toBe(true);
    expect(matchesSearch(r, 'RACE')).toBe(true);
    expect(matchesSearch(r, 'suzuka')).toBe(false);
  });
});

describe('sessions: groups', () => {
  const rows = [
    entry({ id: 'a', session_date: '2024-05-02', session_time: '09:10' }),
    entry({ id: 'b', session_date: '2024-05-01', session_time: '1:30 PM' }),
    entry({ id: 'c', session_date: '2024-05-02', session_time: '14:05' }),
    entry({ id: 'd', session_date: '2024-05-02' }),
    entry({ id: 'e', session_date: '2024-05-01', start_utc: '2024-05-01T12:00:00Z', utc_offset_minutes: 120 }),
  ];

  it('groups by day in order of first appearance, latest start first, rows without a start last', () => {
    const groups = groupRows(rows, 'date', 'day');
    expect(groups.map((g) => [g.key, g.rows.map((r) => r.id)])).toEqual([
      ['2024-05-02', ['c', 'a', 'd']],
      ['2024-05-01', ['e', 'b']],
    ]);
  });

  it('makes one list when sorted by upload, whatever the grouping', () => {
    expect(groupRows(rows, 'uploaded', 'day')).toHaveLength(1);
    expect(groupRows(rows, 'date', 'none')[0]!.rows.map((r) => r.id)).toEqual(['a', 'b', 'c', 'd', 'e']);
  });

  it('groups by month and by track', () => {
    expect(groupRows(rows, 'date', 'month').map((g) => g.key)).toEqual(['2024-05']);
    expect(groupRows([entry({ id: 'a', track_name: 'X' }), entry({ id: 'b', track_name: 'Y' }), entry({ id: 'c', track_name: 'X' })], 'date', 'track').map((g) => g.key)).toEqual(['X', 'Y']);
  });

  it('spans the page', () => {
    expect(pageSpan(2, 25, 60)).toEqual({ first: 26, last: 50, total: 60 });
    expect(pageSpan(3, 25, 60)).toEqual({ first: 51, last: 60, total: 60 });
    expect(pageSpan(1, 25, 0)).toEqual({ first: 0, last: 0, total: 0 });
  });
});

describe('sessions: compare and bulk choices', () => {
  it('picks only sessions with a track and a best lap, then only on the same track, at most two', () => {
    const a = entry({ id: 'a', track_id: 't1', best_lap_id: 'l1' });
    const b = entry({ id: 'b', track_id: 't2', best_lap_id: 'l2' });
    const c = entry({ id: 'c', track_id: 't1', best_lap_id: 'l3' });
    const d = entry({ id: 'd', track_id: 't1', best_lap_id: 'l4' });
    expect(comparePickable(entry({ id: 'z', track_id: 't1' }), [])).toBe(false);
    expect(comparePickable(b, [a])).toBe(false);
    expect(comparePickable(c, [a])).toBe(true);
    expect(comparePickable(d, [a, c])).toBe(false);
  });

  it('links a driver named in other letter case instead of writing a pilot', () => {
    const selected = [entry({ id: 'a', pilot: 'ana' }), entry({ id: 'b', driver_id: 'd9' })];
    const drivers = [{ id: 'd1', name: 'Ana López' }];
    expect(bulkRequests('driver', { ...EMPTY_DRAFT, driver: { kind: 'name', name: 'ana lópez' } }, selected, drivers)).toEqual([
      { kind: 'bulk', route: 'driver', ids: ['a', 'b'], body: { driver_id: 'd1' } },
    ]);
  });

  it('writes another name as the pilot where it differs, then unlinks the linked drivers', () => {
    const selected = [entry({ id: 'a', pilot: 'Ben' }), entry({ id: 'b', pilot: 'ben', driver_id: 'd9' }), entry({ id: 'c' })];
    expect(bulkRequests('driver', { ...EMPTY_DRAFT, driver: { kind: 'name', name: 'Ben' } }, selected, [])).toEqual([
      { kind: 'bulk', route: 'pilot', ids: ['c'], body: { pilot: 'Ben' } },
      { kind: 'bulk', route: 'driver', ids: ['b'], body: { driver_id: null } },
    ]);
  });

  it('"No driver" unlinks and clears the pilots typed by hand', () => {
    const selected = [entry({ id: 'a', driver_id: 'd1' }), entry({ id: 'b', pilot: 'Cy', pilot_source: 'manual' }), entry({ id: 'c', pilot: 'Dee', pilot_source: 'device' })];
    expect(bulkRequests('driver', { ...EMPTY_DRAFT, driver: { kind: 'none' } }, selected, [])).toEqual([
      { kind: 'bulk', route: 'driver', ids: ['a'], body: { driver_id: null } },
      { kind: 'racer', id: 'b' },
    ]);
  });

  it('runs the chosen fields in their order and names them', () => {
    const draft = { ...EMPTY_DRAFT, weather: 'wet', label: '', track: 't1', class: 'clear' };
    expect(chosenFields(draft)).toEqual(['track', 'label', 'class', 'weather']);
    expect(bulkRequests('label', draft, [entry({ id: 'a' })], [])[0]).toMatchObject({ route: 'label', body: { label: null } });
    expect(bulkRequests('class', draft, [entry({ id: 'a' })], [])[0]).toMatchObject({ route: 'class', body: { class: null } });
    expect(joinNames(['Track'], 'and')).toBe('Track');
    expect(joinNames(['Track', 'Label', 'Class'], 'and')).toBe('Track, Label and Class');
  });

  it('suggests drivers first, then pilots not already named', () => {
    expect(driverSuggestions([{ name: 'Ana' }, { name: 'Ben' }], ['ana', 'Cy', ' ', 'cy'])).toEqual(['Ana', 'Ben', 'Cy']);
  });
});

function lap(n: number, type: string, ms: number, over: Partial<SessionDetailLap> = {}): SessionDetailLap {
  return {
    id: `l${n}`,
    lap_number: n,
    lap_time_ms: ms,
    delta_to_best_ms: null,
    sector_times: null,
    is_best_lap: false,
    lap_type: type,
    needs_check: false,
    role_uncertain_reason: null,
    top_speed_kmh: null,
    ...over,
  };
}

describe('session: laps', () => {
  const laps = [lap(1, 'formation', 90000), lap(2, 'racing', 61000), lap(3, 'racing', 60500), lap(4, 'dnf', 0), lap(5, 'racing', 60700), lap(6, 'in_lap', 80000)];

  it('marks both flag laps when a formation lap exists and the last lap is an in-lap', () => {
    expect(flagLaps(laps)).toEqual({ green: 'l2', checkered: 'l5' });
    expect(flagLaps(laps.slice(1, 5))).toEqual({ green: null, checkered: null });
  });

  it('takes the fastest racing lap with a time and counts the laps near it', () => {
    expect(bestLap(laps)?.id).toBe('l3');
    expect(bestLap([lap(1, 'out_lap', 50000), lap(2, 'racing', 0)])).toBeNull();
    expect(nearBest(laps)).toEqual({ near: 2, timed: 3 });
    expect(lapCounts(laps)).toEqual({ total: 6, race: 4, out: 0, in: 1 });
  });

  it('labels race laps by their number and the others by role', () => {
    const rows = lapRows(laps, 'l3', 0);
    expect(rows.map((r) => r.label)).toEqual([
      { kind: 'role', role: 'formation' },
      { kind: 'race', n: 1 },
      { kind: 'race', n: 2 },
      { kind: 'race', n: 3 },
      { kind: 'race', n: 4 },
      { kind: 'role', role: 'in_lap' },
    ]);
    expect(rows.filter((r) => r.isBestTime).map((r) => r.lap.id)).toEqual(['l3']);
    expect(rows[3]!.timed).toBe(false);
    expect(rows[5]!.delta).toBeNull();
  });

  it('works out best sectors from the sectors route; a tie keeps the earlier lap', () => {
    const sectors = {
      laps: [
        { lap_id: 'l2', lap_number: 2, sectors: [{ sector_number: 1, time_ms: 20000 }, { sector_number: 2, time_ms: 21000 }] },
        { lap_id: 'l3', lap_number: 3, sectors: [{ sector_number: 1, time_ms: 20000 }, { sector_number: 2, time_ms: 0 }] },
      ],
    };
    const best = bestSectorsFrom(sectors);
    expect(best).toEqual([
      { sector_number: 1, time_ms: 20000, lap_id: 'l2', lap_number: 2 },
      { sector_number: 2, time_ms: 21000, lap_id: 'l2', lap_number: 2 },
    ]);
    const shaped = withSectorTimes(laps, sectors, best);
    expect(shaped[2]!.sector_times).toEqual([
      { sector_number: 1, time_ms: 20000, is_best: true, delta_to_best_ms: 0 },
      { sector_number: 2, time_ms: 0, is_best: false, delta_to_best_ms: -21000 },
    ]);
    expect(lapRows(shaped, null, 3)[1]!.sectors.map((s) => s?.time_ms ?? null)).toEqual([20000, 21000, null]);
  });

  it('refuses a fifth lap and laps without a time', () => {
    const four = ['a', 'b', 'c', 'd'];
    expect(toggleTicked(four, lap(9, 'racing', 60000))).toEqual(four);
    expect(toggleTicked([], lap(9, 'racing', 0))).toEqual([]);
    expect(toggleTicked(['l9'], lap(9, 'racing', 60000))).toEqual([]);
  });

  it('tells the wait until the next name lookup', () => {
    const now = Date.parse('2024-05-01T10:00:00Z');
    expect(nextTryIn('2024-05-01T10:00:30Z', now)).toEqual({ kind: 'underMinute' });
    expect(nextTryIn('2024-05-01T10:45:00Z', now)).toEqual({ kind: 'minutes', n: 45 });
    expect(nextTryIn('2024-05-01T13:00:00Z', now)).toEqual({ kind: 'hours', n: 3 });
    expect(nextTryIn('2024-05-03T10:00:00Z', now)).toEqual({ kind: 'days', n: 2 });
    expect(nextTryIn('2024-05-01T09:00:00Z', now)).toEqual({ kind: 'past' });
  });
});

describe('session: track outline', () => {
  // A square of about 100 m a side, sampled every 25 m.
  const side = 100 / 111320;
  const square = [
    ...[0, 1, 2, 3].map((i) => ({ lat: 0, lon: (i * side) / 4 })),
    ...[0, 1, 2, 3].map((i) => ({ lat: (i * side) / 4, lon: side })),
    ...[0, 1, 2, 3].map((i) => ({ lat: side, lon: side - (i * side) / 4 })),
    ...[0, 1, 2, 3].map((i) => ({ lat: side - (i * side) / 4, lon: 0 })),
  ];

  it('starts at the point nearest the start/finish line, closes a loop and applies the shift', () => {
    const o = buildOutline(square, { lat: side, lon: side }, { lat: 0.001, lon: 0 });
    expect(o.closed).toBe(true);
    expect(o.points[0]!.lat).toBeCloseTo(side + 0.001, 12);
    expect(o.points[0]!.lon).toBeCloseTo(side, 12);
    expect(o.points).toHaveLength(16);
  });

  it('leaves an open trace open', () => {
    expect(buildOutline(square.slice(0, 8), null, null).closed).toBe(false);
  });

  it('fits the outline inside the frame with its padding', () => {
    const pts = fitOutline(square, 400, 260, 12, 30);
    for (const p of pts) {
      expect(p.x).toBeGreaterThanOrEqual(11.99);
      expect(p.x).toBeLessThanOrEqual(388.01);
      expect(p.y).toBeGreaterThanOrEqual(11.99);
      expect(p.y).toBeLessThanOrEqual(248.01);
    }
  });
});

describe('session page: the clock of the header', () => {
  const id = '0f8e2d44-6b1a-4c77-8f0e-8d2b3c4a5e61';
  const member = { session_id: id, gps_start_utc: '2024-05-18T12:05:12.000Z', end_utc: '2024-05-18T12:16:24.000Z', track_time_zone: 'Europe/Madrid' };
  it.each([
    ['a member with a GPS start and a zone', { kind: 'selection', members: [member], exclusions: [] }, { start: member.gps_start_utc, end: member.end_utc, zone: 'Europe/Madrid' }],
    ['the id in upper case', { members: [{ ...member, session_id: id.toUpperCase() }], exclusions: [] }, { start: member.gps_start_utc, end: member.end_utc, zone: 'Europe/Madrid' }],
    ['an excluded session', { members: [member], exclusions: [{ session_id: id, reason: 'no GPS time in this recording' }] }, null],
    ['a zone the system does not know', { members: [{ ...member, track_time_zone: 'Mars/Olympus' }], exclusions: [] }, null],
    ['no zone', { members: [{ ...member, track_time_zone: null }], exclusions: [] }, null],
    ['no GPS start', { members: [{ ...member, gps_start_utc: null }], exclusions: [] }, null],
    ['another session only', { members: [{ ...member, session_id: 'other' }], exclusions: [] }, null],
    ['no answer', null, null],
  ])('%s', (_name, context, clock) => {
    expect(sessionClockFrom(context as CompareContext | null, id)).toEqual(clock);
  });

  const times = { start_utc: null, end_utc: null, utc_offset_minutes: null, session_date: '2024-05-18', session_time: '14:05:12', duration_secs: 672.4 };
  it('runs from the clock’s start to its end at the zone’s offset, with the zone’s short name', () => {
    expect(timeLine(times, { start: member.gps_start_utc, end: member.end_utc, zone: 'Europe/Madrid' })).toEqual({ range: '14:05:12 - 14:16:24', zone: 'CEST' });
  });
  it('ends at start plus duration when the clock has no end, and names a zone without abbreviation by its offset', () => {
    expect(timeLine(times, { start: member.gps_start_utc, end: null, zone: 'Asia/Kolkata' })).toEqual({ range: '17:35:12 - 17:46:24', zone: 'UTC+05:30' });
  });
  it('falls back to the session’s own times and offset without a clock', () => {
    expect(timeLine(times, null)).toEqual({ range: '14:05 – 14:16', zone: '' });
    expect(timeLine({ ...times, start_utc: '2024-05-18T12:05:12Z', end_utc: '2024-05-18T12:16:24Z', utc_offset_minutes: 120 }, null)).toEqual({ range: '14:05:12 - 14:16:24', zone: 'UTC+02:00' });
    expect(timeLine({ ...times, utc_offset_minutes: 330 }, null).zone).toBe('UTC+05:30');
  });
});

describe('sessions list: scroll memory', () => {
  const rows = [
    { id: 'a', top: 100, bottom: 140 },
    { id: 'b', top: 140, bottom: 180 },
    { id: 'c', top: 180, bottom: 220 },
  ];
  it.each([
    ['the row at the top edge, partly scrolled away', 150, { id: 'b', offset: -10 }],
    ['a row that starts exactly at the top', 140, { id: 'b', offset: 0 }],
    ['the first row below a gap', 50, { id: 'a', offset: 50 }],
    ['nothing below the view', 300, null],
  ])('first visible row: %s', (_name, viewTop, first) => {
    expect(firstVisibleRow(rows, viewTop)).toEqual(first);
  });

  it.each([
    ['the row back at its offset', { top: 900, rowOffset: -12 }, 1200, 1212],
    ['the plain offset when the row is gone', { top: 900, rowOffset: -12 }, null, 900],
    ['the plain offset when no row was kept', { top: 900, rowOffset: null }, 1200, 900],
    ['never above the start', { top: 10, rowOffset: 40 }, 20, 0],
  ])('restored place: %s', (_name, memory, rowTop, top) => {
    expect(restoredTop(memory, rowTop)).toBe(top);
  });

  it.each([
    [0, false, true],
    [999, true, true],
    [1000, true, false],
    [1000, false, true],
    [4999, false, true],
    [5000, false, false],
  ])('after %i ms, settled %s: keeps correcting %s', (elapsed, settled, going) => {
    expect(keepCorrecting(elapsed, settled)).toBe(going);
  });
});
