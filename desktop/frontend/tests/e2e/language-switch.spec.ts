// A change of language from the menu words the session page, the lap page and the compare
// screen as a fresh start in that language words them: every visible word, title and label the
// same, and the back end hears of the new language.
import { describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { callCommand, chooseSpanishFromMenu, openPage, serverAndBrowser, type TestServer } from './harness';

const live = serverAndBrowser(['--logger-files', '--track']);

async function apiGet<T>(server: TestServer, p: string): Promise<T> {
  const address = new URL(server.url);
  const response = await fetch(`${address.origin}/api/v1${p}`, { headers: { 'X-Velmora-Token': address.searchParams.get('token')! } });
  return (await response.json()) as T;
}

interface Routes {
  session: string;
  lap: string;
  compare: string;
}

let routes: Promise<Routes> | null = null;
function prepare(): Promise<Routes> {
  routes ??= (async () => {
    const reports = await callCommand<{ outcome: string; session_id: string }[]>(live.server, 'import_paths', { files: live.server.files, driverName: null });
    const id = reports[0]!.session_id;
    const detail = await apiGet<{ track_id: string; laps: { id: string; lap_type: string }[] }>(live.server, `/sessions/${id}`);
    const [first, second] = detail.laps.filter((l) => l.lap_type === 'racing');
    return {
      session: `/sessions/${id}`,
      lap: `/sessions/${id}/laps/${first!.id}?view=analysis`,
      compare: `/compare?track_id=${detail.track_id}&laps=${first!.id},${second!.id}`,
    };
  })();
  return routes;
}

// The page's words: its visible text line by line, then every title, label and placeholder.
function words(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const frame = document.querySelector('.frame') as HTMLElement;
    const labels = [...frame.querySelectorAll('[title], [aria-label], [placeholder]')].flatMap((el) => ['title', 'aria-label', 'placeholder'].map((a) => el.getAttribute(a) ?? '').filter((v) => v !== ''));
    return [...frame.innerText.split('\n').filter((l) => l.trim() !== ''), '--', ...labels];
  });
}

// The words once the screen has stopped changing: the same twice in a row, half a second apart.
async function settledWords(page: Page): Promise<string[]> {
  let last = await words(page);
  for (let i = 0; i < 30; i++) {
    await page.waitForTimeout(500);
    const now = await words(page);
    if (JSON.stringify(now) === JSON.stringify(last)) return now;
    last = now;
  }
  return last;
}

// The menu's change as the user makes it, with the back end's answers stood in for: the choice
// is kept, and the page's telling of its language is heard.
async function chooseSpanish(context: BrowserContext, page: Page, told: string[]): Promise<void> {
  await chooseSpanishFromMenu(context, page);
  await expect.poll(() => told.at(-1)).toBe('es');
}

async function hearTelling(context: BrowserContext): Promise<string[]> {
  const told: string[] = [];
  await context.route(/\/ipc\/report_language$/, async (route) => {
    told.push((route.request().postDataJSON() as { language: string }).language);
    await route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  return told;
}

const VIEWPORT = { width: 1440, height: 900 };

describe('a change of language from the menu', () => {
  it.each([
    // The chart's channel names and axis titles.
    { name: 'the session page', route: (r: Routes) => r.session, ready: '.telemetry-section .telemetry-chart', shown: ['Temp. escape', 'Velocidad GPS (km/h)', 'Temp. agua (°C)'] },
    // The map's badge, legend and adjustment.
    { name: 'the lap page', route: (r: Routes) => r.lap, ready: '.lap-dock .telemetry-chart', shown: ['Mapa de velocidad', 'Velocidad (km/h)', 'Ajustar'] },
    // The legend's lap labels.
    { name: 'the compare screen', route: (r: Routes) => r.compare, ready: '.compare-legend', shown: ['V1', 'V2'] },
  ])('words $name as a fresh Spanish start does', async ({ route, ready, shown }) => {
    const r = await prepare();
    const english = await openPage(live.browser, live.server, '', { viewport: VIEWPORT });
    const told = await hearTelling(english.context);
    await english.page.goto(`${live.server.url}#${route(r)}`);
    await english.page.locator(ready).first().waitFor();
    await settledWords(english.page);
    await chooseSpanish(english.context, english.page, told);
    const switched = await settledWords(english.page);
    expect(english.problems).toEqual([]);
    await english.context.close();

    const spanish = await openPage(live.browser, live.server, route(r), { viewport: VIEWPORT, locale: 'es-ES' });
    await spanish.page.locator(ready).first().waitFor();
    const fresh = await settledWords(spanish.page);
    expect(spanish.problems).toEqual([]);
    await spanish.context.close();
    expect(switched).toEqual(fresh);
    for (const word of shown) expect(fresh).toContain(word);
  }, 90_000);
});
