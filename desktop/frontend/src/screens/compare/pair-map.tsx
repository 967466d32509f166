// The pair map of the two-lap workspace: both rows' lines with their context laps, a dot per
// row at its current row time, the section's stretch of the top line and the chosen or drafted
// gate with its arrow, on the map service's satellite imagery (with the national orthophoto of
// the imagery year laid over it when the app was started with one), else drawn by us. While a
// gate is drawn a click places it and its handle aims it.
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { ServiceMap } from '@/components/map/service-map';
import { useT } from '@/lib/i18n/provider';
import { orthophotoOverlay, useImageryYear } from '@/lib/map/orthophoto';
import type { MapDot, MapLine, MapTag } from '@/lib/map/scene';
import { useMapService } from '@/lib/map/service';
import { fitProjection, lineEnds, lineTip, type LatLon, type Line, type Point, type Projection } from '@/lib/map/geometry';
import { pointAtOrBefore } from '@/lib/map/gates';
import { stroke, useLineSettings } from '@/lib/map/strokes';
import { useClock, type ReplayClock } from '@/lib/replay/clock';
import type { ExtendedTimeline } from '@/lib/replay/pair-timeline';

const PAD = 12;
const HANDLE_R = 7;
// The gate's colour when it points against the driving.
const AGAINST = '#ef4444';

export interface PairMapRow {
  // Drawn positions (moved by the row's effective shift) and their row times.
  line: readonly LatLon[];
  times: readonly number[];
  colour: string;
  // Indices at which the line starts a new piece (a hole in the row's coverage).
  breaks?: readonly number[];
}

export interface PairMapProps {
  rows: readonly PairMapRow[];
  clock: ReplayClock;
  ext: ExtendedTimeline | null;
  offset: number;
  // The section's stretch of the top line, drawn positions.
  stretch: readonly LatLon[] | null;
  // The chosen or drafted gate, drawn position.
  gate: { line: Line; colour: string } | null;
  drawing: boolean;
  // The map's turn in degrees, anticlockwise; clicks are turned back before they become places.
  rotation?: number;
  onPlace?(drawnAt: LatLon): void;
  onAim?(handleDrawn: LatLon): void;
}

const path = (pts: readonly Point[], breaks: readonly number[] = []) => pts.map((p, i) => `${i === 0 || breaks.includes(i) ? 'M' : 'L'}${p.x.toFixed(1)} ${p.y.toFixed(1)}`).join(' ');

function PairDrawing(props: PairMapProps) {
  const t = useT('compare.pairMap');
  const box = useRef<HTMLDivElement>(null);
  const svg = useRef<SVGSVGElement>(null);
  const [size, setSize] = useState({ w: 320, h: 200 });
  const [aiming, setAiming] = useState(false);
  const settings = useLineSettings();
  const lineStroke = stroke('pairLapSvg', settings);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setSize({ w: Math.max(120, el.clientWidth), h: Math.max(100, el.clientHeight) });
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    measure();
    return () => observer.disconnect();
  }, []);

  const all = useMemo(() => props.rows.flatMap((r) => r.line), [props.rows]);
  // The view fits both lines; the gate moves within it without refitting.
  const rotation = props.rotation ?? 0;
  const projection = useMemo(() => (all.length >= 2 ? fitProjection(all, all[0]!, size.w, size.h, PAD, rotation) : null), [all, size.w, size.h, rotation]);
  const drawn = useMemo(() => (projection ? props.rows.map((r) => path(r.line.map(projection.project), r.breaks)) : []), [projection, props.rows]);

  if (!projection) {
    return (
      <div ref={box} className="pair-map">
        <p className="muted">{t('noGps')}</p>
      </div>
    );
  }

  const at = (e: { clientX: number; clientY: number }): LatLon | null => {
    const r = svg.current?.getBoundingClientRect();
    if (!r || r.width === 0 || r.height === 0) return null;
    return projection.unproject({ x: ((e.clientX - r.left) / r.width) * size.w, y: ((e.clientY - r.top) / r.height) * size.h });
  };
  const onClick = (e: React.MouseEvent) => {
    if (!props.drawing || aiming || !props.onPlace) return;
    const p = at(e);
    if (p) props.onPlace(p);
  };
  const onHandleDown = (e: ReactPointerEvent) => {
    e.stopPropagation();
    (e.target as Element).setPointerCapture?.(e.pointerId);
    setAiming(true);
  };
  const onHandleMove = (e: ReactPointerEvent) => {
    if (!aiming || !props.onAim) return;
    const p = at(e);
    if (p) props.onAim(p);
  };
  const p = projection.project;
  const gate = props.gate;
  const ends = gate ? lineEnds(gate.line).map(p) : null;
  const centre = gate ? p(gate.line) : null;
  const tip = gate ? p(lineTip(gate.line)) : null;
  const stretch = props.stretch && props.stretch.length >= 2 ? path(props.stretch.map(p)) : null;

  return (
    <div ref={box} className={`pair-map${props.drawing ? ' drawing' : ''}`}>
      <svg ref={svg} data-rotation={rotation} viewBox={`0 0 ${size.w} ${size.h}`} width={size.w} height={size.h} role="img" aria-label={t('label')} onClick={onClick}>
        {drawn.map((d, i) => (
          <path key={i} d={d} fill="none" stroke={props.rows[i]!.colour} strokeWidth={lineStroke.width} strokeOpacity={lineStroke.opacity} strokeLinejoin="round" />
        ))}
        {stretch ? <path d={stretch} fill="none" stroke="#fbbf24" strokeWidth={7} strokeOpacity={0.8} strokeLinecap="round" /> : null}
        {gate && ends && centre && tip ? (
          <g className="pair-map-gate" data-heading={gate.line.heading_deg}>
            <line x1={ends[0]!.x} y1={ends[0]!.y} x2={ends[1]!.x} y2={ends[1]!.y} stroke={gate.colour} strokeWidth={3} strokeLinecap="round" />
            <line x1={centre.x} y1={centre.y} x2={tip.x} y2={tip.y} stroke={gate.colour} strokeWidth={2} markerEnd="url(#pair-map-arrow)" />
            {props.drawing && props.onAim ? (
              <circle
                className="pair-map-handle"
                cx={tip.x}
                cy={tip.y}
                r={HANDLE_R}
                fill={gate.colour}
                stroke="#fff"
                strokeWidth={2}
                onPointerDown={onHandleDown}
                onPointerMove={onHandleMove}
                onPointerUp={() => setTimeout(() => setAiming(false), 0)}
                onClick={(e) => e.stopPropagation()}
              >
                <title>{t('handle')}</title>
              </circle>
            ) : null}
          </g>
        ) : null}
        <defs>
          <marker id="pair-map-arrow" viewBox="0 0 10 10" refX="8" refY="5" markerWidth="5" markerHeight="5" orient="auto-start-reverse">
            <path d="M0 0 L10 5 L0 10 z" fill={gate?.colour ?? '#e85d04'} />
          </marker>
        </defs>
        <RowDots rows={props.rows} projection={projection} clock={props.clock} ext={props.ext} offset={props.offset} />
      </svg>
    </div>
  );
}

// The dots move with every clock frame; the lines above are drawn once per view.
function RowDots({ rows, projection, clock, ext, offset }: { rows: readonly PairMapRow[]; projection: Projection; clock: ReplayClock; ext: ExtendedTimeline | null; offset: number }) {
  // The rows' points under the clock, not the time, are read off it: a dot redraws only when it
  // moves to another point.
  const points = useClock(clock, (s) => {
    if (!ext) return '';
    const time = s.time + offset;
    const rowTimes = ext.rowTimes(time);
    return rows.map((r, i) => (ext.available(i as 0 | 1, time) ? pointAtOrBefore(r.times, rowTimes[i]!) : -1)).join(' ');
  });
  if (!ext) return null;
  const at = points.split(' ').map(Number);
  return (
    <>
      {rows.map((r, i) => {
        const k = at[i] ?? -1;
        if (k < 0) return null;
        const q = projection.project(r.line[k]!);
        return <circle key={i} className="pair-map-dot" data-row={i === 0 ? 'top' : 'bottom'} cx={q.x} cy={q.y} r={5} fill={r.colour} stroke="#000" strokeWidth={1.5} />;
      })}
    </>
  );
}

export function PairMap(props: PairMapProps) {
  const use = useMapService();
  const year = useImageryYear();
  const drawing = <PairDrawing {...props} />;
  const all = useMemo(() => props.rows.flatMap((r) => r.line), [props.rows]);
  // The map is made once the year is known: the orthophoto is part of it from the start.
  if (!use.usable || year === undefined || all.length < 2) return drawing;
  return <PairServiceMap {...props} all={all} year={year} outline={drawing} />;
}

function PairServiceMap(props: PairMapProps & { all: readonly LatLon[]; year: number | null; outline: ReactNode }) {
  const t = useT('compare.pairMap');
  const settings = useLineSettings();
  const { rows, gate, stretch, outline, onAim, onPlace } = props;
  const overlay = useMemo(() => (props.year === null ? null : orthophotoOverlay(props.year)), [props.year]);
  const lines = useMemo(() => {
    const s = stroke('pairLap', settings);
    const out: MapLine[] = [];
    for (const r of rows) {
      const cuts = [0, ...(r.breaks ?? []).filter((b) => b > 0 && b < r.line.length), r.line.length];
      for (let k = 0; k + 1 < cuts.length; k++) out.push({ points: r.line.slice(cuts[k], cuts[k + 1]), color: r.colour, width: s.width, opacity: s.opacity });
    }
    if (stretch && stretch.length >= 2) out.push({ points: stretch, color: '#fbbf24', width: 7, opacity: 0.8 });
    if (gate) {
      out.push({ points: lineEnds(gate.line), color: gate.colour, width: 3, opacity: 1 });
      out.push({ points: [gate.line, lineTip(gate.line)], color: gate.colour, width: 2, opacity: 1 });
    }
    return out;
  }, [rows, stretch, gate, settings]);
  const tags = useMemo<MapTag[]>(() => {
    if (!gate) return [];
    const tip = lineTip(gate.line);
    // The arrow's head keeps its size on screen at any zoom, as the drawing's does, and turns
    // with the map.
    const list: MapTag[] = [{ id: 'gate-head', ...tip, text: '', className: gate.colour === AGAINST ? 'pair-map-arrowhead against' : 'pair-map-arrowhead', rotation: gate.line.heading_deg }];
    if (props.drawing && onAim) list.push({ id: 'gate-handle', ...tip, text: '', className: 'pair-map-handle-tag', title: t('handle'), onDrag: (at) => onAim(at) });
    return list;
  }, [gate, props.drawing, onAim, t]);
  const dots = usePairDots(props);
  const scene = useMemo(() => ({ lines, dots, tags }), [lines, dots, tags]);
  return (
    <div className={`pair-map${props.drawing ? ' drawing' : ''}`}>
      <ServiceMap
        mapId="two-driver-pair-map"
        label={t('label')}
        className="pair-service-map"
        zoom={15}
        center={meanOf(props.all)}
        scene={scene}
        fit={props.all}
        fitKey={props.all.length}
        fitPadding={40}
        bearing={overlay ? undefined : (props.rotation ?? 0)}
        overlay={overlay}
        onPick={props.drawing && onPlace ? (at) => onPlace(at) : undefined}
        fallback={outline}
      />
    </div>
  );
}

function meanOf(points: readonly LatLon[]): LatLon {
  let lat = 0;
  let lon = 0;
  for (const p of points) {
    lat += p.lat;
    lon += p.lon;
  }
  return { lat: lat / points.length, lon: lon / points.length };
}

// The rows' dots at the clock; only they follow the clock's frames.
function usePairDots({ rows, clock, ext, offset }: PairMapProps): MapDot[] {
  const points = useClock(clock, (s) => {
    if (!ext) return '';
    const time = s.time + offset;
    const rowTimes = ext.rowTimes(time);
    return rows.map((r, i) => (ext.available(i as 0 | 1, time) ? pointAtOrBefore(r.times, rowTimes[i]!) : -1)).join(' ');
  });
  return useMemo(() => {
    if (!points) return [];
    const at = points.split(' ').map(Number);
    return rows.flatMap((r, i) => {
      const k = at[i] ?? -1;
      const p = k >= 0 ? r.line[k] : undefined;
      return p ? [{ lat: p.lat, lon: p.lon, color: r.colour, radius: 5, rim: '#000000', rimWidth: 1.5 }] : [];
    });
  }, [points, rows]);
}
