// Race progress of karts on one wall clock: completed race laps plus the fraction of the
// current one, the standings with a passing tolerance, the gaps and the race phases.
import { decimalPoint } from '@/lib/format/locale-numbers';
import { fixed } from '@/lib/format/numbers';
import { counted, translator, type Translator } from '@/lib/i18n/catalogue';
import { median, type Band } from './timeline';

export interface KartPoint {
  elapsed_s: number;
  lat: number;
  lon: number;
  lap_number: number;
  lap_type?: string | null;
  dist?: number | null;
}

export interface ProgressTable {
  wall: number[];
  progress: number[];
  hasRacing: boolean;
  // Before the first race lap: the distance from the first sample, and its total.
  preRace: { count: number; cumulative: number[]; total: number } | null;
}

interface LapRun {
  lap: number;
  type: string;
  from: number;
  to: number; // inclusive
  race: number | null;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function lapRuns(points: readonly KartPoint[]): LapRun[] {
  const runs: LapRun[] = [];
  let n = 0;
  points.forEach((p, i) => {
    const last = runs[runs.length - 1];
    if (last && last.lap === p.lap_number) {
      last.to = i;
      return;
    }
    const type = p.lap_type ?? 'racing';
    const race = type === 'racing' || type === 'dnf' ? ++n : null;
    runs.push({ lap: p.lap_number, type, from: i, to: i, race });
  });
  return runs;
}

function gpsStep(a: KartPoint, b: KartPoint, cosLat: number): number {
  const dy = (b.lat - a.lat) * 111320;
  const dx = (b.lon - a.lon) * 111320 * cosLat;
  return Math.hypot(dx, dy);
}

export function progressTable(points: readonly KartPoint[], offset: number): ProgressTable {
  const runs = lapRuns(points);
  const cosLat = points.length ? Math.cos((points[0]!.lat * Math.PI) / 180) : 1;
  const hasRace = runs.some((r) => r.race !== null);
  const bases = runs.map((r, i) => {
    if (r.race !== null) return r.race;
    if (!hasRace) return i;
    const next = runs.slice(i + 1).find((x) => x.race !== null);
    if (next) return next.race! - 1;
    const seen = runs.slice(0, i).filter((x) => x.race !== null);
    return seen[seen.length - 1]!.race! + 1;
  });
  // Distances into each lap and each lap's length, by `dist` when it rises over the lap.
  const into: number[] = new Array(points.length).fill(0);
  const lengths: { len: number; byDist: boolean }[] = runs.map((r) => {
    const a = points[r.from]!.dist;
    const b = points[r.to]!.dist;
    if (finite(a) && finite(b) && b > a) {
      let lastFinite = a;
      for (let i = r.from; i <= r.to; i++) {
        const d = points[i]!.dist;
        if (finite(d)) lastFinite = d;
        into[i] = lastFinite - a;
      }
      return { len: b - a, byDist: true };
    }
    let sum = 0;
    for (let i = r.from; i <= r.to; i++) {
      if (i > r.from) sum += gpsStep(points[i - 1]!, points[i]!, cosLat);
      into[i] = sum;
    }
    return { len: sum, byDist: false };
  });
  if (runs.length > 0) {
    const last = lengths[lengths.length - 1]!;
    const others = lengths.slice(0, -1).filter((l) => l.byDist === last.byDist && l.len > 0).map((l) => l.len);
    const m = median(others);
    last.len = m !== null ? m : last.len > 0 ? last.len : 1;
  }
  const progress: number[] = [];
  runs.forEach((r, k) => {
    const len = lengths[k]!.len;
    for (let i = r.from; i <= r.to; i++) {
      const frac = len > 0 ? Math.min(0.999, Math.max(0, into[i]! / len)) : 0;
      progress.push(bases[k]! + frac);
    }
  });
  for (let i = 1; i < progress.length; i++) progress[i] = Math.max(progress[i]!, progress[i - 1]!);

  let preRace: ProgressTable['preRace'] = null;
  const firstRace = runs.findIndex((r) => r.race !== null);
  if (firstRace > 0) {
    const count = runs[firstRace]!.from;
    const cumulative: number[] = [];
    let total = 0;
    for (let i = 0; i < count; i++) {
      if (i > 0) {
        const a = points[i - 1]!;
        const b = points[i]!;
        total += finite(a.dist) && finite(b.dist) && b.dist >= a.dist ? b.dist - a.dist : gpsStep(a, b, cosLat);
      }
      cumulative.push(total);
    }
    // The gap up to the first race lap's first sample.
    const a = points[count - 1]!;
    const b = points[count]!;
    total += finite(a.dist) && finite(b.dist) && b.dist >= a.dist ? b.dist - a.dist : gpsStep(a, b, cosLat);
    preRace = { count, cumulative, total };
  }
  return { wall: points.map((p) => offset + p.elapsed_s), progress, hasRacing: hasRace, preRace };
}

// Karts line up before the start by their remaining distance to the first race lap.
export function applyPreRace(tables: ProgressTable[]): number {
  const c = Math.max(0, ...tables.map((t) => t.preRace?.total ?? 0));
  if (!(c > 0)) return 0;
  for (const t of tables) {
    if (!t.preRace) continue;
    const { count, cumulative, total } = t.preRace;
    for (let i = 0; i < count; i++) {
      const v = Math.min(0.999, Math.max(0, (c - (total - cumulative[i]!)) / c));
      t.progress[i] = i > 0 ? Math.max(v, t.progress[i - 1]!) : v;
    }
  }
  return c;
}

export function progressAt(t: ProgressTable, wall: number): { progress: number; active: boolean } {
  const n = t.wall.length;
  if (n === 0 || wall < t.wall[0]!) return { progress: 0, active: false };
  if (wall >= t.wall[n - 1]!) return { progress: t.progress[n - 1]!, active: wall === t.wall[n - 1]! };
  let i = 0;
  while (t.wall[i + 1]! <= wall) i++;
  const span = t.wall[i + 1]! - t.wall[i]!;
  const f = span > 0 ? (wall - t.wall[i]!) / span : 0;
  return { progress: t.progress[i]! + f * (t.progress[i + 1]! - t.progress[i]!), active: true };
}

export function wallAtProgress(t: ProgressTable, p: number): number | null {
  const n = t.progress.length;
  if (n === 0 || p < t.progress[0]! || p > t.progress[n - 1]!) return null;
  for (let i = 0; i < n; i++) {
    if (t.progress[i] === p) return t.wall[i]!;
    if (i + 1 < n && t.progress[i + 1]! > p) {
      const f = (p - t.progress[i]!) / (t.progress[i + 1]! - t.progress[i]!);
      return t.wall[i]! + f * (t.wall[i + 1]! - t.wall[i]!);
    }
  }
  return t.wall[n - 1]!;
}

export interface StandingRow {
  kart: number;
  position: number;
  lapsBehind: number;
  gap: number | null;
  active: boolean;
}

// Ranks the karts at a wall time; `previous` is the order of the last computation (kart
// indexes), kept unless a kart leads another by the tolerance.
export function standings(tables: readonly ProgressTable[], wall: number, previous: readonly number[] | null, preRaceC: number): StandingRow[] {
  const at = tables.map((t) => progressAt(t, wall));
  const anyRacing = tables.some((t) => t.hasRacing);
  const ranked = tables.map((_, i) => i).filter((i) => !anyRacing || tables[i]!.hasRacing);
  const rest = tables.map((_, i) => i).filter((i) => anyRacing && !tables[i]!.hasRacing);
  const sorted = [...ranked].sort((a, b) => at[b]!.progress - at[a]!.progress || a - b);
  let order: number[];
  if (previous) {
    const kept = previous.filter((k) => ranked.includes(k));
    const added = sorted.filter((k) => !kept.includes(k));
    const remaining = [...kept, ...added];
    order = [];
    const tolerance = (a: number, b: number) =>
      preRaceC > 0 && at[a]!.progress < 1 && at[b]!.progress < 1 ? 3 / preRaceC : 0.002;
    while (remaining.length > 0) {
      const pick = remaining.findIndex((k) => !remaining.some((o) => o !== k && at[o]!.progress - at[k]!.progress >= tolerance(o, k)));
      order.push(remaining.splice(pick < 0 ? 0 : pick, 1)[0]!);
    }
  } else order = sorted;
  const leader = order[0];
  const rows: StandingRow[] = order.map((k, i) => {
    let gap: number | null = null;
    if (i > 0 && leader !== undefined && at[k]!.active && at[leader]!.active) {
      const w = wallAtProgress(tables[leader]!, at[k]!.progress);
      if (w !== null) {
        gap = wall - w;
        if (gap > -0.5 && gap < 0) gap = 0;
      }
    }
    const behind = leader === undefined ? 0 : Math.max(0, Math.floor(at[leader]!.progress - at[k]!.progress));
    return { kart: k, position: i + 1, lapsBehind: behind, gap, active: at[k]!.active };
  });
  for (const k of rest) rows.push({ kart: k, position: rows.length + 1, lapsBehind: 0, gap: null, active: at[k]!.active });
  return rows;
}

// The race texts come from `desktop.replayRace` in the page's language; callers may hand in
// their own translator.
const raceTexts = (): Translator => translator('desktop.replayRace');

export function gapText(row: StandingRow | null | undefined, t: Translator = raceTexts()): string {
  if (!row || !row.active) return '-';
  if (row.position === 1) return t('leader');
  if (row.lapsBehind >= 1) return t('lapsBehind', counted(row.lapsBehind));
  if (row.gap === null) return '-';
  return t('gap', { gap: `${row.gap < 0 ? '' : '+'}${decimalPoint(fixed(row.gap, 1))}` });
}

// A kart's own lap bands on the wall clock.
export function kartBands(points: readonly KartPoint[], offset: number): Band[] {
  const runs = lapRuns(points);
  return runs.map((r, i) => ({
    lap: r.race ?? -(i + 1),
    role: r.type,
    raceLap: r.race,
    start: offset + points[r.from]!.elapsed_s,
    end: runs[i + 1] ? offset + points[runs[i + 1]!.from]!.elapsed_s : offset + points[r.to]!.elapsed_s,
  }));
}

export interface KartPhases {
  bands: Band[];
  start: number;
  end: number;
  green: number | null;
  finish: number | null;
  dnf: number | null;
}

export function kartPhases(bands: Band[]): KartPhases | null {
  if (bands.length === 0) return null;
  const race = bands.filter((b) => b.raceLap !== null);
  const last = race[race.length - 1];
  const afterLast = last ? bands[bands.indexOf(last) + 1] : undefined;
  return {
    bands,
    start: bands[0]!.start,
    end: bands[bands.length - 1]!.end,
    green: race[0]?.start ?? null,
    finish: last && afterLast?.role === 'in_lap' ? last.end : null,
    dnf: last && last.role === 'dnf' ? last.start : null,
  };
}

export function kartPhaseTag(p: KartPhases | null, t: number, tr: Translator = raceTexts()): string | null {
  if (!p || t < p.start || t > p.end) return null;
  if (p.dnf !== null && t >= p.dnf) return tr('tagDnf');
  if (p.finish !== null && t >= p.finish && t < p.finish + 5) return tr('tagFinish');
  const band = p.bands.find((b) => t >= b.start && t < b.end) ?? p.bands[p.bands.length - 1]!;
  if (band.raceLap !== null) return tr('tagLap', { n: String(band.raceLap) });
  return tr(band.role === 'in_lap' ? 'tagIn' : band.role === 'out_lap' ? 'tagOut' : 'tagFormation');
}

export function racePhase(bands: readonly Band[], t: number, green: number | null, finishes: readonly number[], tr: Translator = raceTexts()): string | null {
  if (bands.length === 0 || t < bands[0]!.start || t > bands[bands.length - 1]!.end) return null;
  const first = finishes.length ? Math.min(...finishes) : null;
  const lastFinish = finishes.length ? Math.max(...finishes) : null;
  if (green !== null && t >= green && t < Math.min(green, first ?? Infinity) + 10 && (first === null || t < first)) return tr('start');
  if (first !== null && t >= first && t < lastFinish! + 5) return tr('checkered');
  const band = bands.find((b) => t >= b.start && t < b.end) ?? bands[bands.length - 1]!;
  if (band.raceLap !== null) return tr('lap', { n: String(band.raceLap) });
  return tr(band.role === 'in_lap' ? 'inLap' : 'formationLap');
}

// The Compare legend's gap of a lap's session to the race leader: "Leader" for the leader,
// else the time gap with its sign (green when negative, red otherwise); nothing without one.
export function legendGap(row: StandingRow | null | undefined, t: Translator = raceTexts()): { text: string; tone: 'leader' | 'ahead' | 'behind' } | null {
  if (!row || !row.active) return null;
  if (row.position === 1) return { text: t('leader'), tone: 'leader' };
  if (row.gap === null || !Number.isFinite(row.gap)) return null;
  return { text: t('gap', { gap: `${row.gap < 0 ? '-' : '+'}${decimalPoint(fixed(Math.abs(row.gap), 1))}` }), tone: row.gap < 0 ? 'ahead' : 'behind' };
}
