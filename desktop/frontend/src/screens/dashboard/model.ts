// The dashboard answer and the small readings its tiles make of it.
import { clockOf } from '@/lib/dates/times';
import { trackLabel } from '@/lib/format/sessions';
import { tileAt } from '@/lib/map/service';
import { translator } from '@/lib/i18n/catalogue';
import type { TrackWeather, WeatherLocations } from '@/components/weather/places';

export interface LatestSession {
  session_id: string;
  driver_name?: string | null;
  driver_short_name?: string | null;
  started_at?: string | null;
  // The logger's date and clock, which the session list shows.
  session_date?: string | null;
  session_time?: string | null;
  session_type?: string | null;
  label?: string | null;
  track_name?: string | null;
  kart_name?: string | null;
  best_lap_ms?: number | null;
  peaks?: { rpm_min?: number | null; rpm_max?: number | null; water_min?: number | null; water_max?: number | null; egt_min?: number | null; egt_max?: number | null; speed_max?: number | null } | null;
  rpm_min_flag?: string | null;
  rpm_max_flag?: string | null;
  egt_max_flag?: string | null;
  weather?: { description?: string | null; ambient_temp?: number | null; wind_speed?: number | null; wind_direction?: number | null } | null;
}

export interface AttentionBand {
  alert_lines?: { kart_profile_id?: string | null; kart_name?: string | null; title: string; session_count?: number; newest_session_id?: string | null; critical?: boolean }[];
  open_anomalies?: { anomaly_id: string; engine_name?: string | null; title: string }[];
  sessions_needing_grouping?: number;
  sessions_missing_driver?: number;
  sessions_missing_weather?: number;
}

export interface DashboardAnswer {
  variant?: string;
  cloud_tiles?: boolean;
  latest_sessions?: LatestSession[];
  recently_uploaded?: { session_id: string; name?: string | null; original_filename?: string | null; created_at?: string | null; import_status?: string | null }[];
  track_weather?: TrackWeather | null;
  weather_locations?: WeatherLocations | null;
  engine_temp_curves?: { kart_profile_id: string; name: string; water_points?: { value: number }[]; egt_points?: { value: number }[]; cht_points?: { value: number }[] }[];
  tracks?: { id: string; name: string; lat?: number | null; lon?: number | null; session_count?: number }[];
  bands?: {
    attention?: AttentionBand | null;
    fleet_health?: { kart_profile_id: string; name: string; engine_class?: string | null; tier?: string | null; active_alert_count?: number | null }[];
    roster?: { driver_id: string; name: string; nationalities?: string[]; session_count?: number; last_active?: string | null }[];
  };
}

// The attention tile shows only with an alert line, an older anomaly or a count above 0.
export function attentionVisible(a: AttentionBand | null | undefined): boolean {
  if (!a) return false;
  return (a.alert_lines?.length ?? 0) > 0 || (a.open_anomalies?.length ?? 0) > 0 || (a.sessions_needing_grouping ?? 0) > 0 || (a.sessions_missing_driver ?? 0) > 0 || (a.sessions_missing_weather ?? 0) > 0;
}

// The values on a box with an inset: the lowest at the bottom, the highest at the top, a flat
// line through the middle when all are equal.
export function sparkline(values: readonly number[], width: number, height: number, inset: number): string {
  const min = Math.min(...values);
  const max = Math.max(...values);
  const w = width - 2 * inset;
  const h = height - 2 * inset;
  return values
    .map((v, i) => {
      const x = inset + (values.length === 1 ? w / 2 : (i / (values.length - 1)) * w);
      const y = max === min ? inset + h / 2 : inset + h - ((v - min) / (max - min)) * h;
      return `${x.toFixed(1)},${y.toFixed(1)}`;
    })
    .join(' ');
}

// The date and clock of an instant read as UTC, without converting to this computer's zone.
// A card's date and clock as the session list shows them: the logger's date and its own clock,
// no clock for a session without one (never midnight); the start read as UTC only when the
// answer has no date of its own.
// The track of a latest session's card as the sessions list writes it: a file whose track is not
// known is marked "Needs a track", as its row is.
export function cardTrack(s: Pick<LatestSession, 'track_name'>): { text: string; missing: boolean } | null {
  const name = s.track_name ?? '';
  if (name.trim() === '') return null;
  if (name.trim().toLowerCase() === 'unknown track') return { text: translator('sessions.list')('needsTrack'), missing: true };
  return { text: trackLabel({ track_name: name }), missing: false };
}

export function cardWhen(s: Pick<LatestSession, 'started_at' | 'session_date' | 'session_time'>): { date: string; hm: string | null } | null {
  const date = s.session_date && /^\d{4}-\d{2}-\d{2}$/.test(s.session_date) ? s.session_date : null;
  if (!date) return utcParts(s.started_at);
  return { date, hm: clockOf(s.session_time)?.slice(0, 5) ?? null };
}

export function utcParts(instant: string | null | undefined): { date: string; hm: string } | null {
  if (!instant) return null;
  const d = new Date(instant);
  if (Number.isNaN(d.getTime())) return null;
  const pad = (n: number) => String(n).padStart(2, '0');
  return { date: `${String(d.getUTCFullYear()).padStart(4, '0')}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`, hm: `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}` };
}

// The thumbnail's box of a track's satellite picture, and the tiles under it with their places in
// the box (px), the track's place in its middle.
const THUMB_W = 96;
const THUMB_H = 48;

export function thumbTiles(lat: number, lon: number, zoom = 16): { x: number; y: number; z: number; left: number; top: number }[] {
  const at = tileAt(lat, lon, zoom);
  const n = 2 ** zoom;
  // The box's top left in the zoom's whole picture, the place in its middle.
  const left = at.x * 256 + at.px - THUMB_W / 2;
  const top = at.y * 256 + at.py - THUMB_H / 2;
  const out: { x: number; y: number; z: number; left: number; top: number }[] = [];
  for (let ty = Math.floor(top / 256); ty <= Math.floor((top + THUMB_H - 1e-9) / 256); ty++) {
    if (ty < 0 || ty >= n) continue;
    for (let tx = Math.floor(left / 256); tx <= Math.floor((left + THUMB_W - 1e-9) / 256); tx++) {
      out.push({ x: ((tx % n) + n) % n, y: ty, z: zoom, left: Math.round(tx * 256 - left), top: Math.round(ty * 256 - top) });
    }
  }
  return out;
}

