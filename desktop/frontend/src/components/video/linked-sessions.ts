// A recording's linked sessions as the video screens name them: the session's display name
// on the clock of the recording's time, its GPS start in its track's zone, with the zone's name.
import { useEffect, useState } from 'react';
import { invoke } from '@/lib/backend/commands';
import { sessionDisplayName, usableStart, type SessionStart } from '@/lib/format/sessions';
import { translator } from '@/lib/i18n/catalogue';

// A `linked_sessions` entry of a recording row.
export interface LinkedSessionFacts {
  session_id: string;
  track_name?: string | null;
  track_short_name?: string | null;
  track_city?: string | null;
  session_date?: string | null;
  session_time?: string | null;
  gps_start_utc?: string | null;
  zone?: string | null;
  confirmed?: boolean;
  anchors?: number;
}

export function linkedSessionFacts(value: unknown): LinkedSessionFacts[] {
  if (!Array.isArray(value)) return [];
  return value.filter((x): x is LinkedSessionFacts => typeof x === 'object' && x !== null && typeof (x as LinkedSessionFacts).session_id === 'string');
}

// The session's start as its link places it, when the link knows its GPS start and zone.
export function linkedStart(x: Pick<LinkedSessionFacts, 'gps_start_utc' | 'zone'>): SessionStart | null {
  const at = x.gps_start_utc && x.zone ? { start: x.gps_start_utc, zone: x.zone } : null;
  return usableStart(at) ? at : null;
}

// Without its GPS start the session is named on the logger's own clock, and says so: that
// clock's zone is not known, so it is never given the zone of the recording's time.
export function linkedSessionName(x: LinkedSessionFacts): string {
  const at = linkedStart(x);
  const name = sessionDisplayName(
    {
      name: '',
      session_date: x.session_date ?? '',
      session_time: x.session_time ?? null,
      start_utc: null,
      utc_offset_minutes: null,
      track_name: x.track_name ?? null,
      track_short_name: x.track_short_name ?? null,
      track_city: x.track_city ?? null,
    },
    at,
  );
  return at || !x.session_time ? name : translator('desktop.videoImport')('deviceTime', { name });
}

// The starts of the sessions that recordings are linked to, by session id, from the recordings'
// links: the clock on which those recordings' times are written.
export function linkedStarts(recordings: readonly { linked_sessions?: unknown }[]): Map<string, SessionStart> {
  const out = new Map<string, SessionStart>();
  for (const r of recordings)
    for (const x of linkedSessionFacts(r.linked_sessions)) {
      const at = linkedStart(x);
      if (at && !out.has(x.session_id)) out.set(x.session_id, at);
    }
  return out;
}

const NO_STARTS: ReadonlyMap<string, SessionStart> = new Map();

// The same for every recording of the library, read once when a screen opens.
export function useLinkedStarts(): ReadonlyMap<string, SessionStart> {
  const [starts, setStarts] = useState<ReadonlyMap<string, SessionStart>>(NO_STARTS);
  useEffect(() => {
    let live = true;
    invoke<unknown>('list_recordings_cmd').then(
      (list) => {
        if (live && Array.isArray(list)) setStarts(linkedStarts(list as { linked_sessions?: unknown }[]));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return starts;
}

// The time zone a recording's time is shown in from a session: that session's own zone among the
// recording's links, else the first linked session's that has one.
export function recordingZone(linked: readonly LinkedSessionFacts[], sessionId: string | null): string | null {
  const own = sessionId ? linked.find((x) => x.session_id === sessionId)?.zone : null;
  return own ?? linked.find((x) => x.zone)?.zone ?? null;
}

// The session's start as its linked videos place it (their links carry its GPS start and its
// track's zone): the clock the session page writes the videos' times on.
export function videoClockFrom(links: readonly { recording: { linked_sessions?: unknown } }[], sessionId: string): SessionStart | null {
  for (const l of links)
    for (const x of linkedSessionFacts(l.recording.linked_sessions))
      if (x.session_id.toLowerCase() === sessionId.toLowerCase()) {
        const at = linkedStart(x);
        if (at) return at;
      }
  return null;
}
