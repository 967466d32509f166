// The map of the correction guide, on the map service's satellite imagery or drawn by us without
// it: the session's driven trace, the current start/finish line in magenta, this logger's start
// point, the proposed line dashed in amber with its round turn handle at its first end, and the
// chosen spot. A click near the trace chooses a spot.
import { useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { ServiceMap } from '@/components/map/service-map';
import { distanceM, endTilt, fitProjection, lineEnds, shifted, type LatLon, type Line, type Point } from '@/lib/map/geometry';
import type { MapLine, MapTag } from '@/lib/map/scene';
import { KART_COLOUR } from '@/screens/align/map/align-map';
import { useT } from '@/lib/i18n/provider';
import { stroke, useLineSettings } from '@/lib/map/strokes';

const W = 640;
const H = 400;
const PAD = 24;
const PICK_PX = 14;

export interface CorrectionMapProps {
  trace: readonly LatLon[];
  // The trace's saved shift: the drawing is fitted to the trace moved by it.
  shift: LatLon;
  // The start/finish and proposed lines' shift (the track's); the trace's when not given.
  lineShift?: LatLon;
  // An unsaved adjustment on top of the trace's shift; it moves the trace within the view.
  drag?: LatLon;
  // In adjust mode a drag of the pointer moves the trace by the dragged amount instead of
  // panning the view.
  onDragBy?(delta: LatLon): void;
  currentLine: Line | null;
  deviceStart: LatLon | null;
  proposed: Line | null;
  // The heading the back end measured, before the draft's turn.
  measuredHeading: number | null;
  spot: LatLon | null;
  onPick?(drawn: LatLon): void;
  onTilt?(deg: number): void;
}

const d = (pts: readonly Point[]) => pts.map((p, i) => `${i === 0 ? 'M' : 'L'}${p.x.toFixed(1)} ${p.y.toFixed(1)}`).join(' ');

interface View {
  x: number;
  y: number;
  zoom: number;
}

function CorrectionDrawing(props: CorrectionMapProps) {
  const t = useT('desktop.correctionGuide');
  const svg = useRef<SVGSVGElement | null>(null);
  const [turning, setTurning] = useState(false);
  const traceStroke = stroke('strongSession', useLineSettings());
  // The lines are metres long on a circuit of a kilometre: the wheel zooms in to them.
  const [view, setView] = useState<View>({ x: 0, y: 0, zoom: 1 });
  const pan = useRef<{ x: number; y: number; from: View; moved: boolean } | null>(null);
  const onWheel = (e: WheelEvent) => {
    e.preventDefault();
    const q = pointAt(e);
    if (!q) return;
    const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 400 : 1;
    const factor = 2 ** (-(e.ctrlKey ? 0.01 : 0.0025) * e.deltaY * unit);
    setView((v) => {
      const zoom = Math.min(256, Math.max(1, v.zoom * factor));
      const k = zoom / v.zoom;
      return { zoom, x: q.x - (q.x - v.x) * k, y: q.y - (q.y - v.y) * k };
    });
  };
  const attach = (el: SVGSVGElement | null) => {
    svg.current?.removeEventListener('wheel', onWheel);
    svg.current = el;
    el?.addEventListener('wheel', onWheel, { passive: false });
  };
  // A point of the drawing under the pointer, before the view's pan and zoom.
  const inDrawing = (q: Point): Point => ({ x: (q.x - view.x) / view.zoom, y: (q.y - view.y) / view.zoom });
  const lineShift = props.lineShift ?? props.shift;
  const drawnTrace = useMemo(() => props.trace.map((p) => shifted(p, props.shift)), [props.trace, props.shift]);
  const projection = useMemo(() => {
    const all: LatLon[] = [...drawnTrace];
    if (props.currentLine) all.push(...lineEnds(shifted(props.currentLine, lineShift)));
    if (props.deviceStart) all.push(props.deviceStart);
    return fitProjection(all, drawnTrace[0] ?? { lat: 0, lon: 0 }, W, H, PAD);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the view is fitted once per trace and line
  }, [drawnTrace, props.currentLine?.lat, props.currentLine?.lon]);
  const dragLat = props.drag?.lat ?? 0;
  const dragLon = props.drag?.lon ?? 0;
  const projected = useMemo(
    () => drawnTrace.map((q) => projection.project({ lat: q.lat + dragLat, lon: q.lon + dragLon })),
    [drawnTrace, projection, dragLat, dragLon],
  );
  const p = projection.project;

  const pointAt = (e: { clientX: number; clientY: number }): Point | null => {
    const box = svg.current?.getBoundingClientRect();
    if (!box || box.width === 0) return null;
    return { x: ((e.clientX - box.left) / box.width) * W, y: ((e.clientY - box.top) / box.height) * H };
  };

  const onClick = (e: React.MouseEvent) => {
    if (!props.onPick || turning || pan.current?.moved) return;
    const at = pointAt(e);
    if (!at) return;
    const q = inDrawing(at);
    let best = -1;
    let nearest = Infinity;
    projected.forEach((pt, i) => {
      const dist = Math.hypot(pt.x - q.x, pt.y - q.y) * view.zoom;
      if (dist < nearest) {
        nearest = dist;
        best = i;
      }
    });
    if (best >= 0 && nearest <= PICK_PX) props.onPick(shifted(drawnTrace[best]!, props.drag ?? { lat: 0, lon: 0 }));
  };

  const proposed = props.proposed ? shifted(props.proposed, lineShift) : null;
  const proposedEnds = proposed ? lineEnds(proposed).map(p) : null;
  const onHandleDown = (e: ReactPointerEvent) => {
    e.stopPropagation();
    (e.target as Element).setPointerCapture(e.pointerId);
    setTurning(true);
  };
  const onHandleMove = (e: ReactPointerEvent) => {
    if (!turning || !proposed || props.measuredHeading === null || !props.onTilt) return;
    const q = pointAt(e);
    if (!q) return;
    props.onTilt(endTilt(proposed, projection.unproject(inDrawing(q)), props.measuredHeading));
  };
  const current = props.currentLine ? lineEnds(shifted(props.currentLine, lineShift)).map(p) : null;
  const device = props.deviceStart ? p(props.deviceStart) : null;
  const spot = props.spot ? p(props.spot) : null;

  return (
    <svg
      ref={attach}
      className="correction-map"
      viewBox={`0 0 ${W} ${H}`}
      role="img"
      aria-label={t('mapLabel')}
      onClick={onClick}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        pan.current = { x: e.clientX, y: e.clientY, from: view, moved: false };
      }}
      onPointerMove={(e) => {
        const p0 = pan.current;
        const box = svg.current?.getBoundingClientRect();
        if (!p0 || turning || !box || box.width === 0 || (e.buttons & 1) === 0) return;
        const dx = e.clientX - p0.x;
        const dy = e.clientY - p0.y;
        if (!p0.moved && Math.hypot(dx, dy) < 4) return;
        p0.moved = true;
        if (props.onDragBy) {
          const from = pointAt({ clientX: p0.x, clientY: p0.y });
          const to = pointAt(e);
          if (!from || !to) return;
          const a = projection.unproject(inDrawing(from));
          const b = projection.unproject(inDrawing(to));
          p0.x = e.clientX;
          p0.y = e.clientY;
          props.onDragBy({ lat: b.lat - a.lat, lon: b.lon - a.lon });
          return;
        }
        const k = W / box.width;
        setView({ ...p0.from, x: p0.from.x + dx * k, y: p0.from.y + dy * k });
      }}
      onPointerUp={() => setTimeout(() => (pan.current = null), 0)}
    >
      <g transform={`translate(${view.x.toFixed(2)} ${view.y.toFixed(2)}) scale(${view.zoom.toFixed(4)})`}>
      <path d={d(projected)} className="correction-trace" strokeWidth={traceStroke.width / view.zoom} strokeOpacity={traceStroke.opacity} />
      {current ? (
        <>
          <line x1={current[0]!.x} y1={current[0]!.y} x2={current[1]!.x} y2={current[1]!.y} className="correction-current-casing" strokeWidth={7 / view.zoom} />
          <line x1={current[0]!.x} y1={current[0]!.y} x2={current[1]!.x} y2={current[1]!.y} className="correction-current" strokeWidth={4 / view.zoom} />
        </>
      ) : null}
      {device ? <rect x={device.x - 6 / view.zoom} y={device.y - 6 / view.zoom} width={12 / view.zoom} height={12 / view.zoom} transform={`rotate(45 ${device.x} ${device.y})`} className="correction-device" /> : null}
      {proposedEnds ? (
        <>
          <line x1={proposedEnds[0]!.x} y1={proposedEnds[0]!.y} x2={proposedEnds[1]!.x} y2={proposedEnds[1]!.y} className="correction-proposed" strokeWidth={4 / view.zoom} strokeDasharray={`${7 / view.zoom} ${5 / view.zoom}`} />
          {props.onTilt ? (
            <circle
              cx={proposedEnds[0]!.x}
              cy={proposedEnds[0]!.y}
              r={8 / view.zoom}
              strokeWidth={3 / view.zoom}
              className="correction-handle"
              onPointerDown={onHandleDown}
              onPointerMove={onHandleMove}
              onPointerUp={() => setTimeout(() => setTurning(false), 0)}
              onClick={(e) => e.stopPropagation()}
            >
              <title>{t('turnHandle')}</title>
            </circle>
          ) : null}
        </>
      ) : null}
      {spot ? (
        <g className="correction-spot">
          <circle cx={spot.x} cy={spot.y} r={9 / view.zoom} strokeWidth={2 / view.zoom} strokeDasharray={`${3 / view.zoom} ${2 / view.zoom}`} />
          <text x={spot.x} y={spot.y} textAnchor="middle" dominantBaseline="central" fontSize={12 / view.zoom}>
            +
          </text>
          <title>{t('selectedSpot')}</title>
        </g>
      ) : null}
      </g>
    </svg>
  );
}

// How far from the driven trace a click on the satellite map still chooses a spot of it.
const PICK_M = 15;

export function CorrectionMap(props: CorrectionMapProps) {
  const t = useT('desktop.correctionGuide');
  const traceStroke = stroke('strongSession', useLineSettings());
  const lineShift = props.lineShift ?? props.shift;
  const drawnTrace = useMemo(() => props.trace.map((p) => shifted(p, props.shift)), [props.trace, props.shift]);
  const { currentLine, proposed, deviceStart, spot, measuredHeading, onTilt, onPick, onDragBy } = props;
  // The unsaved drag moves the trace within the view; the view stays fitted to its saved place.
  const dragLat = props.drag?.lat ?? 0;
  const dragLon = props.drag?.lon ?? 0;
  const draggedTrace = useMemo(
    () => (dragLat === 0 && dragLon === 0 ? drawnTrace : drawnTrace.map((p) => ({ lat: p.lat + dragLat, lon: p.lon + dragLon }))),
    [drawnTrace, dragLat, dragLon],
  );
  const lines = useMemo(() => {
    const out: MapLine[] = [{ points: draggedTrace, color: KART_COLOUR, width: traceStroke.width, opacity: traceStroke.opacity }];
    if (currentLine) {
      const ends = lineEnds(shifted(currentLine, lineShift));
      out.push({ points: ends, color: '#000000', width: 7, opacity: 0.7 }, { points: ends, color: '#d946ef', width: 4, opacity: 1 });
    }
    if (proposed) out.push({ points: lineEnds(shifted(proposed, lineShift)), color: '#fbbf24', width: 4, opacity: 1, dashed: true });
    return out;
  }, [draggedTrace, currentLine, proposed, lineShift, traceStroke.width, traceStroke.opacity]);
  const tags = useMemo(() => {
    const out: MapTag[] = [];
    if (deviceStart) out.push({ id: 'device', ...deviceStart, text: '', className: 'correction-device-tag' });
    if (spot) out.push({ id: 'spot', ...spot, text: '+', className: 'correction-spot-tag', title: t('selectedSpot') });
    if (proposed && onTilt && measuredHeading !== null) {
      const moved = shifted(proposed, lineShift);
      const [first] = lineEnds(moved);
      out.push({ id: 'handle', ...first, text: '', className: 'correction-handle-tag', title: t('turnHandle'), onDrag: (at) => onTilt(endTilt(moved, at, measuredHeading)) });
    }
    return out;
  }, [deviceStart, spot, proposed, onTilt, measuredHeading, lineShift, t]);
  const scene = useMemo(() => ({ lines, tags }), [lines, tags]);
  const fit = useMemo(() => {
    const all: LatLon[] = [...drawnTrace];
    if (currentLine) all.push(...lineEnds(shifted(currentLine, lineShift)));
    if (deviceStart) all.push(deviceStart);
    return all;
  }, [drawnTrace, currentLine, lineShift, deviceStart]);
  const drawing = <CorrectionDrawing {...props} />;
  if (drawnTrace.length < 2) return drawing;
  return (
    <ServiceMap
      mapId="track-map"
      label={t('mapLabel')}
      className="correction-service-map"
      zoom={15}
      center={drawnTrace[0]}
      scene={scene}
      fit={fit}
      fitKey={`${drawnTrace.length}:${currentLine?.lat ?? ''}`}
      fitPadding={50}
      onDragBy={onDragBy}
      onPick={
        onPick
          ? (at) => {
              let best = -1;
              let nearest = Infinity;
              draggedTrace.forEach((p, i) => {
                const d = distanceM(p, at);
                if (d < nearest) {
                  nearest = d;
                  best = i;
                }
              });
              if (best >= 0 && nearest <= PICK_M) onPick(draggedTrace[best]!);
            }
          : undefined
      }
      fallback={drawing}
    />
  );
}
