// Every screen a driver reviews a lap with, opened at the window's own size (1280 × 800) and at
// the smallest the frame allows (1024 × 700), in English and in Spanish, and in Spanish at the
// largest text size too, with playable clips and a map key served by the tile stand-in. For each
// screen: what the driver must press lies in the window and nothing covers it, no map is larger
// than the box that shows it, and no control's text is cut. Every screen with a map is opened
// once more without a map key, as most drivers first see it: its own drawing in the map's place.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Locator, Page, Route } from 'playwright-core';
import { en } from '../../src/lib/i18n/en';
import { es } from '../../src/lib/i18n/es';
import { lookup, mergeOver } from '../../src/lib/i18n/catalogue';
import type { Browser } from 'playwright-core';
import { callCommand, launchBrowser, SERVER_HOOK_MS, startServer, type TestServer } from './harness';
import { GOOD_KEY, startTileStandIn, type TileStandIn } from './tile-stand-in';

// The library of the review screens (a camera clip, a MyChron on loopback, a long sessions
// list), and beside it a program signed in to the fake cloud, whose reference pass keeps the
// cloud's tracks in place of the circuit the first library matches its sessions to.
const live = {} as { server: TestServer; cloud: TestServer; browser: Browser };
beforeAll(async () => {
  [live.server, live.cloud, live.browser] = await Promise.all([
    startServer(['--logger-files', '--track', '--logger', '--sessions', '24'], { VELMORA_MAP_KEY: GOOD_KEY }),
    startServer(['--cloud']),
    launchBrowser(),
  ]);
}, SERVER_HOOK_MS);
afterAll(async () => {
  await live.browser?.close();
  await Promise.all([live.server?.stop(), live.cloud?.stop()]);
});
const SHOTS = process.env.VELMORA_SCREENSHOTS;
const TRACK = '5b0c6f3e-7d21-4a8e-9c4b-2f1d0e6a9b31';

type Language = 'en' | 'es';
const CATALOGUES = { en, es: mergeOver(en, es) };
// A catalogue text of the language, its arguments filled in.
function say(language: Language, key: string, args: Record<string, string | number> = {}): string {
  const text = lookup(CATALOGUES[language], key);
  if (text === undefined) throw new Error(`no text ${key}`);
  return text.replace(/\{(\w+)\}/g, (_, name: string) => String(args[name] ?? `{${name}}`));
}

// ---- the data: the program's own import, a clip standing in for the camera, and answers for
// what the library of a test server cannot hold (a recording to align, ten laps of one track).

interface Data {
  session: string;
  laps: [string, string];
  clip: string;
  seconds: number;
}

async function apiGet<T>(server: TestServer, p: string): Promise<T> {
  const address = new URL(server.url);
  const response = await fetch(`${address.origin}/api/v1${p}`, { headers: { 'X-Velmora-Token': address.searchParams.get('token')! } });
  return (await response.json()) as T;
}

const mediaUrl = (file: string) => `media://localhost/${file.split('/').filter(Boolean).map(encodeURIComponent).join('/')}`;

// The whole session as one small clip in the server's folder (its media roots).
function makeClip(folder: string, seconds: number): string {
  const file = path.join(folder, 'window fit clip.webm');
  execFileSync('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'lavfi', '-i', `testsrc=duration=${seconds}:size=320x180:rate=10`, '-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '60k', file]);
  return file;
}

async function prepare(server: TestServer, cloudServer: TestServer): Promise<Data> {
  const reports = await callCommand<{ outcome: string; session_id: string }[]>(server, 'import_paths', { files: server.files, driverName: null });
  expect(reports.map((r) => r.outcome)).toEqual(['imported', 'imported', 'imported']);
  const session = reports[0]!.session_id;
  const detail = await apiGet<{ duration_secs: number; laps: { id: string; lap_type: string }[] }>(server, `/sessions/${session}`);
  const racing = detail.laps.filter((l) => l.lap_type === 'racing');
  const seconds = Math.ceil(detail.duration_secs) + 5;
  const cloud = cloudServer.cloud!;
  await callCommand(cloudServer, 'cloud_sign_in', { baseUrl: cloud.baseUrl, email: cloud.email, password: cloud.password });
  return { session, laps: [racing[0]!.id, racing[1]!.id], clip: makeClip(path.dirname(server.files[0]!), seconds), seconds };
}

const RECORDING = '0b7c5a8e-2f1d-4c3b-9a6e-1d2c3b4a5f60';
const ALIGN_SESSION = '5e1f0c2a-8b7d-4e6f-9a1b-3c2d4e5f6a70';
const TEN_TRACK = '7c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e';
const TEN_SESSION = '7c1d2e3f-4a5b-4c6d-8e7f-000000000001';
const TEN = Array.from({ length: 10 }, (_, i) => `7c1d2e3f-4a5b-4c6d-8e7f-1000000000${String(i).padStart(2, '0')}`);

// Four laps of 40 s on a small loop, GPS every second.
function alignTrace() {
  const points = [];
  for (let t = 2; t <= 162; t++) {
    const a = ((t - 2) / 40) * 2 * Math.PI;
    points.push({ lat: 45 + 0.002 * Math.cos(a), lon: 9 + 0.003 * Math.sin(a), lap_number: Math.min(4, 1 + Math.floor((t - 2) / 40)), elapsed_s: t });
  }
  return { points };
}

// A camera card of three recordings: one the library holds already (with "Import anyway" and
// "Replace"), one that covers two sessions of two drivers, one with a chapter missing; the
// longest texts a row of the import table holds.
function importPlan(data: Data) {
  const card = '/media/driver/CARD/DCIM/100GOPRO';
  const recording = (key: string, n: number, extra: object) => ({
    key,
    camera_model: 'HERO12 Black',
    camera_serial: 'C3501324500731',
    recorded_at: `2024-05-18T${String(8 + n).padStart(2, '0')}:02:11Z`,
    duration_s: 1_830 + n * 120,
    size_bytes: 3_640_000_000 + n * 400_000_000,
    paths: [`${card}/GX01012${n}.MP4`, `${card}/GX02012${n}.MP4`, `${card}/GX03012${n}.MP4`, `${card}/GX04012${n}.MP4`],
    file_names: [`GX01012${n}.MP4`, `GX02012${n}.MP4`, `GX03012${n}.MP4`, `GX04012${n}.MP4`],
    chapter_count: 4,
    width: 3840,
    height: 2160,
    frame_rate: 59.94,
    codec: 'hvc1',
    complete: true,
    driver_name: 'Lucía Pérez Fernández',
    held: null,
    candidates: [],
    ...extra,
  });
  const candidate = (id: string, driver: string, minutes: number) => ({
    id,
    overlap_s: minutes * 60,
    length_s: 900,
    offset_s: 30,
    same_driver: driver === 'Lucía Pérez Fernández',
    driver,
    device_id: 'MyChron 005bbdb9',
    zone: 'Europe/Madrid',
    start_utc: `2024-05-18T09:${String(10 + minutes).padStart(2, '0')}:00Z`,
    session_date: '2024-05-18',
    session_time: `11:${String(10 + minutes).padStart(2, '0')}`,
    track_name: 'Circuito Internacional de Zuera',
  });
  return {
    recordings: [
      recording('held', 0, { held: { recording_id: RECORDING, imported_at: '2024-05-18T12:00:00Z', sessions: [{ session_id: data.session, anchors: 2, confirmed: false, track_name: 'Circuito Internacional de Zuera', session_date: '2024-05-18', session_time: '10:00' }] } }),
      recording('new', 1, { candidates: [candidate(data.session, 'Lucía Pérez Fernández', 14), candidate(TEN_SESSION, 'Bartolomé Sánchez-Villalobos', 12)] }),
      recording('short', 2, { complete: false }),
    ],
    skipped: [],
    unknown_cameras: [],
    free_bytes: 412_000_000_000,
    floor_bytes: 20_000_000_000,
    oldest: [],
  };
}

// The page's event streams, kept as they open, so a case can deliver an event the back end
// would send (a download's progress) without a download running.
function keepStreams() {
  const Stream = window.EventSource;
  const kept: EventSource[] = [];
  (window as unknown as { __streams: EventSource[] }).__streams = kept;
  window.EventSource = class extends Stream {
    constructor(url: string | URL, init?: EventSourceInit) {
      super(url, init);
      kept.push(this);
    }
  };
}

// What the cases measure in the page, set up before the page's own scripts: where a video
// element draws its picture, and every label a chart draws past its canvas's edge.
interface FitHelpers {
  picture(video: HTMLVideoElement): { left: number; top: number; right: number; bottom: number; width: number; height: number };
  cutLabels: Set<string>;
  settled(el?: Element): Promise<void>;
}
function fitHelpers() {
  // Fitted whole into the element and placed by its object position.
  const picture = (v: HTMLVideoElement) => {
    const r = v.getBoundingClientRect();
    const shape = v.videoWidth > 0 && v.videoHeight > 0 ? v.videoWidth / v.videoHeight : 16 / 9;
    const width = Math.min(r.width, r.height * shape);
    const height = width / shape;
    const [x = '50%', y = '50%'] = getComputedStyle(v).objectPosition.split(/\s+/);
    const at = (p: string, room: number) => (p.endsWith('%') ? (parseFloat(p) / 100) * room : parseFloat(p));
    const left = r.left + at(x, r.width - width);
    const top = r.top + at(y, r.height - height);
    return { left, top, right: left + width, bottom: top + height, width, height };
  };
  const cutLabels = new Set<string>();
  const fill = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (this: CanvasRenderingContext2D, text: string, x: number, y: number, max?: number) {
    const canvas = this.canvas;
    if (canvas instanceof HTMLCanvasElement && canvas.closest('.chart-plot') && String(text).trim()) {
      const m = this.measureText(String(text));
      const align = this.textAlign;
      const left = align === 'right' || align === 'end' ? x - m.width : align === 'center' ? x - m.width / 2 : x;
      const top = y - m.actualBoundingBoxAscent;
      const bottom = y + m.actualBoundingBoxDescent;
      if (left < -0.5 || left + m.width > canvas.width + 0.5 || top < -0.5 || bottom > canvas.height + 0.5)
        cutLabels.add(`"${text}" at x ${Math.round(left)}–${Math.round(left + m.width)}, y ${Math.round(top)}–${Math.round(bottom)} of a chart of ${canvas.width} × ${canvas.height} px`);
    }
    if (max === undefined) fill.call(this, text, x, y);
    else fill.call(this, text, x, y, max);
  };
  // Resolves once the page has laid out the same for a run of frames: its scroll, the number of
  // elements (a windowed list draws rows as it scrolls) and the element's place. A loaded machine
  // draws fewer frames a second, so the wait grows with the load.
  const settled = (el?: Element) =>
    new Promise<void>((resolve) => {
      const look = () => {
        const p = document.querySelector('.page');
        const r = el?.getBoundingClientRect();
        return [p?.scrollTop, p?.scrollHeight, p?.clientHeight, document.getElementsByTagName('*').length, r?.left, r?.top, r?.width, r?.height].join();
      };
      let last = look();
      let same = 0;
      let frames = 0;
      const next = () => {
        const now = look();
        same = now === last ? same + 1 : 0;
        last = now;
        if (same >= 8 || ++frames > 600) resolve();
        else requestAnimationFrame(next);
      };
      requestAnimationFrame(next);
    });
  (window as unknown as { __fit: FitHelpers }).__fit = { picture, cutLabels, settled };
}

type Answer = (route: Route) => unknown;

// While on, the program answers that it holds no map key.
const keyless = { on: false };
// While set, the second lap of the pair belongs to a driver of this name: a header of its own
// length, which wraps where the first one does not.
const renamed = { to: null as string | null };

// The answers this test gives in the program's place, by command name and by local API path;
// an answer of undefined lets the request reach the program.
function answers(data: Data): { commands: Record<string, Answer>; reads: Record<string, Answer> } {
  const clip = {
    local_chapters: [{ url: mediaUrl(data.clip), start_s: 0, duration_s: data.seconds }],
    local_width: 320,
    local_height: 180,
    local_frame_rate: 10,
    local_recording_id: RECORDING,
    anchors: [{ utc: null, elapsed_s: 0, video_s: 0 }],
  };
  const tenLap = (id: string, i: number) => ({
    lap_id: id,
    session_id: TEN_SESSION,
    session_date: '2024-05-18',
    lap_number: i + 2,
    lap_time_ms: 60_000 + i * 100,
    driver_name: `Driver ${i + 1}`,
    driver_short_name: `D${i + 1}`,
    data: Array.from({ length: 40 }, (_, k) => ({ distance_meters: k * 25, elapsed_seconds: k * 1.5, gps_lat: 45 + 0.002 * Math.cos(k / 6.3), gps_lon: 9 + 0.003 * Math.sin(k / 6.3), channels: { rpm: 9000 + k * 50 + i, speed: 60 + k } })),
  });
  const tenLaps = (route: Route) => (new URL(route.request().url()).searchParams.get('lap_ids') ?? '').split(',').filter((id) => TEN.includes(id));
  return {
    commands: {
      recording_detail: () => ({
        recording: { id: RECORDING, camera_model: 'HERO12 Black' },
        frame_rate: 10,
        chapters: [{ chapter_no: 1, url: mediaUrl(data.clip), start_s: 0, duration_s: data.seconds, on_disk: true }],
        trim_start_s: 0,
        trim_end_s: data.seconds,
        alignments: [{ session_id: ALIGN_SESSION, anchors: [{ elapsed_s: 2, video_s: 1 }], method: 'gps', reliability: null, confirmed_at: '2024-05-18T10:00:00.000Z' }],
        candidates: [],
        driver_name: null,
      }),
      frame_urls: (route) => (route.request().postDataJSON() as { timesMs: number[] }).timesMs.map(() => null),
      save_frame: () => mediaUrl(path.join(path.dirname(data.clip), 'frame.jpg')),
      alignment_map_facts: () => ({ start_finish: { lat: 45.002, lon: 9, heading_deg: 90, width_m: 12 }, device_start: { lat: 45.002, lon: 9.0001 } }),
      log_diagnostic: () => null,
      map_service: () => (keyless.on ? { key: '' } : undefined),
      pick_video_folder: () => '/media/driver/CARD/DCIM',
      plan_video_import: () => importPlan(data),
      // A download that never ends: the row shows its progress for as long as the case looks.
      download_and_import: () => new Promise(() => {}),
      list_recordings_cmd: () => [
        {
          id: RECORDING,
          camera_model: null,
          recorded_at: '2024-05-18T08:00:00Z',
          duration_s: data.seconds,
          size_bytes: 3_640_000_000,
          on_disk: true,
          chapter_names: ['GX010123.MP4', 'GX020123.MP4'],
          sessions: [data.session],
          linked_sessions: [{ session_id: data.session, track_name: 'Ring', track_city: null, track_short_name: null, session_date: '2024-05-18', session_time: '10:00', gps_start_utc: null, zone: 'Europe/Madrid', confirmed: true, anchors: 1 }],
        },
      ],
    },
    reads: {
      [`/sessions/${data.session}/video`]: () => clip,
      [`/sessions/${ALIGN_SESSION}`]: () => ({
        id: ALIGN_SESSION,
        laps: [1, 2, 3, 4].map((n) => ({ id: `l${n}`, lap_number: n, lap_type: n === 1 ? 'out' : n === 4 ? 'in' : 'racing', lap_time_ms: 40_000 })),
      }),
      [`/sessions/${ALIGN_SESSION}/gps-track`]: () => alignTrace(),
      '/compare/telemetry': async (route) => {
        const ids = tenLaps(route);
        if (ids.length === 0) {
          if (!renamed.to) return undefined;
          const answer = (await (await route.fetch()).json()) as { laps: { lap_id: string; driver_name: string | null; driver_short_name: string | null }[] };
          for (const lap of answer.laps) if (lap.lap_id === data.laps[1]) Object.assign(lap, { driver_name: renamed.to, driver_short_name: renamed.to });
          return answer;
        }
        return { align_by: new URL(route.request().url()).searchParams.get('align_by') ?? 'distance', common_channels: [{ key: 'rpm', label: 'RPM', unit: null }, { key: 'speed', label: 'Speed', unit: 'km/h' }], laps: ids.map((id) => tenLap(id, TEN.indexOf(id))) };
      },
      '/compare/delta': (route) => {
        const ids = tenLaps(route);
        if (ids.length === 0) return undefined;
        const reference = new URL(route.request().url()).searchParams.get('reference');
        return { reference_lap_id: reference, deltas: ids.filter((id) => id !== reference).map((id, i) => ({ lap_id: id, points: [{ position: 0, delta_seconds: 0 }, { position: 975, delta_seconds: 0.1 * (i + 1) }] })) };
      },
      '/compare/sessions': (route) => {
        if (new URL(route.request().url()).searchParams.get('track_id') !== TEN_TRACK) return undefined;
        return {
          sessions: [
            {
              id: TEN_SESSION, name: 'Ring', date: '2024-05-18', session_time: '10:00:00', start_utc: null, utc_offset_minutes: null, track_name: 'Ring', track_short_name: null,
              track_city: null, driver_name: 'Driver 1', driver_short_name: 'D1', pilot: 'Driver 1', kart_profile_name: null, session_type: null, class: null, label: null, lap_count: 12,
              best_lap_id: TEN[0], best_lap_time_ms: 60_000, racing_laps: TEN.map((id, i) => ({ id, lap_number: i + 2, lap_time_ms: 60_000 + i * 100 })),
            },
          ],
        };
      },
    },
  };
}

async function route(context: BrowserContext, data: Data): Promise<void> {
  const { commands, reads } = answers(data);
  const fulfil = async (r: Route, answer: Answer | undefined) => {
    const value = answer ? await answer(r) : undefined;
    if (value === undefined) return r.continue();
    return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(value) });
  };
  await context.route(/\/ipc\/[^/?]+$/, (r) => fulfil(r, commands[decodeURIComponent(new URL(r.request().url()).pathname.slice('/ipc/'.length))]));
  await context.route(/\/api\/v1\//, (r) => fulfil(r, r.request().method() === 'GET' ? reads[new URL(r.request().url()).pathname.slice('/api/v1'.length)] : undefined));
}

// ---- the screens

interface Screen {
  name: string;
  // The program signed in to the cloud, in place of the library of the review screens.
  cloud?: true;
  route(data: Data): string;
  // Local storage the screen opens with (a placement, an open column).
  storage?: Record<string, string>;
  // Where its panels scroll (at a large text size, or in the smallest window too): each primary
  // control is checked once scrolled to.
  scrolls?(width: number, text: number, language: Language): boolean;
  // The screen shows a map: it is opened once more without a map key.
  map?: true;
  // Opened without a map key.
  keyless?: true;
  // Opened at every text size the settings offer, not only at the normal one and Spanish's largest.
  large?: true;
  // The driver of the pair's second lap, in place of the library's.
  bottomDriver?: string;
  // Waits until the screen shows its data, then does what the case needs (a surface, a dialog).
  open(page: Page, language: Language): Promise<void>;
  // What the driver must be able to press on this screen, besides the chrome's controls.
  primary(page: Page, language: Language): Locator[];
  // What else the screen must show, as sentences of what is wrong.
  also?(page: Page, language: Language): Promise<string[]>;
}

const lapRoute = (query: string) => (d: Data) => `/sessions/${d.session}/laps/${d.laps[0]}?${query}`;
const pairRoute = (d: Data) => `/compare?track_id=${TRACK}&laps=${d.laps[0]},${d.laps[1]}`;
const replay = (page: Page, l: Language) => page.getByRole('group', { name: say(l, 'desktop.transport.region'), exact: true });
const play = (page: Page, l: Language) => replay(page, l).getByRole('button', { name: say(l, 'desktop.transport.play'), exact: true });
const lapViews = (page: Page) => [0, 1].map((n) => page.locator('.lap-header [role="radio"]').nth(n));
const waitVideo = (page: Page) => page.locator('video').first().waitFor();
const workspace = (page: Page, l: Language) => page.getByRole('region', { name: say(l, 'compare.twoLap.region') });
const timeline = (page: Page, l: Language) => workspace(page, l).getByRole('group', { name: say(l, 'compare.twoLap.timeline') });

async function lapPage(page: Page, l: Language, view: 'analysis' | 'split' | 'theater') {
  await play(page, l).waitFor();
  if (view !== 'analysis') await waitVideo(page);
}

async function twoLap(page: Page, l: Language, surface: 'analyticsVideo' | 'sideBySide') {
  await page.getByRole('radio', { name: say(l, `compare.screen.${surface}`) }).click();
  await timeline(page, l).getByRole('button', { name: say(l, 'compare.twoLap.play'), exact: true }).waitFor();
  await waitVideo(page);
}

const placement = (p: 'hidden' | 'docked' | 'floating') => ({ 'velmora.twoDriver.mapPlacement': p });
const workspacePrimary = (page: Page, l: Language) => [
  timeline(page, l).getByRole('button', { name: say(l, 'compare.twoLap.play'), exact: true }),
  timeline(page, l).getByRole('button', { name: say(l, 'compare.twoLap.back5'), exact: true }),
  timeline(page, l).getByRole('button', { name: say(l, 'compare.twoLap.nextFrame'), exact: true }),
  timeline(page, l).getByRole('slider', { name: say(l, 'compare.twoLap.clock'), exact: true }),
  timeline(page, l).getByRole('combobox', { name: say(l, 'compare.twoLap.speed'), exact: true }),
];

// Side by Side runs on the workspace's one clock, with the delta strip across the top and no
// channel charts.
async function sideBySide(page: Page, l: Language): Promise<string[]> {
  return page.evaluate((replayName) => {
    const shown = (el: Element) => el.getBoundingClientRect().height > 0 && !el.closest('[hidden]');
    const wrong: string[] = [];
    const clocks = [...document.querySelectorAll(`[role="group"][aria-label="${replayName}"]`)].filter(shown);
    if (clocks.length > 0) wrong.push(`${clocks.length} more transport beside the workspace's own`);
    const delta = [...document.querySelectorAll('.compare-chart-delta')].find(shown);
    const rows = document.querySelector('.two-lap-rows');
    if (!delta) wrong.push('no delta strip');
    else if (rows && delta.getBoundingClientRect().bottom > rows.getBoundingClientRect().top + 1) wrong.push('the delta strip lies below the videos');
    const channels = [...document.querySelectorAll('.compare-chart:not(.compare-chart-delta)')].filter(shown);
    if (channels.length > 0) wrong.push(`${channels.length} channel charts shown`);
    return wrong;
  }, say(l, 'desktop.transport.region'));
}

// The two rows' pictures, measured from their video elements as they are fitted into their
// boxes: the same size in both rows however their headers wrap, and at least LEAST_PICTURE at
// the normal text size and, one above the other, LEAST_LARGE_PICTURE at 150 %; the on-board
// overlay on each as its picture allows; at the normal text size the timeline bar on two lines at
// most; nothing scrolled sideways.
const LEAST_PICTURE = { width: 280, height: 158 };
const LEAST_LARGE_PICTURE = { width: 200, height: 113 };
async function twoLapRows(page: Page, surface: 'analyticsVideo' | 'sideBySide'): Promise<string[]> {
  const wrong = await page.evaluate((leasts) => {
    const { picture } = (window as unknown as { __fit: FitHelpers }).__fit;
    const wrong: string[] = [];
    const size = (r: { width: number; height: number }) => `${Math.round(r.width)} × ${Math.round(r.height)}`;
    const rows = [...document.querySelectorAll<HTMLElement>('.two-lap-row[data-row]')];
    const shown = rows.map((row) => {
      const video = row.querySelector('video');
      return video ? { name: row.dataset.row!, row, picture: picture(video) } : null;
    });
    if (shown.some((s) => s === null) || shown.length !== 2) return [`${shown.filter(Boolean).length} of the rows show a picture`];
    const [a, b] = shown as NonNullable<(typeof shown)[number]>[];
    if (Math.abs(a.picture.width - b.picture.width) > 2 || Math.abs(a.picture.height - b.picture.height) > 2) wrong.push(`the pictures differ: ${size(a.picture)} above, ${size(b.picture)} below`);
    const least = leasts[document.documentElement.getAttribute('data-text-size') ?? ''];
    if (least)
      for (const s of [a, b]) if (s.picture.width < least.width - 1 || s.picture.height < least.height - 1) wrong.push(`the ${s.name} picture is ${size(s.picture)} px`);
    // The bar's lines: its controls grouped by where they stand down the page.
    const bar = document.querySelector('.two-lap-bar');
    const lines: number[] = [];
    for (const el of bar?.querySelectorAll('button, select, input, [role="radiogroup"], .two-lap-delta, .two-lap-problem') ?? []) {
      const r = el.getBoundingClientRect();
      if (r.height < 1 || el.closest('[role="radiogroup"]') !== el && el.closest('[role="radiogroup"]')) continue;
      const middle = (r.top + r.bottom) / 2;
      if (!lines.some((m) => Math.abs(m - middle) < 12)) lines.push(middle);
    }
    if (lines.length > 2 && document.documentElement.getAttribute('data-text-size') === '100') wrong.push(`the timeline bar takes ${lines.length} lines`);
    for (let el: Element | null = document.querySelector('.two-lap-workspace'); el; el = el.parentElement) {
      const x = getComputedStyle(el).overflowX;
      const scrolls = el === document.documentElement || el === document.body || x === 'auto' || x === 'scroll';
      if (scrolls && el.scrollWidth > el.clientWidth + 1) wrong.push(`${el.tagName.toLowerCase()}.${el.className} scrolls sideways by ${el.scrollWidth - el.clientWidth} px`);
    }
    return wrong;
  }, { '100': LEAST_PICTURE, ...(surface === 'analyticsVideo' ? { '150': LEAST_LARGE_PICTURE } : {}) } as Record<string, { width: number; height: number }>);
  return [...wrong, ...(await overlays(page, '.two-lap-row[data-row]'))];
}

// The on-board overlay of each video in `holders` (an element holding the video and its
// overlay) as its picture allows: the gauges from 400 × 120 px, the timing box from 200 × 100 px,
// each lying on the picture, not on the bars beside it nor past it.
function overlays(page: Page, holders: string): Promise<string[]> {
  return page.evaluate((holders) => {
    const { picture } = (window as unknown as { __fit: FitHelpers }).__fit;
    const wrong: string[] = [];
    const size = (r: { width: number; height: number }) => `${Math.round(r.width)} × ${Math.round(r.height)}`;
    const span = (r: { left: number; right: number; top: number; bottom: number }) => `x ${Math.round(r.left)}–${Math.round(r.right)}, y ${Math.round(r.top)}–${Math.round(r.bottom)}`;
    for (const holder of document.querySelectorAll<HTMLElement>(holders)) {
      const video = holder.querySelector('video');
      if (!video || holder.getBoundingClientRect().height < 1) continue;
      const name = holder.dataset.row ? `the ${holder.dataset.row} picture` : 'the picture';
      const shown = picture(video);
      const overlay = holder.querySelector('.onboard-overlay');
      if (!overlay) {
        wrong.push(`${name} shows no overlay`);
        continue;
      }
      const gauges = overlay.querySelector('.onboard-gauges')?.getBoundingClientRect();
      const box = overlay.querySelector('.onboard-box')?.getBoundingClientRect();
      const roomy = Math.round(shown.width) >= 400 && Math.round(shown.height) >= 120;
      const room = Math.round(shown.width) >= 200 && Math.round(shown.height) >= 100;
      if (!!gauges !== roomy) wrong.push(`${name} of ${size(shown)} ${gauges ? 'shows' : 'hides'} the gauges`);
      if (!!box !== room) wrong.push(`${name} of ${size(shown)} ${box ? 'shows' : 'hides'} the timing box`);
      for (const [part, r] of [['timing box', box], ['gauges', gauges]] as const)
        if (r && (r.left < shown.left - 1 || r.right > shown.right + 1 || r.top < shown.top - 1 || r.bottom > shown.bottom + 1))
          wrong.push(`the ${part} at ${span(r)} lies outside ${name} at ${span(shown)}`);
    }
    return wrong;
  }, holders);
}

// No point of a drawn lap, nor the kart's dot, lies under the drawing's own controls (the badge
// with its legend, the adjustment, the fold button): the drawing is laid out in the room they
// leave. A point counts as under a control within the kart's radius and rim of it, since the
// kart passes every point.
const KART_REACH_PX = 10;
function drawings(page: Page): Promise<string[]> {
  return page.evaluate((reach) => {
    const wrong: string[] = [];
    const shown = (el: Element) => {
      const r = el.getBoundingClientRect();
      return r.width >= 1 && r.height >= 1 && getComputedStyle(el).visibility !== 'hidden' && !el.closest('[hidden], [inert]');
    };
    for (const svg of document.querySelectorAll<SVGSVGElement>('svg[aria-label="Track from GPS"]')) {
      const holder = svg.closest('.lap-map-drawing');
      if (!holder || !shown(svg)) continue;
      const controls = [...holder.querySelectorAll(':scope > .map-badge, :scope > .map-adjust-controls, :scope > .map-controls-toggle')].filter(shown);
      const boxes = controls.map((c) => ({ name: c.className.split(/\s+/)[0]!, r: c.getBoundingClientRect() }));
      const matrix = svg.getScreenCTM();
      if (!matrix || boxes.length === 0) continue;
      const under = new Map<string, number>();
      let points = 0;
      for (const path of svg.querySelectorAll('path.lap-map-trace')) {
        const numbers = (path.getAttribute('d') ?? '').match(/-?\d+(?:\.\d+)?/g)?.map(Number) ?? [];
        for (let i = 0; i + 1 < numbers.length; i += 2) {
          const p = new DOMPoint(numbers[i], numbers[i + 1]).matrixTransform(matrix);
          points++;
          const hit = boxes.find(({ r }) => p.x >= r.left - reach && p.x <= r.right + reach && p.y >= r.top - reach && p.y <= r.bottom + reach);
          if (hit) under.set(hit.name, (under.get(hit.name) ?? 0) + 1);
        }
      }
      const where = svg.closest('[aria-label]:not(svg)')?.getAttribute('aria-label') ?? 'a panel';
      for (const [name, n] of under) wrong.push(`${n} of ${points} points of the lap drawn in ${where} lie under .${name}`);
      const kart = svg.querySelector('[data-testid="lap-map-kart"]')?.getBoundingClientRect();
      const over = kart ? boxes.find(({ r }) => kart.right > r.left && kart.left < r.right && kart.bottom > r.top && kart.top < r.bottom) : undefined;
      if (over) wrong.push(`the kart's dot in ${where} lies under .${over.name}`);
    }
    return wrong;
  }, KART_REACH_PX);
}

// Every label a chart drew past its canvas's edge since the page loaded ("70.48" read "0.48").
const cutChartLabels = (page: Page) => page.evaluate(() => [...(window as unknown as { __fit: FitHelpers }).__fit.cutLabels]);

// The window's title: the screen's controls give it the room its text needs.
const wholeTitle = (page: Page) =>
  page.evaluate(() => {
    const title = document.querySelector<HTMLElement>('.chrome-title-text');
    return title && title.scrollWidth > title.clientWidth + 1 ? [`the window's title "${title.innerText}" is cut: ${title.scrollWidth} px in ${title.clientWidth} px`] : [];
  });

// The lap page in its window at every text size: where the window is 1280 px wide the page itself
// does not scroll (its header, figures, panels and transport share the height), and at every size
// the video's picture and the map keep their least sizes, or the map is shown collapsed where its
// side of the dock is short.
const LEAST_LAP_PICTURE = { width: 200, height: 113 };
const LEAST_LAP_MAP = { width: 200, height: 120 };
function lapFits(page: Page): Promise<string[]> {
  return page.evaluate(
    ({ picture: leastPicture, map: leastMap }) => {
      const { picture } = (window as unknown as { __fit: FitHelpers }).__fit;
      const wrong: string[] = [];
      const size = (r: { width: number; height: number }) => `${Math.round(r.width)} × ${Math.round(r.height)}`;
      const page = document.querySelector<HTMLElement>('.page');
      if (page && window.innerWidth >= 1280 && page.scrollHeight > page.clientHeight + 1) wrong.push(`the page scrolls by ${page.scrollHeight - page.clientHeight} px`);
      // The header wraps its chips at large text, but no line of it is left empty: the dock below
      // gets that height.
      const header = document.querySelector('.lap-header');
      if (header) {
        const seen = [...header.querySelectorAll('*')].filter((el) => getComputedStyle(el).visibility !== 'hidden' && el.getBoundingClientRect().height > 0);
        const empty = header.getBoundingClientRect().bottom - Math.max(...seen.map((el) => el.getBoundingClientRect().bottom));
        if (empty > 2) wrong.push(`the lap's header ends in ${Math.round(empty)} px with nothing shown`);
      }
      const video = document.querySelector<HTMLVideoElement>('.lap-screen .replay-video-panel video');
      if (video) {
        const shown = picture(video);
        if (shown.width < leastPicture.width - 1 || shown.height < leastPicture.height - 1) wrong.push(`the video's picture is ${size(shown)} px`);
      }
      for (const map of document.querySelectorAll('.lap-screen .lap-map-drawing, .lap-screen .lap-service-map')) {
        if (map.closest('.lap-theater')) continue;
        const r = map.getBoundingClientRect();
        if (r.height < 1) continue;
        if (r.width < leastMap.width - 1 || r.height < leastMap.height - 1) wrong.push(`the map is ${size(r)} px`);
      }
      return wrong;
    },
    { picture: LEAST_LAP_PICTURE, map: LEAST_LAP_MAP },
  );
}

// The pair map keeps a least size beside its controls, and "Reset to track" lies whole in the
// window, unhidden, brought into view by the scroll of its own box at most, never by the page's.
const LEAST_PAIR_MAP = { width: 160, height: 96 };
async function pairMap(page: Page, l: Language): Promise<string[]> {
  return page.evaluate(
    ({ least, reset }) => {
      const wrong: string[] = [];
      const size = (r: { width: number; height: number }) => `${Math.round(r.width)} × ${Math.round(r.height)}`;
      const panel = document.querySelector('.pair-map-panel');
      const map = panel?.querySelector('.pair-map');
      if (!panel || !map) return ['no pair map'];
      const before = map.getBoundingClientRect();
      if (before.width < least.width - 1 || before.height < least.height - 1) wrong.push(`the pair map is ${size(before)} px`);
      const button = [...panel.querySelectorAll<HTMLElement>('.rotation-panel button')].find((b) => b.innerText.trim() === reset);
      if (!button) return [...wrong, `no "${reset}"`];
      // The nearest box of the map's own that scrolls is scrolled to the button; the page stays.
      for (let el = button.parentElement; el && el !== panel.parentElement; el = el.parentElement) {
        const s = getComputedStyle(el);
        if ((s.overflowY === 'auto' || s.overflowY === 'scroll') && el.scrollHeight > el.clientHeight + 1) {
          // Within the box's inner edges, its borders aside.
          const r = button.getBoundingClientRect();
          const top = el.getBoundingClientRect().top + el.clientTop;
          const bottom = top + el.clientHeight;
          if (r.bottom > bottom) el.scrollTop += Math.ceil(r.bottom - bottom);
          else if (r.top < top) el.scrollTop -= Math.ceil(top - r.top);
          break;
        }
      }
      const r = button.getBoundingClientRect();
      let cut = r.left < 0 || r.top < 0 || r.right > window.innerWidth || r.bottom > window.innerHeight;
      for (let el = button.parentElement; el && !cut; el = el.parentElement) {
        const s = getComputedStyle(el);
        if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
        const q = el.getBoundingClientRect();
        const top = q.top + el.clientTop;
        const left = q.left + el.clientLeft;
        cut = r.top < top - 1 || r.bottom > top + el.clientHeight + 1 || r.left < left - 1 || r.right > left + el.clientWidth + 1;
      }
      const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      if (cut) wrong.push(`"${reset}" at x ${Math.round(r.left)}–${Math.round(r.right)}, y ${Math.round(r.top)}–${Math.round(r.bottom)} is cut or outside the window of ${window.innerWidth} × ${window.innerHeight}`);
      else if (!hit || !button.contains(hit)) wrong.push(`"${reset}" is covered`);
      const after = map.getBoundingClientRect();
      if (Math.abs(after.top - before.top) > 1 || Math.abs(after.height - before.height) > 1) wrong.push(`reaching "${reset}" moves the map`);
      return wrong;
    },
    { least: LEAST_PAIR_MAP, reset: say(l, 'tracks.rotation.reset') },
  );
}

// The floating video panel's header on one line, and the transport's controls (`controls`) not
// under the floating video nor the floating map where they first stand.
function floatingClear(page: Page, controls: string): Promise<string[]> {
  return page.evaluate((controls) => {
    const wrong: string[] = [];
    const header = document.querySelector<HTMLElement>('.replay-video-panel.floating .replay-video-header');
    if (header && header.offsetHeight > 29) wrong.push(`the floating video's header wraps to ${header.offsetHeight} px`);
    for (const control of document.querySelectorAll<HTMLElement>(controls)) {
      const r = control.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) continue;
      const over = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)?.closest('.replay-video-panel.floating, .floating-panel');
      const name = (control.getAttribute('aria-label') || control.innerText).trim();
      if (over) wrong.push(`"${name}" is under the floating ${over.classList.contains('floating-panel') ? 'map' : 'video'}`);
    }
    return wrong;
  }, controls);
}

// Below 1100 px the dock stacks its panels in one column: the wheel scrolls it over a chart and
// over the header above it, and "Scroll down" brings the next panel into view whole.
async function stackedColumn(page: Page, l: Language): Promise<string[]> {
  const column = page.locator('.lap-dock-column.one');
  if ((await column.count()) === 0) return [];
  const wrong: string[] = [];
  const top = () => column.evaluate((el) => el.scrollTop);
  const home = () => column.evaluate((el) => el.scrollTo({ top: 0, behavior: 'instant' }));
  for (const [where, over] of [
    ['a chart', page.locator('.lap-dock-panel[data-panel="charts"] .lap-dock-body')],
    ['the header', page.locator('.lap-header')],
  ] as const) {
    await home();
    const box = (await over.first().boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + Math.min(box.height / 2, 40));
    await page.mouse.wheel(0, 240);
    await page.waitForTimeout(400);
    if ((await top()) < 1) wrong.push(`the wheel over ${where} leaves the column unscrolled`);
  }
  await home();
  await page.waitForTimeout(200);
  await page.getByRole('button', { name: say(l, 'lapPage.scrollDown'), exact: true }).click();
  await page.waitForTimeout(900);
  const [panel, shown] = await Promise.all([page.locator('.lap-dock-panel[data-panel="video"]').boundingBox(), column.boundingBox()]);
  if (panel && shown && (panel.y < shown.y - 1 || panel.y + panel.height > shown.y + shown.height + 1))
    wrong.push(`"Scroll down" leaves the video panel at ${Math.round(panel.y)}–${Math.round(panel.y + panel.height)} in a column of ${Math.round(shown.y)}–${Math.round(shown.y + shown.height)}`);
  return wrong;
}

// The pictures a video element shows, in its box and its own shape: width and height.
const pictures = (page: Page, selector: string) =>
  page.locator(selector).evaluateAll((videos) =>
    (videos as HTMLVideoElement[]).map((v) => {
      const r = (window as unknown as { __fit: FitHelpers }).__fit.picture(v);
      return { width: Math.round(r.width), height: Math.round(r.height) };
    }),
  );

const lapPrimary = (page: Page, l: Language) => [
  play(page, l),
  ...lapViews(page),
  replay(page, l).getByRole('button', { name: say(l, 'desktop.transport.skipForward', { skip: 10 }) }).or(replay(page, l).getByRole('button', { name: say(l, 'desktop.transport.nextLap') })),
];
const SCREENS: Screen[] = [
  ...(['analysis', 'split', 'theater'] as const).flatMap((view) =>
    (['lap', 'session'] as const).map(
      (scope): Screen => ({
        name: `lap page, ${view} view, ${scope} scope`,
        map: true,
        large: true,
        route: lapRoute(`view=${view}${scope === 'session' ? '&scope=session' : ''}`),
        open: (page, l) => lapPage(page, l, view),
        primary: (page, l) => (view === 'theater' ? [play(page, l), page.getByRole('button', { name: say(l, 'lapPage.exitTheater') })] : lapPrimary(page, l)),
        also: async (page) => [...(await overlays(page, '.lap-screen .replay-video-panel')), ...(view === 'theater' ? [] : await lapFits(page))],
      }),
    ),
  ),
  {
    name: 'lap page, split view, the map in the pane',
    map: true,
    large: true,
    route: lapRoute('view=split'),
    storage: { 'velmora.splitPane.lap': 'map' },
    open: (page, l) => lapPage(page, l, 'split'),
    primary: lapPrimary,
    also: lapFits,
  },
  {
    name: 'lap page, analysis view, video and map floating',
    map: true,
    large: true,
    route: lapRoute('view=analysis'),
    storage: {
      'velmora.replayVideo.lap-inline': JSON.stringify({ mode: 'float', visible: true, flip: false, x: -1, y: -1, w: 320, split: 0.42 }),
      'velmora.mapDock.lap-desktop.map': JSON.stringify({ visible: true, floating: true }),
    },
    open: (page, l) => lapPage(page, l, 'analysis'),
    primary: (page, l) => [play(page, l), ...lapViews(page)],
    also: async (page) => [...(await overlays(page, '.lap-screen .replay-video-panel')), ...(await floatingClear(page, '.replay-transport button')), ...(await lapFits(page))],
  },
  {
    name: 'lap page, analysis view, the stacked column scrolled',
    route: lapRoute('view=analysis'),
    open: (page, l) => lapPage(page, l, 'analysis'),
    primary: (page, l) => [play(page, l)],
    also: stackedColumn,
  },
  ...(['hidden', 'docked', 'floating'] as const).flatMap((p) =>
    (['analyticsVideo', 'sideBySide'] as const).map(
      (surface): Screen => ({
        name: `two-lap workspace, ${surface === 'analyticsVideo' ? 'Analytics + video' : 'Side by Side'}, map ${p}`,
        route: pairRoute,
        storage: placement(p),
        bottomDriver: 'MARTÍNEZ ORTEGA',
        ...(p === 'hidden' ? {} : { map: true as const }),
        ...(p !== 'hidden' && surface === 'analyticsVideo' ? { large: true as const } : {}),
        open: (page, l) => twoLap(page, l, surface),
        primary: workspacePrimary,
        also: async (page, l) => [
          ...(await twoLapRows(page, surface)),
          ...(surface === 'sideBySide' ? await sideBySide(page, l) : []),
          ...(p === 'hidden' || surface === 'sideBySide' ? [] : await pairMap(page, l)),
          ...(p === 'floating' ? await floatingClear(page, '.two-lap-transport :is(button, select, input)') : []),
        ],
      }),
    ),
  ),
  {
    name: 'compare, two laps',
    map: true,
    large: true,
    route: pairRoute,
    async open(page) {
      await page.locator('.compare-map-bar button').first().waitFor();
    },
    primary: (page, l) => [
      page.getByRole('radio', { name: say(l, 'compare.screen.scopeLap'), exact: true }),
      page.getByRole('radio', { name: say(l, 'compare.screen.sideBySide'), exact: true }),
      page.locator('[data-add-laps]'),
      page.locator('.compare-map-bar button').first(),
      play(page, l),
    ],
    also: wholeTitle,
  },
  {
    name: 'compare, ten laps',
    route: () => `/compare?track_id=${TEN_TRACK}&laps=${TEN.join(',')}`,
    async open(page) {
      await page.locator('.compare-legend li[data-lap]').nth(9).waitFor();
    },
    primary: (page, l) => [page.getByRole('radio', { name: say(l, 'compare.screen.scopeLap'), exact: true }), page.locator('[data-add-laps]'), play(page, l)],
  },
  {
    name: 'compare, the expanded map',
    map: true,
    route: pairRoute,
    async open(page, l) {
      const expand = page.locator('.compare-map-bar button').first();
      await expand.click();
      await play(page, l).waitFor();
    },
    primary: (page, l) => [play(page, l), page.getByRole('button', { name: /Exit fullscreen|Salir de pantalla completa/ }).first()],
  },
  {
    name: 'align screen',
    map: true,
    large: true,
    route: () => `/recordings/${RECORDING}/align?session=${ALIGN_SESSION}`,
    storage: { 'velmora.alignmentHelpSeen': '1' },
    // In a short panel (the smallest window, Spanish's wrapped buttons) the picture keeps its
    // room and the controls under it scroll.
    scrolls: (width, text, language) => width < 1280 || text > 100 || language === 'es',
    async open(page, l) {
      await page.locator('[data-testid="align-player"] video').waitFor();
      await page.getByRole('button', { name: say(l, 'desktop.lapSync.editor.correctLine') }).waitFor();
    },
    primary: (page, l) => [
      page.getByRole('button', { name: say(l, 'desktop.lapSync.editor.playPause'), exact: true }),
      page.getByRole('slider', { name: say(l, 'desktop.lapSync.editor.startMark') }),
      page.getByRole('slider', { name: say(l, 'desktop.lapSync.editor.endMark') }),
      page.getByRole('slider', { name: say(l, 'desktop.lapSync.editor.position') }),
      page.getByRole('button', { name: say(l, 'desktop.lapSync.editor.syncFromCamera') }),
      page.getByRole('button', { name: say(l, 'desktop.lapSync.editor.save'), exact: true }),
      page.getByRole('button', { name: say(l, 'desktop.lapSync.editor.correctLine') }),
    ],
    // The picture is what the driver aligns by: large enough to see where a kart crosses a line.
    async also(page) {
      const [picture] = await pictures(page, '[data-testid="align-player"] video');
      return [...(picture && picture.width < 320 ? [`the picture is ${picture.width} × ${picture.height} px`] : []), ...(await wholeTitle(page))];
    },
  },
  ...([false, true] as const).map(
    (columns): Screen => ({
      name: `session page${columns ? ', the laps and assistant columns open' : ''}`,
      ...(columns ? {} : { large: true as const }),
      route: (d) => `/sessions/${d.session}`,
      storage: columns ? { 'velmora.rightArea.open.session': JSON.stringify(['laps', 'assistant']) } : {},
      async open(page) {
        await page.locator('.session-tiles').waitFor();
        await page.locator('.lap-times-best, .session-tiles .num').first().waitFor();
      },
      primary: () => [],
      // However many columns are open beside it, each tile keeps a width its figures read in.
      also: (page) =>
        page.locator('.session-tiles > *').evaluateAll((tiles) => {
          const rem = parseFloat(getComputedStyle(document.documentElement).fontSize);
          return tiles.map((t) => t.getBoundingClientRect().width).filter((w) => w < 20 * rem).map((w) => `a tile of the session page is ${Math.round(w)} px wide`);
        }),
    }),
  ),
  {
    name: 'library with recordings',
    route: () => '/library',
    async open(page) {
      await page.locator('.recordings-row').first().scrollIntoViewIfNeeded();
    },
    primary: (page) => [page.locator('.recordings-row').first().getByRole('button').last()],
  },
  {
    name: 'sessions list',
    route: () => '/sessions',
    open: (page) => page.locator('[data-session-id]').first().waitFor(),
    primary: (page, l) => [page.getByRole('button', { name: say(l, 'sessions.list.edit'), exact: true })],
  },
  {
    name: 'sessions list in edit mode, scrolled to the end',
    route: () => '/sessions',
    scrolls: (_, text) => text > 100,
    async open(page, l) {
      await page.locator('[data-session-id]').first().waitFor();
      await page.getByRole('button', { name: say(l, 'sessions.list.edit'), exact: true }).click();
      await page.locator('[data-session-id] [role="checkbox"]').first().click();
      await page.locator('.bulk-bar').waitFor();
      // Scrolled with the wheel, as the driver does, until the list's end: the list draws the
      // rows near the view and grows as it scrolls.
      const box = (await page.locator('.page').boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 3);
      const left = () => page.locator('.page').evaluate((el) => Math.round(el.scrollHeight - el.scrollTop - el.clientHeight));
      // The end is reached once the drawn window has caught up with the scroll too: until then
      // the last drawn row can be one from the middle of the list, which the bar rightly covers.
      const lastDrawn = () => page.locator('[data-session-id]').last().getAttribute('data-session-id');
      let drawn = await lastDrawn();
      for (let settled = 0; settled < 2; ) {
        await expect
          .poll(async () => {
            await page.mouse.wheel(0, 4000);
            return left();
          })
          .toBeLessThanOrEqual(1);
        await page.evaluate(() => (window as unknown as { __fit: FitHelpers }).__fit.settled());
        const now = await lastDrawn();
        settled = (await left()) <= 1 && now === drawn ? settled + 1 : 0;
        drawn = now;
      }
    },
    primary: (page, l) => [
      page.getByRole('button', { name: say(l, 'sessions.list.paging.next') }),
      page.locator('[data-session-id]').last().locator('button, input, [role="combobox"]').first(),
    ],
    // The bar stays on the page's lower edge while rows scroll under it; a row's check box that
    // lies under it and takes the focus (Tab reaches it) comes out from under it.
    also: (page) =>
      page.evaluate(async () => {
        const { settled } = (window as unknown as { __fit: FitHelpers }).__fit;
        const scroller = document.querySelector<HTMLElement>('.page')!;
        const bar = document.querySelector('.bulk-bar')!;
        const id = [...document.querySelectorAll<HTMLElement>('[data-session-id]')].pop()!.dataset.sessionId!;
        const box = () => document.querySelector<HTMLElement>(`[data-session-id="${id}"] [role="checkbox"]`)!;
        const middle = (r: DOMRect) => (r.top + r.bottom) / 2;
        // Twice: the bar leaves its place at the list's end for the page's edge once scrolled.
        for (let i = 0; i < 2; i++) {
          scroller.scrollTop += middle(box().getBoundingClientRect()) - middle(bar.getBoundingClientRect());
          await settled();
        }
        box().focus();
        await settled(box());
        const r = box().getBoundingClientRect();
        const hit = document.elementFromPoint((r.left + r.right) / 2, middle(r));
        return hit && box().contains(hit) ? [] : [`a row's check box that takes the focus under the bulk bar stays under ${hit?.closest('.bulk-bar') ? 'the bar' : (hit?.tagName ?? 'nothing')}`];
      }),
  },
  {
    name: 'drivers, the new driver dialog',
    route: () => '/drivers',
    async open(page, l) {
      await page.getByRole('button', { name: say(l, 'people.drivers.newDriver') }).click();
      await page.getByRole('dialog').waitFor();
    },
    primary: (page, l) => [
      page.getByRole('dialog').getByRole('button', { name: say(l, 'people.common.create'), exact: true }),
      page.getByRole('dialog').getByRole('button', { name: say(l, 'people.common.cancel'), exact: true }),
    ],
  },
  {
    name: 'cloud',
    cloud: true,
    route: () => '/cloud',
    open: (page) => page.locator('.cloud-review').first().waitFor(),
    primary: (page, l) => [page.getByRole('button', { name: say(l, 'desktop.cloudScreen.signOut') })],
  },
  {
    name: 'devices',
    route: () => '/devices',
    async open(page, l) {
      await page.getByRole('button', { name: say(l, 'shell.devices.find') }).click();
      await page.getByRole('button', { name: say(l, 'shell.devices.find') }).waitFor({ timeout: 20_000 });
    },
    primary: (page, l) => [page.getByRole('button', { name: say(l, 'shell.devices.find') })],
  },
  {
    name: 'devices, a session downloading',
    route: () => '/devices',
    scrolls: () => true,
    async open(page, l) {
      await page.getByRole('button', { name: say(l, 'shell.devices.find') }).click();
      await page.getByRole('button', { name: say(l, 'shell.devices.list') }).click({ timeout: 20_000 });
      const first = page.locator('.device-table tbody tr').filter({ has: page.locator('[role="checkbox"][aria-checked="true"]') }).first();
      const file = (await first.getAttribute('data-path'))!;
      await page.locator('.device-actions button').first().click();
      await page.getByRole('button', { name: say(l, 'shell.devices.stop') }).waitFor();
      await page.evaluate((path) => {
        const progress = JSON.stringify({ path, phase: 'downloading', received: 437_000, expected: 1_048_576 });
        for (const stream of (window as unknown as { __streams: EventSource[] }).__streams) stream.dispatchEvent(new MessageEvent('device-download-progress', { data: progress }));
      }, file);
      await first.getByRole('progressbar').waitFor();
    },
    primary: (page, l) => [
      page.getByRole('button', { name: say(l, 'shell.devices.stop') }),
      page.locator('.device-table tbody tr').last().getByRole('checkbox'),
      page.locator('.device-table tbody tr').getByRole('progressbar'),
    ],
  },
  {
    name: 'video import, a card with a recording in the library',
    route: () => '/import-video',
    // The rows run below the window: each button is checked scrolled to (a sideways scroll of
    // the page is a fault of its own).
    scrolls: () => true,
    async open(page, l) {
      await page.getByRole('button', { name: say(l, 'desktop.videoImport.chooseFolder') }).click();
      await page.locator('tr[data-recording="short"]').waitFor();
    },
    primary: (page, l) => [
      page.locator('tr[data-recording="held"]').getByRole('button', { name: say(l, 'desktop.videoImportTexts.importAnyway'), exact: true }),
      page.locator('tr[data-recording="held"]').getByRole('button', { name: say(l, 'desktop.videoImportTexts.replace'), exact: true }),
      page.locator('tr[data-recording="new"]').getByRole('button', { name: say(l, 'desktop.videoImportTexts.remove'), exact: true }),
      page.locator('tr[data-recording="new"]').getByRole('checkbox').last(),
    ],
  },
  {
    name: 'weather',
    cloud: true,
    route: () => '/weather',
    open: (page) => page.locator('.location-picker-button').waitFor(),
    primary: (page) => [page.locator('.location-picker-button')],
  },
  {
    name: 'track log',
    route: () => '/sessions/day',
    open: (page, l) => page.getByRole('button', { name: say(l, 'trackLog.type'), exact: true }).waitFor(),
    primary: (page, l) => [page.getByRole('button', { name: say(l, 'trackLog.type'), exact: true }), page.getByRole('button', { name: say(l, 'trackLog.previousDay') })],
  },
];
SCREENS.push(...SCREENS.filter((s) => s.map).map((s): Screen => ({ ...s, name: `${s.name}, without a map key`, keyless: true })));

// ---- the checks, in the page

interface Found {
  problems: string[];
  places: Record<string, string>;
}

// Runs in the page: each primary control (tagged data-fit-primary) inside the window, inside every
// box that clips it, and the element the pointer meets at its centre; every map inside the boxes
// that clip it (the page's own scroll aside); no labelled text cut.
function inspect(): Found {
  const problems: string[] = [];
  const places: Record<string, string> = {};
  const W = window.innerWidth;
  const H = window.innerHeight;
  const describe = (el: Element) => {
    const text = (el.getAttribute('aria-label') || (el as HTMLElement).innerText || el.getAttribute('title') || '').trim().replace(/\s+/g, ' ').slice(0, 60);
    return `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? `.${el.className.trim().split(/\s+/).slice(0, 2).join('.')}` : ''} "${text}"`;
  };
  const shown = (el: Element) => {
    if (el.closest('[hidden], [inert], [aria-hidden="true"]')) return false;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return false;
    const s = getComputedStyle(el);
    return s.visibility !== 'hidden' && s.display !== 'none' && Number(s.opacity) > 0.05;
  };
  // The part of the element's box not cut away by an ancestor that clips, nor by the window.
  const visibleBox = (el: Element, skipPage: boolean) => {
    const r = el.getBoundingClientRect();
    let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    // A box fixed to the window is clipped by nothing its ancestors hold.
    let fixed = getComputedStyle(el).position === 'fixed';
    for (let p = el.parentElement; p && !fixed; p = p.parentElement) {
      const s = getComputedStyle(p);
      fixed = s.position === 'fixed';
      if (skipPage && p.classList.contains('page')) continue;
      const clips = (v: string) => v !== 'visible';
      if (clips(s.overflowX) || clips(s.overflowY)) {
        const q = p.getBoundingClientRect();
        const bl = q.left + p.clientLeft;
        const bt = q.top + p.clientTop;
        if (clips(s.overflowX)) box = { ...box, left: Math.max(box.left, bl), right: Math.min(box.right, bl + p.clientWidth) };
        if (clips(s.overflowY)) box = { ...box, top: Math.max(box.top, bt), bottom: Math.min(box.bottom, bt + p.clientHeight) };
      }
    }
    if (!skipPage) box = { left: Math.max(box.left, 0), top: Math.max(box.top, 0), right: Math.min(box.right, W), bottom: Math.min(box.bottom, H) };
    return { r, box };
  };

  const primaries = [...document.querySelectorAll('[data-fit-primary]')];
  const chrome = [...document.querySelectorAll('.chrome a, .chrome button, .chrome [role="radio"], .chrome .chrome-count, .chrome .status-link')].filter(shown);
  for (const el of [...primaries, ...chrome]) {
    const name = describe(el);
    const { r, box } = visibleBox(el, false);
    if (el.hasAttribute('data-fit-primary')) places[el.getAttribute('data-fit-primary')!] = `${Math.round(r.top)}–${Math.round(r.bottom)}`;
    if (!shown(el)) {
      problems.push(`${name} is not shown`);
      continue;
    }
    if (box.right - box.left < r.width - 1 || box.bottom - box.top < r.height - 1) {
      problems.push(`${name} at x ${Math.round(r.left)}–${Math.round(r.right)}, y ${Math.round(r.top)}–${Math.round(r.bottom)} is cut to x ${Math.round(box.left)}–${Math.round(box.right)}, y ${Math.round(box.top)}–${Math.round(box.bottom)}`);
      continue;
    }
    // A floating panel lies where the driver puts it (at first in the window's lower right
    // corner, over the page): what it covers there is not counted.
    const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    const over = hit && !el.closest('.floating-panel, .replay-video-panel.floating') ? hit.closest('.floating-panel, .replay-video-panel.floating') : null;
    if (!hit || (hit !== el && !el.contains(hit) && !over && !(el instanceof HTMLInputElement && hit === el.closest('label')))) problems.push(`${name} is covered by ${hit ? describe(hit) : 'nothing'}`);
  }

  // A map larger than a box that holds it: a box that scrolls must be as large as the map, one
  // that clips must hold it where it is. The page's own scroll and a panel scrolled away are no
  // fault; a map that can never be seen whole is.
  const mapCut = (el: Element): string | null => {
    const r = el.getBoundingClientRect();
    if (r.width > W + 2 || r.height > H + 2) return `the window of ${W} × ${H}`;
    let fixed = getComputedStyle(el).position === 'fixed';
    for (let p = el.parentElement; p && !fixed; p = p.parentElement) {
      const s = getComputedStyle(p);
      fixed = s.position === 'fixed';
      if (p.classList.contains('page') || p === document.body || p === document.documentElement) continue;
      const q = p.getBoundingClientRect();
      const axes = [
        [s.overflowX, r.width, r.left, r.right, q.left + p.clientLeft, p.clientWidth],
        [s.overflowY, r.height, r.top, r.bottom, q.top + p.clientTop, p.clientHeight],
      ] as const;
      for (const [overflow, size, from, to, start, room] of axes) {
        if (overflow === 'visible') continue;
        const cut = overflow === 'auto' || overflow === 'scroll' ? size > room + 2 : from < start - 2 || to > start + room + 2;
        if (cut) return `${describe(p)} of ${p.clientWidth} × ${p.clientHeight}`;
      }
    }
    return null;
  };
  const maps = [...document.querySelectorAll('.service-map, svg[aria-label="Track from GPS"], svg[aria-label="The two laps on the track"], svg[aria-label="Selected lap GPS traces"]')].filter(shown);
  for (const el of maps) {
    if (el.closest('.service-map') && el !== el.closest('.service-map')) continue;
    const cut = mapCut(el);
    const r = el.getBoundingClientRect();
    if (cut) problems.push(`the map ${describe(el.closest('[aria-label]') ?? el)} of ${Math.round(r.width)} × ${Math.round(r.height)} is larger than ${cut}`);
    // Nothing beside the map in its panel lies over it (or under it).
    const own = el.closest('.lap-map-drawing, .service-map') ?? el;
    for (const text of own.parentElement?.querySelectorAll('p, li, button, label, h2, h3, [role="radio"]') ?? []) {
      if (own.contains(text) || !shown(text)) continue;
      const t = text.getBoundingClientRect();
      const across = Math.min(t.right, r.right) - Math.max(t.left, r.left);
      const down = Math.min(t.bottom, r.bottom) - Math.max(t.top, r.top);
      if (across > 2 && down > 2) problems.push(`${describe(text)} lies over the map ${describe(el.closest('[aria-label]') ?? el)} (${Math.round(across)} × ${Math.round(down)} px)`);
    }
  }
  // The tile service's credits stay folded to their button until the driver opens them: open,
  // they cover a small map's lower part, where the karts run.
  for (const el of document.querySelectorAll('.service-map .maplibregl-ctrl-attrib')) {
    if (!shown(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.height > 32 || r.width > 40) problems.push(`the map's credits are unfolded to ${Math.round(r.width)} × ${Math.round(r.height)} px`);
  }

  // Text cut: a labelled control (or a piece of its text) narrower than its text, and any text
  // the page shortens with an ellipsis at its end. A path shortened at its start keeps the part
  // that tells it apart.
  const labelled = 'button, a[href], [role="button"], [role="radio"], [role="tab"], [role="checkbox"], [role="switch"], label, .chip, .status-link, .chrome-count';
  const seen = new Set<Element>();
  const candidates = [...document.querySelectorAll(labelled)].flatMap((el) => [el, ...el.querySelectorAll('*')]);
  for (const el of document.querySelectorAll('body *')) if (getComputedStyle(el).textOverflow === 'ellipsis') candidates.push(el);
  for (const el of candidates) {
    if (seen.has(el) || !(el instanceof HTMLElement) || el instanceof HTMLInputElement || el instanceof HTMLSelectElement || el instanceof HTMLTextAreaElement) continue;
    seen.add(el);
    if (!shown(el) || !el.innerText.trim() || el.clientWidth === 0 || getComputedStyle(el).direction === 'rtl') continue;
    // The window's title is no control: it gives way to the controls beside it.
    if (el.classList.contains('chrome-title-text')) continue;
    const { box } = visibleBox(el, true);
    if (box.right <= box.left || box.bottom <= box.top) continue;
    const r = el.getBoundingClientRect();
    // The two-lap workspace cuts its rows' headings and the delta's note short in a short
    // column, each with its whole text in its tooltip; a row's sync status stays whole.
    const tipped = !!el.closest('.two-lap-workspace') && !el.matches('[data-status]') && el.title === el.innerText.trim();
    if (el.scrollWidth > el.clientWidth + 1 && !tipped) problems.push(`the text of ${describe(el)} is cut: ${el.scrollWidth} px in ${el.clientWidth} px`);
    else if (box.right - box.left < r.width - 1 && el.matches(labelled)) problems.push(`${describe(el)} is cut at the side to ${Math.round(box.right - box.left)} of ${Math.round(r.width)} px`);
  }
  // Neither the page nor a table in it scrolls sideways: what lies past the right edge (a row's
  // buttons, a table's last column, a grid's figures) is out of sight behind a scroll the driver
  // does not look for.
  for (const el of [document.documentElement, ...document.querySelectorAll('.page, :has(> table)')]) {
    if (!(el instanceof HTMLElement) || (el !== document.documentElement && !shown(el))) continue;
    // The session's laps table has a column per sector, as many as the track has: it scrolls
    // in its own box.
    if (el.classList.contains('laps-scroll')) continue;
    const x = getComputedStyle(el).overflowX;
    if (el !== document.documentElement && x !== 'auto' && x !== 'scroll') continue;
    if (el.scrollWidth > el.clientWidth + 1) problems.push(`${describe(el)} scrolls sideways: ${el.scrollWidth} px in ${el.clientWidth} px`);
  }
  // A card whose content runs out of its side.
  for (const el of document.querySelectorAll('.card')) {
    if (!(el instanceof HTMLElement) || !shown(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.bottom <= 0 || r.top >= H) continue;
    // The two-lap workspace cuts its rows' status and notes short in a short column, each
    // with its whole text in its tooltip.
    const tipped = !!el.closest('.two-lap-workspace') && el.title === el.innerText.trim();
    if (el.scrollWidth > el.clientWidth + 1 && !tipped) problems.push(`the content of ${describe(el)} runs ${el.scrollWidth - el.clientWidth} px out of its side`);
  }
  return { problems: [...new Set(problems)], places };
}

// ---- the cases

const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 700 },
] as const;
const LANGUAGES = [
  { language: 'en', locale: 'en-GB' },
  { language: 'es', locale: 'es-ES' },
] as const;

let data: Data;
let tiles: TileStandIn;
beforeAll(async () => {
  tiles = await startTileStandIn();
}, SERVER_HOOK_MS);
afterAll(async () => {
  await tiles?.stop();
});

// Every screen in every language and size at the normal text size, and at the largest text size
// in Spanish, whose words run longest; the screens a driver reviews a lap with (marked large) at
// every other text size the settings offer too, without a map key as most drivers see them (the
// two-lap maps with a key as well). VELMORA_FIT_CASES=normal or =text runs one of the two halves
// (ctest runs them side by side); without it, both.
const CASES = [
  ...LANGUAGES.flatMap((l) => SIZES.map((s) => ({ ...l, ...s, text: 100, every: true }))),
  ...SIZES.map((s) => ({ ...LANGUAGES[1], ...s, text: 150, every: true })),
  ...SIZES.map((s) => ({ ...LANGUAGES[0], ...s, text: 150, every: false })),
  ...LANGUAGES.flatMap((l) => SIZES.map((s) => ({ ...l, ...s, text: 125, every: false }))),
].filter((c) => process.env.VELMORA_FIT_CASES !== (c.every ? 'text' : 'normal'));
const atEveryTextSize = (s: Screen) => !!s.large && (!s.map || !!s.keyless || s.name.startsWith('two-lap'));

describe.each(CASES)('at $width × $height in $language, text at $text %', ({ language, locale, width, height, text, every }) => {
  const contexts: BrowserContext[] = [];
  const pages = {} as { main: Page; cloud: Page };
  const problems: string[] = [];
  beforeAll(async () => {
    data ??= await prepare(live.server, live.cloud);
    for (const [which, server] of [['main', live.server], ['cloud', live.cloud]] as const) {
      const context = await live.browser.newContext({ viewport: { width, height }, locale });
      contexts.push(context);
      context.setDefaultTimeout(15_000);
      await tiles.attach(context);
      await route(context, data);
      await context.addInitScript(keepStreams);
      await context.addInitScript(fitHelpers);
      const page = await context.newPage();
      page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
      await page.goto(server.url);
      await page.locator('.frame').waitFor();
      pages[which] = page;
    }
  }, 300_000);
  afterAll(async () => {
    for (const context of contexts) await context.close();
  });

  // Named whole, so that one screen's cases can be picked by name.
  for (const screen of SCREENS.filter((s) => every || atEveryTextSize(s))) it(screen.name, async () => {
    const page = screen.cloud ? pages.cloud : pages.main;
    const server = screen.cloud ? live.cloud : live.server;
    keyless.on = !!screen.keyless;
    renamed.to = screen.bottomDriver ?? null;
    // The storage is set once the page is on the screen's route: the frame keeps the right-hand
    // columns of the screen before as it leaves it, and they must not open on this one.
    await page.goto(`${server.url}#${screen.route(data)}`);
    await page.evaluate((storage) => {
      localStorage.clear();
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    }, { ...(screen.storage ?? {}), 'velmora.textSize': String(text) });
    await page.reload();
    await page.locator('.frame').waitFor();
    let found: Found;
    try {
      await screen.open(page, language);
      // Panels settle their sizes (observers, the map's fit) before they are measured.
      await page.waitForTimeout(600);
      const primary = screen.primary(page, language);
      if (screen.scrolls?.(width, text, language)) {
        const each: string[] = [];
        for (const [n, control] of primary.entries()) {
          await control.first().scrollIntoViewIfNeeded();
          // A windowed list draws and measures the rows it scrolled to in the frames after.
          await control.first().evaluate((el) => (window as unknown as { __fit: FitHelpers }).__fit.settled(el));
          await control.first().evaluate((el, tag) => el.setAttribute('data-fit-primary', tag), `${n}`);
          each.push(...(await page.evaluate(inspect)).problems);
          await control.first().evaluate((el) => el.removeAttribute('data-fit-primary'));
        }
        found = { problems: [...new Set(each)], places: {} };
      } else {
        for (const [n, control] of primary.entries()) await control.first().evaluate((el, tag) => el.setAttribute('data-fit-primary', tag), `${n}`);
        found = await page.evaluate(inspect);
      }
      if (screen.also) found.problems.push(...(await screen.also(page, language)));
      found.problems.push(...(await drawings(page)), ...(await cutChartLabels(page)));
    } finally {
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/${language}-${width}-${text}-${screen.name.replace(/[^a-z0-9]+/gi, '-')}.png` });
    }
    if (process.env.VELMORA_FIT_PLACES) console.log(`${language} ${width}×${height} ${text}% ${screen.name}: ${JSON.stringify(found.places)}`);
    expect(found.problems.join('\n')).toBe('');
  }, 60_000);

  it('raised no page error', () => {
    expect(problems).toEqual([]);
  });
});
