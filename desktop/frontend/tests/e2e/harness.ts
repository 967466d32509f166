// Starts the test-only loopback server of the program and Debian's Chromium for the browser
// tests. Both are stopped by the tests' afterAll; the server also stops by itself once its
// standard input closes, so a test run that dies leaves nothing behind.
import { execFile, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, expect } from 'vitest';
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from 'playwright-core';

export interface TestServer {
  // The page's address: "http://127.0.0.1:<port>/?token=<token>".
  readonly url: string;
  // The logger files the server wrote into its folder (with "--logger-files").
  readonly files: readonly string[];
  // The fake cloud's address and its account (with "--cloud").
  readonly cloud: { baseUrl: string; email: string; password: string } | null;
  stop(): Promise<void>;
}

const START_MS = 60_000;
// How long the debugger may take to read where a server that did not start waits.
const THREADS_MS = 40_000;
// What a hook that starts a server waits for: as long as a start may take on a loaded machine,
// not the shorter default of every hook.
export const SERVER_HOOK_MS = START_MS + THREADS_MS + 10_000;

// Where each thread of a server that has not printed its address waits, from the debugger
// where the machine has one: whether it hangs or already serves is otherwise not known.
function threadsOf(pid: number | undefined): Promise<string> {
  if (pid === undefined) return Promise.resolve('');
  const args = ['-p', String(pid), '-batch', '-iex', 'set debuginfod enabled off', '-ex', 'thread apply all bt 30'];
  return new Promise((resolve) => {
    execFile('gdb', args, { timeout: THREADS_MS, maxBuffer: 16 << 20 }, (error, stdout) => {
      resolve(error && !stdout ? '' : `\nits threads:\n${stdout}`);
    });
  });
}

// `args`: "--logger-files" for synthetic logger files to import, "--sessions", "<count>" for a
// library already holding that many sessions. `env` adds to the server's environment (the map
// key setting "VELMORA_MAP_KEY").
export async function startServer(args: string[] = [], env: Record<string, string> = {}): Promise<TestServer> {
  const program = process.env.VELMORA_TEST_SERVER;
  if (!program) throw new Error('VELMORA_TEST_SERVER names no test server; run these tests through ctest');
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  const files: string[] = [];
  let cloud: TestServer['cloud'] = null;
  let log = '';
  let printed = '';
  child.stderr.on('data', (chunk: Buffer) => {
    log += chunk.toString();
  });
  let stopping = false;
  const ended = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  // A server that ends while its tests still use it leaves them only "connection refused":
  // say how it ended and what it wrote last, where the failing tests' output is read.
  child.once('exit', (code, signal) => {
    if (!stopping) console.error(`the test server ended on its own (code ${code}, signal ${signal}); its last words:\n${log.slice(-4000)}`);
  });
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => {
      void threadsOf(child.pid).then((threads) => {
        child.kill('SIGKILL');
        reject(new Error(`the test server did not start:\n${log}\nits standard output:\n${printed}${threads}`));
      });
    }, START_MS);
    createInterface({ input: child.stdout }).on('line', (line) => {
      printed += `${line}\n`;
      const file = /^velmora test server file: (.+)$/.exec(line);
      if (file) files.push(file[1]!);
      const fake = /^velmora test server cloud: (\S+) (\S+) (\S+)$/.exec(line);
      if (fake) cloud = { baseUrl: fake[1]!, email: fake[2]!, password: fake[3]! };
      const ready = /^velmora test server: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)$/.exec(line);
      if (ready) {
        clearTimeout(timer);
        resolve(ready[1]!);
      }
    });
    void ended.then(() => {
      clearTimeout(timer);
      reject(new Error(`the test server ended before it listened:\n${log}`));
    });
  });
  return {
    url,
    files,
    cloud,
    stop: async () => {
      stopping = true;
      child.stdin.end();
      const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await ended;
      clearTimeout(killer);
    },
  };
}

// Calls a command of the program as the page's bridge does; throws with the command's error.
export async function callCommand<T>(server: TestServer, name: string, args: unknown): Promise<T> {
  const address = new URL(server.url);
  const response = await fetch(`${address.origin}/ipc/${name}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${address.searchParams.get('token')}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const body: unknown = await response.json();
  if (!response.ok) throw new Error(`${name}: ${JSON.stringify(body)}`);
  return body as T;
}

export function launchBrowser(): Promise<Browser> {
  // Chromium's sandbox refuses to start as root; everyone else keeps it.
  const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  return chromium.launch({
    executablePath: process.env.VELMORA_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: asRoot ? ['--no-sandbox'] : [],
  });
}

// The longest one step of a browser case may take.
export const STEP_TIMEOUT_MS = 15_000;

export interface OpenPage {
  context: BrowserContext;
  page: Page;
  // Uncaught errors of the page and the content security policy's refusals.
  problems: string[];
}

// Opens the page at a hash route in a fresh context (storage of its own) and waits for the frame.
export async function openPage(browser: Browser, server: TestServer, route = '', options: BrowserContextOptions = {}): Promise<OpenPage> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-GB', ...options });
  // A step that fails says which, well before the test's own time runs out; a busy machine
  // (CI beside other builds) may take many seconds over one step.
  context.setDefaultTimeout(STEP_TIMEOUT_MS);
  const page = await context.newPage();
  const problems: string[] = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.text().includes('Content Security Policy')) problems.push(`policy: ${message.text()}`);
  });
  await page.goto(route === '' ? server.url : `${server.url}#${route}`);
  await page.locator('.frame').waitFor();
  return { context, page, problems };
}

// One test server and one browser shared by the specs of a file: started together before the
// first spec and stopped after the last.
export function serverAndBrowser(args: string[] = [], env: Record<string, string> = {}): { readonly server: TestServer; readonly browser: Browser } {
  const live = {} as { server: TestServer; browser: Browser };
  beforeAll(async () => {
    [live.server, live.browser] = await Promise.all([startServer(args, env), launchBrowser()]);
  }, SERVER_HOOK_MS);
  afterAll(async () => {
    await live.browser?.close();
    await live.server?.stop();
  });
  return live;
}

// The menu's change to Spanish as the user makes it, with the back end's answers stood in for:
// the choice is kept and read back as the program would.
export async function chooseSpanishFromMenu(context: BrowserContext, page: Page): Promise<void> {
  let choice: string | null = null;
  await context.route(/\/ipc\/choose_language$/, async (route) => {
    choice = (route.request().postDataJSON() as { language: string }).language;
    await route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  await context.route(/\/ipc\/language_state$/, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ choice }) }));
  await page.getByRole('button', { name: 'Language: English' }).click();
  await page.getByRole('menuitem', { name: /Español/ }).click();
  await page.getByRole('button', { name: 'Idioma: Español' }).waitFor();
  expect(choice).toBe('es');
}
