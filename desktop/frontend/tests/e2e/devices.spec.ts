// The Devices screen against the test server's fake MyChron on 127.0.0.1: the logger is found,
// its sessions listed with the newest worth importing ticked, two downloaded and imported, and
// the driver of the new logger asked for.
import { describe, expect, it } from 'vitest';
import { callCommand, openPage, serverAndBrowser } from './harness';

const live = serverAndBrowser(['--logger']);

describe('the devices screen', () => {
  it('finds the logger, lists and downloads sessions and asks who drove', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/devices');
    await page.getByRole('heading', { name: 'Devices' }).waitFor();
    await page.getByRole('button', { name: 'Find devices' }).click();
    await page.getByText('MyChron at 127.0.0.1').waitFor();
    await page.getByText('MyChron5 Kart 7').waitFor();
    await page.getByText('1 device', { exact: true }).waitFor();

    await page.getByRole('button', { name: 'List sessions' }).click();
    await page.getByText('The 5 newest sessions are selected. 3 more are not in the library yet; tick them to download them too.').waitFor();
    const rows = page.locator('.device-table tbody tr');
    expect(await rows.count()).toBe(10);
    const row = (name: string) => page.locator('.device-table tbody tr', { hasText: name });
    expect(await row('a_0099.xrz').locator('.device-state').textContent()).toBe('Too small to be a session');
    expect(await row('a_0098.hrz').locator('.device-state').textContent()).toBe('Downloaded before');
    // The logger's "d/m/yyyy" in the display date format, its hour padded.
    expect(await row('a_0101.xrz').locator('td').nth(2).textContent()).toBe('03/05/2025');
    expect(await row('a_0101.xrz').locator('td').nth(3).textContent()).toBe('09:05:00');

    const box = (name: string) => page.getByRole('checkbox', { name: `Select ${name}` });
    for (const newest of ['a_0108.xrz', 'a_0107.xrz', 'a_0106.xrz', 'a_0105.xrz', 'a_0104.xrz'])
      expect(await box(newest).getAttribute('aria-checked'), newest).toBe('true');
    expect(await box('a_0103.xrz').getAttribute('aria-checked')).toBe('false');
    expect(await box('a_0099.xrz').getAttribute('aria-checked')).toBe('false');
    for (const off of ['a_0106.xrz', 'a_0105.xrz', 'a_0104.xrz']) await box(off).click();

    await page.getByRole('button', { name: 'Download selected (2)' }).click();
    // One after the other in the list's order, with the bytes so far and a bar.
    await page.getByText('Downloading 1 of 2: a_0107.xrz').waitFor();
    await row('a_0107.xrz').getByText(/^Downloading \d+\.\d of 1\.0 MB$/).waitFor();
    await row('a_0107.xrz').getByRole('progressbar').waitFor();
    expect(await row('a_0108.xrz').locator('.device-state').textContent()).toBe('Queued');
    await row('a_0108.xrz').getByText(/^Imported, \d+ laps$/).waitFor({ timeout: 30_000 });
    expect(await row('a_0107.xrz').locator('.device-state').textContent()).toMatch(/^Imported, \d+ laps$/);

    // The new logger has no driver: the prompt asks, and the name goes to its sessions.
    const prompt = page.getByRole('dialog');
    await prompt.waitFor();
    expect(await prompt.textContent()).toContain('MyChron 005bbdb9');
    await prompt.getByRole('textbox').fill('Lucía Pérez');
    await prompt.getByRole('button', { name: 'Save' }).click();
    await prompt.waitFor({ state: 'detached' });
    const sessions = await callCommand<{ driver_name?: string | null; original_filename?: string }[]>(live.server, 'list_sessions', {});
    expect(sessions.length).toBe(2);
    for (const s of sessions) expect(JSON.stringify(s)).toContain('Lucía Pérez');

    // Listed again, the two are in the library.
    await page.getByRole('button', { name: 'List sessions' }).click();
    await row('a_0108.xrz').getByText('Already here').waitFor();
    expect(await box('a_0108.xrz').getAttribute('aria-checked')).toBe('false');
    expect(problems).toEqual([]);
    await context.close();
  });

  it('stops during the second of four downloads', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/devices');
    await page.getByRole('button', { name: 'Find devices' }).click();
    await page.getByRole('button', { name: 'List sessions' }).click();
    const row = (name: string) => page.locator('.device-table tbody tr', { hasText: name });
    const box = (name: string) => page.getByRole('checkbox', { name: `Select ${name}` });
    await box('a_0101.xrz').waitFor();
    const four = ['a_0101.xrz', 'a_0102.xrz', 'a_0103.xrz', 'a_0104.xrz'];
    for (const name of ['a_0101.xrz', 'a_0102.xrz', 'a_0103.xrz', 'a_0104.xrz', 'a_0105.xrz', 'a_0106.xrz']) {
      const on = (await box(name).getAttribute('aria-checked')) === 'true';
      if (on !== four.includes(name)) await box(name).click();
    }
    await page.getByRole('button', { name: 'Download selected (4)' }).click();
    await page.getByText('Downloading 2 of 4: a_0102.xrz').waitFor({ timeout: 30_000 });
    await row('a_0102.xrz').getByText(/^Downloading \d+\.\d of 1\.0 MB$/).waitFor();
    await page.getByRole('button', { name: 'Stop' }).click();
    await row('a_0102.xrz').getByText('Stopped').waitFor({ timeout: 30_000 });
    expect(await row('a_0101.xrz').locator('.device-state').textContent()).toMatch(/^Imported, \d+ laps$/);
    expect(await row('a_0103.xrz').locator('.device-state').textContent()).toBe('');
    expect(await row('a_0104.xrz').locator('.device-state').textContent()).toBe('');
    // The driver is known from the first run: nobody is asked again.
    await page.waitForTimeout(500);
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(problems).toEqual([]);
    await context.close();
  });
});
