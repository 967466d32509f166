// The session page in the real page: header, lap times with the best lap, the laps table, the
// track map tile, and the same again after a reload.
import { describe, expect, it } from 'vitest';
import { callCommand, openPage, serverAndBrowser, startServer, STEP_TIMEOUT_MS } from './harness';
import { SESSION_ID, answerReads, sessionDetail, sessionReads } from './library-answers';

const live = serverAndBrowser(['--logger-files']);

async function expectSessionShown(page: import('playwright-core').Page) {
  await page.getByRole('heading', { name: 'Lap times' }).waitFor();
  await page.getByText('8 laps: 6 race, 1 out, 1 in').waitFor();
  expect(await page.locator('.best-lap-time').textContent()).toBe('1:00.512');
  await page.getByText('lap 2, your fastest this session').waitFor();
  const rows = page.locator('.laps-table tbody tr');
  expect(await rows.count()).toBe(8);
  expect(await rows.nth(0).locator('.lap-label').textContent()).toBe('Out lap');
  expect(await rows.nth(2).locator('.lap-label').textContent()).toBe('2');
  await rows.nth(2).getByText('Best').waitFor();
  expect(await rows.nth(2).locator('.timing-best').first().textContent()).toBe('1:00.512');
  await page.locator('.track-map-svg path').first().waitFor();
}

describe('the session page', () => {
  it('shows the header, the best lap, the laps and the track map, and the same after a reload', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    await answerReads(context, {}, sessionReads());
    await page.goto(`${live.server.url}#/sessions/${SESSION_ID}`);
    await expectSessionShown(page);
    expect(await page.locator('.chrome-title-text').textContent()).toBe('Fuji Speedway Short Circuit - 18/05/2024, 14:05:12');
    await page.getByRole('button', { name: 'Replay best lap' }).waitFor();
    await page.reload();
    await expectSessionShown(page);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('gives one right-hand column way to the page in a small window, the one opened last shown', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '', { viewport: { width: 1024, height: 700 } });
    await answerReads(context, {}, sessionReads());
    await page.evaluate(() => localStorage.setItem('velmora.rightArea.open.session', JSON.stringify(['laps', 'assistant'])));
    await page.goto(`${live.server.url}#/sessions/${SESSION_ID}`);
    await expectSessionShown(page);
    const chrome = page.locator('header.chrome');
    const pressed = async () => Object.fromEntries(await Promise.all(['Laps', 'Assistant'].map(async (name) => [name, await chrome.getByRole('button', { name, exact: true }).getAttribute('aria-pressed')])));
    const columns = () => page.locator('.right-column .right-panel-title').allTextContents();
    // Both stay open; the Laps column, opened first, is out of sight until there is room.
    expect(await columns()).toEqual(['Assistant']);
    expect(await pressed()).toEqual({ Laps: 'false', Assistant: 'true' });
    expect(await page.locator('.page').evaluate((el) => el.clientWidth)).toBeGreaterThanOrEqual(512);
    await chrome.getByRole('button', { name: 'Laps', exact: true }).click();
    expect(await columns()).toEqual(['Laps']);
    expect(await pressed()).toEqual({ Laps: 'true', Assistant: 'false' });
    // Closing the one shown brings the other back.
    await chrome.getByRole('button', { name: 'Laps', exact: true }).click();
    expect(await columns()).toEqual(['Assistant']);
    await chrome.getByRole('button', { name: 'Laps', exact: true }).click();
    await page.setViewportSize({ width: 1600, height: 900 });
    await expect.poll(columns).toEqual(['Laps', 'Assistant']);
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('velmora.rightArea.open.session')))!)).toEqual(['assistant', 'laps']);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('refuses a fifth ticked lap and shows the tile’s empty state without a track', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    await answerReads(context, {}, { ...sessionReads(), [`/sessions/${SESSION_ID}`]: { ...sessionDetail, track_id: null, best_sectors: [] } });
    await page.goto(`${live.server.url}#/sessions/${SESSION_ID}`);
    await page.getByText('No track for this session.').waitFor();
    const boxes = page.locator('.laps-table tbody tr').locator('button[role=checkbox]');
    for (const i of [1, 2, 3, 4]) await boxes.nth(i).click();
    await page.getByText('4 laps selected').waitFor();
    expect(await boxes.nth(5).isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: 'Compare', exact: true }).isDisabled()).toBe(true);
    await context.close();
  });

  it('keeps a refused label save on screen with the server’s sentence', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    await answerReads(context, {}, { ...sessionReads(), '/sessions/label-suggestions': { proposed: null, labels: [] } });
    await context.route(/\/api\/v1\/sessions\/[^/]+\/label$/, (route) =>
      route.request().method() === 'PATCH'
        ? route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'The library is not available.' }) })
        : route.continue(),
    );
    await page.goto(`${live.server.url}#/sessions/${SESSION_ID}`);
    const cell = page.locator('.meta-cell', { has: page.locator('.meta-label', { hasText: 'Label' }) });
    await cell.getByRole('button', { name: 'Practice 2' }).click();
    const field = cell.getByRole('textbox', { name: 'Label' });
    await field.fill('Practice 3');
    await field.press('Enter');
    await cell.getByRole('alert').filter({ hasText: 'The library is not available.' }).waitFor();
    // Leaving the field closes the editor; the failure stays in the cell.
    await page.locator('.session-subtitle').click();
    await cell.getByRole('button', { name: 'Practice 2' }).waitFor();
    await cell.getByRole('alert').filter({ hasText: 'The library is not available.' }).waitFor();
    await context.close();
  });

  it('shows a linked driver by the session’s driver name when the drivers cannot be read', async () => {
    const { context, page } = await openPage(live.browser, live.server, '', { viewport: { width: 1920, height: 1000 } });
    const reads = { ...sessionReads(), [`/sessions/${SESSION_ID}`]: { ...sessionDetail, driver_id: '9d3c1b2a-0000-4000-8000-000000000700' } };
    await answerReads(context, {}, { ...reads, '/drivers': (route: import('playwright-core').Route) => route.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"Not available on this computer"}' }).then(() => undefined) });
    await page.goto(`${live.server.url}#/sessions/${SESSION_ID}`);
    const more = page.getByRole('button', { name: /^\d+ more$/ });
    await page.getByRole('heading', { name: 'Lap times' }).waitFor();
    if (await more.count()) await more.click();
    await expect.poll(() => page.getByRole('combobox', { name: 'Driver' }).textContent()).toBe('Marisol Echeverría-Villanueva');
    await context.close();
  });

  it('asks for the session’s clock and shows its range and zone', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    const asked: string[] = [];
    const clock = {
      kind: 'selection',
      members: [{ session_id: SESSION_ID, gps_start_utc: '2024-05-18T12:05:12.000Z', end_utc: '2024-05-18T12:16:24.000Z', track_time_zone: 'Europe/Madrid' }],
      exclusions: [],
    };
    await answerReads(context, {}, {
      ...sessionReads(),
      '/compare/context': (route: import('playwright-core').Route) => {
        asked.push(new URL(route.request().url()).searchParams.get('sessions') ?? '');
        return clock;
      },
    });
    await page.goto(`${live.server.url}#/sessions/${SESSION_ID}`);
    await page.locator('.session-subtitle', { hasText: '18/05/2024 14:05:12 - 14:16:24 CEST, duration 11:12' }).waitFor();
    expect(asked).toEqual([SESSION_ID]);
    await context.close();
  });

  it('opens a session of the real library without a request the back end refuses', async () => {
    // What this build does not have yet answers 404: the commands of the account's formats,
    // language and server check, and the reads of comparison, tracks, people, features, the
    // dashboard and the cloud's track facts. A session that is not in the cloud answers its
    // weather read with 400 and the code the weather cells show. Everything else the page asks
    // must be answered.
    const notBuilt = [
      /^\/ipc\/(formats_state|language_state|report_language|server_compat|session_video_statuses)$/,
      /^\/api\/v1\/(compare\/context|tracks\/mine|drivers|kart-profiles|dashboard)$/,
      /^\/api\/v1\/sessions\/[0-9a-f-]{36}\/features$/,
      /^\/api\/v1\/tracks\/[0-9a-f-]{36}\/info$/,
    ];
    const seeded = await startServer(['--sessions', '3']);
    try {
      const context = await live.browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-GB' });
      context.setDefaultTimeout(STEP_TIMEOUT_MS);
      const failures: string[] = [];
      context.on('response', (r) => {
        const path = new URL(r.url()).pathname;
        const notInCloud = r.status() === 400 && /^\/api\/v1\/sessions\/[0-9a-f-]{36}\/weather$/.test(path);
        if (r.status() >= 400 && !notInCloud && !(r.status() === 404 && notBuilt.some((p) => p.test(path)))) failures.push(`${r.status()} ${r.request().method()} ${path}`);
      });
      const page = await context.newPage();
      const token = new URL(seeded.url).searchParams.get('token')!;
      await page.goto(seeded.url);
      await page.locator('.frame').waitFor();
      const list = await page.evaluate(async (t) => (await fetch('/api/v1/sessions', { headers: { 'X-Velmora-Token': t } })).json(), token);
      const session = (list as { sessions: { id: string; track_id: string | null }[] }).sessions.find((s) => s.track_id);
      expect(session).toBeDefined();
      await page.goto(`${seeded.url}#/sessions/${session!.id}`);
      await page.getByRole('heading', { name: 'Lap times' }).waitFor();
      await page.locator('.laps-table').waitFor();
      await page.waitForTimeout(1500);
      expect(failures).toEqual([]);
      await context.close();
    } finally {
      await seeded.stop();
    }
  });

  it('says so for a session that is not in the library', async () => {
    const { context, page } = await openPage(live.browser, live.server, '/sessions/6a1f7c0e-1111-4e2a-8b3c-000000000000');
    await page.getByRole('heading', { name: 'Session not found' }).waitFor();
    await page.getByRole('link', { name: 'Back to Sessions' }).waitFor();
    await context.close();
  });

  it('opens an imported session from the list with its laps and best lap, and again after a reload', async () => {
    const reports = await callCommand<{ outcome: string }[]>(live.server, 'import_paths', { files: live.server.files, driverName: null });
    expect(reports.map((r) => r.outcome)).toEqual(['imported', 'imported', 'imported']);
    const { context, page, problems } = await openPage(live.browser, live.server, '/sessions');
    // Newest first: the afternoon XRK of 18 May.
    await page.locator('.session-row').first().click();
    await page.waitForURL(/#\/sessions\/[0-9a-f-]{36}$/);
    const expectImportedShown = async () => {
      await page.getByRole('heading', { name: 'Lap times' }).waitFor();
      await page.getByText('4 laps: 3 race, 1 out').waitFor();
      expect(await page.locator('.chrome-title-text').textContent()).toBe('Ring - 18/05/2024, 15:30:00');
      expect(await page.locator('.best-lap-time').textContent()).toBe('1:01.000');
      const rows = page.locator('.laps-table tbody tr');
      expect(await rows.locator('.lap-label').allTextContents()).toEqual(['Out lap', '1', '2', '3']);
      expect(await rows.locator('.badge', { hasText: 'Best' }).count()).toBe(1);
      // The circuit is not one the library knows.
      await page.getByText('No track for this session.').waitFor();
    };
    await expectImportedShown();
    await page.reload();
    await expectImportedShown();
    expect(problems).toEqual([]);
    await context.close();
  });
});
