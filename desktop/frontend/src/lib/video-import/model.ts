// The import table's rules: coverage words, sizes, the progress and time-left lines, which
// ticks start on, and where the screen goes once the copy is done.
import { formatDate } from '@/lib/dates/dates';
import { formatClock, zonedParts, zoneLabel } from '@/lib/dates/times';
import { decimalPoint } from '@/lib/format/locale-numbers';
import { fixed } from '@/lib/format/numbers';
import { counted, translator, type Translator } from '@/lib/i18n/catalogue';

// The table's words come from `desktop.videoImportTexts` in the page's language.
const importTexts = (): Translator => translator('desktop.videoImportTexts');

export interface Candidate {
  id: string;
  overlap_s: number;
  length_s: number;
  offset_s: number;
  same_driver: boolean;
  driver?: string | null;
  device_id?: string | null;
  zone?: string | null;
  gps_start_utc?: string | null;
  start_utc?: string | null;
  session_date?: string | null;
  session_time?: string | null;
  track_name?: string | null;
  track_short_name?: string | null;
  track_city?: string | null;
}

export interface HeldSession {
  session_id: string;
  anchors: number;
  confirmed?: boolean;
  track_name?: string | null;
  track_short_name?: string | null;
  session_date?: string | null;
  session_time?: string | null;
  [key: string]: unknown;
}

export interface PlannedRecording {
  key: string;
  camera_model?: string | null;
  camera_serial?: string | null;
  recorded_at?: string | null;
  duration_s: number;
  size_bytes: number;
  paths: string[];
  file_names: string[];
  chapter_count: number;
  width?: number | null;
  height?: number | null;
  frame_rate?: number | null;
  codec?: string | null;
  complete: boolean;
  driver_name?: string | null;
  held?: { recording_id: string; imported_at?: string | null; sessions: HeldSession[] } | null;
  candidates: Candidate[];
}

export interface OldRecording {
  id: string;
  camera_model?: string | null;
  recorded_at?: string | null;
  size_bytes: number;
  chapter_names?: string[];
  linked_sessions?: unknown[];
}

export interface ImportPlan {
  recordings: PlannedRecording[];
  skipped: { path: string; reason: string }[];
  unknown_cameras: string[];
  free_bytes: number;
  floor_bytes: number;
  oldest: OldRecording[];
}

export interface Progress {
  key: string;
  phase: 'copying' | 'checking' | 'done';
  chapter_no: number;
  bytes_done: number;
  bytes_total: number;
}

export interface Outcome {
  key: string;
  outcome: string;
  error?: string | null;
  recording_id?: string | null;
}

export const IN_LIBRARY = new Set(['imported', 'reattached', 'already_here']);

// The back end stores "camera" as the model of a camera whose firmware does not tell it; the
// page names that one, like one without a model, in the page's language: "Camera" standing alone
// (a table cell, a card's title), "the camera" within a sentence ("Forget this video of the
// camera?").
export function cameraName(model: string | null | undefined, t: Translator = importTexts()): string {
  return knownModel(model) ?? t('camera');
}

export function cameraInSentence(model: string | null | undefined, t: Translator = importTexts()): string {
  return knownModel(model) ?? t('theCamera');
}

// The camera's own model, or nothing for one the back end could not name.
export function knownModel(model: string | null | undefined): string | null {
  return model && model.trim() !== '' && model !== 'camera' ? model : null;
}

// Decimal units with one decimal, written in the page's language: gigabytes (terabytes from
// 10^12 bytes), and a file too small to show as tenths of a gigabyte in megabytes or kilobytes,
// so a short clip never reads as "0.0 GB"; nothing at all is written in megabytes too, as an
// import button whose rows are all removed counts it.
export function sizeText(bytes: number, t: Translator = importTexts()): string {
  const u = sizeUnit(bytes);
  return t(u.key, { size: decimalPoint(fixed(bytes / u.divisor, 1)) });
}

function sizeUnit(bytes: number): { key: string; divisor: number } {
  if (bytes >= 1e12) return { key: 'sizeTb', divisor: 1e12 };
  if (bytes >= 0.95e9) return { key: 'sizeGb', divisor: 1e9 };
  if (!(bytes > 0) || bytes >= 0.95e6) return { key: 'sizeMb', divisor: 1e6 };
  return { key: 'sizeKb', divisor: 1e3 };
}

// A done/total pair takes the total's unit, so "12.0 of 36.0 MB" reads as one figure of progress
// with the unit once.
export function sizePair(done: number, total: number, t: Translator = importTexts()): { done: string; total: string } {
  const u = sizeUnit(total);
  return { done: decimalPoint(fixed(done / u.divisor, 1)), total: sizeText(total, t) };
}

export function lengthText(seconds: number): string {
  const s = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${r}` : `${m}:${r}`;
}

export type Coverage = { kind: 'all' } | { kind: 'first' | 'last' | 'middle'; minutes: number; total: number };

export function coverage(c: Candidate, videoLength: number): Coverage {
  if (Math.abs(c.overlap_s - videoLength) <= 1) return { kind: 'all' };
  const total = Math.max(1, Math.round(videoLength / 60));
  const minutes = total === 1 ? 1 : Math.min(total - 1, Math.max(1, Math.round(c.overlap_s / 60)));
  if (c.offset_s >= -1) return { kind: 'first', minutes, total };
  // The video starts before the session: the covered part runs from -offset on.
  if (-c.offset_s + c.overlap_s >= videoLength - 1) return { kind: 'last', minutes, total };
  return { kind: 'middle', minutes, total };
}

// A tick starts on for the candidate of the same driver when there is one; with no driver
// read from the recording, for every candidate when they name at most one driver.
export function initialTicks(r: PlannedRecording): string[] {
  const overlapping = r.candidates.filter((c) => c.overlap_s > 0);
  if (overlapping.some((c) => c.same_driver)) return overlapping.filter((c) => c.same_driver).map((c) => c.id);
  const drivers = new Set(overlapping.map((c) => c.driver).filter((d): d is string => !!d));
  if (!r.driver_name && drivers.size <= 1) return overlapping.map((c) => c.id);
  return [];
}

export function codecName(codec: string | null | undefined): string {
  if (codec === 'hvc1' || codec === 'hev1') return 'HEVC';
  if (codec === 'avc1' || codec === 'avc3') return 'H.264';
  return codec ?? '';
}

function clockIn(instantMs: number, zone: string | null | undefined): { date: string; time: string } | null {
  const p = zonedParts(instantMs, zone ?? null);
  return p ? { date: formatDate(p.date), time: formatClock(p.hm) } : null;
}

export function recordingTime(r: PlannedRecording, zone: string | null | undefined): string | null {
  if (!r.recorded_at) return null;
  const start = Date.parse(r.recorded_at);
  if (Number.isNaN(start)) return null;
  const a = clockIn(start, zone);
  const b = clockIn(start + r.duration_s * 1000, zone);
  return a && b ? `${a.date}, ${a.time}-${b.time}` : null;
}

export function endsText(r: PlannedRecording, zone: string | null | undefined, t: Translator = importTexts()): string | null {
  if (!r.recorded_at) return null;
  const end = Date.parse(r.recorded_at) + r.duration_s * 1000;
  const c = Number.isNaN(end) ? null : clockIn(end, zone);
  return c ? t('ends', { time: c.time }) : null;
}

export function shortZone(r: PlannedRecording, zone: string | null | undefined): string {
  return r.recorded_at ? zoneLabel(r.recorded_at, zone ?? null) : '';
}

export function detailsLine(r: PlannedRecording, zone: string | null | undefined, t: Translator = importTexts()): string {
  const first = r.file_names.slice(0, 3).join(', ');
  const names = r.file_names.length > 3 ? t('moreFiles', { names: first, n: String(r.file_names.length - 3) }) : first;
  const parts = [names, t('chapters', counted(r.chapter_count))];
  if (r.width && r.height) parts.push(`${r.width} x ${r.height}`);
  if (r.frame_rate && Number.isFinite(r.frame_rate)) parts.push(t('fps', { fps: decimalPoint(String(Number(r.frame_rate.toFixed(2)))) }));
  if (r.codec) parts.push(codecName(r.codec));
  const ends = endsText(r, zone, t);
  if (ends) parts.push(ends);
  if (r.held?.imported_at) parts.push(t('importedOn', { date: formatDate(r.held.imported_at.slice(0, 10)) }));
  return parts.filter((p) => p !== '').join(' · ');
}

export function progressText(p: Progress, t: Translator = importTexts()): string {
  const key = p.phase === 'copying' ? 'progressCopying' : p.phase === 'checking' ? 'progressChecking' : 'progressCopied';
  return t(key, { n: String(p.chapter_no), ...sizePair(p.bytes_done, p.bytes_total, t) });
}

const OUTCOME_KEYS = new Map([
  ['imported', 'outcomeImported'],
  ['reattached', 'outcomeReattached'],
  ['already_here', 'inLibrary'],
  ['replaced', 'outcomeReplaced'],
  ['stopped', 'outcomeStopped'],
  ['not_started', 'outcomeNotStarted'],
]);

export function outcomeText(o: Outcome, t: Translator = importTexts()): string {
  const key = OUTCOME_KEYS.get(o.outcome);
  if (key) return t(key);
  // A refusal carries the back end's own sentence.
  if (o.outcome === 'refused') return o.error ?? t('outcomeRefused');
  return t('outcomeFailed', { error: o.error ?? o.outcome });
}

export function timeLeftText(elapsedS: number, done: number, total: number, t: Translator = importTexts()): string | null {
  if (elapsedS < 3 || done <= 0) return null;
  const rate = done / elapsedS;
  const minutes = (total - done) / rate / 60;
  if (minutes < 1) return t('underAMinute');
  const n = Math.round(minutes);
  return n <= 1 ? t('aboutOneMinute') : t('aboutMinutes', { n: String(n) });
}

// The recording the screen continues with: the largest overlap with the session, else the
// first one in the library.
export function chosenRecording(recordings: readonly PlannedRecording[], outcomes: readonly Outcome[], session: string | null): string | null {
  const inLib = outcomes.filter((o) => IN_LIBRARY.has(o.outcome) && o.recording_id);
  if (session) {
    let best: { id: string; overlap: number } | null = null;
    for (const o of inLib) {
      const c = recordings.find((r) => r.key === o.key)?.candidates.find((x) => x.id === session);
      if (c && (!best || c.overlap_s > best.overlap)) best = { id: o.recording_id!, overlap: c.overlap_s };
    }
    if (best) return best.id;
  }
  return inLib[0]?.recording_id ?? null;
}

// The back end words a left-out file's reason in English, for the log too; the page shows the
// ones it knows in the page's language and any other as sent.
const SKIPPED_REASONS = new Map([
  ['not a video file', 'skippedNotVideo'],
  ['This recording is incomplete: it was cut short and its index is missing, so it cannot be imported.', 'skippedCutShort'],
  ['This folder was already looked at under another name, so it was left out.', 'skippedWalkedAlready'],
]);

const FILE_KINDS = new Map([
  ['a folder', 'folder'],
  ['a pipe', 'pipe'],
  ['a socket', 'socket'],
  ['a device', 'device'],
  ['a special file', 'special'],
]);
const NOT_REGULAR = /^This is (.+), not a video file; only regular files can be imported\.$/;
const TOO_DEEP = /^This folder lies more than (\d+) folders deep in the picked folder, so it was left out\.$/;

function skippedReason(reason: string, t: Translator): string {
  const key = SKIPPED_REASONS.get(reason);
  if (key) return t(key);
  const kind = NOT_REGULAR.exec(reason)?.[1];
  const kindKey = kind === undefined ? undefined : FILE_KINDS.get(kind);
  if (kindKey) return t('skippedNotRegular', { kind: t(`fileKind.${kindKey}`) });
  const depth = TOO_DEEP.exec(reason)?.[1];
  if (depth !== undefined) return t('skippedTooDeep', { depth });
  return reason;
}

export function skippedText(skipped: { path: string; reason: string }[], t: Translator = importTexts()): string {
  const named = skipped.map((s) => `${s.path.split(/[\\/]/).pop() ?? s.path} (${skippedReason(s.reason, t)})`);
  return t('leftOut', { ...counted(skipped.length), names: named.join(', ') });
}
