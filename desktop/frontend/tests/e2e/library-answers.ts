// Answers of the library's reads for browser tests of the screens while the program's own
// reads of them are not built: the tests route only these reads to the answers below and let
// every write go on to the program's test server, so a write's answer is the program's own.
import type { BrowserContext, Route } from 'playwright-core';

export const TRACK_ID = '5b0c7a9e-3d1f-4c2a-9a57-1f2e3d4c5b6a';
export const SESSION_ID = '0f8e2d44-6b1a-4c77-8f0e-8d2b3c4a5e61';
const LAPS = [
  ['out_lap', 98231],
  ['racing', 61345],
  ['racing', 60512],
  ['racing', 60897],
  ['racing', 60603],
  ['racing', 61920],
  ['racing', 60744],
  ['in_lap', 84410],
] as const;
const SECTORS = [
  [null, null, null],
  [20412, 19877, 21056],
  [20101, 19765, 20646],
  [20233, 19912, 20752],
  [20187, 19801, 20615],
  [20545, 20230, 21145],
  [20160, 19890, 20694],
  [null, null, null],
] as const;

function uuid(n: number): string {
  return `9d3c1b2a-0000-4000-8000-${String(n).padStart(12, '0')}`;
}

const laps = LAPS.map(([type, ms], i) => ({ id: uuid(100 + i), lap_number: i + 1, type, ms, sectors: SECTORS[i]! }));
const best = { sector: [20101, 19765, 20615], lapOf: [3, 3, 5] };

export const sessionDetail = {
  id: SESSION_ID,
  name: 'Fuji Speedway short course, Saturday practice, Kart 21',
  track_name: 'Fuji Speedway Short Circuit',
  track_city: 'Oyama',
  track_short_name: null,
  track_id: TRACK_ID,
  track_name_state: null,
  session_date: '2024-05-18',
  session_time: '14:05:12',
  start_utc: null,
  end_utc: null,
  utc_offset_minutes: null,
  duration_secs: 672.4,
  file_type: 'xrk',
  weather: 'dry',
  archived: false,
  kart_profile_id: null,
  vehicle: 'OTK Rotax Senior',
  driver_id: null,
  driver_name: 'Marisol Echeverría-Villanueva',
  import_status: 'ready',
  import_error: null,
  session_type: 'free_practice',
  session_type_confidence: 0.82,
  session_type_source: 'guessed',
  class: 'senior',
  label: 'Practice 2',
  laps: laps.map((l) => ({
    id: l.id,
    lap_number: l.lap_number,
    lap_time_ms: l.ms,
    delta_to_best_ms: l.type === 'racing' ? l.ms - 60512 : null,
    sector_times: l.sectors[0] === null ? null : l.sectors.map((ms, k) => ({ sector_number: k + 1, time_ms: ms, is_best: ms === best.sector[k], delta_to_best_ms: (ms as number) - best.sector[k]! })),
    is_best_lap: l.lap_number === 3,
    lap_type: l.type,
    needs_check: l.lap_number === 6,
    role_uncertain_reason: l.lap_number === 6 ? 'crawl_threshold' : null,
    top_speed_kmh: null,
  })),
  best_lap_id: uuid(102),
  best_sectors: best.sector.map((ms, k) => ({ sector_number: k + 1, time_ms: ms, lap_id: uuid(100 + best.lapOf[k]! - 1), lap_number: best.lapOf[k]! })),
  time_sync_fidelity: 'gps',
  sync_offset_ms: 0,
  lap_cut_source: null,
  sync_revision: 3,
};

// An oval with a hairpin, about 1 km round, near the start/finish line at its first point.
export function trackTrace(): { points: { lat: number; lon: number }[] } {
  const points: { lat: number; lon: number }[] = [];
  const lat0 = 35.3712;
  const lon0 = 138.9271;
  for (let i = 0; i < 180; i++) {
    const a = (i / 180) * Math.PI * 2;
    const r = 1 + 0.35 * Math.sin(3 * a) + 0.15 * Math.cos(5 * a);
    points.push({ lat: lat0 + 0.0013 * r * Math.sin(a), lon: lon0 + 0.0021 * r * Math.cos(a) });
  }
  return { points };
}

const DRIVERS = ['Marisol Echeverría-Villanueva', 'Kenji Watanabe', null, 'Luca Bianchi'];
const TRACKS = [
  ['Fuji Speedway Short Circuit', null],
  ['Kart Ring Makuhari', 'Makuhari'],
  ['Unnamed track 12', null],
] as const;

export interface ListRow {
  id: string;
  date: string;
  time: string;
  track: number;
  driver: number;
  laps: number;
  best: number | null;
}

export const ROWS: ListRow[] = [
  { id: SESSION_ID, date: '2024-05-18', time: '14:05:12', track: 0, driver: 0, laps: 8, best: 60512 },
  { id: uuid(2), date: '2024-05-18', time: '11:20:03', track: 0, driver: 0, laps: 12, best: 60877 },
  { id: uuid(3), date: '2024-05-18', time: '10:02:45', track: 0, driver: 1, laps: 10, best: 61210 },
  { id: uuid(4), date: '2024-05-11', time: '16:40:10', track: 1, driver: 3, laps: 15, best: 44218 },
  { id: uuid(5), date: '2024-05-11', time: '15:12:00', track: 1, driver: 2, laps: 6, best: 45902 },
  { id: uuid(6), date: '2024-04-27', time: '09:30:00', track: 2, driver: 1, laps: 0, best: null },
];

export function librarySessions() {
  return ROWS.map((r, i) => ({
    id: r.id,
    name: `${TRACKS[r.track]![0]} ${r.date}`,
    session_date: r.date,
    session_time: r.time,
    track_name: TRACKS[r.track]![0],
    track_short_name: null,
    pilot: DRIVERS[r.driver] ?? null,
    lap_count: r.laps,
    best_lap_time_ms: r.best,
    sync_state: (['pending', 'uploaded', 'needs_review', 'pending', 'failed', 'pending'] as const)[i],
    cloud_id: null,
    device_id: '4812',
    video: (['full', 'none', 'partial', 'none', 'none', 'none'] as const)[i],
  }));
}

export function libraryInfo(over: Record<string, unknown> = {}) {
  return {
    database_path: '/home/driver/.local/share/app.velmora.desktop/library.sqlite',
    library_dir: '/home/driver/Velmora Library',
    session_count: ROWS.length,
    free_bytes: 182_400_000_000,
    total_bytes: 512_100_000_000,
    floor_bytes: 20_000_000_000,
    reserve_bytes: 1_073_741_824,
    reachable: true,
    video_dir: '/home/driver/Velmora Library/recordings',
    video_volume_name: null,
    video_on_boot_volume: true,
    video_reachable: true,
    shared_video_dir: null,
    ...over,
  };
}

export function listEntries() {
  return ROWS.map((r, i) => ({
    id: r.id,
    name: `${TRACKS[r.track]![0]} ${r.date}`,
    track_name: TRACKS[r.track]![0],
    track_short_name: null,
    track_city: TRACKS[r.track]![1],
    track_id: r.track === 2 ? null : r.track === 0 ? TRACK_ID : uuid(900),
    session_date: r.date,
    session_time: r.time,
    start_utc: null,
    end_utc: null,
    utc_offset_minutes: null,
    file_type: i === 4 ? 'csv' : 'xrk',
    weather: i < 3 ? 'dry' : i === 3 ? 'wet' : null,
    lap_count: r.laps,
    best_lap_time_ms: r.best,
    best_lap_id: r.best ? uuid(500 + i) : null,
    duration_secs: r.laps * 62,
    vehicle: i < 3 ? 'OTK Rotax Senior' : null,
    racer: null,
    archived: false,
    import_status: 'ready',
    ...(DRIVERS[r.driver] ? { pilot: DRIVERS[r.driver] } : {}),
    ...(i === 0 ? { driver_id: uuid(700), driver_name: DRIVERS[0], driver_short_name: 'MEV' } : {}),
    session_type: (['free_practice', 'qualifying', 'race', 'heat', undefined, 'testing'] as const)[i],
    class: i < 3 ? 'senior' : undefined,
    label: i === 0 ? 'Practice 2' : i === 1 ? 'Practice 1' : null,
    sync_revision: 1,
  }));
}

export function filterOptions() {
  return {
    tracks: [
      { id: TRACK_ID, name: TRACKS[0][0] },
      { id: uuid(900), name: TRACKS[1][0] },
    ],
    has_unassigned: true,
    vehicles: ['OTK Rotax Senior'],
    racers: [],
    drivers: [{ id: uuid(700), name: DRIVERS[0]! }],
    pilots: ['Kenji Watanabe', 'Luca Bianchi'],
  };
}

type Answer = unknown | ((route: Route) => unknown);

function json(route: Route, body: unknown, status = 200) {
  return route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
}

// Answers the named commands (POST /ipc/<name>) of `commands` and the local API reads
// (GET /api/v1<path>, the query left aside) of `reads`; everything else reaches the program.
export async function answerReads(context: BrowserContext, commands: Record<string, Answer>, reads: Record<string, Answer>): Promise<void> {
  await context.route(/\/ipc\/[^/?]+$/, async (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.slice('/ipc/'.length));
    if (!(name in commands)) return route.continue();
    const answer = commands[name];
    const value = typeof answer === 'function' ? await (answer as (r: Route) => unknown)(route) : answer;
    if (value === undefined) return;
    return json(route, value);
  });
  await context.route(/\/api\/v1\//, async (route) => {
    const url = new URL(route.request().url());
    const path = url.pathname.slice('/api/v1'.length);
    if (route.request().method() !== 'GET' || !(path in reads)) return route.continue();
    const answer = reads[path];
    const value = typeof answer === 'function' ? await (answer as (r: Route) => unknown)(route) : answer;
    if (value === undefined) return;
    return json(route, value);
  });
}

// The list route over the rows above, as the program filters, sorts and pages them (only
// what the tests use: track, sort by date or track, direction, page and size).
export function listAnswer(route: Route) {
  const q = new URL(route.request().url()).searchParams;
  let rows = listEntries();
  const tracks = q.get('track_id')?.split(',');
  if (tracks) rows = rows.filter((r) => (r.track_id ? tracks.includes(r.track_id) : tracks.includes('unassigned')));
  const dir = q.get('sort_dir') === 'asc' ? 1 : -1;
  const by = q.get('sort_by') ?? 'date';
  rows.sort((a, b) => {
    const ka = by === 'track' ? a.track_name.toLowerCase() : a.session_date;
    const kb = by === 'track' ? b.track_name.toLowerCase() : b.session_date;
    return ka < kb ? -dir : ka > kb ? dir : 0;
  });
  const perPage = Number(q.get('per_page') ?? 20);
  const page = Number(q.get('page') ?? 1);
  const total = rows.length;
  return {
    sessions: rows.slice((page - 1) * perPage, page * perPage),
    pagination: { page, per_page: perPage, total, total_pages: total === 0 ? 0 : Math.ceil(total / perPage) },
  };
}

export function sessionReads() {
  return {
    [`/sessions/${SESSION_ID}`]: sessionDetail,
    [`/tracks/${TRACK_ID}/trace`]: trackTrace(),
    [`/tracks/${TRACK_ID}/sectors`]: {
      boundaries: [trackTrace().points[60], trackTrace().points[120]],
      sector_names: ['S1', 'Hairpin', null],
    },
    [`/tracks/${TRACK_ID}/info`]: { track: { start_finish_lat: trackTrace().points[0]!.lat, start_finish_lon: trackTrace().points[0]!.lon, gps_shift_lat: 0, gps_shift_lon: 0 } },
    [`/tracks/${TRACK_ID}/view-prefs`]: { rotation_deg: null },
    [`/sessions/${SESSION_ID}/theoretical-best`]: { theoretical_time_ms: 60481, actual_best_ms: 60512, gap_ms: 31 },
    [`/sessions/${SESSION_ID}/peaks`]: { racing_lap_count: 6, rpm_min: 8123.4, rpm_max: 13980.2, speed_max: 112.46, egt_min: 561, egt_max: 618.6, water_min: 48.2, water_max: 56.9 },
    '/tracks/mine': [{ id: TRACK_ID, name: 'Fuji Speedway Short Circuit' }],
    '/drivers': [{ id: uuid(700), name: 'Marisol Echeverría-Villanueva' }],
    '/kart-profiles': [],
  };
}
