// The hash routes of the page: the first pattern that matches wins.

export type RouteName =
  | 'dashboard'
  | 'tracks'
  | 'track'
  | 'weather'
  | 'library'
  | 'sessions'
  | 'trackDay'
  | 'session'
  | 'lap'
  | 'replay'
  | 'devices'
  | 'cloud'
  | 'compare'
  | 'trash'
  | 'settings'
  | 'drivers'
  | 'driver'
  | 'kartProfiles'
  | 'videoImport'
  | 'align';

export const ROUTES: readonly { name: RouteName; pattern: string }[] = [
  { name: 'dashboard', pattern: '/' },
  { name: 'tracks', pattern: '/tracks' },
  { name: 'track', pattern: '/tracks/:id' },
  { name: 'weather', pattern: '/weather' },
  { name: 'library', pattern: '/library' },
  { name: 'sessions', pattern: '/sessions' },
  { name: 'trackDay', pattern: '/sessions/day' },
  { name: 'session', pattern: '/sessions/:id' },
  { name: 'lap', pattern: '/sessions/:id/laps/:lapId' },
  { name: 'replay', pattern: '/sessions/:id/replay' },
  { name: 'devices', pattern: '/devices' },
  { name: 'cloud', pattern: '/cloud' },
  { name: 'compare', pattern: '/compare' },
  { name: 'trash', pattern: '/trash' },
  { name: 'settings', pattern: '/settings' },
  { name: 'drivers', pattern: '/drivers' },
  { name: 'driver', pattern: '/drivers/:id' },
  { name: 'kartProfiles', pattern: '/kart-profiles' },
  { name: 'videoImport', pattern: '/import-video' },
  { name: 'align', pattern: '/recordings/:id/align' },
  { name: 'align', pattern: '/recordings/:id/confirm' },
  { name: 'align', pattern: '/recordings/:id/fix' },
];

export interface RouteMatch {
  name: RouteName;
  params: Record<string, string>;
}

function matchPattern(pattern: string, path: string): Record<string, string> | null {
  const want = pattern.split('/').filter(Boolean);
  const have = path.split('/').filter(Boolean);
  if (want.length !== have.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < want.length; i++) {
    const w = want[i]!;
    const h = have[i]!;
    if (w.startsWith(':')) {
      try {
        params[w.slice(1)] = decodeURIComponent(h);
      } catch {
        return null;
      }
    } else if (w !== h) return null;
  }
  return params;
}

// null for a path that no route knows: the not-here screen.
export function matchRoute(path: string): RouteMatch | null {
  for (const route of ROUTES) {
    const params = matchPattern(route.pattern, path);
    if (params) return { name: route.name, params };
  }
  return null;
}

export type ScreenKind = 'session' | 'lap' | 'other';

export function screenKind(name: RouteName | null): ScreenKind {
  if (name === 'session') return 'session';
  if (name === 'lap' || name === 'replay') return 'lap';
  return 'other';
}

// The path whose change replays the page's entrance: two laps of one session count as one.
export function entranceKey(path: string): string {
  const lap = /^\/sessions\/([^/]+)\/laps\/[^/]+$/.exec(path);
  return lap ? `/sessions/${lap[1]}/laps` : path;
}

export interface Location {
  path: string;
  query: string;
}

// Splits a hash ("#/sessions?x=1") into its path and query.
export function parseHash(hash: string): Location {
  const raw = hash.startsWith('#') ? hash.slice(1) : hash;
  const q = raw.indexOf('?');
  const path = q >= 0 ? raw.slice(0, q) : raw;
  return { path: path === '' ? '/' : path.startsWith('/') ? path : `/${path}`, query: q >= 0 ? raw.slice(q + 1) : '' };
}

// Resolves a target against the current location, as a URL resolves against a page at that path.
export function resolveTarget(current: Location, target: string): string {
  const base = new URL(`http://page${current.path}${current.query ? `?${current.query}` : ''}`);
  const url = new URL(target, base);
  return `${url.pathname}${url.search}`;
}
