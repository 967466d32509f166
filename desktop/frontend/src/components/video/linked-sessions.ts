// A recording's linked sessions as the video screens name them: the session's display name
// with the time zone its times are shown in.
import { sessionDisplayName } from '@/lib/format/sessions';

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

export function linkedSessionName(x: LinkedSessionFacts): string {
  const name = sessionDisplayName({
    name: '',
    session_date: x.session_date ?? '',
    session_time: x.session_time ?? null,
    start_utc: x.gps_start_utc ?? null,
    utc_offset_minutes: null,
    track_name: x.track_name ?? null,
    track_short_name: x.track_short_name ?? null,
    track_city: x.track_city ?? null,
  });
  return x.zone ? `${name} (${x.zone})` : name;
}

// The time zone a recording's time is shown in from a session: that session's own zone among the
// recording's links, else the first linked session's that has one.
export function recordingZone(linked: readonly LinkedSessionFacts[], sessionId: string | null): string | null {
  const own = sessionId ? linked.find((x) => x.session_id === sessionId)?.zone : null;
  return own ?? linked.find((x) => x.zone)?.zone ?? null;
}
