// The kart tracks of the replays, built from a session's GPS track: a wild fix far from the
// circuit is dropped (else one fix 50 km away makes the map fit 50 km and the circuit a dot),
// and a trace recorded well below the replay's rate is filled in by linear interpolation so the
// kart glides instead of jumping from fix to fix. The raw GPS track itself is never changed.

export interface TrackPoint {
  elapsed_s: number;
  lat: number;
  lon: number;
}

// How far from the median latitude and longitude a fix may lie and still be the circuit's.
export const OUTLIER_DEG = 0.2;
// The replays' rate of samples per second.
export const KART_HZ = 25;
// A gap longer than this is a hole in the recording: nothing is invented across it.
const MAX_GAP_S = 1;

function median(values: number[]): number {
  values.sort((a, b) => a - b);
  const m = values.length >> 1;
  return values.length % 2 ? values[m]! : (values[m - 1]! + values[m]!) / 2;
}

const usable = (p: TrackPoint) => Number.isFinite(p.lat) && Number.isFinite(p.lon) && Number.isFinite(p.elapsed_s);

// With at least 3 points, only those within 0.2° of the median latitude and of the median
// longitude are kept, as long as at least 2 remain; otherwise the points stay as they are.
export function dropOutliers<P extends TrackPoint>(points: readonly P[]): P[] {
  const all = points.filter(usable);
  if (all.length < 3) return all;
  const lat = median(all.map((p) => p.lat));
  const lon = median(all.map((p) => p.lon));
  const kept = all.filter((p) => Math.abs(p.lat - lat) <= OUTLIER_DEG && Math.abs(p.lon - lon) <= OUTLIER_DEG);
  return kept.length >= 2 ? kept : all;
}

// The rate of the median step between consecutive samples; none without a forward step.
export function medianRate(points: readonly TrackPoint[]): number | null {
  const steps: number[] = [];
  for (let i = 1; i < points.length; i++) {
    const d = points[i]!.elapsed_s - points[i - 1]!.elapsed_s;
    if (d > 0 && Number.isFinite(d)) steps.push(d);
  }
  return steps.length > 0 ? 1 / median(steps) : null;
}

// Samples every 1/rate s by linear interpolation of `keys` (the position always), when the
// median step's rate is below 0.9 × the rate; a trace already near the rate is kept as it is.
// Every field that is not interpolated comes from the earlier sample; a key missing at either
// end stays missing. Each stretch between holes of the recording gets its own grid, so the
// kart never glides across a hole.
export function resampleTrack<P extends TrackPoint>(points: readonly P[], rate: number, keys: readonly string[] = []): P[] {
  const own = medianRate(points);
  if (own === null || !(rate > 0) || own >= 0.9 * rate) return [...points];
  const step = 1 / rate;
  const fields = ['lat', 'lon', ...keys.filter((k) => k !== 'lat' && k !== 'lon')];
  const out: P[] = [];
  let start = 0;
  for (let i = 1; i <= points.length; i++) {
    const hole = i === points.length || points[i]!.elapsed_s - points[i - 1]!.elapsed_s > MAX_GAP_S;
    if (!hole) continue;
    out.push(...gridOf(points.slice(start, i), step, fields));
    start = i;
  }
  return out;
}

function gridOf<P extends TrackPoint>(run: readonly P[], step: number, fields: readonly string[]): P[] {
  if (run.length < 2) return [...run];
  const t0 = run[0]!.elapsed_s;
  const last = run[run.length - 1]!;
  const out: P[] = [];
  let j = 0;
  for (let k = 0; ; k++) {
    const t = t0 + k * step;
    if (t > last.elapsed_s + 1e-9) break;
    while (j + 1 < run.length - 1 && run[j + 1]!.elapsed_s <= t) j++;
    const a = run[j]! as P & Record<string, unknown>;
    const b = run[j + 1]! as P & Record<string, unknown>;
    // A grid time on a recorded sample takes that sample whole.
    if (Math.abs(t - a.elapsed_s) < 1e-9 || Math.abs(t - b.elapsed_s) < 1e-9) {
      out.push(Math.abs(t - a.elapsed_s) < 1e-9 ? a : b);
      continue;
    }
    const span = b.elapsed_s - a.elapsed_s;
    const f = span > 0 ? Math.min(1, Math.max(0, (t - a.elapsed_s) / span)) : 0;
    const p: Record<string, unknown> = { ...(a as Record<string, unknown>), elapsed_s: t };
    for (const key of fields) {
      const va = a[key];
      const vb = b[key];
      p[key] = typeof va === 'number' && typeof vb === 'number' && Number.isFinite(va) && Number.isFinite(vb) ? va + (vb - va) * f : null;
    }
    out.push(p as P);
  }
  // The stretch ends where the recording does, on the grid or not.
  if (last.elapsed_s - out[out.length - 1]!.elapsed_s > 1e-9) out.push(last);
  return out;
}

// A session's GPS track as the replays draw it: outliers dropped, then resampled to `rate`
// when one is given.
export function kartTrackPoints<P extends TrackPoint>(points: readonly P[], rate: number | null, keys: readonly string[] = []): P[] {
  const kept = dropOutliers(points);
  return rate === null ? kept : resampleTrack(kept, rate, keys);
}
