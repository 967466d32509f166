// Display-only 25 Hz resampling of a 10 Hz trace, so that a kart glides on the map instead of
// jumping from fix to fix. The raw data is never changed; the switch is kept in local storage.
import { readText, writeText } from '@/lib/storage';

export const SMOOTH_KEY = 'velmora.replaySmooth';
export const SMOOTH_HZ = 25;
// A gap longer than this is a hole in the recording, not a step between two fixes.
const MAX_GAP_S = 1;

// On unless the stored value is "0".
export function readSmooth(): boolean {
  return readText(SMOOTH_KEY) !== '0';
}

export function writeSmooth(on: boolean): void {
  writeText(SMOOTH_KEY, on ? '1' : '0');
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// Points at every 1/25 s between consecutive points of `time`, the numbers of `keys`
// interpolated linearly (a key missing at either end stays missing), every other field taken
// from the earlier point. The original points stay in place.
export function resample<P extends object>(points: readonly P[], time: keyof P & string, keys: readonly string[], hz = SMOOTH_HZ): P[] {
  if (points.length < 2) return [...points];
  const step = 1 / hz;
  const out: P[] = [];
  for (let i = 0; i < points.length; i++) {
    const a = points[i]! as Record<string, unknown>;
    out.push(points[i]!);
    const b = points[i + 1] as Record<string, unknown> | undefined;
    if (!b) break;
    const ta = a[time];
    const tb = b[time];
    if (!finite(ta) || !finite(tb)) continue;
    const gap = tb - ta;
    if (!(gap > step * 1.5) || gap > MAX_GAP_S) continue;
    const n = Math.round(gap / step);
    for (let k = 1; k < n; k++) {
      const f = k / n;
      const p: Record<string, unknown> = { ...a, [time]: ta + gap * f };
      for (const key of keys) {
        const va = a[key];
        const vb = b[key];
        p[key] = finite(va) && finite(vb) ? va + (vb - va) * f : null;
      }
      out.push(p as P);
    }
  }
  return out;
}
