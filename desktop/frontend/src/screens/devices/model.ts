// The Devices screen's rules: which logger sessions are worth importing, which are preselected,
// and the texts of sizes and progress.
import { decimalPoint } from '@/lib/format/locale-numbers';

export interface Device {
  ip: string;
  network_name?: string | null;
}

export interface LoggerSession {
  path: string;
  filename: string;
  date: string;
  time: string;
  lap_count: number | null;
  best_lap_ms: number | null;
  size_bytes: number;
  already_in_library: boolean;
}

export interface DownloadReport {
  outcome: 'imported' | 'duplicate' | 'failed' | string;
  lap_count?: number | null;
  error?: string | null;
  device_id?: string | null;
  session_id?: string | null;
}

export interface Progress {
  path: string;
  phase: string;
  received: number;
  expected: number;
}

export type SkipReason = 'alreadyHere' | 'downloadedBefore' | 'tooSmall' | 'noLapTime' | 'oneLap';

export const PRESELECTED = 5;
const SMALLEST_SESSION = 64_000;

// The first reason that applies, or null for a session worth importing.
export function skipReason(s: LoggerSession): SkipReason | null {
  if (s.already_in_library) return 'alreadyHere';
  if (s.filename.toLowerCase().endsWith('.hrz')) return 'downloadedBefore';
  if (s.size_bytes > 0 && s.size_bytes < SMALLEST_SESSION) return 'tooSmall';
  if (s.best_lap_ms === null || s.best_lap_ms === undefined) return 'noLapTime';
  if (s.lap_count !== null && s.lap_count !== undefined && s.lap_count <= 1) return 'oneLap';
  return null;
}

const pad2 = (text: string) => text.padStart(2, '0');

// The logger's "d/m/yyyy" as "yyyy-mm-dd", or null when it is not such a date.
export function loggerDateIso(date: string): string | null {
  const m = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(date.trim());
  return m ? `${m[3]}-${pad2(m[2]!)}-${pad2(m[1]!)}` : null;
}

// The key that orders sessions by their start: the date as "YYYY-MM-DD", a space and the time
// with a two-digit hour, so that the texts compare as the instants do.
export function sortKey(s: LoggerSession): string {
  const iso = loggerDateIso(s.date) ?? s.date;
  const time = s.time.trim().replace(/^(\d):/, '0$1:');
  return `${iso} ${time}`;
}

// The newest sessions worth importing (up to five), and how many more worth importing are left.
export function preselect(sessions: readonly LoggerSession[]): { selected: Set<string>; more: number } {
  const worth = sessions.map((s, i) => ({ s, i })).filter(({ s }) => skipReason(s) === null);
  // A stable order: equal keys keep the logger's order.
  worth.sort((a, b) => {
    const ka = sortKey(a.s);
    const kb = sortKey(b.s);
    return ka < kb ? 1 : ka > kb ? -1 : a.i - b.i;
  });
  const selected = new Set(worth.slice(0, PRESELECTED).map(({ s }) => s.path));
  return { selected, more: Math.max(0, worth.length - PRESELECTED) };
}

// Megabytes of 1,000,000 bytes with one decimal.
export function megabytes(bytes: number): string {
  return decimalPoint((Math.round((bytes / 1_000_000) * 10) / 10).toFixed(1));
}

export function progressFraction(p: Progress | undefined): number | null {
  if (!p || !(p.expected > 0)) return null;
  return Math.min(1, Math.max(0, p.received / p.expected));
}

// The loggers that imported at least one session, in the order of the reports.
export function importedSerials(reports: readonly DownloadReport[]): string[] {
  const out: string[] = [];
  for (const r of reports) if (r.outcome === 'imported' && r.device_id && !out.includes(r.device_id)) out.push(r.device_id);
  return out;
}

export function readDevices(value: unknown): Device[] {
  if (!Array.isArray(value)) return [];
  return value.filter((d): d is Device => !!d && typeof d === 'object' && typeof (d as Device).ip === 'string');
}

export function readSessions(value: unknown): LoggerSession[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((s) => s && typeof s === 'object' && typeof s.path === 'string')
    .map((s) => ({
      path: s.path,
      filename: typeof s.filename === 'string' ? s.filename : s.path,
      date: typeof s.date === 'string' ? s.date : '',
      time: typeof s.time === 'string' ? s.time : '',
      lap_count: typeof s.lap_count === 'number' ? s.lap_count : null,
      best_lap_ms: typeof s.best_lap_ms === 'number' ? s.best_lap_ms : null,
      size_bytes: typeof s.size_bytes === 'number' ? s.size_bytes : 0,
      already_in_library: s.already_in_library === true,
    }));
}
