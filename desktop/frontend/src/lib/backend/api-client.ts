// The local API client: one fetch step for every request of the screens, with its base
// address, headers, retries on rate limits, typed failures and the shared caches.
import {
  AgeAnswersError,
  ApiCodeError,
  ApiStatusError,
  LabelSaveError,
  ReplayVideoUnavailableError,
  SessionChangedError,
  SessionNotFoundError,
  replayVideoReason,
  type LabelRefusal,
} from './errors';
import { telemetryCache } from './telemetry-cache';
import type {
  CompareContext,
  Driver,
  KartProfile,
  KnownTrack,
  LabelSuggestions,
  SessionFeatures,
  SessionFilterOptions,
  SessionListEntry,
  SessionListPage,
  SessionListQuery,
  SessionPeaks,
  SessionSectors,
  TheoreticalBest,
  TrackChange,
  TrackInfo,
  TrackSectorBoundaries,
  TrackTrace,
  TrackViewPrefs,
} from './types';

export type BulkKind = 'track' | 'driver' | 'pilot' | 'kart-profile' | 'session-type' | 'label' | 'class' | 'weather';

declare global {
  interface Window {
    __VELMORA_API_BASE__?: unknown;
  }
}

export const DEFAULT_API_BASE = '/api/v1';
// The desktop front end has one fixed identity; the local API does not check it.
export const LOCAL_IDENTITY = { id: 'local', email: '', name: 'This computer' } as const;
export const SIGN_IN_ELSEWHERE = 'Sign in from the Cloud screen';

const MAX_RETRIES = 3;
const READ_CACHE_SIZE = 40;

// The base the page computes once at start: the shell's URL for the empty path on the api
// scheme, one trailing "/" removed, then "/api/v1".
export function apiBaseFrom(schemeRoot: string): string {
  return `${schemeRoot.endsWith('/') ? schemeRoot.slice(0, -1) : schemeRoot}${DEFAULT_API_BASE}`;
}

export function currentApiBase(): string {
  const base = typeof window === 'undefined' ? undefined : window.__VELMORA_API_BASE__;
  return typeof base === 'string' && base !== '' ? base : DEFAULT_API_BASE;
}

export type QueryValue = string | number | boolean | null | undefined | readonly (string | number)[];

export function encodeQuery(query: Record<string, QueryValue> | undefined): string {
  if (!query) return '';
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) {
    if (value === undefined || value === null) continue;
    if (Array.isArray(value)) params.set(key, value.join(','));
    else params.set(key, String(value));
  }
  return params.toString();
}

export function buildUrl(base: string, path: string, query?: Record<string, QueryValue>): string {
  const q = encodeQuery(query);
  return q === '' ? `${base}${path}` : `${base}${path}?${q}`;
}

// The session list's query: empty and missing values and empty lists are left out, as is the
// grouping "day" (the list's own default).
export function sessionListQuery(params: SessionListQuery): Record<string, QueryValue> {
  const out: Record<string, QueryValue> = {};
  for (const [key, value] of Object.entries(params)) {
    if (value === undefined || value === null || value === '') continue;
    if (Array.isArray(value)) {
      if (value.length > 0) out[key] = value.join(',');
      continue;
    }
    if (key === 'group_by' && value === 'day') continue;
    out[key] = value as QueryValue;
  }
  return out;
}

// The wait before a retry of a rate-limited request: the Retry-After header in seconds or as
// an HTTP date, else a doubling back-off from 400 ms capped at 2 s.
export function retryDelayMs(retryAfter: string | null, attempt: number, nowMs: number): number {
  if (retryAfter !== null && retryAfter.trim() !== '') {
    const text = retryAfter.trim();
    if (/^\d+(\.\d+)?$/.test(text)) return Math.max(0, Number(text) * 1000);
    const at = Date.parse(text);
    if (!Number.isNaN(at)) return Math.max(0, at - nowMs);
  }
  return Math.min(400 * 2 ** attempt, 2000);
}

function isJson(response: Response): boolean {
  return (response.headers.get('Content-Type') ?? '').toLowerCase().includes('json');
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

async function readBody(response: Response): Promise<Record<string, unknown>> {
  try {
    const text = await response.text();
    const value: unknown = text === '' ? null : JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

// The error of a failed answer whose body the caller reads: its "error", "code" and "field".
export async function codeError(response: Response, fallback: string): Promise<ApiCodeError> {
  const body = await readBody(response);
  return new ApiCodeError(nonEmptyText(body.error) ?? fallback, response.status, nonEmptyText(body.code), nonEmptyText(body.field));
}

export function labelRefusal(sentence: string): LabelRefusal | null {
  const text = sentence.trim().toLowerCase();
  if (text === 'a label has at most 40 characters.') return 'tooLong';
  if (text === 'a label cannot hold line breaks or tabs.') return 'control';
  return null;
}

export interface RequestOptions {
  method?: string;
  query?: Record<string, QueryValue>;
  body?: unknown;
  retry?: boolean;
  signal?: AbortSignal;
  // Lets a write outlive the page (the last rotation when a page closes).
  keepalive?: boolean;
}

export interface ApiEnvironment {
  fetch(url: string, init: RequestInit): Promise<Response>;
  base(): string;
  headers(): Record<string, string>;
  now(): number;
  sleep(ms: number): Promise<void>;
  debug(): boolean;
  log(line: string): void;
}

// A map of pending reads shared by the screens, keyed "<scope>:<key>".
export class ReadCache {
  private readonly entries = new Map<string, Promise<unknown>>();
  constructor(private readonly capacity = READ_CACHE_SIZE) {}

  read<T>(scope: string, key: string, load: () => Promise<T>): Promise<T> {
    const id = `${scope}:${key}`;
    const hit = this.entries.get(id);
    if (hit) return hit as Promise<T>;
    const pending = load();
    this.entries.set(id, pending);
    if (this.entries.size > this.capacity) {
      const oldest = this.entries.keys().next().value;
      if (oldest !== undefined) this.entries.delete(oldest);
    }
    pending.catch(() => {
      if (this.entries.get(id) === pending) this.entries.delete(id);
    });
    return pending;
  }

  dropScope(scope: string): void {
    for (const id of [...this.entries.keys()]) if (id.startsWith(`${scope}:`)) this.entries.delete(id);
  }

  get size(): number {
    return this.entries.size;
  }
}

export class ApiClient {
  readonly reads = new ReadCache();
  private drivers: Promise<Driver[]> | null = null;

  constructor(private readonly env: ApiEnvironment) {}

  async request(path: string, options: RequestOptions = {}): Promise<Response> {
    const method = options.method ?? 'GET';
    const url = buildUrl(this.env.base(), path, options.query);
    const headers: Record<string, string> = { ...this.env.headers(), Authorization: `Bearer ${LOCAL_IDENTITY.id}` };
    const init: RequestInit = { method, headers };
    if (options.body !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(options.body);
    }
    if (options.signal) init.signal = options.signal;
    if (options.keepalive) init.keepalive = true;
    // A write may change what a kept telemetry answer holds: dropped before it is sent (no
    // read after this starts from the old one) and again once it is answered (a read that
    // was on its way meanwhile may hold the old data).
    const writes = method !== 'GET' && method !== 'HEAD';
    if (writes) telemetryCache.wrote(path);
    try {
      return await this.send(method, url, init, options);
    } finally {
      if (writes) telemetryCache.wrote(path);
    }
  }

  private async send(method: string, url: string, init: RequestInit, options: RequestOptions): Promise<Response> {
    for (let attempt = 0; ; attempt++) {
      const started = this.env.now();
      const response = await this.env.fetch(url, init);
      if (this.env.debug()) this.env.log(`[api] ${method} ${url} → ${response.status} (${Math.round(this.env.now() - started)}ms)`);
      if (response.status === 429 && !isJson(response) && options.retry !== false && attempt < MAX_RETRIES) {
        const wait = retryDelayMs(response.headers.get('Retry-After'), attempt, this.env.now());
        this.env.log(`${method} ${url} rate-limited; retry ${attempt + 1}/${MAX_RETRIES} in ${Math.round(wait)}ms`);
        await this.env.sleep(wait);
        continue;
      }
      if (response.status === 401) throw new ApiStatusError('Session expired', 401);
      return response;
    }
  }

  // A JSON read or write whose failure is the request's own sentence.
  async json<T>(path: string, failure: string, options: RequestOptions = {}): Promise<T> {
    const response = await this.request(path, options);
    if (!response.ok) throw new Error(failure);
    if (response.status === 204) return null as T;
    const text = await response.text();
    return (text === '' ? null : JSON.parse(text)) as T;
  }

  // Like `json`, with the failure read from the answer's body.
  async jsonWithCode<T>(path: string, failure: string, options: RequestOptions = {}): Promise<T> {
    const response = await this.request(path, options);
    if (!response.ok) throw await codeError(response, failure);
    if (response.status === 204) return null as T;
    const text = await response.text();
    return (text === '' ? null : JSON.parse(text)) as T;
  }

  // The drivers, read once and shared until a driver changes or the read fails. `fresh`
  // starts a new read that later callers share.
  listDrivers(options: { fresh?: boolean } = {}): Promise<Driver[]> {
    if (!this.drivers || options.fresh) {
      const pending = this.json<Driver[]>('/drivers', 'Failed to fetch drivers');
      this.drivers = pending;
      pending.catch(() => {
        if (this.drivers === pending) this.drivers = null;
      });
    }
    return this.drivers;
  }

  forgetDrivers(): void {
    this.drivers = null;
  }

  async saveAgeAnswers(answers: unknown[]): Promise<void> {
    let response: Response;
    try {
      response = await this.request('/drivers/age-answers', { method: 'POST', body: { answers } });
    } catch (error) {
      if (error instanceof ApiStatusError) throw new AgeAnswersError(error.message, error.status, null);
      throw new AgeAnswersError(error instanceof Error ? error.message : String(error), null, null);
    } finally {
      this.forgetDrivers();
    }
    if (!response.ok) {
      const body = await readBody(response);
      throw new AgeAnswersError(
        nonEmptyText(body.error) ?? 'Failed to save the age answers',
        response.status,
        nonEmptyText(body.driver_id) ?? null,
      );
    }
  }

  async getSession<T>(id: string): Promise<T> {
    const response = await this.request(`/sessions/${encodeURIComponent(id)}`);
    if (response.status === 404) throw new SessionNotFoundError('Session not found');
    if (!response.ok) throw new Error('Failed to fetch session');
    return (await response.json()) as T;
  }

  async deleteSession(id: string, baseRevision?: number | null): Promise<void> {
    const response = await this.request(`/sessions/${encodeURIComponent(id)}`, {
      method: 'DELETE',
      query: { base_revision: baseRevision ?? undefined },
    });
    this.reads.dropScope(id);
    if (response.ok) return;
    if (response.status === 409) {
      const body = await readBody(response);
      throw new SessionChangedError(
        nonEmptyText(body.error) ?? 'This session was changed after you opened it. Reload to see the change, then delete again.',
      );
    }
    if (response.status === 404) throw new SessionNotFoundError('Failed to fetch session');
    throw new Error('Failed to delete session');
  }

  labelSuggestions(sessionId?: string): Promise<LabelSuggestions> {
    return this.json<LabelSuggestions>('/sessions/label-suggestions', 'Failed to fetch label suggestions', {
      query: { session_id: sessionId },
    });
  }

  // Answers the label the server stored, or undefined when it answered nothing (then the
  // caller's own value stands).
  async saveSessionLabel(sessionId: string, label: string | null): Promise<string | null | undefined> {
    const response = await this.request(`/sessions/${encodeURIComponent(sessionId)}/label`, {
      method: 'PATCH',
      body: { label },
    });
    this.reads.dropScope(sessionId);
    const text = await response.text();
    if (!response.ok) {
      let sentence = '';
      try {
        const body: unknown = JSON.parse(text);
        if (body && typeof body === 'object') sentence = nonEmptyText((body as { error?: unknown }).error) ?? '';
      } catch {
        // an unreadable failure keeps the caller's own sentence
      }
      throw new LabelSaveError(sentence, sentence === '' ? null : labelRefusal(sentence));
    }
    if (text.trim() === '') return undefined;
    let body: unknown;
    try {
      body = JSON.parse(text);
    } catch {
      console.error('The label write answered a body that is not JSON.');
      throw new LabelSaveError('');
    }
    if (body && typeof body === 'object' && 'label' in body) {
      const label = (body as { label?: unknown }).label;
      return typeof label === 'string' ? label : null;
    }
    return undefined;
  }

  async patchSession<T>(sessionId: string, part: 'type' | 'class', body: unknown): Promise<T> {
    const result = await this.json<T>(`/sessions/${encodeURIComponent(sessionId)}/${part}`, 'Failed to update session', {
      method: 'PATCH',
      body,
    });
    this.reads.dropScope(sessionId);
    return result;
  }

  listSessions(query: SessionListQuery, signal?: AbortSignal): Promise<SessionListPage> {
    return this.jsonWithCode<SessionListPage>('/sessions', 'Failed to fetch sessions', {
      query: sessionListQuery(query),
      ...(signal ? { signal } : {}),
    });
  }

  sessionFilters(): Promise<SessionFilterOptions> {
    return this.json<SessionFilterOptions>('/sessions/filters', 'Failed to fetch filter options');
  }

  // How many sessions the trash holds.
  async trashTotal(): Promise<number> {
    const answer = await this.json<{ total?: unknown; pagination?: { total?: unknown } }>('/sessions/trash', 'Failed to fetch the trash');
    const total = answer?.total ?? answer?.pagination?.total;
    return typeof total === 'number' && Number.isFinite(total) ? total : 0;
  }

  knownTracks(): Promise<KnownTrack[]> {
    return this.json<KnownTrack[]>('/tracks/known', 'Failed to fetch tracks');
  }

  myTracks(): Promise<KnownTrack[]> {
    return this.json<KnownTrack[]>('/tracks/mine', 'Failed to fetch tracks');
  }

  kartProfiles(): Promise<KartProfile[]> {
    return this.json<KartProfile[]>('/kart-profiles', 'Failed to fetch kart profiles');
  }

  createKartProfile(fields: Record<string, string>): Promise<KartProfile> {
    const body: Record<string, string> = {};
    for (const [key, value] of Object.entries(fields)) if (value.trim() !== '') body[key] = value.trim();
    return this.jsonWithCode<KartProfile>('/kart-profiles', 'Failed to create the kart profile', { method: 'POST', body });
  }

  // PATCH /sessions/{id} with one of {racer}, {weather} or {kart_profile_id}.
  async updateSession<T = SessionListEntry>(sessionId: string, body: Record<string, unknown>): Promise<T> {
    try {
      return await this.jsonWithCode<T>(`/sessions/${encodeURIComponent(sessionId)}`, 'Failed to update session', { method: 'PATCH', body });
    } finally {
      this.reads.dropScope(sessionId);
    }
  }

  async setSessionDriver(sessionId: string, driverId: string | null): Promise<void> {
    try {
      await this.jsonWithCode(`/sessions/${encodeURIComponent(sessionId)}/driver`, 'Failed to update session', {
        method: 'PUT',
        body: { driver_id: driverId },
      });
    } finally {
      this.reads.dropScope(sessionId);
    }
  }

  async setSessionTrack(sessionId: string, body: { track_id: string } | { track_name: string }): Promise<TrackChange> {
    try {
      return await this.jsonWithCode<TrackChange>(`/sessions/${encodeURIComponent(sessionId)}/track`, 'Failed to update session', {
        method: 'PATCH',
        body,
      });
    } finally {
      this.reads.dropScope(sessionId);
    }
  }

  async setArchived(sessionId: string, archived: boolean): Promise<void> {
    try {
      await this.jsonWithCode(`/sessions/${encodeURIComponent(sessionId)}/${archived ? 'archive' : 'unarchive'}`, 'Failed to update session', {
        method: 'PUT',
      });
    } finally {
      this.reads.dropScope(sessionId);
    }
  }

  // One bulk route ("track", "driver", "pilot", "kart-profile", "session-type", "label",
  // "class", "weather") for the given sessions.
  async bulkAssign(kind: BulkKind, sessionIds: readonly string[], body: Record<string, unknown>): Promise<void> {
    try {
      await this.jsonWithCode(`/sessions/bulk-assign-${kind}`, 'Failed to update sessions', {
        method: 'POST',
        body: { session_ids: [...sessionIds], ...body },
      });
    } finally {
      for (const id of sessionIds) this.reads.dropScope(id);
    }
  }

  sessionSectors(sessionId: string): Promise<SessionSectors> {
    return this.json<SessionSectors>(`/sessions/${encodeURIComponent(sessionId)}/sectors`, 'Failed to fetch sectors');
  }

  sessionTheoreticalBest(sessionId: string): Promise<TheoreticalBest> {
    return this.jsonWithCode<TheoreticalBest>(`/sessions/${encodeURIComponent(sessionId)}/theoretical-best`, 'Failed to fetch the theoretical best');
  }

  trackTheoreticalBest(trackId: string): Promise<TheoreticalBest> {
    return this.jsonWithCode<TheoreticalBest>(`/tracks/${encodeURIComponent(trackId)}/theoretical-best`, 'Failed to fetch the theoretical best', {
      query: { scope: 'all' },
    });
  }

  sessionPeaks(sessionId: string): Promise<SessionPeaks> {
    return this.json<SessionPeaks>(`/sessions/${encodeURIComponent(sessionId)}/peaks`, 'Failed to fetch peaks');
  }

  sessionFeatures(sessionId: string): Promise<SessionFeatures> {
    return this.json<SessionFeatures>(`/sessions/${encodeURIComponent(sessionId)}/features`, 'Failed to fetch features');
  }

  trackTrace(trackId: string): Promise<TrackTrace> {
    return this.json<TrackTrace>(`/tracks/${encodeURIComponent(trackId)}/trace`, 'Failed to fetch the track trace');
  }

  trackSectors(trackId: string): Promise<TrackSectorBoundaries> {
    return this.json<TrackSectorBoundaries>(`/tracks/${encodeURIComponent(trackId)}/sectors`, 'Failed to fetch the track sectors');
  }

  trackInfo(trackId: string): Promise<TrackInfo> {
    return this.json<TrackInfo>(`/tracks/${encodeURIComponent(trackId)}/info`, 'Failed to fetch the track');
  }

  trackViewPrefs(trackId: string): Promise<TrackViewPrefs> {
    return this.json<TrackViewPrefs>(`/tracks/${encodeURIComponent(trackId)}/view-prefs`, 'Failed to fetch the view preferences');
  }

  saveTrackViewPrefs(trackId: string, rotationDeg: number | null, keepalive = false): Promise<unknown> {
    return this.jsonWithCode(`/tracks/${encodeURIComponent(trackId)}/view-prefs`, 'Failed to save the view preferences', {
      method: 'PUT',
      body: { rotation_deg: rotationDeg },
      ...(keepalive ? { keepalive } : {}),
    });
  }

  async setLapType(sessionId: string, lapId: string, lapType: string): Promise<void> {
    try {
      await this.jsonWithCode(`/sessions/${encodeURIComponent(sessionId)}/laps/${encodeURIComponent(lapId)}/type`, 'Failed to update the lap', {
        method: 'PATCH',
        body: { lap_type: lapType },
      });
    } finally {
      this.reads.dropScope(sessionId);
    }
  }

  async confirmLapRole(sessionId: string, lapId: string): Promise<void> {
    await this.jsonWithCode(`/sessions/${encodeURIComponent(sessionId)}/laps/${encodeURIComponent(lapId)}/confirm-role`, 'Failed to confirm the lap', {
      method: 'POST',
    });
    this.reads.dropScope(sessionId);
  }

  async retryImport(sessionId: string): Promise<void> {
    await this.jsonWithCode(`/sessions/${encodeURIComponent(sessionId)}/retry-import`, 'The import could not be started.', { method: 'POST' });
    this.reads.dropScope(sessionId);
  }

  compareContext(sessionId: string): Promise<CompareContext> {
    return this.json<CompareContext>('/compare/context', 'Failed to fetch the session clock', { query: { sessions: sessionId } });
  }

  // A session's confirmed video; null when the session has none.
  async sessionVideo<T>(sessionId: string): Promise<T | null> {
    const response = await this.request(`/sessions/${encodeURIComponent(sessionId)}/video`);
    if (response.ok) return (await response.json()) as T;
    const body = await readBody(response);
    if (response.status === 404 && body.reason === undefined) return null;
    throw new ReplayVideoUnavailableError('Failed to fetch the session video', replayVideoReason(body.reason), response.status);
  }
}

function browserEnvironment(): ApiEnvironment {
  return {
    fetch: (url, init) => fetch(url, init),
    base: currentApiBase,
    headers: () => extraHeaders(),
    now: () => Date.now(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    debug: () => {
      try {
        return window.localStorage.getItem('VELMORA_DEBUG') !== null;
      } catch {
        return false;
      }
    },
    log: (line) => console.info(line),
  };
}

let extraHeaders: () => Record<string, string> = () => ({});

// The transport's own headers (a test server's token) for every request.
export function setTransportHeaders(headers: () => Record<string, string>): void {
  extraHeaders = headers;
}

export const api = new ApiClient(browserEnvironment());
