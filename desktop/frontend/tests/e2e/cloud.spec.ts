// The Cloud screen and the assistant panel against the real back end. The parts that need the
// cloud commands in the test server skip, saying so, while the server lacks them.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createServer, type AddressInfo } from 'node:net';
import type { Browser } from 'playwright-core';
import { launchBrowser, openPage, SERVER_HOOK_MS, startServer, type TestServer } from './harness';
import { answerReads } from './library-answers';

let browser: Browser;
let server: TestServer;

beforeAll(async () => {
  [browser, server] = await Promise.all([launchBrowser(), startServer(['--account'])]);
}, SERVER_HOOK_MS);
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

  it.each([
    ['English', 'en-US', { server: 'Server', email: 'Email', password: 'Password', signIn: 'Sign in' }, 'This computer cannot reach the cloud.'],
    ['Spanish', 'es-ES', { server: 'Servidor', email: 'Correo electrónico', password: 'Contraseña', signIn: 'Iniciar sesión' }, 'Este ordenador no puede conectar con la nube.'],
  ] as const)('says in %s that the cloud is out of reach when a sign-in gets no answer, and shows no transport text', async (_name, locale, labels, sentence) => {
    // A port of this computer that nothing listens on.
    const port = await new Promise<number>((done) => {
      const probe = createServer().listen(0, '127.0.0.1', () => {
        const { port: free } = probe.address() as AddressInfo;
        probe.close(() => done(free));
      });
    });
    const { context, page, problems } = await openPage(browser, server, '/cloud', { locale });
    try {
      const signIn = page.getByRole('button', { name: labels.signIn, exact: true });
      await signIn.waitFor();
      await page.getByLabel(labels.server).fill(`http://127.0.0.1:${port}/api/v1`);
      await page.getByLabel(labels.email, { exact: true }).fill('a@example.com');
      await page.getByLabel(labels.password, { exact: true }).fill('secret-password');
      await signIn.click();
      const alert = page.locator('.cloud-sign-in').getByRole('alert');
      await alert.waitFor({ timeout: 20_000 });
      expect((await alert.textContent())?.trim()).toBe(sentence);
      expect(problems).toEqual([]);
    } finally {
      await context.close();
    }
  }, 40_000);
});

// Signed in against the fake cloud of the test server: the account card, a sync that meets
// edits made elsewhere, the session the cloud asks to check, the sessions not on this
// computer and their download, and the sign-out.
// Signed in with nothing left to upload while the cloud is out of reach: the chrome says the
// cloud is offline and its sync word does not call it synced, in either language.
describe('the chrome of the cloud screen while the cloud is out of reach', () => {
  it.each([
    { name: 'in English', locale: 'en-GB', offline: 'Offline', away: 'Waiting for the cloud', synced: 'Synced' },
    { name: 'in Spanish', locale: 'es-ES', offline: 'Sin conexión', away: 'Esperando a la nube', synced: 'Sincronizado' },
  ])('says no "synced" $name', async ({ locale, offline, away, synced }) => {
    const { context, page, problems } = await openPage(browser, server, '', { locale });
    const counts = { pending: 0, uploaded: 4, duplicate: 0, needs_review: 0, failed: 0 };
    await answerReads(
      context,
      {
        cloud_reach_status: { state: 'offline' },
        cloud_status: { auth_state: 'signed_in', base_url: 'https://cloud.example/api/v1', email: 'ana@example.com', password_change_required: false, last_sync_at: null, tracks_synced_at: null, counts },
      },
      {},
    );
    await page.goto(`${server.url}#/cloud`);
    await page.reload();
    const chrome = page.locator('header.chrome');
    await chrome.locator('.status-cloud').getByText(offline, { exact: true }).waitFor();
    await chrome.getByText(away, { exact: true }).waitFor();
    expect(await chrome.locator('.cloud-dot-ok').count()).toBe(0);
    expect(await chrome.innerText()).not.toContain(synced);
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('the cloud screen against the fake cloud', () => {
  let cloudServer: TestServer;
  beforeAll(async () => {
    cloudServer = await startServer(['--cloud']);
  }, SERVER_HOOK_MS);
  afterAll(async () => {
    await cloudServer?.stop();
  });

  it('signs in, syncs, shows the cards to check and settle, downloads and hides, and signs out', async () => {
    const account = cloudServer.cloud;
    expect(account).not.toBeNull();
    const { context, page, problems } = await openPage(browser, cloudServer, '/cloud');
    context.setDefaultTimeout(15000);
    try {
      await page.getByText('Sign in to see your sessions in the cloud.').waitFor();
      // The address of the last sign-in is offered.
      expect(await page.getByLabel('Server').inputValue()).toBe(account!.baseUrl);
      await page.getByLabel('Email').fill(account!.email);
      await page.getByLabel('Password').fill('not-the-password');
      await page.getByRole('button', { name: 'Sign in' }).click();
      await page.locator('.cloud-sign-in [role=alert]').waitFor();
      expect(await page.getByLabel('Password').inputValue()).toBe('');
      await page.getByLabel('Password').fill(account!.password);
      await page.getByRole('button', { name: 'Sign in' }).click();

      const card = page.locator('.cloud-account');
      await card.getByText(`Signed in as ${account!.email} to 127.0.0.1`).waitFor();

      // Needs a check: the cloud's copy beside this computer's session.
      const review = page.locator('.cloud-review').first();
      await review.getByText('The cloud holds a session at Lonato').waitFor();
      await review.getByText('Match 87 %.').waitFor();
      await review.getByRole('cell', { name: 'a_0042.xrk' }).first().waitFor();

      // Sessions in the cloud that are not here.
      const rows = page.locator('.cloud-rows .cloud-row');
      await expect.poll(() => rows.count()).toBe(3);
      await page.getByText('3 sessions in the cloud are not on this computer.').waitFor();
      const row = (n: number) => page.locator(`.cloud-row[data-cloud-id="c1000000-0000-4000-8000-00000000000${n}"]`);
      const old = row(3);
      await old.getByText('Cannot be downloaded.').waitFor();

      // The sync meets the edits made elsewhere: one card per group, each value in its shape.
      await page.getByRole('button', { name: 'Sync now' }).click();
      await page.locator('.cloud-sync-result').waitFor();
      await page.getByRole('heading', { name: 'Changed in two places' }).waitFor();
      const sentences = page.locator('.cloud-conflict p:nth-child(2)');
      await expect.poll(() => sentences.count(), { timeout: 15000 }).toBeGreaterThanOrEqual(10);
      // The names the values refer to arrive after the cards.
      const all = async () => (await sentences.allInnerTexts()).join('\n');
      for (const expected of [
        /Label: kept "Heat 2" from the web, .*\. Replaced "Heat 2 with new tyres" from this computer, /,
        /Class: kept "Senior" from the web, .*Replaced "OK-Junior" from this computer/,
        /Session type: kept "Race" .*Replaced "Qualifying"/,
        /Clock correction: kept "-2\.4 s" .*Replaced "1\.5 s"/,
        /Track: kept "Back yard" .*Replaced "Franciacorta"/,
        /Weather: kept Dry .*Replaced Wet/,
        /Driver: .*Replaced "Bruno" from this computer/,
        /Archive: kept not archived .*Replaced archived/,
        /Lap 2 role: could not be matched to a lap after the laps were cut again\. It was "Out lap"\./,
        /Date of birth: kept 15\/03\/1994 .*Replaced 14\/03\/1994/,
        /Name: kept "Ana María Ruiz Soto" .*Replaced "Ana Ruiz"/,
        // Body values stay hidden until the driver's privacy choice allows them.
        /Height: kept a value hidden for now .*Replaced a value hidden for now/,
        /Nationalities: kept Spain · Argentina .*Replaced Spain/,
        /Tyres: kept Red, MG .*Replaced White, Vega/,
        /Engine make: the cloud refused "Home-made"\. Engine makes are chosen from the cloud's list\./,
      ])
        await expect.poll(all).toMatch(expected);
      expect(await all()).not.toMatch(/[{}[\]]/);
      await page.getByRole('button', { name: 'Restore "Heat 2 with new tyres"' }).waitFor();
      expect(await page.locator('.cloud-conflict').getByRole('link', { name: 'Choose a lap' }).getAttribute('href')).toMatch(/^#\/sessions\/[0-9a-f-]{36}$/);
      await page.getByRole('button', { name: 'Dismiss' }).click();
      await expect.poll(async () => (await sentences.allInnerTexts()).join('\n')).not.toContain('Engine make');

      // A download with its progress, then the row leaves the list.
      // Every row is checked at first: only the recording that imports stays checked.
      await row(2).getByRole('checkbox').click();
      await page.getByRole('button', { name: 'Download 1 session' }).click();
      await page.locator('.cloud-progress').getByText(/Downloading 1 of 1 · [\d.]+ of [\d.]+ MB/).waitFor();
      await page.locator('.cloud-progress [role=progressbar]').waitFor();
      await expect.poll(() => page.locator('.cloud-progress').count(), { timeout: 30000 }).toBe(0);
      await expect.poll(() => row(1).count()).toBe(0);

      // Hide both sessions left, then show them again.
      await old.getByRole('button', { name: 'Hide' }).click();
      await expect.poll(() => old.count()).toBe(0);
      await row(2).getByRole('button', { name: 'Hide' }).click();
      await page.getByText('All sessions in the cloud are on this computer, except 2 hidden sessions.').waitFor();
      await page.getByRole('button', { name: 'Show them' }).click();
      await expect.poll(() => rows.count()).toBe(2);

      // A search by track reads the list again (the fake cloud does not filter it).
      await page.getByLabel('Track name').fill('  Lonato  ');
      await page.getByRole('button', { name: 'Refresh' }).click();
      await expect.poll(() => rows.count()).toBe(2);

      await page.getByRole('button', { name: 'Sign out' }).click();
      await page.getByText('Sign in to see your sessions in the cloud.').waitFor();
      expect(await page.locator('.cloud-review').count()).toBe(0);
      expect(problems).toEqual([]);
    } finally {
      await context.close();
    }
  }, 120_000);
});

// Signed in with the program's background tasks over the fake cloud: the status line follows
// the sign-in as the status task sees it, and the assistant chats with the cloud.
describe('signed in, with the status task, the server check and the periodic sync', () => {
  let live: TestServer;
  beforeAll(async () => {
    live = await startServer(['--cloud', '--background-tasks']);
  }, SERVER_HOOK_MS);
  afterAll(async () => {
    await live?.stop();
  });

  it('shows the sign-in on the status line and chats with the assistant', async () => {
    const account = live.cloud;
    expect(account).not.toBeNull();
    const { context, page, problems } = await openPage(browser, live, '/cloud');
    context.setDefaultTimeout(15000);
    try {
      const status = page.locator('.status-cloud');
      await expect.poll(() => status.getAttribute('aria-label')).toBe('Signed out');
      await page.getByLabel('Email').fill(account!.email);
      await page.getByLabel('Password').fill(account!.password);
      await page.getByRole('button', { name: 'Sign in' }).click();
      await page.locator('.cloud-account').getByText(`Signed in as ${account!.email} to 127.0.0.1`).waitFor();
      // The status task asks the cloud whether it answers, and the status line follows.
      await expect.poll(() => status.getAttribute('aria-label'), { timeout: 20000 }).toBe('Online');

      await page.evaluate(() => {
        location.hash = '#/library';
      });
      await page.getByRole('button', { name: 'Assistant', exact: true }).click();
      await page.getByText('Try asking:').waitFor();
      expect(await page.locator('.assistant-signin').count()).toBe(0);
      // The library gives no context: no "Context:" line, and no clear button without messages.
      expect(await page.locator('.assistant-context').count()).toBe(0);
      const head = page.locator('.right-panel-head');
      expect(await head.getByRole('button', { name: 'Clear conversation' }).count()).toBe(0);
      const input = page.getByRole('textbox', { name: 'Ask about your data...' });
      await input.fill('How did my <b>best</b> lap change?');
      await input.press('Enter');
      await page.locator('.assistant-user', { hasText: 'How did my <b>best</b> lap change?' }).waitFor();
      const reply = page.locator('.assistant-reply').last();
      await expect.poll(() => reply.getAttribute('data-streaming'), { timeout: 20000 }).toBe('false');
      await reply.getByText(/came down by about/).waitFor();
      expect(await reply.innerText()).not.toMatch(/^Error:/);
      expect(await page.locator('.assistant-user b').count()).toBe(0);

      // The column's header clears the conversation; a track's page names it as the context.
      await head.getByRole('button', { name: 'Clear conversation' }).click();
      await page.getByText('Try asking:').waitFor();
      expect(await page.locator('.assistant-user').count()).toBe(0);
      expect(await head.getByRole('button', { name: 'Clear conversation' }).count()).toBe(0);
      await page.evaluate(() => {
        location.hash = '#/tracks/5b0c6f3e-7d21-4a8e-9c4b-2f1d0e6a9b31';
      });
      await expect.poll(() => page.locator('.assistant-context').textContent()).toBe('Context: Track 5b0c6f3e...');

      // The sign-out reaches the status line the same way.
      await page.evaluate(() => {
        location.hash = '#/cloud';
      });
      await page.getByRole('button', { name: 'Sign out' }).click();
      await page.getByText('Sign in to see your sessions in the cloud.').waitFor();
      await expect.poll(() => status.getAttribute('aria-label'), { timeout: 20000 }).toBe('Signed out');
      expect(problems).toEqual([]);
    } finally {
      await context.close();
    }
  }, 120_000);
});
