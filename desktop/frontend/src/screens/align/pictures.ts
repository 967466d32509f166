// The crossing pictures cut with the Align screen's own player: it is paused (its frame settled
// first), its exact paused frames are held off while it moves on its own, and afterwards it
// stands on the frame the driver left it on, found again with one seek.
import { captureFrames, type Receiver } from '@/components/video/capture';
import type { Chapter } from '@/components/video/frames';
import type { LocalPlayer } from '@/components/video/local-player';

// How long the paused frame may take to settle before the pictures begin.
export const SETTLE_MS = 3000;
const SETTLE_STEP_MS = 50;

export interface PictureRun {
  player: LocalPlayer;
  chapters: readonly Chapter[];
  frameRate: number | null;
  // Holds the player's exact paused frames off (true) or lets them work again (false).
  holdFrames(held: boolean): void;
  cancelled(): boolean;
  log(text: string): void;
  // For tests: the document that makes the canvases.
  document?: Document;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function cutPictures(run: PictureRun, times: readonly number[], width: number, receive: Receiver): Promise<void> {
  const p = run.player;
  let held = false;
  const release = () => {
    if (!held) return;
    held = false;
    run.holdFrames(false);
  };
  try {
    // The pause finds its frame, so the position returned to is the one on show.
    if (p.isPlaying()) p.pause();
    for (let waited = 0; waited < SETTLE_MS && p.pausedFrame() !== 'shown'; waited += SETTLE_STEP_MS) await sleep(SETTLE_STEP_MS);
    if (run.cancelled()) return;
    held = true;
    run.holdFrames(true);
    await captureFrames(run.chapters, times, width, receive, {
      player: p,
      frameRate: run.frameRate,
      cancelled: run.cancelled,
      log: run.log,
      // The return finds its paused frame itself: a plain seek followed by a second one to the
      // frame may leave the window's picture black.
      beforeReturn: release,
      ...(run.document ? { document: run.document } : {}),
    });
  } finally {
    release();
  }
}
