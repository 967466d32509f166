// The tracks list, the track page and the start/finish line correction guide in the real page.
// The list and the administrator check are the program's own; the track facts, corners, sectors
// and the correction commands are answered here while the library holds no such data.
import { describe, expect, it } from 'vitest';
import type { BrowserContext, Page, Route } from 'playwright-core';
import { openPage, serverAndBrowser } from './harness';
import { answerReads, trackTrace } from './library-answers';

const live = serverAndBrowser(['--sessions', '30']);
const SHOTS = process.env.VELMORA_SCREENSHOTS;

// A track of the seeded library ("Genk"), whose facts this file answers.
const TRACK = '00000000-0000-4000-8000-000000100003';
const SESSION = '0f8e2d44-6b1a-4c77-8f0e-8d2b3c4a5e61';
const RECORDING = '7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d';

async function shot(page: Page, name: string, below?: string) {
  if (!SHOTS) return;
  if (below) await page.locator(below).scrollIntoViewIfNeeded();
  await page.screenshot({ path: `${SHOTS}/${name}.png` });
}

function trace() {
  return trackTrace().points.map((p, i) => ({ ...p, elapsed_ms: i * 250 }));
}

const first = trackTrace().points[0]!;
const second = trackTrace().points[2]!;
// The line across the outline's first point, heading the way the karts drive.
const drivingHeading = (Math.atan2((second.lon - first.lon) * Math.cos((first.lat * Math.PI) / 180), second.lat - first.lat) * 180) / Math.PI;
const line = { lat: first.lat, lon: first.lon, heading_deg: Math.round(((drivingHeading + 360) % 360) * 10) / 10, width_m: 14 };

function info(over: Record<string, unknown> = {}) {
  return {
    track: {
      id: TRACK,
      name: 'Genk',
      short_name: 'Gen',
      city: 'Genk',
      country: 'Belgium',
      country_code: 'BE',
      source: null,
      name_state: null,
      name_admin_set: false,
      track_length_m: 1360,
      track_length_computed_m: null,
      fia_grade: null,
      sanctioning_body: null,
      website: 'https://karting.example/genk/',
      gps_shift_lat: null,
      gps_shift_lon: null,
      start_finish_lat: line.lat,
      start_finish_lon: line.lon,
      start_finish_heading_deg: line.heading_deg,
      start_finish_width_m: line.width_m,
      start_finish_source: 'device',
    },
    overrides: {},
    device_start_agreement: { sessions: 3, max_spread_m: 2.1 },
    correction_targets: [
      { session_id: SESSION, recording_id: RECORDING, session_name: 'Saturday practice', session_date: '2025-12-24', pilot: 'Ana', camera_model: 'HERO12', recording_label: null, alignment_confirmed: true },
    ],
    read_context: { facts_fetched_at: '2025-12-24T09:30:00.000Z' },
    ...over,
  };
}

const sectors = {
  boundaries: [
    { lat: trackTrace().points[60]!.lat, lon: trackTrace().points[60]!.lon, heading: 90 },
    { lat: trackTrace().points[120]!.lat, lon: trackTrace().points[120]!.lon, heading: 200 },
  ],
  sector_names: ['Start', null, 'Hairpin'],
  sector_count: 3,
  source: 'custom',
};
const corners = [
  { corner_number: 1, name: 'La Source', corner_type: 'hairpin', gps_lat: trackTrace().points[30]!.lat, gps_lon: trackTrace().points[30]!.lon, entry_heading: 10, label_offset_x: null, label_offset_y: null, source: 'custom' },
  { corner_number: 2, name: null, corner_type: 'right', gps_lat: trackTrace().points[90]!.lat, gps_lon: trackTrace().points[90]!.lon, entry_heading: 10, label_offset_x: null, label_offset_y: null, source: 'custom' },
];

function trackReads(over: Record<string, unknown> = {}) {
  return {
    [`/tracks/${TRACK}/trace`]: { points: trace() },
    [`/tracks/${TRACK}/info`]: info(),
    [`/tracks/${TRACK}/sectors`]: sectors,
    [`/tracks/${TRACK}/sectors/default`]: { boundaries: sectors.boundaries },
    [`/tracks/${TRACK}/corners`]: corners,
    ...over,
  };
}

describe('the tracks list', () => {
  it('lists the library’s tracks, searches and sorts them, and reads each outline once', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    let outlineReads = 0;
    await answerReads(context, {}, {
      [`/tracks/${TRACK}/trace`]: () => {
        outlineReads += 1;
        return { points: trace() };
      },
    });
    await page.goto(`${live.server.url}#/tracks`);
    await page.getByRole('heading', { name: /^Tracks\s+\d+ tracks$/ }).waitFor();
    const tiles = page.locator('.track-tile');
    const count = await tiles.count();
    expect(count).toBeGreaterThan(1);
    await page.getByRole('img', { name: 'Outline of Genk' }).waitFor();
    await page.getByText('No track outline yet.').first().waitFor();
    await tiles.filter({ hasText: 'Genk' }).locator('.track-direction').waitFor();
    await shot(page, 'tracks-list');

    // Scrolling away and back does not read the outline again.
    await page.mouse.wheel(0, 4000);
    await page.mouse.wheel(0, -4000);
    await page.waitForTimeout(300);
    expect(outlineReads).toBe(1);

    await page.getByRole('combobox', { name: 'Sort' }).click();
    await page.getByRole('option', { name: 'Name' }).click();
    const names = await page.locator('.track-tile-name').allTextContents();
    expect(names).toEqual([...names].sort((a, b) => a.localeCompare(b, undefined, { sensitivity: 'base' })));

    await page.getByRole('searchbox', { name: 'Search tracks...' }).fill('genk');
    await expect.poll(() => tiles.count()).toBe(1);
    await page.getByRole('heading', { name: /^Tracks\s+1 track$/ }).waitFor();
    await page.getByRole('searchbox', { name: 'Search tracks...' }).fill('no such place');
    await page.getByText('No tracks match your search.').waitFor();

    await page.getByRole('searchbox', { name: 'Search tracks...' }).fill('genk');
    await tiles.first().focus();
    await page.keyboard.press(' ');
    await page.waitForURL(new RegExp(`#/tracks/${TRACK}$`));
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('the tracks list, long', () => {
  it('reads the outlines of tiles near the visible part only, each once', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    const many = Array.from({ length: 40 }, (_, i) => ({ id: `track-${i}`, name: `Circuit ${String(i).padStart(2, '0')}`, session_count: 1, best_lap_ms: 50_000 + i, last_visited: `2025-01-${String(1 + (i % 28)).padStart(2, '0')}` }));
    const asked = new Map<string, number>();
    await context.route(/\/api\/v1\/tracks\/(mine|[^/]+\/trace)$/, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path.endsWith('/mine')) return route.fulfill({ contentType: 'application/json', body: JSON.stringify(many) });
      asked.set(path, (asked.get(path) ?? 0) + 1);
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ points: trace() }) });
    });
    await page.goto(`${live.server.url}#/tracks`);
    await page.getByRole('img', { name: /^Outline of Circuit/ }).first().waitFor();
    await page.waitForTimeout(300);
    const first = asked.size;
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(40);
    // Jumping to the end reads the tiles there, not the ones passed over.
    await page.locator('.track-tile').last().scrollIntoViewIfNeeded();
    await page.locator('.track-tile').last().getByRole('img').waitFor();
    expect(asked.size).toBeGreaterThan(first);
    expect(asked.size).toBeLessThan(40);
    await page.locator('.track-tile').first().scrollIntoViewIfNeeded();
    await page.waitForTimeout(200);
    expect([...asked.values()].every((n) => n === 1)).toBe(true);
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('the track page', () => {
  it('draws the track with its sectors and lines and shows every tab', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    await answerReads(context, {}, trackReads());
    await page.goto(`${live.server.url}#/tracks/${TRACK}`);
    await page.locator('#track-title', { hasText: 'Genk' }).waitFor();
    await page.getByText('Track Info').waitFor();
    await page.getByText('Belgium (BE)').waitFor();
    await page.getByText('1360 m').waitFor();
    await page.getByText('karting.example/genk').waitFor();
    expect(await page.locator('.track-sector').count()).toBe(3);
    expect(await page.locator('.track-boundary').count()).toBe(2);
    expect(await page.locator('.track-chevron').count()).toBe(5);
    await page.locator('.track-start-finish').waitFor();
    // Without the map service the outline is drawn, and the note says what the imagery needs.
    expect(await page.locator('.track-note').textContent()).toMatch(/ The outline uses the fastest local valid racing lap\. Satellite imagery needs a connection\.$/);
    await shot(page, 'track-overview');

    await page.getByRole('tab', { name: 'Sectors' }).click();
    await page.getByText('Sectors are edited in the web app.').waitFor();
    await page.getByText('Boundaries (2)').waitFor();
    expect(await page.locator('.track-list li').first().textContent()).toBe('S1 Start');
    expect(page.url()).toContain('tab=sectors');
    // The rotation preset is not cleared from the Sectors tab.
    expect(await page.getByRole('button', { name: 'Clear rotation preset' }).count()).toBe(0);

    await page.getByRole('tab', { name: 'Corners' }).click();
    const table = page.getByRole('table', { name: 'Corners of this track' });
    await table.getByText('La Source').waitFor();
    await table.getByText('Corner 2').waitFor();
    expect(await page.locator('.track-corner').count()).toBe(2);
    await shot(page, 'track-corners', '.track-tab-body');

    await page.getByRole('tab', { name: 'Records' }).click();
    await page.getByText('Records are available in the web app. These cloud facts are not cached on this computer.').waitFor();

    await page.getByRole('tab', { name: 'Start-Finish' }).click();
    await page.getByText('Adopted from the devices').waitFor();
    await page.getByText('Points the way the karts drive.').waitFor();
    await page.getByText('14 m').waitFor();
    await shot(page, 'track-start-finish', '.track-tab-body');

    // Signed out on this computer: the administrator check says so and offers a retry.
    await page.getByRole('tab', { name: 'Map alignment' }).click();
    await page.getByText('Sign in on the Cloud screen to adjust this track for everyone.').waitFor();
    await page.getByRole('button', { name: 'Retry' }).waitFor();
    await shot(page, 'track-map-alignment', '.track-tab-body');
    expect(problems).toEqual([]);
    await context.close();
  });

  it('turns the map, stores the turn and clears it', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    await answerReads(context, {}, trackReads());
    await page.goto(`${live.server.url}#/tracks/${TRACK}`);
    await page.getByRole('button', { name: 'Rotate left' }).click();
    await page.getByRole('status').filter({ hasText: '15°' }).waitFor();
    await expect.poll(async () => (await (await page.request.get(`${new URL(live.server.url).origin}/api/v1/tracks/${TRACK}/view-prefs`, { headers: { 'X-Velmora-Token': new URL(live.server.url).searchParams.get('token')! } })).json()).rotation_deg).toBe(15);
    await page.reload();
    await expect.poll(() => page.getByRole('slider', { name: 'Map rotation' }).getAttribute('aria-valuenow')).toBe('15');
    await page.getByRole('button', { name: 'Clear rotation preset' }).click();
    await expect.poll(() => page.getByRole('slider', { name: 'Map rotation' }).getAttribute('aria-valuenow')).toBe('0');
    await context.close();
  });

  it('moves the outline by the administrator’s arrows and saves the track’s shift', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    const saved: unknown[] = [];
    await answerReads(
      context,
      {
        track_gps_capability: 'available',
        save_track_gps_shift: (route: Route) => {
          const args = JSON.parse(route.request().postData() ?? '{}') as { shift: { lat: number; lon: number } | null };
          saved.push(args.shift);
          return { gps_shift_lat: args.shift?.lat ?? 0, gps_shift_lon: args.shift?.lon ?? 0 };
        },
      },
      trackReads(),
    );
    await page.goto(`${live.server.url}#/tracks/${TRACK}?tab=map-alignment`);
    const events = page.evaluate(() => new Promise<string>((resolve) => window.addEventListener('velmora:track-gps-shift-changed', (e) => resolve((e as CustomEvent<{ trackId: string }>).detail.trackId), { once: true })));
    await page.getByText('Saved correction').waitFor();
    const before = await page.locator('.track-line').getAttribute('d');
    await page.getByRole('radio', { name: '1 m' }).click();
    await page.getByRole('button', { name: 'Move the outline up' }).click();
    await page.getByRole('button', { name: 'Move the outline up' }).click();
    await page.getByRole('button', { name: 'Move the outline right' }).click();
    await page.locator('.track-fact', { hasText: 'Unsaved move' }).getByText('2.0 m north, 1.0 m east').waitFor();
    expect(await page.locator('.track-line').getAttribute('d')).not.toBe(before);
    await shot(page, 'track-map-alignment-editor', '.track-tab-body');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    expect(await events).toBe(TRACK);
    await page.locator('.track-fact', { hasText: 'Saved correction' }).getByText('2.0 m north, 1.0 m east').waitFor();
    expect(await page.locator('.track-fact', { hasText: 'Unsaved move' }).count()).toBe(0);
    const shift = saved[0] as { lat: number; lon: number };
    expect(shift.lat * 111320).toBeCloseTo(2, 6);
    await page.getByRole('button', { name: 'Reset', exact: true }).click();
    await expect.poll(() => saved.length).toBe(2);
    expect(saved[1]).toBeNull();
    await page.locator('.track-fact', { hasText: 'Saved correction' }).getByText('none').waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });

  it('keeps the page up when the track facts cannot be read, and tells a backwards line', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    let infoAnswer: 'refuse' | 'backwards' = 'refuse';
    await answerReads(context, {}, {
      ...trackReads(),
      // A track without sectors of its own on this computer.
      [`/tracks/${TRACK}/sectors`]: (route: Route) => route.fulfill({ status: 404, contentType: 'application/json', body: JSON.stringify({ error: 'Track not found' }) }).then(() => undefined),
      [`/tracks/${TRACK}/info`]: (route: Route) =>
        infoAnswer === 'refuse'
          ? route.fulfill({ status: 404, contentType: 'application/json', body: JSON.stringify({ error: 'Not available on this computer' }) }).then(() => undefined)
          : info({ track: { ...info().track, start_finish_heading_deg: (line.heading_deg + 180) % 360 } }),
    });
    await page.goto(`${live.server.url}#/tracks/${TRACK}`);
    await page.getByText('The track details could not be read.').waitFor();
    await page.locator('.track-line').waitFor();
    // The library's own list still names the track.
    await page.locator('#track-title', { hasText: 'Genk' }).waitFor();
    infoAnswer = 'backwards';
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.getByText('Track Info').waitFor();
    // The drawing stayed up through the new read.
    expect(await page.locator('.track-line').count()).toBe(1);
    await page.getByRole('tab', { name: 'Start-Finish' }).click();
    await page.getByText('Points against the driving. A backwards line finds no laps.').waitFor();
    await page.getByRole('tab', { name: 'Sectors' }).click();
    await page.getByText('Sectors are available in the web app. These cloud facts are not cached on this computer.').waitFor();
    expect(await page.locator('.track-boundary').count()).toBe(0);
    expect(await page.locator('.track-sector').count()).toBe(0);
    expect(problems).toEqual([]);
    await context.close();
  });
});

const measured = { lat: line.lat, lon: line.lon, heading_deg: line.heading_deg, width_m: 12.4 };
const TWO_SPOTS = [
  { lap_number: 2, video_s: 61.2, lat: first.lat, lon: first.lon },
  { lap_number: 3, video_s: 122.5, lat: second.lat, lon: second.lon },
];

// The correction commands over one stored draft, and the session's laps and GPS track. A draft
// with fewer than two spots gives no sync; `fail` names commands that refuse.
async function answerGuide(context: BrowserContext, start: Record<string, unknown>, fail: Partial<Record<'preview' | 'submit', string>> = {}) {
  let stored = start;
  const previews: Record<string, unknown>[] = [];
  const saves: Record<string, unknown>[] = [];
  const previewOf = (draft: Record<string, unknown>) => {
    const turn = typeof draft.rotation_deg === 'number' ? draft.rotation_deg : 0;
    const synced = Array.isArray(draft.landmarks) && draft.landmarks.length >= 2;
    return {
      track_id: TRACK,
      sync: synced ? { anchors: [], matches: [], offset_s: 0.4, spread_s: 0.05 } : null,
      measurement: synced ? { line: { ...measured, heading_deg: (measured.heading_deg + turn + 360) % 360 }, distance_from_current_m: 1.26, spread_m: 0.42 } : null,
      sync_error: synced ? null : 'Match at least two spots to sync the video.',
      line_error: null,
    };
  };
  const argsOf = (route: Route) => JSON.parse(route.request().postData() ?? '{}') as Record<string, unknown>;
  const refuse = (route: Route, text: string) => route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify(text) }).then(() => undefined);
  await answerReads(
    context,
    {
      alignment_map_facts: { track_id: TRACK, start_finish: line, device_start: { lat: second.lat, lon: second.lon } },
      // The guide opens in the align screen of a synced recording whose files are not here.
      recording_detail: {
        recording: { id: RECORDING, camera_model: 'HERO12 Black' },
        frame_rate: 30,
        chapters: [],
        trim_start_s: 0,
        trim_end_s: 0,
        alignments: [{ session_id: SESSION, anchors: [{ elapsed_s: 1.7, video_s: 0 }], method: 'gps', reliability: null, confirmed_at: '2024-05-18T10:00:00.000Z' }],
        candidates: [],
      },
      log_diagnostic: null,
      get_line_correction: () => ({ draft: stored, preview: previewOf(stored), proposal: null }),
      preview_line_correction: (route: Route) => {
        if (fail.preview) return refuse(route, fail.preview);
        const draft = argsOf(route).draft as Record<string, unknown>;
        previews.push(draft);
        return previewOf(draft);
      },
      save_line_correction: (route: Route) => {
        stored = argsOf(route).draft as Record<string, unknown>;
        saves.push(stored);
        return { proposal: null };
      },
      submit_line_correction: (route: Route) => (fail.submit ? refuse(route, fail.submit) : { proposal_id: 'p-1', state: 'awaiting_sign_in' }),
    },
    {
      ...trackReads(),
      [`/sessions/${SESSION}`]: { id: SESSION, laps: [1, 2, 3, 4, 5].map((n) => ({ id: `lap-${n}`, lap_number: n, lap_type: n === 1 ? 'out_lap' : 'racing', lap_time_ms: 61000 })), gps_shift_track: { lat: 0, lon: 0 }, gps_offset_lat: 0, gps_offset_lon: 0 },
      [`/sessions/${SESSION}/gps-track`]: { gps_start_utc: null, points: trace().map((p, i) => ({ elapsed_s: i * 1.7, lat: p.lat, lon: p.lon, speed: 60, rpm: 12000, lap_number: 1 + Math.floor(i / 36), lap_type: 'racing' })) },
    },
  );
  return { previews, saves };
}

const GUIDE = `/recordings/${RECORDING}/align?session=${SESSION}&correction=true`;

describe('the start/finish line correction guide', () => {
  it('opens from the track page, turns the measured line, saves the draft and shows it again after a reload', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    const { previews, saves } = await answerGuide(context, { landmarks: TWO_SPOTS, line_marks: [2, 3, 4].map((n) => ({ lap_number: n, video_s: n * 61 })) });
    await page.goto(`${live.server.url}#/tracks/${TRACK}?tab=start-finish`);
    await page.getByRole('button', { name: 'Correct start/finish line' }).click();
    await page.waitForURL(/#\/recordings\/[^/]+\/align\?session=.+&correction=true$/);
    await page.getByRole('heading', { name: 'Review the correction' }).waitFor();
    await page.getByText('1.3 m forward from the current line.').waitFor();
    await page.getByText('0.42 m across the accepted laps.').waitFor();
    await page.getByText('The line is square to the driving direction.').waitFor();
    await page.locator('.correction-proposed').waitFor();
    await shot(page, 'correction-review');

    await page.getByRole('button', { name: 'Turn the line +1°' }).click();
    await page.getByRole('button', { name: 'Turn the line +0.5°' }).click();
    await page.getByText('The line is turned 1.5° from square to the driving direction.').waitFor();
    await expect.poll(() => previews.at(-1)?.rotation_deg).toBe(1.5);
    await page.getByText(`${((measured.heading_deg + 1.5) % 360).toFixed(1)}° direction, 12.4 m wide`).waitFor();

    // The align screen's Save keeps the draft (the alignment itself is unchanged) and goes to the session.
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await expect.poll(() => saves.length).toBe(1);
    expect(saves[0]!.rotation_deg).toBe(1.5);
    await page.waitForURL(new RegExp(`#/sessions/${SESSION}$`));

    await page.goto(`${live.server.url}#${GUIDE}`);
    await page.getByText('The line is turned 1.5° from square to the driving direction.').waitFor();
    expect(await page.locator('.correction-angle-value').textContent()).toBe('+1.5°');

    // Going back to the marks keeps the draft; the marks list one per lap.
    await page.getByRole('button', { name: 'Edit matches and marks' }).click();
    await page.getByText('Matched references').waitFor();
    await page.getByRole('button', { name: 'Mark the real line' }).click();
    expect(await page.locator('.correction-list li').count()).toBe(3);
    // There is no video on this computer: evidence waits for it.
    await page.getByText('Wait until the video is ready.').first().waitFor();
    await shot(page, 'correction-marks');
    expect(problems).toEqual([]);
    await context.close();
  });

  it('asks for a second spot before the line can be marked', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    await answerGuide(context, { landmarks: TWO_SPOTS.slice(0, 1), line_marks: [] });
    await page.goto(`${live.server.url}#${GUIDE}`);
    await page.getByRole('heading', { name: 'Match a trackside spot' }).waitFor();
    await page.getByText('Check another independent spot. Two accepted matches are needed.').waitFor();
    await page.getByText('Match at least two spots to sync the video.').waitFor();
    expect(await page.getByRole('button', { name: 'Mark the real line' }).count()).toBe(0);
    // A spot is chosen on the driven trace; without a video the match waits for it.
    const map = page.locator('.correction-map');
    const drawn = await page.locator('.correction-trace').boundingBox();
    const box = (await map.boundingBox())!;
    expect(drawn).not.toBeNull();
    const at = await page.evaluate(() => {
      const path = document.querySelector('.correction-trace') as SVGPathElement;
      const p = path.getPointAtLength(path.getTotalLength() / 3);
      const svg = path.ownerSVGElement!;
      const m = path.getScreenCTM()!;
      const q = svg.createSVGPoint();
      q.x = p.x;
      q.y = p.y;
      const s = q.matrixTransform(m);
      return { x: s.x, y: s.y };
    });
    expect(at.x).toBeGreaterThan(box.x);
    await page.mouse.click(at.x, at.y);
    await page.getByText('Map spot selected.').waitFor();
    expect(await page.getByRole('button', { name: 'Match this spot' }).isDisabled()).toBe(true);
    await shot(page, 'correction-match');
    expect(problems).toEqual([]);
    await context.close();
  });

  it('keeps the draft when a submit fails offline and says the cloud cannot be reached', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    await answerGuide(context, { landmarks: TWO_SPOTS, line_marks: [2, 3, 4].map((n) => ({ lap_number: n, video_s: n * 61 })) }, { submit: 'The cloud could not be reached.', preview: 'The preview could not be made.' });
    await page.goto(`${live.server.url}#${GUIDE}`);
    await page.getByRole('button', { name: 'Submit correction' }).waitFor();
    await context.setOffline(true);
    await page.getByRole('button', { name: 'Submit correction' }).click();
    await page.getByText('The correction was not sent. This computer cannot reach the cloud.').waitFor();
    // The held preview stays, and so does the review of it.
    await page.getByText('0.42 m across the accepted laps.').waitFor();
    await context.setOffline(false);
    await context.close();
  });
});
