// The satellite maps of the full-session replay, the track page, the pair map and the
// correction guide, against the stand-in of the tile service: the replay's karts on the canvas
// layer, its rotation control turning the map's camera and its "Adjust GPS" panel moving one
// kart; the track page's direction chevrons turning with the map; the gate's arrowhead; and the
// guide's trace dragged into place on the map instead of the map panning.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page, Route } from 'playwright-core';
import { callCommand, openPage, serverAndBrowser, type TestServer } from './harness';
import { answerReads } from './library-answers';
import { GOOD_KEY, pixelsNear, startTileStandIn, TILE_RGB, type TileStandIn } from './tile-stand-in';

const live = serverAndBrowser(['--logger-files', '--track'], { VELMORA_MAP_KEY: GOOD_KEY });
const TRACK = '5b0c6f3e-7d21-4a8e-9c4b-2f1d0e6a9b31';
const SHOTS = process.env.VELMORA_SCREENSHOTS;
let tiles: TileStandIn;

beforeAll(async () => {
  tiles = await startTileStandIn();
});
afterAll(async () => {
  await tiles?.stop();
});

async function apiGet<T>(server: TestServer, p: string): Promise<T> {
  const address = new URL(server.url);
  const response = await fetch(`${address.origin}/api/v1${p}`, { headers: { 'X-Velmora-Token': address.searchParams.get('token')! } });
  return (await response.json()) as T;
}

interface Imported {
  outcome: string;
  session_id: string;
}

// The two synthetic sessions (Ana's and Bruno's) and a racing lap of each, imported once.
let imported: Promise<{ sessions: string[]; laps: string[]; anaPair: string[] }> | null = null;
function library() {
  imported ??= (async () => {
    const reports = await callCommand<Imported[]>(live.server, 'import_paths', { files: live.server.files, driverName: null });
    const sessions = reports.filter((r) => r.outcome === 'imported').map((r) => r.session_id).slice(0, 2);
    const racing = await Promise.all(
      sessions.map(async (id) => (await apiGet<{ laps: { id: string; lap_type: string }[] }>(live.server, `/sessions/${id}`)).laps.filter((l) => l.lap_type === 'racing')),
    );
    return { sessions, laps: racing.map((r) => r[0]!.id), anaPair: [racing[0]![0]!.id, racing[0]![1]!.id] };
  })();
  return imported;
}

const bearingOf = (map: Locator) => map.getAttribute('data-bearing').then(Number);

// Pixels of a canvas that hold anything, and a digest of them to tell two drawings apart.
function canvasInk(canvas: Locator): Promise<{ inked: number; digest: number }> {
  return canvas.evaluate((el: HTMLCanvasElement) => {
    const data = el.getContext('2d')!.getImageData(0, 0, el.width, el.height).data;
    let inked = 0;
    let digest = 0;
    for (let i = 3; i < data.length; i += 4) {
      if (data[i]! > 0) {
        inked += 1;
        digest = (digest * 31 + i * 7 + data[i]!) % 1_000_000_007;
      }
    }
    return { inked, digest };
  });
}

describe('the satellite maps of the replay, the track page, the pair map and the guide', () => {
  it('replays the karts on the satellite map, turns its camera with the rotation control and moves a kart with "Adjust GPS"', async () => {
    const { sessions, laps } = await library();
    const { context, page, problems } = await openPage(live.browser, live.server);
    await tiles.attach(context);
    // The synthetic recordings carry a GPS start the program does not count as checked against
    // their device clocks; the context here vouches for both, as it does for recordings whose
    // clocks agree, so that the replay runs on the program's own GPS tracks.
    await context.route('**/api/v1/compare/context**', async (route: Route) => {
      const response = await route.fetch();
      const body = (await response.json()) as { members?: { gps_start_utc?: string | null; sync_fidelity?: string }[] };
      for (const m of body.members ?? []) if (m.gps_start_utc) m.sync_fidelity = 'gps';
      await route.fulfill({ response, json: body });
    });
    const writes: { method: string; path: string; body: Record<string, unknown> }[] = [];
    page.on('request', (r) => {
      if (r.method() === 'PUT' || r.method() === 'PATCH') writes.push({ method: r.method(), path: new URL(r.url()).pathname, body: (r.postDataJSON() ?? {}) as Record<string, unknown> });
    });
    await page.goto(`${live.server.url}#/compare?track_id=${TRACK}&laps=${laps.join(',')}&replay=session`);
    const map = page.locator('.replay-service-map[data-map-ready="true"]');
    await map.waitFor({ timeout: 20_000 });
    expect(await map.getAttribute('data-map-id')).toBe('track-map');
    const [still, moving] = await map.locator('canvas.kart-layer').all();
    await expect.poll(async () => (await canvasInk(still!)).inked).toBeGreaterThan(200);
    await expect.poll(() => tiles.asked.some((a) => a.startsWith('/tiles/'))).toBe(true);
    // The tiles under the layer, and the first kart's dot (the only kart out at 0:00) on it.
    await expect
      .poll(async () => {
        const { total, near } = await pixelsNear(context, await map.screenshot(), [TILE_RGB]);
        return near[0]! / total;
      })
      .toBeGreaterThan(0.3);
    await expect.poll(async () => (await canvasInk(moving!)).inked).toBeGreaterThan(50);
    // The full-session replay glides its 10 Hz fixes at 25 Hz on the switch of its own.
    await page.getByRole('checkbox', { name: 'Smooth 10->25 Hz' }).waitFor();

    // The rotation control turns the map's camera and stores the turn for the track.
    const rotation = page.getByRole('group', { name: 'Rotate Map' });
    await rotation.getByRole('button', { name: 'Rotate left' }).click();
    await expect.poll(() => bearingOf(map)).toBe(15);
    await rotation.getByRole('slider', { name: /^(Map )?[Rr]otation$/ }).press('ArrowLeft');
    await expect.poll(() => bearingOf(map)).toBe(16);
    await expect.poll(() => writes.filter((w) => w.method === 'PUT' && w.path === `/api/v1/tracks/${TRACK}/view-prefs`).at(-1)?.body.rotation_deg).toBe(16);
    if (SHOTS) await map.screenshot({ path: `${SHOTS}/replay-satellite.png` });

    // "Adjust GPS": one target per kart; the arrows move the chosen kart's trace on the map.
    await rotation.getByRole('button', { name: 'Adjust trace' }).click();
    const panel = page.getByRole('group', { name: 'Adjust GPS' });
    await panel.getByText("The arrows move the chosen driver's line by 20 cm.").waitFor();
    expect(await panel.locator('.compare-adjust-targets button').count()).toBe(2);
    await panel.getByRole('radio', { name: '1 m' }).click();
    const before = await canvasInk(still!);
    for (let i = 0; i < 4; i++) await panel.getByRole('button', { name: 'Move the line up' }).click();
    await expect.poll(async () => (await canvasInk(still!)).digest).not.toBe(before.digest);
    await panel.getByRole('button', { name: 'Save', exact: true }).click();
    await panel.waitFor({ state: 'detached' });
    const patch = writes.find((w) => w.method === 'PATCH' && sessions.some((s) => w.path === `/api/v1/sessions/${s}`));
    expect(patch).toBeDefined();
    // Four metres "up" on a map whose camera faces 16°: that way along the ground, north by
    // 4 cos 16° and east by 4 sin 16°.
    const lat = Number(patch!.body.gps_offset_lat);
    expect(lat * 111_320).toBeCloseTo(4 * Math.cos((16 * Math.PI) / 180), 1);
    expect(Number(patch!.body.gps_offset_lon)).toBeGreaterThan(0);
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it('marks each compared lap at the cursor with a disc in its colour, a white rim and the driver’s name', async () => {
    const { laps } = await library();
    const { context, page, problems } = await openPage(live.browser, live.server);
    await tiles.attach(context);
    await page.goto(`${live.server.url}#/compare?track_id=${TRACK}&laps=${laps.join(',')}`);
    const map = page.locator('.compare-service-map[data-map-ready="true"]');
    await map.waitFor({ timeout: 20_000 });
    const markers = map.locator('.compare-marker-tag');
    expect(await markers.count()).toBe(0);
    // A hover on the delta chart puts the cursor on the map.
    const plot = page.locator('figure[aria-label="Delta (s)"] svg.compare-plot');
    const box = (await plot.boundingBox())!;
    await page.mouse.move(box.x + box.width * 0.4, box.y + box.height / 2);
    await expect.poll(() => markers.count()).toBe(2);
    const telemetry = await apiGet<{ laps: { driver_short_name: string }[] }>(live.server, `/compare/telemetry?lap_ids=${laps.join(',')}&align_by=distance&reference=${laps[0]}`);
    expect(await markers.evaluateAll((els) => els.map((e) => e.getAttribute('title')))).toEqual(telemetry.laps.map((l) => l.driver_short_name));
    const looks = await markers.evaluateAll((els) =>
      els.map((e) => {
        const c = getComputedStyle(e);
        return [c.backgroundColor, c.borderTopColor, c.borderTopWidth, c.width, c.borderRadius];
      }),
    );
    expect(looks).toEqual([
      ['rgb(59, 130, 246)', 'rgb(255, 255, 255)', '2px', '14px', '50%'],
      ['rgb(239, 68, 68)', 'rgb(255, 255, 255)', '2px', '14px', '50%'],
    ]);
    // Leaving the charts takes them off.
    await page.mouse.move(box.x + box.width / 2, box.y - 200);
    await expect.poll(() => markers.count()).toBe(0);
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it('turns the track page’s direction chevrons with the outline and the map', async () => {
    await library();
    const { context, page, problems } = await openPage(live.browser, live.server);
    await tiles.attach(context);
    await page.goto(`${live.server.url}#/tracks/${TRACK}`);
    const map = page.locator('.track-page-service-map[data-map-ready="true"]');
    await map.waitFor({ timeout: 20_000 });
    const chevrons = map.locator('.maplibregl-marker:has(> .track-chevron-tag)');
    await expect.poll(() => chevrons.count()).toBe(5);
    const headings = await chevrons.evaluateAll((els) => els.map((e) => Number((e as HTMLElement).dataset.rotation)));
    // The synthetic circuit is a circle: the five marks point five different ways.
    expect(new Set(headings.map((h) => Math.round(h))).size).toBe(5);
    const turns = () => chevrons.evaluateAll((els) => els.map((e) => Number(/rotateZ\((-?[\d.e-]+)deg\)/.exec((e as HTMLElement).style.transform)?.[1])));
    // The page starts at the track's stored rotation.
    const from = await bearingOf(map);
    await page.getByRole('button', { name: 'Rotate left' }).click();
    const to = (from + 15) % 360;
    await expect.poll(() => bearingOf(map)).toBe(to);
    // Each mark keeps its heading on the ground: drawn turned by its heading less the map's.
    await expect.poll(async () => (await turns()).map((t, i) => Math.round((((t - (headings[i]! - to)) % 360) + 540) % 360) - 180)).toEqual([0, 0, 0, 0, 0]);
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it('draws the gate’s arrowhead at the arrow’s tip, turned to the gate’s heading', async () => {
    const { anaPair } = await library();
    const { context, page, problems } = await openPage(live.browser, live.server, '', { viewport: { width: 1280, height: 1400 } });
    await context.route('**/ipc/map_imagery', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ pnoa_year: null }) }));
    await tiles.attach(context);
    await page.goto(`${live.server.url}#/compare?track_id=${TRACK}&laps=${anaPair.join(',')}`);
    await page.getByRole('radio', { name: 'Analytics + video' }).click();
    const map = page.locator('.pair-service-map[data-map-ready="true"]');
    await map.waitFor({ timeout: 20_000 });
    // The smoothing switch belongs to the full-session replay, not to the workspace's bar.
    const bar = page.getByRole('group', { name: 'Workspace timeline' });
    await bar.waitFor();
    expect(await page.getByRole('checkbox', { name: 'Smooth 10->25 Hz' }).count()).toBe(0);
    expect(await bar.innerText()).not.toContain('Smooth');
    const draw = page.getByRole('button', { name: 'Draw a gate' });
    await expect.poll(() => draw.isEnabled()).toBe(true);
    await draw.click();
    await page.getByText('Click on the track to place the gate.').waitFor();
    // A click on the map's middle places the gate there.
    await map.scrollIntoViewIfNeeded();
    const box = (await map.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    const head = map.locator('.maplibregl-marker:has(> .pair-map-arrowhead)');
    await head.waitFor({ state: 'attached' }).catch(async (e: unknown) => {
      await page.screenshot({ path: '/tmp/s2-66b-pair.png' });
      throw e;
    });
    const handle = map.locator('.maplibregl-marker:has(> .pair-map-handle-tag)');
    const [h, k] = [(await head.boundingBox())!, (await handle.boundingBox())!];
    // The head sits on the tip, where the handle is.
    expect(Math.hypot(h.x + h.width / 2 - (k.x + k.width / 2), h.y + h.height / 2 - (k.y + k.height / 2))).toBeLessThan(3);
    const rotation = Number(await head.getAttribute('data-rotation'));
    expect(Number.isFinite(rotation)).toBe(true);
    const colour = await head.locator('.pair-map-arrowhead').evaluate((el) => getComputedStyle(el).borderBottomColor);
    expect(['rgb(232, 93, 4)', 'rgb(239, 68, 68)']).toContain(colour);
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it('draws the correction guide’s trace on its satellite map in the colour of the align map’s trace', async () => {
    const { context, page, problems } = await openAlignOnMap();
    // Whole-session lines drawn opaque, so that the map's pixels are the line's own colour.
    await page.evaluate(() => localStorage.setItem('velmora.map.wholeSessionOpacity', '100'));
    await page.reload();
    const alignMap = page.locator('.align-map .lap-service-map[data-map-ready="true"]');
    await alignMap.waitFor({ timeout: 20_000 });
    // The align map's trace colour: the commonest colour of its canvas layer's drawing.
    const trace = alignMap.locator('canvas.kart-layer').first();
    await expect.poll(async () => (await canvasInk(trace)).inked).toBeGreaterThan(200);
    const colour = await trace.evaluate((el: HTMLCanvasElement) => {
      const data = el.getContext('2d')!.getImageData(0, 0, el.width, el.height).data;
      const counts = new Map<string, number>();
      for (let i = 0; i < data.length; i += 4) {
        if (data[i + 3]! < 250) continue;
        const key = `${data[i]},${data[i + 1]},${data[i + 2]}`;
        counts.set(key, (counts.get(key) ?? 0) + 1);
      }
      return [...counts].sort((a, b) => b[1] - a[1])[0]![0].split(',').map(Number) as [number, number, number];
    });
    await page.getByRole('button', { name: 'Correct start/finish line' }).click();
    const guideMap = page.locator('.correction-service-map[data-map-ready="true"]');
    await guideMap.waitFor({ timeout: 20_000 });
    await guideMap.scrollIntoViewIfNeeded();
    // The guide has no proposal, so nothing else on its map is drawn in that colour.
    await expect
      .poll(async () => (await pixelsNear(context, await guideMap.screenshot(), [colour])).near[0], { timeout: 10_000 })
      .toBeGreaterThan(300);
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it('drags the correction guide’s trace into place on the satellite map in adjust mode', async () => {
    const { context, page, problems } = await openAlignOnMap();
    const patches: Record<string, number>[] = [];
    await context.route(new RegExp(`/api/v1/sessions/${ALIGN_SESSION}$`), async (route) => {
      if (route.request().method() !== 'PATCH') return route.fallback();
      const body = route.request().postDataJSON() as Record<string, number>;
      patches.push(body);
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ...alignSession(), ...body, gps_shift_effective: { lat: body.gps_offset_lat, lon: body.gps_offset_lon } }) });
    });
    const map = page.locator('.align-map .lap-service-map[data-map-ready="true"]');
    await map.waitFor({ timeout: 20_000 }).catch(async (e: unknown) => {
      await page.screenshot({ path: '/tmp/s2-66b-align.png' });
      throw e;
    });
    // The track map with its controls folded: the kart's trace on the canvas layer in amber, the
    // kart at the video's moment.
    await map.locator('canvas.kart-layer').first().waitFor({ state: 'attached' });
    await map.locator('.lap-map-karts [title="Kart at this moment of the video"][data-present="true"]').waitFor({ state: 'attached' });
    await map.getByRole('button', { name: 'Show map controls' }).click();
    await page.getByRole('button', { name: 'Adjust', exact: true }).click();
    await page.getByRole('group', { name: 'Adjust GPS' }).waitFor();
    // The align screen's map panel scrolls within its share, so the drag starts in the part of
    // the map that is in view, not in the middle of the whole map.
    const [cx, cy] = await map.evaluate((el) => {
      let r = el.getBoundingClientRect();
      let [left, top, right, bottom] = [r.left, r.top, r.right, r.bottom];
      for (let p = el.parentElement; p; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (!/(auto|scroll|hidden)/.test(s.overflowY + s.overflowX)) continue;
        r = p.getBoundingClientRect();
        [left, top, right, bottom] = [Math.max(left, r.left), Math.max(top, r.top), Math.min(right, r.right), Math.min(bottom, r.bottom)];
      }
      // Left of the middle: the adjust panel stands at the map's top right.
      return [left + (right - left) * 0.2, (top + bottom) / 2];
    });
    const bearing = await bearingOf(map);
    // A drag to the right moves the trace east on an unturned map; the view stays.
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + 60, cy, { steps: 6 });
    await page.mouse.up();
    expect(await bearingOf(map)).toBe(bearing);
    const panel = page.getByRole('group', { name: 'Adjust GPS' });
    await panel.getByRole('button', { name: 'Save', exact: true }).click();
    await panel.waitFor({ state: 'detached' });
    expect(patches).toHaveLength(1);
    expect(patches[0]!.gps_offset_lon!).toBeGreaterThan(0);
    expect(Math.abs(patches[0]!.gps_offset_lat!)).toBeLessThan(patches[0]!.gps_offset_lon! / 10);
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);
});

// The align screen over answers of its own (as the align screen's tests give them), on the map.
const RECORDING = '0b7c5a8e-2f1d-4c3b-9a6e-1d2c3b4a5f60';
const ALIGN_SESSION = '5e1f0c2a-8b7d-4e6f-9a1b-3c2d4e5f6a70';
const mediaUrl = (file: string) => `media://localhost/${file.split('/').filter(Boolean).map(encodeURIComponent).join('/')}`;

function alignSession() {
  return {
    id: ALIGN_SESSION,
    laps: [
      { id: 'l1', lap_number: 1, lap_type: 'out', lap_time_ms: 4000 },
      { id: 'l2', lap_number: 2, lap_type: 'racing', lap_time_ms: 4000 },
      { id: 'l3', lap_number: 3, lap_type: 'racing', lap_time_ms: 4000 },
      { id: 'l4', lap_number: 4, lap_type: 'in', lap_time_ms: 4000 },
    ],
  };
}

async function openAlignOnMap(): Promise<{ context: import('playwright-core').BrowserContext; page: Page; problems: string[] }> {
  const folder = path.dirname(live.server.files[0]!);
  const clip = path.join(folder, 'map clip.webm');
  execFileSync('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=duration=20:size=320x180:rate=25', '-c:v', 'libvpx', '-b:v', '400k', clip]);
  const points = Array.from({ length: 37 }, (_, i) => {
    const t = 2 + i * 0.5;
    const a = (i / 8) * 2 * Math.PI;
    return { lat: 45 + 0.001 * Math.cos(a), lon: 9 + 0.001 * Math.sin(a), lap_number: Math.min(4, 1 + Math.floor((t - 2) / 4)), elapsed_s: t };
  });
  const { context, page, problems } = await openPage(live.browser, live.server);
  await tiles.attach(context);
  await answerReads(
    context,
    {
      recording_detail: {
        recording: { id: RECORDING, camera_model: 'HERO12 Black' },
        frame_rate: 25,
        chapters: [{ chapter_no: 1, url: mediaUrl(clip), start_s: 0, duration_s: 20, on_disk: true }],
        trim_start_s: 0,
        trim_end_s: 20,
        alignments: [{ session_id: ALIGN_SESSION, anchors: [{ elapsed_s: 6, video_s: 5 }], method: 'gps', reliability: null, confirmed_at: '2024-05-18T10:00:00.000Z' }],
        candidates: [],
        driver_name: null,
      },
      frame_urls: (route: Route) => (route.request().postDataJSON() as { timesMs: number[] }).timesMs.map(() => null),
      alignment_map_facts: { start_finish: { lat: 45.001, lon: 9, heading_deg: 90, width_m: 12 }, device_start: { lat: 45.001, lon: 9.0001 } },
      log_diagnostic: null,
      get_line_correction: { draft: null, preview: null, proposal: null },
      preview_line_correction: { track_id: null, sync: null, measurement: null, sync_error: 'Match at least two spots to sync the video.', line_error: null },
    },
    { [`/sessions/${ALIGN_SESSION}`]: alignSession(), [`/sessions/${ALIGN_SESSION}/gps-track`]: { points } },
  );
  await page.goto(`${live.server.url}#/recordings/${RECORDING}/align?session=${ALIGN_SESSION}`);
  return { context, page, problems };
}
