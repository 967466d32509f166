// The lap picker's rules: the sessions of the track with their overview facts, what the
// filters keep, the video status classes and how laps are added.
import type { SessionListEntry, SessionVideoStatus } from '@/lib/backend/types';
import { MAX_LAPS } from './model';

export interface RacingLap {
  id: string;
  lap_number: number;
  lap_time_ms: number | null;
}

// One session of GET /compare/sessions.
export interface CompareSession {
  id: string;
  name: string;
  date: string | null;
  session_time: string | null;
  start_utc: string | null;
  utc_offset_minutes: number | null;
  track_name: string | null;
  track_short_name: string | null;
  track_city: string | null;
  driver_name?: string | null;
  driver_short_name: string | null;
  pilot: string | null;
  kart_profile_name: string | null;
  session_type: string | null;
  class: string | null;
  label: string | null;
  lap_count: number | null;
  best_lap_id: string | null;
  best_lap_time_ms: number | null;
  racing_laps: RacingLap[];
}

export type VideoClass = 'none' | 'needsAlignment' | 'full' | 'incomplete' | 'unknownCoverage' | 'loading' | 'unavailable';

// `statuses`: undefined while reading, null when unreadable.
export function videoClass(statuses: ReadonlyMap<string, SessionVideoStatus> | null | undefined, sessionId: string): VideoClass {
  if (statuses === undefined) return 'loading';
  if (statuses === null) return 'unavailable';
  const s = statuses.get(sessionId);
  if (!s) return 'none';
  if (s.kind !== 'synced') return 'needsAlignment';
  if (s.coverage === null || s.coverage === undefined || !Number.isFinite(s.coverage)) return 'unknownCoverage';
  return s.coverage >= 1 ? 'full' : 'incomplete';
}

// The overview's driver, else its pilot, else the compare session's pilot, else its short name.
export function driverOf(session: CompareSession, overview: SessionListEntry | undefined): string {
  const o = overview as (SessionListEntry & { driver_name?: string | null; pilot?: string | null }) | undefined;
  return o?.driver_name || o?.pilot || session.pilot || session.driver_short_name || '';
}

export interface Filters {
  search: string;
  drivers: string[];
  types: string[];
  classes: string[];
  video: VideoClass[];
}

export const NO_FILTERS: Filters = { search: '', drivers: [], types: [], classes: [], video: [] };
// The value a filter uses for a session lacking it.
export const UNASSIGNED = '';

export function anyFilter(f: Filters): boolean {
  return f.search.trim() !== '' || f.drivers.length > 0 || f.types.length > 0 || f.classes.length > 0 || f.video.length > 0;
}

export interface PickerRow {
  session: CompareSession;
  driver: string;
  title: string;
  video: VideoClass;
}

export function matches(row: PickerRow, f: Filters): boolean {
  const q = f.search.trim().toLowerCase();
  if (q) {
    const hay = [row.title, row.driver, row.session.driver_short_name, row.session.kart_profile_name, row.session.session_time]
      .filter((v): v is string => typeof v === 'string')
      .join('\n')
      .toLowerCase();
    if (!hay.includes(q)) return false;
  }
  if (f.drivers.length && !f.drivers.includes(row.driver || UNASSIGNED)) return false;
  if (f.types.length && !f.types.includes(row.session.session_type || UNASSIGNED)) return false;
  if (f.classes.length && !f.classes.includes(row.session.class || UNASSIGNED)) return false;
  // A status still being read matches no chosen status.
  if (f.video.length && !f.video.includes(row.video)) return false;
  return true;
}

// The values present, sorted; those the caller does not know go last, and the unassigned value
// once when some session lacks one.
export function optionValues(values: readonly (string | null | undefined)[], known: readonly string[] = []): string[] {
  const present = new Set<string>();
  let missing = false;
  for (const v of values) {
    if (v) present.add(v);
    else missing = true;
  }
  const rank = (v: string) => (known.length === 0 ? 0 : known.includes(v) ? known.indexOf(v) : known.length);
  const out = [...present].sort((a, b) => rank(a) - rank(b) || (a < b ? -1 : a > b ? 1 : 0));
  if (missing) out.push(UNASSIGNED);
  return out;
}

// Appends a lap: never a repeat and never beyond the maximum.
export function addLap(laps: readonly string[], id: string): string[] {
  if (laps.includes(id) || laps.length >= MAX_LAPS) return [...laps];
  return [...laps, id];
}

// The fastest session best of the track, for "Own best".
export function ownBest(sessions: readonly CompareSession[]): string | null {
  let best: CompareSession | null = null;
  for (const s of sessions) {
    if (!s.best_lap_id || typeof s.best_lap_time_ms !== 'number' || !Number.isFinite(s.best_lap_time_ms)) continue;
    if (!best || s.best_lap_time_ms < (best.best_lap_time_ms as number)) best = s;
  }
  return best?.best_lap_id ?? null;
}

// The session shown first: the one holding an already compared lap, else the first.
export function firstSession(sessions: readonly CompareSession[], laps: readonly string[]): string | null {
  const holding = sessions.find((s) => s.racing_laps.some((l) => laps.includes(l.id)));
  return (holding ?? sessions[0])?.id ?? null;
}

export function fastest(laps: readonly RacingLap[]): number | null {
  let best: number | null = null;
  for (const l of laps) if (typeof l.lap_time_ms === 'number' && (best === null || l.lap_time_ms < best)) best = l.lap_time_ms;
  return best;
}
