// The page's router over the hash part of its address.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { entryIndex, readHistoryMax, stateWithIndex, writeHistoryMax } from './history';
import { matchRoute, parseHash, resolveTarget, type Location, type RouteMatch } from './routes';

export interface Router {
  location: Location;
  match: RouteMatch | null;
  navigate(target: string, options?: { replace?: boolean }): void;
  back(): void;
  forward(): void;
  canGoBack: boolean;
  canGoForward: boolean;
}

const RouterContext = createContext<Router | null>(null);

interface Position {
  location: Location;
  index: number;
  max: number;
}

function readPosition(previous: Position | null): Position {
  const location = parseHash(window.location.hash);
  let index = entryIndex(window.history.state);
  let max = previous?.max ?? readHistoryMax();
  if (index === null) {
    // A new entry (a link, a typed address or the first load) follows the one before it.
    index = previous ? previous.index + 1 : 0;
    window.history.replaceState(stateWithIndex(window.history.state, index), '');
    if (previous) max = index;
  }
  max = Math.max(max, index);
  writeHistoryMax(max);
  return { location, index, max };
}

export function RouterProvider({ children }: { children: ReactNode }) {
  const [position, setPosition] = useState<Position>(() => readPosition(null));
  const latest = useRef(position);
  latest.current = position;

  useEffect(() => {
    const sync = () => {
      const next = readPosition(latest.current);
      const prev = latest.current;
      if (next.index === prev.index && next.max === prev.max && next.location.path === prev.location.path && next.location.query === prev.location.query) return;
      latest.current = next;
      setPosition(next);
    };
    window.addEventListener('hashchange', sync);
    window.addEventListener('popstate', sync);
    return () => {
      window.removeEventListener('hashchange', sync);
      window.removeEventListener('popstate', sync);
    };
  }, []);

  const navigate = useCallback((target: string, options: { replace?: boolean } = {}) => {
    const current = latest.current;
    const resolved = resolveTarget(current.location, target);
    const location = parseHash(resolved);
    if (options.replace) {
      window.history.replaceState(stateWithIndex(window.history.state, current.index), '', `#${resolved}`);
      const next = { ...current, location };
      latest.current = next;
      setPosition(next);
      return;
    }
    if (location.path === current.location.path && location.query === current.location.query) return;
    const index = current.index + 1;
    window.history.pushState(stateWithIndex(null, index), '', `#${resolved}`);
    writeHistoryMax(index);
    const next = { location, index, max: index };
    latest.current = next;
    setPosition(next);
  }, []);

  const value = useMemo<Router>(
    () => ({
      location: position.location,
      match: matchRoute(position.location.path),
      navigate,
      back: () => window.history.back(),
      forward: () => window.history.forward(),
      canGoBack: position.index > 0,
      canGoForward: position.index < position.max,
    }),
    [position, navigate],
  );
  return <RouterContext.Provider value={value}>{children}</RouterContext.Provider>;
}

export function useRouter(): Router {
  const router = useContext(RouterContext);
  if (!router) throw new Error('useRouter outside the frame');
  return router;
}
