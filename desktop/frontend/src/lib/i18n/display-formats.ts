// The account's display formats as read at page start, shared by every date and time helper.
import type { DateFormat, DisplayFormats, TimeFormat } from '../backend/types';
import type { Language } from './catalogue';

export const DATE_FORMATS: readonly DateFormat[] = ['dmy_slash', 'dmy_dot', 'ymd', 'mdy'];
export const TIME_FORMATS: readonly TimeFormat[] = ['h24', 'h12'];
export const DEFAULT_FORMATS: DisplayFormats = { dateFormat: 'dmy_slash', timeFormat: 'h24' };

// Unknown values fall back to the defaults, one by one.
export function readDisplayFormats(answer: unknown): DisplayFormats {
  if (!answer || typeof answer !== 'object') return { ...DEFAULT_FORMATS };
  const a = answer as { date_format?: unknown; time_format?: unknown };
  return {
    dateFormat: (DATE_FORMATS as readonly unknown[]).includes(a.date_format) ? (a.date_format as DateFormat) : DEFAULT_FORMATS.dateFormat,
    timeFormat: (TIME_FORMATS as readonly unknown[]).includes(a.time_format) ? (a.time_format as TimeFormat) : DEFAULT_FORMATS.timeFormat,
  };
}

interface Current {
  formats: DisplayFormats;
  language: Language;
}

const current: Current = { formats: { ...DEFAULT_FORMATS }, language: 'en' };

export function setCurrentFormats(formats: DisplayFormats, language: Language): void {
  current.formats = { ...formats };
  current.language = language;
}

export function currentFormats(): DisplayFormats {
  return current.formats;
}

export function currentLanguage(): Language {
  return current.language;
}
