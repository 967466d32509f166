// The Align screen in the real page: a generated video played from the program's loopback
// video port, crossing pictures cut from it in the page, a sync point placed and saved, the
// order sentence, and the unlink dialog when every sync point is gone.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Route } from 'playwright-core';
import { openPage, serverAndBrowser } from './harness';
import { answerReads } from './library-answers';

const live = serverAndBrowser(['--logger-files']);

const RECORDING = '0b7c5a8e-2f1d-4c3b-9a6e-1d2c3b4a5f60';
const SESSION = '5e1f0c2a-8b7d-4e6f-9a1b-3c2d4e5f6a70';

// A 20 s clip in the server's own folder (its media roots), so the port serves it, whose every
// frame carries its number: ten bars, bar b white when bit b of the number is set. Made once
// for the file: the encoding takes many seconds of a loaded machine.
let clipFile: string | null = null;
function makeClip(folder: string): string {
  if (clipFile) return clipFile;
  const file = path.join(folder, 'align clip.webm');
  execFileSync('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=black:s=320x180:r=25:d=20', '-vf', "geq=lum='16+219*mod(floor(N/pow(2,floor(X/32))),2)':cb=128:cr=128", '-c:v', 'libvpx', '-b:v', '400k', file]);
  // The stored frame that every save_frame answers with.
  execFileSync('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x90', '-frames:v', '1', path.join(folder, 'frame.jpg')]);
  clipFile = file;
  return file;
}

// The number a picture's bars carry (read through ffmpeg from the picture's bytes), and the one
// of the frame ffmpeg extracts from the clip at a time: the last frame starting at or before it.
function barsNumber(args: string[]): number {
  const rows = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', ...args, '-pix_fmt', 'gray', '-s', '320x180', '-f', 'rawvideo', '-'], { maxBuffer: 1 << 28 });
  const last = rows.subarray(rows.length - 320 * 180);
  let n = 0;
  for (let b = 0; b < 10; b++) if (last[90 * 320 + b * 32 + 16]! > 128) n += 1 << b;
  return n;
}
function pictureNumber(jpeg: number[], folder: string): number {
  const file = path.join(folder, 'stored frame.jpg');
  writeFileSync(file, Buffer.from(jpeg));
  return barsNumber(['-i', file]);
}
const clipNumberAt = (clip: string, t: number) => barsNumber(['-i', clip, '-vf', `select='lte(t\\,${t})'`]);

const mediaUrl = (file: string) => `media://localhost/${file.split('/').filter(Boolean).map(encodeURIComponent).join('/')}`;

// Four laps of 4 s from session time 2; GPS points every 0.5 s on a small circle.
function gpsTrack() {
  const points = [];
  for (let i = 0; i <= 36; i++) {
    const t = 2 + i * 0.5;
    const lap = Math.min(4, 1 + Math.floor((t - 2) / 4));
    const a = (i / 8) * 2 * Math.PI;
    points.push({ lat: 45 + 0.001 * Math.cos(a), lon: 9 + 0.001 * Math.sin(a), lap_number: lap, elapsed_s: t });
  }
  return { points };
}

function session() {
  return {
    id: SESSION,
    laps: [
      { id: 'l1', lap_number: 1, lap_type: 'out', lap_time_ms: 4000 },
      { id: 'l2', lap_number: 2, lap_type: 'racing', lap_time_ms: 4000 },
      { id: 'l3', lap_number: 3, lap_type: 'racing', lap_time_ms: 4000 },
      { id: 'l4', lap_number: 4, lap_type: 'in', lap_time_ms: 4000 },
    ],
  };
}

function detail(url: string, anchors: { elapsed_s: number; video_s: number }[], confirmed: boolean) {
  return {
    recording: { id: RECORDING, camera_model: 'HERO12 Black' },
    frame_rate: 25,
    chapters: [{ chapter_no: 1, url, start_s: 0, duration_s: 20, on_disk: true }],
    trim_start_s: 0,
    trim_end_s: 20,
    alignments: anchors.length > 0 ? [{ session_id: SESSION, anchors, method: 'gps', reliability: null, confirmed_at: confirmed ? '2024-05-18T10:00:00.000Z' : null }] : [],
    candidates: [],
    driver_name: null,
  };
}

// A range input's value as a user's drag leaves it (React follows the input event).
async function slide(page: import('playwright-core').Page, name: string, value: number) {
  await page.getByRole('slider', { name }).evaluate((el: HTMLInputElement, v: string) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, v);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, String(value));
}

interface Call {
  name: string;
  body: Record<string, unknown>;
}

// `holdFrames`: the stores of the crossing pictures are answered only once it has settled, so the
// pictures are still being cut whatever the machine's load.
async function openAlign(
  anchors: { elapsed_s: number; video_s: number }[],
  confirmed = true,
  options: { locale?: string; route?: string; holdFrames?: Promise<void> } = {},
) {
  const folder = path.dirname(live.server.files[0]!);
  const clip = makeClip(folder);
  const { context, page, problems } = await openPage(live.browser, live.server, '', options.locale ? { locale: options.locale } : {});
  const calls: Call[] = [];
  const record = (name: string, answer: unknown) => (route: Route) => {
    calls.push({ name, body: route.request().postDataJSON() as Record<string, unknown> });
    return answer;
  };
  await answerReads(
    context,
    {
      recording_detail: detail(mediaUrl(clip), anchors, confirmed),
      frame_urls: (route: Route) => (route.request().postDataJSON() as { timesMs: number[] }).timesMs.map(() => null),
      save_frame: async (route: Route) => {
        await options.holdFrames;
        return record('save_frame', mediaUrl(path.join(folder, 'frame.jpg')))(route);
      },
      save_picture: record('save_picture', mediaUrl(path.join(folder, 'picture.jpg'))),
      alignment_map_facts: { start_finish: { lat: 45.001, lon: 9, heading_deg: 90, width_m: 12 }, device_start: { lat: 45.001, lon: 9.0001 } },
      set_alignment: record('set_alignment', null),
      unlink_alignment: record('unlink_alignment', null),
      set_trim: record('set_trim', null),
      confirm_alignment: record('confirm_alignment', null),
      log_diagnostic: null,
      // No correction stored; a draft of one spot gives no sync yet.
      get_line_correction: { draft: null, preview: null, proposal: null },
      preview_line_correction: record('preview_line_correction', { track_id: null, sync: null, measurement: null, sync_error: 'Match at least two spots to sync the video.', line_error: null }),
      save_line_correction: record('save_line_correction', { proposal: null }),
    },
    { [`/sessions/${SESSION}`]: session(), [`/sessions/${SESSION}/gps-track`]: gpsTrack() },
  );
  await page.goto(`${live.server.url}#/recordings/${RECORDING}/align?session=${SESSION}${options.route ?? ''}`);
  return { context, page, problems, calls };
}

describe('the align screen', () => {
  it('plays the video from the port, cuts the crossing pictures and saves a sync point', async () => {
    const { context, page, problems, calls } = await openAlign([{ elapsed_s: 6, video_s: 5 }], false);
    await page.getByText("This video is synced from the camera's GPS. Save keeps it.").waitFor();
    const video = page.locator('[data-testid="align-player"] video');
    await video.waitFor();
    // The element plays from the loopback port with its token, never from the media scheme.
    const src = await video.evaluate((v: HTMLVideoElement) => v.currentSrc);
    expect(src).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/.+align%20clip\.webm$/);
    // The crossings inside the video are captured in the page (a canvas the port's CORS answer
    // keeps readable) and stored one by one.
    await expect.poll(() => calls.filter((c) => c.name === 'save_frame').length, { timeout: 20_000 }).toBe(4);
    const frame = calls.find((c) => c.name === 'save_frame')!.body;
    expect(frame.recordingId).toBe(RECORDING);
    expect((frame.jpeg as number[]).slice(0, 2)).toEqual([0xff, 0xd8]);
    expect(calls.filter((c) => c.name === 'save_frame').map((c) => c.body.tMs).sort((a, b) => Number(a) - Number(b))).toEqual([1000, 5000, 9000, 13000]);
    // Each stored picture is the frame of its time.
    const clip = makeClip('');
    for (const c of calls.filter((c) => c.name === 'save_frame')) {
      const t = Number(c.body.tMs) / 1000;
      expect({ t, shows: pictureNumber(c.body.jpeg as number[], path.dirname(clip)) }).toEqual({ t, shows: clipNumberAt(clip, t) });
      expect(clipNumberAt(clip, t)).toBe(Math.round(t * 25));
    }

    // The video to 9.2 s and L2 synced there: with the other sync point at its logged lap time
    // the sync is accepted without a doubt.
    await page.getByText('Pictures in progress. The video moves on its own until they are done.').waitFor({ state: 'detached' });
    await slide(page, 'Position', 9.2);
    await expect.poll(() => page.getByTestId('align-position').textContent()).toBe('0:09.2');
    await page.getByTestId('align-lap-3').getByRole('button', { name: 'Sync with start of this lap' }).click();
    await page.getByTestId('align-lap-3').getByRole('button', { name: 'Edit line sync for this lap' }).waitFor();
    await page.getByText('This video is synced by hand at the start line. That sync is not verified.').waitFor();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.waitForURL(new RegExp(`#/sessions/${SESSION}$`));
    const set = calls.find((c) => c.name === 'set_alignment')!.body;
    expect(set).toMatchObject({ recordingId: RECORDING, sessionId: SESSION, method: 'manual' });
    expect((set.anchors as { elapsed_s: number; video_s: number }[]).map((a) => [a.elapsed_s, Math.round(a.video_s * 10) / 10])).toEqual([
      [6, 5],
      [10, 9.2],
    ]);
    expect(calls.map((c) => c.name).filter((n) => n !== 'save_frame')).toEqual(['set_alignment', 'set_trim', 'confirm_alignment', 'save_picture']);
    expect(calls.find((c) => c.name === 'save_picture')!.body.sessionId).toBe(SESSION);
    expect(problems).toEqual([]);
    await context.close();
    // Pictures are cut from the playing video in real time: slower than the other pages.
  }, 90_000);

  it('saves while the crossing pictures are cut: it says so, waits for them, then opens the session', async () => {
    let release = () => {};
    const holdFrames = new Promise<void>((resolve) => void (release = resolve));
    const { context, page, problems, calls } = await openAlign([{ elapsed_s: 6, video_s: 5 }], false, { holdFrames });
    // The cutting starts once the player has loaded, which takes a while on a loaded machine.
    await page.getByText('Pictures in progress. The video moves on its own until they are done.').waitFor({ timeout: 30_000 });
    const save = page.getByRole('button', { name: 'Save', exact: true });
    await save.click();
    // While the pictures go on, the screen says what the save waits for.
    await page.getByText('Saving. The save goes on once the pictures are done.').waitFor();
    expect(calls.map((c) => c.name)).not.toContain('save_picture');
    release();
    await page.waitForURL(new RegExp(`#/sessions/${SESSION}$`), { timeout: 30_000 });
    // The start/finish picture is stored, after the last crossing picture.
    const names = calls.map((c) => c.name);
    expect(names.filter((n) => n !== 'save_frame')).toEqual(['set_alignment', 'confirm_alignment', 'save_picture']);
    expect(names.lastIndexOf('save_frame')).toBeLessThan(names.indexOf('save_picture'));
    expect(problems).toEqual([]);
    await context.close();
  }, 90_000);

  it('writes its clock and its trim marks with a decimal comma in Spanish', async () => {
    const { context, page, problems, calls } = await openAlign([{ elapsed_s: 6, video_s: 5 }], false, { locale: 'es-ES' });
    await page.locator('[data-testid="align-player"] video').waitFor();
    // Until the player is ready and the crossing pictures are cut the position is not the
    // user's: the cutting moves the video and then takes it back to where it was.
    await expect.poll(() => calls.filter((c) => c.name === 'save_frame').length, { timeout: 20_000 }).toBe(4);
    await page.getByText('Imágenes en curso. El vídeo avanza solo hasta que terminen.').waitFor({ state: 'detached' });
    await expect.poll(() => page.getByRole('slider', { name: 'Posición' }).isEnabled()).toBe(true);
    await slide(page, 'Posición', 9.2);
    await expect.poll(() => page.getByTestId('align-position').textContent()).toBe('0:09,2');
    await page.getByText(/^Marcas de 0:01,0 a 0:20,0\./).waitFor();
    // The crossing pictures' clocks too: no clock on the screen keeps a decimal point.
    await page.getByTestId('align-lap-3').getByText('0:09,0', { exact: true }).waitFor();
    expect((await page.locator('body').innerText()).match(/\d:\d\d\.\d/g)).toBeNull();
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);

  it('refuses a sync point before an earlier lap’s with the order sentence', async () => {
    const { context, page, calls } = await openAlign([{ elapsed_s: 6, video_s: 5 }]);
    await page.locator('[data-testid="align-player"] video').waitFor();
    await expect.poll(() => calls.filter((c) => c.name === 'save_frame').length, { timeout: 20_000 }).toBe(4);
    await page.getByText('Pictures in progress. The video moves on its own until they are done.').waitFor({ state: 'detached' });
    await slide(page, 'Position', 3);
    await expect.poll(() => page.getByTestId('align-position').textContent()).toBe('0:03.0');
    await page.getByTestId('align-lap-3').getByRole('button', { name: 'Sync with start of this lap' }).click();
    await page.getByText('L2 must start after the sync point of L1 in the video. Move the video and click again.').waitFor();
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(calls.filter((c) => c.name !== 'save_frame')).toEqual([]);
    await context.close();
  }, 60_000);

  it('asks to unlink before saving when every sync point is gone', async () => {
    const { context, page, calls } = await openAlign([{ elapsed_s: 6, video_s: 5 }]);
    await page.getByTestId('align-lap-2').getByRole('button', { name: 'Remove' }).click();
    await page.getByTestId('align-lap-2').getByText('Line removed.').waitFor();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Unlink this video from the session?' });
    await dialog.getByText('Every sync point of this session will be removed. Save unlinks the video from this session.').waitFor();
    // The cancel button takes the focus first.
    expect(await dialog.getByRole('button', { name: 'Cancel' }).evaluate((b) => b === document.activeElement)).toBe(true);
    await dialog.getByRole('button', { name: 'Unlink and save' }).click();
    await page.waitForURL(new RegExp(`#/sessions/${SESSION}$`));
    // The default trim followed the sync points, so it changes with them.
    expect(calls.map((c) => c.name).filter((n) => n !== 'save_frame')).toEqual(['unlink_alignment', 'set_trim']);
    await context.close();
  }, 60_000);
  it('moves the recording’s GPS trace with the arrows and saves it as the session’s own shift', async () => {
    const { context, page, problems } = await openAlign([{ elapsed_s: 6, video_s: 5 }]);
    const patches: Record<string, number>[] = [];
    await context.route(new RegExp(`/api/v1/sessions/${SESSION}$`), async (route) => {
      if (route.request().method() !== 'PATCH') return route.fallback();
      const body = route.request().postDataJSON() as Record<string, number>;
      patches.push(body);
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ...session(), ...body, gps_shift_effective: { lat: body.gps_offset_lat, lon: body.gps_offset_lon } }) });
    });
    const trace = page.locator('.align-map svg.lap-map path.lap-map-kart-trace');
    await trace.waitFor();
    // The kart's trace in amber, the track map's controls folded until asked for.
    expect(await trace.getAttribute('stroke')).toBe('#fbbf24');
    await page.locator('.align-map circle.lap-map-kart-dot').waitFor();
    expect(await page.locator('.align-map circle.lap-map-kart-dot title').textContent()).toBe('Kart at this moment of the video');
    expect(await page.getByRole('button', { name: 'Adjust', exact: true }).count()).toBe(0);
    await page.getByRole('button', { name: 'Show map controls' }).click();
    await page.getByRole('button', { name: 'Adjust', exact: true }).click();
    const panel = page.getByRole('group', { name: 'Adjust GPS' });
    await panel.getByText('Applies to every lap in this recording.').waitFor();
    const before = await trace.getAttribute('d');
    await panel.getByRole('button', { name: 'Move the line up' }).click();
    await panel.getByRole('radio', { name: '20 cm' }).click();
    await panel.getByRole('button', { name: 'Move the line right' }).click();
    expect(await trace.getAttribute('d')).not.toBe(before);
    await panel.getByRole('button', { name: 'Save', exact: true }).click();
    await panel.waitFor({ state: 'detached' });
    // One metre north and 20 cm east, at the first sample's latitude.
    expect(patches).toHaveLength(1);
    expect(patches[0]!.gps_offset_lat! * 111320).toBeCloseTo(1, 6);
    expect(patches[0]!.gps_offset_lon! * 111320 * Math.cos((45.001 * Math.PI) / 180)).toBeCloseTo(0.2, 6);
    await page.getByRole('button', { name: 'Reset to original GPS position' }).waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });

  it('resizes the video, map and laps panels within their least sizes, and keeps the map’s Adjust button clickable', async () => {
    const { context, page, problems } = await openAlign([{ elapsed_s: 6, video_s: 5 }]);
    await page.locator('.align-map svg.lap-map path.lap-map-kart-trace').waitFor();
    const layout = page.locator('.align-layout');
    const main = page.locator('.align-main');
    const videoPanel = page.locator('.align-video-panel');
    const mapPanel = page.locator('.align-map-panel');
    const side = page.locator('.align-side-panel');
    const box = async (l: typeof layout) => (await l.boundingBox())!;
    const dragBy = async (name: string, dx: number, dy: number) => {
      const handle = (await page.getByRole('separator', { name }).boundingBox())!;
      const x = handle.x + handle.width / 2;
      const y = handle.y + handle.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + dx, y + dy, { steps: 6 });
      await page.mouse.up();
    };
    const whole = await box(layout);
    // At first the main column takes 55 % and the video 65 % of it.
    expect((await box(main)).width / (whole.width - 10)).toBeCloseTo(0.55, 1);
    expect((await box(videoPanel)).height / ((await box(main)).height - 10)).toBeCloseTo(0.65, 1);

    // The laps column keeps at least 25 %, the main column at least 35 %.
    await dragBy('Resize video and laps', 2000, 0);
    expect((await box(side)).width / (whole.width - 10)).toBeGreaterThanOrEqual(0.249);
    await dragBy('Resize video and laps', -2000, 0);
    expect((await box(main)).width / (whole.width - 10)).toBeGreaterThanOrEqual(0.349);
    expect((await box(main)).width / (whole.width - 10)).toBeLessThan(0.36);
    await dragBy('Resize video and laps', 200, 0);
    const wider = (await box(main)).width;
    expect(wider / (whole.width - 10)).toBeGreaterThan(0.45);

    // The map keeps at least 160 px, the video at least 240 px; the divider keeps its place over
    // a later render.
    await dragBy('Resize video and map', 0, 2000);
    expect((await box(mapPanel)).height).toBeGreaterThanOrEqual(159);
    await dragBy('Resize video and map', 0, -2000);
    expect((await box(videoPanel)).height).toBeGreaterThanOrEqual(239);
    expect((await box(videoPanel)).height).toBeLessThan(250);
    await dragBy('Resize video and map', 0, 80);
    const videoHeight = (await box(videoPanel)).height;
    expect(videoHeight).toBeGreaterThan(300);
    expect((await box(main)).width).toBeCloseTo(wider, 0);

    // The map panel scrolls within its share: its Adjust button is clicked wherever the
    // dividers are, and opens the adjust panel.
    await dragBy('Resize video and map', 0, 2000);
    await page.getByRole('button', { name: 'Show map controls' }).click();
    await page.getByRole('button', { name: 'Adjust', exact: true }).click();
    await page.getByRole('group', { name: 'Adjust GPS' }).getByText('Applies to every lap in this recording.').waitFor();
    expect(problems).toEqual([]);
    await context.close();
  }, 90_000);

  it('keeps the correction guide inside the screen: frame steps, crossing pictures, and a draft that Discard drops', async () => {
    const { context, page, problems, calls } = await openAlign([{ elapsed_s: 6, video_s: 5 }]);
    const video = page.locator('[data-testid="align-player"] video');
    await video.waitFor();
    await page.getByRole('button', { name: 'Correct start/finish line' }).click();
    await page.waitForURL(/&correction=true$/);
    const guide = page.getByRole('region', { name: 'Correct start or finish line' });
    await guide.getByRole('heading', { name: 'Correct the start or finish line' }).waitFor();
    // While the crossing pictures are cut the guide takes no evidence.
    await guide.getByText('Wait until the thumbnail pictures are finished.').first().waitFor({ timeout: 20_000 });
    await expect.poll(() => calls.filter((c) => c.name === 'save_frame').length, { timeout: 30_000 }).toBe(4);
    await guide.getByText('Wait until the thumbnail pictures are finished.').first().waitFor({ state: 'detached' });
    // The fold-out shows the pictures just cut, each a button that moves the video there.
    await guide.getByText('Crossing pictures').click();
    const crossing = guide.getByRole('button', { name: 'Show L1 crossing' });
    await crossing.locator('img').waitFor();
    expect(await guide.getByText('No picture').count()).toBe(0);
    await crossing.click();
    await expect.poll(() => page.getByTestId('align-position').textContent()).toBe('0:05.0');

    // The screen's player steps by frames with the keys, exactly, while the guide is open.
    const frameOf = () => video.evaluate((v: HTMLVideoElement) => (v.paused ? Math.floor(v.currentTime * 25 + 0.001) : -1));
    await expect.poll(frameOf).toBe(125);
    // Each step waits for the frame of the one before: on a loaded machine four keys at once
    // once left the video two frames on.
    for (const [key, frame] of [['.', 126], ['.', 127], [',', 126], [',', 125]] as const) {
      await page.keyboard.press(key);
      await expect.poll(frameOf).toBe(frame);
    }

    // A matched spot is a step of the screen's editing state: Undo and Discard are offered, and
    // Discard drops it.
    await page.locator('svg.correction-map').scrollIntoViewIfNeeded();
    // A point of the driven trace that shows in the map panel (it scrolls within its share).
    const at = await page.evaluate(() => {
      const path = document.querySelector('.correction-trace') as SVGPathElement;
      const svg = path.ownerSVGElement!;
      for (const [, x, y] of (path.getAttribute('d') ?? '').matchAll(/[ML](-?[\d.]+) (-?[\d.]+)/g)) {
        const q = svg.createSVGPoint();
        q.x = Number(x);
        q.y = Number(y);
        const s = q.matrixTransform(path.getScreenCTM()!);
        if (document.elementFromPoint(s.x, s.y)?.closest('svg.correction-map')) return { x: s.x, y: s.y };
      }
      return { x: 0, y: 0 };
    });
    await page.mouse.click(at.x, at.y);
    await guide.getByText('Map spot selected.').waitFor();
    await guide.getByRole('combobox', { name: 'Lap or pass' }).click();
    await page.getByRole('option', { name: 'L1' }).click();
    await guide.getByRole('button', { name: 'Match this spot' }).click();
    await guide.getByText('Matched references').waitFor();
    await guide.getByText('L1 at 5.020 s').waitFor();
    // The changed draft is previewed.
    await expect.poll(() => (calls.filter((c) => c.name === 'preview_line_correction').at(-1)?.body.draft as { landmarks?: unknown[] } | undefined)?.landmarks?.length).toBe(1);
    expect(await page.getByRole('button', { name: 'Undo' }).isDisabled()).toBe(false);
    await page.getByRole('button', { name: 'Discard' }).click();
    await guide.getByText('Matched references').waitFor({ state: 'detached' });
    expect(await page.getByRole('button', { name: 'Save', exact: true }).isDisabled()).toBe(true);

    // Back to the alignment: the laps list again, in the same screen.
    await guide.getByRole('button', { name: 'Back to alignment' }).click();
    await page.getByTestId('align-lap-2').waitFor();
    expect(page.url()).not.toContain('correction=true');
    expect(calls.filter((c) => c.name === 'save_line_correction')).toEqual([]);
    expect(problems).toEqual([]);
    await context.close();
  }, 90_000);
});
