// The lap's GPS trace on the satellite map, with the coaching tips' corners marked on it; without
// the map service, the same drawn as an outline.
import { SlidersHorizontal } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Map as LibreMap } from 'maplibre-gl';
import { AdjustPanel, type AdjustStore } from '@/components/map/adjust-panel';
import { LapLayers } from '@/components/map/lap-layers';
import '@/components/map/lap-map.css';
import { useMapRotation, type MapRotation } from '@/components/map/rotation';
import { ServiceMap } from '@/components/map/service-map';
import { api } from '@/lib/backend/api-client';
import { addShifts, distanceM, endTilt, shifted, ZERO_SHIFT, type LatLon, type Line } from '@/lib/map/geometry';
import { drawnShift, fitPositions, markLines, markTags, pickAt, segmentPoints, tailPieces, type BoundaryMark, type LapShifts, type Proposed, type ReferencePoint, type Segment } from '@/lib/map/lap-scene';
import type { MapDot, MapLine, MapTag } from '@/lib/map/scene';
import { useLineSettings } from '@/lib/map/strokes';
import { speedBand, speedColour, tokenColour, traceLines, type Band } from '@/lib/map/trace';
import { useRecordingShift } from '../align/gps-adjust';
import type { Tip } from '../session/analysis/model';
import { readBoundaries } from '../track/layers';
import type { LapSample } from './model';

const W = 400;
const H = 300;
const PAD = 14;
const MAX_POINTS = 4000;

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

// `times` holds each sample's place on the chart's x axis; hovering the trace reports the
// nearest sample's. `kart` is the kart at the playback time, `hover` the place under the
// pointer on the charts.
function LapDrawing({ samples, times, tips, hoverCorner, onHoverTime, kart, hover }: LapMapProps) {
  const fit = useMemo(() => {
    const all = samples.map((s, i) => ({ s, i })).filter(({ s }) => typeof s.gps_lat === 'number' && typeof s.gps_lon === 'number' && (s.gps_lat !== 0 || s.gps_lon !== 0));
    // A few thousand points draw the outline as well as a whole session's samples.
    const every = Math.max(1, Math.ceil(all.length / MAX_POINTS));
    const kept = all.filter((_, i) => i % every === 0);
    const pts = kept.map(({ s }) => [s.gps_lat as number, s.gps_lon as number] as const);
    if (pts.length < 2) return null;
    const lat0 = pts.reduce((a, p) => a + p[0], 0) / pts.length;
    const k = Math.cos((lat0 * Math.PI) / 180);
    const xy = (lat: number, lon: number) => [lon * k, -lat] as const;
    const proj = pts.map((p) => xy(p[0], p[1]));
    const xs = proj.map((p) => p[0]);
    const ys = proj.map((p) => p[1]);
    const minX = xs.reduce((a, b) => Math.min(a, b), Infinity);
    const minY = ys.reduce((a, b) => Math.min(a, b), Infinity);
    const maxX = xs.reduce((a, b) => Math.max(a, b), -Infinity);
    const maxY = ys.reduce((a, b) => Math.max(a, b), -Infinity);
    const scale = Math.min((W - 2 * PAD) / Math.max(1e-9, maxX - minX), (H - 2 * PAD) / Math.max(1e-9, maxY - minY));
    // Centred in the drawing: the side the trace does not fill gets half the room on each end.
    const offX = PAD + (W - 2 * PAD - (maxX - minX) * scale) / 2;
    const offY = PAD + (H - 2 * PAD - (maxY - minY) * scale) / 2;
    const at = (lat: number, lon: number) => {
      const [x, y] = xy(lat, lon);
      return [offX + (x - minX) * scale, offY + (y - minY) * scale] as const;
    };
    const screen = pts.map((p) => at(p[0], p[1]));
    return { path: screen.map((p, i) => `${i === 0 ? 'M' : 'L'}${p[0].toFixed(1)} ${p[1].toFixed(1)}`).join(' '), at, screen, index: kept.map(({ i }) => i) };
  }, [samples]);
  if (!fit) return <p className="muted">No GPS in this session.</p>;
  const corners = new Map<string, { lat: number; lon: number; text: string[] }>();
  for (const tip of tips) {
    if (typeof tip.gps_lat !== 'number' || typeof tip.gps_lon !== 'number') continue;
    const id = tip.corner_id ?? `${tip.gps_lat},${tip.gps_lon}`;
    const c = corners.get(id) ?? { lat: tip.gps_lat, lon: tip.gps_lon, text: [] };
    if (tip.description) c.text.push(tip.description);
    corners.set(id, c);
  }
  return (
    <svg
      className="lap-map"
      viewBox={`0 0 ${W} ${H}`}
      role="img"
      onPointerLeave={() => onHoverTime(null)}
      onPointerMove={(e) => {
        const box = e.currentTarget.getBoundingClientRect();
        const scale = Math.max(W / box.width, H / box.height);
        const px = (e.clientX - box.left) * scale - (box.width * scale - W) / 2;
        const py = (e.clientY - box.top) * scale - (box.height * scale - H) / 2;
        let best = -1;
        let bestD = Infinity;
        fit.screen.forEach(([x, y], k) => {
          const d = (x - px) ** 2 + (y - py) ** 2;
          if (d < bestD) {
            bestD = d;
            best = k;
          }
        });
        // Only a pointer near the trace points at a moment of it.
        onHoverTime(best >= 0 && bestD < 400 ? (times[fit.index[best]!] ?? null) : null);
      }}
    >
      <path d={fit.path} fill="none" stroke="var(--primary)" strokeWidth={2} strokeLinejoin="round" />
      {[...corners.entries()].map(([id, c]) => {
        const [x, y] = fit.at(c.lat, c.lon);
        return (
          <circle key={id} cx={x} cy={y} r={id === hoverCorner ? 7 : 4} fill="#fbbf24">
            <title>{c.text.join(' | ')}</title>
          </circle>
        );
      })}
      {kart?.trail && kart.trail.length > 1 ? (
        <path
          className="lap-map-trail"
          d={kart.trail.map((p, i) => {
            const [x, y] = fit.at(p.lat, p.lon);
            return `${i === 0 ? 'M' : 'L'}${x.toFixed(1)} ${y.toFixed(1)}`;
          }).join(' ')}
          fill="none"
          stroke="#fbbf24"
          strokeOpacity={0.6}
          strokeWidth={4}
          strokeLinecap="round"
        />
      ) : null}
      {hover ? <circle data-testid="lap-map-hover" cx={fit.at(hover.lat, hover.lon)[0]} cy={fit.at(hover.lat, hover.lon)[1]} r={6} fill="none" stroke="#fbbf24" strokeWidth={2} pointerEvents="none" /> : null}
      {kart ? (
        <g data-testid="lap-map-kart" transform={`translate(${fit.at(kart.lat, kart.lon)[0].toFixed(1)} ${fit.at(kart.lat, kart.lon)[1].toFixed(1)})`} pointerEvents="none">
          <circle r={6} fill="#fbbf24" stroke="#111" strokeWidth={1.5} />
          {kart.label ? (
            <text x={9} y={-8} fontSize={12} fill="currentColor">
              {kart.label}
            </text>
          ) : null}
        </g>
      ) : null}
    </svg>
  );
}

// What the lap map shows besides the trace: the recording's shifts (and its adjustment when the
// page can save it), the track's sector boundaries and lines, a chosen segment, the correction's
// proposed line, the device's start point, reference points and the picks of a click.
export interface LapMapExtras {
  shifts?: LapShifts | null;
  adjust?: AdjustStore | null;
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
}

interface LapMapProps extends LapMapExtras {
  samples: LapSample[];
  times: number[];
  tips: Tip[];
  hoverCorner: string | null;
  onHoverTime(x: number | null): void;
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

// `times` holds each sample's place on the chart's x axis; hovering the trace reports the
// nearest sample's.
export function LapMap(props: LapMapProps) {
  const { samples, times, tips, hoverCorner, onHoverTime, kart, hover, shifts, adjust, segment, startFinish, proposed, deviceStart, onPick, foldControls, rotation } = props;
  const boundaries = props.boundaries ?? NO_MARKS;
  const references = props.references ?? NO_REFERENCES;
  const settings = useLineSettings();
  const [drag, setDrag] = useState<LatLon>(ZERO_SHIFT);
  const [adjusting, setAdjusting] = useState(false);
  const [unfolded, setUnfolded] = useState(false);
  const mapRef = useRef<LibreMap | null>(null);
  const trace = useMemo(() => {
    const points: LatLon[] = [];
    const speeds: (number | null)[] = [];
    const index: number[] = [];
    samples.forEach((s, i) => {
      if (typeof s.gps_lat !== 'number' || typeof s.gps_lon !== 'number' || (s.gps_lat === 0 && s.gps_lon === 0)) return;
      points.push({ lat: s.gps_lat, lon: s.gps_lon });
      speeds.push(speedOf(s));
      index.push(i);
    });
    return { points, speeds, index, band: speedBand(speeds) };
  }, [samples]);
  const shown = drawnShift(shifts, adjust ? drag : null);
  const shiftLat = shown.lat;
  const shiftLon = shown.lon;
  const trackShift = shifts?.track ?? ZERO_SHIFT;
  // Drawn positions: every sample moved by the track's shift, the recording's and the drag.
  const drawn = useMemo(() => trace.points.map((p) => ({ lat: p.lat + shiftLat, lon: p.lon + shiftLon })), [trace, shiftLat, shiftLon]);
  const primary = tokenColour('--primary', '#e85d04');
  const lines = useMemo(() => traceLines(drawn, trace.speeds, trace.band, primary, settings), [drawn, trace, primary, settings]);
  const corners = useMemo(() => cornerTags(tips, hoverCorner, { lat: shiftLat, lon: shiftLon }), [tips, hoverCorner, shiftLat, shiftLon]);
  const onTilt = proposed?.onTilt;
  const measured = proposed?.measuredHeading;
  const marks = useMemo(() => {
    const drawnNow = { lat: shiftLat, lon: shiftLon };
    const segmentDrawn = segmentPoints(trace.index.map((_, k) => drawn[k]!), trace.index.map((i) => times[i]!), segment);
    const lines = markLines({ boundaries, segment: segmentDrawn, startFinish, proposed, trackShift, drawn: drawnNow });
    const handle =
      proposed && onTilt && typeof measured === 'number'
        ? (at: LatLon) => onTilt(endTilt(shifted(proposed.line, proposed.shift ?? drawnNow), at, measured))
        : undefined;
    const tags = markTags({ deviceStart, references, proposed, drawn: drawnNow, handleTitle: 'Drag to turn the proposed line', onHandleTilt: handle });
    return { lines, tags };
  }, [boundaries, segment, startFinish, proposed, onTilt, measured, deviceStart, references, trackShift, shiftLat, shiftLon, trace, drawn, times]);
  const tags = useMemo(() => {
    const all = [...corners, ...marks.tags];
    if (kart?.label) all.push({ id: 'kart-label', lat: kart.lat + shiftLat, lon: kart.lon + shiftLon, text: kart.label, className: 'map-kart-label', anchor: 'left' as const });
    return all;
  }, [corners, marks.tags, kart, shiftLat, shiftLon]);
  const dots = useMemo(() => playbackDots(kart ?? null, adjusting ? null : (hover ?? null), { lat: shiftLat, lon: shiftLon }), [kart, hover, adjusting, shiftLat, shiftLon]);
  const tail = useMemo(() => (kart?.trail && kart.trail.length > 1 ? tailPieces(kart.trail.map((p) => ({ lat: p.lat + shiftLat, lon: p.lon + shiftLon }))) : NO_LINES), [kart?.trail, shiftLat, shiftLon]);
  const scene = useMemo(() => ({ lines, tags, dots }), [lines, tags, dots]);
  // Fitted once per trace, and again after a saved adjustment; the drag itself keeps the view.
  const saved = adjust?.load.state === 'ready' ? adjust.load.own : null;
  const fitShift = drawnShift(shifts, null);
  const fit = useMemo(
    () => fitPositions(trace.points.map((p) => ({ lat: p.lat + fitShift.lat, lon: p.lon + fitShift.lon })), marks.lines.filter((l) => !l.dashed || !!proposed), marks.tags),
    // the fit follows the saved shift, not each drag step
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [trace, fitShift.lat, fitShift.lon, marks.lines.length, marks.tags.length],
  );
  const onDragBy = useCallback((delta: LatLon) => setDrag((d) => addShifts(d, delta)), []);
  const drawing = <LapDrawing {...props} />;
  if (trace.points.length < 2) return drawing;
  const controls = adjust ? (
    <AdjustPanel
      store={adjust}
      drag={drag}
      onDrag={setDrag}
      adjusting={adjusting}
      onAdjusting={setAdjusting}
      headingDeg={() => mapRef.current?.getBearing() ?? 0}
      refLat={trace.points[0]!.lat}
    />
  ) : null;
  const folded = !!foldControls && !unfolded;
  return (
    <ServiceMap
      mapId="track-map"
      label="Lap map"
      className={`lap-map lap-service-map${folded ? ' map-controls-folded' : ''}`}
      zoom={15}
      center={drawn[0]}
      scene={scene}
      fit={fit}
      fitKey={`${trace.points.length}:${trace.points[0]!.lat}:${saved?.lat ?? ''}:${saved?.lon ?? ''}:${marks.lines.length}:${marks.tags.length}`}
      fitPadding={50}
      bearing={rotation?.deg}
      onBearing={rotation?.set}
      fallback={drawing}
      onPick={onPick ? (at) => {
        const p = pickAt(at, shifts);
        onPick(p.at, p.raw);
      } : undefined}
      above={(map) => {
        mapRef.current = map;
        return <LapLayers map={map} marks={marks.lines} tail={tail} onDragBy={adjusting ? onDragBy : null} />;
      }}
      onPointer={(at) => {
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
      <TraceBadge band={trace.band} />
      {controls && !folded ? <div className="map-adjust-controls">{controls}</div> : null}
      {foldControls ? (
        <button type="button" className="map-controls-toggle" title={folded ? 'Show map controls' : 'Hide map controls'} aria-label={folded ? 'Show map controls' : 'Hide map controls'} aria-pressed={!folded} onClick={() => setUnfolded((u) => !u)}>
          <SlidersHorizontal size={14} aria-hidden />
        </button>
      ) : null}
    </ServiceMap>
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

const KART = '#fbbf24';

// The hover marker and the kart; the kart's trail is the tail layer's, so a frame sends neither
// the trace nor the marks again.
function playbackDots(kart: MapKart | null, hover: MapPoint | null, shift: LatLon): MapDot[] {
  const dots: MapDot[] = [];
  if (hover) dots.push({ lat: hover.lat + shift.lat, lon: hover.lon + shift.lon, color: 'rgba(0, 0, 0, 0)', radius: 6, rim: KART, rimWidth: 2 });
  if (kart) dots.push({ lat: kart.lat + shift.lat, lon: kart.lon + shift.lon, color: KART, radius: 6, rim: '#111', rimWidth: 1.5 });
  return dots;
}

function cornerTags(tips: readonly Tip[], active: string | null, shift: LatLon): MapTag[] {
  const corners = new Map<string, { lat: number; lon: number; text: string[]; n: number }>();
  for (const tip of tips) {
    if (typeof tip.gps_lat !== 'number' || typeof tip.gps_lon !== 'number') continue;
    const id = tip.corner_id ?? `${tip.gps_lat},${tip.gps_lon}`;
    const c = corners.get(id) ?? { lat: tip.gps_lat, lon: tip.gps_lon, text: [], n: corners.size + 1 };
    if (tip.description) c.text.push(tip.description);
    corners.set(id, c);
  }
  return [...corners.entries()].map(([id, c]) => ({
    id,
    lat: c.lat + shift.lat,
    lon: c.lon + shift.lon,
    text: String(c.n),
    title: c.text.join(' | '),
    anchor: 'bottom' as const,
    className: id === active ? 'map-corner map-corner-active' : 'map-corner',
  }));
}

export function TraceBadge({ band }: { band: Band | null }) {
  if (!band) return <span className="map-badge">GPS Trace</span>;
  return (
    <span className="map-badge">
      Speed Map
      <span className="map-legend">
        <span>Speed (km/h)</span>
        <span className="num">{Math.round(band.low)}</span>
        <span className="map-legend-ramp" style={{ background: `linear-gradient(90deg, ${speedColour(band.low, band)}, ${speedColour((band.low + band.high) / 2, band)}, ${speedColour(band.high, band)})` }} />
        <span className="num">{Math.round(band.high)}</span>
      </span>
    </span>
  );
}
