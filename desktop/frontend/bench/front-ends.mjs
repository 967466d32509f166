// What the front-end benchmarks share: the test server and the browser, the builds they
// measure side by side, and the page's long tasks.
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

// The test server of VELMORA_TEST_SERVER over a library of `sessions` sessions, once it
// answers; it ends when its input closes (`server.stdin.end()`).
export async function startServer(sessions) {
  const program = process.env.VELMORA_TEST_SERVER;
  if (!program) throw new Error('VELMORA_TEST_SERVER names no test server');
  const server = spawn(program, ['--sessions', String(sessions)], { stdio: ['pipe', 'pipe', 'ignore'] });
  const url = await new Promise((resolve) =>
    createInterface({ input: server.stdout }).on('line', (line) => {
      const m = /^velmora test server: (http\S+)$/.exec(line);
      if (m) resolve(m[1]);
    }),
  );
  return { server, url };
}

// Chromium of VELMORA_CHROMIUM (as root only without its sandbox, which root cannot have).
export function launchBrowser() {
  const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  return chromium.launch({ executablePath: process.env.VELMORA_CHROMIUM || '/usr/bin/chromium', args: asRoot ? ['--no-sandbox'] : [] });
}

const types = { html: 'text/html', js: 'text/javascript', mjs: 'text/javascript', css: 'text/css', woff2: 'font/woff2', svg: 'image/svg+xml', png: 'image/png' };

// The builds to measure, by name: the server's own (''), or those of FRONT_ENDS
// ("name=folder,…", folders from `vite build --outDir <folder>`, `server` for the server's).
export function frontEnds() {
  const variants = new Map([['server', '']]);
  if (process.env.FRONT_ENDS) {
    variants.clear();
    for (const item of process.env.FRONT_ENDS.split(',')) {
      const [name, folder] = item.split('=');
      variants.set(name, folder === 'server' ? '' : folder);
    }
  }
  return variants;
}

// The build's page and scripts stand in for the server's; the API stays the server's.
export async function serveBuild(context, folder) {
  if (!folder) return;
  await context.route(
    (u) => u.pathname === '/' || u.pathname === '/index.html' || u.pathname.startsWith('/assets/'),
    async (route) => {
      const path = new URL(route.request().url()).pathname;
      const file = `${folder}${path === '/' ? '/index.html' : path}`;
      const served = await route.fetch();
      const body = await readFile(file).catch(() => null);
      if (!body) return route.fulfill({ response: served });
      const headers = Object.fromEntries(Object.entries(served.headers()).filter(([k]) => !['content-length', 'content-encoding', 'etag'].includes(k)));
      await route.fulfill({ status: 200, body, headers: { ...headers, 'content-type': types[file.split('.').pop()] ?? 'application/octet-stream' } });
    },
  );
}

// A page of the build in `folder` (the server's own when empty) in a context of its own, its
// frame shown and its long tasks watched from then on; `prepare(context)` first sets up the
// answers the benchmark puts in the API's place.
export async function openBuild(browser, url, folder, prepare = async () => {}) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await prepare(context);
  await serveBuild(context, folder);
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(url);
  await page.locator('.frame').waitFor();
  await watchLongTasks(page);
  return { context, page };
}

// From now on the page keeps its long tasks in `window.longTasks` ({start, duration}).
export async function watchLongTasks(page) {
  await page.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.longTasks.push({ start: e.startTime, duration: e.duration });
    }).observe({ type: 'longtask', buffered: false });
  });
}
