// Clock texts in the account's time format, instants in a track's time zone and their labels.
import type { TimeFormat } from '../backend/types';
import type { Language } from '../i18n/catalogue';
import { formatDate } from './dates';
import { currentFormats, currentLanguage } from '../i18n/display-formats';

const pad2 = (n: number) => String(n).padStart(2, '0');

const CLOCK = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/;
const CLOCK_12 = /^(\d{1,2})\s*:\s*(\d{2})(?:\s*:\s*(\d{2}))?\s*([ap])\.?\s*m\.?$/i;

// "1:05 PM" and the like back into "13:05"; null when the text is not such a time.
export function read12Hour(text: string): string | null {
  const m = CLOCK_12.exec(text.trim());
  if (!m) return null;
  const hour = Number(m[1]);
  const minute = Number(m[2]);
  if (hour < 1 || hour > 12 || minute > 59 || (m[3] !== undefined && Number(m[3]) > 59)) return null;
  const pm = m[4]!.toLowerCase() === 'p';
  const h = (hour % 12) + (pm ? 12 : 0);
  return `${pad2(h)}:${m[2]}${m[3] !== undefined ? `:${m[3]}` : ''}`;
}

function markers(language: Language): [string, string] {
  return language === 'es' ? ['a. m.', 'p. m.'] : ['AM', 'PM'];
}

// A clock text H:MM or H:MM:SS in the time format; any other text unchanged.
export function formatClock(text: string, format: TimeFormat = currentFormats().timeFormat, language: Language = currentLanguage()): string {
  const m = CLOCK.exec(text);
  if (!m) return text;
  const hour = Number(m[1]);
  const rest = `${m[2]}${m[3] !== undefined ? `:${m[3]}` : ''}`;
  if (format === 'h24') return `${pad2(hour)}:${rest}`;
  const [am, pm] = markers(language);
  return `${hour % 12 === 0 ? 12 : hour % 12}:${rest} ${hour < 12 ? am : pm}`;
}

// A stored clock text as "HH:MM[:SS]" in 24-hour time, 12-hour texts read first; null when empty
// or when no H:MM can be read from it.
export function clockOf(text: string | null | undefined): string | null {
  if (!text) return null;
  const t = text.trim();
  if (t === '') return null;
  const twelve = read12Hour(t);
  if (twelve) return twelve;
  const m = /(\d{1,2}):(\d{2})(?::(\d{2}))?/.exec(t);
  if (!m) return null;
  const hour = Number(m[1]);
  if (hour > 23 || Number(m[2]) > 59) return null;
  return `${pad2(hour)}:${m[2]}${m[3] !== undefined ? `:${m[3]}` : ''}`;
}

export function displayTime(text: string | null | undefined, format?: TimeFormat, language?: Language): string | null {
  const clock = clockOf(text);
  return clock === null ? null : formatClock(clock, format, language);
}

// "<start> – <end>", the end being the start plus the duration in whole minutes, past
// midnight wrapped.
export function clockRange(start: string, durationSecs: number, format?: TimeFormat, language?: Language): string | null {
  const clock = clockOf(start);
  if (clock === null) return null;
  const [h, m] = clock.split(':').map(Number) as [number, number];
  const endMinutes = (((h * 60 + m + Math.round(durationSecs / 60)) % 1440) + 1440) % 1440;
  const end = `${pad2(Math.floor(endMinutes / 60))}:${pad2(endMinutes % 60)}`;
  return `${formatClock(clock.slice(0, 5), format, language)} – ${formatClock(end, format, language)}`;
}

// ---- time zones ----

const zoneCheck = new Map<string, boolean>();

export function isKnownZone(zone: string | null | undefined): boolean {
  if (!zone || zone.startsWith('+') || zone.startsWith('-')) return false;
  let known = zoneCheck.get(zone);
  if (known === undefined) {
    try {
      new Intl.DateTimeFormat('en-US', { timeZone: zone });
      known = true;
    } catch {
      known = false;
    }
    zoneCheck.set(zone, known);
  }
  return known;
}

export function systemZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
}

// The zone a clock is shown in: the given one when the system knows it; an offset text falls
// back to UTC; anything else to the system's zone.
export function resolveZone(zone: string | null | undefined): { zone: string; known: boolean } {
  if (zone && isKnownZone(zone)) return { zone, known: true };
  if (zone && (zone.startsWith('+') || zone.startsWith('-'))) return { zone: 'UTC', known: false };
  return { zone: systemZone(), known: false };
}

// A fixed offset in whole hours maps to its "Etc/" zone, the sign inverted as the zone
// database names them; other offsets have none.
export function zoneForOffset(minutes: number): string | null {
  if (!Number.isInteger(minutes) || minutes % 60 !== 0) return null;
  const hours = minutes / 60;
  if (hours < -12 || hours > 14) return null;
  if (hours === 0) return 'Etc/UTC';
  return hours > 0 ? `Etc/GMT-${hours}` : `Etc/GMT+${-hours}`;
}

export interface ZonedParts {
  year: number;
  month: number;
  day: number;
  date: string; // YYYY-MM-DD
  hm: string; // HH:MM
  hms: string; // HH:MM:SS
}

const partFormatters = new Map<string, Intl.DateTimeFormat>();

function partsFormatter(zone: string): Intl.DateTimeFormat {
  let f = partFormatters.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat('en-US-u-ca-gregory-nu-latn', {
      timeZone: zone,
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      hourCycle: 'h23',
    });
    partFormatters.set(zone, f);
  }
  return f;
}

export function zonedParts(instant: string | number | Date, zone?: string | null): ZonedParts | null {
  const date = instant instanceof Date ? instant : new Date(instant);
  if (Number.isNaN(date.getTime())) return null;
  const { zone: z } = resolveZone(zone ?? systemZone());
  const parts: Record<string, string> = {};
  for (const p of partsFormatter(z).formatToParts(date)) parts[p.type] = p.value;
  const year = Number(parts.year);
  const month = Number(parts.month);
  const day = Number(parts.day);
  const hour = parts.hour === '24' ? '00' : (parts.hour ?? '00');
  const hm = `${hour}:${parts.minute}`;
  return {
    year,
    month,
    day,
    date: `${String(year).padStart(4, '0')}-${parts.month}-${parts.day}`,
    hm,
    hms: `${hm}:${parts.second}`,
  };
}

// "<date>, HH:MM" (or HH:MM:SS) of an instant in a zone, the date in the date format.
export function formatInstant(instant: string | number | Date, zone?: string | null, options: { seconds?: boolean } = {}): string {
  const p = zonedParts(instant, zone);
  if (!p) return '';
  return `${formatDate(p.date)}, ${options.seconds ? p.hms : p.hm}`;
}

// Making a formatter costs far more than formatting with one, and a list writes hundreds of
// dates: each kind is made once.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale} ${JSON.stringify(options)}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, f);
  }
  return f;
}

function zoneName(date: Date, zone: string, locale: string, style: 'short' | 'longOffset'): string {
  try {
    const part = formatter(locale, { timeZone: zone, timeZoneName: style })
      .formatToParts(date)
      .find((p) => p.type === 'timeZoneName');
    return part?.value ?? '';
  } catch {
    return '';
  }
}

// Minutes east of UTC of a zone at an instant.
export function offsetMinutes(date: Date, zone: string): number {
  const p = zonedParts(date, zone);
  if (!p) return 0;
  const [h, m, s] = p.hms.split(':').map(Number) as [number, number, number];
  const asUtc = Date.UTC(p.year, p.month - 1, p.day, h, m, s);
  return Math.round((asUtc - Math.floor(date.getTime() / 1000) * 1000) / 60000);
}

export function formatOffset(minutes: number): string {
  if (minutes === 0) return 'UTC';
  const sign = minutes < 0 ? '-' : '+';
  const abs = Math.abs(minutes);
  return `UTC${sign}${pad2(Math.floor(abs / 60))}:${pad2(abs % 60)}`;
}

// The readable zone of an instant: the American short name ("PDT"), else the British one
// ("BST", or "GMT" itself), else "UTC" with the signed offset.
export function zoneLabel(instant: string | number | Date, zone?: string | null): string {
  const date = instant instanceof Date ? instant : new Date(instant);
  const { zone: z } = resolveZone(zone ?? systemZone());
  const plain = (name: string) => name !== '' && !name.startsWith('GMT') && !name.startsWith('UTC');
  const us = zoneName(date, z, 'en-US', 'short');
  if (plain(us)) return us;
  const gb = zoneName(date, z, 'en-GB', 'short');
  if (gb === 'GMT' || plain(gb)) return gb;
  return formatOffset(offsetMinutes(date, z));
}

// The replay's track clock offset: the long offset name with GMT written as UTC.
export function trackClockOffset(instant: string | number | Date, zone?: string | null): string {
  const date = instant instanceof Date ? instant : new Date(instant);
  const { zone: z } = resolveZone(zone ?? systemZone());
  const name = zoneName(date, z, 'en-US', 'longOffset');
  if (name === '' || name === 'GMT') return 'UTC+00:00';
  return name.replace(/^GMT/, 'UTC');
}

// ---- names of days and months ----

function capitalise(text: string): string {
  return text === '' ? text : text[0]!.toLocaleUpperCase() + text.slice(1);
}

function dateLocale(language: Language): string {
  return language === 'es' ? 'es-ES' : 'en-GB';
}

function utcDate(iso: string): Date {
  const [y, m, d] = iso.slice(0, 10).split('-').map(Number) as [number, number, number];
  return new Date(Date.UTC(y, m - 1, d));
}

export function longDate(iso: string, language: Language = currentLanguage()): string {
  return capitalise(
    formatter(dateLocale(language), { timeZone: 'UTC', weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' }).format(utcDate(iso)),
  );
}

export function monthTitle(year: number, month: number, language: Language = currentLanguage()): string {
  return capitalise(
    formatter(dateLocale(language), { timeZone: 'UTC', month: 'long', year: 'numeric' }).format(new Date(Date.UTC(year, month - 1, 1))),
  );
}

export function weekdayName(iso: string, language: Language = currentLanguage()): string {
  return formatter(language === 'es' ? 'es-ES' : 'en-US', { timeZone: 'UTC', weekday: 'long' }).format(utcDate(iso));
}

// Two letters per weekday, Monday first.
export function weekdayInitials(language: Language = currentLanguage()): string[] {
  const f = new Intl.DateTimeFormat(dateLocale(language), { timeZone: 'UTC', weekday: 'short' });
  // 2024-01-01 was a Monday.
  return Array.from({ length: 7 }, (_, i) => capitalise(f.format(new Date(Date.UTC(2024, 0, 1 + i))).slice(0, 2)));
}
