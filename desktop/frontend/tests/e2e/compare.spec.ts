// The Compare screen in the real page over imported recordings: from the landing page through
// the lap picker to the delta chart, with the cursor following the pointer on the charts and
// the map, and the time a hover takes to draw with four laps (reported in the test's output).
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { callCommand, openPage, serverAndBrowser } from './harness';

const live = serverAndBrowser(['--logger-files', '--track']);

// Once per server, whichever test comes first.
let imported: Promise<void> | null = null;
function importRecordings(): Promise<void> {
  imported ??= importOnce();
  return imported;
}

async function importOnce() {
  const reports = await callCommand<{ outcome: string }[]>(live.server, 'import_paths', { files: live.server.files, driverName: null });
  expect(reports.map((r) => r.outcome)).toEqual(['imported', 'imported', 'imported']);
}

// Chooses a session of the picker by its driver and adds its laps by their numbers.
async function addLaps(page: Page, driver: string, laps: number[]) {
  const dialog = page.getByRole('dialog', { name: 'Add laps' });
  await dialog.getByRole('button', { name: new RegExp(`^Show laps for ${driver},`) }).click();
  const panel = dialog.locator('.compare-picker-laps');
  await panel.locator('strong', { hasText: driver }).waitFor();
  for (const n of laps) {
    const row = panel.locator('li', { hasText: `Lap ${n}` }).first();
    await row.getByRole('button', { name: 'Add', exact: true }).click();
    await row.getByRole('button', { name: 'Added' }).waitFor();
  }
}

// The x of the first cursor line of a chart, in its own units.
function cursorX(page: Page, chart: string) {
  return page.locator(`figure[aria-label="${chart}"] line.compare-cursor`).getAttribute('x1');
}

describe('the compare screen', () => {
  it('compares two laps of one session with one of another and follows the pointer', async () => {
    await importRecordings();
    const { context, page, problems } = await openPage(live.browser, live.server, '/compare');
    await page.getByRole('heading', { name: 'Lap Comparison' }).waitFor();
    await page.getByRole('listitem').filter({ hasText: 'Ring' }).first().waitFor();
    await page.getByText('No suggested comparisons at this track yet - pick laps manually.').waitFor();
    await page.getByRole('listitem').filter({ hasText: 'Pick laps manually' }).click();

    const dialog = page.getByRole('dialog', { name: 'Add laps' });
    await dialog.waitFor();
    await addLaps(page, 'Ana', [1, 2]);
    await addLaps(page, 'Bruno', [1]);
    await dialog.getByText('3 / 10 laps').waitFor();
    await dialog.getByRole('button', { name: 'Return to comparison' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(page.url()).not.toContain('picker=open');
    expect(new URL(page.url().replace('#', '')).searchParams.get('laps')?.split(',')).toHaveLength(3);

    // Three laps in the legend, the delta chart with a line for each lap against the reference,
    // and the traces on the map.
    await page.locator('figure[aria-label="Delta (s)"] path.compare-line').nth(1).waitFor({ state: 'attached' });
    expect(await page.locator('.compare-legend li[data-lap]').count()).toBe(3);
    expect(await page.locator('svg[aria-label="Selected lap GPS traces"] path').count()).toBeGreaterThanOrEqual(3);

    // The cursor follows the pointer across the delta chart, on every chart and on the map.
    const plot = page.locator('figure[aria-label="Delta (s)"] svg.compare-plot');
    const box = (await plot.boundingBox())!;
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
    await page.locator('figure[aria-label="Delta (s)"] line.compare-cursor').waitFor({ state: 'attached' });
    const first = Number(await cursorX(page, 'Delta (s)'));
    const pill = await page.locator('.compare-pill').textContent();
    expect(pill).toMatch(/^\d+\.\d m$/);
    await expect.poll(() => page.locator('circle.compare-marker').count()).toBe(3);
    const markerBefore = await page.locator('circle.compare-marker').first().getAttribute('cx');
    await page.mouse.move(box.x + box.width * 0.7, box.y + box.height / 2);
    await expect.poll(async () => Number(await cursorX(page, 'Delta (s)'))).toBeGreaterThan(first + box.width * 0.3);
    expect(await page.locator('.compare-pill').textContent()).not.toBe(pill);
    expect(await page.locator('circle.compare-marker').first().getAttribute('cx')).not.toBe(markerBefore);
    // Each lap against the reference has a row in the delta chart's cursor box.
    expect(await page.locator('figure[aria-label="Delta (s)"] .compare-cursor-box li').count()).toBe(2);

    // Leaving the charts clears the cursor.
    await page.mouse.move(box.x + box.width / 2, box.y - 200);
    await page.locator('line.compare-cursor').first().waitFor({ state: 'detached' });

    // The replay switches the axis to time and shows each lap's gap to the reference.
    await page.getByRole('button', { name: 'Play', exact: true }).click();
    await page.getByText('Replay is time-aligned from each lap’s start. Gaps show beside each driver above.').waitFor();
    await expect.poll(() => page.getByRole('button', { name: 'Time', exact: true }).getAttribute('aria-pressed')).toBe('true');
    await expect.poll(() => page.locator('.compare-legend .gap').count()).toBe(2);
    await page.getByRole('button', { name: 'Pause', exact: true }).click();
    expect(problems).toEqual([]);
    await context.close();
  });

  // The figure is reported, not checked: timings belong to the benchmarks.
  it('draws every hover move with four laps and reports the time it takes', async () => {
    await importRecordings();
    const { context, page } = await openPage(live.browser, live.server, '/compare');
    await page.getByRole('listitem').filter({ hasText: 'Pick laps manually' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add laps' });
    await addLaps(page, 'Ana', [1, 2]);
    await addLaps(page, 'Bruno', [1, 2]);
    await dialog.getByRole('button', { name: 'Return to comparison' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('figure[aria-label="Delta (s)"] path.compare-line').nth(2).waitFor({ state: 'attached' });
    const plot = page.locator('figure[aria-label="Delta (s)"] svg.compare-plot');
    await plot.scrollIntoViewIfNeeded();
    const box = (await plot.boundingBox())!;
    await page.mouse.move(box.x + 80, box.y + box.height / 2);
    await page.locator('line.compare-cursor').first().waitFor({ state: 'attached' });

    // Per move: the pointer handler's own time, plus the time from the start of the frame that
    // draws the move until the cursor line has changed. The cursor's frame callback is asked for
    // by the handler, so a callback asked for right after it runs in the same frame and is
    // given that frame's start time.
    const timings = await page.evaluate(
      async ({ left, width, top }) => {
        const svg = document.querySelector('figure[aria-label="Delta (s)"] svg.compare-plot')!;
        const out: number[] = [];
        for (let i = 0; i < 120; i += 1) {
          const x = left + 70 + ((i * 7) % Math.max(1, width - 100));
          await new Promise((resolve) => requestAnimationFrame(resolve));
          let changedAt = Number.NaN;
          const observer = new MutationObserver(() => {
            if (Number.isNaN(changedAt)) changedAt = performance.now();
          });
          observer.observe(svg, { attributes: true, subtree: true, childList: true });
          const before = performance.now();
          svg.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: top, bubbles: true }));
          const handler = performance.now() - before;
          const frameStart = await new Promise<number>((resolve) => requestAnimationFrame((t) => resolve(t)));
          // The observer's records are delivered as a microtask after the change.
          await Promise.resolve();
          observer.disconnect();
          if (!Number.isNaN(changedAt)) out.push(handler + Math.max(0, changedAt - frameStart));
        }
        return out;
      },
      { left: box.x, width: box.width, top: box.y + box.height / 2 },
    );
    expect(timings.length).toBeGreaterThan(100);
    const sorted = [...timings].sort((a, b) => a - b);
    const p95 = sorted[Math.floor(sorted.length * 0.95)]!;
    const mean = timings.reduce((s, t) => s + t, 0) / timings.length;
    console.log(`compare hover with 4 laps: mean ${mean.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms, max ${sorted[sorted.length - 1]!.toFixed(2)} ms`);
    await context.close();
  });

  it('saves a GPS adjustment of one recording, and keeps a refused one pending with its driver named', async () => {
    await importRecordings();
    const { context, page } = await openPage(live.browser, live.server, '/compare');
    await page.getByRole('listitem').filter({ hasText: 'Pick laps manually' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add laps' });
    await addLaps(page, 'Ana', [1]);
    await dialog.getByRole('button', { name: 'Return to comparison' }).click();
    await dialog.waitFor({ state: 'detached' });
    const sent: unknown[] = [];
    let refuse = false;
    await context.route(/\/api\/v1\/sessions\/[0-9a-f-]{36}$/, (route) => {
      if (route.request().method() !== 'PATCH') return route.continue();
      sent.push(route.request().postDataJSON());
      return refuse ? route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"The library is not available."}' }) : route.continue();
    });

    await page.getByRole('button', { name: 'Adjust trace' }).click();
    const panel = page.getByRole('group', { name: 'Adjust GPS' });
    await panel.getByRole('radio', { name: '1 m' }).click();
    await panel.getByText('The arrows move the chosen driver\'s line by 1 m.').waitFor();
    for (let i = 0; i < 3; i += 1) await panel.getByRole('button', { name: 'Move the line up' }).click();
    await panel.getByRole('button', { name: 'Save' }).click();
    await panel.waitFor({ state: 'detached' });
    expect(sent).toHaveLength(1);
    const body = sent[0] as { gps_offset_lat: number; gps_offset_lon: number };
    expect(body.gps_offset_lat * 111_320).toBeCloseTo(3, 5);
    expect(body.gps_offset_lon).toBeCloseTo(0, 9);

    refuse = true;
    await page.getByRole('button', { name: 'Adjust trace' }).click();
    await panel.getByRole('button', { name: 'Move the line right' }).click();
    await panel.getByRole('button', { name: 'Save' }).click();
    await panel.getByRole('alert').filter({ hasText: 'The adjustment was not saved for ANA L1.' }).waitFor();
    expect(await panel.getByRole('button', { name: 'Save' }).isEnabled()).toBe(true);
    await context.close();
  });
});
