// Details of several screens against the real back end, with the cloud's answers stood in for
// where a screen needs them: the status block's release, a disabled button, the weather
// board's band of likely rain and its notes, the analysis panels' statuses in Spanish, the lap
// picker's facts of a session and the tyre makes brought up from a session.
import { describe, expect, it } from 'vitest';
import type { Route } from 'playwright-core';
import { callCommand, openPage, serverAndBrowser } from './harness';
import { SESSION_ID, answerReads, sessionReads } from './library-answers';

const live = serverAndBrowser(['--logger-files', '--preferences']);

function json(route: Route, body: unknown) {
  return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
}

let imported: Promise<string[]> | null = null;
function sessions(): Promise<string[]> {
  imported ??= callCommand<{ outcome: string; session_id: string }[]>(live.server, 'import_paths', { files: live.server.files, driverName: null }).then((r) =>
    r.filter((x) => x.outcome === 'imported').map((x) => x.session_id),
  );
  return imported;
}

describe('the status block', () => {
  it('names the release that the app answered in the tooltip of "Update"', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/library');
    await answerReads(
      context,
      {
        app_version: { version: '2.19.4', commit: '0123456789abcdef0123456789abcdef01234567', dev: false },
        cloud_reach_status: { state: 'online' },
        server_compat: { state: 'app_too_old', serverRelease: '2.21.0', minRelease: '2.17.0', minDesktop: '2.21.0', revision: 7 },
      },
      {},
    );
    await page.reload();
    const link = page.locator('.status-cloud');
    await expect.poll(() => link.getAttribute('aria-label')).toBe('Update');
    await link.hover();
    await page
      .getByRole('tooltip')
      .filter({ hasText: 'This app is release 2.19.4 and the server needs release 2.21.0 or later. Install the new release to sync again.' })
      .first()
      .waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('a disabled button', () => {
  it('looks disabled: the lap page’s "Compare to..." of a session without a track', async () => {
    const [id] = await sessions();
    const { context, page } = await openPage(live.browser, live.server, `/sessions/${id}/replay`);
    await page.waitForURL(/\/laps\//);
    const compare = page.getByRole('button', { name: /^Compare to/ });
    await compare.waitFor();
    expect(await compare.isDisabled()).toBe(true);
    await expect
      .poll(() => compare.evaluate((b) => ({ border: getComputedStyle(b).borderTopStyle, cursor: getComputedStyle(b).cursor, color: getComputedStyle(b).color })))
      .toEqual({ border: 'dashed', cursor: 'not-allowed', color: 'rgb(136, 136, 136)' });
    await context.close();
  });
});

// A forecast at the place's own clock: the first hour is the next full hour.
function forecast(chances: number[]) {
  const start = new Date();
  start.setMinutes(0, 0, 0);
  const hour = (i: number) => {
    const at = new Date(start.getTime() + (i + 1) * 3_600_000);
    const p = (n: number) => String(n).padStart(2, '0');
    return `${at.getFullYear()}-${p(at.getMonth() + 1)}-${p(at.getDate())}T${p(at.getHours())}:00`;
  };
  return {
    place: 'Oyama',
    utc_offset_seconds: -start.getTimezoneOffset() * 60,
    current_weather_code: 61,
    current_temp_c: 18,
    current_apparent_temp_c: 17,
    current_humidity: 80,
    current_wind_kph: 12,
    current_wind_gusts_kph: 20,
    current_wind_direction: 200,
    current_track_temp_est_c: 21.5,
    minutely: Array.from({ length: 8 }, (_, i) => ({ time: hour(0), precip_mm: i > 3 ? 0.3 : 0 })),
    hours: chances.map((c, i) => ({ time: hour(i), weather_code: 61, temp_c: 18, track_temp_est_c: 21, precip_prob: c, precip_mm: c >= 50 ? 0.8 : 0, wind_speed: 12, wind_gusts: 20, wind_direction: 200 })),
  };
}

describe('the weather page', () => {
  it('names the band of likely rain over its hours and says that it shows the track', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/library');
    const weather = forecast([20, 60, 70, 40, 10, 10, 0, 0, 0, 0, 0, 0]);
    await answerReads(
      context,
      {},
      {
        '/dashboard': {
          variant: 'team_telemetry',
          cloud_tiles: true,
          latest_sessions: [],
          recently_uploaded: [],
          tracks: [],
          bands: { attention: null, fleet_health: [], roster: [] },
          track_weather: { track_id: null, track_name: 'Fuji Speedway Short Circuit', lat: 35.37, lon: 138.92, forecast: weather },
          weather_locations: { selected: { mode: 'default', lat: null, lon: null, label: null, track_id: null }, saved: [] },
        },
        '/weather/forecast': weather,
      },
    );
    await page.goto(`${live.server.url}#/weather`);
    const band = page.locator('.chance-band');
    await band.waitFor();
    expect(await band.textContent()).toBe('Rain likely');
    // Over the second and third hours, the run of 50 % and more.
    const slots = page.locator('.chance-slot');
    const [b, first, last] = [await band.boundingBox(), await slots.nth(1).boundingBox(), await slots.nth(2).boundingBox()];
    expect(Math.abs(b!.x - first!.x)).toBeLessThan(4);
    expect(Math.abs(b!.x + b!.width - (last!.x + last!.width))).toBeLessThan(4);
    // This computer finds no location: the board shows the track and says why.
    await page.getByText('Weather shows the track because this computer could not find its location.').waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });

  it('says nothing of showing the track when it shows none for want of the cloud', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/weather');
    await page.getByText('The weather needs a connection.').waitFor();
    // The location was asked for and not found, but no track is shown either.
    await page.waitForTimeout(500);
    expect(await page.getByText(/^Weather shows the track/).count()).toBe(0);
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('the analysis panels in Spanish', () => {
  it('name the overall status, the systems’ statuses and the alert levels in the interface language', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/library', { locale: 'es-ES' });
    // The health panel is open on the session screens: their stored set is read on the way in.
    await page.evaluate(() => localStorage.setItem('velmora.rightArea.open.session', JSON.stringify(['health'])));
    await answerReads(context, {}, {
      ...sessionReads(),
      [`/sessions/${SESSION_ID}/anomalies`]: {
        alerts: [
          { id: 'a1', alert_level: 'critical', title: 'Agua alta', description: 'La temperatura del agua subió.', confidence: 0.9, category: 'cooling' },
          { id: 'a2', alert_level: 'watch', title: 'RPM', description: 'Bajan al final.', confidence: 0.4, category: 'engine' },
        ],
      },
    });
    await context.route(/\/api\/v1\/sessions\/[^/]+\/health-analysis$/, (route) =>
      json(route, {
        cached: false,
        overall_status: 'warning',
        laps_analyzed: 6,
        channels_analyzed: ['water_temp', 'rpm'],
        summary: 'Resumen.',
        systems: [
          { system: 'Refrigeración', status: 'attention', findings: ['Sube'] },
          { system: 'Motor', status: 'good', findings: [] },
        ],
        recommendations: [],
      }),
    );
    await page.goto(`${live.server.url}#/sessions/${SESSION_ID}`);
    const levels = page.locator('.alert-level');
    await levels.nth(1).waitFor();
    expect(await levels.allTextContents()).toEqual(['Crítica', 'Vigilar']);
    await page.getByRole('button', { name: 'Analizar', exact: true }).click();
    const badges = page.locator('.status-badge');
    await badges.nth(2).waitFor();
    expect(await badges.allTextContents()).toEqual(['Aviso', 'Atención', 'Bien']);
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('the lap picker', () => {
  it('sets the facts of a session apart: its best lap, total, eligible and added laps', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/library');
    const track = '7c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e';
    const session = '7c1d2e3f-4a5b-4c6d-8e7f-000000000001';
    const ids = ['7c1d2e3f-4a5b-4c6d-8e7f-100000000000', '7c1d2e3f-4a5b-4c6d-8e7f-100000000001'];
    await answerReads(context, {}, {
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
    await page.goto(`${live.server.url}#/compare?track_id=${track}&picker=open`);
    const facts = page.locator('.compare-picker-facts li');
    await facts.nth(3).waitFor();
    expect(await facts.allTextContents()).toEqual(['1:00.000', '4 total', '2 eligible', '0 added']);
    // Each on its own line, not one run of words.
    const tops = await facts.evaluateAll((items) => items.map((li) => li.getBoundingClientRect().top));
    for (let i = 1; i < tops.length; i += 1) expect(tops[i]!).toBeGreaterThan(tops[i - 1]!);
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('the settings opened from a session', () => {
  it('bring the tyre makes to the top of the view once their list has loaded', async () => {
    const { context, page, problems } = await openPage(live.browser, live.server, '/library');
    // A long list that comes late: before it, the page is too short to bring the section up.
    await context.route(/\/api\/v1\/tire-makes$/, async (route) => {
      if (route.request().method() !== 'GET') return route.continue();
      await new Promise((resolve) => setTimeout(resolve, 2500));
      return json(route, { makes: Array.from({ length: 30 }, (_, i) => `Make ${i + 1}`) });
    });
    await page.goto(`${live.server.url}#/settings?session=abc-123`);
    await page.getByRole('button', { name: 'Remove Make 30' }).waitFor({ state: 'attached', timeout: 10_000 });
    const section = page.getByRole('region', { name: 'Tyre makes' });
    await expect
      .poll(() => section.evaluate((el) => {
        let box = el.parentElement;
        while (box && box.scrollHeight <= box.clientHeight) box = box.parentElement;
        return Math.round(el.getBoundingClientRect().top - (box ? box.getBoundingClientRect().top : 0));
      }))
      .toBe(0);
    expect(problems).toEqual([]);
    await context.close();
  });
});
