// A lap's replay with its session's confirmed video: a clock over the lap, the video kept on
// it and the on-board overlay. Without a usable video the caller shows its own way to add one.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { api } from '@/lib/backend/api-client';
import { library } from '@/lib/backend/library';
import { createReplayClock, useClock, useClockKeys } from '@/lib/replay/clock';
import { nearestIndex, rpmScale, sectorCells, speedScale } from '@/lib/replay/onboard';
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
  useEffect(() => {
    let live = true;
    Promise.all([
      api.sessionVideo<VideoDescription>(props.sessionId).catch(() => null),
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
  }, [props.sessionId, props.lapNumber]);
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
      <ReplayVideoPanel video={video} clock={clock} instantAt={instantAt} drive={props.drive} overlay={overlay} />
      <TransportBar clock={clock} length={length} />
    </div>
  );
}
