// The lap page: one lap, or the whole session around it, with its telemetry chart, the map of
// its GPS trace, its figures and the laps, sectors, summary, corners and health panels.
import { ArrowLeft, Loader2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ChromeTitle, PanelSlot } from '@/frame/frame-context';
import { Link } from '@/frame/link';
import { LapVideoPanel, SessionVideoPanel, useReplayVideo, withSaved, type ReplayVideoState } from '@/components/replay/lap-video';
import { TransportBar } from '@/components/replay/transport-bar';
import { alignmentLink } from '@/components/video/drive';
import type { LocalPlayer } from '@/components/video/local-player';
import { createReplayClock, seek, useClock, useClockKeys, type ReplayClock } from '@/lib/replay/clock';
import { readSmooth } from '@/lib/replay/resample';
import { buildSessionTimeline, flagLaps, flagTimes, gpsLapStarts, timelineToSession, type SampleAnswer, type TracePoint } from '@/lib/replay/timeline';
import { readPanelSettings, writePanelSettings } from '@/lib/replay/video-panel-settings';
import type { VideoDescription } from '@/lib/replay/video-sync';
import { useRouter } from '@/frame/router';
import type { ScreenProps } from '@/frame/screen-props';
import { ChannelChips, LazyTelemetryChart } from '@/components/charts/lazy-chart';
import { findGlitches, type ChannelDisplay, type Window } from '@/components/charts/model';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { cx } from '@/components/ui/cx';
import { Segmented } from '@/components/ui/segmented';
import { Select } from '@/components/ui/select';
import { api } from '@/lib/backend/api-client';
import { ApiCodeError, SessionNotFoundError } from '@/lib/backend/errors';
import { pagesApi } from '@/lib/backend/pages-api';
import type { SessionDetail } from '@/lib/backend/types';
import { formatDate } from '@/lib/dates/dates';
import { formatEgtRange, formatLapTime, formatSectorTime, formatTempRange, formatWhole } from '@/lib/format/numbers';
import { lapLabels, sessionDisplayName, sessionTimeRange, startDate, trackLabel } from '@/lib/format/sessions';
import { useContextClock } from '@/lib/format/session-clock';
import { useLinkedStarts } from '@/components/video/linked-sessions';
import { useT, useWordedMemo } from '@/lib/i18n/provider';
import { localArea, readText, writeText } from '@/lib/storage';
import { CoachingPanel, HealthPanel, LapSummaryPanel, SessionSummaryPanel } from '@/components/analysis/panels';
import type { Tip } from '@/lib/analysis/model';
import { LapDock, VIDEO_SURFACE } from '@/components/replay/dock';
import { hasGps, lapChannels, lapIndicator, lapMinSpeed, lapSeries, rangeWindow, shownChannels, toggledChannels, type LapIndicator, sectorBests, sectorCrossings, theoreticalBest, viewOf, type PageLap, type Range, type View } from './model';
import { LapMap, useLapMapFacts, type LapMapExtras, type LapSample, type MapPoint } from '@/components/map/lap-map';
import type { Segment } from '@/lib/map/lap-scene';
import { speedBand } from '@/lib/map/trace';
import { gpsTrack, kartAt, linearMap, positionAt, type GpsTrack } from './kart';
import { SyncBar } from './sync-bar';
import { Minimap, Theater } from './theater';
import { fixedText, numberText } from '@/lib/format/locale-numbers';

interface LapStats {
  top_speed_kmh?: number | null;
  max_rpm?: number | null;
  min_rpm?: number | null;
  distance_meters?: number | null;
  min_water_temp?: number | null;
  max_water_temp?: number | null;
  min_egt?: number | null;
  max_egt?: number | null;
}

interface Channel {
  key: string;
  name?: string | null;
  unit?: string | null;
}

// Failures are held as their message keys: a change of language re-words them without a new read.
type FailKey = 'sessionNotFound' | 'fetchSessionFailed' | 'loadFailed' | 'lapNotFound' | 'fetchTelemetryFailed';
type Load = { state: 'loading' } | { state: 'failed'; key: FailKey } | { state: 'ready'; session: SessionDetail; channels: Channel[] | null };

// The lap's own samples: read in the lap scope, kept while the page switches scopes.
type LapSamples = { lapId: string; state: 'ready'; samples: LapSample[] } | { lapId: string; state: 'failed'; key: FailKey };

// Chosen channels per session, kept while the application runs.
const rememberedChannels = new Map<string, string[]>();

class LoadFailure extends Error {
  constructor(readonly key: FailKey) {
    super(key);
  }
}

const SECTOR_FALLBACK = ['#ff3b30', '#3fc1ff', '#ffd60a'];
function sectorColourOf(n: number): string {
  const k = ((Math.max(1, Math.floor(n)) - 1) % 3) + 1;
  const v = typeof document === 'undefined' ? '' : getComputedStyle(document.documentElement).getPropertyValue(`--sector-${k}`).trim();
  return v || SECTOR_FALLBACK[k - 1]!;
}

export default function LapPage({ match }: ScreenProps) {
  const sessionId = match?.params.id ?? '';
  const lapId = match?.params.lapId ?? '';
  const t = useT('pages.lap');
  const router = useRouter();
  const query = new URLSearchParams(router.location.query);
  const sessionScope = query.get('scope') === 'session';
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [lapRead, setLapRead] = useState<LapSamples | null>(null);

  // The session and its channels once per page; a switch of scope or of language keeps the
  // page as it is.
  useEffect(() => {
    let live = true;
    setLoad({ state: 'loading' });
    if (sessionScope) startSessionSamples(sessionId);
    const session = api.getSession<SessionDetail>(sessionId).catch((e: unknown) => {
      throw new LoadFailure(e instanceof SessionNotFoundError ? 'sessionNotFound' : 'fetchSessionFailed');
    });
    const channels = pagesApi.sessionChannels(sessionId).then(
      (c) => (Array.isArray(c) ? (c as Channel[]) : null),
      () => null,
    );
    Promise.all([session, channels]).then(
      ([s, c]) => live && setLoad({ state: 'ready', session: s, channels: c }),
      (e: unknown) => live && setLoad({ state: 'failed', key: e instanceof LoadFailure ? e.key : 'loadFailed' }),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the scope only decides whether the session's samples are asked for at once
  }, [sessionId, lapId]);

  // The lap's samples, read with the session in the lap scope and when the page turns to it.
  const lapReady = lapRead?.lapId === lapId;
  useEffect(() => {
    if (sessionScope || lapReady) return;
    let live = true;
    pagesApi.lapTelemetry(lapId).then(
      (a) => {
        const data = (a as { data?: unknown } | null)?.data;
        if (live) setLapRead({ lapId, state: 'ready', samples: Array.isArray(data) ? (data as LapSample[]) : [] });
      },
      (e: unknown) => live && setLapRead({ lapId, state: 'failed', key: e instanceof ApiCodeError && e.status === 404 ? 'lapNotFound' : 'fetchTelemetryFailed' }),
    );
    return () => {
      live = false;
    };
  }, [lapId, sessionScope, lapReady]);

  const failedKey = load.state === 'failed' ? load.key : lapReady && lapRead.state === 'failed' ? lapRead.key : null;
  const failed = failedKey === null ? null : t(failedKey);
  if (failed !== null) {
    return (
      <div className="screen-message" role="alert">
        <h2 className="screen-message-title">{failed}</h2>
        <Link to={`/sessions/${encodeURIComponent(sessionId)}`} className="btn btn-outline btn-size-default">
          <ArrowLeft size={14} aria-hidden />
          {t('backToSession')}
        </Link>
      </div>
    );
  }
  if (load.state !== 'ready') {
    return (
      <div className="screen screen-loading" role="progressbar" aria-label={t('loadingLap')}>
        <Loader2 size={18} className="spin" aria-hidden />
      </div>
    );
  }
  const samples = lapReady && lapRead.state === 'ready' ? lapRead.samples : null;
  return <LapContent key={`${sessionId}/${lapId}`} session={load.session} channels={load.channels} lapSamples={samples} lapId={lapId} sessionScope={sessionScope} />;
}

function LapContent({ session, channels, lapSamples, lapId, sessionScope }: { session: SessionDetail; channels: Channel[] | null; lapSamples: LapSample[] | null; lapId: string; sessionScope: boolean }) {
  const samples = lapSamples ?? NO_SAMPLES;
  const t = useT('pages.lap');
  const tp = useT('lapPage');
  const router = useRouter();
  const query = new URLSearchParams(router.location.query);
  const laps: PageLap[] = useMemo(() => [...session.laps].sort((a, b) => a.lap_number - b.lap_number).map((l) => ({ ...l, lap_type: l.lap_type || 'racing' })), [session.laps]);
  const tLap = useT('sessions.page.lapTimes');
  const tRole = useT('sessions.page.laps');
  // Race laps by their race number, the others by their role, in the interface language.
  const labels = useMemo(
    () =>
      lapLabels(laps).map((l, i) => {
        const role = laps[i]!.lap_type;
        const full = l.raceNumber !== null ? tLap('lapN', { n: l.raceNumber }) : role === 'out_lap' || role === 'in_lap' || role === 'formation' ? tRole(`longRoles.${role}`) : tLap('lapN', { n: laps[i]!.lap_number });
        return { ...l, full };
      }),
    [laps, tLap, tRole],
  );
  const lapIndex = laps.findIndex((l) => l.id === lapId);
  const lap = laps[lapIndex] ?? null;
  const lapLabel = lapIndex >= 0 ? labels[lapIndex]!.full : '';
  const driver = (session as { pilot?: string | null }).pilot ?? null;
  const read = useReplayVideo(session.id);
  const [savedOver, setSavedOver] = useState<{ saved: VideoDescription | null } | null>(null);
  const replay = read === 'loading' ? read : savedOver ? withSaved(read, savedOver.saved) : read;
  const hasVideo = replay !== 'loading' && replay.video !== null;
  // The view the user chose (or the address asked for); the default follows the video.
  const [asked, setAsked] = useState<string | null>(() => query.get('view'));
  const view = viewOf(asked, hasVideo);
  // The view the theater returns to: the last other one shown, else the default of a lap with
  // a video.
  const lastOther = useRef<View>('split');
  if (view !== 'theater' && replay !== 'loading') lastOther.current = view;
  const [stats, setStats] = useState<Record<string, LapStats>>({});
  const [sectors, setSectors] = useState<{ laps: { lap_id: string; lap_number: number; sectors: number[] }[]; count: number } | null>(null);
  const [tips, setTips] = useState<Tip[]>([]);
  const [hoverCorner, setHoverCorner] = useState<string | null>(null);
  const [drawer, setDrawer] = useState(false);
  const [player, setPlayer] = useState<LocalPlayer | null>(null);
  const clock = useMemo(createReplayClock, []);
  useEffect(() => () => clock.stop(), [clock]);

  // The address follows a view the user chose.
  const chooseView = useCallback(
    (v: View) => {
      setAsked(v);
      const q = new URLSearchParams(router.location.query);
      q.set('view', v);
      router.navigate(`/sessions/${encodeURIComponent(session.id)}/laps/${encodeURIComponent(lapId)}?${q.toString()}`, { replace: true });
    },
    [router, session.id, lapId],
  );
  const exitTheater = useCallback(() => chooseView(lastOther.current), [chooseView]);
  // A switch of scope keeps the moment being watched, and the play: the lap's time is placed on
  // the session's timeline (or back) once the timeline is there; until then the lap's clock
  // runs on as it was.
  const carry = useRef<{ toSession: boolean } | null>(null);
  const chooseScope = (scope: 'lap' | 'session') => {
    if ((scope === 'session') !== sessionScope) carry.current = { toSession: scope === 'session' };
    const q = new URLSearchParams(router.location.query);
    if (scope === 'session') q.set('scope', 'session');
    else q.delete('scope');
    const text = q.toString();
    router.navigate(`/sessions/${encodeURIComponent(session.id)}/laps/${encodeURIComponent(lapId)}${text ? `?${text}` : ''}`, { replace: true });
  };

  useEffect(() => {
    let live = true;
    for (const l of laps) {
      pagesApi.lapStats(l.id).then(
        (s) => live && s && typeof s === 'object' && setStats((all) => ({ ...all, [l.id]: s as LapStats })),
        () => {},
      );
    }
    return () => {
      live = false;
    };
  }, [laps]);

  useEffect(() => {
    if (!session.track_id) return;
    let live = true;
    api.sessionSectors(session.id).then(
      (s) => {
        if (!live || !s || !Array.isArray(s.laps)) return;
        const count = typeof (s as { sector_count?: unknown }).sector_count === 'number' ? ((s as { sector_count?: number }).sector_count as number) : 3;
        setSectors({ count, laps: s.laps.map((l) => ({ lap_id: l.lap_id, lap_number: l.lap_number, sectors: [...(l.sectors ?? [])].sort((a, b) => a.sector_number - b.sector_number).map((x) => x.time_ms) })) });
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [session.id, session.track_id]);

  // The session's clock as the session page writes it: the comparison context's, else its videos'.
  const contextClock = useContextClock(session);
  const videoStarts = useLinkedStarts();
  const sessionClock = contextClock ?? videoStarts.get(session.id) ?? null;
  const title = `${sessionDisplayName(session, sessionClock)} ${lapLabel}`.trim();
  // A flag on the flag laps.
  const tl = useT('desktop.replayTimeline');
  const sessionType = (session as { session_type?: string | null }).session_type ?? null;
  const indicator = useMemo<LapIndicator | null>(() => {
    if (!lap) return null;
    const flags = flagLaps(laps);
    const flag = flags.green === lap.lap_number ? 'green' : flags.chequered === lap.lap_number ? 'chequered' : null;
    return lapIndicator(lap, labels[lapIndex]!.raceNumber, lapLabel, flag, sessionType, { indicator: (n) => t('lapIndicator', { n }), roles: tl });
  }, [lap, lapIndex, labels, laps, lapLabel, sessionType, t, tl]);
  const thisSectors = sectors?.laps.find((l) => l.lap_id === lapId)?.sectors ?? NO_SECTORS;
  const allSectorBests = useMemo(() => (sectors ? sectorBests(sectors.laps.map((l) => ({ id: l.lap_id, lap_number: l.lap_number, sectors: l.sectors })), thisSectors.length).map((b) => b?.time ?? null) : []), [sectors, thisSectors.length]);
  const crossings = useMemo(() => (sessionScope ? [] : sectorCrossings(thisSectors)), [sessionScope, thisSectors]);
  const sectorTimes = useMemo(() => ({ laps: sectors?.laps ?? [], count: sectors?.count ?? 0 }), [sectors]);
  const videoSamples = useMemo(() => lapVideoSamples(samples), [samples]);
  const timedLaps = laps.filter((l) => l.lap_time_ms > 0);
  const sessionSamples = useSessionSamples(session.id, sessionScope);
  const [hoverX, setHoverX] = useState<number | null>(null);
  // The sector the lap chart's preset chose, drawn on the map as its segment.
  const [section, setSection] = useState<Segment | null>(null);
  const [chartHover, setChartHover] = useState<number | null>(null);
  const [tail, setTail] = useState(15);
  const [smooth] = useState(readSmooth);
  const lapRows = useMemo(() => lapSeries(samples), [samples]);

  // The whole session as one timeline of lap bands; the clock runs over it in the session scope.
  const [roles, setRoles] = useState<ReadonlySet<string>>(new Set(ALL_ROLES));
  // The range chip: a choice in the lap scope turns the page to the whole session.
  const [range, setRange] = useState<{ range: Range; serial: number }>({ range: 'full', serial: 0 });
  const chooseRange = (r: Range) => {
    setRange((c) => ({ range: r, serial: c.serial + 1 }));
    if (!sessionScope) chooseScope('session');
  };
  const answer = useMemo<SampleAnswer | null>(
    () => (sessionSamples.state === 'ready' ? { laps: sessionSamples.laps, data: sessionSamples.points.map((p) => ({ ...p, lap_number: p.lap_number ?? 0 })) } : null),
    [sessionSamples],
  );
  const timeline = useMemo(() => (answer ? buildSessionTimeline(answer, roles, laps) : null), [answer, roles, laps]);
  const trace = replay === 'loading' ? EMPTY_TRACE : replay.trace;
  const starts = useMemo(() => gpsLapStarts(trace, answer?.data ?? [], true), [trace, answer]);
  // Clock time → the charts' x: the lap's seconds in the lap scope; in the session scope the
  // session time of the timeline's point, hidden stretches cut out.
  const toX = useMemo(() => {
    if (!sessionScope || !answer || !timeline) return (x: number) => x;
    const role = new Map((answer.laps ?? []).map((l) => [l.lap_number, l.lap_type ?? 'racing']));
    const shown = (answer.data ?? []).filter((s) => roles.has(role.get(s.lap_number) ?? 'racing'));
    return linearMap(
      timeline.points.map((p) => p.t),
      shown.map((s) => s.elapsed_s),
    );
  }, [sessionScope, answer, timeline, roles]);
  const length = sessionScope ? (timeline?.length ?? 0) : lap && lap.lap_time_ms > 0 ? lap.lap_time_ms / 1000 : lapRows.xs.length > 0 ? lapRows.xs[lapRows.xs.length - 1]! : 0;
  const lapBand = lap ? timeline?.bands.find((b) => b.lap === lap.lap_number) : undefined;
  const lapBandStart = lapBand?.start ?? null;
  useEffect(() => {
    const moved = carry.current;
    if (moved && sessionScope !== moved.toSession) return;
    if (moved?.toSession && !timeline) return;
    const before = clock.get().time;
    clock.setLength(length);
    if (!moved) return;
    carry.current = null;
    const offset = lapBandStart ?? 0;
    const time = moved.toSession ? offset + before : before - offset;
    clock.apply((s, l) => seek(s, time, l));
  }, [clock, length, sessionScope, timeline, lapBandStart]);
  useClockKeys(clock, 10, !drawer && length > 0);

  const mapSamples = useMemo(
    () =>
      sessionScope
        ? sessionSamples.state === 'ready'
          ? { rows: sessionSamples.points.map((p) => ({ time: p.elapsed_s, gps_lat: p.gps_lat, gps_lon: p.gps_lon, speed: p.channels?.gps_speed ?? p.channels?.speed ?? null }) as LapSample), times: sessionSamples.points.map((p) => p.elapsed_s) }
          : { rows: [], times: [] }
        : { rows: lapRows.rows, times: lapRows.xs },
    [sessionScope, sessionSamples, lapRows],
  );
  const track = useMemo(() => gpsTrack(mapSamples.rows, mapSamples.times), [mapSamples]);
  const trackSpeeds = useMemo(() => {
    const byTime = new Map<number, number | null>();
    mapSamples.rows.forEach((r, i) => byTime.set(mapSamples.times[i]!, typeof r.speed === 'number' ? r.speed : typeof r.gps_speed === 'number' ? r.gps_speed : null));
    return track.times.map((x) => byTime.get(x) ?? null);
  }, [track, mapSamples]);
  const gps = hasGps(samples) || sessionScope || trace.length > 0;
  // One speed band for the whole session, from its GPS trace, so that a speed has one colour on
  // every lap; the map's own samples give it while the trace is not there.
  const sessionBand = useMemo(() => {
    const points = trace as readonly (TracePoint & { speed?: number | null; lap_type?: string | null })[];
    return points.length > 0 ? speedBand(points.map((p) => (typeof p.speed === 'number' ? p.speed : null)), points.map((p) => p.lap_type === 'racing')) : undefined;
  }, [trace]);
  useEffect(() => setSection(null), [sessionScope]);
  const hoverPoint = useMemo(() => (chartHover === null ? null : positionAt(track, chartHover, false)), [track, chartHover]);
  const mapFacts = useLapMapFacts(session.id, session.track_id, session);

  const seekToLap = (lapNumber: number) => {
    const band = timeline?.bands.find((b) => b.lap === lapNumber);
    if (band) clock.apply((s, l) => seek(s, band.start, l));
  };

  const chart = sessionScope ? (
    <SessionScopeChart session={session} channels={channels} load={sessionSamples} hoverX={hoverX} clock={clock} toX={toX} onHover={setChartHover} range={range} onRange={(r) => setRange((c) => ({ range: r, serial: c.serial }))} roles={roles} />
  ) : (
    <LapChart sessionId={session.id} samples={samples} loading={lapSamples === null} channels={channels} crossings={crossings} hoverX={hoverX} clock={clock} onHover={setChartHover} onSection={setSection} />
  );
  const map = gps ? (
    <ClockedMap
      clock={clock}
      toX={toX}
      track={track}
      smooth={smooth}
      label={sessionScope ? (driver ?? lapLabel) : null}
      trail={sessionScope ? tail : null}
      samples={mapSamples.rows}
      times={mapSamples.times}
      tips={sessionScope ? [] : tips}
      hoverCorner={hoverCorner}
      onHoverCorner={setHoverCorner}
      onHoverTime={setHoverX}
      hover={hoverPoint}
      segment={sessionScope ? null : section}
      band={sessionBand}
      {...mapFacts}
    />
  ) : (
    <p className="muted">{t('noGps')}</p>
  );

  const loaded = replay !== 'loading' && replay.video ? (replay as ReplayVideoState & { video: VideoDescription }) : null;
  const saved = replay === 'loading' ? null : replay.saved;
  const alignLink = saved ? alignmentLink(saved, session.id) : null;
  const openSettings = () => {
    if (alignLink) router.navigate(alignLink);
    else setDrawer(true);
  };
  const videoPanel = (locked: boolean) =>
    loaded ? (
      sessionScope ? (
        timeline ? (
          <SessionVideoPanel clock={clock} loaded={loaded} timeline={timeline} starts={starts} lapList={laps} sectors={sectorTimes} driver={driver} locked={locked || drawer} suspended={drawer} capture={drawer} onSettings={openSettings} onPlayer={setPlayer} />
        ) : null
      ) : lap ? (
        <LapVideoPanel
          clock={clock}
          loaded={loaded}
          lapNumber={lap.lap_number}
          lapTimeMs={lap.lap_time_ms}
          lapLabel={lapLabel}
          racing={lap.lap_type === 'racing'}
          driver={driver}
          lapList={laps}
          sectors={sectorTimes}
          samples={videoSamples}
          locked={locked || drawer}
          suspended={drawer}
          capture={drawer}
          onSettings={openSettings}
          onPlayer={setPlayer}
        />
      ) : null
    ) : null;
  const noVideo = <NoVideo sessionId={session.id} waiting={replay === 'loading'} />;
  const videoActions =
    replay !== 'loading' && saved ? (
      <div className="lap-video-actions buttons-wrap">
        {alignLink ? (
          <Button variant="outline" size="sm" title={tp('alignTitle')} onClick={openSettings}>
            {tp('align')}
          </Button>
        ) : (
          <Button variant="outline" size="sm" title={tp('syncTitle')} onClick={() => setDrawer(true)}>
            {tp('sync')}
          </Button>
        )}
      </div>
    ) : null;
  // In the dock the actions stand in the video panel's head, leaving the picture that line.
  const videoSlot = (locked: boolean, actions: boolean) => (
    <div className="lap-video">
      {actions ? videoActions : null}
      {videoPanel(locked) ?? noVideo}
    </div>
  );
  const minSpeed = useMemo(
    () => lapMinSpeed(samples, sessionSamples.state === 'ready' ? { points: sessionSamples.points, bands: sessionSamples.laps } : null, lap?.lap_number ?? null),
    [samples, sessionSamples, lap],
  );
  const flags = timeline ? flagTimes(timeline.bands, flagLaps(laps)) : undefined;
  const transport = (
    <TransportBar
      clock={clock}
      length={length}
      {...(sessionScope && timeline
        ? {
            bands: timeline.bands,
            roles: ALL_ROLES.filter((r) => (answer?.laps ?? []).some((l) => (l.lap_type ?? 'racing') === r)),
            visibleRoles: roles,
            onToggleRole: (r: string) =>
              setRoles((v) => {
                const next = new Set(v);
                if (next.has(r)) next.delete(r);
                else next.add(r);
                return next;
              }),
            tail,
            onTail: setTail,
            ...(flags ? { flagTimes: flags } : {}),
            sessionType: (session as { session_type?: string | null }).session_type ?? null,
            bestLap: laps.find((l) => l.id === session.best_lap_id)?.lap_number ?? null,
          }
        : {})}
    />
  );
  // The list stands in its place in both scopes, hidden in the lap scope, so that the chips
  // beside it do not move under the pointer when the whole session comes.
  const jumpReady = sessionScope && timeline !== null && timeline.bands.length > 0;
  const toLapStart = gps ? (
    <select className={cx('lap-to-start', !jumpReady && 'is-waiting')} aria-label={tp('toLapStart')} value="" disabled={!jumpReady} tabIndex={jumpReady ? undefined : -1} onChange={(e) => e.target.value !== '' && seekToLap(Number(e.target.value))}>
      <option value="">{tp('toLapStart')}</option>
      {laps.map((l, i) => (
        <option key={l.id} value={l.lap_number} disabled={!timeline?.bands.some((b) => b.lap === l.lap_number)}>
          {labels[i]!.full}
        </option>
      ))}
    </select>
  ) : null;
  const lapsList = (
    <LapsList
      laps={laps}
      labels={labels.map((l) => l.full)}
      current={lapId}
      bestId={session.best_lap_id}
      stats={stats}
      sectors={sectors}
      sessionId={session.id}
      sessionScope={sessionScope}
      onPick={sessionScope ? (l) => seekToLap(l.lap_number) : undefined}
    />
  );

  let body: React.ReactNode = null;
  if (view === 'theater' && loaded) {
    body = <Theater video={videoPanel(true)} minimap={<Minimap track={track} speeds={trackSpeeds} clock={clock} toX={toX} smooth={smooth} />} transport={transport} onExit={exitTheater} />;
  } else if (replay === 'loading' && asked !== 'analysis') {
    // The default view waits for the saved video: a lap with one opens in the split view.
    body = null;
  } else if (view === 'analysis') {
    body = (
      <>
        <LapDock
          charts={chart}
          foot={transport}
          video={videoSlot(false, false)}
          videoActions={videoActions}
          map={map}
          mapBadge={gps ? <Badge variant="secondary">{t('fromGps')}</Badge> : null}
        />
      </>
    );
  } else {
    body = <SplitView chart={chart} map={map} video={videoSlot(true, true)} transport={transport} laps={lapsList} />;
  }

  return (
    <div className={cx('screen lap-screen', view === 'theater' && loaded && 'theater')}>
      <ChromeTitle>{title}</ChromeTitle>
      <header className="lap-header">
        <Select
          label={t('selectLap')}
          placeholder={t('selectLap')}
          value={lap ? lap.id : null}
          className="lap-select"
          options={timedLaps.map((l) => {
            const i = laps.indexOf(l);
            return { value: l.id, label: `${labels[i]!.full}${l.id === session.best_lap_id ? ' ★' : ''}  ${formatLapTime(l.lap_time_ms)}` };
          })}
          onChange={(v) => router.navigate(`/sessions/${encodeURIComponent(session.id)}/laps/${encodeURIComponent(v)}${router.location.query ? `?${router.location.query}` : ''}`)}
        />
        {lap ? <span className="lap-time num">{formatLapTime(lap.lap_time_ms)}</span> : null}
        {lap && lap.id === session.best_lap_id ? <Badge variant="default">{t('best')}</Badge> : null}
        <span className="muted">{trackLabel(session)}</span>
        <span className="muted num">{[formatDate((sessionClock && startDate(sessionClock)) || session.session_date), sessionTimeRange(session, sessionClock)].filter(Boolean).join(' ')}</span>
        <Button
          variant="outline"
          size="sm"
          disabled={!session.track_id}
          title={session.track_id ? undefined : t('compareNeedsTrack')}
          onClick={() => session.track_id && router.navigate(`/compare?track_id=${encodeURIComponent(session.track_id)}&laps=${encodeURIComponent(lapId)}&picker=open`)}
        >
          {t('compareTo')}
        </Button>
        <div className="lap-header-chips">
          <Segmented
            label={t('view')}
            options={(hasVideo ? (['analysis', 'split', 'theater'] as const) : (['analysis', 'split'] as const)).map((v) => ({ value: v, label: t(`views.${v}`) }))}
            value={view}
            onChange={chooseView}
          />
          {gps ? (
            <Segmented
              label={t('scope')}
              options={[
                { value: 'lap', label: t('thisLap') },
                { value: 'session', label: t('wholeSession') },
              ]}
              value={sessionScope ? 'session' : 'lap'}
              onChange={(v) => chooseScope(v as 'lap' | 'session')}
            />
          ) : null}
          {gps ? (
            <div className="chart-presets lap-range-chips" role="group" aria-label={t('rangeLabel')}>
              {(['full', 'lap', 'three'] as const).map((r) => (
                <button key={r} type="button" className="chip" aria-pressed={sessionScope && range.range === r} onClick={() => chooseRange(r)}>
                  {t(`ranges.${r}`)}
                </button>
              ))}
            </div>
          ) : null}
          {toLapStart}
        </div>
      </header>
      <LapFigures stats={stats[lapId] ?? null} indicator={indicator} split={view !== 'analysis'} splits={thisSectors.slice(0, 3)} bestSplits={allSectorBests.slice(0, 3)} minSpeed={minSpeed} />
      {body}
      {drawer && replay !== 'loading' ? (
        <SyncBar
          sessionId={session.id}
          saved={saved}
          player={() => player}
          readOnly={saved?.scope === 'track_session'}
          note={saved?.scope === 'track_session' ? 'This video is configured on the race outing and is shared by all karts.' : null}
          layout="bar"
          members={[{ sessionId: session.id, label: driver?.trim() || trackLabel(session) || 'This session', laps, lapStarts: starts }]}
          clock={clock}
          sessionTimeAt={(time) => (sessionScope && timeline ? timelineToSession(time, timeline.bands, starts) : (lap ? (starts.get(lap.lap_number) ?? lapStartOf(trace, lap.lap_number)) : 0) + time)}
          onClose={() => setDrawer(false)}
          onSaved={(v) => {
            setSavedOver({ saved: v });
            setDrawer(false);
          }}
          onRemoved={() => {
            setSavedOver({ saved: null });
            setDrawer(false);
            writePanelSettings(localArea(), VIDEO_SURFACE, { ...readPanelSettings(localArea(), VIDEO_SURFACE), visible: true });
            chooseView('analysis');
          }}
        />
      ) : null}
      <PanelSlot id="laps">{lapsList}</PanelSlot>
      <PanelSlot id="sectors">
        <SectorsPanel lap={lap} sectors={sectors} labels={labels.map((l) => l.full)} laps={laps} />
      </PanelSlot>
      <PanelSlot id="summary">{sessionScope ? <SessionSummaryPanel sessionId={session.id} /> : <LapSummaryPanel lapId={lapId} />}</PanelSlot>
      <PanelSlot id="corners">
        <CoachingPanel lapId={lapId} onTips={setTips} onHover={setHoverCorner} />
      </PanelSlot>
      <PanelSlot id="health">
        <HealthPanel sessionId={session.id} />
      </PanelSlot>
    </div>
  );
}

const ALL_ROLES = ['racing', 'out_lap', 'in_lap', 'formation', 'dnf'];
const NO_SECTORS: number[] = [];
const NO_SAMPLES: LapSample[] = [];
const EMPTY_TRACE: TracePoint[] = [];

function lapStartOf(trace: readonly TracePoint[], lapNumber: number): number {
  const own = trace.filter((p) => p.lap_number === lapNumber).map((p) => p.elapsed_s);
  return own.length ? Math.min(...own) : 0;
}

// The map with the kart at the clock's time: only this part redraws as the clock runs.
function ClockedMap({
  clock,
  toX,
  track,
  smooth,
  label,
  trail,
  ...rest
}: {
  clock: ReplayClock;
  toX(t: number): number;
  track: GpsTrack;
  smooth: boolean;
  label: string | null;
  trail: number | null;
  samples: LapSample[];
  times: number[];
  tips: Tip[];
  hoverCorner: string | null;
  onHoverCorner(id: string | null): void;
  onHoverTime(x: number | null): void;
  hover: MapPoint | null;
} & LapMapExtras) {
  const time = useClock(clock, (s) => s.time);
  const kart = kartAt(track, toX(time), smooth, label, trail);
  return <LapMap {...rest} kart={kart} />;
}

// "Synchronize Video" in the video's place; while the session's video was just linked it waits
// a moment for the saved video to arrive before it offers to add one.
function NoVideo({ sessionId, waiting }: { sessionId: string; waiting: boolean }) {
  const t = useT('pages.lap');
  const router = useRouter();
  const linked = readText(`velmora.sessionVideo.${sessionId}`) === 'linked';
  const [held, setHeld] = useState(linked);
  useEffect(() => {
    if (!linked) return;
    const timer = setTimeout(() => setHeld(false), 1500);
    return () => clearTimeout(timer);
  }, [linked]);
  if (waiting || held) return null;
  return (
    <div className="tile-center lap-no-video">
      <Button variant="outline" onClick={() => router.navigate(`/sessions/${encodeURIComponent(sessionId)}?addVideo=1`)}>
        {t('syncVideo')}
      </Button>
    </div>
  );
}

// The lap's samples as seconds from its first sample, for the video's overlay.
function lapVideoSamples(samples: readonly LapSample[]): { t: number; values: Record<string, unknown> }[] {
  const at = (time: string | number) => (typeof time === 'number' ? time : Date.parse(time) / 1000);
  const first = samples.length ? at(samples[0]!.time) : 0;
  return samples.map((s) => ({ t: at(s.time) - first, values: s }));
}

function LapFigures({
  stats,
  indicator,
  split,
  splits,
  bestSplits,
  minSpeed,
}: {
  stats: LapStats | null;
  indicator: LapIndicator | null;
  split: boolean;
  splits: number[];
  bestSplits: (number | null)[];
  minSpeed: number | null;
}) {
  const t = useT('pages.lap');
  const speed = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? `${fixedText(v, 1)} km/h` : '-');
  const items: [string, string][] = !stats
    ? []
    : split
      ? [
          [t('topSpeed'), speed(stats.top_speed_kmh)],
          [t('minSpeed'), speed(minSpeed)],
          [t('maxRpm'), formatWhole(stats.max_rpm)],
          [t('waterTemp'), formatTempRange(stats.min_water_temp, stats.max_water_temp)],
          [t('egt'), formatEgtRange(stats.min_egt, stats.max_egt)],
        ]
      : [
          [t('topSpeed'), speed(stats.top_speed_kmh)],
          [t('maxRpm'), formatWhole(stats.max_rpm)],
          [t('distance'), typeof stats.distance_meters === 'number' ? `${formatWhole(stats.distance_meters)} m` : '-'],
          [t('waterTemp'), formatTempRange(stats.min_water_temp, stats.max_water_temp)],
          [t('egt'), formatEgtRange(stats.min_egt, stats.max_egt)],
        ];
  return (
    <div className="lap-figures">
      {indicator ? (
        <span className="lap-indicator">
          {indicator.text}
          {indicator.role ? <span className="lap-indicator-role">{indicator.role}</span> : null}
          {indicator.flag ? <FlagMark kind={indicator.flag} /> : null}
        </span>
      ) : null}
      {split && splits.length > 0 ? (
        <span className="lap-figure">
          <span className="muted">{t('splits')}</span>{' '}
          <span className="num">
            {splits.map((x, k) => (
              <span key={k}>
                {k > 0 ? ' · ' : ''}
                <span className={cx(bestSplits[k] === x && 'timing-purple')}>{formatSectorTime(x)}</span>
              </span>
            ))}
          </span>
        </span>
      ) : null}
      {items.map(([label, value]) => (
        <span key={label} className="lap-figure">
          <span className="muted">{label}</span> <span className="num">{value}</span>
        </span>
      ))}
    </div>
  );
}

// The green flag, or the chequered one, of the lap that starts or ends the race.
function FlagMark({ kind }: { kind: 'green' | 'chequered' }) {
  const t = useT('desktop.transport');
  const name = kind === 'green' ? t('greenFlag') : t('chequeredFlag');
  return (
    <svg className={`lap-indicator-flag ${kind}`} width={14} height={12} viewBox="0 0 14 12" role="img" aria-label={name}>
      <title>{name}</title>
      <line x1={1} y1={0} x2={1} y2={12} stroke="currentColor" strokeWidth={1.5} />
      {kind === 'green' ? (
        <rect x={2} y={1} width={11} height={7} fill="#22c55e" />
      ) : (
        <>
          <rect x={2} y={1} width={11} height={7} fill="#ffffff" />
          {[0, 1, 2, 3].map((c) => [0, 1].map((r) => ((c + r) % 2 === 0 ? <rect key={`${c}${r}`} x={2 + c * 2.75} y={1 + r * 3.5} width={2.75} height={3.5} fill="#111111" /> : null)))}
        </>
      )}
    </svg>
  );
}

const SPLIT_KEY = 'velmora.splitPane.lap';
const RAIL_KEY = 'velmora.lapRail';

function SplitView({ chart, map, video, transport, laps }: { chart: React.ReactNode; map: React.ReactNode; video: React.ReactNode; transport: React.ReactNode; laps: React.ReactNode }) {
  const t = useT('pages.lap');
  const tp = useT('lapPage');
  const [pane, setPane] = useState<'map' | 'charts'>(() => (readText(SPLIT_KEY) === 'map' ? 'map' : 'charts'));
  const [rail, setRail] = useState(() => readText(RAIL_KEY) === '1');
  return (
    <div className="lap-split-view">
      <div className={cx('lap-split', rail && 'with-rail')}>
        <section className="card tile lap-split-pane">
          <Segmented
            label={t('paneContent')}
            options={[
              { value: 'map', label: t('map') },
              { value: 'charts', label: t('charts') },
            ]}
            value={pane}
            onChange={(v) => {
              setPane(v);
              writeText(SPLIT_KEY, v);
            }}
          />
          {pane === 'map' ? map : chart}
        </section>
        <section className="card tile lap-split-video">{video}</section>
        {rail ? (
          <aside className="card tile lap-rail" aria-label={tp('lapsList')}>
            {laps}
          </aside>
        ) : null}
      </div>
      <div className="lap-split-foot">
        {transport}
        <Button
          variant="ghost"
          size="sm"
          aria-pressed={rail}
          onClick={() => {
            setRail(!rail);
            writeText(RAIL_KEY, rail ? '0' : '1');
          }}
        >
          {rail ? tp('hideLaps') : tp('showLaps')}
        </Button>
      </div>
    </div>
  );
}

function usePanels<R>(displays: ChannelDisplay[], xs: number[], rows: R[], chosen: string[], valueOf: (r: R, key: string) => number | null) {
  return useMemo(
    () =>
      displays
        .filter((d) => chosen.includes(d.key))
        .map((display) => {
          const values = rows.map((r) => valueOf(r, display.key));
          return { display, values, glitches: findGlitches(xs, values, display.unit) };
        }),
    [displays, chosen, rows, xs, valueOf],
  );
}

const channelValue = (p: SessionPoint, key: string) => {
  const v = p.channels?.[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
};

const flatValue = (r: LapSample, key: string) => (typeof r[key] === 'number' && Number.isFinite(r[key] as number) ? (r[key] as number) : null);

function useChosen(sessionId: string, displays: ChannelDisplay[], fallback: number) {
  // Only a choice of the user (or one remembered for the session) is held; without one the
  // default follows the channels offered, which grow when the samples arrive.
  const [own, setOwn] = useState<string[] | null>(() => rememberedChannels.get(sessionId) ?? null);
  const chosen = useMemo(() => shownChannels(own, displays, fallback), [own, displays, fallback]);
  const toggle = (key: string) => {
    const next = toggledChannels(chosen, key, displays);
    rememberedChannels.set(sessionId, next);
    setOwn(next);
  };
  return [chosen, toggle] as const;
}


function LapChart({
  sessionId,
  samples,
  loading,
  channels,
  crossings,
  hoverX,
  clock,
  onHover,
  onSection,
}: {
  sessionId: string;
  samples: LapSample[];
  loading: boolean;
  channels: Channel[] | null;
  crossings: { x: number; label: string; sector: number }[];
  hoverX: number | null;
  clock: ReplayClock;
  onHover(x: number | null): void;
  // The sector chosen by its preset, as a range of the chart's x, or none.
  onSection(section: Segment | null): void;
}) {
  const playheadX = useClock(clock, (s) => s.time);
  const t = useT('pages.lap');
  const { xs, rows } = useMemo(() => lapSeries(samples), [samples]);
  const displays = useWordedMemo(() => lapChannels(channels, rows), [channels, rows]);
  const [chosen, toggle] = useChosen(sessionId, displays, 4);
  const [view, setView] = useState<Window | null>(null);
  const [section, setSectionIndex] = useState<number | null>(null);
  const panels = usePanels(displays, xs, rows, chosen, flatValue);
  const markers = useMemo(() => crossings.map((c) => ({ x: c.x, color: sectorColourOf(c.sector) })), [crossings]);
  const bounds = useMemo(() => [0, ...crossings.map((c) => c.x), xs.length > 0 ? xs[xs.length - 1]! : 0], [crossings, xs]);
  const labels = useMemo(
    () => (crossings.length === 0 ? [] : bounds.slice(0, -1).map((b, i) => ({ x: (b + bounds[i + 1]!) / 2, text: `S${i + 1}`, color: sectorColourOf(i + 1) }))),
    [crossings, bounds],
  );
  const setSection = (i: number | null) => {
    setSectionIndex(i);
    onSection(i === null ? null : { start: bounds[i]!, end: bounds[i + 1]! });
  };
  if (loading) return <p className="muted">{t('loadingLap')}</p>;
  if (rows.length === 0) return <p className="muted">{t('noTelemetry')}</p>;
  return (
    <div className="chart-block">
      {displays.length === 0 ? (
        <p className="muted">{t('noChannels')}</p>
      ) : (
        <ChannelChips channels={displays} chosen={chosen} onToggle={toggle} label={t('channelsLabel')} keepLast />
      )}
      {crossings.length > 0 ? (
        <div className="chart-presets" role="group" aria-label={t('sections')}>
          <button
            type="button"
            className="chip"
            onClick={() => {
              setSection(null);
              setView(null);
            }}
          >
            {t('reset')}
          </button>
          {bounds.slice(0, -1).map((b, i) => (
            <button
              key={i}
              type="button"
              className="chip"
              aria-pressed={section === i}
              onClick={() => {
                setSection(i);
                setView([b, bounds[i + 1]!]);
              }}
            >
              S{i + 1}
            </button>
          ))}
        </div>
      ) : null}
      <LazyTelemetryChart
        xs={xs}
        panels={panels}
        xTitle={t('timeAxis')}
        xTickStep={tickStep(xs.length > 0 ? xs[xs.length - 1]! : 0)}
        xTickLabel={(x) => numberText(Math.round(x))}
        cursorLabel={(x) => `${fixedText(x, 1)}s`}
        markers={markers}
        labels={labels}
        shade={section !== null ? [bounds[section]!, bounds[section + 1]!] : null}
        hoverX={hoverX}
        playheadX={playheadX}
        onHover={onHover}
        view={view}
        onView={(v) => {
          setView(v);
          if (v === null) setSection(null);
        }}
      />
    </div>
  );
}

function tickStep(duration: number): number {
  if (duration <= 30) return 2;
  if (duration <= 90) return 5;
  if (duration <= 240) return 10;
  if (duration <= 900) return 60;
  return 300;
}

interface SessionPoint {
  elapsed_s: number;
  lap_number?: number;
  gps_lat?: number | null;
  gps_lon?: number | null;
  channels?: Record<string, number | null>;
}

const FINE_CACHE = 5;

type SessionLoad = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; points: SessionPoint[]; laps: { lap_number: number; lap_type?: string; start_index: number; end_index: number }[] };

// The whole session's samples, read when the page shows the session scope; the page starts the
// read together with its first reads and hands it on.
const earlySamples = new Map<string, Promise<unknown>>();

function startSessionSamples(sessionId: string): void {
  if (!earlySamples.has(sessionId)) {
    const pending = pagesApi.sessionTelemetry(sessionId, { roles: 'all' });
    pending.catch(() => {});
    earlySamples.set(sessionId, pending);
  }
}

function takeSessionSamples(sessionId: string): Promise<unknown> {
  const pending = earlySamples.get(sessionId);
  earlySamples.delete(sessionId);
  return pending ?? pagesApi.sessionTelemetry(sessionId, { roles: 'all' });
}

function useSessionSamples(sessionId: string, wanted: boolean): SessionLoad {
  const [load, setLoad] = useState<SessionLoad>({ state: 'loading' });
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    setLoad({ state: 'loading' });
    takeSessionSamples(sessionId).then(
      (a) => {
        const answer = a as { data?: SessionPoint[]; laps?: { lap_number: number; start_index: number; end_index: number }[] } | null;
        if (live) setLoad({ state: 'ready', points: Array.isArray(answer?.data) ? answer.data : [], laps: Array.isArray(answer?.laps) ? answer.laps : [] });
      },
      () => live && setLoad({ state: 'failed' }),
    );
    return () => {
      live = false;
    };
  }, [sessionId, wanted]);
  return load;
}

interface SessionChartProps {
  session: SessionDetail;
  channels: Channel[] | null;
  load: SessionLoad;
  hoverX: number | null;
  clock: ReplayClock;
  toX(t: number): number;
  onHover(x: number | null): void;
  // The chosen range chip; `serial` counts the choices, so choosing "Full session" again shows
  // the whole session after a zoom.
  range: { range: Range; serial: number };
  onRange(range: Range): void;
  roles: ReadonlySet<string>;
}

function SessionScopeChart({ session, load, ...rest }: SessionChartProps) {
  const t = useT('pages.lap');
  if (load.state === 'loading') return <p className="muted">{t('loadingSession')}</p>;
  if (load.state === 'failed') return <p className="muted">{t('sessionFailed')}</p>;
  if (load.points.length === 0) return <p className="muted">{t('noTelemetry')}</p>;
  return <SessionScopeChartReady sessionId={session.id} points={load.points} bands={load.laps} {...rest} />;
}

// How often a range chip's window looks at the playhead, and how far an end must move to move it.
const FOLLOW_MS = 100;
const FOLLOW_STEP_S = 0.05;

type Bands = readonly { lap_number: number; lap_type?: string; start_index: number; end_index: number }[];

function SessionScopeChartReady({
  sessionId,
  points,
  bands,
  channels,
  hoverX,
  clock,
  toX,
  onHover,
  range: choice,
  onRange,
  roles,
}: {
  sessionId: string;
  points: SessionPoint[];
  bands: Bands;
} & Omit<SessionChartProps, 'session' | 'load'>) {
  const t = useT('pages.lap');
  const playheadX = toX(useClock(clock, (s) => s.time));
  const [fine, setFine] = useState<{ range: Window; points: SessionPoint[] } | null>(null);
  const cache = useRef(new Map<string, SessionPoint[]>());
  const coarseXs = useMemo(() => points.map((p) => p.elapsed_s), [points]);
  const duration = coarseXs.length > 0 ? coarseXs[coarseXs.length - 1]! : 0;
  // Finer samples of a zoomed range replace the coarse ones inside it.
  const merged = useMemo(() => {
    if (!fine) return points;
    const [a, b] = fine.range;
    return [...points.filter((p) => p.elapsed_s < a), ...fine.points.filter((p) => p.elapsed_s >= a && p.elapsed_s <= b), ...points.filter((p) => p.elapsed_s > b)];
  }, [points, fine]);
  const xs = useMemo(() => (merged === points ? coarseXs : merged.map((p) => p.elapsed_s)), [merged, points, coarseXs]);
  // Only the first points are looked at for the channels present; every point's values are read
  // from its own channel map.
  const probe = useMemo(() => merged.slice(0, 50).map((p) => ({ time: p.elapsed_s, ...(p.channels ?? {}) }) as LapSample), [merged]);
  const displays = useWordedMemo(() => lapChannels(channels, probe), [channels, probe]);
  const [chosen, toggle] = useChosen(sessionId, displays, 4);
  const [view, setView] = useState<Window | null>(null);
  const panels = usePanels(displays, xs, merged, chosen, channelValue);
  // Each lap's span on the chart's x axis.
  const spans = useMemo<Window[]>(() => bands.map((b) => [coarseXs[b.start_index] ?? 0, coarseXs[b.end_index] ?? duration]), [bands, coarseXs, duration]);
  const markers = useMemo(() => spans.slice(1).map(([start]) => ({ x: start, color: 'rgba(136,136,136,0.6)' })), [spans]);
  // The names are worded again when the language switches.
  const tNames = useT('sessions.lapLabels');
  const chartLabels = useMemo(() => {
    const names = lapLabels(bands.map((b) => ({ lap_number: b.lap_number, lap_type: b.lap_type ?? 'racing' })), { t: tNames });
    return bands.map((b, i) => ({ x: (spans[i]![0] + spans[i]![1]) / 2, text: b.lap_type === 'dnf' ? 'DNF' : names[i]!.full, color: '#888' }));
  }, [bands, spans, tNames]);

  // While a range chip other than "Full session" is on, its window follows the playhead.
  const range = choice.range;
  const live = useRef({ view, toX, spans, duration });
  live.current = { view, toX, spans, duration };
  useEffect(() => {
    if (choice.range === 'full') setView(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a choice of the chip, not a manual zoom that turned it back
  }, [choice.serial]);
  useEffect(() => {
    if (range === 'full') return;
    const follow = () => {
      const now = live.current;
      const want = rangeWindow(range, now.toX(clock.get().time), now.spans, now.duration);
      if (!want) return;
      const v = now.view;
      if (!v || Math.abs(want[0] - v[0]) >= FOLLOW_STEP_S || Math.abs(want[1] - v[1]) >= FOLLOW_STEP_S) setView(want);
    };
    follow();
    const timer = setInterval(follow, FOLLOW_MS);
    return () => clearInterval(timer);
  }, [range, clock]);

  // 300 ms after a zoom to less than 90 % of the session, the range is read finer; while a
  // range chip follows the playhead, with one more lap each side, so that the window moves
  // within what was read.
  const read = useMemo<Window | null>(() => {
    if (!view || duration <= 0 || (view[1] - view[0]) / duration >= 0.9) return null;
    if (range === 'full' || spans.length === 0) return view;
    const inside = (x: number) => {
      const i = spans.findIndex(([a, b]) => x >= a && x <= b);
      if (i >= 0) return i;
      const next = spans.findIndex(([a]) => a > x);
      return next < 0 ? spans.length - 1 : next;
    };
    const first = Math.max(0, inside(view[0]) - 1);
    const last = Math.min(spans.length - 1, inside(view[1]) + 1);
    return [Math.max(0, spans[first]![0]), Math.min(duration, spans[last]![1])];
  }, [view, duration, range, spans]);
  const roleKey = [...roles].sort().join(',');
  const readKey = read ? `${read[0].toFixed(1)}-${read[1].toFixed(1)}|${roleKey}` : null;
  useEffect(() => {
    if (!read || !readKey) return;
    const hit = cache.current.get(readKey);
    if (hit) {
      setFine({ range: read, points: hit });
      return;
    }
    const controller = new AbortController();
    const timer = setTimeout(() => {
      pagesApi.sessionTelemetry(sessionId, { roles: 'all', from_s: read[0].toFixed(3), to_s: read[1].toFixed(3) }, controller.signal).then(
        (a) => {
          const data = (a as { data?: SessionPoint[] } | null)?.data;
          if (!Array.isArray(data)) return;
          cache.current.set(readKey, data);
          while (cache.current.size > FINE_CACHE) cache.current.delete(cache.current.keys().next().value as string);
          setFine({ range: read, points: data });
        },
        () => {},
      );
    }, 300);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the read is named by its key
  }, [readKey, sessionId]);

  return (
    <div className="chart-block">
      <ChannelChips channels={displays} chosen={chosen} onToggle={toggle} label={t('channelsLabel')} keepLast />
      <LazyTelemetryChart
        xs={xs}
        panels={panels}
        xTitle={t('timeAxis')}
        xTickStep={tickStep(duration)}
        xTickLabel={(x) => numberText(Math.round(x))}
        cursorLabel={(x) => `${fixedText(x, 1)}s`}
        markers={markers}
        labels={chartLabels}
        hoverX={hoverX}
        playheadX={playheadX}
        onHover={onHover}
        view={view}
        onView={(v) => {
          // A manual zoom that moves an end by more than half a second leaves the range chip.
          if (range !== 'full' && (!v || !view || Math.abs(v[0] - view[0]) > 0.5 || Math.abs(v[1] - view[1]) > 0.5)) onRange('full');
          setView(v);
        }}
      />
    </div>
  );
}


function LapsList({
  laps,
  labels,
  current,
  bestId,
  stats,
  sectors,
  sessionId,
  sessionScope,
  onPick,
}: {
  onPick?: ((lap: PageLap) => void) | undefined;
  laps: PageLap[];
  labels: string[];
  current: string;
  bestId: string | null;
  stats: Record<string, LapStats>;
  sectors: { laps: { lap_id: string; sectors: number[] }[]; count: number } | null;
  sessionId: string;
  sessionScope: boolean;
}) {
  const t = useT('pages.lap');
  const router = useRouter();
  const [open, setOpen] = useState<string | null>(null);
  const perSector = useMemo(
    () => (sectors ? sectorBests(sectors.laps.map((l) => ({ id: l.lap_id, lap_number: laps.find((x) => x.id === l.lap_id)?.lap_number ?? 0, sectors: l.sectors })), Math.min(3, sectors.count)) : []),
    [sectors, laps],
  );
  const anySpeed = laps.some((l) => typeof stats[l.id]?.top_speed_kmh === 'number');
  if (laps.length === 0) return <p className="empty-state panel-empty">{t('noLaps')}</p>;
  return (
    <ul className="laps-panel" role="list">
      {laps.map((l, i) => {
        const s = stats[l.id];
        const splits = sectors?.laps.find((x) => x.lap_id === l.id)?.sectors.slice(0, 3) ?? [];
        const details = s ? `${t('maxEgt')} ${formatWhole(s.max_egt)}°C ${t('minEgt')} ${formatWhole(s.min_egt)}°C ${t('waterTempShort')} ${formatWhole(s.min_water_temp)}-${formatWhole(s.max_water_temp)}°C RPM ${formatWhole(s.min_rpm)}-${formatWhole(s.max_rpm)}` : null;
        return (
          <li key={l.id} className={cx(l.id === current && 'laps-panel-current')}>
            <button
              type="button"
              className="laps-panel-row"
              onClick={() => {
                if (onPick) onPick(l);
                else if (!sessionScope) router.navigate(`/sessions/${encodeURIComponent(sessionId)}/laps/${encodeURIComponent(l.id)}${router.location.query ? `?${router.location.query}` : ''}`);
              }}
            >
              <span className="laps-panel-name">{labels[i]}</span>
              <span className="num">{formatLapTime(l.lap_time_ms)}</span>
              {l.id === bestId ? <Badge variant="default">{t('best')}</Badge> : <span />}
              {anySpeed ? <span className="num muted">{typeof s?.top_speed_kmh === 'number' ? `${fixedText(s.top_speed_kmh, 1)} km/h` : ''}</span> : null}
              <span className="laps-panel-splits num">
                {splits.map((x, k) => (
                  <span key={k} className={cx(perSector[k]?.lapId === l.id && 'timing-best')}>
                    {formatSectorTime(x)}
                  </span>
                ))}
              </span>
            </button>
            {details ? (
              <button type="button" className="laps-panel-more" aria-expanded={open === l.id} onClick={() => setOpen((o) => (o === l.id ? null : l.id))}>
                {open === l.id ? t('hideDetails', { label: labels[i]! }) : t('showDetails', { label: labels[i]! })}
              </button>
            ) : null}
            {open === l.id && details ? <p className="muted laps-panel-details">{details}</p> : null}
          </li>
        );
      })}
    </ul>
  );
}

function SectorsPanel({ lap, sectors, labels, laps }: { lap: PageLap | null; sectors: { laps: { lap_id: string; lap_number: number; sectors: number[] }[]; count: number } | null; labels: string[]; laps: PageLap[] }) {
  const t = useT('pages.lap');
  const all = useCallback(() => (sectors ? sectors.laps.map((l) => ({ id: l.lap_id, lap_number: l.lap_number, sectors: l.sectors })) : []), [sectors]);
  if (!sectors || !lap) return <p className="empty-state panel-empty">{t('noSectors')}</p>;
  const bests = sectorBests(all(), sectors.count);
  const mine = sectors.laps.find((l) => l.lap_id === lap.id)?.sectors ?? [];
  const theory = theoreticalBest(bests);
  const labelOf = (id: string) => {
    const i = laps.findIndex((l) => l.id === id);
    return i >= 0 ? labels[i]!.toLowerCase() : '';
  };
  return (
    <div className="sectors-panel">
      <ul role="list">
        {bests.map((b, k) => (
          <li key={k} className="sectors-row">
            <span>S{k + 1}</span>
            <span className={cx('num', b && mine[k] === b.time && 'timing-purple')}>{formatSectorTime(mine[k])}</span>
            <span className="muted">{b ? t('bestOf', { time: formatSectorTime(b.time), lap: labelOf(b.lapId) }) : ''}</span>
          </li>
        ))}
      </ul>
      {theory !== null ? (
        <p className="num">
          {t('theoreticalBest')} {formatLapTime(theory)} <span className="muted">+{fixedText(Math.max(0, lap.lap_time_ms - theory) / 1000, 3)}</span>
        </p>
      ) : null}
    </div>
  );
}
