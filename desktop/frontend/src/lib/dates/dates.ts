// Calendar dates as "YYYY-MM-DD" texts: validity, display in the account's date format, and
// reading dates the user types in that format.
import type { DateFormat } from '../backend/types';
import { currentFormats } from '../i18n/display-formats';

export const MIN_DATE = '1900-01-01';
export const MAX_DATE = '2100-12-31';

export interface CalendarDate {
  year: number;
  month: number;
  day: number;
}

export function isLeapYear(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

export function daysInMonth(year: number, month: number): number {
  return [31, isLeapYear(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1] ?? 0;
}

const pad2 = (n: number) => String(n).padStart(2, '0');
const pad4 = (n: number) => String(n).padStart(4, '0');

export function toIso({ year, month, day }: CalendarDate): string {
  return `${pad4(year)}-${pad2(month)}-${pad2(day)}`;
}

// A date that exists in the Gregorian calendar and lies in the range the field accepts.
export function isValidDate(d: CalendarDate): boolean {
  if (!Number.isInteger(d.year) || !Number.isInteger(d.month) || !Number.isInteger(d.day)) return false;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > daysInMonth(d.year, d.month)) return false;
  const iso = toIso(d);
  return iso >= MIN_DATE && iso <= MAX_DATE;
}

export function parseIso(text: string): CalendarDate | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const d = { year: Number(m[1]), month: Number(m[2]), day: Number(m[3]) };
  return isValidDate(d) ? d : null;
}

// Full date, day and month, month and year.
export function formatDate(iso: string, format: DateFormat = currentFormats().dateFormat): string {
  const d = parseIsoLoose(iso);
  if (!d) return iso;
  const [y, m, day] = [pad4(d.year), pad2(d.month), pad2(d.day)];
  switch (format) {
    case 'dmy_dot':
      return `${day}.${m}.${y}`;
    case 'ymd':
      return `${y}-${m}-${day}`;
    case 'mdy':
      return `${m}/${day}/${y}`;
    default:
      return `${day}/${m}/${y}`;
  }
}

export function formatDayMonth(iso: string, format: DateFormat = currentFormats().dateFormat): string {
  const d = parseIsoLoose(iso);
  if (!d) return iso;
  const [m, day] = [pad2(d.month), pad2(d.day)];
  switch (format) {
    case 'dmy_dot':
      return `${day}.${m}.`;
    case 'ymd':
      return `${m}-${day}`;
    case 'mdy':
      return `${m}/${day}`;
    default:
      return `${day}/${m}`;
  }
}

export function formatMonthYear(iso: string, format: DateFormat = currentFormats().dateFormat): string {
  const d = parseIsoLoose(iso);
  if (!d) return iso;
  const [y, m] = [pad4(d.year), pad2(d.month)];
  switch (format) {
    case 'dmy_dot':
      return `${m}.${y}`;
    case 'ymd':
      return `${y}-${m}`;
    default:
      return `${m}/${y}`;
  }
}

// The date part of a stored date or date-time text, without the range check.
function parseIsoLoose(text: string): CalendarDate | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  if (!m) return null;
  return { year: Number(m[1]), month: Number(m[2]), day: Number(m[3]) };
}

export const DATE_PLACEHOLDERS: Record<DateFormat, string> = {
  dmy_slash: 'dd/mm/yyyy',
  dmy_dot: 'dd.mm.yyyy',
  ymd: 'yyyy-mm-dd',
  mdy: 'mm/dd/yyyy',
};

export interface ReadOptions {
  // Two-digit years and six-digit forms; off while the user is still typing.
  shortYears: boolean;
  currentYear: number;
}

// A two-digit year is this century's, moved back a century when it would lie more than ten
// years ahead.
export function expandYear(yy: number, currentYear: number): number {
  const year = Math.floor(currentYear / 100) * 100 + yy;
  return year > currentYear + 10 ? year - 100 : year;
}

const SEP = '(?:\\s*[/.,-]\\s*|\\s+)';

function finish(year: number, month: number, day: number): string | null {
  const d = { year, month, day };
  return isValidDate(d) ? toIso(d) : null;
}

// Reads a typed date in the given format; answers "YYYY-MM-DD" or null.
export function readTypedDate(text: string, format: DateFormat, options: ReadOptions): string | null {
  const s = text.trim();
  if (s === '') return null;
  const { shortYears, currentYear } = options;
  const year = (digits: string) => (digits.length === 2 ? expandYear(Number(digits), currentYear) : Number(digits));

  const iso = (shortYears ? /^(\d{4})-(\d{1,2})-(\d{1,2})$/ : /^(\d{4})-(\d{2})-(\d{2})$/).exec(s);
  if (iso) return finish(Number(iso[1]), Number(iso[2]), Number(iso[3]));

  if (format === 'ymd') {
    const part = shortYears ? '(\\d{1,2})' : '(\\d{2})';
    const years = shortYears ? '(\\d{4}|\\d{2})' : '(\\d{4})';
    const m = new RegExp(`^${years}${SEP}${part}${SEP}${part}$`).exec(s);
    if (m) return finish(year(m[1]!), Number(m[2]), Number(m[3]));
    const eight = /^(\d{4})(\d{2})(\d{2})$/.exec(s);
    if (eight) return finish(Number(eight[1]), Number(eight[2]), Number(eight[3]));
    if (shortYears) {
      const six = /^(\d{2})(\d{2})(\d{2})$/.exec(s);
      if (six) return finish(year(six[1]!), Number(six[2]), Number(six[3]));
    }
    return null;
  }

  const monthFirst = format === 'mdy';
  const order = (a: string, b: string): [number, number] => (monthFirst ? [Number(b), Number(a)] : [Number(a), Number(b)]);
  const years = shortYears ? '(\\d{4}|\\d{2})' : '(\\d{4})';
  const m = new RegExp(`^(\\d{1,2})${SEP}(\\d{1,2})${SEP}${years}$`).exec(s);
  if (m) {
    const [day, month] = order(m[1]!, m[2]!);
    return finish(year(m[3]!), month, day);
  }
  const eight = /^(\d{2})(\d{2})(\d{4})$/.exec(s);
  if (eight) {
    const [day, month] = order(eight[1]!, eight[2]!);
    return finish(Number(eight[3]), month, day);
  }
  if (shortYears) {
    const six = /^(\d{2})(\d{2})(\d{2})$/.exec(s);
    if (six) {
      const [day, month] = order(six[1]!, six[2]!);
      return finish(year(six[3]!), month, day);
    }
  }
  return null;
}

export function addDays(iso: string, days: number): string {
  const d = parseIsoLoose(iso)!;
  const t = new Date(Date.UTC(d.year, d.month - 1, d.day + days));
  return toIso({ year: t.getUTCFullYear(), month: t.getUTCMonth() + 1, day: t.getUTCDate() });
}

// A move by whole months keeps the day, capped at the target month's length.
export function addMonths(iso: string, months: number): string {
  const d = parseIsoLoose(iso)!;
  const index = d.year * 12 + (d.month - 1) + months;
  const year = Math.floor(index / 12);
  const month = index - year * 12 + 1;
  return toIso({ year, month, day: Math.min(d.day, daysInMonth(year, month)) });
}

export function clampDate(iso: string): string {
  return iso < MIN_DATE ? MIN_DATE : iso > MAX_DATE ? MAX_DATE : iso;
}

// Monday-first weekday, 0 to 6.
export function weekdayIndex(iso: string): number {
  const d = parseIsoLoose(iso)!;
  return (new Date(Date.UTC(d.year, d.month - 1, d.day)).getUTCDay() + 6) % 7;
}

// The six weeks the calendar shows for a month, starting on Monday.
export function calendarWeeks(year: number, month: number): string[][] {
  const first = toIso({ year, month, day: 1 });
  const start = addDays(first, -weekdayIndex(first));
  const weeks: string[][] = [];
  for (let w = 0; w < 6; w++) {
    const week: string[] = [];
    for (let d = 0; d < 7; d++) week.push(addDays(start, w * 7 + d));
    weeks.push(week);
  }
  return weeks;
}

export function todayIso(now: Date = new Date()): string {
  return toIso({ year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() });
}
