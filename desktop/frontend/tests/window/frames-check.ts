// The window media test's check of the pictures the program takes and shows, run in the real
// window on clips whose every frame carries its number: ten vertical bars, bar b white when bit
// b of the frame number is set, over a grey strip that is never black. For each clip it takes
// crossing pictures with a player just made (as the Align screen does on its first visit), then
// steps ten frames quickly and reads the paused picture, then plays, pauses and seeks the paused
// player to a frame again and again, as the lap page does, reading each paused picture. The window test bundles this file into
// its pages (window_media_test.sh) and compares the numbers with the frames ffmpeg extracts.
import { captureFrames } from '@/components/video/capture';
import { frameOf, frameSeekTime, stepFrames, type Chapter } from '@/components/video/frames';
import { createLocalPlayer, PLAY_START_MS, type LocalPlayer } from '@/components/video/local-player';

export interface FramesClip {
  name: string;
  url: string;
  duration: number;
  frameRate: number;
  times: number[];
}

export interface FramesResult {
  name: string;
  frameCallback: boolean;
  crossings: { t: number; want: number; got: number | null }[];
  steps?: { from: number; t: number; want: number; got: number | null; black: boolean };
  // Paused pictures as the lap page makes them: play a moment, pause, seek the paused player to
  // a frame. `startMs` is how long the element's time took to move once play was asked (null:
  // it never moved), `failure` the player's sentence of play that did not start.
  paused?: { t: number; want: number; got: number | null; startMs: number | null; failure: string | null }[];
  error?: string;
  // The capture's log lines (a failed attempt names its reason).
  log: string[];
  passed: boolean;
}

const BARS = 10;
const STEPS = 10;
const STEP_GAP_MS = 120;
const PAUSES = 8;

// The frame number drawn on a canvas of the picture, or null when the grey strip is missing
// (a black or empty picture).
function readNumber(source: CanvasImageSource, width: number, height: number): number | null {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
  ctx.drawImage(source, 0, 0, width, height);
  const level = (x: number, y: number) => {
    const d = ctx.getImageData(Math.floor(x) - 2, Math.floor(y) - 2, 5, 5).data;
    let sum = 0;
    for (let i = 0; i < d.length; i += 4) sum += (d[i]! + d[i + 1]! + d[i + 2]!) / 3;
    return sum / (d.length / 4);
  };
  const strip = level(width / 2, height * 0.875);
  if (strip < 64 || strip > 192) return null;
  let n = 0;
  for (let b = 0; b < BARS; b++) if (level(((b + 0.5) * width) / BARS, height * 0.375) > 128) n += 1 << b;
  return n;
}

async function numberOfJpeg(jpeg: Uint8Array): Promise<number | null> {
  const bitmap = await createImageBitmap(new Blob([jpeg as BlobPart], { type: 'image/jpeg' }));
  return readNumber(bitmap, bitmap.width, bitmap.height);
}

async function until(test: () => boolean, ms: number, what: string): Promise<void> {
  const end = performance.now() + ms;
  while (!test()) {
    if (performance.now() > end) throw new Error(`no ${what} within ${ms / 1000} s`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function checkClip(clip: FramesClip, container: HTMLElement): Promise<FramesResult> {
  const chapters: Chapter[] = [{ url: clip.url, start_s: 0, duration_s: clip.duration }];
  const result: FramesResult = { name: clip.name, frameCallback: false, crossings: [], log: [], passed: false };
  let capturing = false;
  let player: LocalPlayer | null = null;
  try {
    let failure: string | null = null;
    player = await createLocalPlayer(
      container,
      chapters,
      { frameRate: clip.frameRate, recoverPausedFrames: () => !capturing, seekIntoFrames: true, log: (text) => void result.log.push(text) },
      { onPlayFailure: (text) => void (failure = text) },
    );
    const p = player;
    result.frameCallback = typeof (p.element as HTMLVideoElement & { requestVideoFrameCallback?: unknown }).requestVideoFrameCallback === 'function';
    // Right after the player opened, as the Align screen does on its first visit: a paused frame
    // is still being found when the pictures begin, and the window's focus asks for the paused
    // frame again while they are taken.
    capturing = false;
    p.seekTo(frameSeekTime(200, clip.frameRate, clip.duration));
    capturing = true;
    const focus = setInterval(() => p.showPausedFrame(), 150);
    const got = new Map<number, Uint8Array>();
    try {
      await captureFrames(chapters, clip.times, 640, (ms, jpeg) => void got.set(ms, jpeg), { player: p, frameRate: clip.frameRate, log: (text) => void result.log.push(text) });
    } finally {
      clearInterval(focus);
    }
    for (const t of clip.times) {
      const jpeg = got.get(Math.round(t * 1000));
      result.crossings.push({ t, want: frameOf(t, clip.frameRate), got: jpeg ? await numberOfJpeg(jpeg) : null });
    }
    capturing = false;

    // Ten quick steps from a paused frame, each from the player's time as the screens do.
    const from = 60;
    p.seekTo(frameSeekTime(from, clip.frameRate, clip.duration));
    await until(() => p.pausedFrame() === 'shown', 10_000, 'paused frame');
    for (let i = 0; i < STEPS; i++) {
      if (p.isPlaying()) p.pause();
      p.seekTo(stepFrames(chapters, p.getCurrentTime(), 1, clip.frameRate));
      await new Promise((r) => setTimeout(r, STEP_GAP_MS));
    }
    await until(() => p.pausedFrame() === 'shown' && p.element.readyState >= 2 && !p.element.seeking, 20_000, 'paused frame after the steps');
    // The picture on show: the element as the page paints it.
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const shown = readNumber(p.element, 640, 360);
    result.steps = { from, t: frameSeekTime(from + STEPS, clip.frameRate, clip.duration), want: from + STEPS, got: shown, black: shown === null };

    result.paused = [];
    for (let i = 0; i < PAUSES; i++) {
      const want = 90 + i * 29;
      const before = p.element.currentTime;
      const asked = performance.now();
      failure = null;
      void p.play().catch(() => {});
      // Within the player's bound, its second ask included.
      let startMs: number | null = null;
      try {
        await until(() => !p.element.paused && p.element.currentTime !== before, 2 * PLAY_START_MS + 1000, 'play');
        startMs = Math.round(performance.now() - asked);
      } catch {
        // Reported below with the player's sentence.
      }
      await new Promise((r) => setTimeout(r, 150 + (i % 3) * 300));
      p.pause();
      const t = frameSeekTime(want, clip.frameRate, clip.duration);
      p.seekTo(t);
      await until(() => p.pausedFrame() === 'shown' && p.element.readyState >= 2 && !p.element.seeking, 20_000, `paused frame ${want}`);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      result.paused.push({ t, want, got: readNumber(p.element, 640, 360), startMs, failure });
    }
    result.passed =
      result.crossings.every((c) => c.got === c.want) &&
      result.steps.got === result.steps.want &&
      result.paused.every((x) => x.got === x.want && x.startMs !== null);
  } catch (e) {
    result.error = e instanceof Error ? e.message : String(e);
  } finally {
    player?.destroy();
  }
  return result;
}

export async function framesCheck(clips: readonly FramesClip[], into: HTMLElement): Promise<FramesResult[]> {
  const out: FramesResult[] = [];
  for (const clip of clips) {
    const box = document.createElement('div');
    box.style.width = '640px';
    box.style.height = '360px';
    into.append(box);
    out.push(await checkClip(clip, box));
  }
  return out;
}
