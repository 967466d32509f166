// The lap map's marks on the satellite map, against the stand-in of the tile service: the lap map
// alone on a page served from the sources (tests/e2e/fixtures), so every input the map takes can
// be given, and what its sources were fed can be read back.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { launchBrowser } from './harness';
import { GOOD_KEY, pixelsNear, startTileStandIn, type TileStandIn } from './tile-stand-in';

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.resolve(here, '../..');
const SHOTS = process.env.VELMORA_SCREENSHOTS;
const M = 1 / 111320;
const CENTRE = { lat: 45, lon: 9 };
const K = Math.cos((CENTRE.lat * Math.PI) / 180);

let vite: ViteDevServer;
let browser: Browser;
let tiles: TileStandIn;
let address = '';

beforeAll(async () => {
  tiles = await startTileStandIn();
  vite = await createServer({ configFile: path.join(frontend, 'vite.config.ts'), root: frontend, logLevel: 'error', clearScreen: false, server: { host: '127.0.0.1', port: 0, hmr: false } });
  await vite.listen();
  address = vite.resolvedUrls!.local[0]!;
  browser = await launchBrowser();
}, 60_000);
afterAll(async () => {
  await browser?.close();
  await vite?.close();
  await tiles?.stop();
});

// A round track of 200 samples, 150 m across, one a second, faster on one side.
function samples() {
  return Array.from({ length: 200 }, (_, i) => {
    const a = (2 * Math.PI * i) / 200;
    return { time: i, gps_lat: CENTRE.lat + (Math.cos(a) * 75) * M, gps_lon: CENTRE.lon + (Math.sin(a) * 75 * M) / K, speed: 40 + 30 * Math.sin(a) };
  });
}

type Case = Record<string, unknown>;

// Without `key` the map service has no key and the map is our own drawing.
async function open(c: Case, options: { key?: string; storage?: Record<string, string> } = { key: GOOD_KEY }): Promise<{ context: BrowserContext; page: Page; problems: string[] }> {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  const problems: string[] = [];
  await tiles.attach(context);
  await context.route('**/ipc/map_service', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ key: options.key ?? '' }) }));
  const rows = samples();
  await context.addInitScript((x) => ((window as unknown as { lapMapCase: unknown }).lapMapCase = x), { samples: rows, times: rows.map((r) => r.time), ...c });
  await context.addInitScript((kept) => Object.entries(kept).forEach(([k, v]) => localStorage.setItem(k, v)), options.storage ?? {});
  const page = await context.newPage();
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(`${address}tests/e2e/fixtures/lap-map.html?token=t`);
  if (options.key) await page.locator('.lap-service-map[data-map-ready="true"]').waitFor({ timeout: 30_000 });
  else await page.locator('svg.lap-map, .lap-map-empty').first().waitFor({ timeout: 30_000 });
  return { context, page, problems };
}

interface Feature {
  properties: { color: string; width: number; opacity: number; dashed: boolean };
  geometry: { coordinates: number[][] };
}
const features = (page: Page, source: string) =>
  page.evaluate((s) => ((window as unknown as { lapMapSources: Record<string, { features: unknown[] }> }).lapMapSources[s]?.features ?? []) as unknown[], source) as Promise<Feature[]>;
const calls = (page: Page) => page.evaluate(() => ({ ...(window as unknown as { lapMapCalls: Record<string, number> }).lapMapCalls }));
const seen = <T,>(page: Page, key: string) => page.evaluate((k) => (window as unknown as { lapMapSeen: Record<string, unknown> }).lapMapSeen[k], key) as Promise<T>;

const TRACK_SHIFT = { lat: 2 * M, lon: 0 };
const SF = { lat: CENTRE.lat + 75 * M, lon: CENTRE.lon, heading_deg: 90, width_m: 20 };
const MAGENTA = [217, 70, 239] as const;
const WHITE = [255, 255, 255] as const;
const AMBER = [251, 191, 36] as const;

// Two tips at one corner and one at another, with their positions on the round track.
const TIPS = [
  { corner_id: 'c1', corner_name: 'Hairpin', description: 'Brake later, carry speed', gps_lat: CENTRE.lat - 75 * M, gps_lon: CENTRE.lon },
  { corner_id: 'c1', corner_name: 'Hairpin', description: 'Turn in earlier', gps_lat: CENTRE.lat - 75 * M, gps_lon: CENTRE.lon },
  { corner_id: 'c2', corner_name: null, description: 'Full throttle', gps_lat: CENTRE.lat, gps_lon: CENTRE.lon + (75 * M) / K },
];

describe('the lap map on the satellite map', () => {
  it('draws the kart as an amber disc with a white rim and its label, and shows a corner’s tips when hovered', async () => {
    const trail = samples().slice(100, 130).map((s) => ({ lat: s.gps_lat, lon: s.gps_lon }));
    const { context, page, problems } = await open({ tips: TIPS, kart: { ...trail.at(-1)!, trail } });
    // Without a label: scale 8; with one: 6, the label in bold amber beside it.
    await expect.poll(async () => (await features(page, 'dots')).length).toBe(1);
    const dot = async () => ((await features(page, 'dots'))[0]!.properties as unknown as Record<string, unknown>);
    expect(await dot()).toMatchObject({ color: '#fbbf24', radius: 8, rim: '#ffffff', rimWidth: 2 });
    await page.evaluate((k) => (window as unknown as { lapMapSet(c: Record<string, unknown>): void }).lapMapSet({ kart: { ...k, label: 'ANA' } }), { ...trail.at(-1)!, trail });
    await expect.poll(async () => (await dot()).radius).toBe(6);
    const label = page.locator('.map-marker-label');
    await label.waitFor();
    expect(await label.evaluate((el) => [getComputedStyle(el).fontWeight, getComputedStyle(el).fontSize, getComputedStyle(el).color])).toEqual(['700', '11px', 'rgb(251, 191, 36)']);

    // One marker per corner, numbered, its tips joined; hovering shows the box and reports it.
    const corners = page.locator('.lap-service-map .map-corner');
    await expect.poll(() => corners.count()).toBe(2);
    expect(await corners.first().getAttribute('title')).toBe('Brake later, carry speed | Turn in earlier');
    await corners.first().hover();
    const info = corners.first().locator('.map-info');
    await info.waitFor();
    expect(await info.locator('.map-info-title').textContent()).toBe('Hairpin');
    expect(await info.locator('.map-info-title').evaluate((el) => getComputedStyle(el).color)).toBe('rgb(251, 191, 36)');
    expect(await info.locator('span').allTextContents()).toEqual(['Brake later', 'carry speed | Turn in earlier']);
    await expect.poll(() => seen<(string | null)[]>(page, 'corners')).toEqual(['c1']);
    await page.mouse.move(5, 5);
    await expect.poll(() => seen<(string | null)[]>(page, 'corners')).toEqual(['c1', null]);
    await info.waitFor({ state: 'hidden' });
    expect(problems).toEqual([]);
    await context.close();
  });

  it('draws the boundaries, segment, start/finish and proposed lines, the points and the tail', async () => {
    const trail = samples().slice(100, 130).map((s) => ({ lat: s.gps_lat, lon: s.gps_lon }));
    const { context, page, problems } = await open({
      shifts: { track: TRACK_SHIFT, own: { lat: 0, lon: 0 } },
      boundaries: [
        { lat: CENTRE.lat, lon: CENTRE.lon + (75 * M) / K, heading: 180 },
        { lat: CENTRE.lat - 75 * M, lon: CENTRE.lon, heading: 270 },
      ],
      segment: { start: 20, end: 60 },
      startFinish: SF,
      proposed: { line: { ...SF, lat: SF.lat + 5 * M }, measuredHeading: 90, turnable: true },
      deviceStart: { lat: SF.lat, lon: SF.lon + 10 * M },
      references: [
        { lat: CENTRE.lat - 75 * M, lon: CENTRE.lon, label: 'Curb at the hairpin' },
        { lat: CENTRE.lat, lon: CENTRE.lon - (75 * M) / K, label: 'Bridge' },
      ],
      kart: { ...trail.at(-1)!, trail },
    });
    await expect.poll(async () => (await features(page, 'lap-marks')).length).toBe(6);
    const marks = await features(page, 'lap-marks');
    expect(marks.map((f) => [f.properties.color, f.properties.width, f.properties.opacity, f.properties.dashed])).toEqual([
      ['#ffffff', 2, 0.8, false],
      ['#ffffff', 2, 0.8, false],
      ['#fbbf24', 7, 0.8, false],
      ['#000000', 7, 0.7, false],
      ['#d946ef', 4, 1, false],
      ['#fbbf24', 4, 1, true],
    ]);
    // The boundary 24 m long; the segment the samples of seconds 20..60, moved by the track shift.
    const [a, b] = marks[0]!.geometry.coordinates;
    expect(Math.hypot((a![1]! - b![1]!) / M, ((a![0]! - b![0]!) * K) / M)).toBeCloseTo(24, 1);
    expect(marks[2]!.geometry.coordinates).toHaveLength(41);
    expect(marks[2]!.geometry.coordinates[0]![1]).toBeCloseTo(samples()[20]!.gps_lat + TRACK_SHIFT.lat, 10);
    // The start/finish line lies across its heading, 20 m wide, moved by the track shift.
    const sf = marks[4]!.geometry.coordinates;
    expect((sf[0]![1]! - SF.lat - TRACK_SHIFT.lat) / M).toBeCloseTo(-10, 3);
    expect((sf[1]![1]! - sf[0]![1]!) / M).toBeCloseTo(20, 3);
    // Ten tail pieces fading in towards the kart.
    const tail = await features(page, 'lap-tail');
    expect(tail.map((f) => f.properties.opacity)).toEqual([0.1, 0.189, 0.278, 0.367, 0.456, 0.544, 0.633, 0.722, 0.811, 0.9]);
    expect(tail[9]!.geometry.coordinates.at(-1)![1]).toBeCloseTo(trail.at(-1)!.lat + TRACK_SHIFT.lat, 10);
    // The device point, the numbered reference points and the turn handle are markers.
    const map = page.locator('.lap-service-map');
    await map.locator('.map-device-start').waitFor();
    expect(await map.locator('.map-reference').allTextContents()).toEqual(['1', '2']);
    expect(await map.locator('.map-reference').first().getAttribute('title')).toBe('Curb at the hairpin');
    expect(await map.locator('[title="Drag to turn the proposed line"]').count()).toBe(1);
    // In the picture: the magenta line, white boundaries and amber pieces on the tiles.
    await expect
      .poll(
        async () => {
          const counted = await pixelsNear(context, await map.screenshot(), [MAGENTA, WHITE, AMBER], 30);
          return counted.near.every((n) => n > 20);
        },
        { timeout: 15_000 },
      )
      .toBe(true);
    if (SHOTS) await map.screenshot({ path: `${SHOTS}/lap-map-marks.png` });
    // A frame of the playback feeds the tail and the dots only.
    const before = await calls(page);
    await page.evaluate(() => (window as unknown as { lapMapSet(c: Record<string, unknown>): void }).lapMapSet({ kart: { lat: 45, lon: 9, trail: [{ lat: 45, lon: 9 }, { lat: 45.0001, lon: 9 }] } }));
    await expect.poll(async () => (await features(page, 'lap-tail')).length).toBe(1);
    const after = await calls(page);
    expect(after['lines']).toBe(before['lines']);
    expect(after['lap-marks']).toBe(before['lap-marks']);
    expect(after['dots']).toBeGreaterThan(before['dots'] ?? 0);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('turns the proposed line by its handle, the map staying put', async () => {
    const { context, page, problems } = await open({ startFinish: SF, proposed: { line: SF, measuredHeading: 90, turnable: true } });
    const handle = page.locator('[title="Drag to turn the proposed line"]');
    await handle.waitFor();
    const centre = () => page.evaluate(() => document.querySelector('.maplibregl-canvas')!.getBoundingClientRect().x);
    const box = (await handle.boundingBox())!;
    const x0 = await centre();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 12, box.y + box.height / 2 + 4, { steps: 5 });
    await page.mouse.up();

    const tilts = await seen<number[]>(page, 'tilts');
    expect(tilts.length).toBeGreaterThan(0);
    expect(tilts.every((t) => t >= -30 && t <= 30 && Math.round(t * 10) === t * 10)).toBe(true);
    expect(tilts.at(-1)).not.toBe(0);
    expect(await centre()).toBe(x0);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('reports a click without the effective shift, and the raw position', async () => {
    const shifts = { track: TRACK_SHIFT, own: { lat: 0, lon: 3 * M } };
    const { context, page, problems } = await open({ shifts, picks: true });
    const box = (await page.locator('.maplibregl-canvas').boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await expect.poll(async () => (await seen<unknown[]>(page, 'picks')).length).toBe(1);
    const [pick] = await seen<{ at: { lat: number; lon: number }; raw: { lat: number; lon: number } }[]>(page, 'picks');
    expect(pick!.at.lat).toBeCloseTo(pick!.raw.lat - TRACK_SHIFT.lat, 12);
    expect(pick!.at.lon).toBeCloseTo(pick!.raw.lon - 3 * M, 12);
    // The middle of the map lies near the middle of the round track.
    expect(Math.abs(pick!.raw.lat - CENTRE.lat) / M).toBeLessThan(40);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('moves the trace in adjust mode by the arrows and a drag, and saves saved + drag', async () => {
    const { context, page, problems } = await open({ adjust: { track: { lat: 0, lon: 0 }, own: { lat: 0, lon: 0 } }, hover: { lat: 45, lon: 9 } });
    const first = async () => (await features(page, 'lines'))[0]!.geometry.coordinates[0]!;
    await expect.poll(async () => (await features(page, 'dots')).length).toBe(1);
    const start = await first();
    await page.getByTitle('Drag racing line to align with track').click();
    const panel = page.getByRole('group', { name: 'Adjust GPS' });
    await panel.getByText('Applies to every lap in this recording.').waitFor();
    // No hover marker while adjusting.
    await expect.poll(async () => (await features(page, 'dots')).length).toBe(0);
    await panel.getByRole('radio', { name: '20 cm' }).click();
    await panel.getByRole('button', { name: 'Move the line up' }).click();
    await expect.poll(async () => ((await first())[1]! - start[1]!) / M).toBeCloseTo(0.2, 6);
    await panel.getByRole('radio', { name: '1 m' }).click();
    await panel.getByRole('button', { name: 'Move the line right' }).click();
    await expect.poll(async () => (((await first())[0]! - start[0]!) * K) / M).toBeCloseTo(1, 3);
    // A drag on the map moves the trace, not the map.
    const canvas = page.locator('.maplibregl-canvas');
    const box = (await canvas.boundingBox())!;
    const before = await first();
    await page.mouse.move(box.x + 200, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(box.x + 240, box.y + 200, { steps: 4 });
    await page.mouse.up();
    await expect.poll(async () => (await first())[0]! > before[0]!).toBe(true);
    const moved = await first();
    await panel.getByRole('button', { name: 'Save' }).click();
    await panel.waitFor({ state: 'detached' });
    const [saved] = await seen<{ lat: number; lon: number }[]>(page, 'saves');
    expect(saved!.lat).toBeCloseTo(moved[1]! - start[1]!, 12);
    expect(saved!.lon).toBeCloseTo(moved[0]! - start[0]!, 12);
    // Saved away from the recorded position: the trace stays, and the reset offers itself.
    expect((await first())[0]).toBeCloseTo(moved[0]!, 12);
    await page.getByRole('button', { name: 'Reset to original GPS position' }).click();
    await expect.poll(async () => (await first())[0]).toBeCloseTo(start[0]!, 12);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('keeps the adjustment open with the error when a save fails', async () => {
    const { context, page, problems } = await open({ adjust: { track: { lat: 0, lon: 0 }, own: { lat: 0, lon: 0 }, failSave: 'This recording is no longer active.' } });
    await page.getByTitle('Drag racing line to align with track').click();
    const panel = page.getByRole('group', { name: 'Adjust GPS' });
    await panel.getByRole('button', { name: 'Move the line down' }).click();
    await panel.getByRole('button', { name: 'Save' }).click();
    await panel.getByRole('alert').filter({ hasText: 'This recording is no longer active.' }).waitFor();
    await panel.getByRole('button', { name: 'Retry Save' }).waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });

  it("offers a retry when the recording's adjustment could not be read, and no arrows meanwhile", async () => {
    const { context, page, problems } = await open({ adjust: { track: { lat: 0, lon: 0 }, own: { lat: 0, lon: 0 }, unread: true } });
    await page.getByTitle('Drag racing line to align with track').click();
    const panel = page.getByRole('group', { name: 'Adjust GPS' });
    await panel.getByRole('alert').filter({ hasText: "Could not load this recording's GPS adjustment." }).waitFor();
    expect(await panel.getByRole('button', { name: 'Move the line up' }).isDisabled()).toBe(true);
    expect(await panel.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
    await panel.getByRole('button', { name: 'Retry', exact: true }).click();
    expect(await seen<number>(page, 'retries')).toBe(1);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('folds the map controls behind one button in the lower left', async () => {
    const { context, page, problems } = await open({ foldControls: true, adjust: { track: { lat: 0, lon: 0 }, own: { lat: 0, lon: 0 } } });
    const map = page.locator('.lap-service-map');
    const toggle = map.getByRole('button', { name: 'Show map controls' });
    await toggle.waitFor();
    expect(await toggle.getAttribute('title')).toBe('Show map controls');
    expect(await page.getByTitle('Drag racing line to align with track').count()).toBe(0);
    expect(await map.locator('.maplibregl-ctrl-zoom-in').isVisible()).toBe(false);
    const mapBox = (await map.boundingBox())!;
    const box = (await toggle.boundingBox())!;
    expect(box.x - mapBox.x).toBeLessThan(40);
    expect(mapBox.y + mapBox.height - (box.y + box.height)).toBeLessThan(40);
    await toggle.click();
    await map.getByRole('button', { name: 'Hide map controls' }).waitFor();
    await page.getByTitle('Drag racing line to align with track').click();
    if (SHOTS) await map.screenshot({ path: `${SHOTS}/lap-map-adjust.png` });
    await page.getByRole('group', { name: 'Adjust GPS' }).getByRole('button', { name: 'Cancel' }).click();
    expect(await map.locator('.maplibregl-ctrl-zoom-in').isVisible()).toBe(true);
    await map.getByRole('button', { name: 'Hide map controls' }).click();
    await map.getByRole('button', { name: 'Show map controls' }).waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('the lap map without the map service', () => {
  it('draws the speed colours, every mark, the kart with its tail and the corners, and reports a click', async () => {
    const trail = samples().slice(100, 130).map((s) => ({ lat: s.gps_lat, lon: s.gps_lon }));
    const shifts = { track: TRACK_SHIFT, own: { lat: 0, lon: 3 * M } };
    const { context, page, problems } = await open(
      {
        shifts,
        tips: TIPS,
        picks: true,
        boundaries: [
          { lat: CENTRE.lat, lon: CENTRE.lon + (75 * M) / K, heading: 180 },
          { lat: CENTRE.lat - 75 * M, lon: CENTRE.lon, heading: 270 },
        ],
        segment: { start: 20, end: 60 },
        startFinish: SF,
        proposed: { line: { ...SF, lat: SF.lat + 5 * M } },
        deviceStart: { lat: SF.lat, lon: SF.lon + 10 * M },
        references: [
          { lat: CENTRE.lat - 75 * M, lon: CENTRE.lon, label: 'Curb at the hairpin' },
          { lat: CENTRE.lat, lon: CENTRE.lon - (75 * M) / K, label: 'Bridge' },
        ],
        kart: { ...trail.at(-1)!, trail, label: 'ANA' },
      },
      { storage: { 'velmora.map.lapLineWidth': '5' } },
    );
    const map = page.locator('svg.lap-map[aria-label="Track from GPS"]');
    await map.waitFor();
    expect(await page.locator('.service-map').count()).toBe(0);
    // The trace in speed colours, with the lap line setting's width.
    const trace = map.locator('path.lap-map-trace');
    expect(await trace.count()).toBeGreaterThan(20);
    const strokes = await trace.evaluateAll((els) => els.map((e) => [e.getAttribute('stroke'), e.getAttribute('stroke-width'), e.getAttribute('stroke-opacity')]));
    expect(new Set(strokes.map((x) => x[0])).size).toBeGreaterThan(10);
    expect(strokes.every(([c, w, o]) => /^hsl\(/.test(c ?? '') && w === '5' && o === '0.55')).toBe(true);
    await page.locator('.lap-map-drawing .map-badge').getByText('Speed Map').waitFor();
    // The marks: start/finish magenta, boundaries white, the segment, the proposed line dashed,
    // the device's point and the numbered reference points.
    const sf = map.locator('line.lap-map-start-finish');
    expect([await sf.getAttribute('stroke'), await sf.getAttribute('stroke-width')]).toEqual(['#d946ef', '3']);
    expect(await map.locator('line.lap-map-boundary').count()).toBe(2);
    expect(await map.locator('path.lap-map-segment').getAttribute('stroke-width')).toBe('7');
    expect(await map.locator('line.lap-map-proposed').getAttribute('stroke-dasharray')).toBe('7 5');
    expect(await map.locator('rect.lap-map-device').getAttribute('fill')).toBe('#22d3ee');
    expect(await map.locator('g.lap-map-reference text').allTextContents()).toEqual(['1', '2']);
    expect(await map.locator('g.lap-map-reference title').allTextContents()).toEqual(['Curb at the hairpin', 'Bridge']);
    // The start/finish line lies where the track's shift puts it: across the top of the circle,
    // where the trace passes.
    const box = (await map.boundingBox())!;
    const sfBox = (await sf.boundingBox())!;
    const top = (await trace.first().boundingBox())!;
    expect(Math.abs(sfBox.y + sfBox.height / 2 - top.y)).toBeLessThan(box.height * 0.05);
    // The kart with its label and a tail of ten pieces fading in.
    const kart = page.getByTestId('lap-map-kart');
    expect([await kart.locator('circle').getAttribute('r'), await kart.locator('circle').getAttribute('stroke')]).toEqual(['6', '#ffffff']);
    expect(await kart.locator('text').textContent()).toBe('ANA');
    expect(await map.locator('path.lap-map-tail').evaluateAll((els) => els.map((e) => Number(e.getAttribute('stroke-opacity')).toFixed(3)))).toEqual(['0.100', '0.189', '0.278', '0.367', '0.456', '0.544', '0.633', '0.722', '0.811', '0.900']);
    // The corners, and a corner's box while it is hovered.
    expect(await map.locator('g.lap-map-corner text').allTextContents()).toEqual(['1', '2']);
    await map.locator('g.lap-map-corner').first().hover();
    const info = map.locator('g.lap-map-corner-info text');
    await info.first().waitFor();
    expect(await info.allTextContents()).toEqual(['Hairpin', 'Brake later', 'carry speed | Turn in earlier']);
    expect(await seen<(string | null)[]>(page, 'corners')).toEqual(['c1']);
    // A click in the middle reports the place without the effective shift, and the raw one.
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await expect.poll(async () => (await seen<unknown[]>(page, 'picks')).length).toBe(1);
    const [pick] = await seen<{ at: { lat: number; lon: number }; raw: { lat: number; lon: number } }[]>(page, 'picks');
    expect(pick!.at.lat).toBeCloseTo(pick!.raw.lat - TRACK_SHIFT.lat, 12);
    expect(pick!.at.lon).toBeCloseTo(pick!.raw.lon - 3 * M, 12);
    expect(Math.abs(pick!.raw.lat - CENTRE.lat - TRACK_SHIFT.lat) / M).toBeLessThan(10);
    if (SHOTS) await map.screenshot({ path: `${SHOTS}/lap-map-drawing.png` });
    expect(problems).toEqual([]);
    await context.close();
  });

  it('says "No GPS data available" for samples without a position', async () => {
    const { context, page, problems } = await open({ samples: samples().map((s) => ({ ...s, gps_lat: 0, gps_lon: 0 })) }, {});
    await page.getByText('No GPS data available').waitFor();
    expect(await page.locator('svg.lap-map').count()).toBe(0);
    expect(problems).toEqual([]);
    await context.close();
  });
});
