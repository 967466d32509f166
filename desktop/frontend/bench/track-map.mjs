// Measures the track page's map in the real page: the time from navigation until the drawing of
// an outline of 10 laps' samples is painted, and the cost of a pan frame and of a zoom frame
// (from the input event to the next painted frame). Prints the figures; it checks no target.
//
//   VELMORA_TEST_SERVER=build/desktop/tests/velmora_test_server node desktop/frontend/bench/track-map.mjs
import { launchBrowser, startServer } from './front-ends.mjs';

const TRACK = '00000000-0000-4000-8000-000000100003';
const RUNS = 7;
const FRAMES = Number(process.env.FRAMES ?? 60);

function laps(count, perLap) {
  const points = [];
  for (let lap = 0; lap < count; lap++) {
    for (let i = 0; i < perLap; i++) {
      const a = (i / perLap) * Math.PI * 2;
      const r = 1 + 0.35 * Math.sin(3 * a) + 0.15 * Math.cos(5 * a) + lap * 0.002;
      points.push({ lat: 50.98 + 0.0013 * r * Math.sin(a), lon: 5.56 + 0.0021 * r * Math.cos(a), elapsed_ms: (lap * perLap + i) * 100 });
    }
  }
  return points;
}

const { server, url } = await startServer(30);
const browser = await launchBrowser();
const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
const trace = { points: laps(10, 600) };
await context.route(/\/api\/v1\/tracks\/[^/]+\/trace$/, (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(trace) }));
const page = await context.newPage();
page.on('pageerror', (e) => console.error('page error:', e.message));
page.on('crash', () => console.error('page crashed'));
await page.goto(url);
await page.locator('.frame').waitFor();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const drawn = [];
for (let run = 0; run < RUNS; run++) {
  await page.evaluate(() => (location.hash = '#/tracks'));
  await page.locator('.tracks-screen').waitFor();
  drawn.push(
    await page.evaluate(
      (id) =>
        new Promise((resolve) => {
          const t0 = performance.now();
          location.hash = `#/tracks/${id}`;
          const wait = () => (document.querySelector('.track-line') ? requestAnimationFrame(() => resolve(performance.now() - t0)) : requestAnimationFrame(wait));
          wait();
        }),
      TRACK,
    ),
  );
}

// One input event at the start of each animation frame. A frame's work runs from the event until
// the view's change is committed to the page; the frame interval shows whether the frames keep
// up with the display.
const frames = (kind) =>
  page.evaluate(
    ({ kind, count }) =>
      new Promise((resolve) => {
        const svg = document.querySelector('.track-drawing');
        const group = svg.querySelector('.track-drawing-svg');
        const box = svg.getBoundingClientRect();
        const x = box.left + box.width / 2;
        const y = box.top + box.height / 2;
        const work = [];
        const intervals = [];
        let started = 0;
        const seen = new MutationObserver(() => work.push(performance.now() - started));
        seen.observe(group, { attributes: true, attributeFilter: ['style'] });
        if (kind === 'pan') svg.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: x, clientY: y, button: 0, pointerId: 1 }));
        let i = 0;
        let last = 0;
        const frame = (now) => {
          if (last) intervals.push(now - last);
          last = now;
          if (i === count) {
            seen.disconnect();
            return resolve({ work, intervals });
          }
          started = performance.now();
          if (kind === 'pan') svg.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: x + (i + 1) * 3, clientY: y + i + 1, pointerId: 1 }));
          else svg.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, clientX: x, clientY: y, deltaY: i % 2 ? 40 : -40 }));
          i += 1;
          requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }),
    { kind, count: FRAMES },
  );
const pan = await frames('pan');
const zoom = await frames('zoom');
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];
console.log(`track page, ${trace.points.length} outline points (10 laps): drawn ${median(drawn).toFixed(1)} ms after navigation (median of ${RUNS}; min ${Math.min(...drawn).toFixed(1)}, max ${Math.max(...drawn).toFixed(1)})`);
for (const [name, m] of [['pan', pan], ['zoom', zoom]]) {
  console.log(
    `${name} frame: work median ${median(m.work).toFixed(1)} ms, p95 ${p95(m.work).toFixed(1)} ms; frame interval median ${median(m.intervals).toFixed(1)} ms, p95 ${p95(m.intervals).toFixed(1)} ms over ${FRAMES} frames`,
  );
}
await browser.close();
server.stdin.end();
