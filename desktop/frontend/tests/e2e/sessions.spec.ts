// The Sessions page in the real page: filters and sorting through the list route, paging, the
// address of the view, and bulk edits whose write routes answer with the program's own sentence.
import type { Request } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { callCommand, openPage, startServer, serverAndBrowser } from './harness';
import { TRACK_ID, answerReads, filterOptions, listAnswer, listEntries } from './library-answers';

const live = serverAndBrowser();

const reads = { '/sessions': listAnswer, '/sessions/filters': filterOptions(), '/sessions/trash': { total: 0 } };

function listQueries(requests: Request[]): URLSearchParams[] {
  return requests.filter((r) => new URL(r.url()).pathname === '/api/v1/sessions').map((r) => new URL(r.url()).searchParams);
}

describe('the sessions page', () => {
  it('groups by day, filters by track, sorts, and keeps the view in the address', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    await answerReads(context, { session_video_statuses: [] }, reads);
    const requests: Request[] = [];
    page.on('request', (r) => requests.push(r));
    await page.goto(`${live.server.url}#/sessions`);
    const groups = page.locator('.group-title');
    await groups.first().waitFor();
    expect(await groups.allTextContents()).toEqual(['Saturday, 18 May 2024', 'Saturday, 11 May 2024', 'Saturday, 27 April 2024']);
    const first = listQueries(requests)[0]!;
    expect(first.get('group_by')).toBeNull();
    expect(first.get('per_page')).toBe('500');

    await page.getByRole('button', { name: 'All tracks' }).click();
    await page.getByRole('option', { name: 'Kart Ring Makuhari' }).click();
    await page.keyboard.press('Escape');
    await page.waitForURL(/#\/sessions\?track_id=/);
    await expect.poll(() => page.locator('.session-row').count()).toBe(2);
    expect(listQueries(requests).at(-1)!.get('track_id')).not.toBeNull();

    await page.getByRole('combobox', { name: 'Sort' }).click();
    await page.getByRole('option', { name: 'Sort: Track' }).click();
    await page.getByRole('combobox', { name: 'Group' }).click();
    await page.getByRole('option', { name: 'Group: None' }).click();
    await page.waitForURL(/group_by=none/);
    expect(page.url()).toMatch(/#\/sessions\?group_by=none&sort_by=track&track_id=/);
    const last = listQueries(requests).at(-1)!;
    expect(last.get('sort_by')).toBe('track');
    expect(last.get('group_by')).toBeNull();
    await page.getByText('Showing 1-2 of 2').waitFor();

    // The address alone brings the same view back.
    await page.reload();
    await expect.poll(() => page.locator('.session-row').count()).toBe(2);
    expect(await page.locator('.group-title').count()).toBe(0);
    await page.getByRole('button', { name: 'Clear all' }).click();
    await expect.poll(() => page.locator('.session-row').count()).toBe(6);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('searches the loaded rows and says when nothing matches', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    await answerReads(context, { session_video_statuses: [] }, reads);
    await page.goto(`${live.server.url}#/sessions`);
    await page.locator('.session-row').first().waitFor();
    await page.getByRole('searchbox', { name: 'Search sessions...' }).fill('makuhari');
    await expect.poll(() => page.locator('.session-row').count()).toBe(2);
    await page.getByRole('searchbox', { name: 'Search sessions...' }).fill('nowhere at all');
    await page.getByText('No sessions match your filters.').waitFor();
    await context.close();
  });

  it('shows the write route’s own answer when a bulk change cannot be saved, never a success', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    await answerReads(context, { session_video_statuses: [] }, { ...reads, '/tracks/known': [{ id: TRACK_ID, name: 'Fuji Speedway Short Circuit' }], '/drivers': [], '/kart-profiles': [] });
    // The listed sessions are answered above, not stored, so the route's refusal is given here.
    await context.route(/\/api\/v1\/sessions\/bulk-assign-weather$/, (route) =>
      route.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ error: 'The library is not available.' }) }));
    await page.goto(`${live.server.url}#/sessions`);
    await page.getByRole('button', { name: 'Edit', exact: true }).click();
    await page.getByRole('checkbox', { name: /^Select Fuji Speedway Short Circuit - 18\/05\/2024, 14:05/ }).click();
    const bar = page.getByRole('region', { name: '1 selected' });
    await bar.getByRole('combobox', { name: 'Weather' }).click();
    await page.getByRole('option', { name: 'Weather: Wet' }).click();
    const [answer] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/api/v1/sessions/bulk-assign-weather')),
      bar.getByRole('button', { name: 'Apply to 1 session' }).click(),
    ]);
    expect(answer.status()).toBe(503);
    await bar.getByRole('alert').filter({ hasText: 'Weather was not saved. The library is not available.' }).waitFor();
    await bar.getByRole('button', { name: 'Try again' }).waitFor();
    await context.close();
  });

  it('gives a row menu’s first entry the focus from the keyboard and the pointer, and closes it with Tab', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    await answerReads(context, { session_video_statuses: [] }, reads);
    await page.goto(`${live.server.url}#/sessions`);
    const buttons = page.getByRole('button', { name: 'Session actions' });
    await buttons.first().waitFor();
    const focused = () => page.evaluate(() => `${document.activeElement?.getAttribute('role')}: ${document.activeElement?.textContent}`);
    for (const open of ['Enter', 'click'] as const) {
      const button = buttons.nth(open === 'Enter' ? 0 : 1);
      if (open === 'Enter') {
        await button.focus();
        await page.keyboard.press('Enter');
      } else await button.click();
      await page.getByRole('menu').waitFor();
      await expect.poll(focused).toBe('menuitem: Archive');
      await page.keyboard.press('ArrowDown');
      await expect.poll(focused).toBe('menuitem: Delete');
      await page.keyboard.press('Tab');
      await page.getByRole('menu').waitFor({ state: 'detached' });
      expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Session actions');
    }
    await context.close();
  });

  it('commits a typed label when the field is left with Tab or Done, and shows a refused write', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    await answerReads(context, { session_video_statuses: [] }, { ...reads, '/tracks/known': [], '/drivers': [], '/kart-profiles': [], '/sessions/label-suggestions': { proposed: null, labels: [] } });
    const writes: { url: string; body: unknown }[] = [];
    await context.route(/\/api\/v1\/sessions\/[^/]+\/label$/, (route) => {
      if (route.request().method() !== 'PATCH') return route.continue();
      writes.push({ url: route.request().url(), body: route.request().postDataJSON() });
      return route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'The library is not available.' }) });
    });
    await page.goto(`${live.server.url}#/sessions`);
    await page.getByRole('button', { name: 'Edit', exact: true }).click();
    const labels = page.locator('.session-row, .session-card').getByRole('textbox', { name: 'Label' });
    await labels.first().waitFor();

    // Tab: the write goes out and its refusal is shown.
    await labels.nth(2).fill('Heat 1');
    await labels.nth(2).press('Tab');
    await expect.poll(() => writes.length).toBe(1);
    expect(writes[0]!.body).toEqual({ label: 'Heat 1' });
    await page.locator('.screen-notice', { hasText: 'The library is not available.' }).waitFor();

    // Done: the same, although the field leaves the screen with edit mode.
    await labels.nth(3).fill('Heat 2');
    await page.getByRole('button', { name: 'Done', exact: true }).click();
    await expect.poll(() => writes.length).toBe(2);
    expect(writes[1]!.body).toEqual({ label: 'Heat 2' });
    await page.locator('.screen-notice', { hasText: 'The library is not available.' }).waitFor();

    // The bulk bar's label, left with Tab, is a choice to apply.
    await page.getByRole('button', { name: 'Edit', exact: true }).click();
    await page.getByRole('checkbox', { name: /^Select Fuji Speedway Short Circuit - 18\/05\/2024, 14:05/ }).click();
    const bar = page.getByRole('region', { name: '1 selected' });
    await bar.getByRole('textbox', { name: 'Label' }).fill('Final');
    await bar.getByRole('textbox', { name: 'Label' }).press('Tab');
    await bar.locator('.bulk-label.bulk-armed').waitFor();
    await context.close();
  });

  it('comes back to the same first row in the same place when rows above it came meanwhile', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    const template = listEntries()[1]!;
    const make = (n: number) => ({ ...template, id: `9d3c1b2a-0000-4000-8000-${String(n).padStart(12, '0')}`, name: `Session ${n}`, label: `Run ${n}`, session_time: `${String(23 - Math.floor(n / 60)).padStart(2, '0')}:${String(59 - (n % 60)).padStart(2, '0')}:00` });
    let rows = Array.from({ length: 80 }, (_, i) => make(i + 10));
    const list = () => ({ sessions: rows, pagination: { page: 1, per_page: 500, total: rows.length, total_pages: 1 } });
    await answerReads(context, { session_video_statuses: [] }, { ...reads, '/sessions': () => list() });
    await page.goto(`${live.server.url}#/sessions`);
    const scroller = page.locator('.page');
    await page.getByText('Showing 1-80 of 80').waitFor();
    await scroller.evaluate((el) => (el.scrollTop = 1500));
    const firstShown = () =>
      scroller.evaluate((el) => {
        const top = el.getBoundingClientRect().top;
        const row = [...el.querySelectorAll<HTMLElement>('[data-session-id]')].find((r) => r.getBoundingClientRect().bottom > top);
        return row ? { id: row.dataset.sessionId, offset: Math.round(row.getBoundingClientRect().top - top) } : null;
      });
    // The list draws the rows of a new scroll place on a later frame.
    let before = await firstShown();
    for (let i = 0; before === null && i < 60; i++) {
      await page.waitForTimeout(50);
      before = await firstShown();
    }
    if (before === null) throw new Error('no row was drawn at the scrolled place');
    // A row well inside the view: clicking it scrolls nothing.
    await page.locator(`[data-session-id="${before.id}"] ~ [data-session-id]`).nth(4).click();
    await page.waitForURL(/#\/sessions\/[0-9a-f-]{36}$/);
    // Three newer sessions arrive above while the session is open.
    rows = [make(1), make(2), make(3), ...rows];
    await page.goBack();
    await page.getByText('Showing 1-83 of 83').waitFor();
    // The rows above the view are space of their measured height, so the place may differ by
    // the rounding of a pixel.
    await expect.poll(async () => { const now = await firstShown(); return now !== null && now.id === before.id && Math.abs(now.offset - before.offset) <= 1; }, { timeout: 3000 }).toBe(true);
    await context.close();
  });

  it('changes nothing on screen when an archive is refused', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    await answerReads(context, { session_video_statuses: [] }, reads);
    await page.goto(`${live.server.url}#/sessions`);
    const rows = page.locator('.session-row');
    await rows.first().waitFor();
    const before = await rows.allInnerTexts();
    await page.getByRole('button', { name: 'Session actions' }).first().click();
    const [answer] = await Promise.all([
      page.waitForResponse((r) => /\/api\/v1\/sessions\/[^/]+\/archive$/.test(r.url())),
      page.getByRole('menuitem', { name: 'Archive' }).click(),
    ]);
    expect(answer.ok()).toBe(false);
    // A quiet reload would follow a success; give a wrong notice the time to appear.
    await page.waitForTimeout(300);
    expect(await page.locator('.screen-notice').count()).toBe(0);
    expect(await rows.allInnerTexts()).toEqual(before);
    await context.close();
  });

  it('filters and sorts the sessions imported into the real library, and keeps the view over a reload', async () => {
    const imported = await startServer(['--logger-files']);
    try {
      await callCommand(imported, 'import_paths', { files: imported.files, driverName: null });
      const { context, page, problems } = await openPage(live.browser, imported, '/sessions');
      const rows = page.locator('.session-row');
      const pilots = async () => (await rows.allInnerTexts()).map((text) => ['Ana', 'Bruno', 'Kenji Watanabe'].find((name) => text.includes(name)));
      await expect.poll(() => rows.count()).toBe(3);
      expect(await page.locator('.group-title').allTextContents()).toEqual(['Saturday, 18 May 2024', 'Saturday, 11 May 2024']);
      expect(await pilots()).toEqual(['Bruno', 'Ana', 'Kenji Watanabe']);

      // The vehicle filter goes to the list route: only the AiM export names one.
      await page.getByRole('combobox', { name: 'All vehicles' }).click();
      await page.getByRole('option', { name: 'SFJ' }).click();
      await page.waitForURL(/vehicle=SFJ/);
      await expect.poll(() => pilots()).toEqual(['Kenji Watanabe']);
      await page.getByRole('button', { name: 'Clear all' }).click();
      await expect.poll(() => rows.count()).toBe(3);

      // By track in one list: descending first, then ascending; the two of one track newest first.
      await page.getByRole('combobox', { name: 'Group' }).click();
      await page.getByRole('option', { name: 'Group: None' }).click();
      await page.getByRole('combobox', { name: 'Sort' }).click();
      await page.getByRole('option', { name: 'Sort: Track' }).click();
      await page.waitForURL(/sort_by=track/);
      await expect.poll(() => pilots()).toEqual(['Kenji Watanabe', 'Bruno', 'Ana']);
      await page.getByRole('button', { name: 'Descending' }).click();
      await page.waitForURL(/sort_dir=asc/);
      await expect.poll(() => pilots()).toEqual(['Bruno', 'Ana', 'Kenji Watanabe']);
      await page.reload();
      await expect.poll(() => pilots()).toEqual(['Bruno', 'Ana', 'Kenji Watanabe']);
      expect(await page.locator('.group-title').count()).toBe(0);
      await page.getByText('Showing 1-3 of 3').waitFor();

      // A row's menu opens from the pointer and from the keyboard, and opens no session.
      const menuButtons = page.getByRole('button', { name: 'Session actions' });
      await menuButtons.nth(0).click();
      await page.getByRole('menuitem', { name: 'Archive' }).waitFor();
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });
      await menuButtons.nth(1).focus();
      await page.keyboard.press('Enter');
      await page.getByRole('menuitem', { name: 'Delete' }).waitFor();
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });
      expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Session actions');
      expect(page.url()).toMatch(/#\/sessions\?/);
      expect(problems).toEqual([]);
      await context.close();
    } finally {
      await imported.stop();
    }
  });

  it('shows the first page of a library of 10k sessions, drawing only the rows in view, and reports how long it takes', { timeout: 90_000 }, async () => {
    const large = await startServer(['--sessions', '10000']);
    try {
      const { context, page, problems } = await openPage(live.browser, large);
      const answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/sessions');
      // Timed in the page from the route change to the frame that shows the first rows; the
      // test's own polling would add its delays.
      await page.evaluate(() => {
        const marks = { start: performance.now(), firstRows: 0 };
        (window as unknown as { listMarks: typeof marks }).listMarks = marks;
        new MutationObserver((_, observer) => {
          if (document.querySelectorAll('.session-row').length === 0) return;
          observer.disconnect();
          requestAnimationFrame(() => setTimeout(() => (marks.firstRows = performance.now() - marks.start), 0));
        }).observe(document.body, { childList: true, subtree: true });
        location.hash = '#/sessions';
      });
      await page.getByText('Showing 1-500 of 10000').waitFor();
      const marks = await page.waitForFunction(() => {
        const m = (window as unknown as { listMarks: { firstRows: number } }).listMarks;
        return m.firstRows > 0 ? m : null;
      });
      const { firstRows } = (await marks.jsonValue())!;
      // The one-second target is a figure to read, not a verdict: a loaded machine would
      // fail a timed check for reasons that are not the page's.
      console.info(`sessions list over 10000 sessions: first rows on screen after ${Math.round(firstRows)} ms (target 1000 ms)`);

      // Only the rows in view and a margin are drawn; the rest of the page is space of their
      // height, so the scroll bar spans the whole page.
      const rows = page.locator('.session-row');
      const drawn = await rows.count();
      expect(drawn).toBeGreaterThan(5);
      expect(drawn).toBeLessThan(100);
      const ids = () => rows.evaluateAll((els) => els.map((el) => (el as HTMLElement).dataset.sessionId!));
      const firstIds = await ids();
      const scroller = page.locator('.page');
      const scrolled = async (top: number) => {
        await scroller.evaluate((el, y) => el.scrollTo(0, y), top);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      };
      // The page's last row, at the end of the scroll: the 500th of the list's order.
      await scrolled(1e7);
      await expect.poll(async () => (await ids()).length).toBeLessThan(100);
      const order = ((await (await answer).json()) as { sessions: { id: string }[] }).sessions;
      expect(order.length).toBe(500);
      const lastIds = await ids();
      expect(lastIds.at(-1)).toBe(order[499]!.id);
      expect(lastIds.some((id) => firstIds.includes(id))).toBe(false);
      expect(firstIds).toEqual(order.slice(0, firstIds.length).map((r) => r.id));
      // The rows are not laid out by the table: a row drawn on scrolling has its cells under
      // the column heads and as wide, the track column taking what the others leave, every
      // cell as tall as its row, and shows them.
      const geometry = await page.evaluate(() => {
        const box = (el: Element) => el.getBoundingClientRect();
        const round = (x: number) => Math.round(x * 100) / 100;
        const table = box(document.querySelector('.sessions-table')!);
        const heads = [...document.querySelectorAll('.sessions-table thead th')].map((th) => [round(box(th).left), round(box(th).width)]);
        const view = box(document.querySelector('.page')!);
        const row = [...document.querySelectorAll('.session-row')].find((r) => box(r).top >= view.top && box(r).bottom <= view.bottom)!;
        const cells = [...row.children].map((td) => [round(box(td).left), round(box(td).width)]);
        return {
          heads,
          cells,
          right: round(table.right),
          texts: [...row.children].map((td) => (td as HTMLElement).innerText.trim()),
          tall: [...row.children].every((td) => Math.abs(box(td).height - (box(row).height - 1)) < 0.01),
        };
      });
      expect(geometry.cells).toEqual(geometry.heads);
      expect(geometry.heads.at(-1)![0]! + geometry.heads.at(-1)![1]!).toBeCloseTo(geometry.right, 1);
      expect(geometry.tall).toBe(true);
      const [date, track, , , , , , laps, best, video] = geometry.texts;
      for (const text of [date, track, laps, best, video]) expect(text).not.toBe('');
      await page.getByText('Showing 1-500 of 10000').waitFor();
      await scrolled(0);
      await expect.poll(ids).toEqual(firstIds);

      // The keyboard moves past the drawn rows: Tab from the first row's first button goes on
      // through rows that were not drawn when it started, each scrolled into view.
      await rows.first().locator('button').first().focus();
      for (let i = 0; i < 2 * drawn + 20; i++) await page.keyboard.press('Tab');
      const focused = await page.evaluate(() => (document.activeElement?.closest('[data-session-id]') as HTMLElement | null)?.dataset.sessionId ?? null);
      expect(focused).not.toBeNull();
      expect(firstIds).not.toContain(focused);
      const inView = await page.evaluate(() => {
        const box = document.activeElement!.getBoundingClientRect();
        const view = document.querySelector('.page')!.getBoundingClientRect();
        return box.top >= view.top && box.bottom <= view.bottom;
      });
      expect(inView).toBe(true);
      // Shift+Tab from below the list, with its top in view, reaches the page's last row as it
      // did with every row drawn; Tab from there leaves the list.
      await scrolled(0);
      await page.locator('.paging-controls button, .paging-controls [role="combobox"]').first().focus();
      await page.keyboard.press('Shift+Tab');
      const rowOf = () => page.evaluate(() => (document.activeElement?.closest('[data-session-id]') as HTMLElement | null)?.dataset.sessionId ?? null);
      await expect.poll(rowOf).toBe(order[499]!.id);
      await page.keyboard.press('Tab');
      await expect.poll(rowOf).toBeNull();

      // A selection outlives its row leaving the drawing and coming back.
      await scrolled(0);
      await page.getByRole('button', { name: 'Edit', exact: true }).click();
      // Edit mode draws cards in a window of this width: any drawn session.
      const drawnRows = page.locator('[data-session-id]');
      const box = drawnRows.first().getByRole('checkbox');
      await box.click();
      await page.getByText('1 selected').waitFor();
      const cardIds = () => drawnRows.evaluateAll((els) => els.map((el) => (el as HTMLElement).dataset.sessionId!));
      await scrolled(1e7);
      await expect.poll(async () => (await cardIds()).includes(firstIds[0]!)).toBe(false);
      await scrolled(0);
      await expect.poll(async () => (await cardIds())[0]).toBe(firstIds[0]);
      await expect.poll(() => drawnRows.first().getByRole('checkbox').getAttribute('aria-checked')).toBe('true');
      await page.getByText('1 selected').waitFor();
      expect(problems).toEqual([]);
      await context.close();
    } finally {
      await large.stop();
    }
  });
});
