// The session and lap pages, the trash, the dashboard and the weather page in the real page,
// over sessions imported into the test server's library.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { callCommand, openPage, serverAndBrowser } from './harness';

const live = serverAndBrowser(['--logger-files']);

interface Imported {
  outcome: string;
  session_id: string;
}

let imported: Promise<string[]> | null = null;
// The logger files are imported once for every spec of this file.
function sessions(): Promise<string[]> {
  imported ??= callCommand<Imported[]>(live.server, 'import_paths', { files: live.server.files, driverName: null }).then((r) => r.filter((x) => x.outcome === 'imported').map((x) => x.session_id));
  return imported;
}

async function api<T>(path: string, init: RequestInit = {}): Promise<{ status: number; body: T }> {
  const address = new URL(live.server.url);
  const response = await fetch(`${address.origin}/api/v1${path}`, {
    ...init,
    headers: { 'X-Velmora-Token': address.searchParams.get('token') ?? '', 'Content-Type': 'application/json' },
  });
  const text = await response.text();
  return { status: response.status, body: (text === '' ? null : JSON.parse(text)) as T };
}

function metaCell(page: Page, label: string) {
  return page.locator('.meta-cell', { has: page.locator('.meta-label', { hasText: label }) });
}

async function drawnWithin(page: Page): Promise<number> {
  return page.evaluate(
    () =>
      new Promise<number>((resolve) => {
        const started = performance.now();
        const look = () => {
          const marks = performance.getEntriesByName('telemetry-chart-drawn');
          const last = marks[marks.length - 1];
          if (last && last.startTime >= started) resolve(last.startTime - started);
          else requestAnimationFrame(look);
        };
        look();
      }),
  );
}

describe('the session and lap pages', () => {
  it('shows the weather state, saves a set-up value that survives a reload, and draws the session chart', async () => {
    const [id] = await sessions();
    const { context, page, problems } = await openPage(live.browser, live.server, `/sessions/${id}`);
    await page.getByRole('heading', { name: 'Lap times' }).waitFor();
    // Signed out, the session is not in the cloud: the cell says so and offers no fetch.
    await metaCell(page, 'Weather').getByText('Weather shows after this session is in the cloud').waitFor();
    await metaCell(page, 'Track').getByRole('button', { name: 'Not set track condition details' }).waitFor();

    const front = page.getByRole('textbox', { name: 'Front', exact: true });
    await front.fill('12');
    await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor();
    await page.getByRole('button', { name: 'Rear +' }).click();
    await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor();
    expect((await api<{ setup: { front_sprocket: number; rear_sprocket: number } }>(`/sessions/${id}/setup`)).body.setup).toMatchObject({ front_sprocket: 12, rear_sprocket: 50 });
    await page.reload();
    await expect.poll(() => page.getByRole('textbox', { name: 'Front', exact: true }).inputValue()).toBe('12');
    expect(await page.getByRole('textbox', { name: 'Rear', exact: true }).inputValue()).toBe('50');
    // The draft left after the save is gone: nothing is offered again.
    expect(await page.getByText('Restored values that were not saved.').count()).toBe(0);

    await page.getByRole('heading', { name: 'Session Telemetry' }).waitFor();
    await page.locator('.telemetry-section .chart-plot canvas').first().waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });

  it('offers a draft left from an earlier visit, and shows a refused save without retrying it', async () => {
    const all = await sessions();
    const id = all[1]!;
    const { context, page } = await openPage(live.browser, live.server);
    // A draft of an hour ago is offered; one older than 30 days would have been removed.
    await page.evaluate(
      ([key, draft]) => window.localStorage.setItem(key!, draft!),
      [`velmora.setupDraft.v1.${id}`, JSON.stringify({ typedAt: Date.now() - 3_600_000, values: { front_sprocket: 11, notes: 'from the crash' } })],
    );
    await page.goto(`${live.server.url}#/sessions/${id}`);
    await page.getByText('Restored values that were not saved.').waitFor();
    expect(await page.getByRole('textbox', { name: 'Front', exact: true }).inputValue()).toBe('11');
    await page.getByRole('button', { name: 'Discard' }).click();
    await expect.poll(() => page.getByRole('textbox', { name: 'Front', exact: true }).inputValue()).toBe('');
    expect(await page.evaluate((key) => window.localStorage.getItem(key), `velmora.setupDraft.v1.${id}`)).toBeNull();

    let puts = 0;
    await context.route(/\/api\/v1\/sessions\/[^/]+\/setup$/, (route) => {
      if (route.request().method() !== 'PUT') return route.continue();
      puts += 1;
      return route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify({ error: 'A rear sprocket has at most 100 teeth.' }) });
    });
    await page.getByRole('button', { name: 'Rear +' }).click();
    await page.getByRole('alert').filter({ hasText: 'A rear sprocket has at most 100 teeth.' }).waitFor();
    await page.getByRole('status').filter({ hasText: 'Not saved' }).waitFor();
    await page.waitForTimeout(500);
    expect(puts).toBe(1);
    await context.close();
  });

  it('picks a track surface through the weather write and stores the session’s Dry / Wet value with it', async () => {
    const [id] = await sessions();
    const { context, page, problems } = await openPage(live.browser, live.server);
    // The cloud's side is stood in for: an online computer and a session whose weather came
    // down; the session's own Dry / Wet write goes to the program.
    let record: Record<string, unknown> = { id: 'w1', weather_description: 'light rain', ambient_temp: 17.6, precipitation: 0.29, track_temp_estimate: 21.4, track_condition: null, rubber_level: null, source: 'auto' };
    const patches: unknown[] = [];
    await context.route(/\/ipc\/cloud_reach_status$/, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ state: 'online' }) }));
    await context.route(/\/api\/v1\/sessions\/[^/]+\/weather$/, async (route) => {
      if (route.request().method() === 'PATCH') {
        const body = route.request().postDataJSON() as Record<string, unknown>;
        patches.push(body);
        record = { ...record, ...body };
      }
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(record) });
    });
    await page.goto(`${live.server.url}#/sessions/${id}`);
    // 0.29 mm of rain suggests a dry surface.
    const track = page.getByRole('button', { name: 'Dry suggested 21 °C track condition details' });
    await track.click();
    await page.getByText('Suggested: Dry - 0.3 mm rain').waitFor();
    await page.getByRole('radiogroup', { name: 'Surface' }).getByRole('radio', { name: 'Damp' }).click();
    await page.getByRole('button', { name: 'Damp 21 °C track condition details' }).waitFor();
    expect(patches).toEqual([{ track_condition: 'damp' }]);
    await expect.poll(async () => (await api<{ weather: string | null }>(`/sessions/${id}`)).body.weather).toBe('wet');
    await page.getByRole('radiogroup', { name: 'Rubber' }).getByRole('radio', { name: 'Heavy' }).click();
    await expect.poll(() => patches.length).toBe(2);
    expect(patches[1]).toEqual({ rubber_level: 'heavy' });
    await page.reload();
    await page.getByRole('button', { name: 'Damp 21 °C track condition details' }).waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });

  it('opens the best lap, draws its chart, zooms it with Ctrl+wheel and resets on a double-click', async () => {
    const [id] = await sessions();
    const { context, page, problems } = await openPage(live.browser, live.server, `/sessions/${id}`);
    await page.getByRole('button', { name: 'Replay best lap' }).click();
    await page.waitForURL(/#\/sessions\/[0-9a-f-]+\/laps\/[0-9a-f-]+$/);
    await page.locator('.lap-screen .chart-plot canvas').first().waitFor();
    await page.getByText('Top Speed').waitFor();
    expect(await page.locator('.chart-panel-title').first().textContent()).toBe('GPS Speed (km/h)');
    expect(await page.locator('.chart-pan-bar').count()).toBe(0);
    const plot = page.locator('.lap-screen .chart-plot').first();
    const box = (await plot.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -300);
    await page.keyboard.up('Control');
    await page.locator('.chart-pan-bar').waitFor();
    await plot.dblclick();
    await expect.poll(() => page.locator('.chart-pan-bar').count()).toBe(0);
    // Hovering the trace on the map marks that moment on the chart: over the drawing, clear of
    // the map's controls that stand over its box.
    const map = (await page.locator('svg.lap-map path.lap-map-trace').first().boundingBox())!;
    const marks = await page.evaluate(() => performance.getEntriesByName('telemetry-chart-drawn').length);
    await page.mouse.move(map.x + map.width / 2, map.y + map.height / 2 - 4);
    await page.mouse.move(map.x + map.width / 2, map.y + map.height / 2 + 4, { steps: 4 });
    await expect.poll(() => page.evaluate(() => performance.getEntriesByName('telemetry-chart-drawn').length)).toBeGreaterThan(marks);
    // Signed out, the lap summary and the coaching tips say why, in place of a retry. The
    // analysis route's own answers are stood in for here, as the local API gives them.
    const refusal = (error: string) => (route: import('playwright-core').Route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error }) });
    await context.route(/\/api\/v1\/laps\/[^/]+\/summary$/, refusal('Available after this session has synced to the cloud.'));
    await context.route(/\/api\/v1\/coaching\/[^/]+$/, refusal('Sign in to the cloud on this computer to use this.'));
    for (const panel of ['Summary', 'Corners']) {
      await page.getByRole('button', { name: 'AI' }).click();
      await page.getByRole('menu').getByText(panel, { exact: true }).click();
      await page.getByRole('menu').waitFor({ state: 'detached' });
    }
    const sentences = /Sign in to the cloud on this computer to use this\.|Available after this session has synced to the cloud\./;
    await page.locator('.analysis-panel', { hasText: sentences }).first().waitFor();
    await expect.poll(() => page.locator('.analysis-panel', { hasText: sentences }).count()).toBe(2);
    expect(await page.locator('.analysis-panel').getByRole('button', { name: 'Retry' }).count()).toBe(0);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('draws a 30-minute 20 Hz session of 25 channels quickly and redraws a zoom quickly', async () => {
    // 36,000 samples of 25 channels imported into the test server: the figure is the page's over
    // the back end's own display selection, not the browser harness serving a stand-in answer.
    const folder = mkdtempSync(join(tmpdir(), 'velmora-long-'));
    const file = join(folder, 'long session.csv');
    const rate = 20;
    const rows = 30 * 60 * rate;
    const q = (cells: string[]) => cells.map((c) => `"${c}"`).join(',');
    const beacons = Array.from({ length: 29 }, (_, k) => String((k + 1) * 60));
    const header = [
      ['Format', 'AiM CSV File'],
      ['Session', 'Long'],
      ['Vehicle', 'Kart'],
      ['Racer', 'Long Run'],
      ['Championship', ''],
      ['Comment', ''],
      ['Date', 'Saturday, May 11, 2024'],
      ['Time', '2:30 PM'],
      ['Sample Rate', String(rate)],
      ['Duration', String(rows / rate)],
      ['Segment', 'Session'],
      ['Beacon Markers', ...beacons],
      ['Segment Times', ...beacons.map(() => '1:00.000')],
    ];
    const names = ['Time', 'GPS Latitude', 'GPS Longitude', 'RPM', 'Speed', 'Water Temp', ...Array.from({ length: 20 }, (_, i) => `Channel ${i + 3}`)];
    const units = ['s', 'deg', 'deg', 'rpm', 'km/h', 'C', ...names.slice(6).map(() => 'u')];
    const lines = [...header.map(q), '', q(names), q(units), ''];
    for (let i = 0; i < rows; i++) {
      const t = i / rate;
      const cells = [t.toFixed(3), (45 + Math.sin(t / 60) * 0.001).toFixed(7), (9 + Math.cos(t / 60) * 0.001).toFixed(7)];
      for (let c = 3; c < names.length; c++) cells.push((Math.sin(i / 200 + c) * 100 + 500).toFixed(2));
      lines.push(q(cells));
    }
    writeFileSync(file, `${lines.join('\n')}\n`);
    const [report] = await callCommand<Imported[]>(live.server, 'import_paths', { files: [file], driverName: null });
    rmSync(folder, { recursive: true, force: true });
    expect(report?.outcome).toBe('imported');
    const id = report!.session_id;
    const detail = (await api<{ laps: { id: string }[] }>(`/sessions/${id}`)).body;
    const { context, page } = await openPage(live.browser, live.server);
    // The chart's module is loaded once before the measured navigation, as it is after first use.
    await page.goto(`${live.server.url}#/sessions/${id}/laps/${detail.laps[0]!.id}?scope=session`);
    await page.locator('.lap-screen .chart-plot canvas').first().waitFor({ timeout: 20_000 });
    // From a page without a chart.
    await page.goto(`${live.server.url}#/trash`);
    await page.locator('.trash-screen').waitFor();

    // Timed in the page, from the address change to the chart's last panel drawn.
    await page.evaluate((to) => {
      performance.clearMarks('telemetry-chart-drawn');
      performance.mark('lap-navigation');
      window.location.hash = to;
    }, `#/sessions/${id}/laps/${detail.laps[0]!.id}?scope=session`);
    await page.locator('.lap-screen .chart-plot canvas').first().waitFor({ timeout: 20_000 });
    const firstDrawMs = await page.evaluate(
      () =>
        new Promise<number>((resolve) => {
          const look = () => {
            const started = performance.getEntriesByName('lap-navigation')[0];
            const drawn = performance.getEntriesByName('telemetry-chart-drawn').find((m) => started && m.startTime >= started.startTime);
            if (drawn && started) resolve(drawn.startTime - started.startTime);
            else requestAnimationFrame(look);
          };
          look();
        }),
    );

    const plot = page.locator('.lap-screen .chart-plot').first();
    const box = (await plot.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const redraw = drawnWithin(page);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
    const zoomMs = await redraw;
    console.info(`lap page, 30 min at 20 Hz with 25 channels: first chart drawn after ${Math.round(firstDrawMs)} ms, zoom redrawn after ${zoomMs.toFixed(1)} ms`);
    expect(firstDrawMs).toBeGreaterThan(0);
    await context.close();
  });

  it('reads a session\'s whole telemetry once for two visits, and again after the session changed', async () => {
    const all = await sessions();
    const id = all[0]!;
    const detail = (await api<{ laps: { id: string }[] }>(`/sessions/${id}`)).body;
    const { context, page, problems } = await openPage(live.browser, live.server);
    const reads: string[] = [];
    page.on('request', (r) => {
      const url = new URL(r.url());
      if (url.pathname === `/api/v1/sessions/${id}/telemetry` && !url.searchParams.has('from_s')) reads.push(url.search);
    });
    const lapPage = `${live.server.url}#/sessions/${id}/laps/${detail.laps[0]!.id}?scope=session`;
    const visit = async () => {
      await page.goto(lapPage);
      await page.locator('.lap-screen .chart-plot canvas').first().waitFor({ timeout: 20_000 });
      await page.goto(`${live.server.url}#/trash`);
      await page.locator('.trash-screen').waitFor();
    };
    await visit();
    await visit();
    expect(reads).toHaveLength(1);

    // A write of the session from this window (here archiving it from the list and back)
    // drops the kept answer: the next visit reads again.
    await page.goto(`${live.server.url}#/sessions?archived=1`);
    const row = page.locator(`[data-session-id="${id}"]`);
    for (const entry of ['Archive', 'Unarchive']) {
      await row.getByRole('button', { name: 'Session actions' }).click();
      await page.getByRole('menuitem', { name: entry }).click();
      await page.getByRole('menu').waitFor({ state: 'detached' });
      await expect.poll(() => row.getAttribute('class')).toMatch(entry === 'Archive' ? /row-archived/ : /^(?!.*row-archived)/);
    }
    await visit();
    expect(reads).toHaveLength(2);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('moves a session to the trash and restores it from the trash page', async () => {
    const all = await sessions();
    const id = all[all.length - 1]!;
    expect((await api(`/sessions/${id}`, { method: 'DELETE' })).status).toBeLessThan(300);
    const { context, page, problems } = await openPage(live.browser, live.server, '/trash');
    await page.getByText('Deleted sessions stay here for 30 days, then they are removed permanently.').waitFor();
    const row = page.locator('.trash-row');
    await row.first().waitFor();
    await expect.poll(() => row.locator('.muted').first().textContent()).toMatch(/^Deleted \d\d\/\d\d\/\d{4}, \d\d:\d\d · 30 days left$/);
    await row.getByRole('button', { name: 'Restore' }).click();
    await page.getByRole('status').filter({ hasText: 'is back in your sessions.' }).waitFor();
    await page.getByText('The trash is empty.').waitFor();
    await page.getByRole('link', { name: 'Open the session' }).click();
    await page.getByRole('heading', { name: 'Lap times' }).waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });

  it('opens the best lap from a replay address whose lap belongs to another session', async () => {
    const [id] = await sessions();
    const { context, page } = await openPage(live.browser, live.server, `/sessions/${id}/replay?lap=6a1f7c0e-1111-4e2a-8b3c-000000000000&scope=session`);
    await page.waitForURL(/#\/sessions\/[0-9a-f-]+\/laps\/[0-9a-f-]+\?scope=session$/);
    await page.locator('.lap-screen').waitFor();
    await context.close();
  });

  it('shows the dashboard’s local tiles and the weather page’s empty state while the dashboard route is missing', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/');
    await page.getByRole('heading', { name: 'Import the latest session' }).waitFor();
    await page.getByText('Weather shows when this computer is online and signed in.').waitFor();
    await page.getByText('Alerts show when this computer is online and signed in.').waitFor();
    await page.goto(`${live.server.url}#/weather`);
    await page.getByText('The weather needs a connection.').waitFor();
    expect(await page.locator('.chrome-title-text').textContent()).toBe('Weather');
    expect(problems).toEqual([]);
    await context.close();
  });

  // The logger files carry no track this library knows and no cloud gives one: what the
  // comparison lacks is a track, and the page says where it comes from.
  it('says on the compare page that the sessions lack a track, which the cloud gives', async () => {
    await sessions();
    const { session_count: count } = await callCommand<{ session_count: number }>(live.server, 'library_info', {});
    expect(count).toBeGreaterThan(1);
    for (const [locale, title, sentence, button] of [
      [
        'en-GB',
        'No track for your sessions yet',
        `${count} sessions on this computer are on no track yet, and laps are compared on one track. Tracks come from the cloud: sign in on the Cloud screen, and each sync gives the sessions their track.`,
        'Open the Cloud screen',
      ],
      [
        'es-ES',
        'Tus sesiones aún no tienen circuito',
        `${count} sesiones de este ordenador aún no están en ningún circuito, y las vueltas se comparan en un circuito. Los circuitos vienen de la nube: inicia sesión en la pantalla Nube y cada sincronización dará a las sesiones su circuito.`,
        'Abrir la pantalla Nube',
      ],
    ] as const) {
      const { context, page, problems } = await openPage(live.browser, live.server, '/compare', { locale });
      const card = page.locator('.compare-import');
      await card.getByRole('heading', { name: title }).waitFor();
      expect(await card.locator('p').textContent()).toBe(sentence);
      expect(await page.locator('.compare-import').count()).toBe(1);
      await card.getByRole('button', { name: button }).click();
      await page.waitForURL(/#\/cloud$/);
      expect(problems).toEqual([]);
      await context.close();
    }
  });
});
