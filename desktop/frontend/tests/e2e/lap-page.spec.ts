// The lap page in the real page with a short playable clip standing in for the session's
// camera video: the charts' playhead and the map's kart follow the clock while it plays and
// after a seek, the theater view, the analysis dock's remembered switches and dividers, a
// chart hover on the map, and the overlay's speed on a lap whose rows carry speed only now
// and then.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { callCommand, chooseSpanishFromMenu, openPage, serverAndBrowser, type TestServer } from './harness';

const live = serverAndBrowser(['--logger-files', '--track']);

interface Report {
  outcome: string;
  session_id: string | null;
}

async function apiGet<T>(server: TestServer, p: string, query = ''): Promise<T> {
  const address = new URL(server.url);
  const response = await fetch(`${address.origin}/api/v1${p}${query}`, { headers: { 'X-Velmora-Token': address.searchParams.get('token')! } });
  return (await response.json()) as T;
}

// A clip of `seconds` in the server's own folder (its media roots), small and quick to encode.
function makeClip(folder: string, seconds: number): string {
  const file = path.join(folder, 'lap page clip.webm');
  execFileSync('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'lavfi', '-i', `testsrc=duration=${seconds}:size=320x180:rate=25`, '-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '100k', file]);
  return file;
}

const mediaUrl = (file: string) => `media://localhost/${file.split('/').filter(Boolean).map(encodeURIComponent).join('/')}`;

// The session's video answered as a one-chapter recording that starts at the lap's start.
async function serveClip(page: Page, session: string, clip: string, seconds: number, lapStart: number) {
  await page.route(new RegExp(`/api/v1/sessions/${session}/video(\\?|$)`), (route) =>
    route.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify({
        local_chapters: [{ url: mediaUrl(clip), start_s: 0, duration_s: seconds }],
        local_width: 320,
        local_height: 180,
        local_frame_rate: 25,
        local_recording_id: '0b7c5a8e-2f1d-4c3b-9a6e-1d2c3b4a5f61',
        anchors: [{ utc: null, elapsed_s: lapStart, video_s: 0 }],
      }),
    }),
  );
}

interface Setup {
  session: string;
  lap: string;
  lapStart: number;
  clip: string;
  seconds: number;
}

let setup: Promise<Setup> | null = null;
function prepare(): Promise<Setup> {
  setup ??= (async () => {
    const reports = await callCommand<Report[]>(live.server, 'import_paths', { files: live.server.files, driverName: null });
    const session = reports[0]!.session_id!;
    const detail = await apiGet<{ laps: { id: string; lap_number: number; lap_type: string }[] }>(live.server, `/sessions/${session}`);
    const lap = detail.laps.filter((l) => l.lap_type === 'racing')[0]!;
    const gps = await apiGet<{ points: { elapsed_s: number; lap_number: number }[] }>(live.server, `/sessions/${session}/gps-track`, '?v=2');
    const own = gps.points.filter((p) => p.lap_number === lap.lap_number).map((p) => p.elapsed_s);
    const lapStart = Math.min(...own);
    // The clip covers the lap and a little more: quick to encode however long the session is.
    const seconds = Math.ceil(Math.max(...own) - lapStart) + 15;
    return { session, lap: lap.id, lapStart, clip: makeClip(path.dirname(live.server.files[0]!), seconds), seconds };
  })();
  return setup;
}

async function open(route: string, options: { width?: number } = {}) {
  const s = await prepare();
  const opened = await openPage(live.browser, live.server, '', { viewport: { width: options.width ?? 1440, height: 900 } });
  await serveClip(opened.page, s.session, s.clip, s.seconds, s.lapStart);
  await opened.page.goto(`${live.server.url}#/sessions/${s.session}/laps/${s.lap}${route}`);
  return { ...opened, s };
}

const playhead = (page: Page) => page.locator('.telemetry-chart').first().getAttribute('data-playhead').then(Number);
// The chart's visible range in its own seconds, none while it shows everything.
const chartView = async (page: Page) => {
  const v = await page.locator('.lap-dock .telemetry-chart').first().getAttribute('data-view');
  return v === null ? null : v.split(',').map(Number);
};

interface SessionSamples {
  data: { elapsed_s: number; lap_number: number }[];
  laps: { lap_number: number; lap_type: string; start_index: number; end_index: number }[];
}

// Each lap's span on the whole-session chart: its first and last sample's time.
async function lapSpans(session: string): Promise<Map<number, [number, number]>> {
  const answer = await apiGet<SessionSamples>(live.server, `/sessions/${session}/telemetry`, '?roles=all');
  return new Map(answer.laps.map((l) => [l.lap_number, [answer.data[l.start_index]!.elapsed_s, answer.data[l.end_index]!.elapsed_s]]));
}
const kartAt = (page: Page) => page.getByTestId('lap-map-kart').getAttribute('transform');

describe('the lap page', () => {
  // The import and the clip's encoding take long on a loaded machine; no test is timed for them.
  beforeAll(async () => {
    await prepare();
  }, 300_000);

  it('moves the charts playhead and the kart on the map with 2 s of play and a seek', async () => {
    const { context, page, problems } = await open('?view=analysis');
    const dock = page.locator('.lap-dock');
    await dock.locator('.telemetry-chart').waitFor();
    const video = dock.locator('video');
    await video.waitFor();
    await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.readyState), { timeout: 30_000 }).toBeGreaterThanOrEqual(2);
    await expect.poll(() => playhead(page)).toBe(0);
    // The dock's columns take the page's width, and the video panel's header keeps one line.
    const header = (await page.locator('.lap-header').boundingBox())!;
    const columns = (await dock.locator('.lap-dock-columns').boundingBox())!;
    const sideColumn = (await dock.locator('.lap-dock-column.side').boundingBox())!;
    expect(Math.abs(columns.x + columns.width - (header.x + header.width))).toBeLessThan(2);
    expect(Math.abs(sideColumn.x + sideColumn.width - (columns.x + columns.width))).toBeLessThan(2);
    expect((await dock.locator('.replay-video-header').boundingBox())!.height).toBeLessThanOrEqual(28.5);
    const startKart = await kartAt(page);
    expect(startKart).toMatch(/^translate\(/);

    const transport = page.getByRole('group', { name: 'Replay' });
    await transport.getByRole('button', { name: 'Play', exact: true }).click();
    await page.waitForTimeout(2000);
    await transport.getByRole('button', { name: 'Pause', exact: true }).click();
    const played = await playhead(page);
    expect(played).toBeGreaterThan(1.5);
    expect(played).toBeLessThan(4);
    expect(await kartAt(page)).not.toBe(startKart);
    // The video follows the same clock: it starts at the lap's start.
    await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.currentTime), { timeout: 10_000 }).toBeGreaterThan(played - 0.3);
    expect(await video.evaluate((v: HTMLVideoElement) => v.currentTime)).toBeLessThan(played + 0.3);

    const beforeSeek = await kartAt(page);
    await transport.getByRole('button', { name: 'Skip forward 10s' }).click();
    await expect.poll(() => playhead(page)).toBeCloseTo(played + 10, 1);
    expect(await kartAt(page)).not.toBe(beforeSeek);
    await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.currentTime), { timeout: 10_000 }).toBeGreaterThan(played + 9.7);

    // Switching to the split view keeps the playhead.
    await page.getByRole('radio', { name: 'split' }).click();
    await page.getByRole('radio', { name: 'Charts' }).click();
    await expect.poll(() => playhead(page)).toBeCloseTo(played + 10, 1);
    expect(problems).toEqual([]);
    await context.close();
  }, 90_000);

  it('jumps the whole-session replay to a lap start', async () => {
    const { context, page, problems, s } = await open('?scope=session&view=analysis');
    const telemetry = await apiGet<{ data: { elapsed_s: number; lap_number: number }[] }>(live.server, `/sessions/${s.session}/telemetry`, '?roles=all');
    const numbers = [...new Set(telemetry.data.map((p) => p.lap_number))];
    const second = numbers[1]!;
    const start = Math.min(...telemetry.data.filter((p) => p.lap_number === second).map((p) => p.elapsed_s));
    const jump = page.getByRole('combobox', { name: 'To lap start...' });
    await jump.waitFor();
    await page.locator('.lap-dock .telemetry-chart').waitFor();
    const option = await jump.locator('option').nth(2).getAttribute('value');
    expect(Number(option)).toBe(second);
    await jump.selectOption(option!);
    await expect.poll(() => playhead(page)).toBeCloseTo(start, 0);
    // The kart stands on the map with its label in the session scope.
    await page.getByTestId('lap-map-kart').waitFor();
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it('opens the theater from its address and from its chip, and leaves it with Escape or its button', async () => {
    const { context, page, problems } = await open('?view=theater');
    const theater = page.getByRole('region', { name: 'Theater' });
    await theater.waitFor();
    await theater.getByRole('img', { name: 'Track position' }).waitFor();
    await theater.getByTestId('theater-kart').waitFor();
    await theater.getByRole('group', { name: 'Replay' }).waitFor();
    // The frame's own chrome steps aside while the theater shows.
    expect(await page.locator('.lap-header').isVisible()).toBe(false);
    // Opened straight into the theater, Escape leaves for the default view of a lap with video.
    await page.keyboard.press('Escape');
    await theater.waitFor({ state: 'detached' });
    await expect.poll(() => page.url()).toMatch(/view=split/);
    await page.locator('.lap-split').waitFor();

    await page.getByRole('radio', { name: 'analysis' }).click();
    await page.getByRole('radio', { name: 'theater' }).click();
    await theater.waitFor();
    await expect.poll(() => page.url()).toMatch(/view=theater/);
    await page.screenshot({ path: '/tmp/lap-theater.png' });
    await theater.getByRole('button', { name: 'Exit theater' }).click();
    await expect.poll(() => page.url()).toMatch(/view=analysis/);
    await page.locator('.lap-dock').waitFor();
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it('keeps the dock switches, a collapsed panel, the divider and the laps list over a reload', async () => {
    const { context, page, problems } = await open('?view=analysis');
    const dock = page.locator('.lap-dock');
    const divider = dock.getByRole('separator', { name: 'Resize charts and side panels' });
    await divider.waitFor();
    expect(await divider.getAttribute('aria-valuenow')).toBe('55');
    await divider.focus();
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
    expect(await divider.getAttribute('aria-valuenow')).toBe('61');
    const shared = dock.getByRole('separator', { name: 'Resize video and map' });
    await shared.focus();
    await page.keyboard.press('ArrowUp');
    expect(await shared.getAttribute('aria-valuenow')).toBe('48');
    await dock.getByRole('button', { name: 'Collapse Map' }).click();
    await dock.getByRole('button', { name: 'Video', exact: true }).click();
    expect(await dock.locator('[data-panel="video"]').count()).toBe(0);

    await page.reload();
    await divider.waitFor();
    expect(await divider.getAttribute('aria-valuenow')).toBe('61');
    expect(await dock.getByRole('button', { name: 'Video', exact: true }).getAttribute('aria-pressed')).toBe('false');
    expect(await dock.locator('[data-panel="video"]').count()).toBe(0);
    expect(await dock.locator('[data-panel="map"]').getAttribute('data-collapsed')).toBe('true');
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('velmora.replayVideo.lap-inline')))!)).toMatchObject({ visible: false });

    // The video back on: the side column is shared again, at the divider's stored place.
    await dock.getByRole('button', { name: 'Video', exact: true }).click();
    await dock.getByRole('button', { name: 'Expand Map' }).click();
    expect(await shared.getAttribute('aria-valuenow')).toBe('48');

    // The map floats in its own panel, and stays floating.
    await dock.locator('[data-panel="map"]').getByRole('button', { name: 'Float' }).click();
    await page.getByRole('dialog', { name: 'Map' }).waitFor();
    await page.reload();
    await page.getByRole('dialog', { name: 'Map' }).waitFor();
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('velmora.mapDock.lap-desktop.map')))!)).toEqual({ visible: true, floating: true });
    await page.getByRole('dialog', { name: 'Map' }).getByRole('button', { name: 'Dock' }).click();
    await dock.locator('[data-panel="map"]').waitFor();

    // Values that do not read fall back to the defaults.
    await page.evaluate(() => {
      localStorage.setItem('velmora.panels.lap-desktop.standard', '{"main": "wide", "collapsed": 3');
      localStorage.setItem('velmora.mapDock.lap-desktop.map', '[]');
      localStorage.setItem('velmora.lapRail', 'yes');
    });
    await page.reload();
    await divider.waitFor();
    expect(await divider.getAttribute('aria-valuenow')).toBe('55');
    await dock.locator('[data-panel="map"]').waitFor();

    // The split view's laps list, shown and remembered.
    await page.getByRole('radio', { name: 'split' }).click();
    await page.getByRole('button', { name: 'Show laps list' }).click();
    await page.getByRole('complementary', { name: 'Laps list' }).waitFor();
    await page.reload();
    await page.getByRole('complementary', { name: 'Laps list' }).waitFor();
    await page.getByRole('button', { name: 'Hide laps list' }).click();
    expect(await page.evaluate(() => localStorage.getItem('velmora.lapRail'))).toBe('0');

    // Under 1100 px the dock stacks one column.
    await page.getByRole('radio', { name: 'analysis' }).click();
    await page.setViewportSize({ width: 1000, height: 800 });
    await expect.poll(() => dock.getAttribute('data-tier')).toBe('compact');
    expect(await dock.getByRole('separator').count()).toBe(0);
    await page.screenshot({ path: '/tmp/lap-dock-compact.png' });
    expect(problems).toEqual([]);
    await context.close();
  }, 90_000);

  it('moves the map marker with a hover over the charts', async () => {
    const { context, page, problems } = await open('?view=analysis');
    const plot = page.locator('.lap-dock .chart-plot .u-over').first();
    await plot.waitFor();
    const box = (await plot.boundingBox())!;
    await page.mouse.move(box.x + box.width * 0.2, box.y + box.height / 2);
    const marker = page.getByTestId('lap-map-hover');
    await marker.waitFor();
    const first = await marker.getAttribute('cx');
    await page.mouse.move(box.x + box.width * 0.7, box.y + box.height / 2);
    await expect.poll(() => marker.getAttribute('cx')).not.toBe(first);
    await page.mouse.move(0, 0);
    await marker.waitFor({ state: 'detached' });
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it('shows a speed on the overlay when only some rows of the lap carry one', async () => {
    const s = await prepare();
    const { context, page, problems } = await openPage(live.browser, live.server, '', { viewport: { width: 1920, height: 1080 } });
    await serveClip(page, s.session, s.clip, s.seconds, s.lapStart);
    // The lap's rows: the logger's speed gone, the GPS speed on every fifth row only.
    await page.route(new RegExp(`/api/v1/laps/${s.lap}/telemetry(\\?|$)`), async (route) => {
      const answer = await (await route.fetch()).json();
      answer.data = (answer.data as Record<string, unknown>[]).map((row, i) => {
        const { speed: _speed, gps_speed, ...rest } = row;
        return i % 5 === 2 ? { ...rest, gps_speed } : rest;
      });
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
    });
    await page.goto(`${live.server.url}#/sessions/${s.session}/laps/${s.lap}?view=split`);
    const gauge = page.getByRole('img', { name: 'Speed gauge' }).or(page.getByLabel('Speed gauge'));
    await gauge.first().waitFor({ timeout: 30_000 });
    const transport = page.getByRole('group', { name: 'Replay' });
    await transport.getByRole('button', { name: 'Skip forward 10s' }).click();
    await expect.poll(() => gauge.first().locator('text').first().textContent()).toMatch(/^\d+$/);
    await page.screenshot({ path: '/tmp/lap-split-overlay.png' });
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it('switches to the whole session from a range chip in the lap scope, and the chip’s window follows 3 s of play', async () => {
    const { context, page, problems, s } = await open('?view=analysis');
    await page.locator('.lap-dock .telemetry-chart').waitFor();
    const spans = await lapSpans(s.session);
    // The chips stand beside the scope switch in the lap scope too.
    const chips = page.getByRole('group', { name: 'Range' });
    await chips.getByRole('button', { name: 'This lap' }).click();
    await expect.poll(() => page.url()).toMatch(/scope=session/);
    expect(await chips.getByRole('button', { name: 'This lap' }).getAttribute('aria-pressed')).toBe('true');
    await page.locator('.lap-dock .telemetry-chart').waitFor();

    // 1.5 s before the third lap starts, the window is the second lap's with 2 s each side.
    const [second, third] = [spans.get(2)!, spans.get(3)!];
    await page.getByRole('combobox', { name: 'To lap start...' }).selectOption('3');
    await expect.poll(() => playhead(page)).toBeCloseTo(third[0], 0);
    const transport = page.getByRole('group', { name: 'Replay' });
    for (let i = 0; i < 15; i++) await transport.getByRole('button', { name: 'Step back 0.1s' }).click();
    await expect.poll(async () => (await chartView(page))?.[0]).toBeCloseTo(second[0] - 2, 1);
    expect((await chartView(page))![1]).toBeCloseTo(second[1] + 2, 1);

    // Three seconds of play take the playhead into the third lap, and the window with it.
    await transport.getByRole('button', { name: 'Play', exact: true }).click();
    await page.waitForTimeout(3000);
    await transport.getByRole('button', { name: 'Pause', exact: true }).click();
    expect(await playhead(page)).toBeGreaterThan(third[0]);
    await expect.poll(async () => (await chartView(page))?.[0]).toBeCloseTo(third[0] - 2, 1);
    expect((await chartView(page))![1]).toBeCloseTo(third[1] + 2, 1);
    expect(await chips.getByRole('button', { name: 'This lap' }).getAttribute('aria-pressed')).toBe('true');

    // "Full session" shows everything again.
    await chips.getByRole('button', { name: 'Full session' }).click();
    await expect.poll(() => chartView(page)).toBeNull();
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it('keeps the moment and the play when "Full session" turns a playing lap to the whole session, and the chips stay under the pointer', async () => {
    const { context, page, problems, s } = await open('?view=analysis');
    await page.locator('.lap-dock .telemetry-chart').waitFor();
    const detail = await apiGet<{ laps: { id: string; lap_number: number }[] }>(live.server, `/sessions/${s.session}`);
    const lapStart = (await lapSpans(s.session)).get(detail.laps.find((l) => l.id === s.lap)!.lap_number)![0];
    const chips = page.getByRole('group', { name: 'Range' });
    const full = chips.getByRole('button', { name: 'Full session' });
    const three = chips.getByRole('button', { name: '3 laps' });
    const [fullBefore, threeBefore] = [await full.boundingBox(), await three.boundingBox()];
    const transport = page.getByRole('group', { name: 'Replay' });
    await transport.getByRole('button', { name: 'Play', exact: true }).click();
    await expect.poll(() => playhead(page), { timeout: 10_000 }).toBeGreaterThan(1.5);
    await full.click();
    await expect.poll(() => page.url()).toMatch(/scope=session/);
    await page.getByRole('combobox', { name: 'To lap start...' }).waitFor();
    // The session chart's playhead stands in the lap, past its start, and moves on.
    await expect.poll(() => playhead(page), { timeout: 15_000 }).toBeGreaterThan(lapStart + 1.5);
    const placed = await playhead(page);
    expect(placed).toBeLessThan(lapStart + 15);
    await transport.getByRole('button', { name: 'Pause', exact: true }).waitFor();
    await expect.poll(() => playhead(page), { timeout: 10_000 }).toBeGreaterThan(placed + 0.5);
    expect(await full.boundingBox()).toEqual(fullBefore);
    expect(await three.boundingBox()).toEqual(threeBefore);
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it('keeps the playhead and the scroll when the language switches, and words the page in the new one', async () => {
    const { context, page, problems } = await open('?view=analysis');
    await page.locator('.lap-dock .telemetry-chart').waitFor();
    const transport = page.getByRole('group', { name: 'Replay' });
    await transport.getByRole('button', { name: 'Skip forward 10s' }).click();
    await expect.poll(() => playhead(page)).toBeCloseTo(10, 1);
    await page.locator('.page').evaluate((el) => (el.scrollTop = 40));
    const scrolled = await page.locator('.page').evaluate((el) => el.scrollTop);
    await chooseSpanishFromMenu(context, page);
    expect(await page.locator('html').getAttribute('lang')).toBe('es');
    await page.getByRole('group', { name: 'Repetición' }).waitFor();
    // The chart's channel names follow, not only the page's own texts.
    await page.locator('.lap-dock').getByText('Velocidad GPS (km/h)', { exact: true }).waitFor();
    expect(await playhead(page)).toBeCloseTo(10, 1);
    expect(await page.locator('.page').evaluate((el) => el.scrollTop)).toBe(scrolled);
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it('shows the out lap for "This lap" with the playhead at 0:00, and reads it finer with a lap more each side', async () => {
    const s = await prepare();
    const spans = await lapSpans(s.session);
    const { context, page, problems } = await openPage(live.browser, live.server, '', { viewport: { width: 1440, height: 900 } });
    await serveClip(page, s.session, s.clip, s.seconds, s.lapStart);
    const reads: string[] = [];
    page.on('request', (r) => {
      const u = new URL(r.url());
      if (u.pathname.endsWith(`/sessions/${s.session}/telemetry`) && u.searchParams.has('from_s')) reads.push(`${u.searchParams.get('from_s')}-${u.searchParams.get('to_s')}`);
    });
    await page.goto(`${live.server.url}#/sessions/${s.session}/laps/${s.lap}?scope=session&view=analysis`);
    await page.locator('.lap-dock .telemetry-chart').waitFor();
    expect(await playhead(page)).toBe(0);
    await page.getByRole('group', { name: 'Range' }).getByRole('button', { name: 'This lap' }).click();
    const out = spans.get(1)!;
    await expect.poll(async () => (await chartView(page))?.[1]).toBeCloseTo(out[1] + 2, 1);
    expect((await chartView(page))![0]).toBe(0);
    // The finer samples run from the out lap's start to the end of the lap after the next one.
    await expect.poll(() => reads).toEqual([`${out[0].toFixed(3)}-${spans.get(3)![1].toFixed(3)}`]);
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it("draws the chosen sector on the map as its segment, and the lap in the session's speed colours", async () => {
    const { context, page, problems, s } = await open('?view=analysis');
    const map = page.locator('svg.lap-map[aria-label="Track from GPS"]');
    await map.locator('path.lap-map-trace').first().waitFor();
    // Speed colours, "Speed Map" with the band of the whole session's racing laps.
    const colours = new Set(await map.locator('path.lap-map-trace').evaluateAll((els) => els.map((e) => e.getAttribute('stroke'))));
    expect(colours.size).toBeGreaterThan(5);
    expect([...colours].every((c) => /^hsl\(/.test(c ?? ''))).toBe(true);
    const badge = page.locator('.lap-map-drawing .map-badge');
    await badge.getByText('Speed Map').waitFor();
    const gps = await apiGet<{ points: { speed: number; lap_type: string }[] }>(live.server, `/sessions/${s.session}/gps-track`, '?v=2');
    const speeds = gps.points.filter((p) => p.lap_type === 'racing' && p.speed > 0).map((p) => p.speed).sort((a, b) => a - b);
    const quantile = (q: number) => {
      const at = (speeds.length - 1) * q;
      return speeds[Math.floor(at)]! + (speeds[Math.ceil(at)]! - speeds[Math.floor(at)]!) * (at - Math.floor(at));
    };
    expect(await badge.locator('.map-legend .num').allTextContents()).toEqual([String(Math.round(quantile(0.02))), String(Math.round(quantile(0.98)))]);
    // The kart: an amber disc with a white rim.
    const kart = page.getByTestId('lap-map-kart').locator('circle');
    expect([await kart.getAttribute('fill'), await kart.getAttribute('stroke'), await kart.getAttribute('r')]).toEqual(['#fbbf24', '#ffffff', '8']);

    // The second sector's preset shades it on the chart and draws it on the map.
    expect(await map.locator('path.lap-map-segment').count()).toBe(0);
    const sectors = page.getByRole('group', { name: 'Sectors' });
    await sectors.getByRole('button', { name: 'S2' }).click();
    const segment = map.locator('path.lap-map-segment');
    await segment.waitFor();
    expect([await segment.getAttribute('stroke'), await segment.getAttribute('stroke-width')]).toEqual(['#fbbf24', '7']);
    const first = await segment.getAttribute('d');
    await sectors.getByRole('button', { name: 'S3' }).click();
    await expect.poll(() => segment.getAttribute('d')).not.toBe(first);
    await sectors.getByRole('button', { name: 'Reset' }).click();
    await segment.waitFor({ state: 'detached' });
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it('sets lap moments in the sync drawer, shows the drift between them and saves them with the captured point', async () => {
    const s = await prepare();
    const opened = await openPage(live.browser, live.server, '', { viewport: { width: 1440, height: 900 } });
    const { context, page, problems } = opened;
    // A video without a library recording: its sync is set in the drawer, not on the align screen.
    await page.route(new RegExp(`/api/v1/sessions/${s.session}/video(\\?|$)`), (route) =>
      route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({ local_chapters: [{ url: mediaUrl(s.clip), start_s: 0, duration_s: s.seconds }], local_width: 320, local_height: 180, local_frame_rate: 25, anchors: [{ utc: null, elapsed_s: s.lapStart, video_s: 0 }] }),
      }),
    );
    const writes: unknown[] = [];
    await page.route(new RegExp(`/api/v1/sessions/${s.session}/video(\\?|$)`), (route) => {
      if (route.request().method() !== 'PUT') return route.fallback();
      writes.push(route.request().postDataJSON());
      return route.fulfill({ status: 200, contentType: 'application/json', body: route.request().postData() ?? '{}' });
    });
    const detail = await apiGet<{ laps: { id: string; lap_number: number }[] }>(live.server, `/sessions/${s.session}`);
    const lapNumber = detail.laps.find((l) => l.id === s.lap)!.lap_number;
    await page.goto(`${live.server.url}#/sessions/${s.session}/laps/${s.lap}?view=analysis`);
    await page.getByRole('button', { name: 'Sync...' }).click();
    const bar = page.getByRole('region', { name: 'Race video' }).filter({ has: page.getByRole('button', { name: 'Close sync mode' }) });
    await bar.getByRole('button', { name: 'Capture sync point' }).waitFor();
    await bar.getByRole('button', { name: 'More' }).click();
    const moments = page.getByRole('region', { name: 'Sync moments' });
    await moments.getByText('sync paused while configuring - scrub the video freely').waitFor();
    await moments.getByText('Moment 1').waitFor();
    await moments.getByText(/^replay \d+:\d\d\.\d - video 0:00$/).waitFor();

    await moments.getByRole('button', { name: '+ add a second moment (recommended for long streams)' }).click();
    // The only member is preset; the lap is still missing.
    expect(await moments.getByRole('combobox', { name: 'Moment 2 member' }).inputValue()).toBe(s.session);
    await bar.getByRole('button', { name: 'Save & close' }).click();
    await bar.getByText('fix the highlighted moments before saving').waitFor();
    await moments.getByText('pick a member and lap').waitFor();
    await moments.getByRole('combobox', { name: 'Moment 2 lap' }).selectOption(String(lapNumber));
    const stamp2 = moments.getByRole('textbox', { name: 'Moment 2 video timestamp' });
    await stamp2.fill('abc');
    await stamp2.blur();
    await moments.getByText('not a valid timestamp (use h:mm:ss or seconds)').waitFor();
    await stamp2.fill('0:05');
    await stamp2.blur();
    expect(await moments.getByText('not a valid timestamp (use h:mm:ss or seconds)').count()).toBe(0);

    await moments.getByRole('button', { name: '+ add moment' }).click();
    await moments.getByRole('combobox', { name: 'Moment 3 lap' }).selectOption(String(lapNumber + 1));
    await moments.getByRole('textbox', { name: 'Moment 3 video timestamp' }).fill('1:15');
    await moments.getByRole('textbox', { name: 'Moment 3 video timestamp' }).blur();
    await moments.getByText(/^drift [+-]\d+\.\d s\/h$/).waitFor();

    // Key presses in the drawer stay out of the page's shortcuts; Save writes every moment.
    await moments.getByRole('button', { name: 'Remove moment 3' }).click();
    await bar.getByRole('button', { name: 'Save & close' }).click();
    await bar.waitFor({ state: 'detached' });
    expect(writes).toEqual([
      {
        video_url: null,
        anchors: [
          { session_id: s.session, elapsed_s: s.lapStart, video_s: 0 },
          { session_id: s.session, lap_number: lapNumber, video_s: 5 },
        ],
      },
    ]);
    expect(problems).toEqual([]);
    await context.close();
  });
});
