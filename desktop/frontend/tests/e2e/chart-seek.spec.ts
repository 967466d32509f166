// Seeking the two-lap workspace from its charts in the real page: a generated video that the
// browser can decode stands in for the session's camera video, a click on the delta chart
// moves the shared clock, the playhead and both videos, and a drag of the playhead does too.
// The frame rate of the playhead loop and the seek latency of the video are printed as
// figures, not checked against a time.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { callCommand, openPage, serverAndBrowser, type TestServer } from './harness';

const live = serverAndBrowser(['--logger-files', '--track']);
const TRACK = '5b0c6f3e-7d21-4a8e-9c4b-2f1d0e6a9b31';

interface Report {
  outcome: string;
  session_id: string | null;
}

async function apiGet<T>(server: TestServer, p: string, query = ''): Promise<T> {
  const address = new URL(server.url);
  const response = await fetch(`${address.origin}/api/v1${p}${query}`, { headers: { 'X-Velmora-Token': address.searchParams.get('token')! } });
  return (await response.json()) as T;
}

// A clip of `seconds` in the server's own folder (its media roots), small and quick to encode.
function makeClip(folder: string, seconds: number): string {
  const file = path.join(folder, 'workspace clip.webm');
  execFileSync('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'lavfi', '-i', `testsrc=duration=${seconds}:size=160x90:rate=25`, '-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '100k', file]);
  return file;
}

const mediaUrl = (file: string) => `media://localhost/${file.split('/').filter(Boolean).map(encodeURIComponent).join('/')}`;

// The session's video answered as a one-chapter recording synced at the session's start.
async function serveClip(page: Page, session: string, clip: string, seconds: number) {
  await page.route(new RegExp(`/api/v1/sessions/${session}/video(\\?|$)`), (route) =>
    route.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify({
        local_chapters: [{ url: mediaUrl(clip), start_s: 0, duration_s: seconds }],
        local_width: 160,
        local_height: 90,
        local_frame_rate: 25,
        local_recording_id: '0b7c5a8e-2f1d-4c3b-9a6e-1d2c3b4a5f61',
        anchors: [{ utc: null, elapsed_s: 0, video_s: 0 }],
      }),
    }),
  );
}

describe('seeking from the charts', () => {
  it('moves the clock, the playhead and the videos to the place clicked or dragged to', async () => {
    const reports = await callCommand<Report[]>(live.server, 'import_paths', { files: live.server.files, driverName: null });
    const ana = reports[0]!.session_id!;
    const detail = await apiGet<{ laps: { id: string; lap_number: number; lap_type: string }[] }>(live.server, `/sessions/${ana}`);
    const racing = detail.laps.filter((l) => l.lap_type === 'racing');
    const gps = await apiGet<{ points: { elapsed_s: number }[] }>(live.server, `/sessions/${ana}/gps-track`, '?v=2');
    const seconds = Math.ceil(Math.max(...gps.points.map((p) => p.elapsed_s))) + 5;
    const clip = makeClip(path.dirname(live.server.files[0]!), seconds);

    const { context, page, problems } = await openPage(live.browser, live.server);
    await serveClip(page, ana, clip, seconds);
    await page.goto(`${live.server.url}#/compare?track_id=${TRACK}&laps=${racing[0]!.id},${racing[1]!.id}`);
    await page.getByRole('radio', { name: 'Analytics + video' }).click();
    const workspace = page.getByRole('region', { name: 'Two-lap video workspace' });
    const top = workspace.locator('[data-row="top"] video');
    await top.waitFor();
    // A loaded machine (the whole suite runs at once) can take the browser well past 15 s to
    // decode the first frame after its seek.
    await expect.poll(() => top.evaluate((v: HTMLVideoElement) => v.readyState), { timeout: 30_000 }).toBeGreaterThanOrEqual(2);
    const time = workspace.locator('.two-lap-transport .mono');
    await expect.poll(() => time.textContent()).toMatch(/^0:00\.0 \/ [1-9]/);

    // The video seeked to the clock's start while its chapter was still loading: it shows the
    // top lap's start, not the recording's first frame.
    const startOfLap = Math.min(...gps.points.filter((p) => (p as { lap_number?: number }).lap_number === racing[0]!.lap_number).map((p) => p.elapsed_s));
    await expect.poll(() => top.evaluate((v: HTMLVideoElement) => v.currentTime), { timeout: 2000 }).toBeGreaterThan(startOfLap - 0.2);

    // The playhead stands on the delta chart at the top row's position, 0 m at the start.
    const playhead = page.getByRole('slider', { name: 'Graph playhead' });
    await playhead.waitFor();
    expect(Number(await playhead.getAttribute('aria-valuenow'))).toBeCloseTo(0, 3);
    const maxX = Number(await playhead.getAttribute('aria-valuemax'));
    expect(maxX).toBeGreaterThan(100);

    // A plain click halfway along the delta chart's plot seeks there.
    const plot = page.locator('figure.compare-chart-delta svg.compare-plot');
    const box = (await plot.boundingBox())!;
    const plotWidth = box.width - 60 - 16;
    await top.evaluate((v: HTMLVideoElement) => {
      const w = window as unknown as { __seek: { asked: number; seeked: number | null } };
      w.__seek = { asked: performance.now(), seeked: null };
      v.addEventListener('seeked', () => (w.__seek.seeked ??= performance.now()), { once: true });
    });
    await page.mouse.click(box.x + 60 + plotWidth / 2, box.y + box.height / 2);
    await expect.poll(async () => Number(await playhead.getAttribute('aria-valuenow'))).toBeGreaterThan(maxX * 0.45);
    expect(Number(await playhead.getAttribute('aria-valuenow'))).toBeLessThan(maxX * 0.55);
    expect(await time.textContent()).not.toMatch(/^0:00\.0 /);
    const clockSeconds = () => time.textContent().then((text) => {
      const [m, s] = text!.split(' / ')[0]!.split(':');
      return Number(m) * 60 + Number(s);
    });
    const afterClick = await clockSeconds();
    expect(afterClick).toBeGreaterThan(0);
    // The top video follows: its time is the lap's start in the session plus the clock.
    const lapStart = Math.min(...(await apiGet<{ points: { elapsed_s: number; lap_number: number }[] }>(live.server, `/sessions/${ana}/gps-track`, '?v=2')).points.filter((p) => p.lap_number === racing[0]!.lap_number).map((p) => p.elapsed_s));
    await expect.poll(() => top.evaluate((v: HTMLVideoElement) => v.currentTime), { timeout: 10_000 }).toBeGreaterThan(lapStart + afterClick - 0.2);
    expect(await top.evaluate((v: HTMLVideoElement) => v.currentTime)).toBeLessThan(lapStart + afterClick + 0.2);
    const latency = await page.evaluate(() => {
      const s = (window as unknown as { __seek: { asked: number; seeked: number | null } }).__seek;
      return s.seeked === null ? null : s.seeked - s.asked;
    });

    // More seeks for the latency figure, each from the click to the video's `seeked`.
    const latencies: number[] = latency === null ? [] : [latency];
    for (const share of [0.2, 0.8, 0.4, 0.6]) {
      await page.waitForTimeout(400);
      await top.evaluate((v: HTMLVideoElement) => {
        const w = window as unknown as { __seek: { asked: number; seeked: number | null } };
        w.__seek = { asked: performance.now(), seeked: null };
        v.addEventListener('seeked', () => (w.__seek.seeked ??= performance.now()), { once: true });
      });
      await page.mouse.click(box.x + 60 + plotWidth * share, box.y + box.height / 2);
      await expect.poll(() => page.evaluate(() => (window as unknown as { __seek: { seeked: number | null } }).__seek.seeked !== null), { timeout: 5000 }).toBe(true);
      latencies.push(await page.evaluate(() => {
        const x = (window as unknown as { __seek: { asked: number; seeked: number } }).__seek;
        return x.seeked - x.asked;
      }));
    }
    await page.screenshot({ path: '/tmp/vcharts-workspace.png' });

    // Dragging the playhead back towards the start seeks as it goes.
    const handle = (await playhead.boundingBox())!;
    await page.waitForTimeout(350);
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 60 + plotWidth * 0.3, handle.y + handle.height / 2, { steps: 6 });
    await page.mouse.move(box.x + 60 + plotWidth * 0.25, handle.y + handle.height / 2, { steps: 3 });
    await page.mouse.up();
    await expect.poll(async () => Number(await playhead.getAttribute('aria-valuenow'))).toBeLessThan(maxX * 0.3);
    expect(Number(await playhead.getAttribute('aria-valuenow'))).toBeGreaterThan(maxX * 0.2);
    expect(await clockSeconds()).toBeLessThan(afterClick);

    // A double-click on the plot right after the click seek of its first press undoes that
    // seek, and returns a zoomed view to the whole lap.
    const dragged = Number(await playhead.getAttribute('aria-valuenow'));
    await page.waitForTimeout(400);
    await page.keyboard.down('Control');
    await page.mouse.move(box.x + 60 + plotWidth * 0.5, box.y + box.height / 2);
    await page.mouse.wheel(0, -300);
    await page.keyboard.up('Control');
    await page.locator('.compare-panbar').waitFor();
    await page.mouse.dblclick(box.x + 60 + plotWidth * 0.7, box.y + box.height / 2);
    await expect.poll(async () => Number(await playhead.getAttribute('aria-valuenow'))).toBeCloseTo(dragged, 1);
    await page.locator('.compare-panbar').waitFor({ state: 'detached' });

    // The arrows step one video frame on the playhead; Home goes back to the start.
    await playhead.focus();
    const before = await time.textContent();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => time.textContent()).not.toBe(before);
    await page.keyboard.press('Home');
    await expect.poll(() => time.textContent()).toMatch(/^0:00\.0 \//);

    // Figures: how often the playhead moves per second while the replay plays, the video's
    // dropped frames meanwhile, and the seek latency measured above.
    await workspace.getByRole('button', { name: 'Play', exact: true }).click();
    const figures = await page.evaluate(
      () =>
        new Promise<{ frames: number; moves: number; seconds: number; dropped: number | null; total: number | null }>((resolve) => {
          const handleEl = document.querySelector('.compare-playhead') as HTMLElement;
          const video = document.querySelector('[data-row="top"] video') as HTMLVideoElement;
          const quality = () => (typeof video.getVideoPlaybackQuality === 'function' ? video.getVideoPlaybackQuality() : null);
          const q0 = quality();
          let frames = 0;
          let moves = 0;
          let last = handleEl.getAttribute('aria-valuenow');
          const start = performance.now();
          const tick = () => {
            frames += 1;
            const now = handleEl.getAttribute('aria-valuenow');
            if (now !== last) moves += 1;
            last = now;
            if (performance.now() - start < 5000) requestAnimationFrame(tick);
            else {
              const q1 = quality();
              resolve({
                frames,
                moves,
                seconds: (performance.now() - start) / 1000,
                dropped: q0 && q1 ? q1.droppedVideoFrames - q0.droppedVideoFrames : null,
                total: q0 && q1 ? q1.totalVideoFrames - q0.totalVideoFrames : null,
              });
            }
          };
          requestAnimationFrame(tick);
        }),
    );
    console.log(
      `[figures] playhead loop: ${(figures.moves / figures.seconds).toFixed(1)} moves/s over ${(figures.frames / figures.seconds).toFixed(1)} animation frames/s; ` +
        `top video: ${figures.dropped ?? 'n/a'} of ${figures.total ?? 'n/a'} frames dropped in ${figures.seconds.toFixed(1)} s; ` +
        `click seek to seeked: ${latencies.map((l) => `${l.toFixed(0)} ms`).join(', ') || 'n/a'}`,
    );
    expect(figures.moves).toBeGreaterThan(0);

    // Hidden behind the Analytics surface the workspace stays as it was but holds still: the
    // clock pauses and the videos return from independent mode to the shared clock.
    const hiddenClock = page.locator('.two-lap-transport .mono');
    await page.getByRole('radio', { name: 'Analytics', exact: true }).click();
    await workspace.waitFor({ state: 'hidden' });
    const held = await hiddenClock.textContent();
    await page.waitForTimeout(700);
    expect(await hiddenClock.textContent()).toBe(held);
    await page.getByRole('radio', { name: 'Analytics + video' }).click();
    await workspace.waitFor();
    expect(await time.textContent()).toBe(held);
    expect(await workspace.getByRole('button', { name: 'Play', exact: true }).isVisible()).toBe(true);
    await workspace.getByRole('button', { name: 'Timeline options' }).click();
    await workspace.getByLabel('Independent videos').check();
    // With independent videos no segment can be drawn on the charts.
    await page.keyboard.down('Shift');
    await page.mouse.move(box.x + 60 + plotWidth * 0.3, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 60 + plotWidth * 0.7, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    await page.keyboard.up('Shift');
    expect(await page.locator('.compare-segment').count()).toBe(0);
    await page.getByRole('radio', { name: 'Analytics', exact: true }).click();
    await workspace.waitFor({ state: 'hidden' });
    await page.getByRole('radio', { name: 'Analytics + video' }).click();
    await workspace.getByRole('button', { name: 'Timeline options' }).click();
    expect(await workspace.getByLabel('Independent videos').isChecked()).toBe(false);
    expect(problems).toEqual([]);
    await context.close();
  }, 90_000);
});
