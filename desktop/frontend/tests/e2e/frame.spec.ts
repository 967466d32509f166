// The frame of the real page, served by the program's loopback test server with its real
// command dispatcher: it loads, navigates, switches language and shows the not-here screen.
import type { Route } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openPage, serverAndBrowser } from './harness';

const live = serverAndBrowser();

const RAIL = ['Dashboard', 'Sessions', 'Track log', 'Tracks', 'Weather', 'Compare', 'Karts', 'Drivers', 'Library', 'Devices', 'Cloud'];

describe('the frame', () => {
  it('loads with its rail, its title bar and the window controls, under the policy', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    expect(await page.title()).toBe('Velmora');
    expect(await page.locator('html').getAttribute('data-theme')).toBe('dark');

    const rail = page.getByRole('navigation');
    for (const name of RAIL) await expect(rail.getByRole('link', { name, exact: true }).isVisible()).resolves.toBe(true);
    await expect(rail.getByRole('link', { name: 'Health' }).count()).resolves.toBe(0);
    expect(await rail.getByRole('link', { name: 'Dashboard', exact: true }).getAttribute('aria-current')).toBe('page');

    const chrome = page.locator('header.chrome');
    expect(await chrome.getAttribute('data-drag-region')).not.toBeNull();
    expect((await chrome.boundingBox())?.height).toBe(40);
    for (const name of ['Minimize', 'Maximize', 'Close']) {
      await expect(chrome.getByRole('button', { name, exact: true }).isVisible()).resolves.toBe(true);
    }

    // A window control travels as a shell operation, which the program answers.
    const [answer] = await Promise.all([
      page.waitForResponse((r) => r.url().includes('/ipc/shell%3Awindow.minimize')),
      chrome.getByRole('button', { name: 'Minimize', exact: true }).click(),
    ]);
    expect(answer.status()).toBe(200);
    expect(await answer.text()).toBe('null');

    const policy = (await page.request.get(live.server.url)).headers()['content-security-policy'] ?? '';
    expect(policy).toMatch(/^default-src 'self'; script-src 'self'; /);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('navigates by the rail and by back and forward', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server);
    const rail = page.getByRole('navigation');
    const back = page.getByRole('button', { name: 'Back', exact: true });
    const forward = page.getByRole('button', { name: 'Forward', exact: true });
    expect(await back.isDisabled()).toBe(true);

    await rail.getByRole('link', { name: 'Sessions', exact: true }).click();
    await page.waitForURL(/#\/sessions$/);
    expect(await rail.getByRole('link', { name: 'Sessions', exact: true }).getAttribute('aria-current')).toBe('page');
    await rail.getByRole('link', { name: 'Library', exact: true }).click();
    await page.waitForURL(/#\/library$/);

    await back.click();
    await page.waitForURL(/#\/sessions$/);
    await back.click();
    await page.locator('.rail-item-active', { hasText: 'Dashboard' }).waitFor();
    expect(await back.isDisabled()).toBe(true);
    await forward.click();
    await page.waitForURL(/#\/sessions$/);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('shows the not-here screen for a route this computer has no screen for', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/health');
    await page.getByRole('heading', { name: 'This view is not on this computer yet.' }).waitFor();
    expect(await page.getByText('Open it in the web application.').isVisible()).toBe(true);
    await page.getByRole('link', { name: 'Back to the library' }).click();
    await page.waitForURL(/#\/library$/);
    expect(await page.getByRole('navigation').getByRole('link', { name: 'Library', exact: true }).getAttribute('aria-current')).toBe('page');
    expect(problems).toEqual([]);
    await context.close();
  });

  it('starts in the system’s language when none was chosen', async () => {
    const { context, page } = await openPage(live.browser, live.server, '/no-such-view', { locale: 'es-ES' });
    expect(await page.locator('html').getAttribute('lang')).toBe('es');
    await page.getByRole('navigation').getByRole('link', { name: 'Sesiones', exact: true }).waitFor();
    await page.getByRole('heading', { name: 'Esta vista todavía no está disponible en este ordenador.' }).waitFor();
    await context.close();
  });

  it('switches language: a refused choice keeps the page, a saved one re-renders it', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/no-such-view');
    const languageButton = page.getByRole('button', { name: 'Language: English' });

    // This build of the program has no language commands yet: the choice is refused.
    await languageButton.click();
    await page.getByRole('menuitem', { name: /Español/ }).click();
    await page.getByRole('alert').filter({ hasText: 'The language was not saved. Try again.' }).waitFor();

    // With the remembered choice kept for it, trying again reloads the page in that language.
    let choice: string | null = null;
    await context.route(/\/ipc\/choose_language$/, async (route: Route) => {
      choice = (route.request().postDataJSON() as { language: string }).language;
      await route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
    });
    await context.route(/\/ipc\/language_state$/, (route: Route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ choice }) }),
    );
    await page.getByRole('menuitem', { name: /Español/ }).click();
    await page.getByRole('button', { name: 'Idioma: Español' }).waitFor();
    expect(choice).toBe('es');
    expect(await page.locator('html').getAttribute('lang')).toBe('es');
    expect(page.url()).toMatch(/#\/no-such-view$/);
    await page.getByRole('navigation').getByRole('link', { name: 'Sesiones', exact: true }).waitFor();
    await page.getByRole('heading', { name: 'Esta vista todavía no está disponible en este ordenador.' }).waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });
  it('shows titles as the page’s own tooltips, which follow the title and close with a key or a click', async () => {
    const { context, page } = await openPage(live.browser, live.server);
    const tip = page.locator('.title-tip');
    const theme = page.getByRole('button', { name: 'Theme: Dark' });
    await theme.hover();
    await tip.filter({ hasText: /^Theme: Dark$/ }).waitFor();
    const [button, shown] = [await theme.boundingBox(), await tip.boundingBox()];
    // Below its button and inside the window.
    expect(shown!.y).toBeGreaterThanOrEqual(button!.y + button!.height);
    expect(shown!.x + shown!.width).toBeLessThanOrEqual(1280);
    await page.keyboard.press('Shift');
    await tip.waitFor({ state: 'detached' });

    // The chosen theme renames the button; its tip then says so, and a click closes it.
    await theme.click();
    await page.getByRole('menuitemradio', { name: 'Paper' }).or(page.getByRole('menuitem', { name: 'Paper' })).click();
    await page.mouse.move(640, 400);
    const paper = page.getByRole('button', { name: 'Theme: Paper' });
    await paper.hover();
    await tip.filter({ hasText: /^Theme: Paper$/ }).waitFor();
    await page.mouse.down();
    await tip.waitFor({ state: 'detached' });
    await page.mouse.up();
    await context.close();
  });
});
