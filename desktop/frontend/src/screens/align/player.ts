// The Align screen's player: exact paused frames unless the crossing pictures hold them off, and
// the sentence of a Play that did not start, as every screen that plays a local video gives it.
import type { Chapter } from '@/components/video/frames';
import { createLocalPlayer, type LocalPlayer } from '@/components/video/local-player';

export interface AlignPlayerEvents {
  playing(on: boolean): void;
  // Why Play did not start, in the interface language; null once it plays.
  playFailure(text: string | null): void;
}

export function openAlignPlayer(
  container: HTMLElement,
  chapters: readonly Chapter[],
  frameRate: number | null,
  framesHeld: () => boolean,
  events: AlignPlayerEvents,
): Promise<LocalPlayer> {
  return createLocalPlayer(
    container,
    chapters,
    { frameRate, recoverPausedFrames: () => !framesHeld(), seekIntoFrames: true },
    { onState: (s) => events.playing(s === 1), onPlayFailure: (text) => events.playFailure(text) },
  );
}
