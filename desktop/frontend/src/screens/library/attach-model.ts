// The rules of the attach dialog that do not need React: the recording's own day and the list
// of sessions it offers, candidates first.
import type { LibrarySessionRow } from '@/lib/backend/types';
import { zonedParts } from '@/lib/dates/times';
import { usableStart, type SessionStart } from '@/lib/format/sessions';
import type { LinkedSessionFacts } from '@/components/video/linked-sessions';

// The fields of a `list_recordings_cmd` row that the library screen reads.
export interface RecordingRow {
  id: string;
  camera_model?: string | null;
  recorded_at?: string | null;
  duration_s?: number | null;
  size_bytes?: number | null;
  on_disk?: boolean;
  chapter_names?: string[];
  sessions?: string[];
  linked_sessions?: LinkedSessionFacts[];
}

export function recordingRows(list: unknown): RecordingRow[] {
  if (!Array.isArray(list)) return [];
  return list.filter((r): r is RecordingRow => !!r && typeof r === 'object' && typeof (r as RecordingRow).id === 'string');
}

export function linkedIds(recording: RecordingRow): Set<string> {
  const ids = new Set(recording.sessions ?? []);
  for (const s of recording.linked_sessions ?? []) ids.add(s.session_id);
  return ids;
}

// The day the recording was made, in the zone of its first linked session that has one, else
// in the computer's zone.
export function recordingDay(recording: RecordingRow): string | null {
  if (!recording.recorded_at) return null;
  const zone = (recording.linked_sessions ?? []).find((s) => typeof s.zone === 'string' && s.zone !== '')?.zone ?? null;
  return zonedParts(recording.recorded_at, zone)?.date ?? null;
}

export type AttachSession = Pick<LibrarySessionRow, 'id' | 'name' | 'session_date' | 'session_time' | 'track_name' | 'track_short_name' | 'pilot' | 'lap_count' | 'best_lap_time_ms'> & {
  track_city?: string | null;
  // A candidate's start as the matching placed it, and its track's zone.
  start_utc?: string | null;
  gps_start_utc?: string | null;
  zone?: string | null;
};

// The session's start on the clock of the recording's time: a candidate's own, else the one
// the library's recordings give it.
export function attachStart(session: AttachSession, starts: ReadonlyMap<string, SessionStart>): SessionStart | null {
  const start = session.start_utc ?? session.gps_start_utc ?? null;
  const own = start && session.zone ? { start, zone: session.zone } : null;
  return usableStart(own) ? own : (starts.get(session.id) ?? null);
}

export interface AttachEntry {
  session: AttachSession;
  candidate: boolean;
  sameDay: boolean;
}

const sortKey = (s: AttachSession) => `${s.session_date} ${s.session_time ?? ''}`;

function newestFirst(a: AttachSession, b: AttachSession): number {
  const ka = sortKey(a);
  const kb = sortKey(b);
  return ka < kb ? 1 : ka > kb ? -1 : 0;
}

// The candidates not linked yet, then every other session that is neither linked nor a
// candidate; each part newest first by "date time" compared as text.
export function attachEntries(candidates: readonly AttachSession[], sessions: readonly AttachSession[], linked: ReadonlySet<string>, day: string | null): AttachEntry[] {
  const seen = new Set<string>();
  const first: AttachSession[] = [];
  for (const c of candidates) {
    if (linked.has(c.id) || seen.has(c.id)) continue;
    seen.add(c.id);
    first.push(c);
  }
  const rest = sessions.filter((s) => !linked.has(s.id) && !seen.has(s.id));
  return [
    ...first.sort(newestFirst).map((session) => ({ session, candidate: true, sameDay: day !== null && session.session_date === day })),
    ...rest.sort(newestFirst).map((session) => ({ session, candidate: false, sameDay: false })),
  ];
}

export function alignPath(recordingId: string, sessionId: string): string {
  return `/recordings/${encodeURIComponent(recordingId)}/align?session=${encodeURIComponent(sessionId)}`;
}
