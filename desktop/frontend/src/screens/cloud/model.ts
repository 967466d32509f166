// Pure reading of the cloud screen's answers: the status word of the chrome, the counts line,
// the sync sentence, the download progress and the checks made before a sign-in leaves the page.

export type AuthState = 'signed_in' | 'expired' | 'signed_out';

export interface Counts {
  pending: number;
  uploaded: number;
  duplicate: number;
  needs_review: number;
  failed: number;
}

export interface CloudStatus {
  auth_state: AuthState;
  base_url: string;
  email: string | null;
  password_change_required: boolean;
  last_sync_at: string | null;
  tracks_synced_at: string | null;
  counts: Counts;
}

function num(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

function text(v: unknown): string | null {
  return typeof v === 'string' ? v : null;
}

export function readStatus(value: unknown): CloudStatus | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  const state = v.auth_state;
  if (state !== 'signed_in' && state !== 'expired' && state !== 'signed_out') return null;
  const c = (v.counts && typeof v.counts === 'object' ? v.counts : {}) as Record<string, unknown>;
  return {
    auth_state: state,
    base_url: text(v.base_url) ?? '',
    email: text(v.email),
    password_change_required: v.password_change_required === true,
    last_sync_at: text(v.last_sync_at),
    tracks_synced_at: text(v.tracks_synced_at),
    counts: { pending: num(c.pending), uploaded: num(c.uploaded), duplicate: num(c.duplicate), needs_review: num(c.needs_review), failed: num(c.failed) },
  };
}

export type Tone = 'attention' | 'wait' | 'ok';
export interface StatusWord {
  key: 'expired' | 'signedOut' | 'choosePassword' | 'failed' | 'toCheck' | 'waiting' | 'synced';
  tone: Tone;
  n?: number;
}

export function statusWord(s: CloudStatus): StatusWord {
  if (s.auth_state === 'expired') return { key: 'expired', tone: 'attention' };
  if (s.auth_state !== 'signed_in') return { key: 'signedOut', tone: 'wait' };
  if (s.password_change_required) return { key: 'choosePassword', tone: 'attention' };
  if (s.counts.failed > 0) return { key: 'failed', tone: 'attention', n: s.counts.failed };
  if (s.counts.needs_review > 0) return { key: 'toCheck', tone: 'attention', n: s.counts.needs_review };
  if (s.counts.pending > 0) return { key: 'waiting', tone: 'wait', n: s.counts.pending };
  return { key: 'synced', tone: 'ok' };
}

// The host of the server address, or the whole address when it is not a URL.
export function serverHost(baseUrl: string): string {
  try {
    return new URL(baseUrl).host || baseUrl;
  } catch {
    return baseUrl;
  }
}

const LOOPBACK = new Set(['localhost', '127.0.0.1', '[::1]']);

// The password goes to the server the user typed: only https, or plain http to this computer.
export function serverRefusal(baseUrl: string): 'notUrl' | 'plainHttp' | null {
  let url: URL;
  try {
    url = new URL(baseUrl.trim());
  } catch {
    return 'notUrl';
  }
  if (url.protocol === 'https:') return null;
  if (url.protocol === 'http:') return LOOPBACK.has(url.hostname) || url.hostname.startsWith('127.') ? null : 'plainHttp';
  return 'notUrl';
}

export interface SyncReport {
  uploaded: number;
  duplicate: number;
  needsReview: number;
  failed: number;
  offline: boolean;
  stopped: boolean;
  unauthorized: boolean;
}

export function readSyncReport(value: unknown): SyncReport {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const out: SyncReport = { uploaded: 0, duplicate: 0, needsReview: 0, failed: 0, offline: v.offline === true, stopped: v.stopped === true, unauthorized: v.unauthorized === true };
  for (const r of Array.isArray(v.results) ? v.results : []) {
    const result = r && typeof r === 'object' ? (r as { result?: unknown }).result : undefined;
    if (result === 'uploaded') out.uploaded += 1;
    else if (result === 'duplicate') out.duplicate += 1;
    else if (result === 'needs_review') out.needsReview += 1;
    else if (result === 'failed') out.failed += 1;
  }
  return out;
}

// Progress of a download of several sessions, as the back end reports it.
export interface DownloadProgress {
  cloud_id: string;
  index: number;
  total: number;
  received: number;
  expected: number;
  done_bytes: number;
  total_bytes: number | null;
  phase: string;
}

export function readProgress(value: unknown): DownloadProgress | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (typeof v.index !== 'number' || typeof v.total !== 'number') return null;
  return {
    cloud_id: text(v.cloud_id) ?? '',
    index: v.index,
    total: v.total,
    received: num(v.received),
    expected: num(v.expected),
    done_bytes: num(v.done_bytes),
    total_bytes: typeof v.total_bytes === 'number' && Number.isFinite(v.total_bytes) ? v.total_bytes : null,
    phase: text(v.phase) ?? '',
  };
}

// How full the bar is, 0 to 1. Without a total size each file counts as one step; a file whose
// size the cloud did not announce counts as not started until it is done.
export function progressFraction(p: DownloadProgress): number {
  let f: number;
  if (p.total_bytes !== null && p.total_bytes > 0) f = p.done_bytes / p.total_bytes;
  else if (p.total > 0) f = (p.index + (p.expected > 0 ? Math.min(1, p.received / p.expected) : 0)) / p.total;
  else f = 0;
  return Number.isFinite(f) ? Math.min(1, Math.max(0, f)) : 0;
}

export function megabytes(bytes: number): string {
  return (Math.round((bytes / 1_000_000) * 10) / 10).toFixed(1);
}

export function progressArgs(p: DownloadProgress): { index: string; total: string; done: string; all: string | null } {
  const done = p.done_bytes > 0 ? p.done_bytes : p.received;
  return {
    index: String(p.index + 1),
    total: String(p.total),
    done: megabytes(done),
    all: p.total_bytes !== null && p.total_bytes > 0 ? megabytes(p.total_bytes) : null,
  };
}

// A session of the account that is not on this computer.
export interface CloudRow {
  cloud_id: string;
  name: string;
  driver: string | null;
  track_name: string;
  track_city: string | null;
  track_short_name: string | null;
  session_date: string;
  session_time: string | null;
  start_utc: string | null;
  utc_offset_minutes: number | null;
  lap_count: number;
  best_lap_ms: number | null;
  file_size: number | null;
  downloadable: boolean;
  hidden: boolean;
}

export interface CloudList {
  sessions: CloudRow[];
  complete: boolean;
  list_capped: boolean;
  trash_purge_enabled: boolean | null;
}

export function readList(value: unknown): CloudList {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const rows: CloudRow[] = [];
  for (const raw of Array.isArray(v.sessions) ? v.sessions : []) {
    if (!raw || typeof raw !== 'object') continue;
    const r = raw as Record<string, unknown>;
    const id = text(r.cloud_id);
    if (!id) continue;
    rows.push({
      cloud_id: id,
      name: text(r.name) ?? '',
      driver: text(r.driver),
      track_name: text(r.track_name) ?? '',
      track_city: text(r.track_city),
      track_short_name: text(r.track_short_name),
      session_date: text(r.session_date) ?? '',
      session_time: text(r.session_time),
      start_utc: text(r.start_utc),
      utc_offset_minutes: typeof r.utc_offset_minutes === 'number' ? r.utc_offset_minutes : null,
      lap_count: num(r.lap_count),
      best_lap_ms: typeof r.best_lap_ms === 'number' ? r.best_lap_ms : null,
      file_size: typeof r.file_size === 'number' ? r.file_size : null,
      downloadable: r.downloadable === true,
      hidden: r.hidden === true,
    });
  }
  return {
    sessions: rows,
    complete: v.complete === true,
    list_capped: v.list_capped === true,
    trash_purge_enabled: typeof v.trash_purge_enabled === 'boolean' ? v.trash_purge_enabled : null,
  };
}

export interface Outcome {
  outcome: string;
  message: string | null;
}

export function readOutcomes(value: unknown): { outcomes: Record<string, Outcome>; message: string | null } {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const outcomes: Record<string, Outcome> = {};
  for (const raw of Array.isArray(v.results) ? v.results : []) {
    if (!raw || typeof raw !== 'object') continue;
    const r = raw as Record<string, unknown>;
    const id = text(r.cloud_id);
    if (id) outcomes[id] = { outcome: text(r.outcome) ?? '', message: text(r.message) };
  }
  return { outcomes, message: text(v.message) };
}

export function canDownload(row: CloudRow, outcome: Outcome | undefined): boolean {
  return row.downloadable && outcome?.outcome !== 'not_stored';
}

// The rows the list shows: imported and hidden ones leave it.
export function shownRows(list: CloudList, outcomes: Record<string, Outcome>): CloudRow[] {
  return list.sessions.filter((r) => !r.hidden && outcomes[r.cloud_id]?.outcome !== 'imported');
}

export type Summary = { kind: 'allHidden'; hidden: number } | { kind: 'notHere'; n: number };

export function listSummary(list: CloudList, outcomes: Record<string, Outcome>, trackQuery: string | null): Summary {
  const shown = shownRows(list, outcomes);
  const hidden = list.sessions.filter((r) => r.hidden && outcomes[r.cloud_id]?.outcome !== 'imported').length;
  if (shown.length === 0 && hidden > 0 && trackQuery === null && list.complete && !list.list_capped) return { kind: 'allHidden', hidden };
  return { kind: 'notHere', n: shown.filter((r) => outcomes[r.cloud_id]?.outcome !== 'already_here').length };
}

// The "sizes" argument of a download: only the sizes the cloud announced.
export function downloadSizes(rows: readonly CloudRow[], ids: readonly string[]): Record<string, number> {
  const wanted = new Set(ids);
  const out: Record<string, number> = {};
  for (const r of rows) if (wanted.has(r.cloud_id) && r.file_size !== null && r.file_size > 0) out[r.cloud_id] = r.file_size;
  return out;
}

// The password limits count UTF-8 bytes, as the cloud does, not UTF-16 units.
export function passwordProblem(password: string, repeated: string): 'tooShort' | 'tooLong' | 'differ' | null {
  const bytes = new TextEncoder().encode(password).length;
  if (bytes < 8) return 'tooShort';
  if (bytes > 128) return 'tooLong';
  if (password !== repeated) return 'differ';
  return null;
}
