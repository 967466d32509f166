// Where the kart is at the replay's time on the lap page's map, and the maps between the
// clock's time and the charts' x axis.
import type { LapSample, MapKart, MapPoint } from '@/components/map/lap-map';

export interface GpsTrack {
  times: number[];
  lat: number[];
  lon: number[];
}

const fix = (r: LapSample) => typeof r.gps_lat === 'number' && typeof r.gps_lon === 'number' && Number.isFinite(r.gps_lat) && Number.isFinite(r.gps_lon) && (r.gps_lat !== 0 || r.gps_lon !== 0);

// The samples with a position, on the charts' x axis.
export function gpsTrack(rows: readonly LapSample[], times: readonly number[]): GpsTrack {
  const out: GpsTrack = { times: [], lat: [], lon: [] };
  rows.forEach((r, i) => {
    const t = times[i];
    if (t === undefined || !Number.isFinite(t) || !fix(r)) return;
    out.times.push(t);
    out.lat.push(r.gps_lat as number);
    out.lon.push(r.gps_lon as number);
  });
  return out;
}

// The last index whose time is at or before t, -1 before the first.
function before(times: readonly number[], t: number): number {
  let lo = 0;
  let hi = times.length - 1;
  let at = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (times[mid]! <= t) {
      at = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return at;
}

// The position at t: between the two fixes around it (smooth) or the nearest fix; outside
// the track the first or last fix.
export function positionAt(track: GpsTrack, t: number | null, smooth: boolean): MapPoint | null {
  const n = track.times.length;
  if (n === 0 || t === null || !Number.isFinite(t)) return null;
  const i = before(track.times, t);
  if (i < 0) return { lat: track.lat[0]!, lon: track.lon[0]! };
  if (i >= n - 1) return { lat: track.lat[n - 1]!, lon: track.lon[n - 1]! };
  const ta = track.times[i]!;
  const tb = track.times[i + 1]!;
  const f = tb > ta ? (t - ta) / (tb - ta) : 0;
  if (!smooth) {
    const k = f > 0.5 ? i + 1 : i;
    return { lat: track.lat[k]!, lon: track.lon[k]! };
  }
  return { lat: track.lat[i]! + (track.lat[i + 1]! - track.lat[i]!) * f, lon: track.lon[i]! + (track.lon[i + 1]! - track.lon[i]!) * f };
}

const TRAIL_POINTS = 300;

// The fixes of the last `seconds` before t, ending at the kart.
export function trailOf(track: GpsTrack, t: number, seconds: number, kart: MapPoint): MapPoint[] {
  if (!(seconds > 0)) return [];
  const end = before(track.times, t);
  if (end < 0) return [];
  let start = before(track.times, t - seconds) + 1;
  start = Math.max(0, start);
  const every = Math.max(1, Math.ceil((end - start + 1) / TRAIL_POINTS));
  const out: MapPoint[] = [];
  for (let i = start; i <= end; i += every) out.push({ lat: track.lat[i]!, lon: track.lon[i]! });
  out.push(kart);
  return out;
}

export function kartAt(track: GpsTrack, t: number | null, smooth: boolean, label: string | null, trailSeconds: number | null): MapKart | null {
  const at = positionAt(track, t, smooth);
  if (!at || t === null) return null;
  return { ...at, ...(label ? { label } : {}), ...(trailSeconds !== null ? { trail: trailOf(track, t, trailSeconds, at) } : {}) };
}

// A piecewise-linear map from one rising series to another (clock time → chart x), held at
// the ends.
export function linearMap(from: readonly number[], to: readonly number[]): (x: number) => number {
  return (x: number) => {
    const n = Math.min(from.length, to.length);
    if (n === 0) return x;
    const i = before(from, x);
    if (i < 0) return to[0]!;
    if (i >= n - 1) return to[n - 1]!;
    const a = from[i]!;
    const b = from[i + 1]!;
    return b > a ? to[i]! + ((to[i + 1]! - to[i]!) * (x - a)) / (b - a) : to[i]!;
  };
}
