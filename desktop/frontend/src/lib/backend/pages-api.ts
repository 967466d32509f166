// The local API reads and writes of the session, lap, dashboard, weather and trash pages.
import { api, codeError, type QueryValue } from './api-client';
import { listen } from './commands';
import { ApiCodeError, SessionWeatherError, SetupSaveError } from './errors';
import { WIDE_EVENTS, telemetryCache } from './telemetry-cache';

let following = false;

// The back end's own changes (a sync pass) drop the kept telemetry too; listened for from the
// first telemetry read on, for the life of the window.
function followWideChanges(): void {
  if (following) return;
  following = true;
  for (const event of WIDE_EVENTS) void listen(event, () => telemetryCache.dropAll());
}

function path(...parts: string[]): string {
  return parts.map((p, i) => (i % 2 === 1 ? encodeURIComponent(p) : p)).join('');
}

async function bodyOf<T>(response: Response): Promise<T> {
  if (response.status === 204) return null as T;
  const text = await response.text();
  return (text === '' ? null : JSON.parse(text)) as T;
}

// A JSON request whose failure is an ApiCodeError with the answer's sentence and code.
async function call<T>(route: string, failure: string, options: { method?: string; body?: unknown; query?: Record<string, QueryValue>; signal?: AbortSignal } = {}): Promise<T> {
  const response = await api.request(route, options);
  if (!response.ok) throw await codeError(response, failure);
  return bodyOf<T>(response);
}

async function weatherCall(route: string, method: string, body?: unknown): Promise<unknown> {
  const response = await api.request(route, body === undefined ? { method } : { method, body });
  if (!response.ok) {
    const e = await codeError(response, 'Failed to load weather');
    throw new SessionWeatherError(e.message, e.status, e.code);
  }
  return bodyOf<unknown>(response);
}

export const pagesApi = {
  trash: () => call<unknown>('/sessions/trash', 'Failed to fetch the trash'),
  restore: (id: string) => call<unknown>(path('/sessions/', id, '/restore'), 'Failed to restore the session', { method: 'POST' }),

  sessionWeather: (id: string) => weatherCall(path('/sessions/', id, '/weather'), 'GET'),
  fetchWeather: (id: string) => weatherCall(path('/sessions/', id, '/fetch-weather'), 'POST'),
  retryWeather: (id: string) => weatherCall(path('/sessions/', id, '/retry-weather'), 'POST'),
  patchWeather: (id: string, fields: Record<string, unknown>) => weatherCall(path('/sessions/', id, '/weather'), 'PATCH', fields),

  setup: (id: string) => call<unknown>(path('/sessions/', id, '/setup'), 'Failed to load the setup'),
  setupFields: () => call<unknown>('/setup-fields', 'Failed to load the setup fields'),
  async saveSetup(id: string, values: Record<string, unknown>): Promise<unknown> {
    let response: Response;
    try {
      response = await api.request(path('/sessions/', id, '/setup'), { method: 'PUT', body: values });
    } catch (e) {
      throw new SetupSaveError(e instanceof Error ? e.message : String(e), 0, null);
    }
    if (!response.ok) {
      const e = await codeError(response, 'Failed to save session setup');
      throw new SetupSaveError(e.message, e.status, e.message === 'Failed to save session setup' ? null : e.message);
    }
    api.reads.dropScope(id);
    return bodyOf<unknown>(response);
  },
  tireMakes: () => call<{ makes?: unknown }>('/tire-makes', 'Failed to load the tyre makes'),
  listTireMake: (name: string, listed: boolean) => call<{ makes?: unknown }>('/tire-makes', 'Failed to save the tyre makes', { method: 'POST', body: { name, listed } }),

  // A read that can be stopped (a zoomed range) is never shared; a whole read is kept for the
  // next visit.
  sessionTelemetry: (id: string, query?: Record<string, QueryValue>, signal?: AbortSignal) => {
    const read = () => call<unknown>(path('/sessions/', id, '/telemetry'), 'Failed to load telemetry', { ...(query ? { query } : {}), ...(signal ? { signal } : {}) });
    if (signal) return read();
    followWideChanges();
    return telemetryCache.read(id, query, read);
  },
  sessionChannels: (id: string) => call<unknown>(path('/sessions/', id, '/channels'), 'Failed to fetch channels'),
  lapTelemetry: (lapId: string) => call<unknown>(path('/laps/', lapId, '/telemetry'), 'Failed to fetch telemetry'),
  lapStats: (lapId: string) => call<unknown>(path('/laps/', lapId, '/stats'), 'Failed to fetch lap stats'),

  sessionSummary: (id: string) => call<unknown>(path('/sessions/', id, '/summary'), 'Failed to load the summary', { method: 'POST' }),
  lapSummary: (lapId: string) => call<unknown>(path('/laps/', lapId, '/summary'), 'Failed to load the summary', { method: 'POST' }),
  healthAnalysis: (id: string) => call<unknown>(path('/sessions/', id, '/health-analysis'), 'Failed to analyze kart health', { method: 'POST' }),
  anomalies: (id: string) => call<unknown>(path('/sessions/', id, '/anomalies'), 'Failed to load anomalies'),
  dismissAnomaly: (id: string) => call<unknown>(path('/anomalies/', id, '/dismiss'), 'Failed to dismiss the alert', { method: 'POST', body: { reason: null } }),
  coaching: (lapId: string) => call<unknown>(path('/coaching/', lapId), 'Failed to fetch coaching tips', { method: 'POST', body: { reference_lap_id: null } }),

  dashboard: () => call<unknown>('/dashboard', 'Failed to load dashboard'),
  forecast: (lat: number, lon: number) => call<unknown>('/weather/forecast', 'Failed to load the forecast', { query: { lat: lat.toFixed(2), lon: lon.toFixed(2) } }),
  geocode: (q: string) => call<unknown>('/weather/geocode', 'Failed to search places', { query: { q } }),
  searchTracks: (q: string) => call<unknown>('/tracks', 'Failed to search tracks', { query: { q, limit: 5 } }),
  chooseWeatherLocation: (body: Record<string, unknown>) => call<unknown>('/users/me/weather-location', 'Failed to save the weather location', { method: 'PUT', body }),
  saveWeatherLocation: (body: Record<string, unknown>) => call<unknown>('/users/me/weather-locations', 'Failed to save the place', { method: 'POST', body }),
  removeWeatherLocation: (id: string) => call<unknown>(path('/users/me/weather-locations/', id), 'Failed to remove the place', { method: 'DELETE' }),
};

export function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function errorStatus(e: unknown): number | null {
  return e instanceof ApiCodeError || e instanceof SessionWeatherError || e instanceof SetupSaveError ? e.status : null;
}
