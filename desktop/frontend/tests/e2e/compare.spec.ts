// The Compare screen in the real page over imported recordings: from the landing page through
// the lap picker to the delta chart, with the cursor following the pointer on the charts and
// the map, and the time a hover takes to draw with four laps (reported in the test's output).
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { callCommand, openPage, serverAndBrowser } from './harness';
import { answerReads } from './library-answers';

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

// The first racing lap of Ana's and of Bruno's session, and their track.
async function racingLaps(): Promise<{ track: string; sessions: string[]; laps: string[] }> {
  const address = new URL(live.server.url);
  const get = async <T,>(p: string) => (await (await fetch(`${address.origin}/api/v1${p}`, { headers: { 'X-Velmora-Token': address.searchParams.get('token')! } })).json()) as T;
  const list = await callCommand<{ id: string; pilot: string | null }[]>(live.server, 'list_sessions', {});
  const sessions = ['Ana', 'Bruno'].map((p) => list.find((s) => s.pilot === p)!.id);
  const details = await Promise.all(sessions.map((id) => get<{ track_id: string; laps: { id: string; lap_type: string }[] }>(`/sessions/${id}`)));
  return { track: details[0]!.track_id, sessions, laps: details.map((d) => d.laps.find((l) => l.lap_type === 'racing')!.id) };
}

// The synthetic recordings carry a GPS start the program does not count as checked against
// their device clocks; the context vouches for them, so the replay runs on their GPS tracks.
async function vouchForClocks(context: import('playwright-core').BrowserContext) {
  await context.route('**/api/v1/compare/context**', async (route) => {
    const response = await route.fetch();
    const body = (await response.json()) as { members?: { gps_start_utc?: string | null; sync_fidelity?: string }[] };
    for (const m of body.members ?? []) if (m.gps_start_utc) m.sync_fidelity = 'gps';
    await route.fulfill({ response, json: body });
  });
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

  it('at ten laps offers no way to add one more, and the first remaining lap becomes the reference', async () => {
    const { context, page } = await openPage(live.browser, live.server, '');
    const track = '7c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e';
    const session = '7c1d2e3f-4a5b-4c6d-8e7f-000000000001';
    const ids = Array.from({ length: 11 }, (_, i) => `7c1d2e3f-4a5b-4c6d-8e7f-1000000000${String(i).padStart(2, '0')}`);
    const lap = (id: string, i: number) => ({
      lap_id: id,
      session_id: session,
      session_date: '2024-05-18',
      session_name: 'Ring',
      lap_number: i + 2,
      lap_time_ms: 60_000 + i * 100,
      driver_name: 'Ana Ruiz',
      driver_short_name: 'ANA',
      data: [0, 1, 2].map((k) => ({ distance_meters: k * 500, elapsed_seconds: k * 30, gps_lat: 45 + k * 1e-3, gps_lon: 9, channels: { rpm: 9000 + k } })),
    });
    const asked: { reference: string | null; laps: string | null }[] = [];
    await answerReads(
      context,
      {},
      {
        '/compare/telemetry': (route: import('playwright-core').Route) => {
          const q = new URL(route.request().url()).searchParams;
          asked.push({ reference: q.get('reference'), laps: q.get('lap_ids') });
          const wanted = (q.get('lap_ids') ?? '').split(',');
          return { align_by: q.get('align_by'), common_channels: [{ key: 'rpm', label: 'RPM', unit: null }], laps: wanted.map((id) => lap(id, ids.indexOf(id))) };
        },
        '/compare/delta': (route: import('playwright-core').Route) => {
          const q = new URL(route.request().url()).searchParams;
          const wanted = (q.get('lap_ids') ?? '').split(',').filter((id) => id !== q.get('reference'));
          return { reference_lap_id: q.get('reference'), deltas: wanted.map((id, i) => ({ lap_id: id, lap_number: i, session_name: 'Ring', total_delta_seconds: 0.1, points: [{ position: 0, delta_seconds: 0 }, { position: 1000, delta_seconds: 0.1 * (i + 1) }] })) };
        },
        '/compare/sessions': {
          sessions: [
            {
              id: session, name: 'Ring', date: '2024-05-18', session_time: '10:00:00', start_utc: null, utc_offset_minutes: null, track_name: 'Ring', track_short_name: null,
              track_city: null, driver_short_name: 'ANA', pilot: 'Ana Ruiz', kart_profile_name: null, session_type: null, class: null, label: null, lap_count: 12,
              best_lap_id: ids[0], best_lap_time_ms: 60_000, racing_laps: ids.map((id, i) => ({ id, lap_number: i + 2, lap_time_ms: 60_000 + i * 100 })),
            },
          ],
        },
      },
    );
    await page.goto(`${live.server.url}#/compare?track_id=${track}&laps=${ids.slice(0, 10).join(',')}`);
    await page.locator('.compare-legend li[data-lap]').nth(9).waitFor();
    expect(await page.getByRole('button', { name: 'Add Laps' }).isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: 'Own best' }).isDisabled()).toBe(true);
    expect(await page.getByTitle('Add laps to the comparison').isDisabled()).toBe(true);

    await page.goto(`${live.server.url}#/compare?track_id=${track}&laps=${ids.slice(0, 10).join(',')}&picker=open`);
    const dialog = page.getByRole('dialog', { name: 'Add laps' });
    await dialog.getByText('Maximum of 10 laps reached. Return to the comparison and remove a lap to add another.').waitFor();
    await dialog.locator('.compare-picker-laps li').nth(10).waitFor();
    expect(await dialog.locator('.compare-picker-laps li').nth(10).getByRole('button', { name: 'Add', exact: true }).isDisabled()).toBe(true);
    await dialog.getByRole('button', { name: 'Return to comparison' }).click();
    await dialog.waitFor({ state: 'detached' });

    // Removing the reference lap makes the first remaining lap the reference.
    await page.locator(`.compare-legend li[data-lap="${ids[0]}"]`).getByTitle('Remove lap').click();
    await expect.poll(() => asked[asked.length - 1]).toEqual({ reference: ids[1], laps: ids.slice(1, 10).join(',') });
    expect(await page.getByRole('button', { name: 'Add Laps' }).isEnabled()).toBe(true);
    await context.close();
  });

  it('draws the traces with the lap line setting and fits a replay whose GPS track holds one fix 0.45° away', async () => {
    await importRecordings();
    const { track, sessions, laps } = await racingLaps();
    const { context, page, problems } = await openPage(live.browser, live.server, '');
    // One wild fix in the first recording's track, 50 km north of the circuit.
    await vouchForClocks(context);
    await context.route(new RegExp(`/api/v1/sessions/${sessions[0]}/gps-track`), async (route) => {
      const response = await route.fetch();
      const body = (await response.json()) as { points: { lat: number }[] };
      body.points[40] = { ...body.points[40]!, lat: body.points[40]!.lat + 0.45 };
      await route.fulfill({ response, json: body });
    });
    await page.evaluate(() => localStorage.setItem('velmora.map.lapLineWidth', '4'));
    await page.goto(`${live.server.url}#/compare?track_id=${track}&laps=${laps.join(',')}`);
    const traces = page.locator('svg[aria-label="Selected lap GPS traces"] path');
    await traces.nth(1).waitFor();
    // The drawing's stroke "compareLapSvg": the lap line setting's width, 0.85 opaque.
    expect(await traces.evaluateAll((els) => els.map((e) => [e.getAttribute('stroke-width'), e.getAttribute('stroke-opacity')]))).toEqual([
      ['4', '0.85'],
      ['4', '0.85'],
    ]);

    await page.getByRole('radio', { name: 'Full session' }).click();
    const drawing = page.locator('svg.full-session-map');
    await drawing.locator('polyline').nth(1).waitFor();
    // Each kart's circuit fills the drawing rather than a dot beside the wild fix.
    const box = (await drawing.boundingBox())!;
    for (const line of await drawing.locator('polyline').all()) expect((await line.boundingBox())!.height).toBeGreaterThan(box.height * 0.5);
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it('offers the lap comparison when fewer than two karts of the replay have a GPS track', async () => {
    await importRecordings();
    const { track, sessions, laps } = await racingLaps();
    const { context, page, problems } = await openPage(live.browser, live.server, '');
    await vouchForClocks(context);
    await context.route(new RegExp(`/api/v1/sessions/${sessions[1]}/gps-track`), async (route) => {
      const response = await route.fetch();
      await route.fulfill({ response, json: { ...((await response.json()) as object), points: [] } });
    });
    await page.goto(`${live.server.url}#/compare?track_id=${track}&laps=${laps.join(',')}&replay=session`);
    const alert = page.getByRole('alert').filter({ hasText: 'The real-time replay needs at least two karts whose start times Velmora knows to the second.' });
    await alert.waitFor();
    expect(await page.getByText('Could not load replay data').count()).toBe(0);
    await alert.getByRole('button', { name: 'Compare laps instead' }).click();
    await expect.poll(() => page.url()).not.toContain('replay=session');
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it('says why the comparison cannot be read', async () => {
    const { context, page } = await openPage(live.browser, live.server, '');
    await context.route(/\/api\/v1\/compare\/(telemetry|delta)/, (route) =>
      route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: 'All laps must be from the same track' }) }),
    );
    await page.goto(`${live.server.url}#/compare?track_id=7c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e&laps=a,b`);
    await page.getByRole('alert').filter({ hasText: 'All laps must be from the same track' }).waitFor();
    await context.close();
  });
});
