// The track page's map: on the map service's satellite imagery, or in its place our own drawing
// of the track: the outline with its casing, chevrons, sector colours, boundary markers, the
// start/finish line and, on the Corners tab, the corners with their labels. Dragging pans and
// the wheel zooms; the view turns by the map rotation.
import { memo, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { ServiceMap } from '@/components/map/service-map';
import { fitProjection, sectorColour, type LatLon, type Point } from '@/lib/map/geometry';
import type { MapLine, MapTag } from '@/lib/map/scene';
import { tokenColour } from '@/lib/map/trace';
import { boundaryTick, cornerLabel, cornerLabelAt, labelWidth, type Corner, type TrackLayers } from '@/lib/map/track-layers';

export const DRAWING_WIDTH = 800;
export const DRAWING_HEIGHT = 480;
const PADDING = 40;

export interface DrawingProps {
  layers: TrackLayers;
  // The positions the view is fitted to: the outline at its saved place, so an unsaved move
  // shows as a move.
  frame: readonly LatLon[];
  sectorOpacity: number;
  boundaryOpacity: number;
  boundaryTitle(n: number): string;
  corners: readonly Corner[] | null;
  rotationDeg: number;
  fitKey: number;
}

const path = (pts: readonly Point[]) => pts.map((p, i) => `${i === 0 ? 'M' : 'L'}${p.x.toFixed(1)} ${p.y.toFixed(1)}`).join(' ');

interface View {
  x: number;
  y: number;
  zoom: number;
}

// The view pans and zooms by a transform of the whole drawing, which the browser composes
// without drawing the outline again; once the input has rested for a moment the marks are
// redrawn at their size for the new zoom.
const SETTLE_MS = 150;

function OwnDrawing(props: DrawingProps) {
  const [view, setView] = useState<View>({ x: 0, y: 0, zoom: 1 });
  const [settled, setSettled] = useState(1);
  const [moving, setMoving] = useState(false);
  const [fitted, setFitted] = useState(props.fitKey);
  const drag = useRef<{ x: number; y: number; from: View } | null>(null);
  const box = useRef<HTMLDivElement | null>(null);
  const rest = useRef<ReturnType<typeof setTimeout> | null>(null);
  if (fitted !== props.fitKey) {
    setFitted(props.fitKey);
    setView({ x: 0, y: 0, zoom: 1 });
    setSettled(1);
  }
  useEffect(
    () => () => {
      if (rest.current) clearTimeout(rest.current);
    },
    [],
  );
  const moved = (next: View) => {
    setView(next);
    setMoving(true);
    if (rest.current) clearTimeout(rest.current);
    rest.current = setTimeout(() => {
      setMoving(false);
      setSettled(next.zoom);
    }, SETTLE_MS);
  };
  const latest = useRef(view);
  latest.current = view;

  // The wheel zooms about the pointer; Ctrl makes it four times as quick.
  const onWheel = (e: WheelEvent) => {
    e.preventDefault();
    const rect = box.current?.getBoundingClientRect();
    if (!rect || rect.width === 0) return;
    const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 400 : 1;
    const factor = 2 ** (-(e.ctrlKey ? 0.01 : 0.0025) * e.deltaY * unit);
    const px = e.clientX - rect.left;
    const py = e.clientY - rect.top;
    const v = latest.current;
    const zoom = Math.min(64, Math.max(0.25, v.zoom * factor));
    const k = zoom / v.zoom;
    moved({ zoom, x: px - (px - v.x) * k, y: py - (py - v.y) * k });
  };
  const attach = (el: HTMLDivElement | null) => {
    box.current?.removeEventListener('wheel', onWheel);
    box.current = el;
    // A passive listener could not keep the page from scrolling.
    el?.addEventListener('wheel', onWheel, { passive: false });
  };
  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    drag.current = { x: e.clientX, y: e.clientY, from: view };
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // A pointer that is no longer down cannot be captured; the drag still follows it.
    }
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    moved({ ...d.from, x: d.from.x + (e.clientX - d.x), y: d.from.y + (e.clientY - d.y) });
  };
  const end = () => {
    drag.current = null;
  };

  return (
    <div ref={attach} className="track-drawing" role="img" aria-label="Track from GPS" onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={end} onPointerCancel={end}>
      <svg
        className="track-drawing-svg"
        viewBox={`0 0 ${DRAWING_WIDTH} ${DRAWING_HEIGHT}`}
        aria-hidden
        style={{ transform: `translate(${view.x.toFixed(1)}px, ${view.y.toFixed(1)}px) scale(${view.zoom.toFixed(4)})`, willChange: moving ? 'transform' : 'auto' }}
      >
        <StaticLayers {...props} zoom={settled} />
      </svg>
    </div>
  );
}

// Everything drawn is kept while the view only pans or zooms.
const StaticLayers = memo(function StaticLayers({
  layers,
  frame,
  sectorOpacity,
  boundaryOpacity,
  boundaryTitle,
  corners,
  rotationDeg,
  zoom,
}: DrawingProps & { zoom: number }) {
  const projection = useMemo(() => fitProjection(frame, frame[0] ?? { lat: 0, lon: 0 }, DRAWING_WIDTH, DRAWING_HEIGHT, PADDING), [frame]);
  const drawn = useMemo(() => ({ outline: layers.outline.map(projection.project) }), [layers, projection]);
  const p = projection.project;
  // Marks keep their size on screen when the view zooms.
  const s = 1 / zoom;
  const cx = DRAWING_WIDTH / 2;
  const cy = DRAWING_HEIGHT / 2;
  const upright = (at: Point) => `rotate(${rotationDeg} ${at.x} ${at.y})`;

  return (
    <g transform={`rotate(${-rotationDeg} ${cx} ${cy})`}>
      <path d={path(drawn.outline)} className="track-casing" strokeWidth={5 * s} />
      <path d={path(drawn.outline)} className="track-line" strokeWidth={3 * s} />
      {layers.pieces.map((piece, i) => (
        <path key={i} d={path(piece.points.map(p))} className="track-sector" stroke={sectorColour(piece.sector)} strokeWidth={5 * s} opacity={sectorOpacity} />
      ))}
      {layers.chevrons.map((c, i) => {
        const at = p(c.at);
        return (
          <path
            key={i}
            d={`M${-5 * s} ${4 * s} L0 ${-4 * s} L${5 * s} ${4 * s}`}
            transform={`translate(${at.x} ${at.y}) rotate(${c.heading})`}
            className="track-chevron"
            strokeWidth={2 * s}
          />
        );
      })}
      {layers.startFinish ? <StartFinish ends={layers.startFinish.map(p) as [Point, Point]} width={3 * s} /> : null}
      {layers.boundaries.map((b, i) => {
        const [a, z] = boundaryTick(b).map(p) as [Point, Point];
        const at = p(b);
        return (
          <g key={i} opacity={boundaryOpacity} className="track-boundary">
            <title>{boundaryTitle(i + 1)}</title>
            <line x1={a.x} y1={a.y} x2={z.x} y2={z.y} strokeWidth={2 * s} className="track-boundary-tick" />
            <g transform={`translate(${at.x} ${at.y}) scale(${s}) ${upright({ x: 0, y: 0 })}`}>
              <circle r={12} className="track-boundary-disc" />
              <text className="track-boundary-text" textAnchor="middle" dominantBaseline="central">{`B${i + 1}`}</text>
            </g>
          </g>
        );
      })}
      {corners
        ? corners.map((c) => {
            if (typeof c.gps_lat !== 'number' || typeof c.gps_lon !== 'number') return null;
            const corner = { lat: c.gps_lat, lon: c.gps_lon };
            const at = p(corner);
            const label = p(cornerLabelAt(corner, { x: c.label_offset_x, y: c.label_offset_y }, layers.outline));
            const text = cornerLabel(c);
            const w = labelWidth(text);
            return (
              <g key={c.corner_number} className="track-corner">
                <line x1={at.x} y1={at.y} x2={label.x} y2={label.y} className="track-corner-link" strokeWidth={1 * s} />
                <circle cx={at.x} cy={at.y} r={6 * s} className="track-corner-disc" strokeWidth={2 * s} />
                <g transform={`translate(${label.x} ${label.y}) scale(${s}) ${upright({ x: 0, y: 0 })}`}>
                  <rect x={-w / 2} y={-11} width={w} height={22} rx={4} className="track-corner-box" />
                  <text className="track-corner-text" textAnchor="middle" dominantBaseline="central">
                    {text}
                  </text>
                </g>
              </g>
            );
          })
        : null}
    </g>
  );
});

function StartFinish({ ends, width }: { ends: [Point, Point]; width: number }) {
  return <line x1={ends[0].x} y1={ends[0].y} x2={ends[1].x} y2={ends[1].y} className="track-start-finish" strokeWidth={width} />;
}

const SECTOR_FALLBACK = ['#ff3b30', '#3fc1ff', '#ffd60a'];

export function TrackDrawing(props: DrawingProps) {
  const { layers, sectorOpacity, boundaryOpacity, boundaryTitle, corners } = props;
  const primary = tokenColour('--primary', '#e85d04');
  const lines = useMemo(() => {
    const out: MapLine[] = [
      { points: layers.outline, color: '#000000', width: 5, opacity: 0.6 },
      { points: layers.outline, color: primary, width: 3, opacity: 0.95 },
    ];
    for (const piece of layers.pieces) {
      const k = (Math.max(1, Math.floor(piece.sector)) - 1) % 3;
      out.push({ points: piece.points, color: tokenColour(`--sector-${k + 1}`, SECTOR_FALLBACK[k]!), width: 5, opacity: sectorOpacity });
    }
    for (const b of layers.boundaries) out.push({ points: boundaryTick(b), color: '#ffffff', width: 2, opacity: boundaryOpacity });
    if (layers.startFinish) out.push({ points: layers.startFinish, color: '#ffffff', width: 3, opacity: 1 });
    return out;
  }, [layers, primary, sectorOpacity, boundaryOpacity]);
  const tags = useMemo(() => {
    // The chevrons first, so the boundary and corner marks lie above them.
    const out: MapTag[] = layers.chevrons.map((c, i) => ({ id: `v${i}`, ...c.at, text: '', className: 'track-chevron-tag', rotation: c.heading }));
    layers.boundaries.forEach((b, i) => out.push({ id: `b${i}`, lat: b.lat, lon: b.lon, text: `B${i + 1}`, title: boundaryTitle(i + 1), className: 'map-corner track-boundary-tag' }));
    for (const c of corners ?? []) {
      if (typeof c.gps_lat !== 'number' || typeof c.gps_lon !== 'number') continue;
      out.push({ id: `c${c.corner_number}`, lat: c.gps_lat, lon: c.gps_lon, text: '', className: 'track-corner-dot' });
      const at = cornerLabelAt({ lat: c.gps_lat, lon: c.gps_lon }, { x: c.label_offset_x, y: c.label_offset_y }, layers.outline);
      out.push({ id: `l${c.corner_number}`, ...at, text: cornerLabel(c), className: 'track-corner-label' });
    }
    return out;
  }, [layers, boundaryTitle, corners]);
  const scene = useMemo(() => ({ lines, tags }), [lines, tags]);
  const centre = useMemo(() => {
    const pts = layers.outline;
    return pts.length === 0 ? null : { lat: pts.reduce((a, p) => a + p.lat, 0) / pts.length, lon: pts.reduce((a, p) => a + p.lon, 0) / pts.length };
  }, [layers.outline]);
  return (
    <ServiceMap
      mapId="track-dashboard"
      label="Track map"
      className="track-page-service-map"
      zoom={16}
      center={centre}
      scene={scene}
      fit={props.frame}
      fitKey={props.fitKey}
      fitPadding={50}
      bearing={props.rotationDeg}
      fallback={<OwnDrawing {...props} />}
    />
  );
}
