// What the tracks list and the track page decide without drawing: display names, the search,
// the sort, the name-lookup line, badges, and the texts of a GPS-shift move.
import { decimalPoint } from '@/lib/format/locale-numbers';
import { METRES_PER_DEGREE, shiftIsZero, type LatLon } from '@/lib/map/geometry';

export interface TrackEntry {
  id: string;
  name: string;
  city?: string | null;
  country?: string | null;
  session_count?: number | null;
  best_lap_ms?: number | null;
  last_visited?: string | null;
  source?: string | null;
  name_state?: string | null;
  osm_next_try_at?: string | null;
  name_admin_set?: boolean | null;
}

export type SortKey = 'lastVisited' | 'name' | 'sessions' | 'bestLap';
export const SORT_KEYS: readonly SortKey[] = ['lastVisited', 'name', 'sessions', 'bestLap'];

// A name that reads as unnamed shows the catalogue's "Unnamed track".
export function readsUnnamed(name: string | null | undefined): boolean {
  const n = (name ?? '').trim();
  return n === '' || n.toLowerCase().startsWith('unnamed track');
}

export function displayName(name: string | null | undefined, unnamed: string): string {
  return readsUnnamed(name) ? unnamed : (name ?? '').trim();
}

const GUESSED_STATES = new Set(['osm_pending', 'osm_gave_up', 'osm_no_match']);

// The name came from the device: not the user's own, not an administrator's, the lookup did not
// give one, and it is a real name.
export function nameFromDevice(t: Pick<TrackEntry, 'name' | 'name_state' | 'name_admin_set'>, ownName?: string | null): boolean {
  if (ownName && ownName.trim() !== '') return false;
  if (t.name_admin_set) return false;
  return GUESSED_STATES.has(t.name_state ?? '') && !readsUnnamed(t.name);
}

// "auto-detected" for OpenStreetMap names, "custom" for another source; none for GPS names and
// for a source the answer does not give.
export function sourceBadge(source: string | null | undefined): 'osm' | 'custom' | null {
  if (source === null || source === undefined || source === 'gps') return null;
  return source === 'osm' ? 'osm' : 'custom';
}

export function matchesSearch(t: TrackEntry, query: string, unnamed: string): boolean {
  const q = query.trim().toLowerCase();
  return q === '' || displayName(t.name, unnamed).toLowerCase().includes(q);
}

export function countries(tracks: readonly TrackEntry[]): string[] {
  const set = new Set<string>();
  for (const t of tracks) if (t.country && t.country.trim() !== '') set.add(t.country);
  return [...set].sort((a, b) => a.localeCompare(b));
}

function byText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

// A stable sort: equal keys keep the answer's order.
export function sortTracks(tracks: readonly TrackEntry[], key: SortKey, unnamed: string): TrackEntry[] {
  const list = [...tracks];
  const compare: Record<SortKey, (a: TrackEntry, b: TrackEntry) => number> = {
    lastVisited: (a, b) => byText(b.last_visited ?? '', a.last_visited ?? ''),
    name: (a, b) => displayName(a.name, unnamed).localeCompare(displayName(b.name, unnamed), undefined, { sensitivity: 'base' }),
    sessions: (a, b) => (b.session_count ?? 0) - (a.session_count ?? 0),
    bestLap: (a, b) => {
      const x = typeof a.best_lap_ms === 'number' && a.best_lap_ms > 0 ? a.best_lap_ms : Infinity;
      const y = typeof b.best_lap_ms === 'number' && b.best_lap_ms > 0 ? b.best_lap_ms : Infinity;
      return x === y ? 0 : x < y ? -1 : 1;
    },
  };
  return list.sort(compare[key]);
}

export type NameLine =
  | { kind: 'pending'; wait: Wait }
  | { kind: 'noAnswer' }
  | { kind: 'noMatch' };

export type Wait = { unit: 'underMinute' } | { unit: 'minutes' | 'hours' | 'days'; n: number };

// The wait until a future time, or null once it is past or unreadable.
export function waitUntil(at: string | null | undefined, nowMs: number): Wait | null {
  if (!at) return null;
  const t = Date.parse(at);
  if (Number.isNaN(t) || t <= nowMs) return null;
  const minutes = (t - nowMs) / 60_000;
  if (minutes < 1) return { unit: 'underMinute' };
  if (minutes < 60) return { unit: 'minutes', n: Math.floor(minutes) };
  if (minutes < 24 * 60) return { unit: 'hours', n: Math.round(minutes / 60) };
  return { unit: 'days', n: Math.max(1, Math.round(minutes / (24 * 60))) };
}

export function nameLine(t: Pick<TrackEntry, 'name_state' | 'osm_next_try_at' | 'name_admin_set'>, nowMs: number): NameLine | null {
  if (t.name_admin_set) return null;
  if (t.name_state === 'osm_pending') {
    const wait = waitUntil(t.osm_next_try_at, nowMs);
    return wait ? { kind: 'pending', wait } : { kind: 'noAnswer' };
  }
  if (t.name_state === 'osm_gave_up') return { kind: 'noAnswer' };
  if (t.name_state === 'osm_no_match') return { kind: 'noMatch' };
  return null;
}

// "{city}, {country}", either alone, or "-".
export function place(city: string | null | undefined, country: string | null | undefined): string {
  const parts = [city, country].filter((p): p is string => typeof p === 'string' && p.trim() !== '');
  return parts.length > 0 ? parts.join(', ') : '-';
}

// ---- GPS shift descriptions

export type ShiftWords = { kind: 'none' } | { kind: 'tiny' } | { kind: 'parts'; parts: { metres: string; way: 'north' | 'south' | 'east' | 'west' }[] };

export function describeShift(s: LatLon | null | undefined, refLat: number): ShiftWords {
  if (!s || shiftIsZero(s)) return { kind: 'none' };
  const north = s.lat * METRES_PER_DEGREE;
  const east = s.lon * METRES_PER_DEGREE * Math.cos((refLat * Math.PI) / 180);
  const parts: { metres: string; way: 'north' | 'south' | 'east' | 'west' }[] = [];
  if (Math.abs(north) >= 0.05) parts.push({ metres: decimalPoint(Math.abs(north).toFixed(1)), way: north >= 0 ? 'north' : 'south' });
  if (Math.abs(east) >= 0.05) parts.push({ metres: decimalPoint(Math.abs(east).toFixed(1)), way: east >= 0 ? 'east' : 'west' });
  return parts.length > 0 ? { kind: 'parts', parts } : { kind: 'tiny' };
}

export function shiftText(words: ShiftWords): string {
  if (words.kind === 'none') return 'none';
  if (words.kind === 'tiny') return 'under 0.1 m';
  return words.parts.map((p) => `${p.metres} m ${p.way}`).join(', ');
}

// ---- the track page's tabs

export type TabKey = 'overview' | 'sectors' | 'corners' | 'start-finish' | 'map-alignment' | 'records';
export const TABS: readonly TabKey[] = ['overview', 'sectors', 'corners', 'start-finish', 'map-alignment', 'records'];

export function tabFromQuery(query: string): TabKey {
  const value = new URLSearchParams(query).get('tab');
  return (TABS as readonly string[]).includes(value ?? '') ? (value as TabKey) : 'overview';
}

// The query with the tab replaced and `focus` dropped.
export function queryWithTab(query: string, tab: TabKey): string {
  const params = new URLSearchParams(query);
  params.delete('focus');
  params.set('tab', tab);
  return params.toString();
}

// A website for the "Website" row: http(s) only, shown without its scheme.
export function websiteLink(value: unknown): { href: string; text: string } | null {
  if (typeof value !== 'string' || value.trim() === '') return null;
  let url: URL;
  try {
    url = new URL(value.trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  return { href: url.href, text: url.href.replace(/^https?:\/\//, '').replace(/\/$/, '') };
}
