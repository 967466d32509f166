// Pure reading of the cloud screen's answers: the status word of the chrome, the counts line,
// the sync sentence, the download progress and the checks made before a sign-in leaves the page.
import { decimalPoint } from '@/lib/format/locale-numbers';
import { currentLanguage } from '@/lib/i18n/display-formats';
import { classLabel, SESSION_TYPES } from '@/lib/format/sessions';
import { translator } from '@/lib/i18n/catalogue';
import type { CloudReachState } from '@/lib/backend/types';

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
  // A sync under way, and since when; null while none runs.
  pass_running_since: string | null;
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
    pass_running_since: text(v.pass_running_since),
  };
}

export type Tone = 'attention' | 'wait' | 'ok';
export interface StatusWord {
  key: 'expired' | 'signedOut' | 'choosePassword' | 'failed' | 'toCheck' | 'waiting' | 'unreachable' | 'synced';
  tone: Tone;
  n?: number;
}

// `reach` is the cloud's reachability as the chrome shows it: nothing counts as synced while the
// cloud cannot be reached, since what it holds is not known then.
export function statusWord(s: CloudStatus, reach: CloudReachState | null = null): StatusWord {
  if (s.auth_state === 'expired') return { key: 'expired', tone: 'attention' };
  if (s.auth_state !== 'signed_in') return { key: 'signedOut', tone: 'wait' };
  if (s.password_change_required) return { key: 'choosePassword', tone: 'attention' };
  if (s.counts.failed > 0) return { key: 'failed', tone: 'attention', n: s.counts.failed };
  if (s.counts.needs_review > 0) return { key: 'toCheck', tone: 'attention', n: s.counts.needs_review };
  if (s.counts.pending > 0) return { key: 'waiting', tone: 'wait', n: s.counts.pending };
  if (reach === 'offline') return { key: 'unreachable', tone: 'wait' };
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
  // A request got no byte for half a minute and was ended; the pass ended there.
  stalled: boolean;
  // The cloud refused the journal push, or its change feed could not be read.
  pushRefused: boolean;
  pullRefused: boolean;
  // The sync ran for its whole time (the cloud answered too slowly) and ended there.
  overTime: boolean;
  // Another sync was under way, since then: this one ran nothing of its own.
  passRunningSince: string | null;
}

export function readSyncReport(value: unknown): SyncReport {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const out: SyncReport = { uploaded: 0, duplicate: 0, needsReview: 0, failed: 0, offline: v.offline === true, stopped: v.stopped === true, unauthorized: v.unauthorized === true, stalled: v.stalled === true, pushRefused: v.push_refused === true, pullRefused: v.pull_refused === true, overTime: v.over_time === true, passRunningSince: text(v.pass_running_since) };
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
  return decimalPoint((Math.round((bytes / 1_000_000) * 10) / 10).toFixed(1));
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

// ---- Edits that changed in two places ----

export interface ConflictSide {
  value: unknown;
  source: string;
  time: string | null;
}

export interface Conflict {
  id: string;
  kind: string;
  group: string;
  record_type: string | null;
  record_title: string | null;
  reason: string | null;
  kept: ConflictSide | null;
  replaced: ConflictSide;
  restoring: boolean;
  lap_number: number | null;
  session_id: string | null;
  track_name: string;
  track_city: string | null;
  track_short_name: string | null;
  session_date: string;
  session_time: string | null;
}

function readSide(v: unknown): ConflictSide | null {
  if (!v || typeof v !== 'object') return null;
  const s = v as Record<string, unknown>;
  return { value: s.value ?? null, source: text(s.source) ?? '', time: text(s.time) };
}

// An answer that is not a list reads as no conflicts: the section then stays away.
export function readConflicts(value: unknown): Conflict[] {
  if (!Array.isArray(value)) return [];
  const out: Conflict[] = [];
  for (const raw of value) {
    if (!raw || typeof raw !== 'object') continue;
    const c = raw as Record<string, unknown>;
    const id = text(c.id);
    const replaced = readSide(c.replaced);
    if (!id || !replaced) continue;
    out.push({
      id,
      kind: text(c.kind) ?? '',
      group: text(c.group) ?? '',
      record_type: text(c.record_type),
      record_title: text(c.record_title),
      reason: text(c.reason),
      kept: readSide(c.kept),
      replaced,
      restoring: c.restoring === true,
      lap_number: typeof c.lap_number === 'number' ? c.lap_number : null,
      session_id: text(c.session_id),
      track_name: text(c.track_name) ?? '',
      track_city: text(c.track_city),
      track_short_name: text(c.track_short_name),
      session_date: text(c.session_date) ?? '',
      session_time: text(c.session_time),
    });
  }
  return out;
}

type Tr = (key: string, args?: Record<string, string | number | boolean | null | undefined>) => string;

const PEOPLE = new Set(['driver', 'kart_profile', 'driver_weight']);

export function isPeopleRecord(c: Conflict): boolean {
  return c.record_type !== null && PEOPLE.has(c.record_type);
}

const FIELD_KEYS = new Set(['class', 'session_type', 'label', 'track', 'pilot', 'driver', 'kart_profile', 'weather', 'gps_offset', 'clock_offset', 'archived', 'deleted']);

export function fieldLabel(t: Tr, group: string, lapNumber: number | null): string {
  if (group === 'lap_role') return `${lapNumber !== null ? t('conflicts.lap', { n: String(lapNumber) }) : t('conflicts.aLap')}${t('conflicts.role')}`;
  if (FIELD_KEYS.has(group)) return t(`conflicts.field.${group}`);
  return group;
}

const PEOPLE_FIELDS = new Set([
  'name', 'short_name', 'first_name', 'last_name', 'height', 'height_cm', 'weight', 'weight_kg', 'date_of_birth', 'nationalities',
  'tyres', 'tires', 'deleted', 'license_type', 'photo_url', 'bio', 'age_group', 'chassis', 'engine', 'class', 'engine_class', 'notes',
  'engine_make', 'engine_model', 'engine_serial', 'chassis_make', 'chassis_model', 'chassis_year', 'chassis_serial',
]);

// A field of a person or kart without a label of its own shows its own name.
export function peopleFieldLabel(t: Tr, group: string): string {
  return PEOPLE_FIELDS.has(group) ? t(`conflicts.peopleField.${group}`) : group;
}

const quoted = (s: string) => `"${s}"`;

function nameOf(v: unknown): string | null {
  if (typeof v === 'string') return v;
  if (v && typeof v === 'object') {
    const name = (v as Record<string, unknown>).name;
    if (typeof name === 'string') return name;
  }
  return null;
}

function isEmpty(v: unknown): boolean {
  return v === null || v === undefined || v === '' || (Array.isArray(v) && v.length === 0);
}

function isHidden(v: unknown): boolean {
  return !!v && typeof v === 'object' && !Array.isArray(v) && (v as Record<string, unknown>).hidden === true;
}

// An object's filled parts joined by ", ": the synced values of set-up sheets and tyres are
// objects, and their JSON is no sentence.
function parts(v: object): string[] {
  return (Array.isArray(v) ? v : Object.values(v))
    .map((p) => (p === null || p === undefined ? '' : typeof p === 'object' ? parts(p as object).join(', ') : String(p)))
    .filter((p) => p.trim() !== '');
}

function plain(v: unknown): string {
  if (typeof v === 'string') return v;
  if (v && typeof v === 'object') return parts(v).join(', ');
  return JSON.stringify(v);
}

// A driver's synced name is its parts; a kart profile's is a text.
function personName(v: unknown): string | null {
  if (typeof v === 'string') return v;
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.name === 'string') return o.name;
  const names = [o.first_name, o.middle_names, o.last_name].filter((p): p is string => typeof p === 'string' && p.trim() !== '');
  return names.length > 0 ? names.join(' ') : null;
}

const LAP_ROLES: Record<string, string> = { out: 'out', out_lap: 'out', in: 'in', in_lap: 'in', formation: 'formation', racing: 'racing', racing_lap: 'racing' };

// A session field's value as the sentence shows it; `quoted` tells whether a restore button
// may name it.
// Names of the drivers and kart profiles a value refers to by id; null when the read answered 404.
export type RefNames = Readonly<Record<string, string | null>>;

export function sessionValue(t: Tr, group: string, v: unknown, names: RefNames = {}): { text: string; quoted: boolean } {
  const q = (s: string) => ({ text: quoted(s), quoted: true });
  const w = (key: string) => ({ text: t(`conflicts.value.${key}`), quoted: false });
  if (isHidden(v)) return w('hidden');
  switch (group) {
    case 'driver':
    case 'kart_profile': {
      const which = group === 'driver' ? 'driver' : 'kart';
      if (isEmpty(v)) return w(group === 'driver' ? 'noDriver' : 'noKart');
      if (v && typeof v === 'object' && (v as Record<string, unknown>).missing === true) return w(`${which}NotHere`);
      if (typeof v === 'string' && v in names) {
        const known = names[v];
        return known ? q(known) : w(`${which}NotHere`);
      }
      const name = v && typeof v === 'object' ? nameOf(v) : null;
      return name ? q(name) : w(`${which}Unknown`);
    }
    case 'class':
      if (isEmpty(v)) return w('noClass');
      return q(typeof v === 'string' ? classLabel(v) : (nameOf(v) ?? plain(v)));
    case 'session_type': {
      if (isEmpty(v)) return w('autoType');
      const known = typeof v === 'string' ? SESSION_TYPES.find((s) => s.value === v) : undefined;
      return q(known ? known.label : (nameOf(v) ?? plain(v)));
    }
    case 'label':
      return isEmpty(v) ? w('noLabel') : q(plain(v));
    case 'pilot':
      return isEmpty(v) ? w('autoPilot') : q(plain(v));
    case 'weather':
      if (isEmpty(v)) return w('noWeather');
      if (v === 'dry') return w('dry');
      if (v === 'wet') return w('wet');
      return q(plain(v));
    case 'track': {
      // The synced value is {track_id, track_name}: a name only for a track without an id.
      if (isEmpty(v)) return w('autoTrack');
      const o = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
      const name = typeof o.track_name === 'string' && o.track_name.trim() !== '' ? o.track_name : (nameOf(v) ?? (typeof o.track_id === 'string' ? names[o.track_id] : null));
      return name ? q(name) : w('handTrack');
    }
    case 'gps_offset': {
      const o = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
      const off = [o.lat, o.lon, o.lat_offset, o.lon_offset, o.x, o.y].some((n) => typeof n === 'number' && n !== 0);
      return w(off ? 'mapCorrection' : 'noMapCorrection');
    }
    case 'clock_offset': {
      // Synced in milliseconds, shown in seconds.
      const n = typeof v === 'number' ? v / 1000 : Number.NaN;
      return Number.isFinite(n) && n !== 0 ? q(`${decimalPoint(n.toFixed(1))} s`) : w('noClockCorrection');
    }
    case 'archived':
      return w(v === true ? 'archived' : 'notArchived');
    case 'deleted':
      return w(v === true ? 'inTrash' : 'notInTrash');
    case 'lap_role': {
      if (isEmpty(v)) return w('noRole');
      const role = typeof v === 'string' ? LAP_ROLES[v] : undefined;
      return q(role ? t(`conflicts.value.role.${role}`) : plain(v));
    }
    default:
      return isEmpty(v) ? w('nothing') : q(plain(v));
  }
}

// The driver and kart profile ids the list's values refer to, to read their names.
export function referencedIds(list: readonly Conflict[]): { drivers: string[]; karts: string[]; tracks: string[] } {
  const drivers = new Set<string>();
  const karts = new Set<string>();
  const tracks = new Set<string>();
  for (const c of list) {
    if (isPeopleRecord(c)) continue;
    for (const v of [c.kept?.value, c.replaced.value]) {
      if (c.group === 'track' && v && typeof v === 'object') {
        const id = (v as Record<string, unknown>).track_id;
        if (typeof id === 'string' && id !== '') tracks.add(id);
      }
      const target = c.group === 'driver' ? drivers : c.group === 'kart_profile' ? karts : null;
      if (target && typeof v === 'string' && v !== '') target.add(v);
    }
  }
  return { drivers: [...drivers], karts: [...karts], tracks: [...tracks] };
}

export function sourceText(t: Tr, source: string, onMac: boolean): string {
  if (source === 'this_mac') return t(onMac ? 'conflicts.source.thisMac' : 'conflicts.source.thisComputer');
  if (source === 'web') return t('conflicts.source.web');
  if (source === 'cloud') return t('conflicts.source.cloud');
  return t('conflicts.source.other');
}

const DAY = 86_400_000;

// A recent time reads by its weekday; an older or later one by its date.
export function whenKind(time: string, now: number): 'weekday' | 'date' | null {
  const at = Date.parse(time);
  if (!Number.isFinite(at)) return null;
  return at > now - 6 * DAY && at <= now + DAY ? 'weekday' : 'date';
}

export type ConflictAction = { kind: 'dismiss' } | { kind: 'chooseLap'; href: string } | { kind: 'restore'; value: string | null };

export function conflictAction(t: Tr, c: Conflict, names: RefNames = {}, formatDay: (iso: string) => string = (iso) => iso): ConflictAction {
  if (c.kind === 'refused') return { kind: 'dismiss' };
  if (c.kind === 'unmatched_lap') return { kind: 'chooseLap', href: `#/sessions/${encodeURIComponent(c.session_id ?? '')}` };
  // The button names the value as the sentence shows it, when the sentence quotes it.
  if (isPeopleRecord(c)) {
    const text = peopleValue(t, c.group, c.replaced.value, formatDay);
    return { kind: 'restore', value: text.startsWith('"') ? text : null };
  }
  const shown = sessionValue(t, c.group, c.replaced.value, names);
  return { kind: 'restore', value: shown.quoted ? shown.text : null };
}

const AGE_GROUPS = new Set(['under_14', '14_to_17', 'adult']);

const RECORD_WORD: Record<string, string> = { driver: 'driver', kart_profile: 'kart', driver_weight: 'weight' };

// A people record's value: the fields are few and each reads its own way.
export function peopleValue(t: Tr, group: string, v: unknown, formatDay: (iso: string) => string): string {
  if (isHidden(v)) return t('conflicts.value.hidden');
  if (group === 'short_name' && isEmpty(v)) return t('conflicts.value.autoCode');
  if (group === 'deleted') return t(v === true ? 'conflicts.value.deleted' : 'conflicts.value.notDeleted');
  if (isEmpty(v)) return t('conflicts.value.empty');
  if ((group === 'height' || group === 'height_cm') && typeof v === 'number') return `${v} cm`;
  if ((group === 'weight' || group === 'weight_kg') && typeof v === 'number') return `${v} kg`;
  if (group === 'date_of_birth' && typeof v === 'string') return formatDay(v);
  if (group === 'nationalities' && Array.isArray(v)) return v.map((c) => countryName(plain(c))).join(' · ');
  if ((group === 'tyres' || group === 'tires') && v && typeof v === 'object') {
    const filled = parts(v);
    return filled.length > 0 ? filled.join(', ') : t('conflicts.value.empty');
  }
  if (group === 'age_group' && v && typeof v === 'object') {
    const g = (v as Record<string, unknown>).age_group;
    if (typeof g === 'string' && AGE_GROUPS.has(g)) return quoted(translator('people.form')(g));
  }
  if (group === 'name') {
    const name = personName(v);
    if (name !== null) return quoted(name);
  }
  return quoted(nameOf(v) ?? plain(v));
}

// Country names in the interface language.
function countryName(code: string): string {
  try {
    return new Intl.DisplayNames([currentLanguage()], { type: 'region' }).of(code.toUpperCase()) ?? code;
  } catch {
    return code;
  }
}

export interface SentenceTools {
  onMac: boolean;
  names?: RefNames;
  // The time of a side as the sentence shows it ("" when unknown).
  when(time: string): string;
  formatDay(iso: string): string;
}

function sideText(t: Tr, side: ConflictSide, value: string, tools: SentenceTools): string {
  const source = sourceText(t, side.source, tools.onMac);
  const when = side.time ? tools.when(side.time) : '';
  return when !== '' ? t('conflicts.side', { value, source, when }) : t('conflicts.sideNoTime', { value, source });
}

export function conflictSentence(t: Tr, c: Conflict, tools: SentenceTools): string {
  const people = isPeopleRecord(c);
  const label = people ? peopleFieldLabel(t, c.group) : fieldLabel(t, c.group, c.lap_number);
  const value = (v: unknown) => (people ? peopleValue(t, c.group, v, tools.formatDay) : sessionValue(t, c.group, v, tools.names).text);
  if (c.kind === 'unmatched_lap') return t('conflicts.unmatched', { label, value: value(c.replaced.value) });
  if (people) {
    const word = RECORD_WORD[c.record_type ?? ''] ?? 'driver';
    if (c.kind === 'refused' && c.group === 'create') return t(`conflicts.refusedCreate.${word}`, { reason: c.reason ?? '' });
    if (c.kind === 'refused') return t('conflicts.refused', { label, value: value(c.replaced.value), reason: c.reason ?? '' }).trim();
    if (c.kind === 'deleted_elsewhere') return t(`conflicts.deletedElsewhere.${word}`, { label });
  }
  let s = `${label}: `;
  if (c.kept) s += t('conflicts.kept', { side: sideText(t, c.kept, value(c.kept.value), tools) });
  s += t('conflicts.replaced', { side: sideText(t, c.replaced, value(c.replaced.value), tools) });
  return s;
}

// A weight reading's title ends in the day it was taken, shown in the display date format.
export function peopleTitle(t: Tr, c: Conflict, formatDay: (iso: string) => string): string {
  const title = c.record_title?.trim() ?? '';
  if (title === '') return t(`conflicts.untitled.${RECORD_WORD[c.record_type ?? ''] ?? 'driver'}`);
  if (c.record_type === 'driver_weight') {
    const m = /(\d{4}-\d{2}-\d{2})$/.exec(title);
    if (m) return `${title.slice(0, m.index)}${formatDay(m[1])}`;
  }
  return title;
}

// ---- Sessions the cloud asks the user to check ----

export interface ReviewCandidate {
  session_id: string;
  existing_session_id: string | null;
  track_name: string;
  track_short_name: string | null;
  session_date: string;
  confidence: number | null;
  existing_track_name: string | null;
  existing_session_date: string | null;
  pilot: string | null;
  device_id: string | null;
  existing_device_id: string | null;
  original_filename: string | null;
  existing_device_filename: string | null;
  device_start: string | null;
  duration_secs: number | null;
  local_lap_count: number | null;
  best_lap_ms: number | null;
}

function finite(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

// An answer that is not a list reads as no candidates.
export function readCandidates(value: unknown): ReviewCandidate[] {
  if (!Array.isArray(value)) return [];
  const out: ReviewCandidate[] = [];
  for (const raw of value) {
    if (!raw || typeof raw !== 'object') continue;
    const c = raw as Record<string, unknown>;
    const id = text(c.session_id);
    if (!id) continue;
    out.push({
      session_id: id,
      existing_session_id: text(c.existing_session_id),
      track_name: text(c.track_name) ?? '',
      track_short_name: text(c.track_short_name),
      session_date: text(c.session_date) ?? '',
      confidence: finite(c.confidence),
      existing_track_name: text(c.existing_track_name),
      existing_session_date: text(c.existing_session_date),
      pilot: text(c.pilot),
      device_id: text(c.device_id),
      existing_device_id: text(c.existing_device_id),
      original_filename: text(c.original_filename),
      existing_device_filename: text(c.existing_device_filename),
      device_start: text(c.device_start),
      duration_secs: finite(c.duration_secs),
      local_lap_count: finite(c.local_lap_count),
      best_lap_ms: finite(c.best_lap_ms),
    });
  }
  return out;
}

export interface ReviewFacts {
  import_status: string;
  driver: string | null;
  original_filename: string | null;
  device_start: string | null;
  duration_secs: number | null;
  lap_count: number | null;
  best_lap_ms: number | null;
}

export function readFacts(value: unknown): ReviewFacts {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  return {
    import_status: text(v.import_status) ?? '',
    driver: text(v.driver),
    original_filename: text(v.original_filename),
    device_start: text(v.device_start),
    duration_secs: finite(v.duration_secs),
    lap_count: finite(v.lap_count),
    best_lap_ms: finite(v.best_lap_ms),
  };
}

// The facts of cloud sessions, by cloud id. A new epoch (after a sync or a sign-out) forgets
// them and the reads in flight; an answer of an older epoch is dropped.
export interface ReviewStore {
  epoch: number;
  facts: Record<string, ReviewFacts>;
  errors: Record<string, string>;
  reading: readonly string[];
}

export const emptyReviewStore: ReviewStore = { epoch: 0, facts: {}, errors: {}, reading: [] };

export function newEpoch(s: ReviewStore): ReviewStore {
  return { epoch: s.epoch + 1, facts: {}, errors: {}, reading: [] };
}

// The cloud ids that still need a read, and the store that marks them as being read.
export function startReads(s: ReviewStore, candidates: readonly ReviewCandidate[]): { store: ReviewStore; ids: string[] } {
  const ids: string[] = [];
  for (const c of candidates) {
    const id = c.existing_session_id;
    if (!id || id in s.facts || id in s.errors || s.reading.includes(id) || ids.includes(id)) continue;
    ids.push(id);
  }
  return { store: ids.length > 0 ? { ...s, reading: [...s.reading, ...ids] } : s, ids };
}

export function factsArrived(s: ReviewStore, epoch: number, id: string, answer: { facts: ReviewFacts } | { error: string }): ReviewStore {
  if (epoch !== s.epoch || !s.reading.includes(id)) return s;
  const reading = s.reading.filter((r) => r !== id);
  if ('facts' in answer) return { ...s, reading, facts: { ...s.facts, [id]: answer.facts } };
  return { ...s, reading, errors: { ...s.errors, [id]: answer.error } };
}

export type FactsState = { kind: 'none' } | { kind: 'loading' } | { kind: 'facts'; facts: ReviewFacts } | { kind: 'error'; error: string };

export function factsState(s: ReviewStore, c: ReviewCandidate): FactsState {
  const id = c.existing_session_id;
  if (!id) return { kind: 'none' };
  const facts = s.facts[id];
  if (facts) return { kind: 'facts', facts };
  const error = s.errors[id];
  if (error !== undefined) return { kind: 'error', error };
  return s.reading.includes(id) ? { kind: 'loading' } : { kind: 'none' };
}

// A cell: a value, the loading word, or nothing known ("-").
export type Cell = { kind: 'text'; text: string } | { kind: 'loading' } | { kind: 'none' };

export interface CardRow {
  key: 'driver' | 'device' | 'file' | 'start' | 'end' | 'laps' | 'best';
  here: Cell;
  cloud: Cell;
}

export interface CardFormat {
  // A device clock time (date and time with seconds, read as UTC).
  instant(iso: string): string;
  lapTime(ms: number): string;
}

function cell(v: string | number | null | undefined): Cell {
  if (v === null || v === undefined || (typeof v === 'string' && v.trim() === '')) return { kind: 'none' };
  return { kind: 'text', text: String(v) };
}

// The logger writes its clock without a zone; it is read as UTC, and a text that is no time
// shows as nothing rather than as a made-up date.
export function deviceInstant(start: string | null, plusSecs = 0): string | null {
  if (!start) return null;
  const at = Date.parse(/[zZ]|[+-]\d{2}:?\d{2}$/.test(start) ? start : `${start.replace(' ', 'T')}Z`);
  if (!Number.isFinite(at)) return null;
  return new Date(at + plusSecs * 1000).toISOString();
}

export function cardRows(c: ReviewCandidate, state: FactsState, f: CardFormat): CardRow[] {
  const ready = state.kind === 'facts' && state.facts.import_status === 'ready' ? state.facts : null;
  const fromFacts = (pick: (x: ReviewFacts) => string | number | null): Cell => {
    if (state.kind === 'loading') return { kind: 'loading' };
    return ready ? cell(pick(ready)) : { kind: 'none' };
  };
  const when = (start: string | null, secs: number | null, end: boolean): string | null => {
    if (end && secs === null) return null;
    const iso = deviceInstant(start, end ? (secs ?? 0) : 0);
    return iso ? f.instant(iso) : null;
  };
  const lap = (ms: number | null) => (ms === null ? null : f.lapTime(ms));
  let file: Cell;
  if (state.kind === 'loading') file = { kind: 'loading' };
  else file = cell(ready?.original_filename ?? c.existing_device_filename);
  return [
    { key: 'driver', here: cell(c.pilot), cloud: fromFacts((x) => x.driver) },
    { key: 'device', here: cell(c.device_id), cloud: cell(c.existing_device_id) },
    { key: 'file', here: cell(c.original_filename), cloud: file },
    { key: 'start', here: cell(when(c.device_start, c.duration_secs, false)), cloud: fromFacts((x) => when(x.device_start, x.duration_secs, false)) },
    { key: 'end', here: cell(when(c.device_start, c.duration_secs, true)), cloud: fromFacts((x) => when(x.device_start, x.duration_secs, true)) },
    { key: 'laps', here: cell(c.local_lap_count), cloud: fromFacts((x) => x.lap_count) },
    { key: 'best', here: cell(lap(c.best_lap_ms)), cloud: fromFacts((x) => lap(x.best_lap_ms)) },
  ];
}

export function reviewHeadline(t: Tr, c: ReviewCandidate, formatDay: (iso: string) => string): string {
  let s = t('review.holds');
  if (c.existing_track_name) s += t('review.atTrack', { track: c.existing_track_name });
  if (c.existing_session_date) s += t('review.onDate', { date: formatDay(c.existing_session_date) });
  s += t('review.mayBe');
  if (c.confidence !== null) s += t('review.match', { n: String(Math.round(c.confidence * 100)) });
  return s;
}

// The lines under the table, after the clock note that always stands there.
export const EXPIRED_SENTENCE = 'Your sign-in expired. Sign in again.';

// An expired sign-in is not shown on the card: the screen reads the status again instead.
export function reviewNotes(state: FactsState): Array<{ key: 'notImported' | 'stillReading' } | { key: 'error'; text: string }> {
  if (state.kind === 'error') return state.error === EXPIRED_SENTENCE ? [] : [{ key: 'error', text: state.error }];
  if (state.kind !== 'facts') return [];
  if (state.facts.import_status === 'failed') return [{ key: 'notImported' }];
  if (state.facts.import_status !== 'ready') return [{ key: 'stillReading' }];
  return [];
}

// The cloud's sentences the back end answers, worded in the page's language; any other text
// (a refusal in the cloud's own words) as it came.
const CLOUD_SENTENCES: Record<string, string> = {
  'This computer cannot reach the cloud.': 'cannotReach',
  'This computer cannot reach the cloud. Try again when it is online.': 'cannotReachOnline',
  'The cloud did not answer in time. Try again later.': 'late',
  'The cloud answered with an error. Try again later.': 'answeredError',
  'Your sign-in expired. Sign in again.': 'expired',
  'Sign in to the cloud first.': 'signInFirst',
  'The cloud no longer holds that session.': 'noSession',
};

export function cloudSentence(text: string, t: Tr = translator('desktop.cloudScreen.cloudErrors')): string {
  const key = CLOUD_SENTENCES[text.trim()];
  return key ? t(key) : text;
}

export function resolveMessage(t: Tr, answer: unknown): string {
  const v = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  if (v.result === 'uploaded' || v.result === 'duplicate') return t('review.inCloudNow');
  if (v.result === 'needs_review') return t('review.stillAsks');
  const error = text(v.error);
  return t('review.failed', { error: error && error.trim() !== '' ? cloudSentence(error) : t('review.unknownError') });
}
