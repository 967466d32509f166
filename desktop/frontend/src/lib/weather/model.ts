// Forecasts as the weather page and the dashboard's tile read them: the place's local clock,
// the rain status, the likely rain window, the page's address and the links to it.
import { formatClock } from '@/lib/dates/times';

export interface ForecastHour {
  time: string;
  weather_code?: number | null;
  temp_c?: number | null;
  track_temp_est_c?: number | null;
  precip_prob?: number | null;
  precip_mm?: number | null;
  wind_speed?: number | null;
  wind_gusts?: number | null;
  wind_direction?: number | null;
}

export interface Forecast {
  place?: string | null;
  utc_offset_seconds?: number | null;
  current_weather_code?: number | null;
  current_temp_c?: number | null;
  current_apparent_temp_c?: number | null;
  current_humidity?: number | null;
  current_wind_kph?: number | null;
  current_wind_gusts_kph?: number | null;
  current_wind_direction?: number | null;
  current_track_temp_est_c?: number | null;
  minutely?: { time: string; precip_mm?: number | null }[];
  hours?: ForecastHour[];
}

export const num = (v: number | null | undefined): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// The clock of a place's local ISO time: the characters after the "T", never read as a Date
// (which would move it into this computer's zone).
export function placeClock(time: string | null | undefined): string {
  if (!time) return '';
  const i = time.indexOf('T');
  if (i < 0) return '';
  const hm = /^(\d{2}):(\d{2})/.exec(time.slice(i + 1));
  return hm ? formatClock(`${hm[1]}:${hm[2]}`) : '';
}

export type RainNow = { kind: 'now' } | { kind: 'in'; minutes: number } | { kind: 'none' };

// The first quarter hour with more than 0.1 mm: at once, or in its zero-based index × 15 min.
export function rainStatus(minutely: Forecast['minutely']): RainNow {
  const quarters = (minutely ?? []).slice(0, 8);
  const i = quarters.findIndex((q) => (num(q.precip_mm) ?? 0) > 0.1);
  if (i < 0) return { kind: 'none' };
  return i === 0 ? { kind: 'now' } : { kind: 'in', minutes: i * 15 };
}

export interface LikelyRain {
  first: number;
  last: number;
  chance: number;
  mm: number;
}

// The first run of consecutive hours with a chance of at least 50 %.
export function likelyRain(hours: readonly ForecastHour[]): LikelyRain | null {
  const start = hours.findIndex((h) => (num(h.precip_prob) ?? 0) >= 50);
  if (start < 0) return null;
  let end = start;
  while (end + 1 < hours.length && (num(hours[end + 1]!.precip_prob) ?? 0) >= 50) end++;
  const run = hours.slice(start, end + 1);
  return {
    first: start,
    last: end,
    chance: Math.max(...run.map((h) => num(h.precip_prob) ?? 0)),
    mm: run.reduce((s, h) => s + (num(h.precip_mm) ?? 0), 0),
  };
}

export interface PageAddress {
  point: { lat: number; lon: number; label: string | null } | null;
  track: string | null;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function readAddress(query: string): PageAddress {
  const q = new URLSearchParams(query);
  const lat = q.get('lat');
  const lon = q.get('lon');
  const track = q.get('track');
  const la = lat === null || lat.trim() === '' ? NaN : Number(lat);
  const lo = lon === null || lon.trim() === '' ? NaN : Number(lon);
  const point = Number.isFinite(la) && Number.isFinite(lo) && Math.abs(la) <= 90 && Math.abs(lo) <= 180 ? { lat: la, lon: lo, label: q.get('label') } : null;
  return { point, track: track && UUID.test(track) ? track.toLowerCase() : null };
}

const round = (v: number, places: number) => {
  const f = 10 ** places;
  return Math.round(v * f) / f;
};

// Blanks are written %20: the query is built with encodeURIComponent, never URLSearchParams.
export function weatherLink(place: { lat?: number | null; lon?: number | null; label?: string | null; trackId?: string | null }): string {
  if (place.trackId && (typeof place.lat !== 'number' || typeof place.lon !== 'number')) return `/weather?track=${encodeURIComponent(place.trackId)}`;
  const parts: string[] = [];
  if (typeof place.lat === 'number' && typeof place.lon === 'number') {
    parts.push(`lat=${encodeURIComponent(String(round(round(place.lat, 2), 4)))}`, `lon=${encodeURIComponent(String(round(round(place.lon, 2), 4)))}`);
  }
  if (place.label) parts.push(`label=${encodeURIComponent(place.label)}`);
  if (place.trackId) parts.push(`track=${encodeURIComponent(place.trackId)}`);
  return parts.length > 0 ? `/weather?${parts.join('&')}` : '/weather';
}

// "Now" at the place: the current time plus its offset, else this computer's own.
export function nowAtPlace(nowMs: number, offsetSeconds: number | null | undefined): string {
  const offset = typeof offsetSeconds === 'number' && Number.isFinite(offsetSeconds) ? offsetSeconds * 1000 : -new Date(nowMs).getTimezoneOffset() * 60000;
  const d = new Date(nowMs + offset);
  return formatClock(`${String(d.getUTCHours()).padStart(2, '0')}:${String(d.getUTCMinutes()).padStart(2, '0')}`);
}

export function tempScale(t: number): number {
  return Math.min(1, Math.max(0, (t + 5) / 45));
}
