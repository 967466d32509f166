// Session types, racing classes, lap roles and labels, time ranges and display names.
import { formatDate } from '../dates/dates';
import { clockOf, clockRange, formatClock, formatInstant, isKnownZone, zonedParts, zoneLabel } from '../dates/times';
import { translator, type Translator } from '../i18n/catalogue';

export interface SessionTypeInfo {
  value: string;
  label: string;
  colour: string | null;
}

// The names are read when shown, in the interface language.
function sessionTypeInfo(value: string, colour: string | null): SessionTypeInfo {
  return {
    value,
    get label() {
      return translator('sessions.types')(value === '' ? 'unknown' : value);
    },
    colour,
  };
}

export const SESSION_TYPES: readonly SessionTypeInfo[] = [
  sessionTypeInfo('testing', '#64748b'),
  sessionTypeInfo('free_practice', '#3b82f6'),
  sessionTypeInfo('qualifying', '#a855f7'),
  sessionTypeInfo('heat', '#c2700a'),
  sessionTypeInfo('race', '#ef4444'),
];

const UNKNOWN_TYPE = sessionTypeInfo('', null);

export function sessionType(value: string | null | undefined): SessionTypeInfo {
  return SESSION_TYPES.find((t) => t.value === value) ?? { ...UNKNOWN_TYPE, value: value ?? '', label: UNKNOWN_TYPE.label };
}

export function isRaceType(value: string | null | undefined): boolean {
  return value === 'race' || value === 'heat';
}

// "~87%" for a guessed type with a known confidence, else nothing.
export function guessedConfidence(source: string | null | undefined, confidence: number | null | undefined): string | null {
  if (source !== 'guessed' || confidence === null || confidence === undefined || !Number.isFinite(confidence)) return null;
  return `~${Math.round(confidence * 100)}%`;
}

export const RACING_CLASSES: readonly { value: string; label: string }[] = [
  { value: 'senior', label: 'Senior' },
  { value: 'junior', label: 'Junior' },
  { value: 'mini', label: 'Mini' },
  { value: 'pre_mini', label: 'Pre-Mini' },
  { value: 'ok', label: 'OK' },
  { value: 'ok_junior', label: 'OK-Junior' },
  { value: 'kz', label: 'KZ' },
  { value: 'kz2', label: 'KZ2' },
  { value: 'dd', label: 'DD2' },
  { value: 'cs55_rka', label: 'CS55 RKA' },
  { value: 't4_bambino', label: 'T4 Bambino' },
  { value: 't4_mini', label: 'T4 Mini' },
  { value: 't4_junior', label: 'T4 Junior' },
  { value: 't4_senior', label: 'T4 Senior' },
  { value: 't4_senior_168', label: 'T4 Senior 168' },
  {
    value: 'other',
    get label() {
      return translator('sessions.classes')('other');
    },
  },
];

export function classLabel(value: string | null | undefined): string {
  if (value === null || value === undefined || value === '') return '—';
  return RACING_CLASSES.find((c) => c.value === value)?.label ?? value;
}

export function isFourStroke(value: string | null | undefined): boolean {
  return typeof value === 'string' && value.startsWith('t4_');
}

export const LAP_ROLES: Record<string, string> = {
  racing: 'Racing',
  out_lap: 'Out',
  in_lap: 'In',
  formation: 'Formation',
  dnf: 'DNF',
};

// The roles a lap is named by when it is not numbered; their names come from the catalogue.
const LONG_ROLES = new Set(['out_lap', 'in_lap', 'formation']);

export interface LapLike {
  lap_number: number;
  lap_type?: string | null;
}

export interface LapLabel {
  short: string | null;
  full: string;
  raceNumber: number | null;
}

// Racing and DNF laps are numbered 1, 2, 3 … in their order; other laps are named by role.
// `numberAll` numbers every lap by its lap number, for screens that show every lap. The names
// are in the language of `t` (the "sessions.lapLabels" messages), by default the page's.
export function lapLabels(laps: readonly LapLike[], options: { numberAll?: boolean; t?: Translator } = {}): LapLabel[] {
  const t = options.t ?? translator('sessions.lapLabels');
  // The number goes in as text so the message library never groups its digits.
  const short = (n: number) => t('short', { n: String(n) });
  const full = (n: number) => t('lap', { n: String(n) });
  let n = 0;
  return laps.map((lap) => {
    if (options.numberAll) return { short: short(lap.lap_number), full: full(lap.lap_number), raceNumber: lap.lap_number };
    const role = lap.lap_type ?? '';
    if (role === 'racing' || role === 'dnf') {
      n += 1;
      return { short: short(n), full: full(n), raceNumber: n };
    }
    const long = LONG_ROLES.has(role) ? t(role) : null;
    return { short: long, full: long ?? full(lap.lap_number), raceNumber: null };
  });
}

// "Lap n" for a lap shown by its number alone.
export function lapNumberLabel(n: number, t: Translator = translator('sessions.lapLabels')): string {
  return t('lap', { n: String(n) });
}

const pad2 = (n: number) => String(n).padStart(2, '0');

// The clock at the track: an instant moved by the track's offset, read as UTC.
export function trackClock(utc: string, offsetMinutes: number, seconds: boolean): string | null {
  const t = Date.parse(utc);
  if (Number.isNaN(t) || !Number.isFinite(offsetMinutes)) return null;
  const d = new Date(t + offsetMinutes * 60000);
  const hm = `${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}`;
  return seconds ? `${hm}:${pad2(d.getUTCSeconds())}` : hm;
}

function trackDate(utc: string, offsetMinutes: number): string | null {
  const t = Date.parse(utc);
  if (Number.isNaN(t)) return null;
  return new Date(t + offsetMinutes * 60000).toISOString().slice(0, 10);
}

export interface SessionTimes {
  start_utc?: string | null;
  end_utc?: string | null;
  utc_offset_minutes?: number | null;
  session_date?: string | null;
  session_time?: string | null;
  duration_secs?: number | null;
}

// Where a session's start stands on the real clock: its GPS start in its track's time zone, as
// the session's videos (and its comparison context) place it. A screen that shows a video's
// time writes the session's time on this clock too, with the zone's name, so that the two
// times of one moment read alike.
export interface SessionStart {
  start: string;
  zone: string;
  end?: string | null;
}

// A start that can be written: an instant that parses, in a zone the system knows.
export function usableStart(at: SessionStart | null | undefined): at is SessionStart {
  return !!at && !Number.isNaN(Date.parse(at.start)) && isKnownZone(at.zone);
}

// The session's date on that clock, as "YYYY-MM-DD".
export function startDate(at: SessionStart): string | null {
  return zonedParts(at.start, at.zone)?.date ?? null;
}

// "12:00 – 12:03 CEST": start and end (the given end, else the start plus the duration) in the
// zone, with its short name.
export function startRange(at: SessionStart, durationSecs: number | null | undefined): string {
  const from = zonedParts(at.start, at.zone);
  if (!from) return '';
  const endMs = at.end && !Number.isNaN(Date.parse(at.end)) ? Date.parse(at.end) : typeof durationSecs === 'number' && Number.isFinite(durationSecs) && durationSecs > 0 ? Date.parse(at.start) + durationSecs * 1000 : null;
  const to = endMs === null ? null : zonedParts(endMs, at.zone);
  const range = to ? `${formatClock(from.hm)} – ${formatClock(to.hm)}` : formatClock(from.hm);
  return `${range} ${zoneLabel(at.start, at.zone)}`;
}

export function sessionTimeRange(s: SessionTimes, at?: SessionStart | null): string {
  if (usableStart(at)) return startRange(at, s.duration_secs);
  if (s.start_utc && s.end_utc && typeof s.utc_offset_minutes === 'number') {
    const a = trackClock(s.start_utc, s.utc_offset_minutes, true);
    const b = trackClock(s.end_utc, s.utc_offset_minutes, true);
    if (a && b) return `${formatClock(a)} - ${formatClock(b)}`;
  }
  const start = clockOf(s.session_time);
  if (start) {
    if (typeof s.duration_secs === 'number' && Number.isFinite(s.duration_secs)) return clockRange(start, s.duration_secs) ?? '';
    return formatClock(start);
  }
  return '';
}

export interface SessionNaming extends SessionTimes {
  name?: string | null;
  track_name?: string | null;
  track_short_name?: string | null;
  track_city?: string | null;
}

export function trackLabel(s: Pick<SessionNaming, 'track_name' | 'track_short_name' | 'track_city'>): string {
  if (s.track_short_name) return s.track_short_name;
  const name = s.track_name ?? '';
  // The import's name for a file whose track is not known, in the interface language.
  if (name === 'Unknown Track') return translator('sessions.detail')('unknownTrack');
  if (name !== '' && !name.toLowerCase().startsWith('unnamed track')) return name;
  if (s.track_city) return s.track_city;
  if (name === 'Unnamed track') return translator('sessions.detail')('unnamedTrack');
  return name;
}

// With a start on the real clock, the date and time are written on it with the zone's name
// ("Ring - 18/05/2024, 12:00 CEST").
export function sessionDisplayName(s: SessionNaming, at?: SessionStart | null): string {
  const track = trackLabel(s);
  let when = '';
  if (usableStart(at)) when = `${formatInstant(at.start, at.zone)} ${zoneLabel(at.start, at.zone)}`;
  else if (s.start_utc && typeof s.utc_offset_minutes === 'number') {
    const date = trackDate(s.start_utc, s.utc_offset_minutes);
    const clock = trackClock(s.start_utc, s.utc_offset_minutes, false);
    if (date && clock) when = `${formatDate(date)}, ${clock}`;
  }
  if (when === '') {
    const clock = clockOf(s.session_time);
    const parts = [s.session_date ? formatDate(s.session_date) : '', clock ? formatClock(clock) : ''].filter((p) => p !== '');
    when = parts.join(', ');
  }
  const joined = [track, when].filter((p) => p !== '').join(' - ');
  return joined !== '' ? joined : (s.name ?? '');
}

export function recordingLabel(driverName: string | null | undefined, displayName: string | null | undefined): string {
  if (driverName && driverName.trim() !== '') return driverName;
  if (displayName && displayName.trim() !== '') return displayName;
  return translator('sessions.detail')('thisRecording');
}

export interface StartFacts {
  fidelity?: string | null;
  sync_offset_known?: boolean;
  gps_start_required?: boolean;
  gps_start_present?: boolean;
}

// Whether a session's start is known to the second, so it can run side by side in real time.
export function startKnownToTheSecond(f: StartFacts): boolean {
  if (f.gps_start_required && !f.gps_start_present) return false;
  return f.fidelity === 'gps' || (f.fidelity === 'suspect' && f.sync_offset_known === true);
}

export function notRealTimeSentence(driver: string | null | undefined, displayName: string | null | undefined): string {
  const parts = [driver, displayName].filter((p): p is string => !!p && p.trim() !== '');
  const who = parts.length > 0 ? parts.join(', ') : translator('sessions.detail')('thisRecording');
  return translator('sessions.detail')('notRealTime', { who });
}
