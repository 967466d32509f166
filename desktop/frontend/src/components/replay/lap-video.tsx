// The lap page's video: its session's saved video read once, and the replay video panel kept on
// the page's clock with the on-board overlay, over one lap or over the whole session's timeline.
import { useEffect, useMemo, useState } from 'react';
import { api } from '@/lib/backend/api-client';
import { library } from '@/lib/backend/library';
import { readSessionVideo, useSessionVideoVersion } from '@/lib/backend/session-video';
import { useClock, type ReplayClock } from '@/lib/replay/clock';
import { lapLabels, lapNumberLabel } from '@/lib/format/sessions';
import { useT } from '@/lib/i18n/provider';
import type { Translator } from '@/lib/i18n/catalogue';
import { nearestValue, rpmScale, sectorCells, sessionBestLap, sessionScopeLap, speedScale, type OverlayLap } from '@/lib/replay/onboard';
import { sectorBests, timelineToSession, type LapStarts, type SessionTimeline, type TracePoint } from '@/lib/replay/timeline';
import { anchorTimeBase, usableSavedVideo, type VideoDescription } from '@/lib/replay/video-sync';
import type { LocalPlayer } from '@/components/video/local-player';
import type { OverlayInputs } from './onboard-overlay';
import { ReplayVideoPanel, type DriveState } from './video-panel';

export interface ReplayVideoState {
  // The saved video when it is usable for a replay, else null.
  video: VideoDescription | null;
  // The saved description as read, usable or not (the sync drawer starts from it).
  saved: VideoDescription | null;
  gpsStartMs: number | null;
  trace: TracePoint[];
  drive: DriveState;
}

// The session's saved video and its GPS trace, read once per session; `revision` reads again.
export function useReplayVideo(sessionId: string, revision = 0): ReplayVideoState | 'loading' {
  const [state, setState] = useState<ReplayVideoState | 'loading'>('loading');
  const [drive, setDrive] = useState<DriveState>({ reachable: true, volume: null });
  const version = useSessionVideoVersion(sessionId);
  useEffect(() => {
    let live = true;
    Promise.all([
      readSessionVideo<VideoDescription>(sessionId).catch(() => null),
      api.json<{ gps_start_utc?: string | null; points?: TracePoint[] }>(`/sessions/${encodeURIComponent(sessionId)}/gps-track`, 'Failed', { query: { v: 2 } }).catch(() => null),
    ]).then(([video, gps]) => {
      if (!live) return;
      const start = gps?.gps_start_utc ? Date.parse(gps.gps_start_utc) : NaN;
      setState({ video: video && usableSavedVideo(video) ? video : null, saved: video ?? null, gpsStartMs: Number.isFinite(start) ? start : null, trace: gps?.points ?? [], drive: { reachable: true, volume: null } });
    });
    library.info().then((f) => live && setDrive({ reachable: f.video_reachable !== false, volume: f.video_volume_name ?? null }), () => undefined);
    return () => {
      live = false;
    };
  }, [sessionId, revision, version]);
  return useMemo(() => (state === 'loading' ? state : { ...state, drive }), [state, drive]);
}

// A saved video replaced by the sync drawer's answer, usable or not.
export function withSaved(state: ReplayVideoState, saved: VideoDescription | null): ReplayVideoState {
  return { ...state, saved, video: saved && usableSavedVideo(saved) ? saved : null };
}

interface PanelPlacement {
  // The page decides where the panel sits (split and theater views).
  locked?: boolean;
  suspended?: boolean;
  capture?: boolean;
  onSettings?(): void;
  onPlayer?(player: LocalPlayer | null): void;
}

export interface LapVideoProps extends PanelPlacement {
  clock: ReplayClock;
  loaded: ReplayVideoState & { video: VideoDescription };
  lapNumber: number;
  lapTimeMs: number;
  lapLabel: string;
  racing: boolean;
  driver: string | null;
  // Every lap of the session: the overlay's reference is its best lap.
  lapList: readonly OverlayLap[];
  sectors: SectorTimes;
  // The lap's samples: seconds from the lap's start and their channel values.
  samples: readonly { t: number; values: Record<string, unknown> }[];
}

const SPEED = ['speed', 'gps_speed'];
const CHT = ['cht', 'head_temp', 'cylinder_head_temp', 'headtemp'];
const EGT = ['egt', 'exhaust_temp'];

function seriesMax(count: number, row: (i: number) => Record<string, unknown>, keys: readonly string[]): number {
  let max = 0;
  for (let i = 0; i < count; i++) {
    const r = row(i);
    for (const k of keys) {
      const v = r[k];
      if (typeof v === 'number' && Number.isFinite(v)) {
        if (v > max) max = v;
        break;
      }
    }
  }
  return max;
}

// The sector times of every lap of the session and the session's sector count.
export interface SectorTimes {
  laps: readonly { lap_number: number; sectors: readonly (number | null)[] }[];
  count: number;
}

interface Reference {
  inputs: NonNullable<OverlayInputs['reference']>;
  sectors: readonly (number | null)[] | null;
}

// The session's best lap with its full label, its driver and its sector times.
function sessionReference(lapList: readonly OverlayLap[], sectors: SectorTimes, driver: string | null, t: Translator): Reference | null {
  const sorted = [...lapList].sort((a, b) => a.lap_number - b.lap_number);
  const best = sessionBestLap(sorted);
  if (!best) return null;
  const label = lapLabels(sorted, { t })[sorted.indexOf(best)]!.full;
  return { inputs: { timeMs: best.lap_time_ms!, label, driver }, sectors: sectors.laps.find((l) => l.lap_number === best.lap_number)?.sectors ?? null };
}

type PanelBody = Pick<Parameters<typeof ReplayVideoPanel>[0], 'video' | 'clock' | 'instantAt' | 'drive' | 'overlay'>;

// The lap page's panel, lap or session scope, where the page places it.
function placedPanel(place: PanelPlacement, body: PanelBody) {
  return (
    <ReplayVideoPanel
      {...body}
      surface="lap-inline"
      locked={place.locked ?? false}
      suspended={place.suspended ?? false}
      capture={place.capture ?? false}
      {...(place.onSettings ? { onSettings: place.onSettings } : {})}
      {...(place.onPlayer ? { onPlayer: place.onPlayer } : {})}
    />
  );
}

// The gauges at the cursor: each from the nearest row that carries a value for it.
function gaugesAt(times: readonly number[], row: (i: number) => Record<string, unknown>, time: number, maxima: { speed: number; rpm: number }, hasLatG: boolean): OverlayInputs['gauges'] {
  const at = (keys: readonly string[]) => nearestValue(times, row, time, keys);
  return {
    speed: at(SPEED),
    speedScale: speedScale(maxima.speed),
    rpm: at(['rpm']),
    rpmScale: rpmScale(maxima.rpm),
    latG: at(['lat_g']),
    lonG: at(['lon_g']),
    hasLatG,
    water: at(['water_temp']),
    cht: at(CHT),
    egt: at(EGT),
  };
}

export function LapVideoPanel(props: LapVideoProps) {
  const { video, gpsStartMs, trace, drive } = props.loaded;
  const lapStart = useMemo(() => {
    const own = trace.filter((p) => p.lap_number === props.lapNumber).map((p) => p.elapsed_s);
    return own.length ? Math.min(...own) : 0;
  }, [trace, props.lapNumber]);
  const base = anchorTimeBase(video.anchors ?? [], gpsStartMs);
  const instantAt = useMemo(() => (base === null ? null : (t: number) => base + (lapStart + t) * 1000), [base, lapStart]);
  const time = useClock(props.clock, (s) => s.time);
  const series = useMemo(() => {
    const times = props.samples.map((s) => s.t);
    const row = (i: number) => props.samples[i]!.values;
    return { times, row, maxima: { speed: seriesMax(times.length, row, SPEED), rpm: seriesMax(times.length, row, ['rpm']) }, hasLatG: props.samples.some((s) => typeof s.values.lat_g === 'number') };
  }, [props.samples]);
  // The labels follow a switch of language.
  const tLabels = useT('sessions.lapLabels');
  const reference = useMemo(() => sessionReference(props.lapList, props.sectors, props.driver, tLabels), [props.lapList, props.sectors, props.driver, tLabels]);
  const bests = useMemo(() => sectorBests(props.sectors.laps.map((l) => l.sectors), props.sectors.count), [props.sectors]);
  const own = useMemo(() => props.sectors.laps.find((l) => l.lap_number === props.lapNumber)?.sectors ?? [], [props.sectors, props.lapNumber]);
  const overlay = useMemo<OverlayInputs>(
    () => ({
      driver: props.driver,
      lapLabel: props.lapLabel,
      racing: props.racing,
      runningMs: time * 1000,
      reference: reference?.inputs ?? null,
      cells: sectorCells({ sectors: own, bests, reference: reference?.sectors ?? null, count: props.sectors.count, runningMs: time * 1000, lapEndMs: props.lapTimeMs, racing: props.racing }),
      gauges: gaugesAt(series.times, series.row, time, series.maxima, series.hasLatG),
    }),
    [time, series, props.driver, props.lapLabel, props.racing, own, bests, reference, props.sectors.count, props.lapTimeMs],
  );
  return placedPanel(props, { video, clock: props.clock, instantAt, drive, overlay });
}

export interface SessionVideoProps extends PanelPlacement {
  clock: ReplayClock;
  loaded: ReplayVideoState & { video: VideoDescription };
  timeline: SessionTimeline;
  starts: LapStarts;
  lapList: readonly OverlayLap[];
  sectors: SectorTimes;
  driver: string | null;
}

// The whole session's replay with its video: the timeline of all laps, hidden roles cut out.
export function SessionVideoPanel(props: SessionVideoProps) {
  const { video, gpsStartMs, drive } = props.loaded;
  const { timeline, starts } = props;
  const lapList = useMemo(() => [...props.lapList].sort((a, b) => a.lap_number - b.lap_number), [props.lapList]);
  const base = anchorTimeBase(video.anchors ?? [], gpsStartMs);
  const instantAt = useMemo(() => (base === null ? null : (t: number) => base + timelineToSession(t, timeline.bands, starts) * 1000), [base, timeline.bands, starts]);
  const tLabels = useT('sessions.lapLabels');
  const labels = useMemo(() => lapLabels(lapList, { t: tLabels }), [lapList, tLabels]);
  const time = useClock(props.clock, (s) => s.time);
  const series = useMemo(() => {
    const times = timeline.points.map((p) => p.t);
    const row = (i: number) => timeline.points[i]! as Record<string, unknown>;
    return { times, row, maxima: { speed: seriesMax(times.length, row, SPEED), rpm: seriesMax(times.length, row, ['rpm']) }, hasLatG: timeline.points.some((p) => typeof p.lat_g === 'number') };
  }, [timeline]);
  const reference = useMemo(() => sessionReference(lapList, props.sectors, props.driver, tLabels), [lapList, props.sectors, props.driver, tLabels]);
  const bests = useMemo(() => sectorBests(props.sectors.laps.map((l) => l.sectors), props.sectors.count), [props.sectors]);
  const overlay = useMemo<OverlayInputs | null>(() => {
    const lapTime = (n: number) => lapList.find((l) => l.lap_number === n)?.lap_time_ms ?? null;
    const shown = sessionScopeLap(timeline.bands, time, lapTime);
    if (!shown) return null;
    const idx = lapList.findIndex((l) => l.lap_number === shown.lap);
    const role = idx >= 0 ? (lapList[idx]!.lap_type || 'racing') : 'racing';
    const racing = role === 'racing';
    const own = props.sectors.laps.find((l) => l.lap_number === shown.lap)?.sectors ?? [];
    return {
      driver: props.driver,
      lapLabel: idx >= 0 ? labels[idx]!.full : lapNumberLabel(shown.lap),
      racing,
      runningMs: shown.runningMs,
      reference: reference?.inputs ?? null,
      cells: sectorCells({ sectors: own, bests, reference: reference?.sectors ?? null, count: props.sectors.count, runningMs: shown.runningMs, lapEndMs: shown.lapEndMs, racing }),
      gauges: gaugesAt(series.times, series.row, time, series.maxima, series.hasLatG),
    };
  }, [time, timeline, lapList, labels, props.driver, props.sectors, bests, reference, series]);
  return placedPanel(props, { video, clock: props.clock, instantAt, drive, overlay });
}
