// What the on-board overlay shows at a replay instant: the lap and its running time, the
// sector cells against the bests and the reference, the driver's name and the gauge scales.
import type { Band } from './timeline';

export type CellColour = 'purple' | 'green' | 'yellow' | 'grey';

export interface SectorCell {
  index: number;
  timeMs: number | null;
  colour: CellColour;
  bestMs: number | null;
}

export interface ShownLap {
  lap: number;
  runningMs: number | null;
  lapEndMs: number;
  frozen: boolean;
}

// In the session scope: the band under the cursor, or during the first min(2 s, half the
// band) of a band after the first, the previous band's lap frozen at its final time.
export function sessionScopeLap(
  bands: readonly Band[],
  cursor: number | null,
  lapTimeMs: (lap: number) => number | null,
): ShownLap | null {
  if (cursor === null || bands.length === 0) return null;
  let i = bands.findIndex((b) => b.end > cursor);
  if (i < 0) i = bands.length - 1;
  const band = bands[i]!;
  const hold = Math.min(2, (band.end - band.start) / 2);
  if (i > 0 && cursor - band.start < hold) {
    const prev = bands[i - 1]!;
    const own = lapTimeMs(prev.lap);
    const final = own !== null && own > 0 ? own : (prev.end - prev.start) * 1000;
    return { lap: prev.lap, runningMs: final, lapEndMs: (prev.end - prev.start) * 1000, frozen: true };
  }
  return { lap: band.lap, runningMs: Math.max(0, cursor - band.start) * 1000, lapEndMs: (band.end - band.start) * 1000, frozen: false };
}

export function sectorCells(input: {
  sectors: readonly (number | null)[];
  bests: readonly (number | null)[];
  reference: readonly (number | null)[] | null;
  count: number;
  runningMs: number | null;
  lapEndMs: number;
  racing: boolean;
}): SectorCell[] {
  const cells: SectorCell[] = [];
  let through = 0;
  const listed = input.sectors.length;
  for (let k = 0; k < input.count; k++) {
    const time = input.sectors[k] ?? null;
    const best = input.bests[k] ?? null;
    through += time ?? 0;
    const reach = k === listed - 1 ? Math.min(through, input.lapEndMs) : through;
    const shown = input.racing && input.runningMs !== null && time !== null && input.runningMs >= reach;
    let colour: CellColour = 'grey';
    if (shown) {
      const ref = input.reference?.[k] ?? null;
      if (best !== null && Math.abs(time - best) <= 0.5) colour = 'purple';
      else if (ref !== null) colour = time <= ref ? 'green' : 'yellow';
    }
    cells.push({ index: k + 1, timeMs: shown ? time : null, colour, bestMs: best });
  }
  return cells;
}

export interface OverlayLap {
  lap_number: number;
  lap_type?: string | null;
  lap_time_ms?: number | null;
  is_best_lap?: boolean;
}

// The session's best lap, the overlay's reference when the caller gives none: the lap marked
// best with a positive time, else the fastest racing lap with a positive time.
export function sessionBestLap<L extends OverlayLap>(laps: readonly L[]): L | null {
  const positive = (l: L) => typeof l.lap_time_ms === 'number' && Number.isFinite(l.lap_time_ms) && l.lap_time_ms > 0;
  const marked = laps.find((l) => l.is_best_lap === true && positive(l));
  if (marked) return marked;
  let best: L | null = null;
  for (const l of laps) {
    if ((l.lap_type || 'racing') === 'racing' && positive(l) && (best === null || l.lap_time_ms! < best.lap_time_ms!)) best = l;
  }
  return best;
}

// At most 16 characters: "{initial}. {other words}" when that fits, else 15 and "…".
export function shortDriverName(name: string | null | undefined): string {
  const clean = (name ?? '').normalize('NFC').trim().replace(/\s+/g, ' ');
  const chars = [...clean];
  if (chars.length <= 16) return clean;
  const words = clean.split(' ');
  if (words.length > 1) {
    const short = `${[...words[0]!][0]}. ${words.slice(1).join(' ')}`;
    if ([...short].length <= 16) return short;
  }
  return `${chars.slice(0, 15).join('')}…`;
}

export function speedScale(max: number | null): number {
  return Math.max(10, Math.ceil((max ?? 0) / 10) * 10);
}

export function rpmScale(max: number | null): number {
  return Math.max(1000, Math.ceil((max ?? 0) / 1000) * 1000);
}

export function litBars(value: number | null, scale: number): number {
  if (value === null || !(scale > 0)) return 0;
  let lit = 0;
  for (let bar = 0; bar < 12; bar++) if ((bar + 1) / 12 <= value / scale) lit = bar + 1;
  return lit;
}

// The index of the sample nearest to t (the earlier on a tie), or -1 without samples.
export function nearestIndex(times: readonly number[], t: number): number {
  if (times.length === 0) return -1;
  let lo = 0;
  let hi = times.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (times[mid]! < t) lo = mid + 1;
    else hi = mid;
  }
  if (lo > 0 && Math.abs(times[lo - 1]! - t) <= Math.abs(times[lo]! - t)) return lo - 1;
  return lo;
}

export function overlayScale(width: number): number {
  return Math.min(1, Math.max(0.7, width / 1120));
}

// What of the overlay a picture of this size has room for.
export interface OverlayParts {
  box: boolean;
  gauges: boolean;
  gCircle: boolean;
  temperatures: boolean;
}

export function overlayParts(width: number, height: number): OverlayParts {
  const gauges = width >= 400 && height >= 120;
  return { box: width >= 200 && height >= 100, gauges, gCircle: gauges && width >= 560, temperatures: gauges && width >= 720 };
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

// Where a video of this shape (width / height) shows its picture in a box of w × h when it is
// fitted whole: the bars beside or under it are no part of the picture. The picture is centred
// across the box and stands at `down` of the room under it (0 at the box's top, as the two-lap
// rows place it, 0.5 in the middle); an unknown shape fills the box.
export function shownPicture(w: number, h: number, shape: number | null | undefined, down = 0): Rect {
  const width = Math.max(0, w);
  const height = Math.max(0, h);
  if (!shape || !Number.isFinite(shape) || shape <= 0 || width === 0 || height === 0) return { left: 0, top: 0, width, height };
  if (width / height > shape) {
    const shown = height * shape;
    return { left: (width - shown) / 2, top: 0, width: shown, height };
  }
  const shown = width / shape;
  return { left: 0, top: (height - shown) * down, width, height: shown };
}

// The first finite value among `keys` of the sample nearest to t that carries one (the earlier
// on a tie): a trace whose rows alternate between logger and GPS values still reads a speed.
export function nearestValue(times: readonly number[], values: (i: number) => Record<string, unknown>, t: number, keys: readonly string[]): number | null {
  const at = nearestIndex(times, t);
  if (at < 0) return null;
  const read = (i: number): number | null => {
    const row = values(i);
    for (const k of keys) {
      const v = row[k];
      if (typeof v === 'number' && Number.isFinite(v)) return v;
    }
    return null;
  };
  let lo = at;
  let hi = at + 1;
  while (lo >= 0 || hi < times.length) {
    const dLo = lo >= 0 ? Math.abs(times[lo]! - t) : Infinity;
    const dHi = hi < times.length ? Math.abs(times[hi]! - t) : Infinity;
    if (dLo <= dHi) {
      const v = read(lo);
      if (v !== null) return v;
      lo--;
    } else {
      const v = read(hi);
      if (v !== null) return v;
      hi++;
    }
  }
  return null;
}
