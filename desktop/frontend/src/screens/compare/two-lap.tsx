// The two-lap video workspace: the top (reference) and bottom (comparison) laps' on-board
// videos on one shared clock, aligned from the start line, from a gate or at the same place.
import * as Popover from '@radix-ui/react-popover';
import { Pause, Play, SlidersHorizontal, StepBack, StepForward } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useRouter } from '@/frame/router';
import { stepFrames, type Chapter } from '@/components/video/frames';
import type { LocalPlayer } from '@/components/video/local-player';
import { playableChapters, useLocalPlayer } from '@/components/video/use-local-player';
import { useVideoFollower } from '@/components/replay/follower';
import { OnboardOverlay, type OverlayInputs } from '@/components/replay/onboard-overlay';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { Segmented } from '@/components/ui/segmented';
import { api } from '@/lib/backend/api-client';
import { errorText, invoke } from '@/lib/backend/commands';
import { ReplayVideoUnavailableError } from '@/lib/backend/errors';
import { library } from '@/lib/backend/library';
import { pagesApi } from '@/lib/backend/pages-api';
import { lapLabels, lapNumberLabel } from '@/lib/format/sessions';
import { useT } from '@/lib/i18n/provider';
import { aimGate, canSaveGate, drawnGate, gateColour, gateHint, gateRecord, gateVerdict, placeGate } from '@/lib/map/gates';
import type { LatLon, Line } from '@/lib/map/geometry';
import { numberText } from '@/lib/format/locale-numbers';
import { createReplayClock, seek, seekBy, SPEEDS, toggle, useClock, type ClockState, type ReplayClock } from '@/lib/replay/clock';
import { nearestIndex, rpmScale, sectorCells, sessionBestLap, shownPicture, speedScale, type Rect } from '@/lib/replay/onboard';
import {
  CONTEXT_CHOICES,
  clockAtChartX,
  extendTimeline,
  gateChoices,
  lineHeadingAt,
  liveDeltaText,
  makeSection,
  pairTimeline,
  pastSectionExit,
  playerRate,
  sectionTimeline,
  topDistanceAt,
  workspaceClockText,
  type Section,
  type AlignMode,
  type ExtendedTimeline,
  type GateChoice,
  type GateOptionsAnswer,
  type LapPair,
} from '@/lib/replay/pair-timeline';
import { sectorBests } from '@/lib/replay/timeline';
import { cachedLapReads, readRowTrace, traceLine, traceReach, type RowTrace, type TraceRead, type TelemetryRow } from '@/lib/replay/context-rows';
import { anchorPoints, anchorTimeBase, makeMapping, statusText, usableSavedVideo, type VideoDescription } from '@/lib/replay/video-sync';
import { addShift, NO_SHIFT, useGpsShifts, type Shift } from '@/lib/map/gps-shifts';
import type { Range } from './chart-model';
import type { CursorStore } from './cursor';
import { PairMap, type PairMapRow } from './pair-map';
import { RotationControl, useTrackRotation } from '@/components/map/track-rotation';
import type { PlayheadLink } from './playhead';
import type { AlignBy, CompareLap } from './model';
import { rowMessage } from './row-message';

const ROW_COLOURS = ['#3b82f6', '#ef4444'] as const;
const ROW_NAMES = ['Top', 'Bottom'] as const;

interface RowSession {
  pilot?: string | null;
  laps: { id: string; lap_number: number; lap_time_ms: number | null; lap_type?: string | null; is_best_lap?: boolean }[];
}

interface RowData {
  session: RowSession;
  gpsStartMs: number | null;
  lapStartElapsed: number;
  video: VideoDescription | null;
  videoProblem: string | null;
  sectors: (number | null)[][];
  sectorCount: number;
  lapSectors: (number | null)[];
  // Every lap's sector times by lap id, for the overlay's reference lap.
  sectorsById: ReadonlyMap<string, (number | null)[]>;
}

type RowLoad = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; data: RowData };

function useRow(lap: CompareLap | undefined): RowLoad {
  const [load, setLoad] = useState<RowLoad>({ state: 'loading' });
  useEffect(() => {
    if (!lap) return;
    let live = true;
    setLoad({ state: 'loading' });
    const id = lap.session_id;
    const optional = <T,>(p: Promise<T>) => p.then((v) => v, () => null);
    Promise.all([
      api.getSession<RowSession>(id),
      optional(api.json<{ gps_start_utc?: string | null; points?: { elapsed_s: number; lap_number: number }[] }>(`/sessions/${encodeURIComponent(id)}/gps-track`, 'Failed', { query: { v: 2 } })),
      api.sessionVideo<VideoDescription>(id).then(
        (v) => ({ video: v, problem: null as string | null }),
        (e: unknown) => ({ video: null, problem: e instanceof ReplayVideoUnavailableError && e.reason === 'not_on_computer' ? 'not_on_computer' : 'failed' }),
      ),
      optional(api.json<{ laps?: { lap_id: string; sectors: { sector_number: number; time_ms: number }[] | null }[] }>(`/sessions/${encodeURIComponent(id)}/sectors`, 'Failed')),
    ])
      .then(([session, gps, video, sectors]) => {
        if (!live) return;
        const points = gps?.points ?? [];
        const own = points.filter((p) => p.lap_number === lap.lap_number).map((p) => p.elapsed_s);
        const count = Math.max(0, ...(sectors?.laps ?? []).map((l) => l.sectors?.length ?? 0));
        const byLap = (sectors?.laps ?? []).map((l) => Array.from({ length: count }, (_, k) => (l.sectors ?? []).find((s) => s.sector_number === k + 1)?.time_ms ?? null));
        const mine = (sectors?.laps ?? []).findIndex((l) => l.lap_id === lap.lap_id);
        setLoad({
          state: 'ready',
          data: {
            session,
            gpsStartMs: gps?.gps_start_utc ? Date.parse(gps.gps_start_utc) : null,
            lapStartElapsed: own.length ? Math.min(...own) : 0,
            video: video.video,
            videoProblem: video.problem,
            sectors: byLap,
            sectorCount: count,
            lapSectors: mine >= 0 ? byLap[mine]! : [],
            sectorsById: new Map((sectors?.laps ?? []).map((l, i) => [l.lap_id, byLap[i]!])),
          },
        });
      })
      // An answer that cannot be read fails the row as a failed read does.
      .catch(() => live && setLoad({ state: 'failed' }));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one read per session and lap: a new object of the same lap does not read again
  }, [lap?.session_id, lap?.lap_id]);
  return load;
}

type TraceLoad = { state: 'loading' } | TraceRead;

// The row's picked lap and its context laps, read again when the lap or the context changes;
// the last answer stays on screen while a wider context is read.
function useRowTrace(lap: CompareLap | undefined, load: RowLoad, before: number, after: number, read: (lapId: string) => Promise<readonly TelemetryRow[]>): TraceLoad {
  const [got, setGot] = useState<{ lapId: string; load: TraceLoad } | null>(null);
  const laps = load.state === 'ready' ? load.data.session.laps : null;
  const lapId = lap?.lap_id;
  const lapNumber = lap?.lap_number;
  useEffect(() => {
    if (lapId === undefined || lapNumber === undefined || !laps) return;
    let live = true;
    void readRowTrace(laps, { id: lapId, lap_number: lapNumber }, before, after, read).then((r) => live && setGot({ lapId, load: r }));
    return () => {
      live = false;
    };
  }, [lapId, lapNumber, laps, before, after, read]);
  return got && lap && got.lapId === lap.lap_id ? got.load : { state: 'loading' };
}

type PairLoad = { state: 'idle' | 'loading' } | { state: 'failed'; error: string } | { state: 'ready'; pair: LapPair };

export interface WorkspaceLink {
  // The segment drawn on the comparison charts and the axis they show.
  segment: Range | null;
  alignBy: AlignBy;
  // The charts' cursor, moved to the top row's position while the workspace clock runs.
  cursor: CursorStore;
  // The charts' playhead: the top row's position, and seeks from the charts.
  playhead?: PlayheadLink;
}

// `reading` is the state of the track's sessions, which give the rows their laps; the rows wait
// while their laps' data is missing.
export function TwoLapWorkspace({
  laps,
  trackId,
  side,
  link,
  mapSlot,
  active = true,
  reading = null,
}: {
  laps: readonly CompareLap[];
  trackId: string;
  side: boolean;
  link?: WorkspaceLink;
  mapSlot?: HTMLElement | null;
  active?: boolean;
  reading?: 'reading' | 'failed' | 'waiting' | null;
}) {
  const tr = useT('compare.videoSection');
  const t = useT('compare.twoLap');
  const top = laps[0];
  const bottom = laps[1];
  const rows = [useRow(top), useRow(bottom)] as const;
  const ts = useT('compare.videoSection');
  const [mode, setMode] = useState<AlignMode>('start');
  const [gates, setGates] = useState<GateChoice[] | null>(null);
  const [gateNotice, setGateNotice] = useState<string | null>(null);
  const [gateKey, setGateKey] = useState('');
  const [gateRevision, setGateRevision] = useState(0);
  const [pair, setPair] = useState<PairLoad>({ state: 'idle' });
  const [independent, setIndependent] = useState(false);
  const [before, setBefore] = useState(5);
  const [after, setAfter] = useState(5);
  const clock = useMemo(createReplayClock, []);
  const readLap = useMemo(() => cachedLapReads((id) => pagesApi.lapTelemetry(id)), []);
  const traces = [useRowTrace(top, rows[0], before, after, readLap), useRowTrace(bottom, rows[1], before, after, readLap)] as const;
  const trace0 = traces[0].state === 'ready' ? traces[0].trace : null;
  const trace1 = traces[1].state === 'ready' ? traces[1].trace : null;
  const tm = useT('compare.pairMap');
  // The two sessions' GPS shifts: the lines are drawn with them and gates wait for them.
  const shifts = useGpsShifts([top?.session_id, bottom?.session_id].filter((id): id is string => !!id));
  const shiftsReady = !!top && [top, bottom].every((l) => !l || shifts.entries.has(l.session_id));
  // The first row whose shift read failed: its sentence replaces the loading notes, with a retry.
  const shiftFailure = shiftsReady
    ? null
    : ([top, bottom].map((l) => (l ? { sessionId: l.session_id, error: shifts.errors.get(l.session_id) } : null)).find((x) => x && x.error !== undefined) ?? null);
  const effective = (id: string | undefined): Shift => {
    const e = id ? shifts.entries.get(id) : undefined;
    return e ? addShift(e.track, e.own) : NO_SHIFT;
  };
  const shiftKey = [top, bottom].map((l) => JSON.stringify(effective(l?.session_id))).join('|');
  const trackShift: Shift = (top && shifts.entries.get(top.session_id)?.track) || NO_SHIFT;
  const mapRows = useMemo<PairMapRow[]>(
    () =>
      [top, bottom].flatMap((lap, i) => {
        if (!lap) return [];
        // Until the row's own telemetry is in (or when it failed), the compared lap alone.
        const trace = i === 0 ? trace0 : trace1;
        const row = trace ? shiftedTraceLine(trace, effective(lap.session_id), ROW_COLOURS[i]!) : lapLine(lap, effective(lap.session_id), ROW_COLOURS[i]!);
        return [row];
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the shifts enter through their key
    [top, bottom, shiftKey, trace0, trace1],
  );
  const [drawing, setDrawing] = useState(false);
  const [draft, setDraft] = useState<Line | null>(null);
  const [gateName, setGateName] = useState('');
  const [gateError, setGateError] = useState<string | null>(null);
  const [gateBusy, setGateBusy] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [drive, setDrive] = useState<{ reachable: boolean; volume: string | null }>({ reachable: true, volume: null });
  // The track's stored rotation: the control appears once it has been read.
  const [storedRotation, setStoredRotation] = useState<{ state: 'loading' } | { state: 'failed' } | { state: 'ready'; deg: number | null }>({ state: 'loading' });
  useEffect(() => {
    let live = true;
    setStoredRotation({ state: 'loading' });
    api.trackViewPrefs(trackId).then(
      (prefs) => live && setStoredRotation({ state: 'ready', deg: typeof prefs?.rotation_deg === 'number' && Number.isFinite(prefs.rotation_deg) ? prefs.rotation_deg : null }),
      () => live && setStoredRotation({ state: 'failed' }),
    );
    return () => {
      live = false;
    };
  }, [trackId]);
  const rotation = useTrackRotation(trackId, storedRotation.state === 'ready' ? storedRotation.deg : null, tm('rotationSaveFailed'));

  useEffect(() => {
    library.info().then((f) => setDrive({ reachable: f.video_reachable !== false, volume: f.video_volume_name ?? null }), () => undefined);
  }, []);

  // Gate choices for the track and the top row's session.
  useEffect(() => {
    if (!top) return;
    let live = true;
    const line = top.data.filter((p) => p.gps_lat !== null && p.gps_lon !== null).map((p) => ({ lat: p.gps_lat as number, lon: p.gps_lon as number }));
    invoke<GateOptionsAnswer>('gate_options', { trackId, sessionId: top.session_id }).then(
      (answer) => {
        if (!live) return;
        setGates(gateChoices(answer ?? {}, (lat, lon) => lineHeadingAt(line, lat, lon)));
        setGateNotice(answer?.sector_notice ?? null);
      },
      () => live && setGates([]),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the choices follow the top row's session and shift; a new object of the same lap does not ask again
  }, [trackId, top?.session_id, gateRevision, shiftKey.split('|')[0]]);

  const gate = gates?.find((g) => g.key === gateKey) ?? null;
  useEffect(() => {
    if (!top || !bottom) return;
    if (mode === 'gate' && (!gate || !shiftsReady)) {
      setPair({ state: 'idle' });
      return;
    }
    let live = true;
    setPair({ state: 'loading' });
    const query: Record<string, string | number> = { reference: top.lap_id, comparison: bottom.lap_id };
    if (mode === 'gate' && gate) Object.assign(query, { gate_lat: gate.line.lat, gate_lon: gate.line.lon, gate_heading: gate.line.heading_deg, gate_width: gate.line.width_m });
    api.json<LapPair>('/compare/pair', t('pairFailed'), { query }).then(
      (p) => live && setPair({ state: 'ready', pair: p }),
      (e: unknown) => live && setPair({ state: 'failed', error: e instanceof Error ? e.message : t('pairFailed') }),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the pair is asked again for other laps, mode or gate, and for other shifts in gate mode; new objects of the same ones, or a new language, do not ask again
  }, [top?.lap_id, bottom?.lap_id, mode, gate?.key, gate?.line.lat, gate?.line.lon, gate?.line.heading_deg, shiftsReady, mode === 'gate' ? shiftKey : '']);

  const result = pair.state === 'ready' ? pairTimeline(pair.pair, mode) : null;
  const lapTimeline = result?.ok ? result.timeline : null;

  // A segment on the charts becomes a section once both rows can play it; the axis it was
  // drawn on is kept so that switching the axis drops it.
  const segment = link?.segment ?? null;
  const alignBy = link?.alignBy ?? 'distance';
  const segmentAxis = useRef<{ segment: Range | null; axis: AlignBy }>({ segment: null, axis: alignBy });
  if (segmentAxis.current.segment !== segment) segmentAxis.current = { segment, axis: alignBy };
  const drawnOn = segmentAxis.current.axis;
  const sectionResult = useMemo(
    () =>
      segment && lapTimeline && pair.state === 'ready' && !independent && drawnOn === alignBy
        ? makeSection(pair.pair, segment, alignBy, trace0 && trace1 ? [trace0.selected, trace1.selected] : undefined)
        : null,
    [segment, lapTimeline, pair, independent, drawnOn, alignBy, trace0, trace1],
  );
  const section: Section | null = sectionResult?.ok ? sectionResult.section : null;
  const sectionNotice = segment && independent ? ts('resync') : sectionResult && !sectionResult.ok ? ts('seam') : null;
  const timeline = useMemo(() => (section && pair.state === 'ready' ? sectionTimeline(pair.pair, section) : lapTimeline), [section, pair, lapTimeline]);
  // The clock widens as far as the context rows that were read reach; a section replays its
  // own stretch only, with no context laps around it.
  const [[before0, after0], [before1, after1]] = section ? [[0, 0] as [number, number], [0, 0] as [number, number]] : [traceReach(trace0), traceReach(trace1)];
  const ext = useMemo(
    () => (timeline ? extendTimeline(timeline, [before0, before1], [after0, after1], section ? undefined : [trace0?.coverage ?? null, trace1?.coverage ?? null]) : null),
    [timeline, before0, after0, before1, after1, section, trace0, trace1],
  );
  const duration = timeline?.duration ?? 0;
  // The clock counts from the start of the widened range; 0 on it is `-offset`.
  const offset = ext?.start ?? 0;
  const span = ext ? ext.end - ext.start : 0;
  useEffect(() => {
    clock.setLength(span);
    clock.setLoop(section ? [0, span] : null);
    clock.apply((s) => ({ ...s, time: -offset, isPlaying: false, isActive: false, seekRevision: s.seekRevision + 1 }));
  }, [clock, span, offset, mode, gateKey, top?.lap_id, bottom?.lap_id, section]);

  // The charts' playhead: the top row's time, or on the distance axis the top lap's distance.
  const cursor = link?.cursor;
  useEffect(() => {
    if (!cursor || !active) return;
    const follow = () => {
      const c = clock.get();
      if (!c.isActive || !ext) return;
      const t = c.time + offset;
      if (!ext.available(0, t)) return cursor.setBase(null);
      const rowTime = ext.rowTimes(t)[0];
      cursor.setBase(alignBy === 'time' ? rowTime : pair.state === 'ready' ? topDistanceAt(pair.pair, rowTime) : null);
    };
    follow();
    const off = clock.subscribe(follow);
    return () => {
      off();
      if (clock.get().isActive) cursor.setBase(null);
    };
  }, [clock, cursor, ext, offset, alignBy, pair, active]);
  useEffect(() => () => clock.stop(), [clock]);

  // A hidden workspace stays mounted but holds still: the clock pauses and each video goes
  // back to the shared clock.
  useEffect(() => {
    if (active) return;
    clock.stop();
    setIndependent(false);
  }, [active, clock]);

  const problem =
    pair.state === 'failed'
      ? pair.error
      : sectionNotice
        ? sectionNotice
      : result && !result.ok
        ? result.problem
        : mode === 'gate' && gate && !shiftsReady
          ? (shiftFailure?.error ?? tm('correctionsLoading'))
        : mode === 'gate' && gates && gates.length === 0
          ? t('noGate')
          : mode === 'gate' && !gate
            ? t('chooseGateHint')
            : null;
  const topRate = rows[0].state === 'ready' ? rows[0].data.video?.local_frame_rate : null;
  const fps = topRate && topRate > 0 ? topRate : 30;

  // Back on the shared clock both videos seek to where it stands.
  const resync = () => {
    setIndependent(false);
    clock.apply((s) => ({ ...s, seekRevision: s.seekRevision + 1 }));
  };

  useWorkspaceKeys(clock, fps, active && !independent && span > 1e-9);

  // The charts' playhead stands at the top row's position; a seek there becomes the clock
  // time that shows the top row at that place.
  const playhead = link?.playhead;
  const pairReady = pair.state === 'ready' ? pair.pair : null;
  const playheadOff = independent || span <= 1e-9 || !timeline || !pairReady;
  useEffect(() => {
    if (!playhead || !active) return;
    const publish = () => {
      const c = clock.get();
      let position: number | null = null;
      if (ext && pairReady) {
        const at = c.time + offset;
        if (ext.available(0, at)) {
          const rowTime = ext.rowTimes(at)[0];
          position = alignBy === 'time' ? rowTime : topDistanceAt(pairReady, rowTime);
        }
      }
      playhead.set({ position, disabled: playheadOff, playing: c.isPlaying, section: !!section && c.isPlaying, locked: independent });
    };
    playhead.bind({
      seek: (x) => {
        if (!timeline || !pairReady) return;
        const target = clockAtChartX(x, alignBy, pairReady, timeline, offset);
        if (target !== null) clock.apply((s, l) => seek(s, target, l));
      },
      step: (n) => clock.apply((s, l) => ({ ...seek(s, s.time + n / fps, l), isPlaying: false })),
    });
    publish();
    const off = clock.subscribe(publish);
    return () => {
      off();
      playhead.bind(null);
      playhead.set(null);
    };
  }, [playhead, active, clock, ext, offset, alignBy, pairReady, timeline, section, fps, playheadOff, independent]);

  // The gate on the map: the draft while drawing, else the chosen one in gate mode. Drawn gates
  // are kept without the track's shift; the sector ends and corners come as the map shows them.
  const topLine = mapRows[0]?.line ?? [];
  const chosenShift = gate?.source === 'drawn' ? trackShift : NO_SHIFT;
  const shownGate = drawing
    ? draft
      ? { line: drawnGate(draft, trackShift), colour: gateColour(gateVerdict(draft, trackShift, topLine)) }
      : null
    : mode === 'gate' && gate
      ? { line: drawnGate(gate.line, chosenShift), colour: gateColour(gateVerdict(gate.line, chosenShift, topLine)) }
      : null;
  const hint = drawing ? gateHint(draft, draft ? gateVerdict(draft, trackShift, topLine) : null) : null;
  const stretch = useMemo(() => {
    if (!section || !top) return null;
    const s = effective(top.session_id);
    return top.data.filter((p) => hasGps(p) && p.distance_meters >= section.from && p.distance_meters <= section.to).map((p) => ({ lat: p.gps_lat! + s.lat, lon: p.gps_lon! + s.lon }));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the shifts enter through their key
  }, [section, top, shiftKey]);

  const saveGate = async () => {
    if (!draft || !canSaveGate(draft, gateName) || gateBusy) return;
    setGateBusy(true);
    setGateError(null);
    try {
      const saved = await invoke<{ id?: unknown }>('save_gate', { gate: gateRecord(trackId, gateName, draft) });
      setDrawing(false);
      setDraft(null);
      setGateName('');
      setGateRevision((r) => r + 1);
      if (typeof saved?.id === 'string') setGateKey(`gate-${saved.id}`);
      setMode('gate');
    } catch (e) {
      // The draft stays so that the user can mend the name and save again.
      setGateError(errorText(e));
    } finally {
      setGateBusy(false);
    }
  };
  const deleteGate = async () => {
    if (!gate?.id || gateBusy) return;
    setGateBusy(true);
    try {
      await invoke('delete_gate', { id: gate.id });
      setGateKey('');
      setGateError(null);
    } catch {
      setGateError(tm('deleteFailed'));
    } finally {
      setGateBusy(false);
      setConfirmDelete(false);
      setGateRevision((r) => r + 1);
    }
  };
  const mapPanel = (
    <div className="pair-map-panel">
      <div className="pair-map-tools">
        {drawing ? (
          <>
            <input className="input" aria-label={tm('gateName')} placeholder={tm('gateName')} value={gateName} onChange={(e) => setGateName(e.target.value)} />
            <Button size="sm" disabled={!canSaveGate(draft, gateName) || gateBusy} onClick={() => void saveGate()}>
              {tm('saveGate')}
            </Button>
            <Button
              size="sm"
              variant="outline"
              onClick={() => {
                setDrawing(false);
                setDraft(null);
                setGateError(null);
              }}
            >
              {tm('cancel')}
            </Button>
            <span className="muted small" role="status">
              {hint === 'place' ? tm('hintPlace') : hint === 'opposed' ? tm('hintOpposed') : tm('hintAim')}
            </span>
          </>
        ) : (
          <>
            <Button
              size="sm"
              variant="outline"
              disabled={!shiftsReady || gateBusy}
              onClick={() => {
                setDrawing(true);
                setDraft(null);
                setGateError(null);
              }}
            >
              {tm('drawGate')}
            </Button>
            {shiftFailure ? (
              <>
                <span className="small pair-map-error" role="alert">
                  {shiftFailure.error}
                </span>
                <Button size="sm" variant="outline" onClick={() => shifts.retry(shiftFailure.sessionId)}>
                  {tm('retry')}
                </Button>
              </>
            ) : !shiftsReady ? (
              <span className="muted small">{tm('shiftsLoading')}</span>
            ) : null}
            {mode === 'gate' && gate?.source === 'drawn' ? (
              <Button size="sm" variant="outline" disabled={gateBusy} onClick={() => setConfirmDelete(true)}>
                {tm('deleteGate')}
              </Button>
            ) : null}
          </>
        )}
        {gateNotice ? <span className="muted small">{gateNotice}</span> : null}
        {gateError ? (
          <span className="small pair-map-error" role="alert">
            {gateError}
          </span>
        ) : null}
      </div>
      <PairMap
        rows={mapRows}
        clock={clock}
        ext={ext}
        offset={offset}
        stretch={stretch}
        gate={shownGate}
        drawing={drawing}
        onPlace={(at: LatLon) => setDraft(placeGate(at, trackShift, topLine))}
        onAim={(handle: LatLon) => setDraft((d) => (d ? aimGate(d, handle, trackShift) : d))}
        rotation={storedRotation.state === 'ready' ? rotation.heading : 0}
      />
      {storedRotation.state === 'ready' ? <RotationControl rotation={rotation} onReset={rotation.restore} showClear={false} /> : null}
      {storedRotation.state === 'failed' ? (
        <span className="small pair-map-error" role="alert">
          {tm('rotationReadFailed')}
        </span>
      ) : null}
      <Dialog open={confirmDelete} onOpenChange={(open) => (open ? undefined : setConfirmDelete(false))}>
        {confirmDelete && gate ? (
          <DialogContent title={tm('deleteTitle')} className="video-confirm-dialog">
            <p className="dialog-sentence">{tm('deleteRemove', { label: gate.label })}</p>
            <p className="dialog-sentence">{tm('deleteRemain')}</p>
            <div className="dialog-actions">
              <Button variant="outline" disabled={gateBusy} onClick={() => setConfirmDelete(false)}>
                {tm('cancel')}
              </Button>
              <Button variant="destructive" disabled={gateBusy} onClick={() => void deleteGate()}>
                {tm('deleteGate')}
              </Button>
            </div>
          </DialogContent>
        ) : null}
      </Dialog>
    </div>
  );

  if (reading === 'reading')
    return (
      <p className="two-lap-reading" role="status">
        {tr('readingSessions')}
      </p>
    );
  if (reading === 'failed')
    return (
      <p className="two-lap-reading" role="alert">
        {tr('sessionsFailed')}
      </p>
    );
  if (reading === 'waiting') return null;
  if (!top) return <p>{t('pickTop')}</p>;
  return (
    <section className={`two-lap-workspace${side ? ' side-by-side' : ''}`} aria-label={t('region')}>
      {mapSlot ? createPortal(mapPanel, mapSlot) : null}
      <div className="two-lap-rows">
        {[top, bottom].map((lap, i) =>
          lap ? (
            <WorkspaceRow
              key={i}
              row={i as 0 | 1}
              lap={lap}
              load={rows[i]!}
              traceFailed={traces[i]!.state === 'failed'}
              clock={clock}
              ext={ext}
              offset={offset}
              section={section}
              independent={independent}
              drive={drive}
              onResync={resync}
              onIndependent={() => {
                clock.stop();
                setIndependent(true);
              }}
            />
          ) : (
            <div key={i} className="card two-lap-row">
              <p>{i === 0 ? t('pickTop') : t('pickBottom')}</p>
            </div>
          ),
        )}
      </div>
      <Popover.Root>
        {/* The options open above the whole bar, never over the transport. */}
        <Popover.Anchor asChild>
          <div className="two-lap-bar" role="group" aria-label={t('timeline')}>
            <Transport clock={clock} duration={duration} offset={offset} span={span} fps={fps} disabled={independent || span <= 1e-9} />
            {/* What is set once per comparison waits in the options, so that the bar keeps to two
                lines in a narrow column and the pictures keep the height. */}
            <div className="two-lap-bar-line">
              <LiveDelta clock={clock} ext={ext} offset={offset} />
              <SectionPlay clock={clock} enabled={!!section && !independent} />
              {independent ? (
                <Button size="sm" variant="outline" onClick={resync}>
                  {t('resyncVideos')}
                </Button>
              ) : null}
              <Popover.Trigger asChild>
                <button type="button" className="icon-button" aria-label={t('options')} title={t('options')}>
                  <SlidersHorizontal size={16} aria-hidden />
                </button>
              </Popover.Trigger>
              <Popover.Content className="popover surface two-lap-options" side="top" align="end" sideOffset={6} aria-label={t('options')}>
                {section ? (
                  <span className="chip" title={ts('alignmentTitle')}>
                    {ts('alignment')}
                  </span>
                ) : (
                  <Segmented
                    label={t('alignment')}
                    size="sm"
                    value={mode}
                    onChange={(m) => setMode(m)}
                    options={[
                      { value: 'start', label: t('fromStart') },
                      { value: 'gate', label: t('fromGate') },
                      { value: 'place', label: t('samePlace') },
                    ]}
                  />
                )}
                {mode === 'gate' && !section ? (
                  gates && gates.length > 0 ? (
                    <select aria-label={t('gate')} value={gateKey} onChange={(e) => setGateKey(e.target.value)}>
                      <option value="">{t('chooseGate')}</option>
                      {gates.map((g) => (
                        <option key={g.key} value={g.key}>
                          {g.label}
                        </option>
                      ))}
                    </select>
                  ) : null
                ) : null}
                {gateNotice && mode === 'gate' ? <span className="muted small">{gateNotice}</span> : null}
                {mode === 'place' ? <span className="muted small">{t('placeNote')}</span> : null}
                <div className="two-lap-options-line">
                  {(['before', 'after'] as const).map((side) => (
                    <label key={side} className="check-row">
                      {side === 'before' ? t('before') : t('after')}
                      <select
                        aria-label={side === 'before' ? t('contextBefore') : t('contextAfter')}
                        value={side === 'before' ? before : after}
                        onChange={(e) => (side === 'before' ? setBefore : setAfter)(Number(e.target.value))}
                      >
                        {CONTEXT_CHOICES.map((v) => (
                          <option key={v} value={v}>{`${v} s`}</option>
                        ))}
                      </select>
                    </label>
                  ))}
                </div>
                <label className="check-row">
                  <input type="checkbox" checked={independent} onChange={(e) => (e.target.checked ? (clock.stop(), setIndependent(true)) : resync())} /> {t('independentVideos')}
                </label>
                <span className="muted small">{t(topRate && topRate > 0 ? 'fps' : 'fpsFallback', { fps: numberText(fps, { max: 2 }) })}</span>
              </Popover.Content>
              {problem ? (
                <p className="two-lap-problem" role="status">
                  {problem}
                </p>
              ) : null}
            </div>
          </div>
        </Popover.Anchor>
      </Popover.Root>
    </section>
  );
}

function SectionPlay({ clock, enabled }: { clock: ReplayClock; enabled: boolean }) {
  const ts = useT('compare.videoSection');
  const playing = useClock(clock, (s) => s.isPlaying);
  return (
    <>
      <Button
        size="sm"
        variant="outline"
        disabled={!enabled}
        onClick={() => clock.apply((s, l) => ({ ...seek({ ...s, speed: 1 }, 0, l), isPlaying: true }))}
      >
        {ts('playSection')}
      </Button>
      {enabled && playing ? <span className="muted small">{ts('looping')}</span> : null}
    </>
  );
}

function LiveDelta({ clock, ext, offset }: { clock: ReplayClock; ext: ExtendedTimeline | null; offset: number }) {
  // The text, not the time, is what is read off the clock: the gap redraws only when it reads differently.
  const text = useClock(clock, (s) => liveDeltaText(ext ? ext.delta(s.time + offset) : null));
  const t = useT('compare.twoLap');
  return (
    <span className="two-lap-delta">
      <strong className="mono">{text}</strong> <span className="muted small" title={t('deltaNote')}>{t('deltaNote')}</span>
    </span>
  );
}

function Transport(props: { clock: ReplayClock; duration: number; offset: number; span: number; fps: number; disabled: boolean }) {
  const { clock, duration, offset, span, fps, disabled } = props;
  const playing = useClock(clock, (s) => s.isPlaying);
  const speed = useClock(clock, (s) => s.speed);
  const frame = 1 / fps;
  const t = useT('compare.twoLap');
  const stepFrame = (n: number) => clock.apply((s, l) => ({ ...seek(s, s.time + n * frame, l), isPlaying: false }));
  return (
    <div className="two-lap-transport">
      <button type="button" className="icon-button" aria-label={playing ? t('pause') : t('play')} disabled={disabled} onClick={() => clock.apply((s, l) => toggle(s, l, clock.loop()))}>
        {playing ? <Pause size={16} aria-hidden /> : <Play size={16} aria-hidden />}
      </button>
      <Button size="sm" variant="ghost" aria-label={t('back5')} disabled={disabled} onClick={() => clock.apply((s, l) => seekBy(s, -5, l))}>
        -5 s
      </Button>
      <button type="button" className="icon-button" aria-label={t('previousFrame')} title={t('frameBack')} disabled={disabled} onClick={() => stepFrame(-1)}>
        <StepBack size={16} aria-hidden />
      </button>
      <button type="button" className="icon-button" aria-label={t('nextFrame')} title={t('frameForward')} disabled={disabled} onClick={() => stepFrame(1)}>
        <StepForward size={16} aria-hidden />
      </button>
      <Button size="sm" variant="ghost" aria-label={t('forward5')} disabled={disabled} onClick={() => clock.apply((s, l) => seekBy(s, 5, l))}>
        +5 s
      </Button>
      <TransportPosition clock={clock} duration={duration} offset={offset} span={span} frame={frame} disabled={disabled} />
      <select aria-label={t('speed')} value={speed} onChange={(e) => clock.apply((s) => ({ ...s, speed: Number(e.target.value) }))}>
        {SPEEDS.map((v) => (
          <option key={v} value={v}>{`${v}x`}</option>
        ))}
      </select>
    </div>
  );
}

// The transport's slider and time: the only part of the bar that redraws on every clock frame.
function TransportPosition(props: { clock: ReplayClock; duration: number; offset: number; span: number; frame: number; disabled: boolean }) {
  const { clock, duration, offset, span, frame, disabled } = props;
  const c = useClock(clock, (s) => s.time);
  const time = c + offset;
  const t = useT('compare.twoLap');
  return (
    <>
      <input
        type="range"
        aria-label={t('clock')}
        aria-valuetext={t('clockValue', { time: workspaceClockText(time), start: workspaceClockText(offset), end: workspaceClockText(offset + span) })}
        min={0}
        max={Math.max(span, 0)}
        step={frame}
        value={Math.min(c, span)}
        disabled={disabled}
        onChange={(e) => clock.apply((s, l) => seek(s, Number(e.target.value), l))}
      />
      <span className="mono">{`${workspaceClockText(time)} / ${workspaceClockText(duration)}`}</span>
    </>
  );
}

function inOwnControls(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (['INPUT', 'TEXTAREA', 'SELECT', 'BUTTON'].includes(target.tagName)) return true;
  return !!target.closest('[role="slider"],[role="dialog"],[role="menu"],[data-own-keys]');
}

function useWorkspaceKeys(clock: ReplayClock, fps: number, enabled: boolean) {
  useEffect(() => {
    if (!enabled) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.altKey || e.metaKey || e.ctrlKey || inOwnControls(e.target)) return;
      if (e.key === ' ') {
        if (e.repeat) return;
        clock.apply((s, l) => toggle(s, l, clock.loop()));
      } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        const n = e.key === 'ArrowLeft' ? -1 : 1;
        clock.apply((s, l) => ({ ...seek(s, s.time + n / fps, l), isPlaying: false }));
      } else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [clock, fps, enabled]);
}

function WorkspaceRow(props: {
  row: 0 | 1;
  lap: CompareLap;
  load: RowLoad;
  // The row's own telemetry read failed: the map and the clock run without its context.
  traceFailed: boolean;
  clock: ReplayClock;
  ext: ExtendedTimeline | null;
  offset: number;
  section: Section | null;
  independent: boolean;
  drive: { reachable: boolean; volume: string | null };
  onResync(): void;
  onIndependent(): void;
}) {
  const { row, lap, load, clock, ext, offset } = props;
  const router = useRouter();
  const t = useT('compare.twoLap');
  const data = load.state === 'ready' ? load.data : null;
  const video = data?.video && usableSavedVideo(data.video) ? data.video : null;
  const chapters = useMemo(() => (video && props.drive.reachable ? playableChapters(video.local_chapters) : null), [video, props.drive.reachable]);
  const player = useLocalPlayer(chapters, { frameRate: video?.local_frame_rate ?? null, seekIntoFrames: true });
  const anchors = video?.anchors ?? [];
  const base = data ? anchorTimeBase(anchors, data.gpsStartMs) : null;
  const mapping = useMemo(() => makeMapping(anchorPoints(video?.anchors ?? [])), [video]);
  const expectedAt = useMemo(() => {
    if (!ext || !mapping || base === null || !data) return null;
    return (c: number) => (ext.available(row, c + offset) ? mapping(base + (data.lapStartElapsed + ext.rowTimes(c + offset)[row]) * 1000) : null);
  }, [ext, offset, mapping, base, data, row]);
  const rateAt = useMemo(() => (ext ? (s: ClockState) => playerRate(s.speed, ext.rowRates(s.time + offset)[row]) : undefined), [ext, offset, row]);
  // Independent mode starts from a standstill; each video then moves only by its own controls.
  useEffect(() => {
    if (props.independent) player.player?.pause();
  }, [props.independent, player.player]);
  const follower = useVideoFollower({ player: props.independent ? null : player.player, clock, expectedAt, ...(rateAt ? { rateAt } : {}) });
  const speed = useClock(clock, (s) => s.speed);
  const [box, setBox] = useState({ w: 0, h: 0 });
  // Measured when the picture appears and whenever it resizes, never on a clock frame: a read
  // of its size after the frame's writes would force a layout on every frame.
  const picture = useMemo(() => {
    let observer: ResizeObserver | null = null;
    return (el: HTMLDivElement | null) => {
      observer?.disconnect();
      observer = null;
      if (!el) return;
      const measure = () => setBox((b) => (el.clientWidth !== b.w || el.clientHeight !== b.h ? { w: el.clientWidth, h: el.clientHeight } : b));
      measure();
      if (typeof ResizeObserver !== 'undefined') {
        observer = new ResizeObserver(measure);
        observer.observe(el);
      }
    };
  }, []);
  // What the video reports first, then what the library knows of it.
  const aspect = player.aspect ?? (video?.local_width && video.local_height && video.local_width > 0 && video.local_height > 0 ? video.local_width / video.local_height : 16 / 9);
  // The box takes the row's room; the video shows its picture whole inside it, with bars where
  // the shapes differ. The overlay belongs on the picture, not on the bars.
  const shown = useMemo(() => {
    const r = shownPicture(box.w, box.h, aspect);
    return { left: Math.round(r.left), top: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
  }, [box.w, box.h, aspect]);

  // A short workspace cuts the heading and the status to one line: the tooltip keeps them whole.
  const heading = `${t(row === 0 ? 'top' : 'bottom')} · ${lap.driver_short_name ?? lap.driver_name ?? ''} · ${lapName(lap, data, t)}`;
  const status = statusText(follower.status, follower.syncError, speed);
  const message = rowMessage(
    { lapUnreadable: load.state === 'failed' || props.traceFailed, withoutVideo: data !== null && !video, playerError: player.error, undecodable: player.undecodable, playFailure: player.playFailure },
    (key) => t(key),
  );
  return (
    <div className="card two-lap-row" style={{ borderColor: ROW_COLOURS[row] }} data-row={ROW_NAMES[row].toLowerCase()}>
      <div className="two-lap-row-head">
        <header className="two-lap-row-header">
          <strong title={heading}>{heading}</strong>
          {video && !player.error ? (
            <span className="muted small" data-status={follower.status} title={status}>
              {status}
            </span>
          ) : null}
          {video ? (
            props.independent ? (
              <Button size="sm" variant="ghost" onClick={props.onResync}>
                {t('resync')}
              </Button>
            ) : (
              <Button size="sm" variant="ghost" onClick={props.onIndependent}>
                {t('independent')}
              </Button>
            )
          ) : null}
        </header>
        {message ? <p role="alert">{message}</p> : null}
      </div>
      {data && !video ? (
        data.videoProblem === 'not_on_computer' && !props.drive.reachable ? (
          <div className="two-lap-row-body">
            <p>{props.drive.volume ? t('driveAway', { volume: props.drive.volume }) : t('driveAwayUnnamed')}</p>
            <p>{t('connectDrive')}</p>
          </div>
        ) : (
          <div className="two-lap-row-body">
            <p>{t('noVideo')}</p>
            <Button variant="outline" size="sm" onClick={() => router.navigate(`/sessions/${encodeURIComponent(lap.session_id)}?addVideo=1`)}>
              {t('addVideo')}
            </Button>
          </div>
        )
      ) : null}
      {video && !player.error ? (
        <div className="two-lap-picture" ref={picture}>
          <div ref={player.container} data-own-keys={props.independent ? '' : undefined} />
          <RowLive row={row} lap={lap} data={data} clock={clock} ext={ext} offset={offset} section={props.section} independent={props.independent} picture={shown} />
        </div>
      ) : null}
      {video && !player.error && props.independent && player.player ? <IndependentControls row={row} player={player.player} chapters={chapters ?? []} frameRate={video.local_frame_rate} /> : null}
    </div>
  );
}

// What a row shows of the clock's time over its picture: the only part of the row that redraws
// on every clock frame.
function RowLive(props: { row: 0 | 1; lap: CompareLap; data: RowData | null; clock: ReplayClock; ext: ExtendedTimeline | null; offset: number; section: Section | null; independent: boolean; picture: Rect }) {
  const { row, lap, data, clock, ext, offset, picture } = props;
  const ts = useT('compare.videoSection');
  const t = useT('compare.twoLap');
  const time = useClock(clock, (s) => s.time) + offset;
  const playing = useClock(clock, (s) => s.isPlaying);
  const available = ext ? ext.available(row, time) : false;
  const ended = !!props.section && playing && pastSectionExit(props.section, row, time);
  const rowTime = ext && available ? ext.rowTimes(time)[row] : null;
  const base = useMemo(() => (data ? overlayBase(lap, data) : null), [data, lap]);
  const overlay = useMemo(() => (base && data && rowTime !== null ? overlayFor(base, lap, data, rowTime) : null), [base, data, rowTime, lap]);
  return (
    <>
      {!available ? <p className="two-lap-message">{t('positionUnavailable')}</p> : ended ? <p className="two-lap-message">{ts('endOfSection')}</p> : null}
      {overlay && !props.independent && rowTime !== null && rowTime >= 0 && rowTime * 1000 <= lap.lap_time_ms ? (
        <div className="two-lap-overlay" style={{ left: picture.left, top: picture.top, width: picture.width, height: picture.height }}>
          <OnboardOverlay inputs={overlay} width={picture.width} height={picture.height} />
        </div>
      ) : null}
    </>
  );
}

// Each video's own controls while the rows play independently of the shared clock.
function IndependentControls({ row, player, chapters, frameRate }: { row: 0 | 1; player: LocalPlayer; chapters: readonly Chapter[]; frameRate: number | null | undefined }) {
  const t = useT('compare.twoLap');
  const name = t(row === 0 ? 'top' : 'bottom');
  const known = typeof frameRate === 'number' && Number.isFinite(frameRate) && frameRate > 0;
  const fps = known ? frameRate : 30;
  const [, redraw] = useState(0);
  useEffect(() => {
    const timer = window.setInterval(() => redraw((n) => n + 1), 100);
    return () => window.clearInterval(timer);
  }, []);
  const length = player.getDuration();
  const to = (t: number) => {
    player.seekTo(Math.min(Math.max(0, t), Math.max(0, length)));
    redraw((n) => n + 1);
  };
  const frame = (n: number) => {
    player.pause();
    // Frame-exact across chapter files, from the frame on show.
    to(stepFrames(chapters, player.getCurrentTime(), n, known ? fps : null));
  };
  const playPause = () => {
    if (player.isPlaying()) player.pause();
    else {
      player.setRate(1);
      void player.play().catch(() => {});
    }
    redraw((n) => n + 1);
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (e.altKey || e.metaKey || e.ctrlKey) return;
    if (e.key === ' ' && !(e.target instanceof HTMLButtonElement)) {
      if (!e.repeat) playPause();
    } else if (e.key === 'ArrowLeft' && !(e.target instanceof HTMLInputElement)) frame(-1);
    else if (e.key === 'ArrowRight' && !(e.target instanceof HTMLInputElement)) frame(1);
    else return;
    e.preventDefault();
  };
  return (
    <div className="two-lap-own-controls" role="group" aria-label={t('ownControls', { row: name })} tabIndex={0} data-own-keys="" onKeyDown={onKey}>
      <Button size="sm" variant="ghost" aria-label={t('ownBack5', { row: name })} onClick={() => to(player.getCurrentTime() - 5)}>
        -5 s
      </Button>
      <Button size="sm" variant="ghost" onClick={() => frame(-1)}>
        {t('ownFrameBack')}
      </Button>
      <Button size="sm" variant="ghost" onClick={playPause}>
        {player.isPlaying() ? t('pause') : t('play')}
      </Button>
      <Button size="sm" variant="ghost" onClick={() => frame(1)}>
        {t('ownFrameForward')}
      </Button>
      <Button size="sm" variant="ghost" aria-label={t('ownForward5', { row: name })} onClick={() => to(player.getCurrentTime() + 5)}>
        +5 s
      </Button>
      <input type="range" aria-label={t('ownPosition', { row: name })} min={0} max={Math.max(length, 0)} step={1 / fps} value={Math.min(player.getCurrentTime(), length)} onChange={(e) => to(Number(e.target.value))} />
      <span className="muted small">{t(known ? 'ownFps' : 'ownFpsAssumed', { row: name, fps: numberText(fps, { max: 2 }) })}</span>
    </div>
  );
}

// The row names its lap as the lap chips do: racing laps counted from the first racing lap.
function lapName(lap: CompareLap, data: RowData | null, t: (key: string, args?: Record<string, number>) => string): string {
  const laps = data ? [...data.session.laps].sort((a, b) => a.lap_number - b.lap_number) : [];
  const idx = laps.findIndex((l) => l.id === lap.lap_id);
  const label = idx >= 0 ? lapLabels(laps)[idx] : undefined;
  if (label && label.raceNumber !== null) return t('lap', { lap: label.raceNumber });
  return label ? label.full : t('lap', { lap: lap.lap_number });
}

// What the overlay draws of the lap whatever the time: worked out once per lap, not per frame.
interface OverlayBase {
  label: string;
  racing: boolean;
  bests: (number | null)[];
  // The session's best lap, the reference of the timing box and of the sector colours.
  reference: OverlayInputs['reference'];
  referenceSectors: (number | null)[] | null;
  times: number[];
  speedScale: number;
  rpmScale: number;
  hasLatG: boolean;
}

function overlayBase(lap: CompareLap, data: RowData): OverlayBase {
  const laps = [...data.session.laps].sort((a, b) => a.lap_number - b.lap_number);
  const labels = lapLabels(laps);
  const idx = laps.findIndex((l) => l.id === lap.lap_id);
  const max = (keys: string[]) => Math.max(0, ...lap.data.map((p) => keys.map((k) => p.channels[k]).find((v): v is number => typeof v === 'number' && Number.isFinite(v)) ?? 0));
  const best = sessionBestLap(laps);
  return {
    label: idx >= 0 ? labels[idx]!.full : lapNumberLabel(lap.lap_number),
    racing: idx < 0 || (laps[idx]!.lap_type ?? 'racing') === 'racing',
    bests: sectorBests(data.sectors, data.sectorCount),
    reference: best ? { timeMs: best.lap_time_ms!, label: labels[laps.indexOf(best)]!.full, driver: rowDriver(lap, data) } : null,
    referenceSectors: best ? (data.sectorsById.get(best.id) ?? null) : null,
    times: lap.data.map((p) => p.elapsed_seconds - (lap.data[0]?.elapsed_seconds ?? 0)),
    speedScale: speedScale(max(['speed', 'gps_speed'])),
    rpmScale: rpmScale(max(['rpm'])),
    hasLatG: lap.data.some((p) => typeof p.channels.lat_g === 'number'),
  };
}

function rowDriver(lap: CompareLap, data: RowData): string | null {
  return data.session.pilot ?? lap.driver_name;
}

function overlayFor(base: OverlayBase, lap: CompareLap, data: RowData, rowTime: number): OverlayInputs {
  const { label, racing, bests, reference, referenceSectors } = base;
  const at = nearestIndex(base.times, rowTime);
  const point = at >= 0 ? lap.data[at] : undefined;
  const ch = (keys: string[]) => {
    for (const k of keys) {
      const v = point?.channels[k];
      if (typeof v === 'number' && Number.isFinite(v)) return v;
    }
    return null;
  };
  return {
    driver: rowDriver(lap, data),
    lapLabel: label,
    racing,
    runningMs: rowTime * 1000,
    reference,
    cells: sectorCells({ sectors: data.lapSectors, bests, reference: referenceSectors, count: data.sectorCount, runningMs: rowTime * 1000, lapEndMs: lap.lap_time_ms, racing }),
    gauges: {
      speed: ch(['speed', 'gps_speed']),
      speedScale: base.speedScale,
      rpm: ch(['rpm']),
      rpmScale: base.rpmScale,
      latG: ch(['lat_g']),
      lonG: ch(['lon_g']),
      hasLatG: base.hasLatG,
      water: ch(['water_temp']),
      cht: ch(['cht', 'head_temp', 'cylinder_head_temp', 'headtemp']),
      egt: ch(['egt', 'exhaust_temp']),
    },
  };
}


function hasGps(p: CompareLap['data'][number]): boolean {
  return p.gps_lat !== null && p.gps_lon !== null && Number.isFinite(p.gps_lat) && Number.isFinite(p.gps_lon) && !(p.gps_lat === 0 && p.gps_lon === 0);
}

// A row's line on the pair map from its own and its context laps' rows, moved by the session's
// effective shift and broken where the row has no rows.
function shiftedTraceLine(trace: RowTrace, shift: Shift, colour: string): PairMapRow {
  const drawn = traceLine(trace);
  return { colour, line: drawn.line.map((p) => ({ lat: p.lat + shift.lat, lon: p.lon + shift.lon })), times: drawn.times, breaks: drawn.breaks };
}

// A row's line on the pair map: its GPS rows moved by the session's effective shift, each
// with its row time (seconds since the lap's first row).
function lapLine(lap: CompareLap, shift: Shift, colour: string): PairMapRow {
  const first = lap.data[0]?.elapsed_seconds ?? 0;
  const kept = lap.data.filter(hasGps);
  return {
    colour,
    line: kept.map((p) => ({ lat: p.gps_lat! + shift.lat, lon: p.gps_lon! + shift.lon })),
    times: kept.map((p) => p.elapsed_seconds - first),
  };
}
