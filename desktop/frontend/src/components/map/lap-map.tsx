// The lap's GPS trace on the satellite map with everything the pages lay on it: speed colours,
// the sector boundaries, a chosen segment, the start/finish and proposed lines, the device's
// start point, reference points, the coaching tips' corners, the kart with its tail, or the
// karts of a replay on the canvas layer. Without the map service the same is drawn by us.
import { SlidersHorizontal } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Map as LibreMap } from 'maplibre-gl';
import type { Tip } from '@/lib/analysis/model';
import { api } from '@/lib/backend/api-client';
import { addShifts, distanceM, endTilt, shifted, ZERO_SHIFT, type LatLon, type Line } from '@/lib/map/geometry';
import { kartTrack, mercator } from '@/lib/map/kart-canvas';
import { drawnShift, fitPositions, markLines, markTags, pickAt, segmentPoints, tailPieces, TAIL_COLOUR, type BoundaryMark, type LapShifts, type Proposed, type ReferencePoint, type Segment } from '@/lib/map/lap-scene';
import type { MapDot, MapLine, MapTag } from '@/lib/map/scene';
import { stroke, useLineSettings } from '@/lib/map/strokes';
import { speedBand, speedColour, tokenColour, traceLines, type Band } from '@/lib/map/trace';
import { readBoundaries } from '@/lib/map/track-layers';
import { useT } from '@/lib/i18n/provider';
import { AdjustPanel, type AdjustStore, type AdjustTextKey } from './adjust-panel';
import { useRecordingShift } from './gps-adjust';
import { KartLayer, type TimeSource } from './kart-layer';
import { kartAtTime, LapDrawing } from './lap-drawing';
import { LapLayers } from './lap-layers';
import './lap-map.css';
import { useMapRotation, type MapRotation } from './rotation';
import { ServiceMap } from './service-map';

// One sample of a lap: its time and its channels by key.
export interface LapSample {
  time: string | number;
  [key: string]: unknown;
}

export interface MapPoint {
  lat: number;
  lon: number;
}

// The kart at the replay's time: its position, in the session scope its label and the trail
// of its last seconds.
export interface MapKart extends MapPoint {
  label?: string | null;
  trail?: readonly MapPoint[];
}

// A replay's kart on the map: its whole trace in its colour and, at the render time, its dot.
export interface MapKartTrack {
  id: string;
  colour: string;
  points: readonly (LatLon & { elapsed_s: number })[];
  // Seconds on the render clock at which the kart's own time 0 lies.
  offset?: number;
  // What the kart's dot is called where it can carry a title.
  title?: string;
}

// A corner of the coaching tips on the map, at its drawn place.
export interface MapCorner extends LatLon {
  id: string;
  number: number;
  name: string;
  // The corner's tips joined by " | ", and split at ", " for its info box.
  title: string;
  lines: string[];
}

// What the lap map shows besides the trace: the recording's shifts (and its adjustment when the
// page can save it), the track's sector boundaries and lines, a chosen segment, the correction's
// proposed line, the device's start point, reference points and the picks of a click.
export interface LapMapExtras {
  shifts?: LapShifts | null;
  adjust?: AdjustStore | null;
  // The adjustment panel's texts, where a screen gives its catalogue's.
  adjustTexts?(key: AdjustTextKey): string;
  boundaries?: readonly BoundaryMark[];
  segment?: Segment | null;
  startFinish?: Line | null;
  proposed?: Proposed | null;
  deviceStart?: LatLon | null;
  references?: readonly ReferencePoint[];
  // A click on the map: the place on the recording (the effective shift taken off) and the raw one.
  onPick?(at: LatLon, raw: LatLon): void;
  // The map's own controls start folded behind one button in the lower left.
  foldControls?: boolean;
  // The track's stored heading of its map; the user's own turns of the map are stored back.
  rotation?: MapRotation | null;
  // A replay's karts, drawn at the render time; with them there is no hover marker nor tail.
  karts?: readonly MapKartTrack[];
  renderTime?: number | null;
  // The karts' traces in the strong stroke.
  strong?: boolean;
  // The speed band of the whole session, so one speed has one colour on every lap.
  band?: Band | null;
}

export interface LapMapProps extends LapMapExtras {
  samples: LapSample[];
  times: number[];
  tips?: readonly Tip[];
  hoverCorner?: string | null;
  onHoverCorner?(id: string | null): void;
  onHoverTime?(x: number | null): void;
  kart?: MapKart | null;
  hover?: MapPoint | null;
}

const SPEED_KEYS = ['speed', 'gps_speed'] as const;

function speedOf(s: LapSample): number | null {
  for (const k of SPEED_KEYS) {
    const v = s[k];
    if (typeof v === 'number' && Number.isFinite(v)) return v;
  }
  return null;
}

const NO_MARKS: readonly BoundaryMark[] = [];
const NO_REFERENCES: readonly ReferencePoint[] = [];
const NO_LINES: readonly MapLine[] = [];
const NO_TIPS: readonly Tip[] = [];
const NO_KARTS: readonly MapKartTrack[] = [];

// The render time as the kart canvas layer reads a clock.
function useTimeSource(time: number | null | undefined): TimeSource {
  const source = useMemo(() => {
    const listeners = new Set<() => void>();
    const state = { time: Number.NaN };
    return {
      state,
      listeners,
      get: () => state,
      subscribe: (l: () => void) => {
        listeners.add(l);
        return () => listeners.delete(l);
      },
    };
  }, []);
  useEffect(() => {
    source.state.time = typeof time === 'number' && Number.isFinite(time) ? time : Number.NaN;
    for (const l of [...source.listeners]) l();
  }, [source, time]);
  return source;
}

// `times` holds each sample's place on the chart's x axis; hovering the trace reports the
// nearest sample's.
export function LapMap(props: LapMapProps) {
  const { samples, times, hoverCorner, onHoverTime, onHoverCorner, kart, hover, shifts, adjust, segment, startFinish, proposed, deviceStart, onPick, foldControls, rotation, renderTime, strong } = props;
  const tips = props.tips ?? NO_TIPS;
  const karts = props.karts ?? NO_KARTS;
  const boundaries = props.boundaries ?? NO_MARKS;
  const references = props.references ?? NO_REFERENCES;
  const settings = useLineSettings();
  const t = useT('sessions.page.trackMap');
  const ta = useT('desktop.alignGps');
  const [drag, setDrag] = useState<LatLon>(ZERO_SHIFT);
  const [adjusting, setAdjusting] = useState(false);
  const [unfolded, setUnfolded] = useState(false);
  const [mapCorner, setMapCorner] = useState<string | null>(null);
  const mapRef = useRef<LibreMap | null>(null);
  const trace = useMemo(() => {
    const points: LatLon[] = [];
    const speeds: (number | null)[] = [];
    const index: number[] = [];
    samples.forEach((s, i) => {
      if (typeof s.gps_lat !== 'number' || typeof s.gps_lon !== 'number' || !Number.isFinite(s.gps_lat) || !Number.isFinite(s.gps_lon) || s.gps_lat === 0 || s.gps_lon === 0) return;
      points.push({ lat: s.gps_lat, lon: s.gps_lon });
      speeds.push(speedOf(s));
      index.push(i);
    });
    return { points, speeds, index, ownBand: speedBand(speeds) };
  }, [samples]);
  const band = props.band !== undefined ? props.band : trace.ownBand;
  const shown = drawnShift(shifts, adjust ? drag : null);
  const shiftLat = shown.lat;
  const shiftLon = shown.lon;
  const trackShift = shifts?.track ?? ZERO_SHIFT;
  // Drawn positions: every sample moved by the track's shift, the recording's and the drag.
  const drawn = useMemo(() => trace.points.map((p) => ({ lat: p.lat + shiftLat, lon: p.lon + shiftLon })), [trace, shiftLat, shiftLon]);
  const primary = tokenColour('--primary', '#e85d04');
  const lines = useMemo(() => traceLines(drawn, trace.speeds, band, primary, settings), [drawn, trace, band, primary, settings]);
  const corners = useMemo(() => mapCorners(tips, { lat: shiftLat, lon: shiftLon }), [tips, shiftLat, shiftLon]);
  const activeCorner = mapCorner ?? hoverCorner ?? null;
  const reportCorner = useCallback(
    (id: string | null) => {
      setMapCorner(id);
      onHoverCorner?.(id);
    },
    [onHoverCorner],
  );
  const cornerMarks = useMemo(() => cornerTags(corners, activeCorner, reportCorner), [corners, activeCorner, reportCorner]);
  const onTilt = proposed?.onTilt;
  const measured = proposed?.measuredHeading;
  const segmentDrawn = useMemo(() => segmentPoints(drawn, trace.index.map((i) => times[i]!), segment), [drawn, trace, times, segment]);
  const marks = useMemo(() => {
    const drawnNow = { lat: shiftLat, lon: shiftLon };
    const lines = markLines({ boundaries, segment: segmentDrawn, startFinish, proposed, trackShift, drawn: drawnNow });
    const handle =
      proposed && onTilt && typeof measured === 'number'
        ? (at: LatLon) => onTilt(endTilt(shifted(proposed.line, proposed.shift ?? drawnNow), at, measured))
        : undefined;
    const tags = markTags({ deviceStart, references, proposed, drawn: drawnNow, handleTitle: 'Drag to turn the proposed line', onHandleTilt: handle });
    return { lines, tags };
  }, [boundaries, segmentDrawn, startFinish, proposed, onTilt, measured, deviceStart, references, trackShift, shiftLat, shiftLon]);
  const withKarts = karts.length > 0;
  const tags = useMemo(() => {
    const all = [...cornerMarks, ...marks.tags];
    if (kart?.label && !withKarts && !adjusting) all.push({ id: 'kart-label', lat: kart.lat + shiftLat, lon: kart.lon + shiftLon, text: kart.label, className: 'map-marker-label', anchor: 'left' as const });
    return all;
  }, [cornerMarks, marks.tags, kart, withKarts, adjusting, shiftLat, shiftLon]);
  const dots = useMemo(
    // The markers stand aside while the trace is being adjusted.
    () => (withKarts || adjusting ? [] : playbackDots(kart ?? null, hover ?? null, { lat: shiftLat, lon: shiftLon })),
    [withKarts, kart, hover, adjusting, shiftLat, shiftLon],
  );
  const tail = useMemo(
    () => (!withKarts && kart?.trail && kart.trail.length > 1 ? tailPieces(kart.trail.map((p) => ({ lat: p.lat + shiftLat, lon: p.lon + shiftLon }))) : NO_LINES),
    [withKarts, kart?.trail, shiftLat, shiftLon],
  );
  const scene = useMemo(() => ({ lines, tags, dots }), [lines, tags, dots]);
  // The karts on the canvas layer, at their drawn place.
  const kartOrigin = useMemo<[number, number]>(() => {
    const first = karts.find((k) => k.points.length > 0)?.points[0] ?? trace.points[0];
    return first ? mercator(first.lat, first.lon) : [0.5, 0.5];
  }, [karts, trace]);
  const kartTracks = useMemo(
    () => karts.map((k) => kartTrack(k.id, k.colour, k.offset ?? 0, k.points.map((p) => ({ ...p, lat: p.lat + shiftLat, lon: p.lon + shiftLon })), kartOrigin)),
    [karts, kartOrigin, shiftLat, shiftLon],
  );
  const kartStroke = stroke(strong ? 'strongSession' : 'sessionCanvas', settings);
  const kartLine = useMemo(() => ({ width: kartStroke.width, opacity: kartStroke.opacity }), [kartStroke.width, kartStroke.opacity]);
  const timeSource = useTimeSource(renderTime);
  // Fitted once per trace, and again after a saved adjustment; the drag itself keeps the view.
  const saved = adjust?.load.state === 'ready' ? adjust.load.own : null;
  const fitShift = drawnShift(shifts, null);
  const kartCount = karts.reduce((n, k) => n + k.points.length, 0);
  const fit = useMemo(
    () =>
      fitPositions(
        [...trace.points, ...karts.flatMap((k) => k.points)].map((p) => ({ lat: p.lat + fitShift.lat, lon: p.lon + fitShift.lon })),
        marks.lines.filter((l) => !l.dashed || !!proposed),
        marks.tags,
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the fit follows the saved shift, not each drag step
    [trace, kartCount, fitShift.lat, fitShift.lon, marks.lines.length, marks.tags.length],
  );
  const onDragBy = useCallback((delta: LatLon) => setDrag((d) => addShifts(d, delta)), []);
  const positions = trace.points.length + kartCount;
  if (positions === 0) {
    return (
      <div className="lap-map-empty">
        <p className="muted">{t('noGps')}</p>
        {adjust?.load.state === 'error' ? (
          <p className="screen-notice" role="alert">
            {adjust.load.error ?? ta('loadFailed')}{' '}
            <button type="button" className="btn btn-outline btn-size-sm" onClick={adjust.retry}>
              {ta('retry')}
            </button>
          </p>
        ) : null}
      </div>
    );
  }
  const centre = drawn[0] ?? shifted(karts.find((k) => k.points.length > 0)!.points[0]!, shown);
  // The map's heading for the arrows: the satellite map's camera, else the drawing's rotation.
  const controls = (heading: () => number) =>
    adjust ? (
      <AdjustPanel
        store={adjust}
        drag={drag}
        onDrag={setDrag}
        adjusting={adjusting}
        onAdjusting={setAdjusting}
        headingDeg={heading}
        refLat={(trace.points[0] ?? centre).lat}
        {...(props.adjustTexts ? { texts: props.adjustTexts } : {})}
      />
    ) : null;
  const folded = !!foldControls && !unfolded;
  const foldButton = foldControls ? (
    <button type="button" className="map-controls-toggle" title={folded ? t('showControls') : t('hideControls')} aria-label={folded ? t('showControls') : t('hideControls')} aria-pressed={!folded} onClick={() => setUnfolded((u) => !u)}>
      <SlidersHorizontal size={14} aria-hidden />
    </button>
  ) : null;
  const svg = (
    <LapDrawing
      {...props}
      trace={{ points: drawn, speeds: trace.speeds, index: trace.index, band }}
      fitShift={fitShift}
      drawn={shown}
      segmentPoints={segmentDrawn}
      corners={corners}
      activeCorner={activeCorner}
      onCorner={reportCorner}
      onDragBy={adjusting ? onDragBy : null}
    />
  );
  // The drawing keeps the map's badge and controls: the adjustment and the fold.
  const drawingControls = controls(() => rotation?.deg ?? 0);
  const drawing = (
    <div className={`lap-map-drawing${folded ? ' map-controls-folded' : ''}`}>
      {svg}
      {trace.points.length > 1 ? <TraceBadge band={band} /> : null}
      {drawingControls && !folded ? <div className="map-adjust-controls">{drawingControls}</div> : null}
      {foldButton}
    </div>
  );
  if (positions < 2) return drawing;
  const mapControls = controls(() => mapRef.current?.getBearing() ?? 0);
  return (
    <ServiceMap
      mapId="track-map"
      label={t('lapMap')}
      className={`lap-map lap-service-map${folded ? ' map-controls-folded' : ''}`}
      zoom={15}
      center={centre}
      scene={scene}
      fit={fit}
      fitKey={`${positions}:${centre.lat}:${saved?.lat ?? ''}:${saved?.lon ?? ''}:${marks.lines.length}:${marks.tags.length}`}
      fitPadding={50}
      bearing={rotation?.deg}
      onBearing={rotation?.set}
      fallback={drawing}
      onPick={
        onPick
          ? (at) => {
              const p = pickAt(at, shifts);
              onPick(p.at, p.raw);
            }
          : undefined
      }
      above={(map) => {
        mapRef.current = map;
        return (
          <>
            {withKarts ? <KartLayer map={map} karts={kartTracks} origin={kartOrigin} clock={timeSource} stroke={kartLine} /> : null}
            <LapLayers map={map} marks={marks.lines} tail={tail} onDragBy={adjusting ? onDragBy : null} />
          </>
        );
      }}
      onPointer={(at) => {
        if (!onHoverTime) return;
        if (!at || adjusting) return onHoverTime(null);
        let best = -1;
        let bestD = Infinity;
        drawn.forEach((p, k) => {
          const d = (p.lat - at.lat) ** 2 + (p.lon - at.lon) ** 2;
          if (d < bestD) {
            bestD = d;
            best = k;
          }
        });
        // Only a pointer near the trace (within 25 m) points at a moment of it.
        onHoverTime(best >= 0 && distanceM(drawn[best]!, at) < 25 ? (times[trace.index[best]!] ?? null) : null);
      }}
    >
      {trace.points.length > 0 ? <TraceBadge band={band} /> : null}
      {withKarts ? <KartTitles karts={karts} time={renderTime} shift={shown} /> : null}
      {mapControls && !folded ? <div className="map-adjust-controls">{mapControls}</div> : null}
      {foldButton}
    </ServiceMap>
  );
}

// Where each titled kart is at the render time, for whoever reads the map: its dot itself is
// drawn on the canvas layer.
function KartTitles({ karts, time, shift }: { karts: readonly MapKartTrack[]; time: number | null | undefined; shift: LatLon }) {
  return (
    <span hidden className="lap-map-karts">
      {karts.map((k) => {
        const at = kartAtTime(k, time);
        return (
          <span key={k.id} data-kart={k.id} title={k.title} data-present={at ? 'true' : 'false'} data-lat={at ? (at.lat + shift.lat).toFixed(7) : undefined} data-lon={at ? (at.lon + shift.lon).toFixed(7) : undefined} />
        );
      })}
    </span>
  );
}

// The lap page's facts for its map: the recording's shifts, which it can save, the track's
// sector boundaries and its stored map heading.
export function useLapMapFacts(sessionId: string, trackId: string | null | undefined, detail: object | null): LapMapExtras {
  const recording = useRecordingShift(sessionId, detail as Record<string, unknown> | null);
  const rotation = useMapRotation(trackId ?? null);
  const [boundaries, setBoundaries] = useState<readonly BoundaryMark[]>(NO_MARKS);
  useEffect(() => {
    setBoundaries(NO_MARKS);
    if (!trackId) return;
    let live = true;
    api.trackSectors(trackId).then(
      (answer) => live && setBoundaries(readBoundaries(answer)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [trackId]);
  // While the shifts are read again the trace stays where it was drawn.
  const last = useRef<LapShifts | null>(null);
  if (recording.load.state === 'ready') last.current = { track: recording.load.track, own: recording.load.own };
  const { load, retry, save } = recording;
  const adjust = useMemo<AdjustStore>(() => ({ load, retry, save }), [load, retry, save]);
  return { shifts: last.current, adjust, boundaries, rotation };
}

const KART = TAIL_COLOUR;

// The hover marker at the kart and the chart's hover; the kart's trail is the tail layer's, so a
// frame sends neither the trace nor the marks again. The kart is an amber disc with a white rim,
// a little smaller when its label stands beside it.
function playbackDots(kart: MapKart | null, hover: MapPoint | null, shift: LatLon): MapDot[] {
  const dots: MapDot[] = [];
  if (hover) dots.push({ lat: hover.lat + shift.lat, lon: hover.lon + shift.lon, color: 'rgba(0, 0, 0, 0)', radius: 6, rim: KART, rimWidth: 2 });
  if (kart) dots.push({ lat: kart.lat + shift.lat, lon: kart.lon + shift.lon, color: KART, radius: kart.label ? 6 : 8, rim: '#ffffff', rimWidth: 2 });
  return dots;
}

// One corner per corner of the tips that carry a position, numbered in order, its tips' texts
// joined by " | ".
export function mapCorners(tips: readonly Tip[], shift: LatLon): MapCorner[] {
  const corners = new Map<string, MapCorner & { texts: string[] }>();
  for (const tip of tips) {
    if (typeof tip.gps_lat !== 'number' || typeof tip.gps_lon !== 'number') continue;
    const id = tip.corner_id ?? `${tip.gps_lat},${tip.gps_lon}`;
    const c = corners.get(id) ?? { id, lat: tip.gps_lat + shift.lat, lon: tip.gps_lon + shift.lon, number: corners.size + 1, name: tip.corner_name?.trim() || 'General', title: '', lines: [], texts: [] };
    if (tip.description) c.texts.push(tip.description);
    corners.set(id, c);
  }
  return [...corners.values()].map(({ texts, ...c }) => {
    const title = texts.join(' | ');
    return { ...c, title, lines: title === '' ? [] : title.split(', ') };
  });
}

function cornerTags(corners: readonly MapCorner[], active: string | null, onHover: (id: string | null) => void): MapTag[] {
  return corners.map((c) => ({
    id: `corner-${c.id}`,
    lat: c.lat,
    lon: c.lon,
    text: String(c.number),
    title: c.title,
    anchor: 'bottom' as const,
    className: c.id === active ? 'map-corner map-corner-active' : 'map-corner',
    info: { title: c.name, lines: c.lines },
    onHover: (on: boolean) => onHover(on ? c.id : null),
  }));
}

export function TraceBadge({ band }: { band: Band | null }) {
  const t = useT('sessions.page.trackMap');
  if (!band) return <span className="map-badge">{t('gpsTrace')}</span>;
  return (
    <span className="map-badge">
      {t('speedMap')}
      <span className="map-legend">
        <span>{t('speedLegend')}</span>
        <span className="num">{Math.round(band.low)}</span>
        <span className="map-legend-ramp" style={{ background: `linear-gradient(90deg, ${speedColour(band.low, band)}, ${speedColour((band.low + band.high) / 2, band)}, ${speedColour(band.high, band)})` }} />
        <span className="num">{Math.round(band.high)}</span>
      </span>
    </span>
  );
}
