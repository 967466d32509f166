// The Settings screen against the real back end: the date format, the language and the tyre
// makes are kept in the library and come back after the test server restarts over the same
// folder; the text size applies at once.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openPage, startServer } from './harness';

const folder = mkdtempSync(path.join(tmpdir(), 'velmora-settings-'));
const args = ['--account', '--preferences', '--data-dir', folder];
let browser: Browser;

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  rmSync(folder, { recursive: true, force: true });
});

function isoToday(): string {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

describe('the settings screen', () => {
  it('keeps the date format, the language and the tyre makes after a restart', async () => {
    const first = await startServer(args);
    try {
      const { context, page, problems } = await openPage(browser, first, '/settings');
      await page.getByRole('heading', { name: 'Settings' }).waitFor();

      await page.getByRole('radio', { name: '125%' }).click();
      expect(await page.evaluate(() => document.documentElement.getAttribute('data-text-size'))).toBe('125');
      // The theme chosen here is the one the title bar's menu names.
      await page.getByRole('radio', { name: 'Paper' }).click();
      expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('paper');
      await page.locator('header.chrome button[title*="Paper"]').waitFor();

      // A tyre make with blanks around and inside is stored once, in one spelling.
      const add = page.getByRole('textbox', { name: 'Add a make' });
      await add.waitFor();
      await add.fill('  Le   Cont  ');
      await page.getByRole('button', { name: 'Add', exact: true }).click();
      await page.getByRole('button', { name: 'Remove Le Cont' }).waitFor();
      await add.fill('le cont');
      await page.getByRole('button', { name: 'Add', exact: true }).click();
      await expect.poll(() => add.inputValue()).toBe('');
      expect(await page.getByRole('button', { name: /^Remove le cont$/i }).count()).toBe(1);
      await add.fill('x'.repeat(101));
      await page.getByRole('button', { name: 'Add', exact: true }).click();
      await page.getByText('The name of a make is longer than 100 characters.').waitFor();

      // A format choice reloads the page in the new format.
      await page.getByRole('radio', { name: isoToday() }).click();
      await page.waitForFunction(() => document.querySelector('[role="radio"][aria-checked="true"]') !== null);
      await expect.poll(() => page.getByRole('radio', { name: isoToday() }).getAttribute('aria-checked'), { timeout: 8000 }).toBe('true');

      await page.getByRole('radio', { name: 'Español' }).click();
      await page.getByRole('heading', { name: 'Ajustes' }).waitFor();
      expect(problems).toEqual([]);
      await context.close();
    } finally {
      await first.stop();
    }

    const second = await startServer(args);
    try {
      const { context, page } = await openPage(browser, second, '/settings');
      await page.getByRole('heading', { name: 'Ajustes' }).waitFor();
      expect(await page.getByRole('radio', { name: isoToday() }).getAttribute('aria-checked')).toBe('true');
      await page.getByRole('button', { name: 'Quitar Le Cont' }).waitFor();
      await context.close();
    } finally {
      await second.stop();
    }
  }, 90_000);

  it('links back to a session named by a plain id and not to any other', async () => {
    const server = await startServer(['--preferences']);
    try {
      const { context, page } = await openPage(browser, server, '/settings?session=abc-123');
      await page.getByRole('link', { name: '< Back to the session' }).waitFor();
      expect(await page.getByRole('link', { name: '< Back to the session' }).getAttribute('href')).toContain('/sessions/abc-123');
      await page.goto(`${server.url}#/settings?session=a%2Fb`);
      await page.getByRole('heading', { name: 'Settings' }).waitFor();
      expect(await page.getByRole('link', { name: '< Back to the session' }).count()).toBe(0);
      await context.close();
    } finally {
      await server.stop();
    }
  });

  it('words the tyre makes refusals of the back end in Spanish', async () => {
    // Signed out: a name the back end reads as wrong is refused for its name, any other for the sign-in.
    const server = await startServer(['--preferences']);
    try {
      const { context, page, problems } = await openPage(browser, server, '/settings', { locale: 'es-ES' });
      const add = page.getByRole('textbox', { name: 'Añadir una marca' });
      await add.waitFor();
      const alert = page.locator('.settings-make-form + .screen-error');
      for (const [name, sentence] of [
        ['Pi\u200Brelli', 'El nombre de una marca no puede contener un salto de línea ni otro carácter invisible.'],
        ['Pirelli', 'Inicia sesión en la nube en este ordenador para usar esto.'],
      ] as const) {
        await add.fill(name);
        await page.getByRole('button', { name: 'Añadir', exact: true }).click();
        await expect.poll(() => alert.textContent()).toBe(sentence);
      }
      expect(problems).toEqual([]);
      await context.close();
    } finally {
      await server.stop();
    }
  });
});
