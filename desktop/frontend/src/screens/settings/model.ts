// The Settings screen's rules: the text size kept for this computer, tyre make names, the
// example texts of the formats and the version rows.
import { formatDate } from '@/lib/dates/dates';
import { formatClock } from '@/lib/dates/times';
import type { DateFormat, DisplayFormats, ServerCompat, TimeFormat } from '@/lib/backend/types';
import type { Language } from '@/lib/i18n/catalogue';
import { readOneOf, writeText } from '@/lib/storage';
import { TEXT_SIZE_KEY, TEXT_SIZES } from '@/frame/page-settings';
import { remPixels } from '@/lib/text-scale';

export const TEXT_SIZE_EVENT = 'velmora:text-size-change';
export type TextSize = (typeof TEXT_SIZES)[number];

let heldTextSize: TextSize | null = null;

export function readTextSize(): TextSize {
  return heldTextSize ?? readOneOf(TEXT_SIZE_KEY, TEXT_SIZES, '100');
}

// Stored, set on the root element and announced; kept in memory for the page's life when the
// storage refuses it.
export function chooseTextSize(size: TextSize): void {
  heldTextSize = writeText(TEXT_SIZE_KEY, size) ? null : size;
  document.documentElement.setAttribute('data-text-size', size);
  window.dispatchEvent(new CustomEvent(TEXT_SIZE_EVENT, { detail: size }));
}

// The scale charts draw with: the root font size over 16, to 4 decimals; 1 when unreadable.
export function chartScale(): number {
  return Math.round((remPixels() / 16) * 10_000) / 10_000;
}

export const MAKE_MAX = 100;

// Outer white space removed, inner runs made one space, NFKC, until nothing changes (4 rounds).
export function normaliseMake(name: string): string {
  let current = name;
  for (let i = 0; i < 4; i++) {
    const next = current.trim().replace(/\s+/gu, ' ').normalize('NFKC');
    if (next === current) break;
    current = next;
  }
  return current;
}

export function sameMake(a: string, b: string): boolean {
  return normaliseMake(a).normalize('NFKC').toLowerCase() === normaliseMake(b).normalize('NFKC').toLowerCase();
}

export function makeTooLong(name: string): boolean {
  return [...name].length > MAKE_MAX;
}

export function readMakes(answer: unknown): string[] | null {
  const makes = answer && typeof answer === 'object' ? (answer as { makes?: unknown }).makes : undefined;
  return Array.isArray(makes) && makes.every((m) => typeof m === 'string') ? (makes as string[]) : null;
}

const SESSION_ID = /^[A-Za-z0-9_-]{1,64}$/;

export function backSession(query: string): string | null {
  const id = new URLSearchParams(query).get('session');
  return id !== null && SESSION_ID.test(id) ? id : null;
}

export const EXAMPLE_CLOCK = '17:07';

export function dateExample(format: DateFormat, today: string): string {
  return formatDate(today, format);
}

export function timeExample(format: TimeFormat, language: Language): string {
  return formatClock(EXAMPLE_CLOCK, format, language);
}

export function formatsExample(formats: DisplayFormats, language: Language, today: string): string {
  return `${formatDate(today, formats.dateFormat)}, ${formatClock(EXAMPLE_CLOCK, formats.timeFormat, language)}`;
}

export interface AppVersionAnswer {
  version: string;
  commit?: string;
  dev?: boolean;
}

export function appVersionText(answer: AppVersionAnswer | null, commit: string): string {
  if (!answer || typeof answer.version !== 'string') return '-';
  return `${answer.version} (${commit.slice(0, 8)})${answer.dev ? ' Dev' : ''}`;
}

export type Release = { kind: 'loading' } | { kind: 'none' } | { kind: 'unknown' } | { kind: 'release'; release: string };

export function serverRelease(compat: ServerCompat | null): Release {
  if (!compat) return { kind: 'loading' };
  if (compat.serverRelease === 'none') return { kind: 'none' };
  if (compat.serverRelease === null) return { kind: 'unknown' };
  return { kind: 'release', release: compat.serverRelease };
}

export function minimum(value: string | null | undefined, loading: boolean): Release {
  if (loading) return { kind: 'loading' };
  if (value === 'none') return { kind: 'none' };
  if (value === null || value === undefined) return { kind: 'unknown' };
  return { kind: 'release', release: value };
}

export type CompatWarning = { kind: 'appTooOld'; app: string; min: string } | { kind: 'serverTooOld'; server: string; min: string } | null;

export function compatWarning(compat: ServerCompat | null, appVersion: string | null): CompatWarning {
  if (!compat) return null;
  if (compat.state === 'app_too_old' && compat.minDesktop && compat.minDesktop !== 'none' && appVersion) {
    return { kind: 'appTooOld', app: appVersion, min: compat.minDesktop };
  }
  if (compat.state === 'too_old' && compat.serverRelease && compat.serverRelease !== 'none' && compat.minRelease !== 'none') {
    return { kind: 'serverTooOld', server: compat.serverRelease, min: compat.minRelease };
  }
  return null;
}
