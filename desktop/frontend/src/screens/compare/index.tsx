// The Compare screen: the laps of the route query over each other, the delta of each against
// the reference lap, one chart per channel on the same axis, and the laps' traces on a map,
// with one hover cursor shared by the charts and the map. Without a track it is the landing
// page of the library's tracks.
import { FloatFloor, FloatingPanel } from '@/components/replay/floating-panel';
import { Eye, EyeOff, Loader2, Plus, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { ChromeTitle } from '@/frame/frame-context';
import { useRouter } from '@/frame/router';
import type { ScreenProps } from '@/frame/screen-props';
import { Button } from '@/components/ui/button';
import { Panel, PanelDivider, PanelGroup } from '@/components/ui/resizable';
import { Segmented } from '@/components/ui/segmented';
import { api } from '@/lib/backend/api-client';
import type { SessionSectors } from '@/lib/backend/types';
import { formatDate, parseIso } from '@/lib/dates/dates';
import { formatLapTime } from '@/lib/format/numbers';
import { readOneOf, writeText } from '@/lib/storage';
import { useGpsShifts } from '@/lib/map/gps-shifts';
import { sectorCrossings, type Crossing, type DeltaMode, type Range } from './chart-model';
import { ComparisonCharts } from './charts';
import { CompareLanding } from './landing';
import { LapPicker } from './lap-picker';
import { createCursorStore, useCursor, type CursorStore } from './cursor';
import { createPlayhead, type PlayheadLink } from './playhead';
import { createReplayClock, reset as resetClock, useClock, useClockKeys, type ReplayClock } from './replay-clock';
import { Timeline } from './timeline';
import { TwoLapWorkspace } from './two-lap';
import { CompareTopBar } from './top-bar';
import { mapLeastShare, readLayout, storeMapHeight, writeLayout } from '@/lib/replay/pair-timeline';
import { remPixels } from '@/lib/text-scale';
import { CompareMap } from './map';
import {
  acceptSplit,
  defaultChannels,
  driverTag,
  lapColour,
  lapLabelsOf,
  lapsFromQuery,
  MAX_LAPS,
  nearestDelta,
  referenceOf,
  seriesLabel,
  signedSeconds,
  toggleChannel,
  type AlignBy,
  type CompareDelta,
  type CompareLap,
  type CompareTelemetry,
  type Split,
} from './model';
import { ownBest, type CompareSession } from './picker-model';
import { useT, useWordedMemo } from '@/lib/i18n/provider';
import { FullSessionScope, fullSessionAvailable, useSelectionContext } from './scope';
import { localArea } from '@/lib/storage';

type Surface = 'analytics' | 'video' | 'side';
type MapPlacement = 'hidden' | 'docked' | 'floating';
const MAP_PLACEMENT_KEY = 'velmora.twoDriver.mapPlacement';
const DATA_COLUMN_KEY = 'velmora.twoDriver.dataColumn';

interface Loaded {
  telemetry: CompareTelemetry;
  delta: CompareDelta | null;
}

export default function CompareScreen(_props: ScreenProps) {
  const router = useRouter();
  const query = new URLSearchParams(router.location.query);
  const trackId = query.get('track_id');
  const t = useT('compare.screen');
  if (!trackId) {
    return (
      <>
        <ChromeTitle>{t('chromeTitle')}</ChromeTitle>
        <CompareLanding />
      </>
    );
  }
  return <TrackComparison key={trackId} trackId={trackId} />;
}

// The route query is the screen's whole selection; every change replaces the history entry.
function useQueryEditor() {
  const router = useRouter();
  return useCallback(
    (edit: (q: URLSearchParams) => void) => {
      const q = new URLSearchParams(router.location.query);
      edit(q);
      router.navigate(`/compare?${q.toString()}`, { replace: true });
    },
    [router],
  );
}

function TrackComparison({ trackId }: { trackId: string }) {
  const router = useRouter();
  const query = new URLSearchParams(router.location.query);
  const lapsText = query.get('laps');
  const laps = useMemo(() => lapsFromQuery(lapsText), [lapsText]);
  const fullScope = query.get('replay') === 'session';
  const pickerOpen = query.get('picker') === 'open';
  const editQuery = useQueryEditor();
  const t = useT('compare.screen');
  const [alignBy, setAlignBy] = useState<AlignBy>('distance');
  const [chosenReference, setChosenReference] = useState<string | null>(null);
  const [pendingBest, setPendingBest] = useState<string | null>(null);
  const reference = pendingBest && laps.includes(pendingBest) ? pendingBest : referenceOf(laps, chosenReference);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const [channels, setChannels] = useState<string[] | null>(null);
  const cursor = useMemo(createCursorStore, []);
  const playhead = useMemo(createPlayhead, []);
  const clock = useMemo(createReplayClock, []);
  const replayActive = useClock(clock, (c) => c.isActive);
  const [segment, setSegment] = useState<Range | null>(null);
  const [deltaMode, setDeltaMode] = useState<DeltaMode>('cumulative');
  const [sessions, setSessions] = useState<CompareSession[] | null>(null);
  const [sessionsFailed, setSessionsFailed] = useState(false);
  // Each "Try again" on the workspace's graphs asks for the comparison once more.
  const [retries, setRetries] = useState(0);
  const [bestRunning, setBestRunning] = useState(false);
  const [surfaces, setSurfaces] = useState<ReadonlyMap<string, Surface>>(new Map());
  const [placement, setPlacement] = useState<MapPlacement>(() => readOneOf(MAP_PLACEMENT_KEY, ['hidden', 'docked', 'floating'] as const, 'docked'));
  const choosePlacement = (p: MapPlacement) => {
    setPlacement(p);
    writeText(MAP_PLACEMENT_KEY, p);
  };
  const latestRequest = useRef(0);
  const lastAsked = useRef<{ laps: string; align: AlignBy } | null>(null);
  const lastAlign = useRef<AlignBy | null>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  const split = useRef<Split>({ charts: 70, map: 30 });
  const heading = useRef<HTMLHeadingElement>(null);

  // The track's compare sessions give the lap labels and the own-best lap.
  const readSessions = useCallback(
    () =>
      api.json<{ sessions: CompareSession[] }>('/compare/sessions', 'Could not load sessions', { query: { track_id: trackId } }).then((a) => {
        const list = Array.isArray(a?.sessions) ? a.sessions : [];
        setSessions(list);
        setSessionsFailed(false);
        return list;
      }),
    [trackId],
  );
  useEffect(() => {
    readSessions().catch((e: unknown) => {
      console.warn('compare sessions', e);
      setSessionsFailed(true);
    });
  }, [readSessions, lapsText]);

  useEffect(() => {
    setSegment(null);
  }, [lapsText]);

  useEffect(() => {
    if (laps.length === 0 || !reference) return;
    const request = ++latestRequest.current;
    const lapIds = laps.join(',');
    // A new reference alone keeps the charts as they are when its read fails.
    const referenceOnly = lastAsked.current !== null && lastAsked.current.laps === lapIds && lastAsked.current.align === alignBy;
    lastAsked.current = { laps: lapIds, align: alignBy };
    setLoading(true);
    const telemetry = api.jsonWithCode<CompareTelemetry>('/compare/telemetry', 'Failed to load', {
      query: { lap_ids: lapIds, align_by: alignBy, reference },
    });
    const delta =
      laps.length >= 2
        ? api.jsonWithCode<CompareDelta>('/compare/delta', 'Failed to load', { query: { lap_ids: lapIds, reference, align_by: alignBy } })
        : Promise.resolve(null);
    Promise.all([telemetry, delta]).then(
      ([tele, d]) => {
        if (request !== latestRequest.current) return;
        // A new axis makes the old cursor and segment meaningless.
        if (lastAlign.current !== null && lastAlign.current !== tele.align_by) {
          cursor.set(null);
          setSegment(null);
        }
        lastAlign.current = tele.align_by;
        setLoaded({ telemetry: tele, delta: d });
        setChannels((current) => (current && current.length > 0 ? current : tele.common_channels.length ? defaultChannels(tele.common_channels) : current));
        if (pendingBest && laps.includes(pendingBest)) {
          setChosenReference(pendingBest);
          setPendingBest(null);
        }
        setError(null);
        setLoading(false);
      },
      (e: unknown) => {
        if (request !== latestRequest.current) return;
        setLoading(false);
        if (referenceOnly && loaded) {
          console.warn('compare reference', e);
          return;
        }
        setError(e instanceof Error && e.message ? e.message : 'Failed to load');
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `loaded` and `pendingBest` are read at answer time only
  }, [laps, alignBy, reference, retries]);

  // The replay runs from 0 to the end of the longest visible lap.
  const replayLength = useMemo(() => {
    let longest = 0;
    for (const l of loaded?.telemetry.laps ?? []) {
      if (hidden.has(l.lap_id) || !laps.includes(l.lap_id)) continue;
      const last = l.data[l.data.length - 1];
      if (last && Number.isFinite(last.elapsed_seconds)) longest = Math.max(longest, last.elapsed_seconds);
    }
    return longest;
  }, [loaded, hidden, laps]);
  useEffect(() => clock.setLength(replayLength), [clock, replayLength]);
  // The replay is time-aligned: starting it switches the axis to time.
  useEffect(() => {
    if (replayActive) setAlignBy('time');
  }, [replayActive]);
  const loadedAlign = loaded?.telemetry.align_by ?? null;
  useEffect(() => {
    const follow = () => {
      const c = clock.get();
      cursor.setBase(c.isActive && loadedAlign === 'time' ? c.time : null);
    };
    follow();
    return clock.subscribe(follow);
  }, [clock, cursor, loadedAlign]);
  useEffect(() => () => clock.stop(), [clock]);
  useClockKeys(clock, 10, replayLength > 0 && !pickerOpen && !fullScope);
  const chooseAlign = useCallback(
    (a: AlignBy) => {
      if (a === 'distance' && clock.get().isActive) clock.apply(resetClock);
      setAlignBy(a);
    },
    [clock],
  );

  const replaceLaps = useCallback(
    (next: string[]) =>
      editQuery((q) => {
        if (next.length > 0) q.set('laps', next.join(','));
        else q.delete('laps');
      }),
    [editQuery],
  );
  const openPicker = () => editQuery((q) => q.set('picker', 'open'));
  const closePicker = () => {
    editQuery((q) => q.delete('picker'));
    // The focus goes back to the add control, else to the heading.
    requestAnimationFrame(() => (addButton.current ?? heading.current)?.focus());
  };
  const setScope = (full: boolean) =>
    editQuery((q) => {
      if (full) q.set('replay', 'session');
      else q.delete('replay');
      q.delete('picker');
    });

  const runOwnBest = () => {
    setBestRunning(true);
    readSessions()
      .then((list) => {
        const best = ownBest(list);
        if (!best) return;
        if (laps.includes(best)) setChosenReference(best);
        else if (laps.length < MAX_LAPS) {
          setPendingBest(best);
          replaceLaps([...laps, best]);
        }
      })
      .catch((e: unknown) => console.warn('own best', e))
      .finally(() => setBestRunning(false));
  };

  const context = useSelectionContext(useMemo(() => (loaded?.telemetry.laps ?? []).filter((l) => laps.includes(l.lap_id)).map((l) => l.session_id), [loaded, laps]));
  const surfaceKey = `${trackId}|${laps.join(',')}`;
  const videoOffered = !fullScope && laps.length <= 2 && laps.length > 0;
  // Without a choice the surface is the analytics one: the video readiness needs aligned
  // videos of both laps, which the workspace reads for itself.
  const surface: Surface = videoOffered ? (surfaces.get(surfaceKey) ?? 'analytics') : 'analytics';
  const chooseSurface = (s: Surface) => {
    setSurfaces((m) => new Map(m).set(surfaceKey, s));
    writeText(DATA_COLUMN_KEY, s === 'side' ? 'folded' : 'sensors');
  };

  const controls = (
    <CompareTopBar>
      <Segmented
        label={t('scope')}
        size="sm"
        value={fullScope ? 'session' : 'lap'}
        onChange={(v) => setScope(v === 'session')}
        options={[
          { value: 'lap', label: t('scopeLap') },
          { value: 'session', label: t('scopeSession') },
        ]}
      />
      {!fullScope ? (
        <Segmented
          label={t('surface')}
          size="sm"
          value={surface}
          onChange={chooseSurface}
          options={
            videoOffered
              ? [
                  { value: 'analytics', label: t('analytics') },
                  { value: 'video', label: t('analyticsVideo') },
                  { value: 'side', label: t('sideBySide') },
                ]
              : [{ value: 'analytics', label: t('analytics') }]
          }
        />
      ) : null}
      {surface !== 'analytics' ? (
        <Segmented
          label={t('mapPlacement')}
          size="sm"
          value={placement}
          onChange={choosePlacement}
          options={[
            { value: 'hidden', label: t('mapHidden') },
            { value: 'docked', label: t('mapDocked') },
            { value: 'floating', label: t('mapFloating') },
          ]}
        />
      ) : null}
    </CompareTopBar>
  );

  const shownLaps = loaded?.telemetry.laps.filter((l) => laps.includes(l.lap_id)) ?? [];
  const state = error && !loaded ? 'error' : shownLaps.length === 0 && loading ? 'loading' : loaded ? (shownLaps.length ? 'ready' : 'empty') : error ? 'error' : 'loading';
  const sessionIds = shownLaps.map((l) => l.session_id);
  // The video workspace shows its own reading and graph states in place of the screen's.
  const workspaceShown = !fullScope && surface !== 'analytics';
  const rowLaps = loaded ? laps.map((id) => loaded.telemetry.laps.find((l) => l.lap_id === id)).filter((l): l is CompareLap => !!l).slice(0, 2) : [];
  // Without the laps' data (a failed or empty read) the rows wait; the graphs column says why.
  const rowsReading = sessionsFailed ? 'failed' : sessions === null || state === 'loading' ? 'reading' : rowLaps.length === 0 && laps.length > 0 ? 'waiting' : null;
  const graphsReady = laps.length >= 2 && state === 'ready' && !!loaded;
  const workspaceGraphs = workspaceShown && !graphsReady ? <WorkspaceGraphs lapsText={lapsText} laps={laps} state={state} onRetry={() => setRetries((n) => n + 1)} /> : null;
  const canReplay = fullSessionAvailable(context, sessionIds);
  const full = laps.length >= MAX_LAPS;
  const header = (
    <header className="compare-header">
      <h2 ref={heading} tabIndex={-1}>
        {fullScope ? t('fullTitle') : t('lapTitle')}
      </h2>
      {loaded && loading ? <Loader2 className="spin" aria-label={t('refreshing')} size={14} /> : null}
      <div className="compare-actions">
        {canReplay ? (
          <Button variant="outline" size="sm" aria-pressed={fullScope} title={t('fullSessionTip')} onClick={() => setScope(!fullScope)}>
            {t('fullSession')}
          </Button>
        ) : null}
        <Button variant="outline" size="sm" title={t('ownBestTip')} disabled={bestRunning || full} onClick={runOwnBest}>
          {t('ownBest')}
        </Button>
        <Button ref={addButton} size="sm" data-add-laps disabled={full} onClick={openPicker}>
          {t('addLaps')}
        </Button>
      </div>
    </header>
  );
  const picker = <LapPicker open={pickerOpen} trackId={trackId} laps={laps} onLaps={replaceLaps} onClose={closePicker} />;

  if (laps.length === 0) {
    return (
      <section className="compare-screen">
        <ChromeTitle>{t('chromeTitle')}</ChromeTitle>
        {controls}
        {header}
        <p className="compare-empty">{t('noLaps')}</p>
        {picker}
      </section>
    );
  }


  return (
    <section className="compare-screen">
      <ChromeTitle>{t('chromeTitle')}</ChromeTitle>
      {controls}
      {header}
      {state === 'loading' && !workspaceShown ? <Loader2 className="spin" role="progressbar" aria-label={t('loading')} /> : null}
      {state === 'error' && !workspaceShown ? <p role="alert">{error}</p> : null}
      {state === 'empty' && !workspaceShown ? <p className="compare-empty">{t('selectOne')}</p> : null}
      {fullScope ? (
        <FullSessionScope context={context} sessionIds={sessionIds} telemetryLoading={state === 'loading'} telemetryFailed={state === 'error'} onLaps={() => setScope(false)} trackId={trackId} />
      ) : null}
      {(state === 'ready' && loaded && !fullScope) || workspaceShown ? (
        <ComparisonLayout
          surface={surface}
          placement={placement}
          onPlacement={choosePlacement}
          workspace={(mapSlot) => (
            <TwoLapWorkspace laps={rowLaps} reading={rowsReading} trackId={trackId} side={surface === 'side'} active={surface !== 'analytics'} link={{ segment, alignBy: loadedAlign ?? alignBy, cursor, playhead }} mapSlot={mapSlot} />
          )}
          body={
          workspaceGraphs ?? (loaded ? <ComparisonBody
            trackId={trackId}
            loaded={loaded}
            sessions={sessions}
            reference={reference}
            hidden={hidden}
            channels={channels ?? []}
            cursor={cursor}
            playhead={playhead}
            segment={segment}
            deltaMode={deltaMode}
            alignBy={alignBy}
            full={full}
            showMap={surface === 'analytics'}
            split={split}
            onSegment={setSegment}
            onDeltaMode={setDeltaMode}
            onAlign={chooseAlign}
            clock={clock}
            replayLength={replayLength}
            replayActive={replayActive}
            onToggleChannel={(key) => setChannels((c) => toggleChannel(c ?? [], key))}
            onReference={setChosenReference}
            onAdd={openPicker}
            onToggleHidden={(id) =>
              setHidden((h) => {
                const next = new Set(h);
                if (next.has(id)) next.delete(id);
                else next.add(id);
                return next;
              })
            }
            onRemove={(id) => {
              setHidden((h) => {
                const next = new Set(h);
                next.delete(id);
                return next;
              });
              replaceLaps(laps.filter((l) => l !== id));
            }}
          /> : null)
          }
        />
      ) : null}
      {picker}
    </section>
  );
}

// The workspace's chart column until two different laps have their graphs.
function WorkspaceGraphs({ lapsText, laps, state, onRetry }: { lapsText: string | null; laps: readonly string[]; state: 'loading' | 'error' | 'ready' | 'empty'; onRetry(): void }) {
  const t = useT('compare.videoSection');
  const asked = (lapsText ?? '').split(',').map((id) => id.trim()).filter(Boolean);
  if (laps.length < 2 || state === 'empty') return <p className="compare-empty two-lap-graphs-note">{asked.length >= 2 && asked[0] === asked[1] ? t('sameLap') : t('pickBoth')}</p>;
  if (state === 'loading')
    return (
      <p className="compare-empty two-lap-graphs-note" role="status">
        <Loader2 className="spin" size={14} aria-hidden="true" /> {t('loadingGraphs')}
      </p>
    );
  if (state === 'error')
    return (
      <div className="compare-empty two-lap-graphs-note" role="alert">
        <p>{t('graphsFailed')}</p>
        <Button variant="outline" size="sm" onClick={onRetry}>
          {t('tryAgain')}
        </Button>
      </div>
    );
  return null;
}

interface BodyProps {
  trackId: string;
  loaded: Loaded;
  sessions: readonly CompareSession[] | null;
  reference: string | null;
  hidden: ReadonlySet<string>;
  channels: readonly string[];
  cursor: CursorStore;
  playhead: PlayheadLink;
  segment: Range | null;
  deltaMode: DeltaMode;
  alignBy: AlignBy;
  full: boolean;
  showMap: boolean;
  // The split of charts and map, kept while the screen lives.
  split: { current: Split };
  onSegment(range: Range | null): void;
  onDeltaMode(mode: DeltaMode): void;
  onAlign(align: AlignBy): void;
  clock: ReplayClock;
  replayLength: number;
  replayActive: boolean;
  onToggleChannel(key: string): void;
  onReference(id: string): void;
  onToggleHidden(id: string): void;
  onRemove(id: string): void;
  onAdd(): void;
}

function sessionDate(text: string): string {
  return parseIso(text) ? formatDate(text) : text;
}

function ComparisonBody(props: BodyProps) {
  const t = useT('compare.screen');
  const { loaded, reference, hidden, cursor } = props;
  const { telemetry, delta } = loaded;
  const alignBy = telemetry.align_by;
  const [expanded, setExpanded] = useState(false);
  const [sectorTimes, setSectorTimes] = useState<number[]>([]);
  // Colours follow the answer's order, whatever is hidden.
  const colours = useMemo(() => new Map(telemetry.laps.map((l, i) => [l.lap_id, lapColour(i)])), [telemetry]);
  const visible = useMemo(() => telemetry.laps.filter((l) => !hidden.has(l.lap_id)), [telemetry, hidden]);
  const racing = useMemo(() => {
    const m = new Map<string, number>();
    for (const s of props.sessions ?? []) s.racing_laps.forEach((l, i) => m.set(l.id, i + 1));
    return m;
  }, [props.sessions]);
  const shifts = useGpsShifts(useMemo(() => telemetry.laps.map((l) => l.session_id), [telemetry]));
  const sessionLaps = useMemo(() => new Map([...shifts.entries].map(([id, e]) => [id, e.laps])), [shifts.entries]);
  const lapLabels = useWordedMemo(() => lapLabelsOf(telemetry.laps, racing, sessionLaps), [telemetry, racing, sessionLaps]);
  const seriesLabels = useMemo(() => new Map(telemetry.laps.map((l) => [l.lap_id, seriesLabel(l, lapLabels.get(l.lap_id))])), [telemetry, lapLabels]);
  const referenceLap = telemetry.laps.find((l) => l.lap_id === reference) ?? null;

  // The sector crossings come from the reference lap's own sector times.
  const referenceSession = referenceLap?.session_id ?? null;
  useEffect(() => {
    if (!referenceSession || !reference) {
      setSectorTimes([]);
      return;
    }
    let live = true;
    api.json<SessionSectors>(`/sessions/${encodeURIComponent(referenceSession)}/sectors`, 'Failed to fetch sectors').then(
      (s) => {
        if (!live) return;
        const lap = (s?.laps ?? []).find((l) => l.lap_id === reference);
        setSectorTimes(lap ? [...lap.sectors].sort((a, b) => a.sector_number - b.sector_number).map((x) => x.time_ms) : []);
      },
      () => live && setSectorTimes([]),
    );
    return () => {
      live = false;
    };
  }, [referenceSession, reference]);
  const crossings: Crossing[] = useMemo(() => sectorCrossings(sectorTimes, referenceLap, alignBy), [sectorTimes, referenceLap, alignBy]);

  const legend = (
    <ul className="compare-legend">
      {telemetry.laps.map((lap) => {
        const d = delta?.deltas.find((x) => x.lap_id === lap.lap_id);
        const label = lapLabels.get(lap.lap_id) ?? '';
        return (
          <li key={lap.lap_id} className={hidden.has(lap.lap_id) ? 'dimmed' : undefined} data-lap={lap.lap_id}>
            <span className="swatch" style={{ background: colours.get(lap.lap_id) }} />
            <span title={driverTitle(lap)}>{driverTag(lap)}</span> <span>{sessionDate(lap.session_date)}</span>{' '}
            <span className={/^[A-Z]\d+$/.test(label) ? 'mono' : undefined}>{label}</span> <span className="mono">{formatLapTime(lap.lap_time_ms)}</span>
            {props.replayActive && d && lap.lap_id !== reference && !hidden.has(lap.lap_id) ? <LiveGap cursor={cursor} points={d.points} /> : null}
            <button type="button" className="chip" title={t('refTip')} aria-pressed={lap.lap_id === reference} onClick={() => props.onReference(lap.lap_id)}>
              REF
            </button>
            <button type="button" className="icon-button" title={hidden.has(lap.lap_id) ? t('showLap') : t('hideLap')} onClick={() => props.onToggleHidden(lap.lap_id)}>
              {hidden.has(lap.lap_id) ? <EyeOff size={14} aria-hidden /> : <Eye size={14} aria-hidden />}
            </button>
            <button type="button" className="icon-button" title={t('removeLap')} onClick={() => props.onRemove(lap.lap_id)}>
              <X size={14} aria-hidden />
            </button>
          </li>
        );
      })}
      <li>
        <button type="button" className="chip" title={t('addTip')} disabled={props.full} onClick={props.onAdd}>
          <Plus size={12} aria-hidden /> {t('add')}
        </button>
      </li>
    </ul>
  );

  const charts = (
    <ComparisonCharts
      telemetry={telemetry}
      delta={delta}
      colours={colours}
      hidden={hidden}
      channels={props.channels}
      labels={seriesLabels}
      crossings={crossings}
      segment={props.segment}
      deltaMode={props.deltaMode}
      alignBy={props.alignBy}
      cursor={cursor}
      playhead={props.playhead}
      onSegment={props.onSegment}
      onDeltaMode={props.onDeltaMode}
      onAlign={props.onAlign}
      onToggleChannel={props.onToggleChannel}
    />
  );
  const timeline = props.replayLength > 0 ? <Timeline clock={props.clock} length={props.replayLength} /> : null;
  const map = (
    <CompareMap trackId={props.trackId} laps={visible} colours={colours} alignBy={alignBy} cursor={cursor} segment={props.segment}
      expanded={expanded}
      onExpanded={setExpanded}
      footer={timeline}
      shifts={shifts.entries}
      lapLabels={lapLabels}
      onSaveShift={shifts.save}
    />
  );

  return (
    <div className="compare-body">
      {legend}
      {props.showMap && !expanded ? (
        <PanelGroup
          orientation="horizontal"
          className="compare-panels"
          defaultLayout={{ 'compare-charts-panel': props.split.current.charts, 'compare-map-panel': props.split.current.map }}
          onLayoutChanged={(layout: Record<string, number>) => {
            const next = acceptSplit(layout['compare-charts-panel'], layout['compare-map-panel']);
            if (next) props.split.current = next;
          }}
        >
          <Panel id="compare-charts-panel" className="compare-charts-panel" minSize="30%">
            {charts}
          </Panel>
          <PanelDivider />
          <Panel id="compare-map-panel" className="compare-map-panel" minSize="15%">
            {map}
          </Panel>
        </PanelGroup>
      ) : (
        <div className="compare-charts-panel">{charts}</div>
      )}
      {props.showMap && expanded ? map : null}
      {expanded ? null : timeline}
      {props.replayActive ? <p className="compare-replay-note">Replay is time-aligned from each lap’s start. Gaps show beside each driver above.</p> : null}
    </div>
  );
}

// "Analytics + video" puts the charts and the videos in two resizable columns whose split is
// remembered; "Side by Side" puts the videos next to each other under the delta strip.
// Once shown, the workspace stays mounted (hidden and inert on the Analytics surface), so its
// clock, videos and choices survive a switch: it is rendered once into a node of its own that
// moves into whichever slot the surface shows.
function ComparisonLayout({
  surface,
  workspace,
  body,
  placement,
  onPlacement,
}: {
  surface: Surface;
  workspace: (mapSlot: HTMLElement | null) => ReactNode;
  body: ReactNode;
  placement: MapPlacement;
  onPlacement(p: MapPlacement): void;
}) {
  const [layout] = useState(() => readLayout(localArea()));
  // At large text the docked map keeps room beside its controls: a larger least share.
  const [mapLeast] = useState(() => mapLeastShare(remPixels() / 16));
  // The pair map is drawn by the workspace into this element, wherever the placement puts it.
  const [mapSlot, setMapSlot] = useState<HTMLElement | null>(null);
  const tm = useT('compare.pairMap');
  const tw = useT('compare.twoLap');
  const [host] = useState(() => {
    const node = document.createElement('div');
    node.className = 'two-lap-host';
    return node;
  });
  const [shown, setShown] = useState(surface !== 'analytics');
  if (surface !== 'analytics' && !shown) setShown(true);
  const floor = useBarFloor(host, placement === 'floating' && surface !== 'analytics');
  // Docked under the charts (not in Side by Side, which folds the charts away), or floating
  // over the page; the Analytics surface shows no pair map.
  const floating =
    placement === 'floating' && surface !== 'analytics' ? (
      <FloatFloor.Provider value={floor}>
        <FloatingPanel
          storageKey="twoDriver.comparisonMap.v1"
          title={tm('title')}
          onDock={() => onPlacement('docked')}
          controls={
            <Button variant="ghost" size="sm" onClick={() => onPlacement('hidden')}>
              {tm('close')}
            </Button>
          }
        >
          <div ref={setMapSlot} className="pair-map-slot" />
        </FloatingPanel>
      </FloatFloor.Provider>
    ) : null;
  const shownSlot = surface !== 'analytics' && (placement === 'floating' || (placement === 'docked' && surface === 'video')) ? mapSlot : null;
  const portal = shown ? createPortal(workspace(shownSlot), host) : null;
  // Side by Side folds the charts away to the delta strip, which its box puts across the top;
  // the box stays in place on both surfaces so that the charts keep their state.
  if (surface !== 'video')
    return (
      <>
        {portal}
        {shown ? <WorkspaceSlot host={host} hidden={surface === 'analytics'} /> : null}
        {floating}
        <div className={surface === 'side' ? 'two-lap-side-strip' : 'two-lap-body-slot'}>{body}</div>
      </>
    );
  const analytics =
    placement !== 'docked' ? (
      body
    ) : (
      <PanelGroup
        orientation="vertical"
        className="two-lap-analytics-split"
        defaultLayout={{ 'two-lap-charts': 100 - Math.max(layout.map, mapLeast), 'two-lap-map': Math.max(layout.map, mapLeast) }}
        onLayoutChanged={(l: Record<string, number>) => {
          storeMapHeight(localArea(), l['two-lap-map']);
        }}
      >
        <Panel id="two-lap-charts" className="two-lap-charts" minSize="30%">
          {body}
        </Panel>
        <PanelDivider aria-label={tm('resize')} />
        <Panel id="two-lap-map" className="two-lap-map" minSize={`${mapLeast}%`} maxSize="45%">
          <div ref={setMapSlot} className="pair-map-slot" />
        </Panel>
      </PanelGroup>
    );
  return (
    <>
    {portal}
    <PanelGroup
      orientation="horizontal"
      className="two-lap-columns"
      defaultLayout={{ 'two-lap-analytics': layout.analytics, 'two-lap-videos': 100 - layout.analytics }}
      onLayoutChanged={(l: Record<string, number>) => {
        const analytics = l['two-lap-analytics'];
        if (typeof analytics === 'number') writeLayout(localArea(), { ...readLayout(localArea()), analytics: Math.round(analytics * 10) / 10 });
      }}
    >
      <Panel id="two-lap-analytics" className="two-lap-analytics" minSize="25%" maxSize="65%">
        {analytics}
      </Panel>
      <PanelDivider aria-label={tw('resizeVideos')} />
      <Panel id="two-lap-videos" className="two-lap-videos" minSize="35%">
        <WorkspaceSlot host={host} hidden={false} />
        {floating}
      </Panel>
    </PanelGroup>
    </>
  );
}

// How much of the window's lower edge the workspace's timeline bar takes, from its top down: the
// floating map first stands above it, over none of its controls.
function useBarFloor(host: HTMLElement, on: boolean): number {
  const [floor, setFloor] = useState(0);
  useEffect(() => {
    if (!on) return;
    let bar: Element | null = null;
    const measure = () => {
      const r = bar?.getBoundingClientRect();
      setFloor(r && r.height > 0 ? Math.max(0, Math.round(window.innerHeight - r.top)) : 0);
    };
    const sizes = new ResizeObserver(measure);
    const find = () => {
      const next = host.querySelector('.two-lap-bar');
      if (next !== bar) {
        sizes.disconnect();
        bar = next;
        if (bar) sizes.observe(bar);
      }
      measure();
    };
    // The bar comes once the workspace has read its laps.
    const changes = new MutationObserver(find);
    changes.observe(host, { childList: true, subtree: true });
    window.addEventListener('resize', measure);
    find();
    return () => {
      changes.disconnect();
      sizes.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [host, on]);
  return floor;
}

function WorkspaceSlot({ host, hidden }: { host: HTMLElement; hidden: boolean }) {
  return (
    <div
      className="two-lap-slot"
      hidden={hidden}
      inert={hidden}
      ref={(el) => {
        if (el && host.parentNode !== el) el.appendChild(host);
      }}
    />
  );
}


// The gap at the cursor, redrawn on its own as the cursor moves.
function LiveGap({ cursor, points }: { cursor: CursorStore; points: CompareDelta['deltas'][number]['points'] }) {
  const x = useCursor(cursor);
  const gap = x === null ? null : nearestDelta(points, x);
  if (gap === null) return null;
  return (
    <span className={gap < 0 ? 'gap ahead' : 'gap behind'} title="Gap to the reference at this point on track">
      {signedSeconds(gap)}
    </span>
  );
}

function driverTitle(lap: CompareLap): string {
  const name = lap.driver_name ?? '';
  const short = lap.driver_short_name ?? '';
  return short && name && short !== name ? `Driver: ${name} (${short})` : `Driver: ${name || short}`;
}
