// The comparison's control groups at the narrow window widths, and the two-lap workspace's
// reading and graph states: the track's sessions being read or failing, one lap or the same lap
// twice, the graphs loading, failing and read again with "Try again".
import { describe, expect, it } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { callCommand, openPage, serverAndBrowser, type TestServer } from './harness';

const live = serverAndBrowser(['--logger-files', '--track']);
const TRACK = '5b0c6f3e-7d21-4a8e-9c4b-2f1d0e6a9b31';
let lapIds: string[] = [];

interface Report {
  outcome: string;
  session_id: string | null;
}

async function apiGet<T>(server: TestServer, path: string): Promise<T> {
  const address = new URL(server.url);
  const response = await fetch(`${address.origin}/api/v1${path}`, { headers: { 'X-Velmora-Token': address.searchParams.get('token')! } });
  return (await response.json()) as T;
}

async function racingLaps(): Promise<string[]> {
  if (lapIds.length) return lapIds;
  const reports = await callCommand<Report[]>(live.server, 'import_paths', { files: live.server.files, driverName: null });
  const detail = await apiGet<{ laps: { id: string; lap_type: string }[] }>(live.server, `/sessions/${reports[0]!.session_id!}`);
  lapIds = detail.laps.filter((l) => l.lap_type === 'racing').map((l) => l.id);
  return lapIds;
}

// Holds a request until `release` is called.
function held(): { handler: (route: Route) => void; release: () => void } {
  const waiting: Route[] = [];
  let open = false;
  return {
    handler: (route) => (open ? void route.continue() : void waiting.push(route)),
    release: () => {
      open = true;
      for (const r of waiting.splice(0)) void r.continue();
    },
  };
}

const fail = (route: Route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"broken"}' });

async function chooseVideoSurface(page: Page): Promise<void> {
  await page.getByRole('radio', { name: 'Analytics + video' }).click();
}

describe('the comparison top bar and the two-lap workspace states', () => {
  it.each([1280, 1440])('shows every control group whole and clickable at %i px', async (width) => {
    const laps = await racingLaps();
    const { context, page, problems } = await openPage(live.browser, live.server, `/compare?track_id=${TRACK}&laps=${laps[0]},${laps[1]}`, { viewport: { width, height: 800 } });
    await chooseVideoSurface(page);
    await page.getByRole('region', { name: 'Two-lap video workspace' }).waitFor();
    const names = ['Lap', 'Full session', 'Analytics', 'Analytics + video', 'Side by Side', 'Map hidden', 'Map docked', 'Map floating'];
    for (const name of names) {
      const radio = page.getByRole('radio', { name, exact: true });
      const box = (await radio.boundingBox())!;
      expect(box, name).not.toBeNull();
      expect(box.x, name).toBeGreaterThanOrEqual(0);
      expect(box.x + box.width, name).toBeLessThanOrEqual(width);
      // Nothing covers it and no scrolled-away container hides it.
      const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.textContent ?? null, { x: box.x + box.width / 2, y: box.y + box.height / 2 });
      expect(hit, name).toBe(name);
      await radio.click({ trial: true });
    }
    // A click on a group on its own line still chooses: the map goes floating and back.
    await page.getByRole('radio', { name: 'Map floating', exact: true }).click();
    await expect.poll(() => page.getByRole('radio', { name: 'Map floating', exact: true }).getAttribute('aria-checked')).toBe('true');
    await page.getByRole('radio', { name: 'Map docked', exact: true }).click();
    await expect.poll(() => page.getByRole('radio', { name: 'Map docked', exact: true }).getAttribute('aria-checked')).toBe('true');
    expect(problems).toEqual([]);
    await context.close();
  });

  it('says while the sessions are read, and when they could not be', async () => {
    const laps = await racingLaps();
    const gate = held();
    const { context, page } = await openPage(live.browser, live.server);
    await page.route('**/api/v1/compare/sessions*', gate.handler);
    await page.goto(`${live.server.url}#/compare?track_id=${TRACK}&laps=${laps[0]},${laps[1]}`);
    await chooseVideoSurface(page);
    await page.getByText('Reading the sessions of this track.').waitFor();
    gate.release();
    await page.getByRole('region', { name: 'Two-lap video workspace' }).waitFor();
    expect(await page.getByText('Reading the sessions of this track.').count()).toBe(0);

    await page.unroute('**/api/v1/compare/sessions*');
    await page.route('**/api/v1/compare/sessions*', fail);
    await page.reload();
    await chooseVideoSurface(page);
    await page.getByText('The sessions of this track could not be read.').waitFor();
    await context.close();
  });

  it('asks for a lap in each row, and for another lap when both rows show the same one', async () => {
    const laps = await racingLaps();
    const { context, page } = await openPage(live.browser, live.server, `/compare?track_id=${TRACK}&laps=${laps[0]}`);
    await chooseVideoSurface(page);
    await page.getByText('Pick a lap for each row to see the graphs.').waitFor();
    await page.goto(`${live.server.url}#/compare?track_id=${TRACK}&laps=${laps[0]},${laps[0]}`);
    await chooseVideoSurface(page);
    await page.getByText('Both rows show the same lap. Pick another lap to compare the graphs.').waitFor();
    await context.close();
  });

  it('shows the graphs loading, failing, and read again with Try again', async () => {
    const laps = await racingLaps();
    const gate = held();
    const { context, page } = await openPage(live.browser, live.server);
    await page.route('**/api/v1/compare/telemetry*', gate.handler);
    await page.goto(`${live.server.url}#/compare?track_id=${TRACK}&laps=${laps[0]},${laps[1]}`);
    await chooseVideoSurface(page);
    await page.getByText('Loading the comparison graphs').waitFor();
    gate.release();
    await page.locator('figure.compare-chart').first().waitFor();

    await page.unroute('**/api/v1/compare/telemetry*');
    await page.route('**/api/v1/compare/telemetry*', fail);
    await page.reload();
    await chooseVideoSurface(page);
    await page.getByText('The comparison graphs could not be read.').waitFor();
    expect(await page.locator('figure.compare-chart').count()).toBe(0);
    // The rows have no lap to show meanwhile, and ask for none.
    expect(await page.getByText('Pick a lap for the top row.').count()).toBe(0);
    await page.unroute('**/api/v1/compare/telemetry*');
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.locator('figure.compare-chart').first().waitFor();
    expect(await page.getByText('The comparison graphs could not be read.').count()).toBe(0);
    await context.close();
  });
});
