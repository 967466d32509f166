// The track page: the track's outline drawn with its sectors, lines and corners, and six tabs
// of cached facts, the start/finish line with its video-based correction, and the cloud
// administrator's move of the whole outline.
import { ArrowLeft, CloudSun, Loader2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { ChromeTitle } from '@/frame/frame-context';
import { useRouter } from '@/frame/router';
import type { ScreenProps } from '@/frame/screen-props';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { cx } from '@/components/ui/cx';
import { formatInstant } from '@/lib/dates/times';
import { useT } from '@/lib/i18n/provider';
import { drivingDirection, lineEnds, readShift, type LatLon } from '@/lib/map/geometry';
import { useMapService } from '@/lib/map/service';
import { NameLookupLine } from '@/components/tracks/name-line';
import { displayName, nameFromDevice, place, queryWithTab, sourceBadge, tabFromQuery, TABS, type TabKey, type TrackEntry } from '@/lib/tracks/model';
import { api } from '@/lib/backend/api-client';
import { buildLayers, readBoundaries, startFinishOf, type Corner } from '@/lib/map/track-layers';
import { RotationControl, useTrackRotation } from '@/components/map/track-rotation';
import { MapAlignmentTab } from './map-alignment';
import { readCorners, readInfo, readRotation, readSectors, readTrace, type SectorDefinition, type TrackFacts, type TrackInfoAnswer, type TracePoint } from './reads';
import { CornersTab, OverviewTab, RecordsTab, SectorsTab, StartFinishTab } from './tabs';
import { TrackDrawing } from './track-drawing';

type Load<T> = { state: 'loading' } | { state: 'ready'; value: T } | { state: 'error'; message: string };

const messageOf = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : fallback);
// One empty trace for every render before the trace is in, so the drawing's memos keep theirs.
const NO_POINTS: TracePoint[] = [];

function useRead<T>(read: (() => Promise<T>) | null, key: string, fallback: string): [Load<T>, () => void] {
  const [load, setLoad] = useState<Load<T>>({ state: 'loading' });
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (!read) return;
    let live = true;
    setLoad({ state: 'loading' });
    read().then(
      (value) => live && setLoad({ state: 'ready', value }),
      (e: unknown) => live && setLoad({ state: 'error', message: messageOf(e, fallback) }),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the read is named by its key
  }, [key, attempt, read === null]);
  return [load, useCallback(() => setAttempt((n) => n + 1), [])];
}

export const TAB_LABEL_KEY: Record<TabKey, string> = {
  overview: 'overview',
  sectors: 'sectors',
  corners: 'corners',
  'start-finish': 'startFinish',
  'map-alignment': 'mapAlignment',
  records: 'records',
};

export default function TrackPage({ match }: ScreenProps) {
  const id = match?.params.id ?? '';
  const router = useRouter();
  const t = useT('tracks');
  const tab = tabFromQuery(router.location.query);
  const [trace] = useRead<TracePoint[]>(() => readTrace(id), `trace:${id}`, 'Failed to load track data');
  const [info, retryInfo] = useRead<TrackInfoAnswer>(() => readInfo(id), `info:${id}`, 'The track details could not be read.');
  const [sectors] = useRead<SectorDefinition | null>(() => readSectors(id, false), `sectors:${id}`, 'Could not load track definitions');
  const [corners] = useRead<Corner[]>(() => readCorners(id), `corners:${id}`, 'Could not load track definitions');
  const [overviewSeen, setOverviewSeen] = useState(tab === 'overview');
  useEffect(() => {
    if (tab === 'overview') setOverviewSeen(true);
  }, [tab]);
  const [shared] = useRead<SectorDefinition | null>(overviewSeen ? () => readSectors(id, true) : null, `shared:${id}`, 'Could not load track definitions');
  const [stored, setStored] = useState<number | null>(null);
  const [rotationReadError, setRotationReadError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    readRotation(id).then(
      (deg) => live && setStored(deg),
      (e: unknown) => live && setRotationReadError(messageOf(e, 'The saved map rotation could not be read.')),
    );
    return () => {
      live = false;
    };
  }, [id]);
  const rotation = useTrackRotation(id, stored);
  const mapUse = useMapService();
  const [fitKey, setFitKey] = useState(0);
  const [draft, setDraft] = useState<LatLon | null>(null);
  const [savedShift, setSavedShift] = useState<LatLon | null>(null);

  // After the first answer a new read of the facts keeps the page up.
  const [infoAnswered, setInfoAnswered] = useState(false);
  useEffect(() => {
    if (info.state !== 'loading') setInfoAnswered(true);
  }, [info.state]);
  // While the facts cannot be read, the library's own list still names the track.
  const [listed, setListed] = useState<TrackEntry | null>(null);
  useEffect(() => {
    if (info.state !== 'error') return;
    let live = true;
    api.jsonWithCode<TrackEntry[]>('/tracks/mine', 'Failed to load tracks').then(
      (list) => live && setListed((Array.isArray(list) ? list : []).find((t) => t.id === id) ?? null),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [info.state, id]);
  const facts = useMemo<TrackFacts | null>(() => (info.state === 'ready' ? info.value.track : listed ? { ...listed } : null), [info, listed]);
  useEffect(() => {
    if (facts) setSavedShift(readShift(facts.gps_shift_lat, facts.gps_shift_lon));
  }, [facts]);
  const points = trace.state === 'ready' ? trace.value : NO_POINTS;
  const line = startFinishOf(facts);
  const trackShift = draft ?? savedShift ?? { lat: 0, lon: 0 };
  const definition = tab === 'overview' ? shared : sectors;
  const boundaries = definition.state === 'ready' ? readBoundaries(definition.value) : [];
  const layers = useMemo(() => buildLayers(points, trackShift, boundaries, line), [points, trackShift.lat, trackShift.lon, JSON.stringify(boundaries), line?.lat, line?.lon, line?.heading_deg, line?.width_m]); // eslint-disable-line react-hooks/exhaustive-deps -- the shift, the boundaries and the line enter by value: their objects are new on every render
  const direction = useMemo(() => drivingDirection(points), [points]);
  const savedLat = savedShift?.lat ?? 0;
  const savedLon = savedShift?.lon ?? 0;
  const frame = useMemo(() => {
    const at = points.map((p) => ({ lat: p.lat + savedLat, lon: p.lon + savedLon }));
    if (line) at.push(...lineEnds({ ...line, lat: line.lat + savedLat, lon: line.lon + savedLon }));
    return at;
  }, [points, savedLat, savedLon, line?.lat, line?.lon, line?.heading_deg, line?.width_m]); // eslint-disable-line react-hooks/exhaustive-deps -- the line enters by its fields: its object is new on every render

  const agreement = info.state === 'ready' ? info.value.device_start_agreement : null;
  const spread = !line && agreement && (agreement.sessions ?? 0) >= 2 && typeof agreement.max_spread_m === 'number' && agreement.max_spread_m > 10 ? agreement.max_spread_m : null;
  const sectorTab = tab === 'overview' || tab === 'sectors';
  const sectorOpacity = sectorTab && definition.state === 'ready' ? 0.85 : 0.25;
  const boundaryOpacity = sectorTab ? (spread !== null ? 0.35 : 1) : 0.2;
  const boundaryTitle = useCallback((n: number) => (spread !== null ? `B${n} - position uncertain: devices disagree about the start/finish` : `B${n}`), [spread]);

  if (trace.state === 'loading' || (info.state === 'loading' && !infoAnswered && trace.state !== 'error')) {
    return (
      <div className="screen-loading" role="progressbar" aria-label="Loading track">
        <Loader2 size={20} className="spin" aria-hidden />
      </div>
    );
  }
  if (trace.state === 'error') {
    return (
      <section className="screen track-page">
        <Button variant="outline" size="sm" onClick={() => router.navigate('/tracks')}>
          <ArrowLeft size={14} aria-hidden />
          Back
        </Button>
        <p className="screen-error" role="alert">
          {trace.message || 'Failed to load track data'}
        </p>
      </section>
    );
  }

  // The outline is drawn by us in place of the satellite map.
  const drawn = points.length >= 2 && !mapUse.usable && mapUse.reason !== 'pending';
  const unnamed = t('tile.unnamed');
  const own = info.state === 'ready' ? (info.value.overrides?.name ?? null) : null;
  const title = own && own.trim() !== '' ? own : displayName(facts?.name, unnamed);
  const badge = sourceBadge(facts?.source);
  const fetchedAt = info.state === 'ready' ? info.value.read_context?.facts_fetched_at : null;
  const fetched = fetchedAt && !Number.isNaN(Date.parse(fetchedAt)) ? `Last fetched ${formatInstant(fetchedAt)}.` : 'Fetch time unavailable.';
  const chooseTab = (next: TabKey) => router.navigate(`/tracks/${encodeURIComponent(id)}?${queryWithTab(router.location.query, next)}`, { replace: true });

  return (
    <section className="screen track-page" aria-labelledby="track-title">
      <ChromeTitle>{title}</ChromeTitle>
      <header className="track-head">
        <Button variant="ghost" size="icon" aria-label="Back" title="Back" onClick={() => router.navigate('/tracks')}>
          <ArrowLeft size={16} aria-hidden />
        </Button>
        <div className="track-head-text">
          <div className="track-title-row">
            <h2 className="screen-heading" id="track-title">
              {title}
            </h2>
            {facts && nameFromDevice({ name: facts.name ?? '', name_state: facts.name_state ?? null, name_admin_set: facts.name_admin_set ?? null }, own) ? (
              <Badge variant="outline">{t('tile.deviceName')}</Badge>
            ) : null}
            {badge ? <Badge variant="secondary">{badge === 'osm' ? t('tile.autoDetected') : t('tile.custom')}</Badge> : null}
          </div>
          <p className="track-subtitle muted">
            {place(facts?.city, facts?.country)}
            {direction ? <span>{` · ${direction === 'cw' ? `↻ ${t('tile.clockwise')}` : `↺ ${t('tile.counterClockwise')}`}`}</span> : null}
          </p>
          {facts ? <NameLookupLine track={{ name_state: facts.name_state ?? null, osm_next_try_at: facts.osm_next_try_at ?? null, name_admin_set: facts.name_admin_set ?? null }} /> : null}
        </div>
        <Button variant="outline" size="sm" onClick={() => router.navigate(`/weather?track=${encodeURIComponent(id)}`)}>
          <CloudSun size={14} aria-hidden />
          {t('weather')}
        </Button>
      </header>
      {spread !== null ? (
        <p className="screen-notice track-spread" role="note">
          {`The recorded start/finish points at this track sit up to ${Math.ceil(spread)} m apart. Lap boundaries and sector positions may be misplaced.`}
        </p>
      ) : null}
      <p className="hint-line track-note">{`Cached facts. ${fetched} Statistics cover sessions on this computer. The outline uses the fastest local valid racing lap.${drawn ? ' Satellite imagery needs a connection.' : ''}`}</p>

      <div className={cx('track-map-area', points.length < 2 && 'track-map-area-single')}>
        {points.length >= 2 ? (
          <TrackDrawing
            layers={layers}
            frame={frame}
            sectorOpacity={sectorOpacity}
            boundaryOpacity={boundaryOpacity}
            boundaryTitle={boundaryTitle}
            corners={tab === 'corners' && corners.state === 'ready' ? corners.value : null}
            rotationDeg={rotation.heading}
            fitKey={fitKey}
          />
        ) : (
          <p className="empty-state track-no-outline">No track outline yet.</p>
        )}
        <div className="track-map-side">
          {points.length >= 2 && (stored !== null || rotationReadError === null) ? (
            <RotationControl
              rotation={rotation}
              showClear={tab !== 'sectors'}
              onReset={() => {
                setFitKey((k) => k + 1);
                rotation.restore();
              }}
            />
          ) : null}
          {rotationReadError ? <p className="screen-error">{rotationReadError}</p> : null}
        </div>
      </div>

      <div className="track-tabs" role="tablist" aria-label={t('tabs.label')}>
        {TABS.map((k) => (
          <button key={k} type="button" role="tab" aria-selected={tab === k} className={cx('track-tab', tab === k && 'track-tab-on')} onClick={() => chooseTab(k)}>
            {t(`tabs.${TAB_LABEL_KEY[k]}`)}
          </button>
        ))}
      </div>
      <div className="track-tab-body" role="tabpanel">
        {info.state === 'error' && (tab === 'overview' || tab === 'start-finish') ? (
          <div className="screen-error-block" role="alert">
            <span>{t('trackInfo.failed')}</span>
            <Button variant="outline" size="sm" onClick={retryInfo}>
              {t('trackInfo.retry')}
            </Button>
          </div>
        ) : info.state === 'loading' && (tab === 'overview' || tab === 'start-finish') ? (
          <p className="muted">{t('trackInfo.loading')}</p>
        ) : null}
        {tab === 'overview' && info.state === 'ready' ? <OverviewTab facts={info.value.track} /> : null}
        {tab === 'sectors' ? <SectorsTab load={sectors} tabName={t('tabs.sectors')} /> : null}
        {tab === 'corners' ? <CornersTab load={corners} /> : null}
        {tab === 'records' ? <RecordsTab tabName={t('tabs.records')} /> : null}
        {tab === 'start-finish' && info.state === 'ready' ? <StartFinishTab info={info.value} trace={points} /> : null}
        {tab === 'map-alignment' ? (
          <MapAlignmentTab
            trackId={id}
            saved={savedShift ?? { lat: 0, lon: 0 }}
            draft={draft}
            refLat={points[0]?.lat ?? facts?.start_finish_lat ?? 0}
            mapHeading={rotation.heading}
            onDraft={setDraft}
            onSaved={(s) => {
              setSavedShift(s);
              setDraft(null);
            }}
          />
        ) : null}
      </div>
    </section>
  );
}

export type { Load };
