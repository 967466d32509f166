// The hover cursor's position, kept outside the component tree: a hover redraws only the
// cursor lines, boxes, gaps and markers that subscribe to it, never the charts' paths.
import { useSyncExternalStore } from 'react';

export interface CursorStore {
  get(): number | null;
  set(x: number | null): void;
  subscribe(listener: () => void): () => void;
}

export function createCursorStore(): CursorStore {
  let value: number | null = null;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(x) {
      if (x === value) return;
      value = x;
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export function useCursor(store: CursorStore): number | null {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
