// The session page's lap rules: the best lap, the flag laps, best sectors worked out from the
// sectors route, the rows of the laps table and the figures of the lap-times tile.
import type { BestSector, SessionDetailLap, SessionDetailSector, SessionSectors } from '@/lib/backend/types';
import { lapLabels } from '@/lib/format/sessions';

export const MAX_TICKED = 4;
export const NEAR_BEST_MS = 300;

function timed(lap: SessionDetailLap): boolean {
  return Number.isFinite(lap.lap_time_ms) && lap.lap_time_ms > 0;
}

// The fastest racing lap with a positive time; the first one wins a tie.
export function bestLap(laps: readonly SessionDetailLap[]): SessionDetailLap | null {
  let best: SessionDetailLap | null = null;
  for (const lap of laps) if (lap.lap_type === 'racing' && timed(lap) && (!best || lap.lap_time_ms < best.lap_time_ms)) best = lap;
  return best;
}

export interface FlagLaps {
  green: string | null;
  checkered: string | null;
}

// Green: the first racing lap when a formation lap exists. Chequered: the last racing lap when
// the session ends with an in-lap.
export function flagLaps(laps: readonly SessionDetailLap[]): FlagLaps {
  const racing = laps.filter((l) => l.lap_type === 'racing');
  const green = laps.some((l) => l.lap_type === 'formation') ? (racing[0]?.id ?? null) : null;
  const checkered = laps.length > 0 && laps[laps.length - 1]!.lap_type === 'in_lap' ? (racing[racing.length - 1]?.id ?? null) : null;
  return { green, checkered };
}

// Per sector number the smallest positive time of the sectors route; the earlier lap keeps a tie.
export function bestSectorsFrom(sectors: SessionSectors): BestSector[] {
  const best = new Map<number, BestSector>();
  for (const lap of sectors.laps ?? []) {
    for (const s of lap.sectors ?? []) {
      if (!(Number.isFinite(s.time_ms) && s.time_ms > 0)) continue;
      const held = best.get(s.sector_number);
      if (!held || s.time_ms < held.time_ms) best.set(s.sector_number, { sector_number: s.sector_number, time_ms: s.time_ms, lap_id: lap.lap_id, lap_number: lap.lap_number });
    }
  }
  return [...best.values()].sort((a, b) => a.sector_number - b.sector_number);
}

// The laps with sector times measured against the worked-out best sectors.
export function withSectorTimes(laps: readonly SessionDetailLap[], sectors: SessionSectors, best: readonly BestSector[]): SessionDetailLap[] {
  const byLap = new Map(sectors.laps.map((l) => [l.lap_id, l.sectors]));
  const bestOf = new Map(best.map((b) => [b.sector_number, b.time_ms]));
  return laps.map((lap) => {
    const own = byLap.get(lap.id);
    if (!own) return lap;
    const times: SessionDetailSector[] = own.map((s) => {
      const b = bestOf.get(s.sector_number);
      return {
        sector_number: s.sector_number,
        time_ms: s.time_ms,
        is_best: b !== undefined && s.time_ms === b,
        delta_to_best_ms: b === undefined ? null : s.time_ms - b,
      };
    });
    return { ...lap, sector_times: times };
  });
}

export interface LapRow {
  lap: SessionDetailLap;
  // The race number for race laps, else the long role name, else "Lap {n}".
  label: { kind: 'race'; n: number } | { kind: 'role'; role: string } | { kind: 'number'; n: number };
  timed: boolean;
  isBestTime: boolean;
  isBest: boolean;
  dnf: boolean;
  green: boolean;
  checkered: boolean;
  delta: number | null;
  sectors: (SessionDetailSector | null)[];
}

// The laps table's rows; `sectorCount` columns of sector cells, each sector taken by number.
export function lapRows(laps: readonly SessionDetailLap[], bestLapId: string | null, sectorCount: number): LapRow[] {
  const labels = lapLabels(laps);
  const flags = flagLaps(laps);
  const best = bestLap(laps);
  return laps.map((lap, i) => {
    const l = labels[i]!;
    const label: LapRow['label'] =
      l.raceNumber !== null ? { kind: 'race', n: l.raceNumber } : l.short !== null ? { kind: 'role', role: lap.lap_type } : { kind: 'number', n: lap.lap_number };
    const byNumber = new Map((lap.sector_times ?? []).map((s) => [s.sector_number, s]));
    return {
      lap,
      label,
      timed: timed(lap),
      isBestTime: bestLapId !== null && lap.id === bestLapId,
      isBest: best !== null && lap.id === best.id,
      dnf: lap.lap_type === 'dnf',
      green: flags.green === lap.id,
      checkered: flags.checkered === lap.id,
      delta: lap.lap_type === 'racing' ? lap.delta_to_best_ms : null,
      sectors: Array.from({ length: sectorCount }, (_, k) => byNumber.get(k + 1) ?? null),
    };
  });
}

export interface LapCounts {
  total: number;
  race: number;
  out: number;
  in: number;
}

export function lapCounts(laps: readonly SessionDetailLap[]): LapCounts {
  return {
    total: laps.length,
    race: laps.filter((l) => l.lap_type === 'racing' || l.lap_type === 'dnf').length,
    out: laps.filter((l) => l.lap_type === 'out_lap').length,
    in: laps.filter((l) => l.lap_type === 'in_lap').length,
  };
}

// How many timed racing laps lie within 0.3 s of the best.
export function nearBest(laps: readonly SessionDetailLap[]): { near: number; timed: number } {
  const racing = laps.filter((l) => l.lap_type === 'racing' && timed(l));
  const best = bestLap(laps);
  if (!best) return { near: 0, timed: racing.length };
  const near = racing.filter((l) => l.lap_time_ms <= best.lap_time_ms + NEAR_BEST_MS).length;
  return { near, timed: racing.length };
}

// Ticks or unticks a lap: only timed laps, at most four.
export function toggleTicked(ticked: readonly string[], lap: SessionDetailLap): string[] {
  if (ticked.includes(lap.id)) return ticked.filter((id) => id !== lap.id);
  if (!timed(lap) || ticked.length >= MAX_TICKED) return [...ticked];
  return [...ticked, lap.id];
}

// The race number of a lap (1-based among racing and DNF laps), or null.
export function raceNumberOf(laps: readonly SessionDetailLap[], lapId: string): number | null {
  const labels = lapLabels(laps);
  const i = laps.findIndex((l) => l.id === lapId);
  return i >= 0 ? labels[i]!.raceNumber : null;
}

export type NextTry = { kind: 'underMinute' } | { kind: 'minutes'; n: number } | { kind: 'hours'; n: number } | { kind: 'days'; n: number } | { kind: 'past' };

// The wait until the next try of the track name's lookup.
export function nextTryIn(at: string, nowMs: number): NextTry {
  const t = Date.parse(at);
  if (Number.isNaN(t) || t <= nowMs) return { kind: 'past' };
  const minutes = Math.floor((t - nowMs) / 60000);
  if (minutes < 1) return { kind: 'underMinute' };
  if (minutes < 60) return { kind: 'minutes', n: minutes };
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return { kind: 'hours', n: hours };
  return { kind: 'days', n: Math.floor(hours / 24) };
}
