// Measures the compare screen with 10 laps in the real page: the time from navigation until the
// map's 10 traces are painted, the part of it after the answers came (the page's own work),
// and the longest main-thread task on the way; PROFILE=1 adds the main thread's time by
// function (a front end built with `vite build --minify false` gives readable names). The
// comparison's answers are made here (10 laps of 2,350 points with 12 channels: about 8 MB of
// telemetry, as a long lap logged at 40 Hz gives); the rest of the page reads the test server.
// Prints the figures; it checks no target.
//
//   VELMORA_TEST_SERVER=build/desktop/tests/velmora_test_server node desktop/frontend/bench/compare-map.mjs
//   FRONT_ENDS=before=/tmp/before,after=server PROFILE=1 …   (two builds side by side, profiled)
import { frontEnds, launchBrowser, openBuild, startServer } from './front-ends.mjs';

const RUNS = Number(process.env.RUNS ?? 7);
const POINTS = Number(process.env.POINTS ?? 2350);
const TRACK = '5b0c7a9e-3d1f-4c2a-9a57-1f2e3d4c5b6a';
const SESSION = '0f8e2d44-6b1a-4c77-8f0e-8d2b3c4a5e61';
const ids = Array.from({ length: 10 }, (_, i) => `6a1f7c0e-2222-4e2a-8b3c-${String(i).padStart(12, '0')}`);
const CHANNELS = ['speed_kmh', 'rpm', 'lat_g', 'lon_g', 'throttle', 'brake', 'water_temp', 'exhaust_temp', 'steering', 'gear', 'oil_temp', 'battery'];

function lap(id, i) {
  const data = [];
  for (let k = 0; k < POINTS; k++) {
    const a = (k / POINTS) * Math.PI * 2;
    const r = 1 + 0.35 * Math.sin(3 * a) + 0.15 * Math.cos(5 * a) + i * 0.002;
    const channels = {};
    for (let c = 0; c < CHANNELS.length; c++) channels[CHANNELS[c]] = Math.round((Math.sin(a * (c + 1) + i) * 100 + 200) * 1000) / 1000;
    data.push({ elapsed_seconds: (k * 60) / POINTS + i * 0.01, distance_meters: (k * 1200) / POINTS, channels, gps_lat: 50.98 + 0.0013 * r * Math.sin(a), gps_lon: 5.56 + 0.0021 * r * Math.cos(a) });
  }
  return { lap_id: id, session_id: SESSION, session_date: '2024-05-18', session_name: 'Ring', lap_number: i + 2, lap_time_ms: 60_000 + i * 100, driver_name: 'Ana Ruiz', driver_short_name: 'ANA', data };
}
const telemetry = JSON.stringify({ align_by: 'distance', common_channels: CHANNELS.map((key) => ({ key, label: key, unit: null })), laps: ids.map(lap) });
const delta = JSON.stringify({
  reference_lap_id: ids[0],
  deltas: ids.slice(1).map((id, i) => ({ lap_id: id, lap_number: i + 3, session_name: 'Ring', total_delta_seconds: 0.1 * (i + 1), points: Array.from({ length: 200 }, (_, k) => ({ position: k * 6, delta_seconds: (0.1 * (i + 1) * k) / 200 })) })),
});
const sessions = JSON.stringify({
  sessions: [
    {
      id: SESSION, name: 'Ring', date: '2024-05-18', session_time: '10:00:00', start_utc: null, utc_offset_minutes: null, track_name: 'Ring', track_short_name: null, track_city: null,
      driver_short_name: 'ANA', pilot: 'Ana Ruiz', kart_profile_name: null, session_type: null, class: null, label: null, lap_count: 12, best_lap_id: ids[0], best_lap_time_ms: 60_000,
      racing_laps: ids.map((id, i) => ({ id, lap_number: i + 2, lap_time_ms: 60_000 + i * 100 })),
    },
  ],
});

const { server, url } = await startServer(30);
const browser = await launchBrowser();
const json = (body) => (route) => route.fulfill({ contentType: 'application/json', body });

// One page a build of the front end: the server's own, or one given in FRONT_ENDS as
// "name=folder,…" (`vite build --outDir <folder>`), whose page and scripts stand in for the
// server's. The builds take turns run by run, so the machine's load falls on each alike.
async function setUp(folder) {
  const { context, page } = await openBuild(browser, url, folder, async (c) => {
    await c.route(/\/api\/v1\/compare\/telemetry(\?|$)/, json(telemetry));
    await c.route(/\/api\/v1\/compare\/delta(\?|$)/, json(delta));
    await c.route(/\/api\/v1\/compare\/sessions(\?|$)/, json(sessions));
  });
  // PROFILE=1: a CPU profile of the runs, its main-thread self time by function.
  const cdp = process.env.PROFILE ? await context.newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  }
  return { page, cdp, drawn: [], afterAnswer: [], longest: [], profiles: [] };
}

const variants = frontEnds();
const pages = new Map();
for (const [name, folder] of variants) pages.set(name, await setUp(folder));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const address = `#/compare?track_id=${TRACK}&laps=${ids.join(',')}`;
for (let run = 0; run < RUNS; run++) {
  for (const v of pages.values()) {
    const { page, cdp } = v;
    await page.evaluate(() => (location.hash = '#/tracks'));
    await page.locator('.tracks-screen').waitFor();
    await page.evaluate(() => performance.clearResourceTimings());
    if (cdp) await cdp.send('Profiler.start');
    const m = await page.evaluate(
      (to) =>
        new Promise((resolve) => {
          const t0 = performance.now();
          location.hash = to;
          const wait = () =>
            document.querySelectorAll('svg[aria-label="Selected lap GPS traces"] path').length >= 10
              ? requestAnimationFrame(() => {
                  const at = performance.now();
                  // The answers' arrival: what is left after it is the page's own work.
                  const answered = Math.max(
                    ...performance
                      .getEntriesByType('resource')
                      .filter((e) => /\/compare\/(telemetry|delta)\?/.test(e.name))
                      .map((e) => e.responseEnd),
                  );
                  resolve({
                    ms: at - t0,
                    after: at - answered,
                    longest: Math.max(0, ...window.longTasks.filter((t) => t.start + t.duration >= t0 && t.start < at).map((t) => t.duration)),
                  });
                })
              : requestAnimationFrame(wait);
          wait();
        }),
      address,
    );
    if (cdp) v.profiles.push((await cdp.send('Profiler.stop')).profile);
    v.drawn.push(m.ms);
    v.afterAnswer.push(m.after);
    v.longest.push(m.longest);
  }
}
const range = (xs) => `median ${median(xs).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)})`;
console.log(`compare screen, 10 laps (${(telemetry.length / 1e6).toFixed(1)} MB of telemetry), ${RUNS} runs a build:`);
for (const [name, v] of pages) {
  console.log(`${name}:`);
  console.log(`  map traces painted after navigation: ${range(v.drawn)}`);
  console.log(`  map traces painted after the answers came: ${range(v.afterAnswer)}`);
  console.log(`  longest main-thread task from navigation to the paint: ${range(v.longest)}`);
  if (!v.cdp) continue;
  const self = new Map();
  for (const profile of v.profiles) {
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    for (let i = 0; i < profile.samples.length; i++) {
      const f = byId.get(profile.samples[i]).callFrame;
      if (f.functionName === '(idle)' || f.functionName === '(program)') continue;
      const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
      self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000 / RUNS);
    }
  }
  console.log('  main-thread self time a run, by function:');
  for (const [k, t] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`    ${t.toFixed(1).padStart(7)} ms  ${k}`);
}
await browser.close();
server.stdin.end();
