import { describe, expect, it } from 'vitest';
import type { DateFormat } from '../src/lib/backend/types';
import { addMonths, calendarWeeks, expandYear, formatDate, formatDayMonth, formatMonthYear, readTypedDate } from '../src/lib/dates/dates';
import { readDisplayFormats } from '../src/lib/i18n/display-formats';
import {
  clockOf,
  clockRange,
  formatClock,
  longDate,
  monthTitle,
  read12Hour,
  resolveZone,
  trackClockOffset,
  weekdayInitials,
  zoneForOffset,
  zoneLabel,
  zonedParts,
} from '../src/lib/dates/times';

describe('typed dates', () => {
  const cases: Array<{ name: string; text: string; format: DateFormat; short: boolean; want: string | null }> = [
    { name: 'short dotted date left in 2025', text: '5.3.25', format: 'dmy_dot', short: true, want: '2025-03-05' },
    { name: 'two-digit year far ahead goes back a century', text: '5.3.99', format: 'dmy_dot', short: true, want: '1999-03-05' },
    { name: 'two-digit year refused while typing', text: '5.3.25', format: 'dmy_dot', short: false, want: null },
    { name: '31 February never exists', text: '31/02/2024', format: 'dmy_slash', short: true, want: null },
    { name: '29 February of a leap year', text: '29/02/2024', format: 'dmy_slash', short: false, want: '2024-02-29' },
    { name: '29 February of a common year', text: '29/02/2023', format: 'dmy_slash', short: true, want: null },
    { name: 'ymd eight digits while typing', text: '20240315', format: 'ymd', short: false, want: '2024-03-15' },
    { name: 'ymd six digits only on leaving', text: '240315', format: 'ymd', short: false, want: null },
    { name: 'ymd six digits on leaving', text: '240315', format: 'ymd', short: true, want: '2024-03-15' },
    { name: 'mdy puts the month first', text: '03/15/2024', format: 'mdy', short: false, want: '2024-03-15' },
    { name: 'mdy eight digits', text: '03152024', format: 'mdy', short: false, want: '2024-03-15' },
    { name: 'dmy eight digits', text: '15032024', format: 'dmy_slash', short: false, want: '2024-03-15' },
    { name: 'ISO form in any format', text: '2024-03-15', format: 'mdy', short: false, want: '2024-03-15' },
    { name: 'short ISO form only with short years', text: '2024-3-5', format: 'dmy_slash', short: false, want: null },
    { name: 'short ISO form on leaving', text: '2024-3-5', format: 'dmy_slash', short: true, want: '2024-03-05' },
    { name: 'spaces around and blank separators', text: '  5 3 2024 ', format: 'dmy_slash', short: false, want: '2024-03-05' },
    { name: 'comma separators', text: '5,3,2024', format: 'dmy_slash', short: false, want: '2024-03-05' },
    { name: 'before the first valid day', text: '31/12/1899', format: 'dmy_slash', short: false, want: null },
    { name: 'after the last valid day', text: '01/01/2101', format: 'dmy_slash', short: false, want: null },
    { name: 'text is not a date', text: 'tomorrow', format: 'dmy_slash', short: true, want: null },
  ];
  it.each(cases)('$name', ({ text, format, short, want }) => {
    expect(readTypedDate(text, format, { shortYears: short, currentYear: 2025 })).toBe(want);
  });

  it('expands two-digit years around the current year', () => {
    expect(expandYear(35, 2025)).toBe(2035);
    expect(expandYear(36, 2025)).toBe(1936);
    expect(expandYear(0, 2025)).toBe(2000);
  });
});

describe('date display', () => {
  it.each([
    ['dmy_slash', '05/03/2025', '05/03', '03/2025'],
    ['dmy_dot', '05.03.2025', '05.03.', '03.2025'],
    ['ymd', '2025-03-05', '03-05', '2025-03'],
    ['mdy', '03/05/2025', '03/05', '03/2025'],
  ] as const)('%s', (format, full, dayMonth, monthYear) => {
    expect(formatDate('2025-03-05', format)).toBe(full);
    expect(formatDayMonth('2025-03-05', format)).toBe(dayMonth);
    expect(formatMonthYear('2025-03-05', format)).toBe(monthYear);
  });

  it('falls back to the default formats one by one', () => {
    expect(readDisplayFormats({ date_format: 'ymd', time_format: 'h36' })).toEqual({ dateFormat: 'ymd', timeFormat: 'h24' });
    expect(readDisplayFormats(null)).toEqual({ dateFormat: 'dmy_slash', timeFormat: 'h24' });
  });

  it('moves by months keeping the day within the month', () => {
    expect(addMonths('2024-01-31', 1)).toBe('2024-02-29');
    expect(addMonths('2024-03-31', -13)).toBe('2023-02-28');
  });

  it('lays out six weeks starting on Monday', () => {
    const weeks = calendarWeeks(2025, 3);
    expect(weeks).toHaveLength(6);
    expect(weeks[0]![0]).toBe('2025-02-24');
    expect(weeks[5]![6]).toBe('2025-04-06');
  });
});

describe('clock texts', () => {
  it.each([
    ['13:05', 'h12', 'en', '1:05 PM'],
    ['13:05', 'h12', 'es', '1:05 p. m.'],
    ['00:30', 'h12', 'en', '12:30 AM'],
    ['12:00:09', 'h12', 'en', '12:00:09 PM'],
    ['9:07', 'h24', 'en', '09:07'],
    ['late', 'h12', 'en', 'late'],
  ] as const)('%s in %s (%s)', (text, format, language, want) => {
    expect(formatClock(text, format, language)).toBe(want);
  });

  it('reads 12-hour texts back into 24-hour time', () => {
    expect(read12Hour('12:15 am')).toBe('00:15');
    expect(read12Hour('12:15 PM')).toBe('12:15');
    expect(read12Hour(' 1 : 05 : 09  pm ')).toBe('13:05:09');
    expect(read12Hour('13:00 PM')).toBeNull();
    expect(clockOf('2:30 PM')).toBe('14:30');
    expect(clockOf('')).toBeNull();
    expect(clockOf('noon')).toBeNull();
  });

  it('shows a start with its duration, past midnight wrapped', () => {
    expect(clockRange('23:50', 20 * 60 + 29, 'h24', 'en')).toBe('23:50 – 00:10');
    expect(clockRange('23:50', 20 * 60 + 31, 'h24', 'en')).toBe('23:50 – 00:11');
  });
});

describe('time zones', () => {
  it('maps whole-hour offsets to their Etc zones', () => {
    expect(zoneForOffset(-300)).toBe('Etc/GMT+5');
    expect(zoneForOffset(120)).toBe('Etc/GMT-2');
    expect(zoneForOffset(0)).toBe('Etc/UTC');
    expect(zoneForOffset(90)).toBeNull();
    expect(zoneForOffset(15 * 60)).toBeNull();
  });

  it('treats an offset text as no zone and shows UTC', () => {
    expect(resolveZone('+02:00')).toEqual({ zone: 'UTC', known: false });
    expect(resolveZone('Europe/Madrid')).toEqual({ zone: 'Europe/Madrid', known: true });
    expect(resolveZone('Mars/Olympus').known).toBe(false);
  });

  it('splits an instant in a track zone', () => {
    expect(zonedParts('2025-07-01T10:00:00Z', 'Europe/Madrid')).toMatchObject({ date: '2025-07-01', hm: '12:00', hms: '12:00:00' });
  });

  it('labels zones readably', () => {
    expect(zoneLabel('2025-07-01T10:00:00Z', 'America/Los_Angeles')).toBe('PDT');
    expect(zoneLabel('2025-07-01T10:00:00Z', 'Europe/London')).toBe('BST');
    expect(zoneLabel('2025-01-01T10:00:00Z', 'Europe/London')).toBe('GMT');
    expect(zoneLabel('2025-01-01T10:00:00Z', 'Asia/Kolkata')).toBe('UTC+05:30');
    expect(zoneLabel('2025-01-01T10:00:00Z', '+05:30')).toBe('UTC');
    expect(trackClockOffset('2025-01-01T10:00:00Z', 'Europe/London')).toBe('UTC+00:00');
    expect(trackClockOffset('2025-07-01T10:00:00Z', 'Europe/Madrid')).toBe('UTC+02:00');
  });

  it('names days and months in both languages', () => {
    expect(longDate('2025-03-05', 'en')).toMatch(/^Wednesday,? 5 March 2025$/);
    expect(longDate('2025-03-05', 'es')).toMatch(/^Miércoles, 5 de marzo de 2025$/);
    expect(monthTitle(2025, 3, 'es')).toBe('Marzo de 2025');
    expect(weekdayInitials('en')).toEqual(['Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa', 'Su']);
    expect(weekdayInitials('es')).toEqual(['Lu', 'Ma', 'Mi', 'Ju', 'Vi', 'Sá', 'Do']);
  });
});
