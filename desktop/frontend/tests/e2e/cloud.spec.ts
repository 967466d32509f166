// The Cloud screen and the assistant panel against the real back end. The parts that need the
// cloud commands in the test server skip, saying so, while the server lacks them.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openPage, startServer, type TestServer } from './harness';

let browser: Browser;
let server: TestServer;

beforeAll(async () => {
  [browser, server] = await Promise.all([launchBrowser(), startServer(['--account'])]);
});
afterAll(async () => {
  await browser?.close();
  await server?.stop();
});

// Whether the test server answers a command at all: an unknown name is answered 404.
async function hasCommand(name: string, args: unknown = {}): Promise<boolean> {
  const address = new URL(server.url);
  const response = await fetch(`${address.origin}/ipc/${name}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${address.searchParams.get('token')}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  await response.arrayBuffer();
  return response.status !== 404;
}

describe('the assistant panel', () => {
  it('signed out points to the Cloud screen; signed in, a chat that cannot run answers as text', async () => {
    const { context, page, problems } = await openPage(browser, server, '/library');
    try {
      await page.getByRole('button', { name: 'Assistant', exact: true }).click();
      const panel = page.locator('.assistant-panel, .assistant-signin').first();
      await panel.waitFor();
      if (await page.locator('.assistant-signin').count()) {
        const link = page.locator('.assistant-signin').getByRole('link', { name: 'Cloud' });
        expect(await link.getAttribute('href')).toBe('#/cloud');
        await link.click();
        await page.waitForFunction(() => location.hash === '#/cloud');
        expect(problems).toEqual([]);
        return;
      }
      await page.getByText('Try asking:').waitFor();
      const input = page.getByRole('textbox', { name: 'Ask about your data...' });
      await input.fill('<b>Which</b> laps?');
      await input.press('Enter');
      await page.locator('.assistant-user', { hasText: '<b>Which</b> laps?' }).waitFor();
      if (!(await hasCommand('assistant_chat_cancel', { requestId: 'probe' }))) {
        await page.locator('.assistant-reply', { hasText: 'Error: The assistant is not available right now.' }).waitFor();
      } else {
        await expect.poll(() => page.locator('.assistant-reply').getAttribute('data-streaming'), { timeout: 15000 }).toBe('false');
      }
      expect(await page.locator('.assistant-panel b').count()).toBe(0);
      expect(problems).toEqual([]);
    } finally {
      await context.close();
    }
  });
});

describe('the cloud screen', () => {
  it('shows the account state and, signed out, the sign-in form that refuses plain http to another host', async ({ skip }) => {
    if (!(await hasCommand('cloud_status'))) {
      console.warn('the cloud screen test skips: the test server has no cloud_status command');
      skip();
    }
    const { context, page, problems } = await openPage(browser, server, '/cloud');
    try {
      await page.getByRole('heading', { name: 'Cloud', exact: true }).waitFor();
      await page.getByRole('heading', { name: 'Sessions in the cloud' }).waitFor();
      if (await page.getByRole('button', { name: 'Sign in' }).count()) {
        await page.getByLabel('Server').fill('http://cloud.example');
        await page.getByLabel('Email').fill('a@example.com');
        await page.getByLabel('Password').fill('secret-password');
        await page.getByRole('button', { name: 'Sign in' }).click();
        await page.getByText('The server address needs https, so that the password is not sent in the clear.').waitFor();
        expect(await page.getByLabel('Password').inputValue()).toBe('');
        await page.getByText('Sign in to see your sessions in the cloud.').waitFor();
      } else if (await hasCommand('cloud_sessions_not_here', { trackQuery: null })) {
        await page.getByRole('button', { name: 'Sync now' }).waitFor();
        await page.locator('.cloud-sessions p').first().waitFor();
      } else {
        await page.getByRole('button', { name: 'Sync now' }).waitFor();
      }
      expect(problems).toEqual([]);
    } finally {
      await context.close();
    }
  });
});
