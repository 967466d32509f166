// The session weather record, the states of its loader and what the two cells make of it.
import { roundHalfAway } from '@/lib/format/numbers';

export interface SessionWeather {
  id?: string;
  weather_description?: string | null;
  ambient_temp?: number | null;
  humidity?: number | null;
  barometric_pressure?: number | null;
  wind_speed?: number | null;
  wind_direction?: number | null;
  cloud_cover?: number | null;
  precipitation?: number | null;
  track_temp_estimate?: number | null;
  track_temp_measured?: number | null;
  track_condition?: Surface | null;
  rubber_level?: Rubber | null;
  source?: string | null;
}

export type Surface = 'dry' | 'damp' | 'wet' | 'flooded';
export type Rubber = 'green' | 'light' | 'moderate' | 'heavy';
export const SURFACES: readonly Surface[] = ['dry', 'damp', 'wet', 'flooded'];
export const RUBBER: readonly Rubber[] = ['green', 'light', 'moderate', 'heavy'];

export type WeatherState = 'loading' | 'data' | 'none' | 'notInCloud' | 'offline' | 'afterSync';

export const FAILURE_MARK_MS = 3_600_000;
export const failureMarkKey = (sessionId: string) => `velmora.weatherAutoLoadFailed.${sessionId}`;

// An answer that is not an object means no weather.
export function readRecord(answer: unknown): SessionWeather | null {
  return answer && typeof answer === 'object' && !Array.isArray(answer) ? (answer as SessionWeather) : null;
}

const MEASUREMENTS = ['ambient_temp', 'humidity', 'barometric_pressure', 'wind_speed', 'wind_direction', 'cloud_cover', 'precipitation', 'track_temp_estimate'] as const;

export function isEmptyRecord(r: SessionWeather): boolean {
  const described = typeof r.weather_description === 'string' && r.weather_description.trim() !== '';
  return !described && MEASUREMENTS.every((k) => typeof r[k] !== 'number' || !Number.isFinite(r[k]));
}

export function stateFromCode(code: string | undefined): WeatherState {
  if (code === 'weather_not_synced') return 'notInCloud';
  if (code === 'weather_offline') return 'offline';
  return 'none';
}

export function markedWithinHour(markText: string | null, nowMs: number): boolean {
  if (markText === null) return false;
  const at = Number(markText);
  return Number.isFinite(at) && nowMs - at >= 0 && nowMs - at < FAILURE_MARK_MS;
}

// The surface the rain suggests, from the raw millimetres.
export function suggestedSurface(precipitation: number | null | undefined): Surface | null {
  if (typeof precipitation !== 'number' || !Number.isFinite(precipitation)) return null;
  if (precipitation < 0.3) return 'dry';
  if (precipitation < 1) return 'damp';
  if (precipitation < 7.6) return 'wet';
  return 'flooded';
}

// The session's own dry or wet value that follows a surface.
export function dryWetOf(surface: Surface): 'dry' | 'wet' {
  return surface === 'dry' ? 'dry' : 'wet';
}

export function shownTrackTemp(r: SessionWeather): number | null {
  const t = typeof r.track_temp_measured === 'number' && Number.isFinite(r.track_temp_measured) ? r.track_temp_measured : r.track_temp_estimate;
  return typeof t === 'number' && Number.isFinite(t) ? roundHalfAway(t) || 0 : null;
}

const DESCRIPTIONS = ['clear', 'clear, hot', 'partly cloudy', 'mostly cloudy', 'overcast', 'light rain', 'rain', 'heavy rain'] as const;

// The catalogue key of a known description, or the description with its first letter
// upper-cased.
export function describe(description: string | null | undefined): { key: string } | { text: string } | null {
  if (typeof description !== 'string' || description.trim() === '') return null;
  const lower = description.toLowerCase();
  const i = (DESCRIPTIONS as readonly string[]).indexOf(lower);
  if (i >= 0) return { key: ['clear', 'clearHot', 'partlyCloudy', 'mostlyCloudy', 'overcast', 'lightRain', 'rain', 'heavyRain'][i]! };
  return { text: description.charAt(0).toUpperCase() + description.slice(1) };
}

// Writes run one at a time, each sending every field queued so far; a newer value of a field
// replaces the queued one, whose caller then learns false.
export class WriteQueue {
  private queued = new Map<string, { value: unknown; done: (ok: boolean) => void }>();
  private running = false;

  constructor(private readonly send: (fields: Record<string, unknown>) => Promise<boolean>) {}

  // Whether another write waits behind the one that runs.
  get waiting(): boolean {
    return this.queued.size > 0;
  }

  write(fields: Record<string, unknown>): Promise<boolean> {
    const keys = Object.keys(fields);
    const each = keys.map(
      (key) =>
        new Promise<boolean>((resolve) => {
          this.queued.get(key)?.done(false);
          this.queued.set(key, { value: fields[key], done: resolve });
        }),
    );
    void this.pump();
    return Promise.all(each).then((all) => all.every(Boolean));
  }

  private async pump(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      while (this.queued.size > 0) {
        const batch = this.queued;
        this.queued = new Map();
        const body: Record<string, unknown> = {};
        for (const [k, v] of batch) body[k] = v.value;
        let ok = false;
        try {
          ok = await this.send(body);
        } catch {
          ok = false;
        }
        for (const v of batch.values()) v.done(ok);
      }
    } finally {
      this.running = false;
    }
  }
}
