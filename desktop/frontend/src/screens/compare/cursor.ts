// The cursor's position, kept outside the component tree: a move redraws only the cursor
// lines, boxes, gaps and markers that subscribe to it, never the charts' paths. A chart hover
// wins over the replay clock's time, which shows again once the pointer has left.
import { useSyncExternalStore } from 'react';

export interface CursorStore {
  get(): number | null;
  // The hover position, or null once the pointer has left the charts.
  set(x: number | null): void;
  // The replay clock's position, or null while the replay does not drive the cursor.
  setBase(x: number | null): void;
  hovering(): boolean;
  subscribe(listener: () => void): () => void;
}

export function createCursorStore(): CursorStore {
  let hover: number | null = null;
  let base: number | null = null;
  let shown: number | null = null;
  const listeners = new Set<() => void>();
  const update = () => {
    const next = hover ?? base;
    if (next === shown) return;
    shown = next;
    for (const l of [...listeners]) l();
  };
  return {
    get: () => shown,
    set(x) {
      hover = x;
      update();
    },
    setBase(x) {
      base = x;
      update();
    },
    hovering: () => hover !== null,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export function useCursor(store: CursorStore): number | null {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
