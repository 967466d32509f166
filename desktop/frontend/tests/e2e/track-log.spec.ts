// The track log page against the real back end: the person asked for by the first save, typed
// readings in the kit's dialogs, a reload that shows them again, and their delete and restore.
import { describe, expect, it } from 'vitest';
import { openPage, serverAndBrowser } from './harness';

const live = serverAndBrowser(['--account']);

describe('the track log page', () => {
  it('adds readings through the local API and shows them again after a reload', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/sessions/day');
    await page.getByText('No readings yet').waitFor();
    // No one enters here yet: nothing to change.
    expect(await page.getByRole('button', { name: 'Change', exact: true }).count()).toBe(0);

    // Pressures wait for the account's unit: this back end keeps no preferences yet, so the
    // fields stay read-only and the form says the unit could not be read.
    await page.getByRole('button', { name: 'Type', exact: true }).click();
    const form = page.getByRole('dialog', { name: 'Type a reading' });
    await form.getByText('The pressure unit of this account could not be read.').waitFor();
    expect(await form.getByLabel('FL').getAttribute('readonly')).not.toBeNull();
    // The kit's dialog: it holds the focus, and Escape closes it.
    expect(await form.evaluate((dialog) => dialog.contains(document.activeElement))).toBe(true);
    await page.keyboard.press('Escape');
    await form.waitFor({ state: 'detached' });

    // The first reading saved asks who enters here; cancelling that cancels the save, and
    // saving the person goes on with the reading.
    await page.getByRole('button', { name: 'Type', exact: true }).click();
    await form.getByRole('tab', { name: 'Track and air' }).click();
    await form.getByLabel('Track temperature').fill('31');
    await form.getByRole('button', { name: 'Save' }).click();
    const who = page.getByRole('dialog', { name: 'Who enters here?' });
    await who.getByLabel('Name').fill('Ana Costa');
    await who.getByRole('button', { name: 'Cancel' }).click();
    await who.waitFor({ state: 'detached' });
    expect(await form.getByLabel('Track temperature').inputValue()).toBe('31');
    expect(await page.locator('.track-log-row').count()).toBe(0);
    await form.getByRole('button', { name: 'Save' }).click();
    await who.getByLabel('Name').fill('Ana Costa');
    const mechanic = who.getByLabel('Mechanic');
    await mechanic.check();
    // The chosen role is drawn in the kit's primary colour, as its check boxes are.
    await expect.poll(() => mechanic.evaluate((radio) => getComputedStyle(radio).borderTopColor)).toBe('rgb(232, 93, 4)');
    await who.getByRole('button', { name: 'Save' }).click();
    await form.waitFor({ state: 'detached' });
    await page.getByText('Entered as Ana Costa').waitFor();
    await page.locator('.track-log-detail', { hasText: 'Track 31 °C' }).waitFor();
    expect(await page.locator('.track-log-row .track-log-source').first().textContent()).toBe('Typed - Ana Costa');

    // An account that never chose a pressure unit has "bar".
    await page.route('**/ipc/formats_state', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ date_format: null, time_format: null, pressure_unit: null }) }),
    );
    await page.reload();
    await page.getByText('Entered as Ana Costa').waitFor();
    await page.getByRole('button', { name: 'Type', exact: true }).click();
    await form.getByText('bar', { exact: true }).waitFor();
    expect(await form.getByLabel('FL').getAttribute('readonly')).toBeNull();
    expect(await form.getByText('The pressure unit of this account could not be read.').count()).toBe(0);
    await form.getByRole('button', { name: 'Cancel' }).click();
    await page.unroute('**/ipc/formats_state');

    // Told the unit, the page takes pressures.
    await page.route('**/ipc/formats_state', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ pressure_unit: 'bar' }) }),
    );
    await page.reload();
    await page.getByText('Entered as Ana Costa').waitFor();
    await page.getByRole('button', { name: 'Type', exact: true }).click();
    await form.getByLabel('FL').fill('0.7');
    await form.getByLabel('RR').fill('0.72');
    await form.getByRole('button', { name: 'Save' }).click();
    await page.locator('.track-log-detail', { hasText: '0.72 bar' }).waitFor();

    await page.getByRole('button', { name: 'Type', exact: true }).click();
    await form.getByRole('tab', { name: 'Note' }).click();
    await form.getByLabel('Note', { exact: true }).fill('Rain expected after lunch');
    await form.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Rain expected after lunch').waitFor();

    await page.reload();
    await page.locator('.track-log-row').nth(2).waitFor();
    const details = await page.locator('.track-log-row .track-log-detail').allTextContents();
    expect(details).toContain('0.70  -  -  0.72 bar');
    expect(details).toContain('Rain expected after lunch');
    expect(await page.locator('.track-log-row .track-log-source').first().textContent()).toBe('Typed - Ana Costa');

    // An edit sends the changed values with the stamp it read.
    await page.locator('.track-log-open', { hasText: '0.72 bar' }).click();
    const detail = page.getByRole('dialog', { name: 'Cold pressures - bar' });
    expect(await detail.locator('dd').allTextContents()).toEqual(['0.70', '-', '-', '0.72']);
    await detail.getByRole('button', { name: 'Edit' }).click();
    await form.getByLabel('FL').fill('0.75');
    await form.getByLabel('Time').fill('9:30 am');
    await form.getByRole('button', { name: 'Save' }).click();
    await page.locator('.track-log-detail', { hasText: '0.75' }).waitFor();
    expect(await page.locator('.track-log-row .track-log-detail').allTextContents()).toContain('0.75  -  -  0.72 bar');

    // Deleting moves a reading to the log's trash, with its days left; restoring brings it back.
    await page.locator('.track-log-open').first().click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('alertdialog', { name: 'Delete this reading?' }).getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('button', { name: 'Deleted (1)' }).click();
    await page.getByText('30 days left').waitFor();
    await page.getByRole('button', { name: 'Restore' }).click();
    await page.getByRole('button', { name: 'Deleted (1)' }).waitFor({ state: 'detached' });
    expect(await page.locator('.track-log-row').count()).toBe(3);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('continues a creation whose answer was lost as an edit of the stored reading', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/sessions/day');
    await page.route('**/ipc/formats_state', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ pressure_unit: 'bar' }) }),
    );
    await page.reload();
    await page.getByText('Entered as Ana Costa').waitFor();
    // The first try reaches the back end, but its answer never comes back.
    let lost = false;
    await page.route('**/track-log/entries', async (route) => {
      if (route.request().method() !== 'POST' || lost) return route.fallback();
      lost = true;
      await route.fetch();
      await route.abort('connectionreset');
    });
    await page.getByRole('button', { name: 'Type', exact: true }).click();
    const form = page.getByRole('dialog', { name: 'Type a reading' });
    await form.getByRole('tab', { name: 'Hot pressures' }).click();
    await form.getByLabel('FL').fill('0.9');
    await form.getByRole('button', { name: 'Save' }).click();
    await form.getByRole('alert').waitFor();
    // A changed reading is a new edit of the same record: the back end says it exists, and
    // the page carries on with an edit of it.
    await form.getByLabel('RR').fill('0.95');
    await form.getByRole('button', { name: 'Save' }).click();
    await page.locator('.track-log-detail', { hasText: '0.90  -  -  0.95 bar' }).waitFor();
    expect(await page.locator('.track-log-row .track-log-form').allTextContents()).toContain('Hot pressures');
    expect(problems).toEqual([]);
    await context.close();
  });
});
