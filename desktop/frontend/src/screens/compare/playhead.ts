// The charts' playhead in the video workspace, kept outside the component tree like the
// cursor: the workspace publishes the top row's position and takes the seeks; the charts draw
// it and turn gestures into seeks. Nothing is published while the workspace is not shown, so
// the charts of the Analytics surface carry no playhead.
import { useSyncExternalStore } from 'react';

export interface PlayheadState {
  // The top row's position on the charts' axis, or null while it maps nowhere.
  position: number | null;
  disabled: boolean;
  playing: boolean;
  // A section loop is playing.
  section: boolean;
  // The videos play independently: no segment can be drawn or cleared.
  locked: boolean;
}

export interface PlayheadHandlers {
  seek(x: number): void;
  // Steps one video frame back (-1) or forward (+1).
  step(frames: number): void;
}

export interface PlayheadLink {
  get(): PlayheadState | null;
  set(state: PlayheadState | null): void;
  bind(handlers: PlayheadHandlers | null): void;
  seek(x: number): void;
  step(frames: number): void;
  subscribe(listener: () => void): () => void;
}

function same(a: PlayheadState | null, b: PlayheadState | null): boolean {
  if (a === null || b === null) return a === b;
  return a.position === b.position && a.disabled === b.disabled && a.playing === b.playing && a.section === b.section && a.locked === b.locked;
}

export function createPlayhead(): PlayheadLink {
  let state: PlayheadState | null = null;
  let handlers: PlayheadHandlers | null = null;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(next) {
      if (same(state, next)) return;
      state = next;
      for (const l of [...listeners]) l();
    },
    bind(h) {
      handlers = h;
    },
    seek(x) {
      if (state && !state.disabled) handlers?.seek(x);
    },
    step(frames) {
      if (state && !state.disabled) handlers?.step(frames);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export function usePlayhead(link: PlayheadLink | undefined): PlayheadState | null {
  return useSyncExternalStore(
    link?.subscribe ?? noSubscribe,
    () => link?.get() ?? null,
    () => link?.get() ?? null,
  );
}

const noSubscribe = () => () => undefined;
