// The track clock of a replay timeline: wall time at the track, in the track's time zone.
import { formatDate } from '@/lib/dates/dates';
import { formatClock, isKnownZone, trackClockOffset, zonedParts } from '@/lib/dates/times';
import { translator, type Translator } from '@/lib/i18n/catalogue';

export interface TrackClock {
  anchorMs: number;
  zone: string | null | undefined;
}

interface Instant {
  date: string;
  time: string;
  offset: string;
}

export interface TrackClockTexts {
  zoneLabel: string;
  range: string;
  current: string;
  valueText: string;
}

function instant(ms: number, zone: string): Instant | null {
  if (!Number.isFinite(ms)) return null;
  const p = zonedParts(ms, zone);
  if (!p || !Number.isFinite(p.year)) return null;
  return { date: formatDate(p.date), time: formatClock(p.hms), offset: trackClockOffset(ms, zone) };
}

// Null when any of the three instants cannot be written: the texts are then unavailable.
export function trackClockTexts(clock: TrackClock, length: number, time: number, t: Translator = translator('desktop.trackClock')): TrackClockTexts | null {
  const known = isKnownZone(clock.zone);
  // An empty zone, an offset such as "+02:00" or a name the system does not know reads as UTC.
  const zone = known ? (clock.zone as string) : 'UTC';
  const start = instant(clock.anchorMs, zone);
  const end = instant(clock.anchorMs + length * 1000, zone);
  const now = instant(Math.floor((clock.anchorMs + time * 1000) / 1000) * 1000, zone);
  if (!start || !end || !now) return null;
  const zoneLabel = known ? t('zone', { zone, offset: now.offset }) : t('unknownZone');
  const twoDates = start.date !== end.date;
  const twoOffsets = start.offset !== end.offset;
  const range = t('range', {
    start: `${start.date}, ${start.time}${twoOffsets ? ` (${start.offset})` : ''}`,
    end: `${twoDates ? `${end.date}, ` : ''}${end.time}${twoOffsets ? ` (${end.offset})` : ''}`,
  });
  const current = twoDates ? `${now.date}, ${now.time}` : now.time;
  const valueText = `${now.date}, ${now.time} (${known ? `${zone}, ${now.offset}` : 'UTC'})`;
  return { zoneLabel, range, current, valueText };
}
