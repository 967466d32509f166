// The session screens in a Spanish window: the set-up sheet's fields and corners, its steppers'
// placeholders and its "More" popover inside the window, the telemetry's channel chips, the lap
// times tile's best sectors and theoretical best, the dashboard's card of a file whose track is
// not known, and the compare screen's lap labels, units and figures.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { callCommand, openPage, serverAndBrowser } from './harness';
import { SESSION_ID, answerReads, sessionDetail, sessionReads } from './library-answers';

const live = serverAndBrowser(['--logger-files']);
const SPANISH = { locale: 'es-ES' };

let imported: Promise<string[]> | null = null;
function sessions(): Promise<string[]> {
  imported ??= callCommand<{ outcome: string; session_id: string }[]>(live.server, 'import_paths', { files: live.server.files, driverName: null }).then((r) =>
    r.filter((x) => x.outcome === 'imported').map((x) => x.session_id),
  );
  return imported;
}

// Whether each field's placeholder fits inside the field's text box, measured with the field's
// own font.
function placeholdersThatDoNotFit(page: Page, selector: string): Promise<string[]> {
  return page.locator(selector).evaluateAll((inputs) => {
    const canvas = document.createElement('canvas').getContext('2d')!;
    return (inputs as HTMLInputElement[]).flatMap((input) => {
      const style = getComputedStyle(input);
      canvas.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return canvas.measureText(input.placeholder).width > room ? [`${input.getAttribute('aria-label')}: ${input.placeholder}`] : [];
    });
  });
}

describe('the set-up sheet in Spanish', () => {
  it('names its corners, choices and fields in Spanish, fits its placeholders and keeps "More" inside the window', async () => {
    const [id] = await sessions();
    const { context, page, problems } = await openPage(live.browser, live.server, `/sessions/${id}`, { ...SPANISH, viewport: { width: 1280, height: 560 } });
    const grid = page.locator('.pressure-grid');
    await grid.waitFor();
    expect(await grid.locator('thead th').allTextContents()).toEqual(['', 'DI', 'DD', 'TI', 'TD']);
    await page.getByRole('textbox', { name: 'en frío DI', exact: true }).waitFor();
    expect(await placeholdersThatDoNotFit(page, '.stepper input, .pressure-cell input')).toEqual([]);

    const more = page.getByRole('button', { name: /^Más: neumáticos/ });
    // In the middle of the window: the popover is taller than the room on either side of its button.
    await page.evaluate(() => {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.startsWith('Más: neumáticos'))!;
      let box: HTMLElement | null = button.parentElement;
      while (box && box.scrollHeight <= box.clientHeight) box = box.parentElement;
      if (box) box.scrollTop += button.getBoundingClientRect().top - window.innerHeight / 2;
    });
    await more.click();
    const popover = page.getByRole('dialog', { name: 'Más campos del reglaje' });
    await popover.getByText('Chiclé principal').waitFor();
    const text = await popover.innerText();
    for (const spanish of ['Seco', 'Lluvia', 'Intermedio', 'Blando', 'Turquesa', 'Clasificación', 'Calentamiento', 'Posición de la aguja', 'Tornillo de aire (vueltas)', 'Chiclé de ralentí', 'Altura del flotador (mm)', 'Caída DI (grados)'])
      expect(text).toContain(spanish);
    for (const english of ['Dry', 'Intermediate', 'Soft', 'Qualifying', 'Warmup', 'Main Jet', 'Needle Position', 'Air Screw', 'Idle Jet', 'Float Height', 'Camber']) expect(text).not.toContain(english);
    await page.waitForTimeout(300);
    const box = (await popover.boundingBox())!;
    // Below the 40-pixel window chrome.
    expect(box.y).toBeGreaterThanOrEqual(40);
    expect(box.y + box.height).toBeLessThanOrEqual(560);
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('the session page in Spanish', () => {
  it('names the raw channel chips in Spanish, labels the best sectors as the charts do and writes an equal theoretical best without a sign', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '', SPANISH);
    const points = Array.from({ length: 40 }, (_, i) => ({ elapsed_s: i, channels: { speed: 60 + i, gps_nsat: 9, latacc: 0.5, gps_slope: 0.1 } }));
    await answerReads(context, {}, {
      ...sessionReads(),
      [`/sessions/${SESSION_ID}/theoretical-best`]: { theoretical_time_ms: 60512, actual_best_ms: 60512, gap_ms: 0 },
      [`/sessions/${SESSION_ID}/telemetry`]: { data: points, laps: [{ lap_number: 1, start_index: 0, end_index: 39, session_time: '14:05:12' }] },
    });
    await page.goto(`${live.server.url}#/sessions/${SESSION_ID}`);
    const chips = page.locator('.channel-chips');
    await chips.getByRole('button', { name: 'Satélites GPS' }).waitFor();
    expect(await chips.locator('button').allTextContents()).toEqual(['Satélites GPS', 'Pendiente GPS', 'Acel. lateral', 'Velocidad']);

    const tile = page.locator('.lap-times');
    await tile.locator('.theoretical-time').waitFor();
    await expect.poll(() => tile.locator('.theoretical').innerText()).toContain('frente a la mejor real 0,000');
    expect(await tile.locator('.theoretical').innerText()).not.toContain('-0');
    // The sector grid names each best sector's lap as the chart's lap labels do.
    const lapOf = await tile.locator('.sector-grid tbody tr').nth(1).locator('td .muted').allTextContents();
    expect(lapOf.length).toBe(sessionDetail.best_sectors.length);
    for (const label of lapOf) expect(label).toMatch(/^V\d+$/);
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('the dashboard in Spanish', () => {
  it('marks a file without a known track as the sessions list does', async () => {
    const { context, page } = await openPage(live.browser, live.server, '', SPANISH);
    await answerReads(context, {}, {
      '/dashboard': {
        variant: 'team_telemetry',
        latest_sessions: [{ session_id: '9d3c1b2a-0000-4000-8000-000000000003', driver_name: 'Ana', track_name: 'Unknown Track', best_lap_ms: 61000, peaks: {}, session_date: '2026-12-27', session_time: '16:40:00' }],
        recently_uploaded: [],
        tracks: [],
        bands: { attention: null, fleet_health: [], roster: [] },
      },
    });
    // The dashboard read at the page's first load may come before the stand-in answer: read it
    // again from a fresh load.
    await page.reload();
    const line = page.locator('.dash-card-line');
    await line.waitFor();
    await expect.poll(() => line.innerText()).toContain('Falta el circuito');
    expect(await line.innerText()).not.toContain('Unknown Track');
    await context.close();
  });
});

describe('the compare screen in Spanish', () => {
  it('labels laps as the charts do and writes units and figures with a decimal comma', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '', { ...SPANISH, viewport: { width: 1280, height: 900 } });
    const track = '7c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e';
    const session = '7c1d2e3f-4a5b-4c6d-8e7f-000000000001';
    const ids = ['7c1d2e3f-4a5b-4c6d-8e7f-100000000000', '7c1d2e3f-4a5b-4c6d-8e7f-100000000001'];
    const lap = (id: string, i: number) => ({
      lap_id: id,
      session_id: session,
      session_date: '2024-05-18',
      session_name: 'Ring',
      lap_number: i + 2,
      lap_time_ms: 60_000 + i * 693,
      driver_name: 'Ana Ruiz',
      driver_short_name: 'ANA',
      data: [0, 1, 2].map((k) => ({ distance_meters: k * 500, elapsed_seconds: k * 30, gps_lat: 45 + k * 1e-3, gps_lon: 9, channels: { water_temp: 50.25 + k } })),
    });
    await answerReads(context, {}, {
      '/compare/telemetry': (route: import('playwright-core').Route) => {
        const q = new URL(route.request().url()).searchParams;
        return { align_by: q.get('align_by'), common_channels: [{ key: 'water_temp', label: 'Water Temp', unit: 'C' }], laps: (q.get('lap_ids') ?? '').split(',').map((id) => lap(id, ids.indexOf(id))) };
      },
      '/compare/delta': (route: import('playwright-core').Route) => {
        const q = new URL(route.request().url()).searchParams;
        const others = (q.get('lap_ids') ?? '').split(',').filter((id) => id !== q.get('reference'));
        return { reference_lap_id: q.get('reference'), deltas: others.map((id, i) => ({ lap_id: id, lap_number: i, session_name: 'Ring', total_delta_seconds: 0.693, points: [{ position: 0, delta_seconds: 0 }, { position: 1000, delta_seconds: 0.693 }] })) };
      },
      '/compare/sessions': {
        sessions: [
          {
            id: session, name: 'Ring', date: '2024-05-18', session_time: '10:00:00', start_utc: null, utc_offset_minutes: null, track_name: 'Ring', track_short_name: null,
            track_city: null, driver_short_name: 'ANA', pilot: 'Ana Ruiz', kart_profile_name: null, session_type: null, class: null, label: null, lap_count: 4,
            best_lap_id: ids[0], best_lap_time_ms: 60_000, racing_laps: ids.map((id, i) => ({ id, lap_number: i + 2, lap_time_ms: 60_000 + i * 693 })),
          },
        ],
      },
    });
    await page.goto(`${live.server.url}#/compare?track_id=${track}&laps=${ids.join(',')}`);
    const legend = page.locator('.compare-legend li[data-lap]');
    await legend.nth(1).waitFor();
    // Laps known by their racing number alone carry the charts' short label.
    const legendText = (await legend.allInnerTexts()).join(' ');
    expect(legendText).toMatch(/\bV1\b/);
    expect(legendText).toMatch(/\bV2\b/);
    expect(legendText).not.toMatch(/\bL\d\b/);

    // The channel chart names the logger's unit as the session charts do; its cursor box and
    // the delta chart's pill write their figures with a comma.
    const water = page.locator('figure.compare-chart-channel');
    await water.waitFor();
    expect(await water.getAttribute('aria-label')).toMatch(/\(°C\)$/);
    const plot = water.locator('svg.compare-plot');
    await plot.scrollIntoViewIfNeeded();
    const box = (await plot.boundingBox())!;
    await page.mouse.move(box.x + box.width * 0.4, box.y + box.height / 2);
    const rows = water.locator('.compare-cursor-box li');
    await rows.first().waitFor();
    for (const row of await rows.allInnerTexts()) expect(row).toMatch(/V\d\s+\d+,\d °C$/);
    await expect.poll(() => page.locator('.compare-pill').first().textContent()).toMatch(/^\d+,\d m$/);

    // The picker writes each lap's gap to the session's best with a comma.
    await page.goto(`${live.server.url}#/compare?track_id=${track}&laps=${ids.join(',')}&picker=open`);
    const laps = page.locator('.compare-picker-laps li');
    await laps.nth(1).waitFor();
    await expect.poll(() => laps.nth(1).innerText()).toContain('+0,693');
    expect(problems).toEqual([]);
    await context.close();
  });
});
