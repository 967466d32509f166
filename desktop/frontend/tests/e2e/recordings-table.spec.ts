// The library's recordings table in the real page: its cells, the Files column only when some
// files are not there, the columns giving way in a narrow window, and the row menu's delete and
// forget, which wait while a video move runs.
import { describe, expect, it } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { openPage, serverAndBrowser } from './harness';
import { ROWS, answerReads, libraryInfo, librarySessions } from './library-answers';

const live = serverAndBrowser();

const SYNCED = '7a1b2c3d-0000-4000-8000-0000000000a1';
const GONE = '7a1b2c3d-0000-4000-8000-0000000000a2';
const third = ROWS[2]!.id;

function recordings(over: { gone?: boolean } = {}) {
  const list: Record<string, unknown>[] = [
    {
      id: SYNCED,
      camera_model: 'HERO12 Black',
      recorded_at: '2024-05-18T01:55:00Z',
      duration_s: 754.4,
      size_bytes: 3_640_000_000,
      on_disk: true,
      chapter_names: ['GX010123.MP4', 'GX020123.MP4'],
      sessions: [third],
      linked_sessions: [{ session_id: third, track_name: 'Suzuka Kart', track_city: null, track_short_name: null, session_date: '2024-05-18', session_time: '10:55', gps_start_utc: null, zone: 'Asia/Tokyo', confirmed: true, anchors: 2 }],
    },
  ];
  if (over.gone !== false)
    list.push({ id: GONE, camera_model: 'camera', recorded_at: '2024-04-27T00:30:00Z', duration_s: 3725, size_bytes: 1_200_000_000, on_disk: false, chapter_names: ['GX010099.MP4'], sessions: [], linked_sessions: [] });
  return list;
}

const headers = (page: Page) => page.locator('.recordings-head [role="columnheader"]:not([aria-label])').allTextContents();
const row = (page: Page, id: string) => page.locator(`.recordings-row[data-recording="${id}"]`);
const cell = (page: Page, id: string, column: string) => row(page, id).locator(`[data-column="${column}"]`);

async function openMenu(page: Page, id: string) {
  await row(page, id).getByRole('button', { name: 'More actions' }).click();
  const menu = page.getByRole('menu');
  await menu.waitFor();
  return menu;
}

describe('the recordings table of the library', () => {
  it('shows each recording in its columns, with Files only when some files are not there', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    const pictures: unknown[] = [];
    await answerReads(
      context,
      {
        list_sessions: librarySessions(),
        library_info: libraryInfo(),
        list_recordings_cmd: recordings(),
        video_pictures: (route: Route) => (pictures.push(route.request().postDataJSON()), []),
      },
      {},
    );
    await page.setViewportSize({ width: 1700, height: 900 });
    await page.goto(`${live.server.url}#/library`);
    await row(page, SYNCED).waitFor();
    expect(await headers(page)).toEqual(['Recorded', 'Length', 'Size', 'Camera', 'Linked to', 'Files']);
    expect(await cell(page, SYNCED, 'length').textContent()).toBe('12:34');
    expect(await cell(page, GONE, 'length').textContent()).toBe('1:02:05');
    expect(await cell(page, SYNCED, 'size').textContent()).toBe('3.6 GB');
    expect(await cell(page, SYNCED, 'camera').textContent()).toBe('HERO12 Black');
    // "camera" is what a file without a model says: blank.
    expect(await cell(page, GONE, 'camera').textContent()).toBe('');
    // Its GPS start unknown, the linked session is named on the logger's own clock, which says so:
    // never the logger's time with the recording's zone after it.
    expect(await cell(page, SYNCED, 'linked').textContent()).toBe('Suzuka Kart - 18/05/2024, 10:55 (device time)');
    expect(await cell(page, GONE, 'linked').textContent()).toBe('not linked');
    expect(await cell(page, SYNCED, 'files').textContent()).toBe('');
    expect(await cell(page, GONE, 'files').textContent()).toBe('files deleted');
    // The recording time in the zone of its linked session: 10:55 in Tokyo.
    expect(await row(page, SYNCED).locator('[role="cell"]').nth(1).textContent()).toMatch(/, 10:55 (JST|GMT\+9|UTC\+09:00)$/);
    expect(await row(page, GONE).getByRole('button', { name: 'Attach to a session' }).count()).toBe(0);
    // Pictures only for the files that are there.
    await expect.poll(() => pictures).toEqual([{ recordingIds: [SYNCED] }]);
    expect(problems).toEqual([]);
    await context.close();

    // Every file there: no Files column. The drive out of reach: the files are "drive not
    // connected", and no picture is asked for.
    const cases = [
      { name: 'every file there', info: libraryInfo(), list: recordings({ gone: false }), headers: ['Recorded', 'Length', 'Size', 'Camera', 'Linked to'], files: null, asked: [{ recordingIds: [SYNCED] }] },
      { name: 'the drive out of reach', info: libraryInfo({ video_reachable: false }), list: recordings({ gone: false }), headers: ['Recorded', 'Length', 'Size', 'Camera', 'Linked to', 'Files'], files: 'drive not connected', asked: [] },
    ];
    for (const c of cases) {
      const open = await openPage(live.browser, live.server);
      const asked: unknown[] = [];
      await answerReads(
        open.context,
        { list_sessions: librarySessions(), library_info: c.info, list_recordings_cmd: c.list, video_pictures: (route: Route) => (asked.push(route.request().postDataJSON()), []) },
        {},
      );
      await open.page.setViewportSize({ width: 1700, height: 900 });
      await open.page.goto(`${live.server.url}#/library`);
      await row(open.page, SYNCED).waitFor();
      expect(await headers(open.page), c.name).toEqual(c.headers);
      if (c.files) expect(await cell(open.page, SYNCED, 'files').textContent(), c.name).toBe(c.files);
      if (c.asked.length > 0) await expect.poll(() => asked, { message: c.name }).toEqual(c.asked);
      else {
        // Nothing is asked for: the recordings were read and drawn a while ago.
        await open.page.waitForTimeout(500);
        expect(asked, c.name).toEqual([]);
      }
      await open.context.close();
    }
  });

  it('gives way column by column as the window narrows, the attach button moving into the menu', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    await answerReads(context, { list_sessions: librarySessions(), library_info: libraryInfo(), list_recordings_cmd: recordings(), video_pictures: [] }, {});
    await page.setViewportSize({ width: 1700, height: 900 });
    await page.goto(`${live.server.url}#/library`);
    await row(page, SYNCED).waitFor();
    const seen: string[][] = [];
    const tableWidth = () => page.locator('.recordings-table').evaluate((t) => t.clientWidth);
    for (const width of [1700, 1250, 1000, 800, 640]) {
      const before = await tableWidth();
      await page.setViewportSize({ width, height: 900 });
      if (width !== 1700) await expect.poll(tableWidth).not.toBe(before);
      // The table is laid out again from its new width before the next frames are drawn.
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      seen.push(await headers(page));
      // Nothing overflows the table, whatever gave way.
      const fits = await page.locator('.recordings-table').evaluate((t) => [...t.querySelectorAll('.recordings-row')].every((r) => r.scrollWidth <= r.clientWidth + 1));
      expect(fits, `at ${width} px`).toBe(true);
    }
    // Each narrower window shows no column a wider one hid, and the order of giving way holds.
    const order = ['Camera', 'Files', 'Size', 'Length'];
    for (let i = 1; i < seen.length; ++i) {
      for (const h of seen[i]!) expect(seen[i - 1], `${h} came back`).toContain(h);
      const gone = order.filter((h) => !seen[i]!.includes(h));
      expect(gone, `at step ${i}`).toEqual(order.slice(0, gone.length));
    }
    expect(seen[0]).toEqual(['Recorded', 'Length', 'Size', 'Camera', 'Linked to', 'Files']);
    expect(seen.at(-1)).toEqual(['Recorded', 'Linked to']);
    // Narrow, "Attach to a session" is an entry of the menu.
    expect(await row(page, SYNCED).getByRole('button', { name: 'Attach to a session' }).count()).toBe(0);
    const menu = await openMenu(page, SYNCED);
    expect(await menu.getByRole('menuitem').allTextContents()).toEqual(['Attach to a session', 'Delete video files', 'Forget video']);
    await menu.getByRole('menuitem', { name: 'Attach to a session' }).click();
    await page.getByRole('dialog', { name: 'Attach this video to a session' }).waitFor();
    await context.close();
  });

  it('deletes the files or forgets the video after its dialog, then reads sessions and recordings again', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    const removed: unknown[] = [];
    let listed = 0;
    let sessions = 0;
    await answerReads(
      context,
      {
        list_sessions: () => (++sessions, librarySessions()),
        library_info: libraryInfo(),
        list_recordings_cmd: () => (++listed, recordings()),
        video_pictures: [],
        remove_video: (route: Route) => (removed.push(route.request().postDataJSON()), null),
      },
      {},
    );
    await page.setViewportSize({ width: 1700, height: 900 });
    await page.goto(`${live.server.url}#/library`);
    await row(page, SYNCED).waitFor();
    await expect.poll(() => listed).toBe(1);

    let menu = await openMenu(page, SYNCED);
    expect(await menu.getByRole('menuitem').allTextContents()).toEqual(['Delete video files', 'Forget video']);
    await menu.getByRole('menuitem', { name: 'Delete video files' }).click();
    let dialog = page.getByRole('dialog', { name: 'Delete the video files of HERO12 Black?' });
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain('These files will be deleted from the video drive: GX010123.MP4, GX020123.MP4.');
    expect(await dialog.textContent()).toContain('This video is also linked to: Suzuka Kart - 18/05/2024, 10:55 (device time).');
    // Cancel does nothing.
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(removed).toEqual([]);

    menu = await openMenu(page, SYNCED);
    await menu.getByRole('menuitem', { name: 'Delete video files' }).click();
    dialog = page.getByRole('dialog', { name: 'Delete the video files of HERO12 Black?' });
    await dialog.getByRole('button', { name: 'Delete video files' }).click();
    await expect.poll(() => removed).toEqual([{ recordingId: SYNCED, forget: false }]);
    await expect.poll(() => listed).toBe(2);
    await expect.poll(() => sessions).toBeGreaterThanOrEqual(2);

    // Files that are gone can only be forgotten.
    menu = await openMenu(page, GONE);
    expect(await menu.getByRole('menuitem').allTextContents()).toEqual(['Forget video']);
    await menu.getByRole('menuitem', { name: 'Forget video' }).click();
    dialog = page.getByRole('dialog', { name: 'Forget this video of the camera?' });
    expect(await dialog.textContent()).toContain('The video files and everything Velmora knows about them will be deleted: their sync points.');
    await dialog.getByRole('button', { name: 'Forget video' }).click();
    await expect.poll(() => removed).toEqual([
      { recordingId: SYNCED, forget: false },
      { recordingId: GONE, forget: true },
    ]);
    await expect.poll(() => listed).toBe(3);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('shows a failed removal as the notice, and waits with removals while a video move runs', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    let finishMove: (() => void) | null = null;
    await answerReads(
      context,
      {
        list_sessions: librarySessions(),
        library_info: libraryInfo(),
        list_recordings_cmd: recordings(),
        video_pictures: [],
        remove_video: (route: Route) => route.fulfill({ status: 500, contentType: 'text/plain', body: 'The video files could not be deleted.' }).then(() => undefined),
        pick_folder: '/media/driver/Big/videos',
        plan_video_move: { kind: 'move', target: '/media/driver/Big/videos', from: '/home/driver/Velmora Library/recordings', videos: 2, files: 3, total_bytes: 4_840_000_000, same_drive: false },
        set_video_dir: () =>
          new Promise((resolve) => {
            finishMove = () => resolve({ info: libraryInfo({ video_dir: '/media/driver/Big/videos' }), kind: 'move', videos: 2, total_bytes: 4_840_000_000, target: '/media/driver/Big/videos' });
          }),
      },
      {},
    );
    await page.setViewportSize({ width: 1700, height: 900 });
    await page.goto(`${live.server.url}#/library`);
    await row(page, SYNCED).waitFor();

    let menu = await openMenu(page, SYNCED);
    await menu.getByRole('menuitem', { name: 'Forget video' }).click();
    await page.getByRole('dialog', { name: 'Forget this video of HERO12 Black?' }).getByRole('button', { name: 'Forget video' }).click();
    await page.getByText('The video files could not be deleted.').waitFor();

    await page.getByRole('button', { name: 'Change video folder' }).click();
    const ask = page.getByRole('dialog', { name: 'Move 2 videos (4.8 GB) to /media/driver/Big/videos?' });
    await ask.getByRole('button', { name: 'Move videos' }).click();
    await expect.poll(() => finishMove !== null).toBe(true);
    menu = await openMenu(page, SYNCED);
    for (const entry of ['Delete video files', 'Forget video'])
      expect(await menu.getByRole('menuitem', { name: entry }).getAttribute('data-disabled'), entry).not.toBeNull();
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });
    finishMove!();
    await page.getByText('to /media/driver/Big/videos.', { exact: false }).waitFor();
    menu = await openMenu(page, SYNCED);
    expect(await menu.getByRole('menuitem', { name: 'Forget video' }).getAttribute('data-disabled')).toBeNull();
    await context.close();
  });
});
