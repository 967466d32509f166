// The Library screen's pure rules: sessions by day and driver, the import notice, the drive
// figures and the time left of a video move.
import { decimalPoint } from '@/lib/format/locale-numbers';
import type { ImportReport, LibrarySessionRow, VideoMovePlan } from '@/lib/backend/types';
import { counted, type Translator } from '@/lib/i18n/catalogue';
import { sizePair, sizeText } from '@/lib/video-import/model';

export interface DriverGroup {
  // null for sessions without a pilot ("Unknown driver").
  pilot: string | null;
  sessions: LibrarySessionRow[];
}

export interface DayGroup {
  date: string;
  drivers: DriverGroup[];
}

// Days in the order the back end sent them, and inside a day the drivers in order of their
// first session; a day met again later joins its earlier group.
export function groupByDayAndDriver(rows: readonly LibrarySessionRow[]): DayGroup[] {
  const days: DayGroup[] = [];
  const byDate = new Map<string, { day: DayGroup; drivers: Map<string | null, DriverGroup> }>();
  for (const row of rows) {
    let entry = byDate.get(row.session_date);
    if (!entry) {
      entry = { day: { date: row.session_date, drivers: [] }, drivers: new Map() };
      byDate.set(row.session_date, entry);
      days.push(entry.day);
    }
    const key = row.pilot ?? null;
    let group = entry.drivers.get(key);
    if (!group) {
      group = { pilot: key, sessions: [] };
      entry.drivers.set(key, group);
      entry.day.drivers.push(group);
    }
    group.sessions.push(row);
  }
  return days;
}

// The back end's failure texts are whole sentences; inside the notice they are joined by "; "
// and the notice ends with its own full stop, so each loses its closing one.
function failureClause(error: string | null): string {
  return (error ?? '').trim().replace(/\.+$/, '').trimEnd();
}

// A failure names its file: with many files the error alone does not say which one failed.
function failureOf(report: ImportReport): string {
  const name = report.path.split(/[\\/]/).filter((p) => p !== '').pop() ?? '';
  const clause = failureClause(report.error);
  return name === '' ? clause : clause === '' ? name : `${name}: ${clause}`;
}

// "2 imported. 1 already here. 1 failed: <file>: <error>; <file>: <error>."
export function importNotice(reports: readonly ImportReport[], t: Translator): string {
  const imported = reports.filter((r) => r.outcome === 'imported').length;
  const duplicates = reports.filter((r) => r.outcome === 'duplicate').length;
  const failed = reports.filter((r) => r.outcome === 'failed');
  let text = t('import.imported', counted(imported));
  if (duplicates > 0) text += `. ${t('import.alreadyHere', counted(duplicates))}`;
  if (failed.length > 0) text += `. ${t('import.failed', counted(failed.length))}: ${failed.map(failureOf).join('; ')}`;
  return `${text}.`;
}

// The loggers of the newly imported files, in order of first appearance.
export function importedSerials(reports: readonly ImportReport[]): string[] {
  const out: string[] = [];
  for (const r of reports) if (r.outcome === 'imported' && r.device_id && !out.includes(r.device_id)) out.push(r.device_id);
  return out;
}

// The imported sessions of one logger, for the pilot set after the driver prompt.
export function sessionsOfSerial(reports: readonly ImportReport[], serial: string): string[] {
  return reports.filter((r) => r.outcome === 'imported' && r.device_id === serial && r.session_id).map((r) => r.session_id!);
}

function oneDecimal(value: number): string {
  return decimalPoint((Math.round(value * 10) / 10).toFixed(1));
}

// Decimal units: terabytes from 10^12 bytes on, else gigabytes, one decimal.
export function driveSize(bytes: number): string {
  return bytes >= 1e12 ? `${oneDecimal(bytes / 1e12)} TB` : `${oneDecimal(bytes / 1e9)} GB`;
}

// "Moving videos · 12.0 of 36.0 MB": the video screens' size rule, the done part in the
// total's unit, so a move of small clips never reads "0.0 of 0.0 GB".
export function moveProgressText(phase: 'checking' | 'moving', done: number, total: number, t: Translator): string {
  return t(phase, sizePair(done, total));
}

// The used share of the drive in percent, or null when the drive's size is unknown.
export function usedPercent(free: number, total: number): number | null {
  if (!(total > 0)) return null;
  return Math.min(100, Math.max(0, ((total - free) / total) * 100));
}

export type TimeLeft = { kind: 'none' } | { kind: 'underMinute' } | { kind: 'minutes'; minutes: number };

// Nothing before 3 s of progress or while nothing is done; then the rate so far.
export function moveTimeLeft(done: number, total: number, elapsedMs: number): TimeLeft {
  if (elapsedMs < 3000 || !(done > 0)) return { kind: 'none' };
  const rate = done / elapsedMs;
  const minutes = (Math.max(0, total - done) / rate) / 60000;
  if (minutes < 1) return { kind: 'underMinute' };
  return { kind: 'minutes', minutes: Math.max(1, Math.round(minutes)) };
}

// "3 videos (12.4 GB)", "1 video (36.0 MB)".
export function videoCount(count: number, bytes: number, t: Translator): string {
  return `${t('videos.count', counted(count))} (${sizeText(bytes)})`;
}

export function movedNotice(change: { kind: string; videos: number; bytes: number; info: { video_dir: string } }, t: Translator): string {
  const dir = change.info.video_dir;
  if (change.kind === 'same') return t('videos.alreadyFolder', { dir });
  if (change.kind === 'switch') return t('videos.switched', { dir });
  if (change.videos > 0) return t('videos.moved', { ...counted(change.videos), size: sizeText(change.bytes), dir });
  return t('videos.nowFolder', { dir });
}

export function planTitle(plan: VideoMovePlan, t: Translator): string {
  if (plan.kind === 'switch') return t('videos.switchTitle', { target: plan.target });
  const what = plan.videos > 0 ? videoCount(plan.videos, plan.total_bytes, t) : t('videos.theFolder', { size: sizeText(plan.total_bytes) });
  return t('videos.moveTitle', { what, target: plan.target });
}
