// Drives the program's own screens in the real window and reads, from the window's own pixels,
// the number of the frame a driver sees, beside the time the player reports (the shell compares
// it with the frame ffmpeg extracts at that time).
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test, ms, what) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error(`no ${what} within ${ms / 1000} s`);
    await wait(50);
  }
};
const report = (body) => fetch('/__report', { method: 'POST', body: JSON.stringify(body) });
// What the page warns of (the player's lines among them), with the time since the page began:
// told beside a failed check.
const began = Date.now();
const warnings = [];
for (const level of ['warn', 'error']) {
  const own = console[level].bind(console);
  console[level] = (...args) => {
    if (warnings.length < 200) warnings.push(`${((Date.now() - began) / 1000).toFixed(1)} s: ${args.map(String).join(' ')}`);
    own(...args);
  };
}
const BARS = 10;

// The picture's rectangle inside the element's box (the video keeps its aspect ratio).
function pictureRect(video) {
  const r = video.getBoundingClientRect();
  const aspect = video.videoWidth > 0 ? video.videoWidth / video.videoHeight : 16 / 9;
  let w = r.width;
  let h = r.width / aspect;
  if (h > r.height) {
    h = r.height;
    w = h * aspect;
  }
  return { x: Math.round(r.left + (r.width - w) / 2), y: Math.round(r.top + (r.height - h) / 2), w: Math.floor(w), h: Math.floor(h) };
}

// The frame number the window shows: ten bars over a grey strip; no strip is a black picture.
async function onScreen(video) {
  const p = pictureRect(video);
  const res = await fetch('/__shot', { method: 'POST', body: `${p.x} ${p.y} ${p.w} ${p.h}` });
  if (!res.ok) throw new Error(`the window's pixels were refused: ${res.status}`);
  const bitmap = await createImageBitmap(await res.blob());
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.drawImage(bitmap, 0, 0);
  const level = (x, y) => {
    const d = ctx.getImageData(Math.floor(x) - 2, Math.floor(y) - 2, 5, 5).data;
    let sum = 0;
    for (let i = 0; i < d.length; i += 4) sum += (d[i] + d[i + 1] + d[i + 2]) / 3;
    return sum / (d.length / 4);
  };
  const strip = level(bitmap.width / 2, bitmap.height * 0.94);
  if (strip < 64 || strip > 192) return null;
  let n = 0;
  for (let b = 0; b < BARS; b++) if (level(((b + 0.5) * bitmap.width) / BARS, bitmap.height * 0.375) > 128) n += 1 << b;
  return n;
}

// Paused, not seeking, a frame at hand, for 0.7 s on end.
async function settled(video, ms = 30000) {
  const end = Date.now() + ms;
  let since = null;
  while (Date.now() < end) {
    if (video.paused && !video.seeking && video.readyState >= 2) {
      since ??= Date.now();
      if (Date.now() - since >= 700) return true;
    } else since = null;
    await wait(50);
  }
  return false;
}

const element = (selector) => document.querySelector(selector);
const button = (re, root = document) =>
  [...root.querySelectorAll('button')].find((b) => re.test((b.getAttribute('aria-label') || b.textContent || '').trim()));
function setRange(input, value) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, String(value));
  input.dispatchEvent(new Event('input', { bubbles: true }));
}
// What the shell compares: the chapter file, the time the player reports and the frame shown.
// A black picture is read again for up to 8 s (a loaded machine may present the frame late);
// how long it stayed black is told.
async function look(video, what) {
  await wait(200);
  await settled(video);
  await wait(1000);
  const start = Date.now();
  let shown = await onScreen(video);
  while (shown === null && Date.now() - start < 8000) {
    await wait(500);
    shown = await onScreen(video);
  }
  const black = Date.now() - start;
  return { what, at: ((start - began) / 1000).toFixed(1), file: decodeURIComponent((video.currentSrc || '').split('/').pop()), t: video.currentTime, shown, blackMs: black >= 500 ? black : 0 };
}

async function alignCases(ids, out) {
  location.hash = `#/recordings/${ids.recording}/align?session=${ids.ana}`;
  const video = () => element('[data-testid=align-player] video');
  const play = () => button(/^Play \/ Pause/);
  const pictures = () => /Pictures in progress/.test(document.body.innerText);
  await until(() => video() && video().readyState >= 2, 120000, 'video on the align screen');
  await until(() => play() && !play().disabled, 180000, 'align controls');
  await wait(500);
  await until(() => !pictures() && !play().disabled, 180000, 'end of the first crossing pictures');
  setRange([...document.querySelectorAll('.align-trim input[type=range]')][2], 2.1);
  out.push({ case: 'sync', ...(await look(video(), 'before the sync')) });
  button(/^(Sync with start|Edit line sync)/, element('[data-testid=align-lap-2]')).click();
  await wait(500);
  button(/^Sync anyway/)?.click();
  await until(pictures, 15000, 'crossing pictures of the sync').catch(() => {});
  await until(() => !pictures(), 180000, 'end of the crossing pictures of the sync');
  // A loaded machine may end the pictures' wait a second or two before the player is back on the
  // driver's time: the picture is read once it has had 4 s to return.
  await wait(3000);
  out.push({ case: 'sync', ...(await look(video(), '4 s after the crossing pictures')) });
  for (let i = 0; i < 3; i++) {
    play().click();
    await wait(2500);
    play().click();
    out.push({ case: 'align pause', ...(await look(video(), `pause ${i + 1} after 2.5 s of play`)) });
  }
}

async function lapCases(ids, out) {
  location.hash = `#/sessions/${ids.ana}/laps/${ids.lap}`;
  const video = () => element('[data-testid=replay-player] video');
  await until(() => video() && video().readyState >= 1, 120000, 'video on the lap page');
  await wait(2000);
  const play = () => button(/^(Play|Pause)$/, element('.replay-transport'));
  for (let i = 0; i < 3; i++) {
    play().click();
    await wait(1200 + 300 * i);
    play().click();
    out.push({ case: 'lap pause', ...(await look(video(), `pause ${i + 1} after ${(1.2 + 0.3 * i).toFixed(1)} s of play`)) });
  }
}

// The lap page opened with its video already floating: the paused picture on opening, then
// after Play and Pause.
async function floatCases(ids, out) {
  location.hash = '#/';
  await wait(1000);
  localStorage.setItem('velmora.replayVideo.lap-inline', JSON.stringify({ mode: 'float', visible: true, flip: false, x: -1, y: -1, w: 420, split: 0.42 }));
  // The analysis view lets the video float (the split view places it itself).
  location.hash = `#/sessions/${ids.ana}/laps/${ids.lap}?view=analysis`;
  const video = () => element('[data-mode=float] [data-testid=replay-player] video');
  await until(() => video() && video().readyState >= 1, 120000, 'floating video on the lap page');
  out.push({ case: 'float open', ...(await look(video(), 'on opening')) });
  const play = () => button(/^(Play|Pause)$/, element('.replay-transport'));
  play().click();
  await wait(1500);
  play().click();
  out.push({ case: 'float pause', ...(await look(video(), 'pause after 1.5 s of play')) });
}

async function run() {
  const ids = await (await fetch('/position.json', { cache: 'no-store' })).json();
  const out = [];
  let error = null;
  try {
    await until(() => document.querySelector('.frame .rail a'), 180000, 'frame of the page');
    if (ids.cases.includes('align')) await alignCases(ids, out);
    if (ids.cases.includes('lap')) await lapCases(ids, out);
    if (ids.cases.includes('float')) await floatCases(ids, out);
  } catch (e) {
    error = String((e && e.message) || e);
  }
  await report({ out, error, warnings });
}
run();
