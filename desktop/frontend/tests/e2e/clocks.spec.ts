// One moment, one clock: a session whose camera video is in the library reads on its video's
// clock, with the zone's name, wherever the video's time stands beside it or on the next screen:
// the library's rows and recordings, the sessions list, the session page and the import screen's
// links of a card read again. The synthetic morning session starts at 10:00 UTC at a circuit in
// the Europe/Rome zone; the camera recorded it at 12:00 CEST.
import { beforeAll, describe, expect, it } from 'vitest';
import { callCommand, openPage, serverAndBrowser, SERVER_HOOK_MS } from './harness';

const live = serverAndBrowser(['--logger-files', '--track', '--video-files']);
const VIEWPORT = { width: 1440, height: 900 };
const LANGUAGES = [
  { name: 'in English', locale: 'en-GB', chooseFolder: 'Choose a folder instead', recorded: 'Recorded (CEST)' },
  { name: 'in Spanish', locale: 'es-ES', chooseFolder: 'Elegir una carpeta', recorded: 'Grabado (CEST)' },
];
const SESSION_NAME = 'Ring - 18/05/2024, 12:00 CEST';

interface Planned {
  recordings: { key: string; candidates: { id: string }[] }[];
}

let morning = '';
beforeAll(async () => {
  const reports = await callCommand<{ session_id: string }[]>(live.server, 'import_paths', { files: live.server.files, driverName: null });
  morning = reports[0]!.session_id;
  const card = await callCommand<string>(live.server, 'pick_video_folder', {});
  const plan = await callCommand<Planned>(live.server, 'plan_video_import', { pathsIn: [card] });
  const recording = plan.recordings[0]!;
  expect(recording.candidates.map((c) => c.id)).toContain(morning);
  const outcomes = await callCommand<{ recording_id: string }[]>(live.server, 'import_video', { pathsIn: [card], driverName: null, links: { [recording.key]: [morning] } });
  const id = outcomes[0]!.recording_id;
  await callCommand(live.server, 'set_alignment', { recordingId: id, sessionId: morning, anchors: [{ elapsed_s: 30, video_s: 0 }], method: 'manual', reliability: null });
  await callCommand(live.server, 'confirm_alignment', { recordingId: id, sessionId: morning });
}, SERVER_HOOK_MS);

describe('a session and its video on one clock', () => {
  it.each(LANGUAGES)('on the library, $name', async ({ locale }) => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/library', { viewport: VIEWPORT, locale });
    const row = page.locator(`.library-row-link[href="#/sessions/${morning}"]`);
    await expect.poll(() => row.locator('.library-row-name').innerText()).toBe(SESSION_NAME);
    const recording = page.locator('[role="row"]').filter({ has: page.locator('[data-column="linked"]') }).first();
    await expect.poll(() => recording.innerText()).toContain('18/05/2024, 12:00 CEST');
    expect(await recording.locator('[data-column="linked"]').innerText()).toBe(SESSION_NAME);
    expect(problems).toEqual([]);
    await context.close();
  });

  it.each(LANGUAGES)('on the sessions list, $name', async ({ locale }) => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/sessions', { viewport: VIEWPORT, locale });
    const range = page.locator(`[data-session-id="${morning}"] .cell-range`).first();
    await expect.poll(() => range.innerText(), { timeout: 10_000 }).toBe('12:00 – 12:03 CEST');
    expect(problems).toEqual([]);
    await context.close();
  });

  it.each(LANGUAGES)('on the session page, $name', async ({ locale }) => {
    const { context, page, problems } = await openPage(live.browser, live.server, `/sessions/${morning}`, { viewport: VIEWPORT, locale });
    const card = page.locator('.video-card').first();
    await card.waitFor();
    await expect.poll(() => card.innerText()).toContain('18/05/2024, 12:00 CEST');
    await expect.poll(() => page.locator('.session-name').innerText()).toBe(SESSION_NAME);
    expect(await page.locator('header.chrome h1, header.chrome .chrome-title').first().innerText()).toBe(SESSION_NAME);
    expect(await page.locator('.session-subtitle .num').first().innerText()).toMatch(/^18\/05\/2024 12:00:00 - 12:03:03 CEST/);
    expect(problems).toEqual([]);
    await context.close();
  });

  it.each(LANGUAGES)('on the import screen with the card read again, $name', async ({ locale, chooseFolder, recorded }) => {
    const { context, page, problems } = await openPage(live.browser, live.server, `/import-video?session=${morning}`, { viewport: VIEWPORT, locale });
    await page.getByRole('button', { name: chooseFolder }).click();
    const row = page.locator('tr[data-recording]');
    await row.waitFor();
    await page.getByRole('columnheader', { name: recorded }).waitFor();
    expect(await row.locator('td').nth(1).innerText()).toMatch(/^18\/05\/2024, 12:00-12:02/);
    expect(await row.getByRole('link').first().innerText()).toBe(SESSION_NAME);
    expect(problems).toEqual([]);
    await context.close();
  });
});
