// The library's attach dialog in the real page: the recording's candidate sessions first,
// then the rest of the library, each entry opening the align screen for the pair.
import { describe, expect, it } from 'vitest';
import type { Route } from 'playwright-core';
import { openPage, serverAndBrowser } from './harness';
import { ROWS, SESSION_ID, answerReads, libraryInfo, librarySessions } from './library-answers';

const live = serverAndBrowser();

const RECORDING = '7a1b2c3d-0000-4000-8000-0000000000aa';
const GONE = '7a1b2c3d-0000-4000-8000-0000000000bb';
const [, second, third, fourth, fifth, sixth] = ROWS.map((r) => r.id);

function recordings() {
  return [
    // Recorded on the morning of 18 May in Japan; linked to the third session already.
    { id: RECORDING, camera_model: 'HERO12 Black', recorded_at: '2024-05-18T01:55:00Z', on_disk: true, sessions: [third], linked_sessions: [{ session_id: third, zone: 'Asia/Tokyo' }] },
    { id: GONE, camera_model: 'camera', recorded_at: '2024-04-27T00:30:00Z', on_disk: false, sessions: [], linked_sessions: [] },
  ];
}

const rows = () => librarySessions();
const byId = (id: string) => rows().find((r) => r.id === id)!;

describe('the attach dialog of the library', () => {
  it('lists the unlinked candidates, marked when of the same day, then the other sessions newest first', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    const asked: unknown[] = [];
    await answerReads(
      context,
      {
        list_sessions: rows(),
        library_info: libraryInfo(),
        list_recordings_cmd: recordings(),
        candidate_sessions: (route: Route) => (asked.push(route.request().postDataJSON()), [byId(fourth!), byId(third!), byId(second!)]),
      },
      {},
    );
    await page.goto(`${live.server.url}#/library`);
    const table = page.locator('.recordings-table');
    await table.waitFor();
    // A recording whose files are gone offers no attaching.
    expect(await table.locator(`[data-recording="${GONE}"]`).getByRole('button', { name: 'Attach to a session' }).count()).toBe(0);
    await table.locator(`[data-recording="${RECORDING}"]`).getByRole('button', { name: 'Attach to a session' }).click();

    const dialog = page.getByRole('dialog', { name: 'Attach this video to a session' });
    const entries = dialog.locator('.attach-entry');
    await entries.first().waitFor();
    expect(asked).toEqual([{ recordingId: RECORDING }]);
    expect(await entries.evaluateAll((list) => list.map((e) => e.getAttribute('data-session')))).toEqual([second, fourth, SESSION_ID, fifth, sixth]);
    const same = entries.filter({ hasText: 'Same day' });
    expect(await same.evaluateAll((list) => list.map((e) => e.getAttribute('data-session')))).toEqual([second]);
    const first = entries.first();
    expect(await first.locator('.attach-entry-pilot').textContent()).toBe('Marisol Echeverría-Villanueva');
    expect(await first.locator('.attach-entry-laps').textContent()).toBe('12 laps');
    expect(await first.locator('.attach-entry-best').textContent()).toBe('1:00.877');
    expect(await entries.nth(3).locator('.attach-entry-pilot').textContent()).toBe('Unknown driver');
    expect(problems).toEqual([]);

    await entries.nth(1).click();
    await expect.poll(() => decodeURIComponent(new URL(page.url()).hash)).toBe(`#/recordings/${RECORDING}/align?session=${fourth}`);
    await context.close();
  });

  it('says when the sessions could not be read or there is none, and Cancel closes it', async () => {
    const refuse = (route: Route) => route.fulfill({ status: 500, contentType: 'text/plain', body: 'The library is not available.' }).then(() => undefined);
    const cases = [
      { name: 'a failed read', sessions: rows(), candidates: refuse as unknown, text: 'The sessions could not be read: The library is not available.' },
      { name: 'nothing to attach to', sessions: [byId(third!)], candidates: [] as unknown, text: 'No session in the library to attach this video to yet.' },
    ];
    for (const c of cases) {
      const { context, page } = await openPage(live.browser, live.server);
      await answerReads(context, { list_sessions: c.sessions, library_info: libraryInfo(), list_recordings_cmd: recordings(), candidate_sessions: c.candidates }, {});
      await page.goto(`${live.server.url}#/library`);
      await page.locator(`[data-recording="${RECORDING}"]`).getByRole('button', { name: 'Attach to a session' }).click();
      const dialog = page.getByRole('dialog', { name: 'Attach this video to a session' });
      await dialog.getByText(c.text).waitFor();
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });
      await context.close();
    }
  });
});
