// The video screens in the real page over the program's own commands: a camera card imported
// with the back end's progress events, the session's video area and its button, and a
// session's confirmed video in the two-lap workspace and in the full-session replay.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { callCommand, openPage, serverAndBrowser, type TestServer } from './harness';

const live = serverAndBrowser(['--logger-files', '--track', '--video-files']);
const TRACK = '5b0c6f3e-7d21-4a8e-9c4b-2f1d0e6a9b31';

interface Report {
  outcome: string;
  session_id: string | null;
}

let sessions: Promise<string[]> | null = null;
// Ana's morning and Bruno's afternoon sessions, imported once per server.
function importSessions(): Promise<string[]> {
  sessions ??= callCommand<Report[]>(live.server, 'import_paths', { files: live.server.files, driverName: null }).then((reports) => {
    expect(reports.map((r) => r.outcome)).toEqual(['imported', 'imported', 'imported']);
    return reports.map((r) => r.session_id!);
  });
  return sessions;
}

async function apiGet<T>(server: TestServer, path: string): Promise<T> {
  const address = new URL(server.url);
  const response = await fetch(`${address.origin}/api/v1${path}`, { headers: { 'X-Velmora-Token': address.searchParams.get('token')! } });
  return (await response.json()) as T;
}

// Collects the program's "video-import-progress" events as the page receives them.
async function watchProgress(page: Page): Promise<void> {
  await page.evaluate(() => {
    const token = new URLSearchParams(location.search).get('token');
    const w = window as unknown as { __progress: unknown[] };
    w.__progress = [];
    const source = new EventSource(`/events?token=${token}`);
    source.addEventListener('video-import-progress', (e) => w.__progress.push(JSON.parse((e as MessageEvent).data as string)));
  });
}

let recording: string | null = null;

describe('the video screens', () => {
  it('imports the camera card with the progress of its copy and continues to the alignment', async () => {
    const [ana] = await importSessions();
    const { context, page, problems } = await openPage(live.browser, live.server, `/import-video?session=${ana}`);
    await page.getByText("The camera's files are copied into this computer's library. The card is not changed.").waitFor();
    await page.getByText(/free on the drive that holds the library folder\. The application keeps 20\.0 GB free\./).waitFor();
    await watchProgress(page);
    await page.getByRole('button', { name: 'Choose a folder instead' }).click();

    const row = page.locator('tr[data-recording]');
    await row.waitFor();
    expect(await row.locator('td').nth(2).textContent()).toBe('1:30');
    await row.getByText('2 chapters', { exact: false }).waitFor();
    // The morning session lies in the video and is ticked: the same camera has no driver yet.
    const tick = row.getByRole('checkbox');
    await tick.waitFor();
    expect(await tick.getAttribute('aria-checked')).toBe('true');
    await page.getByText('Writes 1 link. Sync each session afterwards.').waitFor();

    // Removing the only new recording leaves nothing to import.
    await row.getByRole('button', { name: 'Remove' }).click();
    await row.getByText('Not imported.').waitFor();
    expect(await page.getByRole('button', { name: 'Import 0 recordings (0.0 GB)' }).isDisabled()).toBe(true);
    await row.getByRole('button', { name: 'Add back' }).click();

    await page.getByRole('button', { name: /^Import 1 recording \(\d+\.\d (KB|MB)\)$/ }).click();
    // One new camera: the driver prompt, answered "Not now".
    await page.getByRole('dialog').getByRole('button', { name: 'Not now' }).click();
    await page.waitForURL(/#\/recordings\/[0-9a-f-]+\/align\?session=/, { timeout: 20_000 });
    recording = /#\/recordings\/([0-9a-f-]+)\/align/.exec(page.url())![1]!;
    const progress = (await page.evaluate(() => (window as unknown as { __progress: { phase: string; bytes_done: number; bytes_total: number }[] }).__progress)) ?? [];
    expect(progress.length).toBeGreaterThan(0);
    expect(progress.some((p) => p.phase === 'done' && p.bytes_done === p.bytes_total)).toBe(true);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('reads the card again as already in the library, with Import anyway and Replace', async () => {
    const { context, page } = await openPage(live.browser, live.server, '/import-video');
    await page.getByRole('button', { name: 'Choose a folder instead' }).click();
    const row = page.locator('tr[data-recording]');
    await row.getByText('In the library').waitFor();
    await row.getByRole('button', { name: 'Import anyway' }).waitFor();
    await row.getByRole('button', { name: 'Replace' }).waitFor();
    // A held recording is not counted in the import button.
    expect(await page.getByRole('button', { name: 'Import 0 recordings (0.0 GB)' }).isDisabled()).toBe(true);
    await context.close();
  });

  it('shows the linked video in the session video area and follows an unlink in the page button', async () => {
    const [ana] = await importSessions();
    expect(recording).not.toBeNull();
    const { context, page, problems } = await openPage(live.browser, live.server, `/sessions/${ana}`);
    const area = page.locator('section.session-video-area');
    await area.locator(`[data-recording="${recording}"]`).waitFor();
    await area.getByText('not synced', { exact: false }).waitFor();
    await area.getByRole('button', { name: 'Sync video' }).waitFor();
    await page.locator('.frame').getByRole('button', { name: 'Sync video' }).first().waitFor();
    expect(await page.evaluate((id) => localStorage.getItem(`velmora.sessionVideo.${id}`), ana)).toBe('linked');

    await area.getByRole('button', { name: 'Unlink' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Unlink' }).click();
    await area.getByText('No video for this session yet.').waitFor();
    // The page's own button was read again with the area.
    expect(await page.getByRole('button', { name: 'Sync video' }).count()).toBe(0);
    expect(await page.evaluate((id) => localStorage.getItem(`velmora.sessionVideo.${id}`), ana)).toBe('none');

    await area.getByRole('button', { name: 'Add video' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add video to this session' });
    await dialog.getByText('same day', { exact: false }).waitFor();
    await dialog.getByRole('button', { name: 'Import files instead' }).click();
    await page.waitForURL(new RegExp(`#/import-video\\?session=${ana}$`));
    expect(problems).toEqual([]);
    await context.close();
  });

  // The longest case of the suite (two laps' telemetry, the workspace, a dozen steps): on a
  // machine running the whole suite beside it, it has taken more than the usual 30 s.
  it('serves the confirmed video and puts two laps with it in the two-lap workspace', async () => {
    const [ana] = await importSessions();
    await callCommand(live.server, 'set_alignment', { recordingId: recording, sessionId: ana, anchors: [{ elapsed_s: 30, video_s: 0 }], method: 'manual', reliability: null });
    await callCommand(live.server, 'confirm_alignment', { recordingId: recording, sessionId: ana });
    const video = await apiGet<{ local_chapters: { url: string }[]; anchors: { utc: string | null }[] }>(live.server, `/sessions/${ana}/video`);
    expect(video.local_chapters).toHaveLength(2);
    expect(video.local_chapters[0]!.url.startsWith('media://localhost/')).toBe(true);

    const detail = await apiGet<{ laps: { id: string; lap_type: string }[] }>(live.server, `/sessions/${ana}`);
    const racing = detail.laps.filter((l) => l.lap_type === 'racing');
    const { context, page, problems } = await openPage(live.browser, live.server, `/sessions/${ana}`);
    // Every address the page asks for: the session page's picture capture may already have
    // fetched the chapter, and the browser then serves the workspace's player from that fetch
    // without a request of its own.
    const asked: string[] = [];
    page.on('request', (r) => asked.push(r.url()));
    await page.locator('section.session-video-area').getByRole('button', { name: 'Watch' }).waitFor();
    // The card's line ends in its sync state ("… · synced").
    await page.locator('section.session-video-area .video-card').getByText(/ · synced$/).waitFor();

    await page.goto(`${live.server.url}#/compare?track_id=${TRACK}&laps=${racing[0]!.id},${racing[1]!.id}`);
    // The video element loads the chapter through the page's own media address.
    const PLAYABLE = /\/media\/.+\?token=|^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\//;
    await page.getByRole('radio', { name: 'Analytics + video' }).click();
    const workspace = page.getByRole('region', { name: 'Two-lap video workspace' });
    // The synthetic chapters carry no pictures: the row either holds the player or says it failed.
    const top = workspace.locator('[data-row="top"]');
    // The page reads both laps' telemetry before it makes the player: on a loaded machine (the
    // whole suite running beside) that alone has taken longer than the usual wait.
    await top.locator('video').or(top.getByText('The video file could not be read.')).first().waitFor({ timeout: 30_000 });
    const player = top.locator('video');
    if ((await player.count()) > 0) await expect.poll(() => player.evaluate((v: HTMLVideoElement) => v.currentSrc || v.src)).toMatch(PLAYABLE);
    await expect.poll(() => asked.some((u) => PLAYABLE.test(u))).toBe(true);
    await workspace.getByText('Bottom row to top row').waitFor();
    const time = workspace.locator('.two-lap-transport .mono');
    await expect.poll(() => time.textContent()).toMatch(/^0:00\.0 \/ [1-9]/);
    await workspace.getByRole('button', { name: 'Forward 5 seconds' }).click();
    expect(await time.textContent()).toMatch(/^0:05\.0 \//);
    // Five seconds of the laps before widen the clock below 0; without context it stops at 0.
    await workspace.getByRole('button', { name: 'Back 5 seconds' }).click();
    await workspace.getByRole('button', { name: 'Back 5 seconds' }).click();
    expect(await time.textContent()).toMatch(/^-0:05\.0 \//);
    await workspace.getByLabel('Context before').selectOption('0');
    await expect.poll(() => time.textContent()).toMatch(/^0:00\.0 \//);
    await workspace.getByRole('button', { name: 'Back 5 seconds' }).click();
    expect(await time.textContent()).toMatch(/^0:00\.0 \//);
    await workspace.getByRole('radio', { name: 'From a gate' }).click();
    await workspace.getByText(/Choose a gate\.|There is no gate yet\. Open the map to draw one\./).waitFor();
    // Independent videos hand each video its own controls and disable the shared ones.
    await workspace.getByRole('radio', { name: 'From the start line' }).click();
    await workspace.getByLabel('Independent videos').check();
    expect(await workspace.getByRole('button', { name: 'Forward 5 seconds' }).isDisabled()).toBe(true);
    expect(await workspace.getByRole('button', { name: 'Play section' }).isDisabled()).toBe(true);
    await workspace.getByRole('button', { name: 'Resync videos' }).click();
    expect(await workspace.getByRole('button', { name: 'Forward 5 seconds' }).isDisabled()).toBe(false);
    // The analytics column's width is remembered once the divider moves.
    const divider = page.getByRole('separator', { name: 'Resize analytics and videos' });
    await divider.focus();
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => page.evaluate(() => localStorage.getItem('velmora.twoDriver.comparisonLayout.v1'))).toMatch(/"analytics":\d/);
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('velmora.twoDriver.comparisonLayout.v1')))!) as { analytics: number; map: number };
    expect(stored.analytics).toBeGreaterThanOrEqual(25);
    expect(stored.analytics).toBeLessThanOrEqual(65);
    expect(stored.map).toBe(25);
    expect(problems).toEqual([]);
    await context.close();
  }, 90_000);

  it('replays a lap of the session with its confirmed video in the lap page', async () => {
    const [ana] = await importSessions();
    const detail = await apiGet<{ laps: { id: string; lap_type: string }[] }>(live.server, `/sessions/${ana}`);
    const lap = detail.laps.find((l) => l.lap_type === 'racing')!;
    const { context, page, problems } = await openPage(live.browser, live.server, `/sessions/${ana}/laps/${lap.id}?view=split`);
    const panel = page.getByRole('region', { name: 'Race video' });
    await panel.waitFor();
    // The split view places the panel itself; the analysis view lets it float.
    expect(await panel.getByRole('button', { name: 'Float mode' }).count()).toBe(0);
    await page.getByRole('radio', { name: 'analysis' }).click();
    await panel.waitFor();
    // Float mode takes the panel out of the page and is remembered for this surface.
    await panel.getByRole('button', { name: 'Float mode' }).click();
    expect(await panel.getAttribute('data-mode')).toBe('float');
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('velmora.replayVideo.lap-inline')))!)).toMatchObject({ mode: 'float', x: -1, y: -1, w: 320 });
    await page.reload();
    await panel.waitFor();
    expect(await panel.getAttribute('data-mode')).toBe('float');
    await panel.getByRole('button', { name: 'Split mode' }).click();
    expect(await panel.getAttribute('data-mode')).toBe('split');
    // The synthetic chapters hold no pictures, so the panel says the file cannot be opened; the
    // replay's own transport still runs the lap.
    await panel.getByText(/SYNC|add moments to sync|video outside this window|The video file could not be opened\./).first().waitFor();
    const bar = page.locator('.lap-screen .replay-transport');
    await bar.getByRole('slider', { name: 'Scrub lap timeline' }).waitFor();
    await bar.getByRole('button', { name: 'Skip forward 10s' }).click();
    await bar.getByText(/^0:10\.0 \/ /).waitFor();

    // "Watch" on the session page replays the whole session with the video and its lap bands.
    await page.goto(`${live.server.url}#/sessions/${ana}`);
    await page.locator('section.session-video-area').getByRole('button', { name: 'Watch' }).click();
    await page.waitForURL(/scope=session&view=split/);
    const session = page.locator('.lap-screen .replay-transport');
    await session.getByRole('slider', { name: 'Scrub session timeline' }).waitFor();
    await page.getByRole('region', { name: 'Race video' }).waitFor();
    expect(await session.locator('.replay-band').count()).toBeGreaterThan(1);
    await session.getByRole('button', { name: 'Next lap' }).click();
    expect(problems).toEqual([]);
    await context.close();
  });

  it('replays the two sessions on one wall clock', async () => {
    const [ana, bruno] = await importSessions();
    const lapOf = async (id: string) => (await apiGet<{ laps: { id: string; lap_type: string }[] }>(live.server, `/sessions/${id}`)).laps.find((l) => l.lap_type === 'racing')!.id;
    const { context, page, problems } = await openPage(live.browser, live.server);
    await page.goto(`${live.server.url}#/compare?track_id=${TRACK}&laps=${await lapOf(ana!)},${await lapOf(bruno!)}&replay=session`);
    await page.getByRole('heading', { name: 'Full session replay' }).waitFor();
    // The synthetic recordings' clocks are not known to the second: the scope says which one
    // cannot take part and offers the lap comparison.
    const alert = page.getByRole('alert').filter({ hasText: 'cannot be shown in real time next to another kart' });
    await alert.getByText(/^Bruno, Ring - .* cannot be shown in real time next to another kart: Velmora does not know its start time to the second\. Comparing laps still works\.$/).waitFor();
    await alert.getByRole('button', { name: 'Compare laps instead' }).click();
    await page.getByRole('heading', { name: 'Lap Comparison' }).waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });
});
