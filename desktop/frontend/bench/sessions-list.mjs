// Measures the Sessions page over a library of 10,000 sessions in the real page: the time from
// navigation until the first rows are painted, the longest main-thread task from then until
// the page is still, and the frames while the list scrolls (one scroll step at the start of
// each animation frame; the interval between frames and the tasks longer than 50 ms), then
// scroll runs under a trace that give each frame's main-thread work and what it went to.
// Prints the figures; it checks no target.
//
//   VELMORA_TEST_SERVER=build/desktop/tests/velmora_test_server node desktop/frontend/bench/sessions-list.mjs
//   FRONT_ENDS=before=/tmp/before,after=server …   (two builds side by side)
//
// RUNS untraced runs and TRACED traced runs a build, FRAMES frames a run, STEP × 3 px a frame.
// With FRONT_ENDS ("name=folder,…", folders from `vite build --outDir <folder>`, `server`
// for the embedded front end) the builds take turns run by run, so the machine's load falls
// on each alike.
import { frontEnds, launchBrowser, openBuild, startServer } from './front-ends.mjs';

const RUNS = Number(process.env.RUNS ?? 5);
const TRACED = Number(process.env.TRACED ?? 1);
const FRAMES = Number(process.env.FRAMES ?? 240);
const STEP = Number(process.env.STEP ?? 40);

const { server, url } = await startServer(10000);
const browser = await launchBrowser();

async function setUp(folder) {
  const { context, page } = await openBuild(browser, url, folder);
  return { context, page, firsts: [], afterFirst: [], scrolls: [], traces: [] };
}

const variants = frontEnds();
const pages = new Map();
for (const [name, folder] of variants) pages.set(name, await setUp(folder));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? 0;
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)] ?? 0;

// Opens the list afresh and waits until it is still.
async function openList(v) {
  const { page } = v;
  await page.evaluate(() => (location.hash = '#/tracks'));
  await page.locator('.tracks-screen').waitFor();
  const first = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const t0 = performance.now();
        location.hash = '#/sessions';
        const wait = () => (document.querySelector('.session-row') ? requestAnimationFrame(() => resolve({ t0, at: performance.now() })) : requestAnimationFrame(wait));
        wait();
      }),
  );
  v.firsts.push(first.at - first.t0);
  await page.getByText('Showing 1-500 of 10000').waitFor();
  // Still: two seconds after the first rows.
  await page.waitForTimeout(Math.max(0, 2000 - (await page.evaluate((at) => performance.now() - at, first.at))));
  v.afterFirst.push(await page.evaluate((at) => Math.max(0, ...window.longTasks.filter((t) => t.start >= at).map((t) => t.duration)), first.at));
}

// Down to the end of the page, then back up: one step at the start of each animation frame.
const scrollRun = ({ count, step }) =>
  new Promise((resolve) => {
    const scroller = document.querySelector('.page');
    scroller.scrollTop = 0;
    const intervals = [];
    const from = performance.now();
    let i = 0;
    let last = 0;
    const frame = (now) => {
      if (last) intervals.push(now - last);
      last = now;
      if (i === count) {
        const tasks = window.longTasks.filter((t) => t.start >= from).map((t) => t.duration);
        return resolve({ intervals, tasks });
      }
      scroller.scrollTop += i < count / 2 ? step * 3 : -step * 3;
      i += 1;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });

// A scroll run under a trace: each frame's main-thread work (scripts, style, layout, paint)
// from the renderer's own events. Headless Chromium's frame clock follows the load on the
// machine, so the intervals alone cannot tell the page's cost from the host's.
const KINDS = {
  script: ['FunctionCall', 'FireAnimationFrame', 'EventDispatch', 'TimerFire', 'EvaluateScript', 'V8.Execute'],
  style: ['UpdateLayoutTree', 'RecalculateStyles'],
  layout: ['Layout'],
  paint: ['PrePaint', 'Paint', 'Layerize', 'UpdateLayer', 'CompositeLayers', 'Commit'],
};
async function tracedRun(v) {
  const cdp = await v.context.newCDPSession(v.page);
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  const traced = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', {
    transferMode: 'ReportEvents',
    traceConfig: { includedCategories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.frame', 'blink'] },
  });
  await v.page.evaluate(scrollRun, { count: FRAMES, step: STEP });
  await cdp.send('Tracing.end');
  await traced;
  await cdp.detach();
  const mainThread = (() => {
    const names = events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
    // The page's renderer: the main thread with the most work.
    const busy = new Map();
    for (const e of events) if (e.ph === 'X' && names.some((n) => n.pid === e.pid && n.tid === e.tid)) busy.set(`${e.pid}:${e.tid}`, (busy.get(`${e.pid}:${e.tid}`) ?? 0) + (e.dur ?? 0));
    return [...busy].sort((a, b) => b[1] - a[1])[0]?.[0];
  })();
  const onMain = events.filter((e) => `${e.pid}:${e.tid}` === mainThread);
  const mainTasks = onMain.filter((e) => e.ph === 'X' && (e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask')).sort((a, b) => a.ts - b.ts);
  const starts = onMain.filter((e) => e.name === 'BeginMainThreadFrame').map((e) => e.ts).sort((a, b) => a - b);
  const perFrame = [];
  const kinds = Object.fromEntries(Object.keys(KINDS).map((k) => [k, []]));
  for (let f = 0; f + 1 < starts.length; f++) {
    const [a, b] = [starts[f], starts[f + 1]];
    // Outermost tasks only: the scheduler's task and its inner task are one piece of work.
    let busy = 0;
    let busyEnd = 0;
    for (const t of mainTasks) {
      if (t.ts < a || t.ts >= b || t.ts < busyEnd) continue;
      busy += t.dur;
      busyEnd = t.ts + t.dur;
    }
    perFrame.push(busy / 1000);
    for (const [k, names] of Object.entries(KINDS)) {
      // Outermost events only: a layout inside a script's forced read counts once, as layout.
      const inside = onMain.filter((e) => e.ph === 'X' && e.ts >= a && e.ts < b && names.includes(e.name));
      let sum = 0;
      let end = 0;
      for (const e of inside.sort((x, y) => x.ts - y.ts)) {
        if (e.ts >= end) {
          sum += e.dur;
          end = e.ts + e.dur;
        }
      }
      kinds[k].push(sum / 1000);
    }
  }
  // The renderer's own events by name (nested events count in each name).
  const byName = new Map();
  for (const e of onMain) if (e.ph === 'X' && e.ts >= starts[0] && e.ts < starts[starts.length - 1]) byName.set(e.name, (byName.get(e.name) ?? 0) + e.dur / 1000);
  v.traces.push({ perFrame, kinds, byName });
}

for (let run = 0; run < RUNS; run++) {
  for (const v of pages.values()) {
    await openList(v);
    v.scrolls.push(await v.page.evaluate(scrollRun, { count: FRAMES, step: STEP }));
  }
}
for (let run = 0; run < TRACED; run++) for (const v of pages.values()) await tracedRun(v);

for (const [name, v] of pages) {
  if (pages.size > 1) console.log(`${name}:`);
  const intervals = v.scrolls.flatMap((s) => s.intervals);
  const frame = median(intervals);
  const dropped = intervals.filter((x) => x > frame * 1.5).length;
  const tasks = v.scrolls.flatMap((s) => s.tasks);
  const perFrame = v.traces.flatMap((t) => t.perFrame);
  const kinds = Object.fromEntries(Object.keys(KINDS).map((k) => [k, v.traces.flatMap((t) => t.kinds[k])]));
  const byName = new Map();
  for (const t of v.traces) for (const [n, ms] of t.byName) byName.set(n, (byName.get(n) ?? 0) + ms);
  const topNames = [...byName]
    .filter(([n]) => n !== 'ThreadControllerImpl::RunTask' && n !== 'RunTask')
    .sort((a, b) => b[1] - a[1])
    .slice(0, 12)
    .map(([n, t]) => `${n} ${(t / Math.max(1, perFrame.length)).toFixed(2)}`)
    .join(', ');
  const { firsts, afterFirst } = v;
  console.log(`sessions list over 10000 sessions, 500 a page: first rows painted ${median(firsts).toFixed(1)} ms after navigation (median of ${RUNS}; min ${Math.min(...firsts).toFixed(1)}, max ${Math.max(...firsts).toFixed(1)})`);
  console.log(`longest task after the first rows: median ${median(afterFirst).toFixed(1)} ms, max ${Math.max(...afterFirst).toFixed(1)} ms (0 = none over 50 ms)`);
  console.log(
    `scroll (${STEP * 3} px a frame, ${FRAMES} frames a run): frame interval median ${frame.toFixed(1)} ms, p95 ${p95(intervals).toFixed(1)} ms; ${((100 * dropped) / intervals.length).toFixed(1)} % of frames dropped; ${tasks.length} tasks over 50 ms (longest ${Math.max(0, ...tasks).toFixed(1)} ms)`,
  );
  console.log(
    `traced scroll runs (${v.traces.length}): ${perFrame.length} frames; main-thread work a frame median ${median(perFrame).toFixed(1)} ms, p95 ${p95(perFrame).toFixed(1)} ms, max ${Math.max(0, ...perFrame).toFixed(1)} ms; of it at p95: ${Object.entries(kinds)
      .map(([k, xs]) => `${k} ${p95(xs).toFixed(1)}`)
      .join(', ')} ms (medians ${Object.entries(kinds)
      .map(([k, xs]) => `${k} ${median(xs).toFixed(1)}`)
      .join(', ')})`,
  );
  console.log(`  events a frame (ms, mean): ${topNames}`);
  console.log(`rows drawn at once: ${await v.page.locator('[data-session-id]').count()} (${(await v.page.locator('.session-row').count()) > 0 ? 'table' : 'cards'})`);
}
await browser.close();
server.stdin.end();
