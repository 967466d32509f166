// How a lap's trace is coloured on the satellite map: by speed within a band, in pieces of a few
// samples, or as one line on a dark casing without speeds.
import type { LatLon } from './geometry';
import type { MapLine } from './scene';
import { stroke, type LineSettings } from './strokes';

export interface Band {
  low: number;
  high: number;
}

function quantile(sorted: readonly number[], q: number): number {
  if (sorted.length === 0) return NaN;
  const at = (sorted.length - 1) * q;
  const lo = Math.floor(at);
  const hi = Math.ceil(at);
  return sorted[lo]! + (sorted[hi]! - sorted[lo]!) * (at - lo);
}

// The 2 % and 98 % quantiles of the positive finite speeds; the racing samples' when any are.
export function speedBand(speeds: readonly (number | null)[], racing?: readonly boolean[]): Band | null {
  const pick = (onlyRacing: boolean) => speeds.filter((v, i): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0 && (!onlyRacing || !!racing?.[i]));
  let values = racing && racing.some(Boolean) ? pick(true) : [];
  if (values.length === 0) values = pick(false);
  if (values.length === 0) return null;
  values.sort((a, b) => a - b);
  return { low: quantile(values, 0.02), high: quantile(values, 0.98) };
}

export function speedColour(speed: number, band: Band): string {
  const t = band.high === band.low ? 0.5 : Math.min(1, Math.max(0, (speed - band.low) / (band.high - band.low)));
  return `hsl(${(120 * t).toFixed(1)}, 100%, 50%)`;
}

const PIECE = 5;

// The trace's lines: speed pieces of 5 samples each by their mean speed, or casing and line.
export function traceLines(points: readonly LatLon[], speeds: readonly (number | null)[], band: Band | null, primary: string, settings: LineSettings): MapLine[] {
  if (points.length < 2) return [];
  if (!band) {
    const casing = stroke('plainLapCasing', settings);
    const line = stroke('plainLap', settings);
    return [
      { points, color: '#000000', width: casing.width, opacity: casing.opacity },
      { points, color: primary, width: line.width, opacity: line.opacity },
    ];
  }
  const s = stroke('speedLap', settings);
  const out: MapLine[] = [];
  for (let i = 0; i < points.length - 1; i += PIECE) {
    const end = Math.min(points.length - 1, i + PIECE);
    let sum = 0;
    let n = 0;
    for (let k = i; k < end; k++) {
      const v = speeds[k];
      if (typeof v === 'number' && Number.isFinite(v)) {
        sum += v;
        n++;
      }
    }
    out.push({ points: points.slice(i, end + 1), color: n > 0 ? speedColour(sum / n, band) : primary, width: s.width, opacity: s.opacity });
  }
  return out;
}

// A design token's colour as the page's theme sets it, for drawings that take no CSS variables.
export function tokenColour(name: string, fallback: string): string {
  if (typeof document === 'undefined') return fallback;
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v || fallback;
}
