// The Library screen in the real page: sessions by day and driver, the drive facts, an import
// with its notice and the driver prompt of a new logger.
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { openPage, serverAndBrowser } from './harness';
import { answerReads, libraryInfo, librarySessions } from './library-answers';

const live = serverAndBrowser(['--logger-files']);

// Folders the user may pick, on this machine's own disk, where the program reads them.
const drive = mkdtempSync(path.join(tmpdir(), 'velmora-library-picks-'));
const aFile = path.join(drive, 'afile.txt');
const loop = path.join(drive, 'loop');
writeFileSync(aFile, 'the user’s notes');
symlinkSync(loop, loop);
mkdirSync(path.join(drive, 'Race'));
afterAll(() => rmSync(drive, { recursive: true, force: true }));

describe('the library screen', () => {
  it('lists the sessions by day, then by driver, with their laps, best lap and state', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    await answerReads(context, { list_sessions: librarySessions(), library_info: libraryInfo() }, {});
    await page.goto(`${live.server.url}#/library`);
    const days = page.locator('.library-day');
    await days.first().waitFor();
    expect(await days.locator('.library-day-title').allTextContents()).toEqual(['Saturday, 18 May 2024', 'Saturday, 11 May 2024', 'Saturday, 27 April 2024']);
    expect(await days.nth(0).locator('.library-driver-title').allTextContents()).toEqual(['Marisol Echeverría-Villanueva', 'Kenji Watanabe']);
    expect(await days.nth(1).locator('.library-driver-title').allTextContents()).toEqual(['Luca Bianchi', 'Unknown driver']);
    const first = days.nth(0).locator('.library-row').first();
    expect(await first.locator('.library-row-laps').textContent()).toBe('8 laps');
    expect(await first.locator('.library-row-best').textContent()).toBe('1:00.512');
    await first.getByText('All flying laps covered').waitFor();
    await first.getByRole('link', { name: 'Watch' }).waitFor();
    expect(await days.nth(1).locator('.library-row').first().getByRole('link', { name: 'Watch' }).count()).toBe(0);
    await page.getByText('182.4 GB of 512.1 GB free on the drive that holds the library folder.').waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });

  it('on a missing drive offers another folder and disables both imports', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    await answerReads(context, { list_sessions: [], library_info: libraryInfo({ reachable: false, free_bytes: 0, total_bytes: 0 }) }, {});
    await page.goto(`${live.server.url}#/library`);
    await page.getByText('No sessions yet. Import a file or connect a MyChron.').waitFor();
    await page.getByRole('button', { name: 'Choose another folder' }).waitFor();
    expect(await page.getByRole('button', { name: 'Import files' }).isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: 'Import video' }).isDisabled()).toBe(true);
    await context.close();
  });

  it('shows the recordings section only when the library has recordings or their read failed', async () => {
    const refuse = (route: import('playwright-core').Route) => route.fulfill({ status: 500, contentType: 'text/plain', body: 'The video folder could not be read.' }).then(() => undefined);
    const cases = [
      { name: 'none', answer: [] as unknown, heading: 0, alert: null },
      { name: 'a failed read', answer: refuse, heading: 1, alert: 'The recordings could not be read: The video folder could not be read.' },
    ];
    for (const c of cases) {
      const { context, page } = await openPage(live.browser, live.server);
      await answerReads(context, { list_sessions: librarySessions(), library_info: libraryInfo(), list_recordings_cmd: c.answer }, {});
      const recordings = page.waitForResponse((r) => r.url().endsWith('/ipc/list_recordings_cmd'));
      await page.goto(`${live.server.url}#/library`);
      await page.locator('.library-day').first().waitFor();
      await recordings;
      if (c.alert) await page.getByText(c.alert).waitFor();
      expect(await page.getByRole('heading', { name: 'Recordings' }).count(), c.name).toBe(c.heading);
      await context.close();
    }
  });

  it('imports the chosen files, sums them up and asks once who drives with the new logger', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    const calls: { name: string; body: unknown }[] = [];
    const record = (name: string, answer: unknown) => (route: import('playwright-core').Route) => {
      calls.push({ name, body: route.request().postDataJSON() });
      return answer;
    };
    await answerReads(
      context,
      {
        list_sessions: librarySessions(),
        library_info: libraryInfo(),
        pick_files: ['/cards/a.xrk', '/cards/b.xrk', '/cards/c.xrk'],
        import_paths: record('import_paths', [
          { path: '/cards/a.xrk', outcome: 'imported', session_id: 's1', lap_count: 9, error: null, device_id: '4812' },
          { path: '/cards/b.xrk', outcome: 'imported', session_id: 's2', lap_count: 7, error: null, device_id: '4812' },
          { path: '/cards/c.xrk', outcome: 'duplicate', session_id: 's0', lap_count: 0, error: null, device_id: null },
        ]),
        device_assignment: record('device_assignment', null),
        set_device_assignment: record('set_device_assignment', null),
        set_session_pilot: record('set_session_pilot', null),
      },
      {},
    );
    await page.goto(`${live.server.url}#/library`);
    await page.getByRole('button', { name: 'Import files' }).click();
    // The driver prompt is modal: the notice behind it is out of the accessibility tree meanwhile.
    await page.locator('.screen-notice', { hasText: '2 imported. 1 already here.' }).waitFor();
    const prompt = page.getByRole('dialog', { name: 'Who drives with this MyChron?' });
    await prompt.getByText('MyChron 4812. The answer applies to every later file from this MyChron.').waitFor();
    expect(await prompt.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
    await prompt.getByRole('textbox').fill('  Ana  ');
    await prompt.getByRole('button', { name: 'Save' }).click();
    await prompt.waitFor({ state: 'detached' });
    expect(calls.map((c) => c.name)).toEqual(['import_paths', 'device_assignment', 'set_device_assignment', 'set_session_pilot', 'set_session_pilot']);
    expect(calls[0]!.body).toEqual({ files: ['/cards/a.xrk', '/cards/b.xrk', '/cards/c.xrk'], driverName: null });
    expect(calls[2]!.body).toMatchObject({ kind: 'mychron', serial: '4812', driverName: 'Ana', kartProfileId: null });
    expect(calls.slice(3).map((c) => c.body)).toEqual([
      { sessionId: 's1', driverName: 'Ana' },
      { sessionId: 's2', driverName: 'Ana' },
    ]);
    await context.close();
  });

  it('imports two XRK files and an AiM CSV through the import command, lists them by day and driver, and again after a reload', async () => {
    // Only the file picker is answered here: the import, the driver prompt's writes and the
    // library's reads are the program's own, over the server's temporary library.
    expect(live.server.files).toHaveLength(3);
    const { context, page, problems } = await openPage(live.browser, live.server);
    await answerReads(context, { pick_files: [...live.server.files] }, {});
    await page.goto(`${live.server.url}#/library`);
    await page.getByRole('button', { name: 'Import files' }).click();
    await page.locator('.screen-notice', { hasText: /^3 imported\.$/ }).waitFor({ timeout: 20_000 });

    // One prompt for each new MyChron, in the order of the files.
    const prompt = page.getByRole('dialog', { name: 'Who drives with this MyChron?' });
    await prompt.getByText(/^MyChron 000012cc\./).waitFor();
    await prompt.getByRole('textbox').fill('Ana');
    await prompt.getByRole('button', { name: 'Save' }).click();
    await prompt.getByText(/^MyChron 00001400\./).waitFor();
    await prompt.getByRole('button', { name: 'Not now' }).click();
    await prompt.waitFor({ state: 'detached' });

    const expectListed = async () => {
      const days = page.locator('.library-day');
      await expect.poll(() => page.locator('.library-row').count()).toBe(3);
      expect(await days.locator('.library-day-title').allTextContents()).toEqual(['Saturday, 18 May 2024', 'Saturday, 11 May 2024']);
      // Newest first as the back end lists them, drivers in order of first appearance.
      expect(await days.nth(0).locator('.library-driver-title').allTextContents()).toEqual(['Bruno', 'Ana']);
      expect(await days.nth(1).locator('.library-driver-title').allTextContents()).toEqual(['Kenji Watanabe']);
      const laps = await page.locator('.library-row-laps').allTextContents();
      expect(laps).toEqual(['4 laps', '4 laps', '4 laps']);
      expect(await page.locator('.library-row-best').allTextContents()).toEqual(['1:01.000', '1:01.000', '1:00.000']);
    };
    await expectListed();
    await page.reload();
    await page.locator('.library-row').first().waitFor();
    await expectListed();
    expect(problems).toEqual([]);
    await context.close();
  });

  it('shows the error of a Cancel move that fails as its notice', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    await answerReads(context, { list_sessions: [], library_info: libraryInfo() }, {});
    // A move of the video folder under way, as its progress event tells.
    await context.route(/\/events\?/, (route) =>
      route.fulfill({
        status: 200,
        headers: { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' },
        body: `retry: 200\n\nevent: video-move-progress\ndata: ${JSON.stringify({ phase: 'copying', bytes_done: 2e9, bytes_total: 8e9, check_done: 0, check_total: 0 })}\n\n`,
      }),
    );
    await context.route(/\/ipc\/cancel_video_move$/, (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('The move could not be stopped: the folder is busy.') }));
    // Loaded again, so that the page's event stream is the one above.
    await page.goto(`${live.server.url}#/library`);
    await page.reload();
    await page.getByRole('button', { name: 'Cancel move' }).click();
    await page.getByRole('status').getByText('The move could not be stopped: the folder is busy.').waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });

  // The program's own check answers before the page asks to move anything: a folder it would
  // refuse is refused in its own words, and only a folder it takes brings the question.
  it('refuses a file or a link loop as the library folder before it asks to move the files', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    const questions: string[] = [];
    page.on('dialog', (d) => {
      questions.push(d.message());
      void d.dismiss();
    });
    const picks = [aFile, loop, path.join(drive, 'Race')];
    await answerReads(context, { pick_folder: () => picks.shift() ?? null }, {});
    await page.goto(`${live.server.url}#/library`);
    const change = page.getByRole('button', { name: 'Change', exact: true });
    for (const sentence of [`${aFile} is a file, not a folder. Choose another folder.`, `${loop} is a symbolic link that leads back to itself. Choose another folder.`]) {
      await change.click();
      await page.locator('.screen-notice', { hasText: sentence }).waitFor();
      expect(questions).toEqual([]);
    }
    await change.click();
    await expect.poll(() => questions.length).toBe(1);
    expect(questions[0]).toMatch(/^Move \d+ session files? to /);
    expect(questions[0]!.endsWith(` to ${path.join(drive, 'Race')}?`)).toBe(true);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('words the refusals of the library folder and the video folder in Spanish', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '', { locale: 'es-ES' });
    const questions: string[] = [];
    page.on('dialog', (d) => {
      questions.push(d.message());
      void d.dismiss();
    });
    const picks = [aFile, loop, `${drive}/x\ny`, aFile, `${drive}/x\ty`];
    await answerReads(context, { pick_folder: () => picks.shift() ?? null }, {});
    await page.goto(`${live.server.url}#/library`);
    const notice = page.locator('.screen-notice');
    const library = page.getByRole('button', { name: 'Cambiar', exact: true });
    const videos = page.getByRole('button', { name: 'Cambiar la carpeta de vídeos' });
    const control = 'Una ruta no puede contener caracteres de control, como bytes NUL, tabuladores o saltos de línea.';
    const steps: [typeof library, string][] = [
      [library, `${aFile} es un archivo, no una carpeta. Elige otra carpeta.`],
      [library, `${loop} es un enlace simbólico que lleva de vuelta a sí mismo. Elige otra carpeta.`],
      [library, control],
      [videos, `${aFile} es un archivo, no una carpeta. Elige otra carpeta.`],
      [videos, control],
    ];
    for (const [button, sentence] of steps) {
      await button.click();
      await expect.poll(() => notice.textContent()).toBe(sentence);
    }
    expect(questions).toEqual([]);
    expect(problems).toEqual([]);
    await context.close();
  });
});
