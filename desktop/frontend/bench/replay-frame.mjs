// Measures the replay's kart canvas layer in Chromium: 12 karts with a 30-minute session's trace
// each (45,000 points at 25 Hz), on a 1280 x 800 map. Prints the cost of one replay frame (the
// tails and dots at a new clock time, as the layer draws it per frame) and of a view change
// (the static traces redrawn after a pan or zoom), as the median and the 95th percentile over
// the frames. It checks no target.
//
//   node desktop/frontend/bench/replay-frame.mjs
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { chromium } from 'playwright-core';

const FRAMES = Number(process.env.FRAMES ?? 300);
const source = readFileSync(fileURLToPath(new URL('../src/lib/map/kart-canvas.ts', import.meta.url)), 'utf8');
const layer = ts.transpileModule(source, { compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext } }).outputText;

const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
const browser = await chromium.launch({ executablePath: process.env.VELMORA_CHROMIUM || '/usr/bin/chromium', headless: true, args: asRoot ? ['--no-sandbox'] : [] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.setContent('<canvas id="still"></canvas><canvas id="moving"></canvas>');
  const figures = await page.evaluate(
    async ({ layer, frames }) => {
      const url = URL.createObjectURL(new Blob([layer], { type: 'text/javascript' }));
      const { kartTrack, mercator, drawStatic, drawDynamic, Cursor } = await import(url);
      const KARTS = 12;
      const POINTS = 45_000;
      const origin = mercator(50.98, 5.56);
      const karts = [];
      for (let k = 0; k < KARTS; k++) {
        const points = [];
        for (let i = 0; i < POINTS; i++) {
          const a = ((i % 1500) / 1500) * Math.PI * 2;
          const r = 1 + 0.35 * Math.sin(3 * a) + 0.15 * Math.cos(5 * a) + k * 0.003;
          points.push({ lat: 50.98 + 0.0013 * r * Math.sin(a), lon: 5.56 + 0.0021 * r * Math.cos(a), elapsed_s: i / 25 });
        }
        karts.push(kartTrack(`k${k}`, `hsl(${k * 30}, 80%, 55%)`, k * 2, points, origin, `K${k + 1}`));
      }
      const [cx, cy] = mercator(50.98, 5.56);
      const view = { cx: cx - origin[0], cy: cy - origin[1], world: 512 * 2 ** 16.5, bearing: 30, width: 1280, height: 800 };
      const still = document.getElementById('still');
      const moving = document.getElementById('moving');
      const cursor = new Cursor();
      const paint = () => new Promise((r) => requestAnimationFrame(() => r()));
      const stats = (list) => {
        const s = [...list].sort((a, b) => a - b);
        return { median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)] };
      };
      const viewChanges = [];
      for (let i = 0; i < 20; i++) {
        const t0 = performance.now();
        drawStatic(still, { ...view, cx: view.cx + i * 1e-7 }, karts, 1, 0.55);
        still.getContext('2d').getImageData(0, 0, 1, 1);
        viewChanges.push(performance.now() - t0);
        await paint();
      }
      const frameTimes = [];
      for (let f = 0; f < frames; f++) {
        const t0 = performance.now();
        drawDynamic(moving, view, karts, 600 + f / 60, cursor, 15);
        // Reading a pixel waits for the canvas to finish the frame's drawing.
        moving.getContext('2d').getImageData(0, 0, 1, 1);
        frameTimes.push(performance.now() - t0);
        await paint();
      }
      return { frame: stats(frameTimes), viewChange: stats(viewChanges), karts: KARTS, points: POINTS };
    },
    { layer, frames: FRAMES },
  );
  const ms = (v) => `${v.toFixed(2)} ms`;
  console.log(`replay frame, ${figures.karts} karts x ${figures.points} points: median ${ms(figures.frame.median)}, p95 ${ms(figures.frame.p95)} (target < 16 ms)`);
  console.log(`view change (static traces redrawn): median ${ms(figures.viewChange.median)}, p95 ${ms(figures.viewChange.p95)}`);
} finally {
  await browser.close();
}
