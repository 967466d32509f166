// A lap's replay with its session's confirmed video: a clock over the lap, the video kept on
// it and the on-board overlay. Without a usable video the caller shows its own way to add one.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { api } from '@/lib/backend/api-client';
import { library } from '@/lib/backend/library';
import { readSessionVideo, useSessionVideoVersion } from '@/lib/backend/session-video';
import { createReplayClock, useClock, useClockKeys } from '@/lib/replay/clock';
import { lapLabels, lapNumberLabel } from '@/lib/format/sessions';
import { nearestIndex, rpmScale, sectorCells, sessionScopeLap, speedScale } from '@/lib/replay/onboard';
import { buildSessionTimeline, flagLaps, flagTimes, gpsLapStarts, timelineToSession, type SampleAnswer, type TracePoint } from '@/lib/replay/timeline';
import { anchorTimeBase, usableSavedVideo, type VideoDescription } from '@/lib/replay/video-sync';
import type { OverlayInputs } from './onboard-overlay';
import { TransportBar } from './transport-bar';
import { ReplayVideoPanel, type DriveState } from './video-panel';

export interface LapVideoProps {
  sessionId: string;
  lapNumber: number;
  lapTimeMs: number;
  lapLabel: string;
  racing: boolean;
  driver: string | null;
  sectors: readonly (number | null)[];
  sectorBests: readonly (number | null)[];
  // The lap's samples: seconds from the lap's start and their channel values.
  samples: readonly { t: number; values: Record<string, unknown> }[];
  fallback: ReactNode;
}

interface Loaded {
  video: VideoDescription;
  gpsStartMs: number | null;
  lapStart: number;
}

export function LapVideo(props: LapVideoProps) {
  const [loaded, setLoaded] = useState<Loaded | null | 'loading'>('loading');
  const [drive, setDrive] = useState<DriveState>({ reachable: true, volume: null });
  const version = useSessionVideoVersion(props.sessionId);
  useEffect(() => {
    let live = true;
    Promise.all([
      readSessionVideo<VideoDescription>(props.sessionId).catch(() => null),
      api.json<{ gps_start_utc?: string | null; points?: { elapsed_s: number; lap_number: number }[] }>(`/sessions/${encodeURIComponent(props.sessionId)}/gps-track`, 'Failed', { query: { v: 2 } }).catch(() => null),
    ]).then(([video, gps]) => {
      if (!live) return;
      if (!video || !usableSavedVideo(video)) return setLoaded(null);
      const own = (gps?.points ?? []).filter((p) => p.lap_number === props.lapNumber).map((p) => p.elapsed_s);
      setLoaded({ video, gpsStartMs: gps?.gps_start_utc ? Date.parse(gps.gps_start_utc) : null, lapStart: own.length ? Math.min(...own) : 0 });
    });
    library.info().then((f) => live && setDrive({ reachable: f.video_reachable !== false, volume: f.video_volume_name ?? null }), () => undefined);
    return () => {
      live = false;
    };
  }, [props.sessionId, props.lapNumber, version]);
  if (loaded === 'loading') return null;
  if (!loaded) return <>{props.fallback}</>;
  return <LapVideoReady {...props} loaded={loaded} drive={drive} />;
}

function LapVideoReady(props: LapVideoProps & { loaded: Loaded; drive: DriveState }) {
  const clock = useMemo(createReplayClock, []);
  const length = Math.max(0, props.lapTimeMs / 1000);
  useEffect(() => clock.setLength(length), [clock, length]);
  useEffect(() => () => clock.stop(), [clock]);
  useClockKeys(clock, 10, true);
  const { video, gpsStartMs, lapStart } = props.loaded;
  const base = anchorTimeBase(video.anchors ?? [], gpsStartMs);
  const instantAt = useMemo(() => (base === null ? null : (t: number) => base + (lapStart + t) * 1000), [base, lapStart]);
  const time = useClock(clock, (s) => s.time);
  const overlay = useMemo<OverlayInputs>(() => {
    const times = props.samples.map((s) => s.t);
    const at = nearestIndex(times, time);
    const values = at >= 0 ? props.samples[at]!.values : {};
    const num = (keys: string[]) => {
      for (const k of keys) {
        const v = values[k];
        if (typeof v === 'number' && Number.isFinite(v)) return v;
      }
      return null;
    };
    const max = (keys: string[]) => Math.max(0, ...props.samples.map((s) => keys.map((k) => s.values[k]).find((v): v is number => typeof v === 'number' && Number.isFinite(v)) ?? 0));
    return {
      driver: props.driver,
      lapLabel: props.lapLabel,
      racing: props.racing,
      runningMs: time * 1000,
      reference: null,
      cells: sectorCells({ sectors: props.sectors, bests: props.sectorBests, reference: null, count: props.sectors.length, runningMs: time * 1000, lapEndMs: props.lapTimeMs, racing: props.racing }),
      gauges: {
        speed: num(['speed', 'gps_speed']),
        speedScale: speedScale(max(['speed', 'gps_speed'])),
        rpm: num(['rpm']),
        rpmScale: rpmScale(max(['rpm'])),
        latG: num(['lat_g']),
        lonG: num(['lon_g']),
        hasLatG: props.samples.some((s) => typeof s.values.lat_g === 'number'),
        water: num(['water_temp']),
        cht: num(['cht', 'head_temp', 'cylinder_head_temp', 'headtemp']),
        egt: num(['egt', 'exhaust_temp']),
      },
    };
  }, [time, props.samples, props.driver, props.lapLabel, props.racing, props.sectors, props.sectorBests, props.lapTimeMs]);
  return (
    <div className="lap-video">
      <ReplayVideoPanel video={video} clock={clock} instantAt={instantAt} drive={props.drive} overlay={overlay} surface="lap" />
      <TransportBar clock={clock} length={length} />
    </div>
  );
}

export interface SessionVideoProps {
  sessionId: string;
  answer: SampleAnswer;
  lapList: readonly { lap_number: number; lap_type?: string | null; lap_time_ms?: number | null; is_best_lap?: boolean }[];
  sessionType: string | null;
  driver: string | null;
  fallback: ReactNode;
}

const ALL_ROLES = ['racing', 'out_lap', 'in_lap', 'formation', 'dnf'];

// The whole session's replay with its video: the timeline of all laps, hidden roles cut out.
export function SessionVideo(props: SessionVideoProps) {
  const [state, setState] = useState<{ video: VideoDescription; gpsStartMs: number | null; trace: TracePoint[] } | null | 'loading'>('loading');
  const [drive, setDrive] = useState<DriveState>({ reachable: true, volume: null });
  const version = useSessionVideoVersion(props.sessionId);
  useEffect(() => {
    let live = true;
    Promise.all([
      readSessionVideo<VideoDescription>(props.sessionId).catch(() => null),
      api.json<{ gps_start_utc?: string | null; points?: TracePoint[] }>(`/sessions/${encodeURIComponent(props.sessionId)}/gps-track`, 'Failed', { query: { v: 2 } }).catch(() => null),
    ]).then(([video, gps]) => {
      if (!live) return;
      if (!video || !usableSavedVideo(video)) return setState(null);
      setState({ video, gpsStartMs: gps?.gps_start_utc ? Date.parse(gps.gps_start_utc) : null, trace: gps?.points ?? [] });
    });
    library.info().then((f) => live && setDrive({ reachable: f.video_reachable !== false, volume: f.video_volume_name ?? null }), () => undefined);
    return () => {
      live = false;
    };
  }, [props.sessionId, version]);
  if (state === 'loading') return null;
  if (!state) return <>{props.fallback}</>;
  return <SessionVideoReady {...props} {...state} drive={drive} />;
}

function SessionVideoReady(props: SessionVideoProps & { video: VideoDescription; gpsStartMs: number | null; trace: TracePoint[]; drive: DriveState }) {
  const [visible, setVisible] = useState<ReadonlySet<string>>(new Set(ALL_ROLES));
  const lapList = useMemo(() => [...props.lapList].sort((a, b) => a.lap_number - b.lap_number), [props.lapList]);
  const timeline = useMemo(() => buildSessionTimeline(props.answer, visible, lapList), [props.answer, visible, lapList]);
  const starts = useMemo(() => gpsLapStarts(props.trace, props.answer.data ?? [], true), [props.trace, props.answer]);
  const clock = useMemo(createReplayClock, []);
  useEffect(() => clock.setLength(timeline.length), [clock, timeline.length]);
  useEffect(() => () => clock.stop(), [clock]);
  useClockKeys(clock, 10, true);
  const base = anchorTimeBase(props.video.anchors ?? [], props.gpsStartMs);
  const instantAt = useMemo(() => (base === null ? null : (t: number) => base + timelineToSession(t, timeline.bands, starts) * 1000), [base, timeline.bands, starts]);
  const labels = useMemo(() => lapLabels(lapList), [lapList]);
  const best = lapList.find((l) => l.is_best_lap)?.lap_number ?? null;
  const time = useClock(clock, (s) => s.time);
  const overlay = useMemo<OverlayInputs | null>(() => {
    const lapTime = (n: number) => lapList.find((l) => l.lap_number === n)?.lap_time_ms ?? null;
    const shown = sessionScopeLap(timeline.bands, time, lapTime);
    if (!shown) return null;
    const idx = lapList.findIndex((l) => l.lap_number === shown.lap);
    const role = idx >= 0 ? (lapList[idx]!.lap_type ?? 'racing') : 'racing';
    const at = nearestIndex(timeline.points.map((p) => p.t), time);
    const point = at >= 0 ? timeline.points[at]! : null;
    const num = (keys: string[]) => {
      for (const k of keys) {
        const v = point?.[k];
        if (typeof v === 'number' && Number.isFinite(v)) return v;
      }
      return null;
    };
    const max = (keys: string[]) => Math.max(0, ...timeline.points.map((p) => keys.map((k) => p[k]).find((v): v is number => typeof v === 'number' && Number.isFinite(v)) ?? 0));
    return {
      driver: props.driver,
      lapLabel: idx >= 0 ? labels[idx]!.full : lapNumberLabel(shown.lap),
      racing: role === 'racing',
      runningMs: shown.runningMs,
      reference: null,
      cells: [],
      gauges: {
        speed: num(['speed', 'gps_speed']),
        speedScale: speedScale(max(['speed', 'gps_speed'])),
        rpm: num(['rpm']),
        rpmScale: rpmScale(max(['rpm'])),
        latG: num(['lat_g']),
        lonG: num(['lon_g']),
        hasLatG: timeline.points.some((p) => typeof p.lat_g === 'number'),
        water: num(['water_temp']),
        cht: num(['cht', 'head_temp', 'cylinder_head_temp', 'headtemp']),
        egt: num(['egt', 'exhaust_temp']),
      },
    };
  }, [time, timeline, lapList, labels, props.driver]);
  const flags = flagTimes(timeline.bands, flagLaps(lapList));
  return (
    <div className="lap-video">
      <ReplayVideoPanel video={props.video} clock={clock} instantAt={instantAt} drive={props.drive} overlay={overlay} surface="session" />
      <TransportBar
        clock={clock}
        length={timeline.length}
        bands={timeline.bands}
        roles={ALL_ROLES.filter((r) => (props.answer.laps ?? []).some((l) => (l.lap_type ?? 'racing') === r))}
        visibleRoles={visible}
        onToggleRole={(r) =>
          setVisible((v) => {
            const next = new Set(v);
            if (next.has(r)) next.delete(r);
            else next.add(r);
            return next;
          })
        }
        flagTimes={flags}
        sessionType={props.sessionType}
        bestLap={best}
      />
    </div>
  );
}
