// The session's clock for its header: the start, end and time zone of the comparison context
// when it knows them, else the track offset that the session itself carries.
import { useEffect, useState } from 'react';
import { linkedSessionFacts, linkedStart } from '@/components/video/linked-sessions';
import { api } from '@/lib/backend/api-client';
import type { CompareContext, SessionDetail } from '@/lib/backend/types';
import { formatClock, isKnownZone, zoneForOffset, zoneLabel, zonedParts, formatOffset } from '@/lib/dates/times';
import { sessionTimeRange } from '@/lib/format/sessions';

export interface SessionClock {
  start: string;
  end?: string | null;
  zone: string;
}

const same = (a: unknown, b: string) => typeof a === 'string' && a.toLowerCase() === b.toLowerCase();

// The clock of one session in the context's answer; none when the session is excluded, not a
// member, has no GPS start or its zone is not a zone the system knows.
export function sessionClockFrom(context: CompareContext | null | undefined, sessionId: string): SessionClock | null {
  if (!context) return null;
  const excluded = (context.exclusions ?? []).some((e) => same(typeof e === 'string' ? e : e?.session_id, sessionId));
  if (excluded) return null;
  const member = (context.members ?? []).find((m) => same(m?.session_id, sessionId));
  if (!member || typeof member.gps_start_utc !== 'string' || Number.isNaN(Date.parse(member.gps_start_utc))) return null;
  if (!isKnownZone(member.track_time_zone)) return null;
  const end = typeof member.end_utc === 'string' && !Number.isNaN(Date.parse(member.end_utc)) ? member.end_utc : null;
  return { start: member.gps_start_utc, end, zone: member.track_time_zone! };
}

export interface TimeLine {
  range: string;
  zone: string;
}

type Times = Pick<SessionDetail, 'start_utc' | 'end_utc' | 'utc_offset_minutes' | 'session_date' | 'session_time' | 'duration_secs'>;

function offsetZone(session: Times): string {
  if (typeof session.utc_offset_minutes !== 'number') return '';
  const zone = zoneForOffset(session.utc_offset_minutes);
  if (zone) return zoneLabel(session.start_utc ?? `${session.session_date}T12:00:00Z`, zone);
  return formatOffset(session.utc_offset_minutes);
}

// The range and zone of the header's time line.
export function timeLine(session: Times, clock: SessionClock | null): TimeLine {
  if (!clock) return { range: sessionTimeRange(session), zone: offsetZone(session) };
  const startMs = Date.parse(clock.start);
  const duration = typeof session.duration_secs === 'number' && Number.isFinite(session.duration_secs) && session.duration_secs > 0 ? session.duration_secs : null;
  const end = clock.end ?? (duration !== null ? new Date(startMs + duration * 1000).toISOString() : null);
  const from = zonedParts(clock.start, clock.zone);
  const to = end ? zonedParts(end, clock.zone) : null;
  const range = from ? (to ? `${formatClock(from.hms)} - ${formatClock(to.hms)}` : formatClock(from.hms)) : '';
  return { range, zone: zoneLabel(clock.start, clock.zone) };
}

// The session's start as its linked videos place it (their links carry its GPS start and its
// track's zone): the clock the page writes the videos' times on.
export function videoClockFrom(links: readonly { recording: { linked_sessions?: unknown } }[], sessionId: string): SessionClock | null {
  for (const l of links)
    for (const x of linkedSessionFacts(l.recording.linked_sessions))
      if (x.session_id.toLowerCase() === sessionId.toLowerCase()) {
        const at = linkedStart(x);
        if (at) return at;
      }
  return null;
}

// The session's clock of the comparison context, read once per session; none until it answers
// or when the context knows none.
export function useContextClock(session: Pick<SessionDetail, 'id' | 'start_utc' | 'end_utc'>): SessionClock | null {
  const [clock, setClock] = useState<SessionClock | null>(null);
  useEffect(() => {
    let live = true;
    api.compareContext(session.id).then(
      (context) => live && setClock(sessionClockFrom(context, session.id)),
      () => live && setClock(null),
    );
    return () => {
      live = false;
    };
  }, [session.id, session.start_utc, session.end_utc]);
  return clock;
}
