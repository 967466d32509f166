// The satellite map under the lap and session maps, against a stand-in of the tile service:
// tiles drawn under the trace with the key, the drawing in their place once the service refuses
// the key (at once and without a reload, said once), the drawing from the start when the
// window starts offline or without WebGL, and the imagery kept through a later offline spell
// or failed tile once tiles have come.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { callCommand, openPage, serverAndBrowser } from './harness';
import { GOOD_KEY, pixelsNear, startTileStandIn, TILE_RGB, type TileStandIn } from './tile-stand-in';

const live = serverAndBrowser(['--logger-files', '--track'], { VELMORA_MAP_KEY: GOOD_KEY });
const SHOTS = process.env.VELMORA_SCREENSHOTS;
const REFUSED = 'The map service refused the map key. The maps draw their own outline until the app restarts.';
let tiles: TileStandIn;

beforeAll(async () => {
  tiles = await startTileStandIn();
});
afterAll(async () => {
  await tiles?.stop();
});

interface Imported {
  outcome: string;
  session_id: string;
}

const TRACK = '5b0c6f3e-7d21-4a8e-9c4b-2f1d0e6a9b31';
let imported: Promise<{ session: string; lap: string; pair: string[] }> | null = null;
function lap(): Promise<{ session: string; lap: string; pair: string[] }> {
  imported ??= (async () => {
    const reports = await callCommand<Imported[]>(live.server, 'import_paths', { files: live.server.files, driverName: null });
    const session = reports.find((r) => r.outcome === 'imported')!.session_id;
    const address = new URL(live.server.url);
    const response = await fetch(`${address.origin}/api/v1/sessions/${session}`, { headers: { 'X-Velmora-Token': address.searchParams.get('token')! } });
    const detail = (await response.json()) as { laps: { id: string; lap_type: string }[] };
    const racing = detail.laps.filter((l) => l.lap_type === 'racing');
    return { session, lap: racing[0]!.id, pair: [racing[0]!.id, racing[1]!.id] };
  })();
  return imported;
}

async function openLap(context: BrowserContext, page: Page): Promise<void> {
  const { session, lap: id } = await lap();
  await tiles.attach(context);
  await page.goto(`${live.server.url}#/sessions/${session}/laps/${id}`);
}

// Speed pieces run from red through yellow to green: saturated, with little blue.
const TRACE = [
  [255, 0, 0],
  [255, 128, 0],
  [255, 255, 0],
  [128, 255, 0],
  [0, 255, 0],
] as const;

describe('the satellite map under the lap and session maps', () => {
  it('lays the tiles under the lap trace, keyed by the setting', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    await openLap(context, page);
    const map = page.locator('.lap-service-map[data-map-ready="true"]');
    await map.waitFor({ timeout: 20_000 });
    expect(await map.getAttribute('data-map-id')).toBe('track-map');
    await page.getByText('Speed Map').waitFor();
    // Every tile the page asked for carried the key of the setting.
    await expect.poll(() => tiles.asked.filter((a) => a.startsWith('/tiles/satellite-v2/')).length).toBeGreaterThan(0);
    expect(tiles.asked.every((a) => !a.startsWith('/tiles/') || a.endsWith(`?key=${GOOD_KEY}`))).toBe(true);
    // Only the zoom control stands on the map.
    await map.locator('.maplibregl-ctrl-zoom-in').waitFor();
    expect(await map.locator('.maplibregl-ctrl-compass').count()).toBe(0);
    expect(await page.locator('svg.lap-map').count()).toBe(0);
    // The map's picture: mostly tile, with the trace's colours on it.
    await expect
      .poll(
        async () => {
          const shot = await map.screenshot();
          const counted = await pixelsNear(context, shot, [TILE_RGB, ...TRACE], 40);
          const trace = counted.near.slice(1).reduce((a, b) => a + b, 0);
          return counted.near[0]! > counted.total * 0.3 && trace > 150;
        },
        { timeout: 15_000 },
      )
      .toBe(true);
    if (SHOTS) await map.screenshot({ path: `${SHOTS}/lap-map-satellite.png` });
    expect(problems).toEqual([]);
    await context.close();
  });

  it("lays the track's sector boundaries on the lap's satellite map and saves the recording's GPS adjustment", async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    const { session } = await lap();
    const address = new URL(live.server.url);
    const headers = { 'X-Velmora-Token': address.searchParams.get('token')!, 'Content-Type': 'application/json' };
    const detail = async () => (await (await fetch(`${address.origin}/api/v1/sessions/${session}`, { headers })).json()) as { gps_offset_lat?: number | null; gps_offset_lon?: number | null };
    // The track's boundaries as the track's sectors route answers them.
    await context.route(`**/api/v1/tracks/${TRACK}/sectors`, (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ boundaries: [{ lat: 45.001, lon: 9, heading: 90 }, { lat: 44.999, lon: 9, heading: 270 }, { lat: 45, lon: 9.001, heading: 180 }], sector_names: [] }) }),
    );
    await openLap(context, page);
    const map = page.locator('.lap-service-map[data-map-ready="true"]');
    await map.waitFor({ timeout: 20_000 });
    await map.locator('.lap-map-layers[data-boundaries="3"]').waitFor({ state: 'attached' });
    const before = await detail();
    try {
      await map.getByTitle('Drag racing line to align with track').click();
      const panel = map.getByRole('group', { name: 'Adjust GPS' });
      await panel.getByText('Applies to every lap in this recording.').waitFor();
      await panel.getByRole('button', { name: 'Move the line up' }).click();
      await panel.getByRole('button', { name: 'Save' }).click();
      await panel.waitFor({ state: 'detached' });
      // One metre north on a map that is not turned, kept as the session's own shift.
      await expect.poll(async () => ((await detail()).gps_offset_lat ?? 0) * 111320).toBeCloseTo(((before.gps_offset_lat ?? 0) * 111320) + 1, 6);
      expect((await detail()).gps_offset_lon ?? 0).toBeCloseTo(before.gps_offset_lon ?? 0, 12);
      await map.getByRole('button', { name: 'Reset to original GPS position' }).waitFor();
    } finally {
      await fetch(`${address.origin}/api/v1/sessions/${session}`, { method: 'PATCH', headers, body: JSON.stringify({ gps_offset_lat: before.gps_offset_lat ?? null, gps_offset_lon: before.gps_offset_lon ?? null }) });
    }
    expect(problems).toEqual([]);
    await context.close();
  });

  it("turns the lap's satellite map to the track's stored heading and stores the user's own turn", async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    const puts: (number | null)[] = [];
    await context.route(`**/api/v1/tracks/${TRACK}/view-prefs`, (route) => {
      if (route.request().method() === 'PUT') {
        puts.push((route.request().postDataJSON() as { rotation_deg: number | null }).rotation_deg);
        return route.fulfill({ status: 200, contentType: 'application/json', body: route.request().postData() ?? '{}' });
      }
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ rotation_deg: 30 }) });
    });
    await openLap(context, page);
    const map = page.locator('.lap-service-map[data-map-ready="true"]');
    await map.waitFor({ timeout: 20_000 });
    await expect.poll(() => map.getAttribute('data-bearing')).toBe('30');
    expect(puts).toEqual([]);
    // A turn of the map by the user (a drag with the right button) is stored as the new heading.
    const box = (await map.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down({ button: 'right' });
    await page.mouse.move(box.x + box.width / 2 + 80, box.y + box.height / 2, { steps: 8 });
    await page.mouse.up({ button: 'right' });
    await expect.poll(() => map.getAttribute('data-bearing'), { timeout: 5_000 }).not.toBe('30');
    const turned = Number(await map.getAttribute('data-bearing'));
    await expect.poll(() => puts.at(-1), { timeout: 5_000 }).toBe(turned);
    expect(problems).toEqual([]);
    await context.close();
  });

  it("draws the kart's fading tail on the satellite map in the session scope", async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    const { session, lap: id } = await lap();
    await tiles.attach(context);
    await page.goto(`${live.server.url}#/sessions/${session}/laps/${id}?scope=session`);
    const map = page.locator('.lap-service-map[data-map-ready="true"]');
    await map.waitFor({ timeout: 20_000 });
    // At the session's start the kart has hardly a trail behind it.
    expect(Number(await map.locator('.lap-map-layers').getAttribute('data-tail'))).toBeLessThan(10);
    // Twenty seconds on: the last 15 of them follow the kart in ten pieces, its label beside it.
    await page.locator('body').click({ position: { x: 1, y: 1 } });
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await map.locator('.lap-map-layers[data-tail="10"]').waitFor({ state: 'attached', timeout: 10_000 });
    await map.locator('.map-marker-label').waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });

  it('switches every map to its drawing once the service refuses the key, without a reload, and says so once', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    await openLap(context, page);
    const map = page.locator('.lap-service-map[data-map-ready="true"]');
    await map.waitFor({ timeout: 20_000 });
    const loads = await page.evaluate(() => performance.getEntriesByType('navigation').length);
    await page.evaluate(() => ((window as unknown as { marker: number }).marker = 7));
    // The key is revoked while the page shows the map; the next tiles are refused.
    tiles.refuseAll = true;
    try {
      // A step out asks for tiles of a zoom not loaded yet (a step in can already be past the
      // source's deepest zoom in a small panel, and is then drawn from the loaded tiles).
      await map.locator('.maplibregl-ctrl-zoom-out').click();
      await page.locator('svg.lap-map path').first().waitFor();
      expect(await page.locator('.lap-service-map').count()).toBe(0);
      await page.getByRole('status').filter({ hasText: REFUSED }).waitFor();
      expect(await page.evaluate(() => (window as unknown as { marker?: number }).marker)).toBe(7);
      expect(await page.evaluate(() => performance.getEntriesByType('navigation').length)).toBe(loads);
      // The session page's satellite view stays on its outline for the rest of the run, unsaid.
      const { session } = await lap();
      await page.evaluate(() => localStorage.setItem('velmora.trackMapTile.view', 'satellite'));
      await page.evaluate((s) => (location.hash = `#/sessions/${s}`), session);
      await page.locator('.track-map-svg path').first().waitFor();
      expect(await page.locator('.service-map').count()).toBe(0);
      expect(await page.getByText(REFUSED).count()).toBeLessThanOrEqual(1);
    } finally {
      tiles.refuseAll = false;
    }
    expect(problems).toEqual([]);
    await context.close();
  });

  it('draws the satellite view of the session page with the key', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    await context.addInitScript(() => localStorage.setItem('velmora.trackMapTile.view', 'satellite'));
    const { session } = await lap();
    await tiles.attach(context);
    await page.goto(`${live.server.url}#/sessions/${session}`);
    await page.reload();
    const map = page.locator('.track-service-map[data-map-ready="true"]');
    await map.waitFor({ timeout: 20_000 });
    await map.getByText('S/F').waitFor();
    expect(await page.locator('.track-map-svg').count()).toBe(0);
    if (SHOTS) await map.screenshot({ path: `${SHOTS}/session-map-satellite.png` });
    expect(problems).toEqual([]);
    await context.close();
  });

  it("shows '-' for a card's missing figures, and covers each track's thumbnail with the tiles under it", async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    await tiles.attach(context);
    // A place 5 px from a tile's left edge at zoom 16, where one tile leaves the box's left half bare.
    const n = 2 ** 16;
    const lon = ((34000 + 5 / 256) / n) * 360 - 180;
    const lat = (Math.atan(Math.sinh(Math.PI * (1 - (2 * (23000 + 0.5)) / n))) * 180) / Math.PI;
    const answer = {
      variant: 'team_telemetry',
      cloud_tiles: false,
      latest_sessions: [
        { session_id: 's1', driver_name: 'Ana Ruiz', started_at: '2024-05-18T10:00:00Z', session_type: 'race', track_name: 'Ring', best_lap_ms: 61000, peaks: { rpm_min: 9000, rpm_max: null, water_min: 48, water_max: null, egt_min: null, egt_max: null, speed_max: 88.24 } },
      ],
      tracks: [
        { id: 't1', name: 'Ring', lat, lon, session_count: 3 },
        { id: 't2', name: 'Unnamed track', lat: 45, lon: 9, session_count: 1 },
      ],
      bands: { attention: null, fleet_health: [], roster: [] },
    };
    await context.route('**/api/v1/dashboard', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) }));
    await page.goto(`${live.server.url}#/`);
    const card = page.locator('.dash-card').first();
    await card.waitFor();
    const figures = Object.fromEntries(await card.locator('.dash-figure').evaluateAll((els) => els.map((e) => [e.querySelector('.muted')?.textContent, e.querySelector('.num')?.textContent])));
    expect(figures).toMatchObject({ 'RPM min': '9000', 'RPM max': '-', Water: '48/-', Exhaust: '-/-' });
    expect(await card.locator('.dash-figures').textContent()).not.toContain('--');
    // Each track by its display label, the thumbnail filled with tiles to every edge.
    const list = page.getByRole('region', { name: 'Tracks' });
    await list.getByRole('link', { name: 'Ring' }).waitFor();
    await list.getByRole('link', { name: 'Unnamed track' }).waitFor();
    const thumb = list.locator('.dash-track-thumb').first();
    await expect.poll(() => thumb.evaluate((el) => getComputedStyle(el).backgroundImage.split('url(').length - 1)).toBe(2);
    await expect
      .poll(
        async () => {
          const counted = await pixelsNear(context, await thumb.screenshot(), [TILE_RGB], 30);
          return counted.near[0]! / counted.total;
        },
        { timeout: 10_000 },
      )
      .toBeGreaterThan(0.97);
    expect(problems).toEqual([]);
    await context.close();
  });

  it.each([
    ['offline', () => Object.defineProperty(Navigator.prototype, 'onLine', { get: () => false })],
    [
      'without WebGL',
      () => {
        const plain = HTMLCanvasElement.prototype.getContext;
        HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, ...rest: unknown[]) {
          return kind.startsWith('webgl') || kind === 'experimental-webgl' ? null : (plain as (...a: unknown[]) => unknown).call(this, kind, ...rest);
        } as typeof plain;
      },
    ],
  ])('draws the lap map from the start when the window starts %s', async (_, setUp) => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    await context.addInitScript(setUp);
    await page.reload();
    await page.locator('.frame').waitFor();
    const asked = tiles.asked.length;
    await openLap(context, page);
    await page.locator('svg.lap-map path').first().waitFor();
    // Settled: the key has long been read, and the drawing stays.
    await page.waitForTimeout(1500);
    expect(await page.locator('.service-map').count()).toBe(0);
    expect(await page.locator('svg.lap-map path').count()).toBeGreaterThan(0);
    expect(tiles.asked.length).toBe(asked);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('draws the lap map when the tile service cannot be reached at all', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    await context.route('https://api.maptiler.com/**', (route) => route.abort('internetdisconnected'));
    const { session, lap: id } = await lap();
    await page.goto(`${live.server.url}#/sessions/${session}/laps/${id}`);
    await page.getByRole('status').filter({ hasText: 'The map service cannot be reached. The maps draw their own outline.' }).waitFor({ timeout: 20_000 });
    await page.locator('svg.lap-map path').first().waitFor();
    expect(await page.locator('.service-map').count()).toBe(0);
    expect(problems).toEqual([]);
    await context.close();
  });

  // A map that has drawn with the service shows the service works: a later offline spell of the
  // window, or a tile fetch that fails after tiles have arrived, is a passing fault of the
  // network and leaves every map on the imagery.
  it.each([
    ['the window goes offline', 'offline'],
    ['a tile cannot be fetched', 'unfetched'],
  ] as const)('keeps the satellite map when, after its tiles came, %s', async (_, upset) => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    await openLap(context, page);
    let failing = false;
    let failed = 0;
    await context.route('https://api.maptiler.com/tiles/**', (route) => {
      if (!failing) return route.fallback();
      failed += 1;
      return route.abort('internetdisconnected');
    });
    const map = page.locator('.lap-service-map[data-map-ready="true"]');
    // A step out asks for tiles of a zoom not loaded yet, on the satellite map still shown.
    const stepOut = async () => {
      expect(await page.locator('.lap-service-map').count(), 'the satellite map is shown').toBe(1);
      await map.locator('.maplibregl-ctrl-zoom-out').click();
    };
    await map.waitFor({ timeout: 20_000 });
    // The tiles are drawn: the service has answered.
    await expect
      .poll(async () => {
        const { total, near } = await pixelsNear(context, await map.screenshot(), [TILE_RGB]);
        return near[0]! / total;
      }, { timeout: 15_000 })
      .toBeGreaterThan(0.3);
    if (upset === 'offline') await page.evaluate(() => window.dispatchEvent(new Event('offline')));
    else failing = true;
    await stepOut();
    if (upset === 'unfetched') await expect.poll(() => failed, { timeout: 10_000 }).toBeGreaterThan(0);
    failing = false;
    // Another step out is asked of the service, after the page has had the upset.
    const asked = tiles.asked.length;
    await stepOut();
    await expect.poll(() => tiles.asked.slice(asked).some((a) => a.startsWith('/tiles/satellite-v2/')), { timeout: 10_000 }).toBe(true);
    expect(await page.locator('.lap-service-map').count()).toBe(1);
    expect(await page.locator('svg.lap-map').count()).toBe(0);
    expect(await page.locator('.map-service-notice').count()).toBe(0);
    expect(problems).toEqual([]);
    await context.close();
  });

  it.each([
    ['with the imagery year', 2019],
    ['without a year', null],
  ])('draws the pair map on the satellite map %s', async (_, year) => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    // The year the application was started with, as the command answers it.
    await context.route('**/ipc/map_imagery', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ pnoa_year: year }) }));
    await page.reload();
    await page.locator('.frame').waitFor();
    const { pair } = await lap();
    await tiles.attach(context);
    const asked = tiles.asked.length;
    await page.goto(`${live.server.url}#/compare?track_id=${TRACK}&laps=${pair.join(',')}`);
    await page.getByRole('radio', { name: 'Analytics + video' }).click();
    const map = page.locator('.pair-service-map[data-map-ready="true"]');
    await map.waitFor({ timeout: 20_000 });
    expect(await map.getAttribute('data-map-id')).toBe('two-driver-pair-map');
    const wmts = () => tiles.asked.slice(asked).filter((a) => a.startsWith('/wmts/'));
    if (year === null) {
      await expect.poll(() => tiles.asked.slice(asked).some((a) => a.startsWith('/tiles/'))).toBe(true);
      expect(wmts()).toEqual([]);
    } else {
      await expect.poll(() => wmts().length).toBeGreaterThan(0);
      const q = new URL(wmts()[0]!, 'https://x').searchParams;
      expect(Object.fromEntries([...q].filter(([k]) => !k.startsWith('TILE') || k === 'TILEMATRIXSET'))).toEqual({
        SERVICE: 'WMTS',
        REQUEST: 'GetTile',
        VERSION: '1.0.0',
        LAYER: 'OI.OrthoimageCoverage',
        STYLE: 'default',
        TILEMATRIXSET: 'GoogleMapsCompatible',
        FORMAT: 'image/jpeg',
      });
      // A small map keeps its credits folded to their button; the button shows the imagery's year.
      await map.locator('.maplibregl-ctrl-attrib-button').click();
      await map.getByText(/2019 · CC-BY 4\.0/).waitFor();
      if (SHOTS) await map.screenshot({ path: `${SHOTS}/pair-map-orthophoto.png` });
    }
    expect(problems).toEqual([]);
    await context.close();
  });
});
