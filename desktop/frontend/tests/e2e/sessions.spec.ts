// The Sessions page in the real page: filters and sorting through the list route, paging, the
// address of the view, and bulk edits whose write routes answer with the program's own sentence.
import type { Browser, Request } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, startServer, type TestServer } from './harness';
import { TRACK_ID, answerReads, filterOptions, listAnswer } from './library-answers';

let server: TestServer;
let browser: Browser;

beforeAll(async () => {
  [server, browser] = await Promise.all([startServer(), launchBrowser()]);
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
});

const reads = { '/sessions': listAnswer, '/sessions/filters': filterOptions(), '/sessions/trash': { total: 0 } };

function listQueries(requests: Request[]): URLSearchParams[] {
  return requests.filter((r) => new URL(r.url()).pathname === '/api/v1/sessions').map((r) => new URL(r.url()).searchParams);
}

describe('the sessions page', () => {
  it('groups by day, filters by track, sorts, and keeps the view in the address', async () => {
    const { context, page, problems } = await openPage(browser, server);
    await answerReads(context, { session_video_statuses: [] }, reads);
    const requests: Request[] = [];
    page.on('request', (r) => requests.push(r));
    await page.goto(`${server.url}#/sessions`);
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
    const { context, page } = await openPage(browser, server);
    await answerReads(context, { session_video_statuses: [] }, reads);
    await page.goto(`${server.url}#/sessions`);
    await page.locator('.session-row').first().waitFor();
    await page.getByRole('searchbox', { name: 'Search sessions...' }).fill('makuhari');
    await expect.poll(() => page.locator('.session-row').count()).toBe(2);
    await page.getByRole('searchbox', { name: 'Search sessions...' }).fill('nowhere at all');
    await page.getByText('No sessions match your filters.').waitFor();
    await context.close();
  });

  it('shows the write route’s own answer when a bulk change cannot be saved, never a success', async () => {
    const { context, page } = await openPage(browser, server);
    await answerReads(context, { session_video_statuses: [] }, { ...reads, '/tracks/known': [{ id: TRACK_ID, name: 'Fuji Speedway Short Circuit' }], '/drivers': [], '/kart-profiles': [] });
    await page.goto(`${server.url}#/sessions`);
    await page.getByRole('button', { name: 'Edit', exact: true }).click();
    await page.getByRole('checkbox', { name: /^Select Fuji Speedway Short Circuit - 18\/05\/2024, 14:05/ }).click();
    const bar = page.getByRole('region', { name: '1 selected' });
    await bar.getByRole('combobox', { name: 'Weather' }).click();
    await page.getByRole('option', { name: 'Weather: Wet' }).click();
    const [answer] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/api/v1/sessions/bulk-assign-weather')),
      bar.getByRole('button', { name: 'Apply to 1 session' }).click(),
    ]);
    expect(answer.status()).toBe(501);
    await bar.getByRole('alert').filter({ hasText: 'Weather was not saved. Editing is not available on this computer yet.' }).waitFor();
    await bar.getByRole('button', { name: 'Try again' }).waitFor();
    await context.close();
  });

  it.skip('filters and sorts the imported sessions of the real library, and shows the first page of 10k sessions within a second', async () => {
    // needs the list route and filter options of the local API (branch reads1) over an imported library
    const { context, page } = await openPage(browser, server);
    const started = Date.now();
    await page.goto(`${server.url}#/sessions`);
    await page.locator('.session-row').first().waitFor();
    const firstPageMs = Date.now() - started;
    console.info(`first page of the sessions list: ${firstPageMs} ms`);
    expect(firstPageMs).toBeLessThan(1000);
    await page.getByRole('combobox', { name: 'Sort' }).click();
    await page.getByRole('option', { name: 'Sort: Track' }).click();
    await page.waitForURL(/sort_by=track/);
    await context.close();
  });
});
