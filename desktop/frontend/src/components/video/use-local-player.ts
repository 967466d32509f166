// The local video player as a page holds it: made in the element the page hands over once the
// chapters are known, made again when the chapters or the frame rate change, and destroyed with
// the page. The failure to open is the sentence the page shows.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '@/lib/backend/commands';
import type { Chapter } from './frames';
import { createLocalPlayer, playerFailureText, UndecodableVideo, type LocalPlayer, type PlayerState } from './local-player';

export interface LocalPlayerOptionsOfPage {
  frameRate: number | null | undefined;
  // A flag or a function read at each use; on by default.
  recoverPausedFrames?: boolean | (() => boolean);
  seekIntoFrames?: boolean;
  muted?: boolean;
}

export interface LocalPlayerHandle {
  // The element the player's video goes into (a callback ref).
  container(el: HTMLElement | null): void;
  player: LocalPlayer | null;
  // The sentence of a failed opening, in the interface language.
  error: string | null;
  // The opening failed because this computer cannot decode the picture (`error` names its codec).
  undecodable: boolean;
  // The picture's aspect as the video reports it, once known.
  aspect: number | null;
  state: PlayerState | null;
  // Why play asked for did not start, in the interface language; null while it plays or was not
  // asked.
  playFailure: string | null;
}

// The chapters a video description lists that can be played: a URL, a start and a length.
export function playableChapters(list: readonly { url?: string | null; start_s?: number | null; duration_s?: number | null }[] | null | undefined): Chapter[] {
  return (list ?? [])
    .flatMap((c) =>
      typeof c.url === 'string' && c.url !== '' && typeof c.start_s === 'number' && Number.isFinite(c.start_s) && typeof c.duration_s === 'number' && c.duration_s > 0
        ? [{ url: c.url, start_s: c.start_s, duration_s: c.duration_s }]
        : [],
    )
    .sort((a, b) => a.start_s - b.start_s);
}

export function useLocalPlayer(chapters: readonly Chapter[] | null, options: LocalPlayerOptionsOfPage): LocalPlayerHandle {
  const [el, setEl] = useState<HTMLElement | null>(null);
  const [made, setMade] = useState<{ player: LocalPlayer | null; error: string | null; undecodable: boolean; aspect: number | null; state: PlayerState | null; playFailure: string | null }>({
    player: null,
    error: null,
    undecodable: false,
    aspect: null,
    state: null,
    playFailure: null,
  });
  const recover = useRef(options.recoverPausedFrames ?? true);
  recover.current = options.recoverPausedFrames ?? true;
  const key = chapters ? JSON.stringify(chapters) : null;
  const frameRate = options.frameRate ?? null;
  const seekIntoFrames = options.seekIntoFrames ?? false;

  useEffect(() => {
    if (!el || key === null) return;
    const list = JSON.parse(key) as Chapter[];
    let live = true;
    let player: LocalPlayer | null = null;
    createLocalPlayer(
      el,
      list,
      {
        frameRate,
        seekIntoFrames,
        recoverPausedFrames: () => {
          const r = recover.current;
          return typeof r === 'function' ? r() : r;
        },
      },
      {
        onState: (state) => live && setMade((m) => (m.state === state ? m : { ...m, state })),
        onAspectRatio: (aspect) => live && setMade((m) => ({ ...m, aspect })),
        onPlayFailure: (playFailure) => live && setMade((m) => ({ ...m, playFailure })),
      },
    ).then(
      (p) => {
        if (!live) return p.destroy();
        player = p;
        setMade((m) => ({ ...m, player: p, aspect: m.aspect ?? p.aspectRatio() }));
      },
      (e: unknown) => live && setMade((m) => ({ ...m, error: playerFailureText(e instanceof Error ? e.message : errorText(e)), undecodable: e instanceof UndecodableVideo })),
    );
    return () => {
      live = false;
      player?.destroy();
      setMade({ player: null, error: null, undecodable: false, aspect: null, state: null, playFailure: null });
      // A player still opening its first chapter is destroyed once it resolves; its element
      // goes now, so two never show at once.
      el.replaceChildren();
    };
  }, [el, key, frameRate, seekIntoFrames]);

  const player = made.player;
  const muted = options.muted ?? true;
  useEffect(() => {
    player?.setMuted(muted);
  }, [player, muted]);

  const container = useCallback((node: HTMLElement | null) => setEl(node), []);
  return { container, player, error: made.error, undecodable: made.undecodable, aspect: made.aspect, state: made.state, playFailure: made.playFailure };
}
