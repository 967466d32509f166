// The session's clock for its header: the start, end and time zone of the comparison context
// when it knows them, else the track offset that the session itself carries.
import type { SessionDetail } from '@/lib/backend/types';
import type { SessionClock } from '@/lib/format/session-clock';
import { formatClock, zoneForOffset, zoneLabel, zonedParts, formatOffset } from '@/lib/dates/times';
import { sessionTimeRange } from '@/lib/format/sessions';

export { sessionClockFrom, type SessionClock } from '@/lib/format/session-clock';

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
