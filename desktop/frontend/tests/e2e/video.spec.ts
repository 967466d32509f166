// The video screens in the real page over the program's own commands: a camera card imported
// with the back end's progress events, the session's video area and its button, and a
// session's confirmed video in the two-lap workspace and in the full-session replay. Once the
// card is in the library its chapter files are replaced by playable clips whose frames show
// their own numbers, so the players, the overlay and the pictures really run.
import { execFileSync } from 'node:child_process';
import { mkdirSync, renameSync, statSync, truncateSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Locator, Page, Route } from 'playwright-core';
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
  const ask = () => fetch(`${address.origin}/api/v1${path}`, { headers: { 'X-Velmora-Token': address.searchParams.get('token')! } });
  let response: Response;
  try {
    response = await ask();
  } catch (error) {
    // The server closes a kept-alive connection that waited idle (here while ffmpeg encoded a
    // clip), and fetch may pick it just then; a read asked again on a new one is the same read.
    if (!(error instanceof TypeError)) throw error;
    response = await ask();
  }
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

// An H.264 clip of `seconds` at 30 frames a second whose frame n is a flat grey of level n mod
// 25, with the creation time a camera writes when one is given.
function writeNumberedClip(file: string, seconds: number, createdAt?: string) {
  const args = ['-nostdin', '-y', '-loglevel', 'error', '-f', 'lavfi', '-i', `color=c=black:s=160x90:r=30:d=${seconds}`, '-vf', "geq=lum='16+mod(N\\,25)*8':cb=128:cr=128"];
  args.push('-c:v', 'libx264', '-preset', 'ultrafast', '-crf', '12', '-g', '30', '-pix_fmt', 'yuv420p');
  if (createdAt) args.push('-metadata', `creation_time=${createdAt}`);
  execFileSync('ffmpeg', [...args, '-f', 'mp4', `${file}.part`]);
  renameSync(`${file}.part`, file);
}

const fileOfMedia = (url: string) => decodeURIComponent(url.replace(/^media:\/\/localhost/, ''));

let playable: Promise<void> | null = null;
// The library's copies of the card's two chapters (60 s and 30 s) become numbered clips.
function makeChaptersPlayable(): Promise<void> {
  playable ??= (async () => {
    const detail = await callCommand<{ chapters: { url: string; duration_s: number }[] }>(live.server, 'recording_detail', { recordingId: recording });
    for (const c of detail.chapters) writeNumberedClip(fileOfMedia(c.url), c.duration_s);
  })();
  return playable;
}

// The number a frame of a numbered clip shows, and the frame the element's time falls in.
async function frameShown(video: Locator): Promise<{ shown: number; expected: number; paused: boolean }> {
  return video.evaluate((v: HTMLVideoElement) => {
    const canvas = document.createElement('canvas');
    canvas.width = 16;
    canvas.height = 9;
    const g = canvas.getContext('2d')!;
    g.drawImage(v, 0, 0, 16, 9);
    const grey = g.getImageData(8, 4, 1, 1).data[0]!;
    return { shown: Math.round((grey * 219) / 255 / 8), expected: Math.floor(v.currentTime * 30 + 0.001) % 25, paused: v.paused };
  });
}

// Waits until the paused picture is the frame of the element's time and answers its number.
async function settledFrame(video: Locator): Promise<number> {
  await expect.poll(async () => {
    const f = await frameShown(video);
    return f.paused && f.shown === f.expected;
  }, { timeout: 10_000 }).toBe(true);
  return (await frameShown(video)).shown;
}

describe('the video screens', () => {
  // The answer to the camera's question is the driver of its recordings from then on: the
  // table says so while the copy runs and after it. The import itself is answered here without
  // copying, so the card stays new for the cases below.
  it('shows the driver given for a new camera in the import table', async () => {
    const [ana] = await importSessions();
    const { context, page, problems } = await openPage(live.browser, live.server, `/import-video?session=${ana}`);
    const sent: unknown[] = [];
    await page.route(/\/ipc\/import_video$/, async (route) => {
      const body = route.request().postDataJSON() as { driverName: string | null; links: Record<string, string[]> };
      sent.push(body.driverName);
      const outcomes = Object.keys(body.links).map((key) => ({ key, outcome: 'not_started', error: null, recording_id: null }));
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(outcomes) });
    });
    await page.getByRole('button', { name: 'Choose a folder instead' }).click();
    const row = page.locator('tr[data-recording]');
    const driver = row.locator('td[data-label="Driver"]');
    await expect.poll(() => driver.textContent()).toBe('not known yet');
    await page.getByRole('button', { name: /^Import 1 recording / }).click();
    const prompt = page.getByRole('dialog', { name: 'Who drives with this camera?' });
    await prompt.getByRole('textbox').fill('Ana');
    await prompt.getByRole('button', { name: 'Save' }).click();
    await row.getByText('Not started').waitFor();
    expect(sent).toEqual(['Ana']);
    expect(await driver.textContent()).toBe('Ana');
    expect(problems).toEqual([]);
    await context.close();
  });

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
    expect(await page.getByRole('button', { name: 'Import 0 recordings (0.0 MB)' }).isDisabled()).toBe(true);
    await row.getByRole('button', { name: 'Add back' }).click();

    await page.getByRole('button', { name: /^Import 1 recording \(\d+\.\d (KB|MB)\)$/ }).click();
    // One new camera: the driver prompt, answered "Not now".
    await page.getByRole('dialog').getByRole('button', { name: 'Not now' }).click();
    await page.waitForURL(/#\/recordings\/[0-9a-f-]+\/align\?session=/, { timeout: 20_000 });
    recording = /#\/recordings\/([0-9a-f-]+)\/align/.exec(page.url())![1]!;
    // Before any sync point the align screen places the laps by the clocks the import matched
    // the recording on (the video starts 30 s into the session): the first racing lap, 61 s in,
    // crosses at 0:31 of the video, as the import said the video lies in the session.
    await page.getByTestId('align-lap-2').getByText('0:31.0').waitFor();
    expect(await page.getByTestId('align-lap-1').getByText('Outside the video').count()).toBe(1);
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
    expect(await page.getByRole('button', { name: 'Import 0 recordings (0.0 MB)' }).isDisabled()).toBe(true);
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

  it('tells two recordings of one camera apart on the session by their first files', async () => {
    const [ana] = await importSessions();
    const { context, page, problems } = await openPage(live.browser, live.server, '');
    // Two recordings of an unnamed camera, undated and of one length, as a card of two outings gives them.
    const recording = (id: string, first: string) => ({ id, camera_model: 'camera', recorded_at: null, duration_s: 90, size_bytes: 2e8, on_disk: true, chapter_names: [first, 'GX020042.MP4'], linked_sessions: [] });
    const links = [
      { recording: recording('00000000-0000-4000-8000-0000000000a1', 'GX010042.MP4'), confirmed: false, anchors: 0 },
      { recording: recording('00000000-0000-4000-8000-0000000000a2', 'GX010043.MP4'), confirmed: false, anchors: 0 },
    ];
    await page.route(/\/ipc\/session_recordings$/, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(links) }));
    await page.goto(`${live.server.url}#/sessions/${ana}`);
    const cards = page.locator('section.session-video-area .video-card');
    await expect.poll(() => cards.count()).toBe(2);
    expect(await cards.locator('strong').allTextContents()).toEqual(['Camera', 'Camera']);
    expect(await cards.locator('.video-card-file').allTextContents()).toEqual(['GX010042.MP4', 'GX010043.MP4']);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('says so when the library has no recording to choose, and offers the import in its place', async () => {
    const [ana] = await importSessions();
    const { context, page, problems } = await openPage(live.browser, live.server, '');
    await page.route(/\/ipc\/recordings_for_session$/, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '[]' }));
    await page.goto(`${live.server.url}#/sessions/${ana}?addVideo=1`);
    const dialog = page.getByRole('dialog', { name: 'Add video to this session' });
    await dialog.getByText('The library has no recording to choose for this session yet. Import the camera files first.').waitFor();
    expect(await dialog.getByText('below', { exact: false }).count()).toBe(0);
    expect(await dialog.getByRole('button', { name: 'Import files instead' }).count()).toBe(0);
    await dialog.getByRole('button', { name: 'Import camera files' }).click();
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
    await makeChaptersPlayable();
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
    const top = workspace.locator('[data-row="top"]');
    // The page reads both laps' telemetry before it makes the player: on a loaded machine (the
    // whole suite running beside) that alone has taken longer than the usual wait.
    const player = top.locator('video');
    await player.waitFor({ timeout: 30_000 });
    await expect.poll(() => player.evaluate((v: HTMLVideoElement) => v.currentSrc || v.src)).toMatch(PLAYABLE);
    await expect.poll(() => asked.some((u) => PLAYABLE.test(u))).toBe(true);
    await workspace.getByText('Bottom row to top row').waitFor();
    const time = workspace.locator('.two-lap-transport .mono');
    await expect.poll(() => time.textContent()).toMatch(/^0:00\.0 \/ [1-9]/);
    // The paused top video shows the frame of the clock's moment; each frame step the next one.
    const first = await settledFrame(player);
    for (let k = 1; k <= 3; k++) {
      await workspace.getByRole('button', { name: 'Next frame' }).click();
      expect(await settledFrame(player)).toBe((first + k) % 25);
    }
    for (let k = 2; k >= 0; k--) {
      await workspace.getByRole('button', { name: 'Previous frame' }).click();
      expect(await settledFrame(player)).toBe((first + k) % 25);
    }
    expect(await time.textContent()).toMatch(/^0:00\.0 \//);
    // The row's overlay names the driver and the session's best lap as the reference.
    const box = top.locator('.onboard-box');
    await box.getByText('Ana', { exact: true }).waitFor();
    await box.getByText('Best · Lap 1').waitFor();
    await workspace.getByRole('button', { name: 'Forward 5 seconds' }).click();
    expect(await time.textContent()).toMatch(/^0:05\.0 \//);
    // Five seconds of the laps before widen the clock below 0; without context it stops at 0.
    await workspace.getByRole('button', { name: 'Back 5 seconds' }).click();
    await workspace.getByRole('button', { name: 'Back 5 seconds' }).click();
    expect(await time.textContent()).toMatch(/^-0:05\.0 \//);
    await workspace.getByRole('button', { name: 'Timeline options' }).click();
    await workspace.getByLabel('Context before').selectOption('0');
    await expect.poll(() => time.textContent()).toMatch(/^0:00\.0 \//);
    await workspace.getByRole('button', { name: 'Back 5 seconds' }).click();
    expect(await time.textContent()).toMatch(/^0:00\.0 \//);
    await workspace.getByRole('button', { name: 'Timeline options' }).click();
    await workspace.getByRole('radio', { name: 'From a gate' }).click();
    await workspace.getByText(/Choose a gate\.|There is no gate yet\. Open the map to draw one\./).waitFor();
    // Independent videos hand each video its own controls and disable the shared ones.
    await workspace.getByRole('radio', { name: 'From the start line' }).click();
    await workspace.getByLabel('Independent videos').check();
    expect(await workspace.getByRole('button', { name: 'Forward 5 seconds', exact: true }).isDisabled()).toBe(true);
    expect(await workspace.getByRole('button', { name: 'Play section' }).isDisabled()).toBe(true);
    await workspace.getByRole('button', { name: 'Resync videos' }).click();
    expect(await workspace.getByRole('button', { name: 'Forward 5 seconds', exact: true }).isDisabled()).toBe(false);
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
    // The clip follows the clock; the timing box names the driver, the lap and the session's
    // best lap, against which the sectors are coloured.
    await panel.getByText(/SYNC \d/).first().waitFor({ timeout: 20_000 });
    const box = panel.locator('.onboard-box');
    await box.getByText('Ana', { exact: true }).waitFor();
    await box.getByText('Best · Lap 1').waitFor();
    expect(await box.locator('.onboard-sector').count()).toBe(3);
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
    // Ten seconds into the first racing lap: its own sector cells and the best lap's time.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press('ArrowRight');
    const sessionBox = page.getByRole('region', { name: 'Race video' }).locator('.onboard-box');
    await sessionBox.getByText('Lap 1', { exact: true }).waitFor();
    await sessionBox.getByText('Best · Lap 1').waitFor();
    expect(await sessionBox.locator('.onboard-sector').count()).toBe(3);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('steps the paused video of the lap page frame by frame while a sync point is captured', async () => {
    const [ana] = await importSessions();
    await makeChaptersPlayable();
    const detail = await apiGet<{ laps: { id: string; lap_type: string }[] }>(live.server, `/sessions/${ana}`);
    const lap = detail.laps.find((l) => l.lap_type === 'racing')!;
    // The session's video as served, without a library recording: its settings open the sync
    // drawer, whose capture controls step the video itself.
    const saved = await apiGet<Record<string, unknown>>(live.server, `/sessions/${ana}/video`);
    const { local_recording_id: _own, ...video } = saved;
    const { context, page, problems } = await openPage(live.browser, live.server, '');
    await page.route(new RegExp(`/api/v1/sessions/${ana}/video(\\?|$)`), (route: Route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(video) }));
    await page.goto(`${live.server.url}#/sessions/${ana}/laps/${lap.id}?view=split`);
    const panel = page.getByRole('region', { name: 'Race video' });
    const player = panel.locator('video');
    await player.waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: 'Sync...' }).click();
    const controls = panel.getByRole('group', { name: 'Capture controls' });
    await controls.waitFor();
    const first = await settledFrame(player);
    for (let k = 1; k <= 3; k++) {
      await page.keyboard.press('.');
      expect(await settledFrame(player)).toBe((first + k) % 25);
    }
    await controls.getByRole('button', { name: 'Video back 1 frame (,)' }).click();
    expect(await settledFrame(player)).toBe((first + 2) % 25);
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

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

  it('takes the beginning picture of a newly imported recording first and waits for it before it leaves', async () => {
    const [, bruno] = await importSessions();
    // A card of one playable clip recorded during Bruno's afternoon session.
    const card = path.join(path.dirname(live.server.files[0]!), 'clip card');
    mkdirSync(card, { recursive: true });
    writeNumberedClip(path.join(card, 'CLIP0001.MP4'), 20, '2024-05-18T15:30:30Z');
    const { context, page, problems } = await openPage(live.browser, live.server, '');
    await page.route(/\/ipc\/pick_video_folder$/, (route: Route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(card) }));
    // Each beginning picture stored, with the screen the page was on when it was sent.
    const pictures: { sessionId: unknown; hash: string }[] = [];
    await page.route(/\/ipc\/save_picture$/, async (route: Route) => {
      const body = route.request().postDataJSON() as { sessionId: unknown };
      pictures.push({ sessionId: body.sessionId, hash: await page.evaluate(() => location.hash) });
      await route.continue();
    });
    await page.goto(`${live.server.url}#/import-video?session=${bruno}`);
    await page.getByRole('button', { name: 'Choose a folder instead' }).click();
    const row = page.locator('tr[data-recording]');
    // The candidate is named by its start in its track's zone, as its time range is.
    await row.getByText(/^Ring - 18\/05\/2024, 17:30 CEST$/).waitFor();
    await row.getByText(/17:30-17:33 CEST/).waitFor();
    await page.getByRole('button', { name: /^Import 1 recording/ }).click();
    await page.waitForURL(/#\/recordings\/[0-9a-f-]+\/align\?session=/, { timeout: 30_000 });
    expect(pictures).toEqual([{ sessionId: null, hash: expect.stringMatching(/^#\/import-video/) as unknown as string }]);
    const id = /#\/recordings\/([0-9a-f-]+)\/align/.exec(page.url())![1]!;
    const sets = await callCommand<{ recording_id: string; beginning_url: string | null }[]>(live.server, 'video_pictures', { recordingIds: [id] });
    expect(sets[0]!.beginning_url).not.toBeNull();
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it('leaves out a recording cut short, its index never written, saying that it is incomplete', async () => {
    // A camera's clip whose card was pulled while it recorded: the muxer writes the index after
    // the picture data, so cutting the file leaves the data's box open past the end and no index.
    const folder = path.join(path.dirname(live.server.files[0]!), 'pulled card');
    mkdirSync(folder, { recursive: true });
    const file = path.join(folder, 'GX010077.MP4');
    execFileSync('ffmpeg', ['-nostdin', '-y', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=duration=3:size=320x180:rate=30', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-f', 'mp4', file]);
    truncateSync(file, Math.floor(statSync(file).size * 0.6));
    for (const [locale, choose, line] of [
      ['en-GB', 'Choose files', '1 file was left out: GX010077.MP4 (This recording is incomplete: it was cut short and its index is missing, so it cannot be imported.)'],
      ['es-ES', 'Elegir archivos', '1 archivo no se ha incluido: GX010077.MP4 (Esta grabación está incompleta: se cortó antes de tiempo y le falta el índice, así que no se puede importar.)'],
    ] as const) {
      const { context, page, problems } = await openPage(live.browser, live.server, '/import-video', { locale });
      await context.route(/\/ipc\/pick_video_files$/, (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify([file]) }));
      await page.getByRole('button', { name: choose }).click();
      await page.getByText(line, { exact: true }).waitFor();
      expect(await page.locator('tr[data-recording]').count()).toBe(0);
      expect(await page.locator('.frame').innerText()).not.toContain('a box runs past the end');
      expect(problems).toEqual([]);
      await context.close();
    }
  }, 60_000);
});
