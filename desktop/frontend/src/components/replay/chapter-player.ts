// A recording's chapter files behind one <video> element, seen as one time line: the
// follower and the replay panels drive it through this small player.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { playableUrl } from '@/components/video/video-url';
import type { VideoChapter } from '@/lib/replay/video-sync';

export interface Player {
  time(): number;
  length(): number | null;
  playing(): boolean;
  play(): void;
  pause(): void;
  seek(s: number): void;
  rate(r: number): void;
}

interface Chapter {
  url: string;
  start: number;
  duration: number;
}

// Chromium can leave a seek pending for good, every byte of the file buffered: a seek still
// pending after this long is asked again, a few times at most.
export const SEEK_RETRY_MS = 1000;
export const SEEK_RETRIES = 3;

type SeekTimer = { current: ReturnType<typeof setTimeout> | null };

// Seeks `v` to `at`, in place of any seek that `timer` still watches, and asks again while
// the element stays seeking.
export function seekWithRetry(v: Pick<HTMLVideoElement, 'currentTime' | 'seeking'>, at: number, timer: SeekTimer) {
  cancelSeekRetry(timer);
  v.currentTime = at;
  let left = SEEK_RETRIES;
  const check = () => {
    timer.current = null;
    if (!v.seeking || left-- <= 0) return;
    v.currentTime = at;
    timer.current = setTimeout(check, SEEK_RETRY_MS);
  };
  timer.current = setTimeout(check, SEEK_RETRY_MS);
}

export function cancelSeekRetry(timer: SeekTimer) {
  if (timer.current !== null) clearTimeout(timer.current);
  timer.current = null;
}

function chaptersOf(list: readonly VideoChapter[] | undefined): Chapter[] {
  return (list ?? [])
    .filter((c) => typeof c.url === 'string' && c.url !== '')
    .map((c) => ({ url: c.url as string, start: Number(c.start_s ?? 0), duration: Number(c.duration_s ?? 0) }))
    .sort((a, b) => a.start - b.start);
}

export interface ChapterPlayer {
  attach(el: HTMLVideoElement | null): void;
  player: Player | null;
  failed: boolean;
  aspect: number | null;
}

export function useChapterPlayer(list: readonly VideoChapter[] | undefined): ChapterPlayer {
  const key = JSON.stringify(list ?? []);
  const chapters = useMemo(() => chaptersOf(list), [key]);
  const el = useRef<HTMLVideoElement | null>(null);
  const current = useRef(0);
  const wantPlay = useRef(false);
  const lastRate = useRef(1);
  // The time within the chapter being loaded, applied once its metadata is there; a seek
  // meanwhile replaces it rather than being overwritten by the load.
  const pendingAt = useRef<number | null>(null);
  const [player, setPlayer] = useState<Player | null>(null);
  const [failed, setFailed] = useState(false);
  const [aspect, setAspect] = useState<number | null>(null);
  const seekRetry = useRef<SeekTimer['current']>(null);

  const load = useCallback(
    (i: number, at: number) => {
      const v = el.current;
      const c = chapters[i];
      if (!v || !c) return;
      current.current = i;
      pendingAt.current = at;
      cancelSeekRetry(seekRetry);  // a seek in the chapter left behind is not asked again
      v.src = playableUrl(c.url);
      v.addEventListener(
        'loadedmetadata',
        () => {
          seekWithRetry(v, pendingAt.current ?? at, seekRetry);
          pendingAt.current = null;
          v.playbackRate = lastRate.current;
          if (wantPlay.current) void v.play().catch(() => undefined);
        },
        { once: true },
      );
    },
    [chapters],
  );

  const attach = useCallback(
    (v: HTMLVideoElement | null) => {
      el.current = v;
      if (!v || chapters.length === 0) {
        setPlayer(null);
        return;
      }
      v.muted = true;
      v.crossOrigin = 'anonymous';
      v.onerror = () => setFailed(true);
      v.onloadedmetadata = () => {
        if (v.videoWidth > 0 && v.videoHeight > 0) setAspect(v.videoWidth / v.videoHeight);
      };
      // The next chapter carries on where this one ends.
      v.onended = () => {
        if (current.current + 1 < chapters.length) load(current.current + 1, 0);
      };
      setFailed(false);
      load(0, 0);
      const total = chapters.reduce((m, c) => Math.max(m, c.start + c.duration), 0);
      setPlayer({
        time: () => (chapters[current.current]?.start ?? 0) + (pendingAt.current ?? v.currentTime),
        length: () => (total > 0 ? total : null),
        playing: () => !v.paused,
        play: () => {
          wantPlay.current = true;
          void v.play().catch(() => undefined);
        },
        pause: () => {
          wantPlay.current = false;
          v.pause();
        },
        seek: (s) => {
          let i = chapters.findIndex((c) => s >= c.start && s < c.start + c.duration);
          if (i < 0) i = s < chapters[0]!.start ? 0 : chapters.length - 1;
          const c = chapters[i]!;
          const at = Math.min(Math.max(0, s - c.start), c.duration);
          if (i !== current.current) load(i, at);
          else if (pendingAt.current !== null) pendingAt.current = at;
          else seekWithRetry(v, at, seekRetry);
        },
        // A rate of 0 is a pause: GStreamer treats every rate change as a seek.
        rate: (r) => {
          if (!(r > 0)) {
            v.pause();
            return;
          }
          if (Math.abs(r - lastRate.current) < 1e-6) return;
          lastRate.current = r;
          v.playbackRate = r;
        },
      });
    },
    [chapters, load],
  );

  useEffect(
    () => () => {
      cancelSeekRetry(seekRetry);
      el.current?.pause();
    },
    [],
  );
  return { attach, player, failed, aspect };
}
