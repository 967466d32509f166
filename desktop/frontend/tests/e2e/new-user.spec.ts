// What a new user meets on the screens: the session's video after the align screen saved it,
// a tyre make left with Tab, the dashboard's clock, the laps' top speeds, the track log's day,
// the sign-in sentence of the forms without an account, and the lap map in its box.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { callCommand, openPage, serverAndBrowser } from './harness';
import { SESSION_ID, answerReads, sessionDetail, sessionReads } from './library-answers';
import { freeRoom } from '../../src/lib/map/drawing-room';

const live = serverAndBrowser(['--logger-files']);

const RECORDING = '0b7c5a8e-2f1d-4c3b-9a6e-1d2c3b4a5f61';

let imported: Promise<string[]> | null = null;
function sessions(): Promise<string[]> {
  imported ??= callCommand<{ outcome: string; session_id: string }[]>(live.server, 'import_paths', { files: live.server.files, driverName: null }).then((r) =>
    r.filter((x) => x.outcome === 'imported').map((x) => x.session_id),
  );
  return imported;
}

async function api<T>(route: string): Promise<T> {
  const address = new URL(live.server.url);
  const response = await fetch(`${address.origin}/api/v1${route}`, { headers: { 'X-Velmora-Token': address.searchParams.get('token') ?? '' } });
  return (await response.json()) as T;
}

const mediaUrl = (file: string) => `media://localhost/${file.split('/').filter(Boolean).map(encodeURIComponent).join('/')}`;

function makeClip(folder: string): string {
  const file = path.join(folder, 'new user clip.webm');
  execFileSync('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=duration=20:size=160x90:rate=5', '-c:v', 'libvpx', '-deadline', 'realtime', '-b:v', '100k', file]);
  return file;
}

function gpsTrack() {
  const points = [];
  for (let i = 0; i <= 36; i++) {
    const t = 2 + i * 0.5;
    const a = (i / 8) * 2 * Math.PI;
    points.push({ lat: 45 + 0.001 * Math.cos(a), lon: 9 + 0.001 * Math.sin(a), lap_number: Math.min(8, 1 + Math.floor((t - 2) / 4)), elapsed_s: t });
  }
  return { points };
}

describe('a session’s video after the align screen saved it', () => {
  it('shows the video card with its picture on the session page and opens the lap page beside the video', async () => {
    const folder = path.dirname(live.server.files[0]!);
    const clip = makeClip(folder);
    execFileSync('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=192x108', '-frames:v', '1', path.join(folder, 'picture.jpg')]);
    const { context, page, problems } = await openPage(live.browser, live.server);
    let saved = false;
    const anchors = [{ elapsed_s: 6, video_s: 5 }];
    const link = {
      recording: { id: RECORDING, camera_model: 'HERO12 Black', recorded_at: '2024-05-18T12:05:00Z', duration_s: 20, size_bytes: 4_000_000, on_disk: true, chapter_names: ['GX010001.MP4'], linked_sessions: [] },
      confirmed: true,
      anchors: 1,
    };
    const notFound = (route: Route) => route.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"No video"}' }).then(() => undefined);
    await answerReads(
      context,
      {
        session_recordings: () => (saved ? [link] : []),
        video_pictures: () => (saved ? [{ recording_id: RECORDING, beginning_url: null, sessions: [{ session_id: SESSION_ID, url: mediaUrl(path.join(folder, 'picture.jpg')) }] }] : []),
        recording_detail: {
          recording: { id: RECORDING, camera_model: 'HERO12 Black' },
          frame_rate: 25,
          chapters: [{ chapter_no: 1, url: mediaUrl(clip), start_s: 0, duration_s: 20, on_disk: true }],
          trim_start_s: 0,
          trim_end_s: 20,
          alignments: [{ session_id: SESSION_ID, anchors, method: 'gps', reliability: null, confirmed_at: null }],
          candidates: [],
          driver_name: null,
        },
        frame_urls: (route: Route) => (route.request().postDataJSON() as { timesMs: number[] }).timesMs.map(() => null),
        save_frame: mediaUrl(path.join(folder, 'frame.jpg')),
        save_picture: mediaUrl(path.join(folder, 'picture.jpg')),
        alignment_map_facts: { start_finish: { lat: 45.001, lon: 9, heading_deg: 90, width_m: 12 }, device_start: { lat: 45.001, lon: 9.0001 } },
        set_alignment: null,
        set_trim: null,
        confirm_alignment: () => {
          saved = true;
          return null;
        },
        log_diagnostic: null,
      },
      {
        ...sessionReads(),
        [`/sessions/${SESSION_ID}/gps-track`]: gpsTrack(),
        [`/sessions/${SESSION_ID}/channels`]: [{ key: 'speed', name: 'Speed', unit: 'km/h' }],
        [`/laps/${sessionDetail.best_lap_id}/telemetry`]: { data: gpsTrack().points.map((p, i) => ({ time: i * 0.5, speed: 60 + i, gps_lat: p.lat, gps_lon: p.lon })) },
        [`/sessions/${SESSION_ID}/video`]: (route: Route) =>
          saved ? { local_chapters: [{ url: mediaUrl(clip), start_s: 0, duration_s: 20 }], local_recording_id: RECORDING, anchors } : notFound(route),
      },
    );
    await page.goto(`${live.server.url}#/sessions/${SESSION_ID}`);
    const area = page.locator('.session-video-area');
    await area.getByText('No video for this session yet.').waitFor();

    // The align screen saves the sync and returns to the session page.
    await page.goto(`${live.server.url}#/recordings/${RECORDING}/align?session=${SESSION_ID}`);
    await page.locator('[data-testid="align-player"] video').waitFor();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.waitForURL(new RegExp(`#/sessions/${SESSION_ID}$`));
    const card = area.locator(`.video-card[data-recording="${RECORDING}"]`);
    await card.waitFor();
    expect(await area.getByText('No video for this session yet.').count()).toBe(0);
    await card.getByRole('button', { name: 'Edit video' }).waitFor();
    // The card shows the start/finish picture the align screen stored, not an empty box.
    expect(await card.locator('.video-picture img').getAttribute('src')).toContain('picture.jpg');

    // The lap page opened next comes up beside the session's video.
    await page.goto(`${live.server.url}#/sessions/${SESSION_ID}/laps/${sessionDetail.best_lap_id}`);
    await page.locator('.lap-split').waitFor();
    expect(await page.getByRole('radio', { name: 'split', exact: true }).getAttribute('aria-checked')).toBe('true');
    expect(problems).toEqual([]);
    await context.close();
    // The clip is made and played in real time: slower than the other pages.
  }, 120_000);
});

describe('the set-up sheet', () => {
  it('stores a new tyre make left with Tab, as its list entry does', async () => {
    const [id] = await sessions();
    const { context, page } = await openPage(live.browser, live.server, `/sessions/${id}`);
    const listed: unknown[] = [];
    page.on('request', (r) => {
      if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/v1/tire-makes') listed.push(r.postDataJSON());
    });
    const make = page.getByRole('textbox', { name: 'Make', exact: true });
    await make.fill('Karvenna Pro');
    await make.press('Tab');
    await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor();
    await expect.poll(async () => (await api<{ setup: { tire_make: string | null } }>(`/sessions/${id}/setup`)).setup.tire_make).toBe('Karvenna Pro');
    // The name goes to the make list as the list's own entry sends it.
    expect(listed).toEqual([{ name: 'Karvenna Pro', listed: true }]);
    await page.reload();
    await expect.poll(() => page.getByRole('textbox', { name: 'Make', exact: true }).inputValue()).toBe('Karvenna Pro');

    // A name that cannot be a make is put back with the reason, and nothing is stored.
    await make.fill('x'.repeat(101));
    await make.press('Tab');
    await page.getByText('The make was not kept: it has more than 100 characters.').waitFor();
    expect(await make.inputValue()).toBe('Karvenna Pro');
    expect((await api<{ setup: { tire_make: string | null } }>(`/sessions/${id}/setup`)).setup.tire_make).toBe('Karvenna Pro');
    await context.close();
  });
});

describe('the dashboard', () => {
  it('shows each latest session at the logger’s clock, and no midnight for one known by its date only', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    const card = (id: string, over: Record<string, unknown>) => ({ session_id: id, driver_name: 'Ana', track_name: 'Lonato', best_lap_ms: 61000, peaks: {}, ...over });
    await answerReads(context, {}, {
      '/dashboard': {
        variant: 'team_telemetry',
        latest_sessions: [
          card('9d3c1b2a-0000-4000-8000-000000000001', { started_at: '2026-12-27T14:40:00Z', session_date: '2026-12-27', session_time: '16:40:00' }),
          card('9d3c1b2a-0000-4000-8000-000000000002', { started_at: '2026-12-26T00:00:00Z', session_date: '2026-12-26', session_time: null }),
        ],
        recently_uploaded: [],
        tracks: [],
        bands: { attention: null, fleet_health: [], roster: [] },
      },
    });
    // The dashboard read at the page's first load may come before the stand-in answer: read it
    // again from a fresh load.
    await page.reload();
    const heads = page.locator('.dash-card-head .num');
    await expect.poll(() => heads.allTextContents()).toEqual(['27/12/2026 · 16:40', '26/12/2026']);
    await context.close();
  });
});

describe('the laps table', () => {
  it('fills Top Speed from each lap’s statistics, and leaves the column out when no lap has one', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    const stats: Record<string, unknown> = {};
    for (const [i, lap] of sessionDetail.laps.entries()) stats[`/laps/${lap.id}/stats`] = { top_speed_kmh: i === 2 ? 90.14 : 88 + i / 10 };
    await answerReads(context, {}, { ...sessionReads(), ...stats });
    await page.goto(`${live.server.url}#/sessions/${SESSION_ID}`);
    const table = page.locator('.laps-table');
    await table.getByRole('columnheader', { name: 'Top Speed' }).waitFor();
    await expect.poll(() => table.locator('tbody tr').nth(2).textContent()).toContain('90.1');
    await context.close();

    const bare = await openPage(live.browser, live.server);
    await answerReads(bare.context, {}, sessionReads());
    await bare.page.goto(`${live.server.url}#/sessions/${SESSION_ID}`);
    await bare.page.locator('.laps-table tbody tr').first().waitFor();
    await bare.page.waitForTimeout(500);
    expect(await bare.page.locator('.laps-table').getByRole('columnheader', { name: 'Top Speed' }).count()).toBe(0);
    await bare.context.close();
  });
});

describe('without an account on this computer', () => {
  const sentence = (page: Page, text: string) => page.getByRole('note').filter({ hasText: text });

  it('says on each form that adding needs a sign-in, with the way to the Cloud screen', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/drivers');
    await page.getByRole('button', { name: 'New Driver' }).first().click();
    // A new driver's Create waits, filled in or not, with the reason beside it in the row of
    // buttons that stays in view.
    const dialog = page.getByRole('dialog', { name: 'New Driver' });
    const drivers = dialog.locator('.dialog-actions').getByRole('note').filter({ hasText: 'Sign in once on the Cloud screen to add drivers on this computer.' });
    await drivers.waitFor();
    await dialog.getByRole('textbox').first().fill('Ana');
    await dialog.getByRole('radio', { name: 'Adult (18 or older)' }).check();
    expect(await dialog.getByRole('button', { name: 'Create' }).isDisabled()).toBe(true);
    expect(await drivers.isVisible()).toBe(true);
    await drivers.getByRole('link', { name: 'Cloud' }).click();
    await page.waitForURL(/#\/cloud$/);

    await page.goto(`${live.server.url}#/kart-profiles`);
    await page.getByRole('button', { name: 'New Profile' }).first().click();
    await sentence(page, 'Sign in once on the Cloud screen to add kart profiles on this computer.').waitFor();

    await page.goto(`${live.server.url}#/sessions/day`);
    await page.getByRole('button', { name: 'Type', exact: true }).click();
    await sentence(page, 'Sign in once on the Cloud screen to add readings on this computer.').waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });

  it('says under the track name’s help that the track is made once the session reaches the cloud', async () => {
    const [id] = await sessions();
    const { context, page } = await openPage(live.browser, live.server, `/sessions/${id}`);
    await page.getByRole('combobox', { name: 'Track' }).click();
    // The list is opaque from its first frame: its entrance never fades the text under it in.
    const list = page.locator('.select-content');
    await list.waitFor();
    const faded = await list.evaluate((el) => el.getAnimations().some((a) => (a.effect as KeyframeEffect).getKeyframes().some((k) => k.opacity !== undefined && Number(k.opacity) < 1)));
    expect(faded).toBe(false);
    expect(await list.evaluate((el) => getComputedStyle(el).backgroundColor)).toMatch(/^rgb\(/);
    await page.getByRole('option', { name: '+ Custom Track Name' }).click();
    const dialog = page.getByRole('dialog', { name: 'Set Track Name' });
    await dialog.getByText('This will save the track with GPS coordinates so future sessions at this location auto-match.').waitFor();
    await dialog.getByText('Without an account only the name is kept on this computer; the track is made once the session reaches the cloud.').waitFor();
    await context.close();
  });
});

describe('the track log', () => {
  it('writes the day in the chosen date format', async () => {
    const { context, page } = await openPage(live.browser, live.server, '/sessions/day?day=2026-12-27');
    await expect.poll(() => page.locator('.track-log-day').textContent()).toBe('27/12/2026');
    await context.close();
  });
});

describe('the lap map', () => {
  // The map's own controls stand over its box: the lap is drawn in the middle of the room they
  // leave, as large as that room allows.
  it('draws the trace in the middle of the room its controls leave', async () => {
    const [id] = await sessions();
    const detail = await api<{ best_lap_id: string }>(`/sessions/${id}`);
    const { context, page } = await openPage(live.browser, live.server, `/sessions/${id}/laps/${detail.best_lap_id}?view=analysis`);
    const map = page.locator('svg.lap-map');
    // The trace in its speed pieces: the box around all of them.
    const pieces = map.locator('path.lap-map-trace');
    await pieces.first().waitFor();
    const read = () =>
      map.evaluate((svg) => {
        const box = svg.getBoundingClientRect();
        const r = [...svg.querySelectorAll('path.lap-map-trace')].map((e) => e.getBoundingClientRect());
        const x = Math.min(...r.map((b) => b.left));
        const y = Math.min(...r.map((b) => b.top));
        const controls = [...svg.parentElement!.querySelectorAll(':scope > .map-badge, :scope > .map-adjust-controls, :scope > .map-controls-toggle')]
          .map((c) => c.getBoundingClientRect())
          .filter((c) => c.width > 0 && c.height > 0)
          .map((c) => ({ left: c.left - box.left, top: c.top - box.top, right: c.right - box.left, bottom: c.bottom - box.top }));
        return { w: box.width, h: box.height, controls, drawn: { x: x - box.left, y: y - box.top, width: Math.max(...r.map((b) => b.right)) - x, height: Math.max(...r.map((b) => b.bottom)) - y } };
      });
    // Once its controls have found their places, the drawing follows them.
    let seen = await read();
    await expect
      .poll(async () => {
        const next = await read();
        const same = JSON.stringify(next) === JSON.stringify(seen);
        seen = next;
        return same;
      })
      .toBe(true);
    const { w, h, controls, drawn } = seen;
    const room = freeRoom(w, h, controls, drawn.width / drawn.height, 12);
    expect(controls.length).toBeGreaterThan(0);
    expect(Math.abs(drawn.x + drawn.width / 2 - (room.left + room.right) / 2)).toBeLessThan(w * 0.05);
    expect(Math.abs(drawn.y + drawn.height / 2 - (room.top + room.bottom) / 2)).toBeLessThan(h * 0.05);
    await context.close();
  });
});
