// The lap page's lap list, sector crossings, sector bests and chart samples.
import { POSITION_CHANNELS, TABLE_KEYS, channelDisplays, defaultChannels, inTable, type ChannelDisplay } from '@/components/charts/model';
import type { LapSample } from '@/components/map/lap-map';
import { roleLabel } from '@/lib/replay/timeline';
import type { Translator } from '@/lib/i18n/catalogue';

export interface PageLap {
  id: string;
  lap_number: number;
  lap_time_ms: number;
  lap_type: string;
  is_best_lap?: boolean;
  sector_times?: { sector_number: number; time_ms: number }[] | null;
}

export type View = 'analysis' | 'split' | 'theater';

// The view the address asks for; a theater address without a video shows the split view.
export function viewOf(asked: string | null, hasVideo: boolean): View {
  if (asked === 'analysis' || asked === 'split') return asked;
  if (asked === 'theater') return hasVideo ? 'theater' : 'split';
  return hasVideo ? 'split' : 'analysis';
}

// The running sum of all but the last sector, in seconds, labelled "S{n}|S{n+1}".
export function sectorCrossings(times: readonly number[]): { x: number; label: string; sector: number }[] {
  const out: { x: number; label: string; sector: number }[] = [];
  let sum = 0;
  for (let i = 0; i < times.length - 1; i++) {
    sum += times[i]!;
    out.push({ x: sum / 1000, label: `S${i + 1}|S${i + 2}`, sector: i + 2 });
  }
  return out;
}

export interface SectorBest {
  time: number;
  lapId: string;
}

// The best of each sector: the smallest positive time over all laps, the earlier lap winning
// a tie; null for a sector without any.
export function sectorBests(laps: readonly { id: string; lap_number: number; sectors: readonly number[] }[], count: number): (SectorBest | null)[] {
  const ordered = [...laps].sort((a, b) => a.lap_number - b.lap_number);
  const out: (SectorBest | null)[] = [];
  for (let k = 0; k < count; k++) {
    let best: SectorBest | null = null;
    for (const lap of ordered) {
      const t = lap.sectors[k];
      if (typeof t === 'number' && Number.isFinite(t) && t > 0 && (best === null || t < best.time)) best = { time: t, lapId: lap.id };
    }
    out.push(best);
  }
  return out;
}

export function theoreticalBest(bests: readonly (SectorBest | null)[]): number | null {
  if (bests.length === 0 || bests.some((b) => b === null)) return null;
  return bests.reduce((s, b) => s + b!.time, 0);
}

function seconds(time: string | number): number {
  if (typeof time === 'number') return time;
  const ms = Date.parse(time);
  return Number.isNaN(ms) ? NaN : ms / 1000;
}

// Samples with a time, as seconds since the first, with their channel values.
export function lapSeries(samples: readonly LapSample[]): { xs: number[]; rows: LapSample[] } {
  const rows = samples.filter((s) => s.time !== undefined && s.time !== null && Number.isFinite(seconds(s.time)));
  const zero = rows.length > 0 ? seconds(rows[0]!.time) : 0;
  return { xs: rows.map((s) => seconds(s.time) - zero), rows };
}

// The channels of the lap chart: the session's list (table channels by the table, the logger's
// own unit winning), else every table channel in the data; "gps_speed" first when the data has
// it and the list lacks it.
export function lapChannels(list: readonly { key: string; name?: string | null; unit?: string | null }[] | null, rows: readonly LapSample[]): ChannelDisplay[] {
  const present = new Set<string>();
  for (const r of rows.slice(0, 50)) for (const [k, v] of Object.entries(r)) if (typeof v === 'number') present.add(k);
  let base = list && list.length > 0 ? list.filter((c) => !POSITION_CHANNELS.has(c.key) && c.key !== 'time' && c.key !== 'distance') : TABLE_KEYS.filter((k) => present.has(k)).map((key) => ({ key }));
  if (present.has('gps_speed') && !base.some((c) => c.key === 'gps_speed')) base = [{ key: 'gps_speed' }, ...base];
  return channelDisplays(base, true).map((d) => (inTable(d.key) ? d : d));
}

// The channels a chart shows: the user's own choice (or the one remembered for the session)
// while any of it is offered, else the default of what is offered now. The default is worked
// out again as the offer grows, so a channel that comes with samples read later (GPS speed)
// is among the first ones whenever the samples arrive.
export function shownChannels(own: readonly string[] | null, offered: readonly ChannelDisplay[], fallback: number): string[] {
  const kept = own?.filter((k) => offered.some((d) => d.key === k)) ?? [];
  if (kept.length > 0) return kept;
  return defaultChannels(offered.map((d) => ({ key: d.key, unit: d.unit })), fallback);
}

// A chip's toggle over what is shown; the last chosen channel stays on.
export function toggledChannels(shown: readonly string[], key: string, offered: readonly ChannelDisplay[]): string[] {
  if (shown.includes(key)) return shown.length > 1 ? shown.filter((k) => k !== key) : [...shown];
  return offered.map((d) => d.key).filter((k) => k === key || shown.includes(k));
}

export interface LapIndicator {
  text: string;
  role: string | null;
  flag: 'green' | 'chequered' | null;
}

// "LAP {n}" and the role for a race lap, the full label alone otherwise. The role reads as the
// timeline's bands do: a racing lap is "Flying" outside race and heat sessions.
export function lapIndicator(
  lap: { lap_type: string },
  raceNumber: number | null,
  fullLabel: string,
  flag: LapIndicator['flag'],
  sessionType: string | null | undefined,
  texts: { indicator(n: string): string; roles: Translator },
): LapIndicator {
  if (raceNumber === null) return { text: fullLabel.toUpperCase(), role: null, flag };
  return { text: texts.indicator(String(raceNumber)), role: roleLabel(lap.lap_type, sessionType, texts.roles), flag };
}

const speedOf = (r: Record<string, unknown> | undefined) => {
  const v = typeof r?.speed === 'number' ? r.speed : typeof r?.gps_speed === 'number' ? r.gps_speed : null;
  return v !== null && Number.isFinite(v) ? v : null;
};

// The lowest speed (or GPS speed) of the lap: from its own samples when they are read, else
// from the points of the whole session that belong to it.
export function lapMinSpeed(
  samples: readonly LapSample[],
  session: { points: readonly { channels?: Record<string, number | null> }[]; bands: readonly { lap_number: number; start_index: number; end_index: number }[] } | null,
  lapNumber: number | null,
): number | null {
  let min: number | null = null;
  const take = (v: number | null) => {
    if (v !== null && (min === null || v < min)) min = v;
  };
  if (samples.length > 0) {
    for (const r of samples) take(speedOf(r));
    return min;
  }
  const band = session && lapNumber !== null ? session.bands.find((b) => b.lap_number === lapNumber) : undefined;
  if (!session || !band) return null;
  for (let i = Math.max(0, band.start_index); i <= Math.min(band.end_index, session.points.length - 1); i++) take(speedOf(session.points[i]!.channels));
  return min;
}

export function hasGps(rows: readonly LapSample[]): boolean {
  return rows.some((r) => typeof r.gps_lat === 'number' && typeof r.gps_lon === 'number' && (r.gps_lat !== 0 || r.gps_lon !== 0));
}

// The range chips of the whole-session chart.
export type Range = 'full' | 'lap' | 'three';
type Window = [number, number];

// A window moved inside the session, no wider than it.
export function clamp(w: Window, duration: number): Window {
  const width = Math.min(w[1] - w[0], duration);
  const start = Math.min(Math.max(0, w[0]), Math.max(0, duration - width));
  return [start, start + width];
}

// The window of a range chip around the playhead x: the lap under it with 2 s each side, or a
// window as long as the previous, current and next lap, centred on it; inside the session.
export function rangeWindow(range: Range, x: number, spans: readonly Window[], duration: number): Window | null {
  if (range === 'full' || spans.length === 0) return null;
  let i = spans.findIndex(([a, b]) => x >= a && x <= b);
  if (i < 0) {
    // Between two laps or off the ends: the lap that starts next, else the last.
    i = spans.findIndex(([a]) => a > x);
    if (i < 0) i = spans.length - 1;
  }
  const [start, end] = spans[i]!;
  // The lap's window is cut at the session's ends; the three laps' is moved inside it.
  if (range === 'lap') return [Math.max(0, start - 2), Math.min(duration, end + 2)];
  const width = spans[Math.min(spans.length - 1, i + 1)]![1] - spans[Math.max(0, i - 1)]![0];
  return clamp([x - width / 2, x + width / 2], duration);
}

