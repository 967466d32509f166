// A session's clock as the comparison context knows it: its GPS start, end and its track's time
// zone, read for the pages that write the session's time.
import { useEffect, useState } from 'react';
import { api } from '../backend/api-client';
import type { CompareContext, SessionDetail } from '../backend/types';
import { isKnownZone } from '../dates/times';
import type { SessionStart } from './sessions';

export type SessionClock = SessionStart;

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
