// The lap replay's clock: a time within 0..length that plays at a chosen speed, kept outside
// the component tree so that only what shows the time redraws on every frame.
import { useEffect, useSyncExternalStore } from 'react';
import { decimalPoint } from '@/lib/format/locale-numbers';

export const SPEEDS = [0.25, 0.5, 1, 2, 4] as const;
const MAX_FRAME_S = 0.25;

export interface ClockState {
  time: number;
  isPlaying: boolean;
  isActive: boolean;
  speed: number;
  seekRevision: number;
}

export const START: ClockState = { time: 0, isPlaying: false, isActive: false, speed: 1, seekRevision: 0 };

const clamp = (t: number, length: number) => Math.min(Math.max(0, Number.isFinite(t) ? t : 0), Math.max(0, length));

// A stretch the clock plays round and round; its end wraps back to its start.
export type Loop = readonly [number, number] | null;

// One animation frame of `dt` seconds; with a loop, passing its end wraps into it.
export function advance(s: ClockState, dt: number, length: number, loop: Loop = null): ClockState {
  if (!s.isPlaying) return s;
  const time = s.time + Math.min(Math.max(0, dt), MAX_FRAME_S) * s.speed;
  if (loop && loop[1] - loop[0] > 1e-9 && time >= loop[1]) {
    const width = loop[1] - loop[0];
    return { ...s, time: loop[0] + ((time - loop[0]) % width), seekRevision: s.seekRevision + 1 };
  }
  if (time >= length) return { ...s, time: Math.max(0, length), isPlaying: false };
  return { ...s, time };
}

// Play at the end starts over: from the loop's start when there is one, else from 0.
export function toggle(s: ClockState, length: number, loop: Loop = null): ClockState {
  if (!s.isPlaying && loop && loop[1] - loop[0] > 1e-9 && s.time >= loop[1]) return { ...s, time: loop[0], isPlaying: true, isActive: true, seekRevision: s.seekRevision + 1 };
  if (!s.isPlaying && s.time >= length) return { ...s, time: 0, isPlaying: true, isActive: true, seekRevision: s.seekRevision + 1 };
  return { ...s, isPlaying: !s.isPlaying, isActive: true };
}

export function seek(s: ClockState, t: number, length: number): ClockState {
  return { ...s, time: clamp(t, length), isActive: true, seekRevision: s.seekRevision + 1 };
}

export function seekBy(s: ClockState, dt: number, length: number): ClockState {
  return { ...s, time: clamp(s.time + dt, length), isActive: true, seekRevision: s.seekRevision + 1 };
}

export function step(s: ClockState, halfSeconds: number, length: number): ClockState {
  return { ...s, time: clamp(s.time + halfSeconds * 0.5, length), isPlaying: false, isActive: true, seekRevision: s.seekRevision + 1 };
}

export function restart(s: ClockState): ClockState {
  return { ...s, time: 0, isPlaying: false, isActive: true, seekRevision: s.seekRevision + 1 };
}

export function reset(s: ClockState): ClockState {
  return { ...s, time: 0, isPlaying: false, isActive: false, seekRevision: s.seekRevision + 1 };
}

// "1:05.3" ("1:05,3" in Spanish): a negative or non-finite time is 0; seconds that round to
// 60.0 carry over.
export function clockText(seconds: number): string {
  const tenths = Number.isFinite(seconds) && seconds > 0 ? Math.round(seconds * 10) : 0;
  const m = Math.floor(tenths / 600);
  const s = (tenths - m * 600) / 10;
  return decimalPoint(`${m}:${s.toFixed(1).padStart(4, '0')}`);
}

// A playback speed as its button shows it: "0.25x", "0,25x" in Spanish.
export function speedText(speed: number): string {
  return `${decimalPoint(String(speed))}x`;
}

export interface ReplayClock {
  get(): ClockState;
  length(): number;
  setLength(length: number): void;
  setLoop(loop: Loop): void;
  loop(): Loop;
  apply(change: (s: ClockState, length: number) => ClockState): void;
  subscribe(listener: () => void): () => void;
  stop(): void;
}

export function createReplayClock(): ReplayClock {
  let state = START;
  let length = 0;
  let loop: Loop = null;
  let frame: number | undefined;
  let last: number | null = null;
  const listeners = new Set<() => void>();
  const emit = () => {
    for (const l of [...listeners]) l();
  };
  const tick = (now: number) => {
    frame = undefined;
    const dt = last === null ? 0 : (now - last) / 1000;
    last = now;
    state = advance(state, dt, length, loop);
    emit();
    if (state.isPlaying) frame = requestAnimationFrame(tick);
  };
  const run = () => {
    if (state.isPlaying && frame === undefined) {
      last = null;
      frame = requestAnimationFrame(tick);
    }
    if (!state.isPlaying && frame !== undefined) {
      cancelAnimationFrame(frame);
      frame = undefined;
    }
  };
  return {
    get: () => state,
    length: () => length,
    loop: () => loop,
    setLoop(l) {
      loop = l;
    },
    // The new length holds from the next frame or action: the time is not clamped now, so a
    // length that arrives late does not move a clock already placed past the old one.
    setLength(l) {
      length = Math.max(0, Number.isFinite(l) ? l : 0);
    },
    apply(change) {
      const next = change(state, length);
      if (next === state) return;
      state = next;
      run();
      emit();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    stop() {
      if (state.isPlaying) state = { ...state, isPlaying: false };
      run();
      emit();
    },
  };
}

export function useClock<T>(clock: ReplayClock, pick: (s: ClockState) => T): T {
  const read = () => pick(clock.get());
  // The same read on a server render, so a panel can be rendered to markup.
  return useSyncExternalStore(clock.subscribe, read, read);
}

function inField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || tag === 'BUTTON') return true;
  const role = target.getAttribute('role');
  return role === 'slider' || role === 'button';
}

// Space plays, the arrows skip (Shift: a tenth of a second), Enter restarts.
export function useClockKeys(clock: ReplayClock, skip: number, enabled: boolean) {
  useEffect(() => {
    if (!enabled) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.metaKey || e.ctrlKey || e.altKey || inField(e.target)) return;
      if (e.target instanceof HTMLElement && e.target.getAttribute('aria-orientation') === 'vertical' && ['ArrowLeft', 'ArrowRight', 'Enter'].includes(e.key)) return;
      if (e.key === ' ') clock.apply(toggle);
      else if (e.key === 'ArrowLeft') clock.apply((s, l) => seekBy(s, e.shiftKey ? -0.1 : -skip, l));
      else if (e.key === 'ArrowRight') clock.apply((s, l) => seekBy(s, e.shiftKey ? 0.1 : skip, l));
      else if (e.key === 'Enter') clock.apply(restart);
      else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [clock, skip, enabled]);
}
