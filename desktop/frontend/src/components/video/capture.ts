// Still pictures cut from a recording in the page: drawn on a canvas and encoded as JPEG, for
// the back end to keep (`save_picture`, `save_frame`).
import { chapterIndexAt, frameOf, shownFrame, type Chapter } from './frames';
import type { LocalPlayer } from './local-player';
import { playableUrl } from './video-url';
import { decimalPoint } from '@/lib/format/locale-numbers';
import { translator } from '@/lib/i18n/catalogue';

export const JPEG_QUALITY = 0.8;
const BLACK_LEVEL = 8;
const BLACK_TRIES = 3;
const BLACK_RETRY_MS = 250;
const SEEKED_GRACE_MS = 200;

export type Receiver = (tMs: number, jpeg: Uint8Array) => void | Promise<void>;

export interface CaptureOptions {
  player?: LocalPlayer | null;
  // The recording's frame rate: a picture is taken once the element presents that frame.
  frameRate?: number | null;
  cancelled?: () => boolean;
  log?: (text: string) => void;
  document?: Document;
  // Called once the pictures are taken, just before the player is returned to where it was.
  beforeReturn?: () => void;
}

// "m:ss.ss"
export function captureTimeText(t: number): string {
  const m = Math.floor(Math.max(0, t) / 60);
  const s = Math.max(0, t) - m * 60;
  return `${m}:${s.toFixed(2).padStart(5, '0')}`;
}

// The mean of red, green and blue over a 16 × 9 grid of samples is below 8 of 255.
export function isBlack(data: Uint8ClampedArray, width: number, height: number): boolean {
  let sum = 0;
  let n = 0;
  for (let gy = 0; gy < 9; gy++) {
    for (let gx = 0; gx < 16; gx++) {
      const x = Math.min(width - 1, Math.floor(((gx + 0.5) * width) / 16));
      const y = Math.min(height - 1, Math.floor(((gy + 0.5) * height) / 9));
      const i = (y * width + x) * 4;
      sum += (data[i]! + data[i + 1]! + data[i + 2]!) / 3;
      n += 1;
    }
  }
  return n === 0 || sum / n < BLACK_LEVEL;
}

export function heightFor(width: number, videoWidth: number, videoHeight: number): number {
  return videoWidth > 0 && videoHeight > 0 ? Math.round((width * videoHeight) / videoWidth) : Math.round((width * 9) / 16);
}

function waitEvent(el: HTMLMediaElement, name: string, ms: number, ready: () => boolean): Promise<void> {
  return new Promise((resolve, reject) => {
    if (ready()) return resolve();
    const done = (f: () => void) => {
      clearTimeout(timer);
      el.removeEventListener(name, ok);
      el.removeEventListener('error', bad);
      f();
    };
    const ok = () => done(resolve);
    const bad = () => done(() => reject(new Error(`the element reported an error (code ${el.error?.code ?? 0})`)));
    const timer = setTimeout(() => done(() => reject(new Error(`no ${name} within ${ms / 1000} s`))), ms);
    el.addEventListener(name, ok);
    el.addEventListener('error', bad);
  });
}

type FrameCallbackVideo = HTMLVideoElement & {
  requestVideoFrameCallback?: (cb: (now: number, meta: { mediaTime: number }) => void) => number;
  cancelVideoFrameCallback?: (id: number) => void;
};

// Whether a presented frame of media time m is the frame of chapter time `within`: with a frame
// rate the same frame number, else at or up to one frame (of 30 per second) before it. A web view
// may give the time sought to as the media time of the frame it brought: that is the frame too.
export function isFrameOf(m: number, within: number, fps: number | null): boolean {
  if (Math.abs(m - within) < 5e-4) return true;
  if (fps !== null && fps > 0) return shownFrame(m, fps) === frameOf(within, fps);
  return m <= within + 1e-3 && m > within - 1 / 30 - 1e-3;
}

// Waits for the element to present the frame of `within`. Started before the seek, so that the
// frame the seek brings is never missed. A presented frame is that frame when its media time
// says so, or when it came once the element's own seek to that time had ended: the window's web
// view gives files with reordered frames media times shifted by the decoder's delay. The player's
// time answers its target at once, before the element has moved, and is never asked. Without
// the callback: the element's seek to that time has ended, then one frame's wait.
function frameWatch(video: HTMLVideoElement, within: number, fps: number | null, ms: number): { wait(): Promise<void>; cancel(): void } {
  const v = video as FrameCallbackVideo;
  if (typeof v.requestVideoFrameCallback !== 'function') {
    return {
      wait: async () => {
        await waitEvent(video, 'seeked', ms, () => !video.seeking && video.readyState >= 2 && Math.abs(video.currentTime - within) < 0.02);
        await sleep(120);
      },
      cancel: () => {},
    };
  }
  let id: number | null = null;
  let settled = false;
  let resolveIt: () => void = () => {};
  let rejectIt: (e: Error) => void = () => {};
  const presented = new Promise<void>((resolve, reject) => {
    resolveIt = resolve;
    rejectIt = reject;
  });
  // Never an unhandled rejection when the seek failed before anyone waited.
  presented.catch(() => {});
  const finish = (f: () => void) => {
    if (settled) return;
    settled = true;
    clearTimeout(timer);
    clearTimeout(grace);
    video.removeEventListener('error', bad);
    video.removeEventListener('seeked', ended);
    if (id !== null) v.cancelVideoFrameCallback?.(id);
    f();
  };
  const sought = () => !video.seeking && video.readyState >= 2 && Math.abs(video.currentTime - within) < 0.02;
  const watch = () => {
    id = v.requestVideoFrameCallback!((_now, meta) => {
      id = null;
      if (settled) return;
      if (isFrameOf(meta.mediaTime, within, fps) || sought()) finish(resolveIt);
      else watch();
    });
  };
  // The seek's frame may be presented while the element still seeks, and then no other one; but
  // at the seek's end the element may still hold the old frame, with the new one coming next.
  // Once the seek has ended, the next frame or a short wait is enough.
  let grace: ReturnType<typeof setTimeout> | undefined;
  const ended = () => {
    if (!sought() || grace !== undefined) return;
    grace = setTimeout(() => {
      if (sought()) finish(resolveIt);
    }, SEEKED_GRACE_MS);
  };
  const bad = () => finish(() => rejectIt(new Error(`the element reported an error (code ${video.error?.code ?? 0})`)));
  const timer = setTimeout(() => finish(() => rejectIt(new Error(`no frame at ${captureTimeText(within)} presented within ${ms / 1000} s`))), ms);
  video.addEventListener('error', bad);
  video.addEventListener('seeked', ended);
  watch();
  return { wait: () => presented, cancel: () => finish(resolveIt) };
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function encode(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    canvas.toBlob(
      (blob) => {
        if (!blob) return reject(new Error('the picture could not be encoded'));
        blob.arrayBuffer().then((b) => resolve(new Uint8Array(b)), reject);
      },
      'image/jpeg',
      JPEG_QUALITY,
    );
  });
}

// Draws what `video` shows at `width`; a black picture is drawn again up to three times.
export async function drawFrame(video: HTMLVideoElement, width: number, doc: Document): Promise<Uint8Array> {
  const canvas = doc.createElement('canvas');
  canvas.width = width;
  canvas.height = heightFor(width, video.videoWidth, video.videoHeight);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('no canvas to draw on');
  for (let i = 0; i < BLACK_TRIES; i++) {
    ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
    const pixels = ctx.getImageData(0, 0, canvas.width, canvas.height);
    if (!isBlack(pixels.data, canvas.width, canvas.height) || i === BLACK_TRIES - 1) break;
    await sleep(BLACK_RETRY_MS);
  }
  return encode(canvas);
}

// Captures the frames at `times` (recording seconds). Resolves once all are done; rejects
// with the sentence naming the times that failed twice.
export async function captureFrames(
  chapters: readonly Chapter[],
  times: readonly number[],
  width: number,
  receive: Receiver,
  options: CaptureOptions = {},
): Promise<void> {
  const doc = options.document ?? document;
  const log = options.log ?? ((t: string) => console.warn(t));
  const cancelled = options.cancelled ?? (() => false);
  const player = options.player ?? null;
  const fps = typeof options.frameRate === 'number' && options.frameRate > 0 ? options.frameRate : null;
  const limit = player ? 30_000 : 15_000;
  let own: HTMLVideoElement | null = null;
  let ownChapter = -1;
  const returnTo = player ? player.getCurrentTime() : 0;
  const failed: number[] = [];
  let firstReason: string | null = null;
  try {
    for (const t of times) {
      if (cancelled()) return;
      const index = chapterIndexAt(chapters, t);
      const chapter = chapters[index]!;
      if (t - chapter.start_s >= chapter.duration_s + 0.05) continue;
      const within = Math.max(0, Math.min(t - chapter.start_s, chapter.duration_s));
      let done = false;
      for (let attemptNo = 1; attemptNo <= 2 && !done; attemptNo++) {
        if (cancelled()) return;
        let watch: ReturnType<typeof frameWatch> | null = null;
        try {
          let video: HTMLVideoElement;
          if (player) {
            video = player.element;
            watch = frameWatch(video, within, fps, limit);
            player.seekTo(t);
          } else {
            if (!own) {
              own = doc.createElement('video');
              own.muted = true;
              own.playsInline = true;
              own.preload = 'auto';
              own.crossOrigin = 'anonymous';
            }
            video = own;
            if (ownChapter !== index || attemptNo > 1) {
              ownChapter = index;
              video.src = playableUrl(chapter.url);
              video.load();
              await waitEvent(video, 'loadedmetadata', limit, () => false);
            }
            watch = frameWatch(video, within, fps, limit);
            video.currentTime = within;
          }
          await watch.wait();
          if (cancelled()) return;
          const jpeg = await drawFrame(video, width, doc);
          await receive(Math.round(t * 1000), jpeg);
          done = true;
        } catch (e) {
          watch?.cancel();
          const reason = e instanceof Error ? e.message : String(e);
          log(`frame capture at ${captureTimeText(t)} failed (attempt ${attemptNo}): ${reason}`);
          if (attemptNo === 2) {
            failed.push(t);
            firstReason ??= reason;
          }
        }
      }
    }
  } finally {
    if (own) {
      own.removeAttribute('src');
      own.load();
    }
    if (player && !cancelled()) {
      options.beforeReturn?.();
      player.seekTo(returnTo);
    }
  }
  if (failed.length > 0) {
    throw new Error(translator('desktop.videoCapture')('failed', { times: failed.map((t) => decimalPoint(captureTimeText(t))).join(', '), reason: firstReason }));
  }
}

// A stored picture drawn again at `width` (for instance a crossing frame reused as the
// start/finish picture).
export function frameFromUrl(url: string, width: number, doc: Document = document): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const img = doc.createElement('img');
    img.crossOrigin = 'anonymous';
    const timer = setTimeout(() => reject(new Error('no load within 3000 ms')), 3000);
    img.onload = () => {
      clearTimeout(timer);
      const canvas = doc.createElement('canvas');
      canvas.width = width;
      canvas.height = heightFor(width, img.naturalWidth, img.naturalHeight);
      const ctx = canvas.getContext('2d');
      if (!ctx) return reject(new Error('no canvas to draw on'));
      ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
      encode(canvas).then(resolve, reject);
    };
    img.onerror = () => {
      clearTimeout(timer);
      reject(new Error('the frame did not load'));
    };
    img.src = url;
  });
}

// Among stored frames keyed by time in ms, the one within 50 ms of `tMs`.
export function storedFrameNear(frames: ReadonlyMap<number, string>, tMs: number): string | null {
  let best: { d: number; url: string } | null = null;
  for (const [at, url] of frames) {
    const d = Math.abs(at - tMs);
    if (d <= 50 && (!best || d < best.d)) best = { d, url };
  }
  return best?.url ?? null;
}
