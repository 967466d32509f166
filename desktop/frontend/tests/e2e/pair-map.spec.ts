// The two-lap workspace's pair map in the real page over the program's own commands: a gate
// drawn with the pointer, aimed by its arrow, saved and deleted again, the map's height under
// the charts kept across a reload, the neighbouring laps drawn around the two laps, and the
// rotation that "Reset to track" goes back to.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { callCommand, openPage, serverAndBrowser, type TestServer } from './harness';

const live = serverAndBrowser(['--logger-files', '--track']);
const TRACK = '5b0c6f3e-7d21-4a8e-9c4b-2f1d0e6a9b31';
const LAYOUT = 'velmora.twoDriver.comparisonLayout.v1';
const PANEL = 'velmora.panelFloat.twoDriver.comparisonMap.v1';
const SHOTS = process.env.VELMORA_SCREENSHOTS;
// The compared laps, found by the first test's import.
let pairRoute = '';
let sessionId = '';

interface Report {
  outcome: string;
  session_id: string | null;
}

async function apiGet<T>(server: TestServer, path: string): Promise<T> {
  const address = new URL(server.url);
  const response = await fetch(`${address.origin}/api/v1${path}`, { headers: { 'X-Velmora-Token': address.searchParams.get('token')! } });
  return (await response.json()) as T;
}

// A point of the top row's drawn line, in page coordinates.
async function topLinePoint(page: Page, fraction: number): Promise<{ x: number; y: number }> {
  return page.locator('svg[aria-label="The two laps on the track"] path').first().evaluate((el, f) => {
    const path = el as SVGPathElement;
    const p = path.getPointAtLength(path.getTotalLength() * f);
    const m = path.getScreenCTM()!;
    return { x: p.x * m.a + p.y * m.c + m.e, y: p.x * m.b + p.y * m.d + m.f };
  }, fraction);
}

describe('the pair map of the two-lap workspace', () => {
  it('draws, aims, saves and deletes a gate, and keeps the map height across a reload', async () => {
    const reports = await callCommand<Report[]>(live.server, 'import_paths', { files: live.server.files, driverName: null });
    expect(reports.map((r) => r.outcome)).toEqual(['imported', 'imported', 'imported']);
    const ana = reports[0]!.session_id!;
    const detail = await apiGet<{ laps: { id: string; lap_type: string }[] }>(live.server, `/sessions/${ana}`);
    const racing = detail.laps.filter((l) => l.lap_type === 'racing');
    const route = `/compare?track_id=${TRACK}&laps=${racing[0]!.id},${racing[1]!.id}`;
    pairRoute = route;
    sessionId = ana;
    const { context, page, problems } = await openPage(live.browser, live.server, route);
    await page.getByRole('radio', { name: 'Analytics + video' }).click();
    const map = page.locator('svg[aria-label="The two laps on the track"]');
    await map.waitFor();
    expect(await map.locator('path').count()).toBeGreaterThanOrEqual(2);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/pair-map-en.png` });

    // Drawing: a click on the line places the gate across it; the arrow's handle aims it.
    const draw = page.getByRole('button', { name: 'Draw a gate' });
    await expect.poll(() => draw.isEnabled()).toBe(true);
    await draw.click();
    await page.getByText('Click on the track to place the gate.').waitFor();
    const save = page.getByRole('button', { name: 'Save gate' });
    expect(await save.isDisabled()).toBe(true);
    const at = await topLinePoint(page, 0.3);
    await page.mouse.click(at.x, at.y);
    const gate = map.locator('g.pair-map-gate');
    await gate.waitFor();
    await page.getByText(/^(Drag the arrow to aim the gate\.|The arrow points against the driving\.)$/).waitFor();
    const placed = Number(await gate.getAttribute('data-heading'));
    const handle = map.locator('circle.pair-map-handle');
    const box = (await handle.boundingBox())!;
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    // Round the centre by a quarter turn: the heading changes by about 90°.
    const centre = (await gate.locator('line').first().boundingBox())!;
    const mx = centre.x + centre.width / 2;
    const my = centre.y + centre.height / 2;
    await page.mouse.move(mx - (cy - my), my + (cx - mx), { steps: 5 });
    await page.mouse.up();
    const aimed = Number(await gate.getAttribute('data-heading'));
    const turn = Math.abs(((aimed - placed + 540) % 360) - 180);
    expect(turn).toBeGreaterThan(60);
    expect(turn).toBeLessThan(120);
    await page.getByText('The arrow points against the driving.').or(page.getByText('Drag the arrow to aim the gate.')).waitFor();
    await page.getByLabel('Gate name').fill('  Hairpin ');
    await save.click();

    // Saved: the workspace aligns from the new gate, which the back end holds under its name.
    await page.getByRole('button', { name: 'Timeline options' }).click();
    const select = page.getByRole('combobox', { name: 'Gate' });
    await expect.poll(async () => (await select.locator('option:checked').textContent()) ?? '').toBe('Hairpin');
    const options = await callCommand<{ drawn: { id: string; name: string; heading_deg: number; width_m: number }[] }>(live.server, 'gate_options', { trackId: TRACK, sessionId: ana });
    expect(options.drawn.map((g) => [g.name, g.width_m])).toEqual([['Hairpin', 30]]);
    expect(options.drawn[0]!.heading_deg).toBeCloseTo(aimed, 5);

    // Deleting asks first; Cancel keeps it, Delete gate removes it.
    await page.getByRole('button', { name: 'Delete gate' }).click();
    const dialog = page.getByRole('dialog', { name: 'Delete this gate?' });
    await dialog.getByText('This will remove the gate Hairpin.').waitFor();
    await dialog.getByText('This will remain in the library: the laps, the videos, and the other gates.').waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Delete gate' }).click();
    await page.getByRole('dialog', { name: 'Delete this gate?' }).getByRole('button', { name: 'Delete gate' }).click();
    await expect.poll(async () => (await callCommand<{ drawn: unknown[] }>(live.server, 'gate_options', { trackId: TRACK, sessionId: ana })).drawn.length).toBe(0);
    await page.getByText(/Choose a gate\.|There is no gate yet\. Open the map to draw one\./).waitFor();
    expect(await page.getByRole('button', { name: 'Delete gate' }).count()).toBe(0);

    // The map's height under the charts: moved with the divider, stored, and kept on reload.
    const divider = page.getByRole('separator', { name: 'Resize analytics and map' });
    const panel = page.locator('[data-panel][id="two-lap-map"], #two-lap-map').first();
    const before = (await panel.boundingBox())!.height;
    await divider.focus();
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowUp');
    await expect.poll(() => page.evaluate((k) => localStorage.getItem(k), LAYOUT)).toMatch(/"map":/);
    const stored = JSON.parse((await page.evaluate((k) => localStorage.getItem(k), LAYOUT))!) as { analytics: number; map: number };
    expect(stored.map).toBeGreaterThan(25);
    expect(stored.map).toBeLessThanOrEqual(45);
    const grown = (await panel.boundingBox())!.height;
    expect(grown).toBeGreaterThan(before);
    await page.reload();
    await page.getByRole('radio', { name: 'Analytics + video' }).click();
    await map.waitFor();
    await expect.poll(async () => Math.abs((await panel.boundingBox())!.height - grown)).toBeLessThan(3);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('draws the neighbouring laps around both rows, leaves out one that cannot be read and says when a row\'s own lap cannot be', async () => {
    expect(sessionId).not.toBe('');
    const detail = await apiGet<{ laps: { id: string; lap_number: number; lap_type: string }[] }>(live.server, `/sessions/${sessionId}`);
    const byNumber = [...detail.laps].sort((a, b) => a.lap_number - b.lap_number);
    const racing = byNumber.filter((l) => l.lap_type === 'racing');
    const [top, bottom] = [racing[0]!, racing[1]!];
    const at = (lap: { lap_number: number }, step: number) => byNumber.find((l) => l.lap_number === lap.lap_number + step);
    const beforeTop = at(top, -1)!;
    const afterBottom = at(bottom, 1)!;
    expect(beforeTop).toBeDefined();
    expect(afterBottom).toBeDefined();
    const lapReads = (page: Page) => {
      const ids = new Set<string>();
      page.on('request', (r) => {
        const m = /\/laps\/([^/?]+)\/telemetry/.exec(r.url());
        if (m) ids.add(decodeURIComponent(m[1]!));
      });
      return ids;
    };
    const segments = (d: string | null) => (d ?? '').split(/[ML]/).length - 1;

    // Every neighbour is read: the lap before the top lap, the bottom lap (the top lap's next)
    // and the lap after the bottom lap. The clock reaches into the laps before, and at its
    // start both rows are there.
    const range = async (page: Page) => (await page.getByRole('slider', { name: 'Clock' }).getAttribute('aria-valuetext')) ?? '';
    // The clock's start, by its Home key: asked again until the clock reads `start`, since the
    // workspace puts the clock back on the line whenever a late reading widens its range.
    const toStart = async (page: Page, start: RegExp) => {
      const slider = page.getByRole('slider', { name: 'Clock' });
      await expect
        .poll(async () => {
          await slider.focus();
          await page.keyboard.press('Home');
          return (await page.locator('.two-lap-transport .mono').textContent()) ?? '';
        })
        .toMatch(start);
    };
    // The workspace with its map drawn; the telemetry of the lap `failing` names answers 500.
    const openMap = async (failing?: string) => {
      const opened = await openPage(live.browser, live.server, pairRoute);
      const reads = lapReads(opened.page);
      if (failing)
        await opened.page.route(`**/laps/${failing}/telemetry*`, (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"The lap could not be read."}' }));
      await opened.page.getByRole('radio', { name: 'Analytics + video' }).click();
      const map = opened.page.locator('svg[aria-label="The two laps on the track"]');
      await map.waitFor();
      return { ...opened, reads, map };
    };
    {
      const { context, page, problems, reads, map } = await openMap();
      await expect.poll(() => [...reads].sort()).toEqual([beforeTop.id, top.id, bottom.id, afterBottom.id].sort());
      await expect.poll(() => range(page)).toMatch(/ in -0:0[45]\.\d to /);
      await toStart(page, /^-0:0[45]\.\d \//);
      // The dots move in a frame of their own after the clock's text: waited for, not read at once.
      await expect.poll(() => map.locator('circle.pair-map-dot').count()).toBe(2);
      const wide = segments(await map.locator('path').first().getAttribute('d'));
      if (SHOTS) await page.screenshot({ path: `${SHOTS}/pair-map-context-en.png` });

      // Without context the line is the lap alone and the clock starts at the line.
      await page.getByRole('button', { name: 'Timeline options' }).click();
      await page.getByRole('combobox', { name: 'Context before' }).selectOption('0');
      await page.getByRole('combobox', { name: 'Context after' }).selectOption('0');
      await expect.poll(() => range(page)).toMatch(/ in 0:00\.0 to /);
      await expect.poll(async () => segments(await map.locator('path').first().getAttribute('d'))).toBeLessThan(wide);
      expect(problems).toEqual([]);
      await context.close();
    }

    // The lap before the top lap cannot be read: the top row has nothing before its lap (no dot
    // at the start), while the bottom row still runs in from the top lap.
    {
      const { context, page, problems, map } = await openMap(beforeTop.id);
      await expect.poll(() => range(page)).toMatch(/ in -0:0[45]\.\d to /);
      await toStart(page, /^-0:0[45]\.\d \//);
      await expect
        .poll(async () => [await map.locator('circle.pair-map-dot[data-row="bottom"]').count(), await map.locator('circle.pair-map-dot[data-row="top"]').count()])
        .toEqual([1, 0]);
      // Neither row says it could not be read: a missing neighbour is only a shorter line.
      expect(await page.getByText('This lap could not be read.').count()).toBe(0);
      expect(problems).toEqual([]);
      await context.close();
    }

    // The top lap's own rows cannot be read: its row says so, and the map still draws the lap
    // as compared, without context.
    {
      const { context, page, problems, map } = await openMap(top.id);
      await page.locator('.two-lap-row[data-row="top"]').getByText('This lap could not be read.').waitFor();
      expect(await page.locator('.two-lap-row[data-row="bottom"]').getByText('This lap could not be read.').count()).toBe(0);
      expect(await map.locator('path').count()).toBeGreaterThanOrEqual(2);
      expect(problems).toEqual([]);
      await context.close();
    }
  });

  it('floats the map in a panel that keeps its place and the map its rotation across a reload', async () => {
    expect(pairRoute).not.toBe('');
    const route = pairRoute;
    const { context, page, problems } = await openPage(live.browser, live.server, route);
    await page.getByRole('radio', { name: 'Analytics + video' }).click();
    await page.getByRole('radio', { name: 'Map floating' }).click();
    const panel = page.getByRole('dialog', { name: 'Track map' });
    const map = panel.locator('svg[aria-label="The two laps on the track"]');
    await map.waitFor();

    // Dragged by its title; the place is stored when the drag ends.
    const start = (await panel.boundingBox())!;
    const title = (await panel.getByText('Track map', { exact: true }).boundingBox())!;
    await page.mouse.move(title.x + 5, title.y + title.height / 2);
    await page.mouse.down();
    await page.mouse.move(title.x - 195, title.y + title.height / 2 - 100, { steps: 5 });
    await page.mouse.up();
    const moved = (await panel.boundingBox())!;
    expect(Math.abs(moved.x - (start.x - 200))).toBeLessThan(3);
    expect(Math.abs(moved.y - (start.y - 100))).toBeLessThan(3);
    await expect.poll(() => page.evaluate((k) => localStorage.getItem(k), PANEL)).toMatch(/"x":/);

    // Turned left by 15°, written to the track after its pause.
    await panel.getByRole('button', { name: 'Rotate left' }).click();
    await expect.poll(() => map.getAttribute('data-rotation')).toBe('15');
    await expect.poll(async () => (await apiGet<{ rotation_deg: number | null }>(live.server, `/tracks/${TRACK}/view-prefs`)).rotation_deg).toBe(15);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/pair-map-floating-en.png` });

    await page.reload();
    await page.getByRole('radio', { name: 'Analytics + video' }).click();
    await map.waitFor();
    const again = (await panel.boundingBox())!;
    expect(Math.abs(again.x - moved.x)).toBeLessThan(3);
    expect(Math.abs(again.y - moved.y)).toBeLessThan(3);
    await expect.poll(() => map.getAttribute('data-rotation')).toBe('15');

    // Turned again and saved, then turned once more: Reset to track goes back to the rotation
    // saved last (30°), not to the one read when the page opened (15°), and writes nothing.
    const prefs = async () => (await apiGet<{ rotation_deg: number | null }>(live.server, `/tracks/${TRACK}/view-prefs`)).rotation_deg;
    await panel.getByRole('button', { name: 'Rotate left' }).click();
    await expect.poll(prefs).toBe(30);
    await panel.getByRole('button', { name: 'Rotate left' }).click();
    await expect.poll(() => map.getAttribute('data-rotation')).toBe('45');
    await panel.getByRole('button', { name: 'Reset to track' }).click();
    await expect.poll(() => map.getAttribute('data-rotation')).toBe('30');
    await page.waitForTimeout(700);
    expect(await prefs()).toBe(30);
    expect(await map.getAttribute('data-rotation')).toBe('30');

    // Close hides the map; the dock button puts it back under the charts.
    await panel.getByRole('button', { name: 'Close' }).click();
    await panel.waitFor({ state: 'detached' });
    expect(await page.getByRole('radio', { name: 'Map hidden' }).getAttribute('aria-checked')).toBe('true');
    await page.getByRole('radio', { name: 'Map floating' }).click();
    await panel.getByRole('button', { name: 'Dock' }).click();
    await panel.waitFor({ state: 'detached' });
    await page.getByRole('separator', { name: 'Resize analytics and map' }).waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });
});
