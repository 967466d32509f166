// The history input in the page: Alt+arrows and a sideways scroll step back and forward once per
// gesture; typing in a field and scrolling a control that moves sideways never navigate.
import { describe, expect, it } from 'vitest';
import { openPage, serverAndBrowser } from './harness';

const live = serverAndBrowser(['--account']);

describe('the history input', () => {
  it('steps back and forward with the keyboard and with one sideways swipe', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/trash');
    const path = () => page.evaluate(() => window.location.hash);
    await page.getByRole('heading', { name: 'Trash' }).waitFor();
    await page.evaluate(() => (window.location.hash = '#/settings'));
    await page.getByRole('heading', { name: 'Settings' }).waitFor();
    await page.evaluate(() => (window.location.hash = '#/devices'));
    await page.getByRole('heading', { name: 'Devices' }).waitFor();

    await page.keyboard.press('Alt+ArrowLeft');
    await expect.poll(path).toBe('#/settings');
    await page.keyboard.press('Alt+ArrowRight');
    await expect.poll(path).toBe('#/devices');

    // In a text field the keys are the field's.
    await page.keyboard.press('Alt+ArrowLeft');
    await expect.poll(path).toBe('#/settings');
    const field = page.getByRole('textbox', { name: 'Add a make' });
    await field.focus();
    await page.keyboard.press('Alt+ArrowLeft');
    await page.waitForTimeout(300);
    expect(await path()).toBe('#/settings');
    await field.blur();

    // One long sideways swipe over the page takes exactly one step.
    await page.mouse.move(640, 400);
    for (let i = 0; i < 12; i++) await page.mouse.wheel(-40, 0);
    await expect.poll(path).toBe('#/trash');
    await page.waitForTimeout(900);
    for (let i = 0; i < 6; i++) await page.mouse.wheel(40, 0);
    await expect.poll(path).toBe('#/settings');

    // A diagonal scroll never navigates.
    await page.waitForTimeout(900);
    for (let i = 0; i < 6; i++) await page.mouse.wheel(40, 40);
    await page.waitForTimeout(300);
    expect(await path()).toBe('#/settings');

    // On the first entry, back does nothing.
    await page.keyboard.press('Alt+ArrowLeft');
    await expect.poll(path).toBe('#/trash');
    await page.keyboard.press('Alt+ArrowLeft');
    await page.waitForTimeout(300);
    expect(await path()).toBe('#/trash');
    expect(problems).toEqual([]);
    await context.close();
  });
});
