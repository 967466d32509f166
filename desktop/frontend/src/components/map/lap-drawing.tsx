// The lap map drawn by us where the satellite map cannot be used: the same trace, speed colours,
// marks, corners, kart and tail as on the imagery, projected into local metres and fitted into
// the drawing, turned by the map's rotation. A click on the trace's drawing is a pick, as on
// the map.
import { useLayoutEffect, useMemo, useRef, useState } from 'react';
import { drawnShape, fitInRoom, freeRoom, type Box } from '@/lib/map/drawing-room';
import { lineEnds, shifted, type LatLon, type Point, type Projection } from '@/lib/map/geometry';
import { boundaryEnds, DEVICE_COLOUR, pickAt, START_FINISH_COLOUR, TAIL_COLOUR } from '@/lib/map/lap-scene';
import { stroke, useLineSettings } from '@/lib/map/strokes';
import { useT } from '@/lib/i18n/provider';
import { speedColour, tokenColour, type Band } from '@/lib/map/trace';
import type { LapMapProps, MapCorner, MapKartTrack } from './lap-map';

// The drawing's size until its box has been measured.
export const DRAWING_W = 400;
export const DRAWING_H = 300;
// Kept free around the lines: the kart's dot with its rim, the hover ring.
const PAD = 12;
// A few thousand points draw the outline as well as a whole session's samples.
const MAX_POINTS = 4000;
const PIECE = 5;
const HOVER_PX = 20;

export interface DrawingTrace {
  // The valid samples at their drawn place (every shift and the drag on them).
  points: LatLon[];
  speeds: (number | null)[];
  // Each point's sample index.
  index: number[];
  band: Band | null;
}

const path = (pts: readonly Point[]) => pts.map((p, i) => `${i === 0 ? 'M' : 'L'}${p.x.toFixed(1)} ${p.y.toFixed(1)}`).join(' ');

function everyNth<T>(list: readonly T[], max: number): T[] {
  const every = Math.max(1, Math.ceil(list.length / max));
  return every === 1 ? [...list] : list.filter((_, i) => i % every === 0 || i === list.length - 1);
}

// The kart tracks' sample nearest a render time, none outside their samples ±0.5 s.
export function kartAtTime(k: MapKartTrack, time: number | null | undefined): LatLon | null {
  if (time === null || time === undefined || !Number.isFinite(time) || k.points.length === 0) return null;
  const local = time - (k.offset ?? 0);
  const pts = k.points;
  if (local < pts[0]!.elapsed_s - 0.5 || local > pts[pts.length - 1]!.elapsed_s + 0.5) return null;
  let lo = 0;
  let hi = pts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (pts[mid]!.elapsed_s < local) lo = mid + 1;
    else hi = mid;
  }
  const i = lo > 0 && Math.abs(pts[lo - 1]!.elapsed_s - local) <= Math.abs(pts[lo]!.elapsed_s - local) ? lo - 1 : lo;
  return pts[i]!;
}

export interface LapDrawingProps extends Omit<LapMapProps, 'segment'> {
  trace: DrawingTrace;
  // The shift the view is fitted to (the saved one, without the drag).
  fitShift: LatLon;
  drawn: LatLon;
  // The segment's samples at their drawn place.
  segmentPoints: readonly LatLon[];
  corners: readonly MapCorner[];
  activeCorner: string | null;
  onCorner(id: string | null): void;
  // In adjust mode a drag of the pointer moves the trace by the dragged amount.
  onDragBy?: ((delta: LatLon) => void) | null;
}

export function LapDrawing(props: LapDrawingProps) {
  const { trace, kart, hover, karts, renderTime, strong, boundaries, startFinish, proposed, deviceStart, references, shifts, onPick, onHoverTime, times, corners, activeCorner, onCorner } = props;
  const settings = useLineSettings();
  const t = useT('sessions.page.trackMap');
  const rotation = props.rotation?.deg ?? 0;
  const trackShift = shifts?.track ?? { lat: 0, lon: 0 };
  const kept = useMemo(() => everyNth(trace.points.map((_, k) => k), MAX_POINTS), [trace]);
  const kartPoints = useMemo(
    () => (karts ?? []).map((k) => ({ kart: k, points: everyNth(k.points, MAX_POINTS).map((p) => shifted(p, props.drawn)) })),
    [karts, props.drawn],
  );
  const [svg, setSvg] = useState<SVGSVGElement | null>(null);
  // While the trace is being dragged the drawing keeps its place under the opened panel.
  const room = useDrawingRoom(svg, !!props.onDragBy);
  const W = room?.w ?? DRAWING_W;
  const H = room?.h ?? DRAWING_H;
  const projection = useMemo<Projection | null>(() => {
    const dx = props.fitShift.lat - props.drawn.lat;
    const dy = props.fitShift.lon - props.drawn.lon;
    const fit: LatLon[] = kept.map((k) => ({ lat: trace.points[k]!.lat + dx, lon: trace.points[k]!.lon + dy }));
    for (const k of karts ?? []) for (const p of everyNth(k.points, MAX_POINTS)) fit.push(shifted(p, props.fitShift));
    if (fit.length < 2) return null;
    const free = freeRoom(W, H, room?.controls ?? [], drawnShape(fit, fit[0]!, rotation), PAD);
    return fitInRoom(fit, fit[0]!, free, PAD, rotation);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- fitted once per trace, saved shift and room, not per drag step
  }, [kept, trace.points.length, karts, props.fitShift.lat, props.fitShift.lon, rotation, W, H, room?.controls]);
  const screen = useMemo(() => (projection ? kept.map((k) => projection.project(trace.points[k]!)) : []), [projection, kept, trace]);
  const lapStroke = stroke('lapSvg', settings);
  const kartStroke = stroke(strong ? 'strongSession' : 'sessionSvg', settings);
  const primary = tokenColour('--primary', '#e85d04');
  const [hoverAt, setHoverAt] = useState<string | null>(null);
  const dragFrom = useRef<Point | null>(null);
  if (!projection) return <p className="muted">No GPS in this session.</p>;
  const p = projection.project;

  // The trace: pieces of 5 drawn samples coloured by their mean speed, else one line.
  const pieces: { d: string; color: string }[] = [];
  if (trace.band && screen.length >= 2) {
    for (let i = 0; i < screen.length - 1; i += PIECE) {
      const end = Math.min(screen.length - 1, i + PIECE);
      let sum = 0;
      let n = 0;
      for (let j = i; j < end; j++) {
        const v = trace.speeds[kept[j]!];
        if (typeof v === 'number' && Number.isFinite(v)) {
          sum += v;
          n++;
        }
      }
      pieces.push({ d: path(screen.slice(i, end + 1)), color: n > 0 ? speedColour(sum / n, trace.band) : primary });
    }
  } else if (screen.length >= 2) pieces.push({ d: path(screen), color: primary });

  const at = (e: React.PointerEvent | React.MouseEvent): Point | null => {
    const box = (e.currentTarget as Element).getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return null;
    // The drawing is letterboxed in its box: one scale, centred.
    const scale = Math.max(W / box.width, H / box.height);
    return { x: (e.clientX - box.left) * scale - (box.width * scale - W) / 2, y: (e.clientY - box.top) * scale - (box.height * scale - H) / 2 };
  };
  const tail = kart?.trail && kart.trail.length > 1 ? tailPaths(kart.trail.map((q) => p(shifted(q, props.drawn)))) : [];
  const kartAt = kart ? p(shifted(kart, props.drawn)) : null;
  const hoverPoint = hover ? p(shifted(hover, props.drawn)) : null;
  const active = hoverAt ?? activeCorner;
  const info = corners.find((c) => c.id === hoverAt) ?? null;

  return (
    <svg
      ref={setSvg}
      className="lap-map"
      viewBox={`0 0 ${W} ${H}`}
      role="img"
      aria-label={t('fromGps')}
      onPointerLeave={() => onHoverTime?.(null)}
      onPointerDown={(e) => {
        if (!props.onDragBy || e.button !== 0) return;
        dragFrom.current = at(e);
        (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
      }}
      onPointerUp={() => (dragFrom.current = null)}
      onPointerMove={(e) => {
        const q = at(e);
        if (!q) return;
        const from = dragFrom.current;
        if (props.onDragBy && from && (e.buttons & 1) === 1) {
          const a = projection.unproject(from);
          const b = projection.unproject(q);
          dragFrom.current = q;
          props.onDragBy({ lat: b.lat - a.lat, lon: b.lon - a.lon });
          return;
        }
        if (!onHoverTime) return;
        let best = -1;
        let bestD = Infinity;
        screen.forEach((s, k) => {
          const d = (s.x - q.x) ** 2 + (s.y - q.y) ** 2;
          if (d < bestD) {
            bestD = d;
            best = k;
          }
        });
        // Only a pointer near the trace points at a moment of it.
        onHoverTime(best >= 0 && bestD < HOVER_PX * HOVER_PX ? (times[trace.index[kept[best]!]!] ?? null) : null);
      }}
      onClick={(e) => {
        if (!onPick || props.onDragBy) return;
        const q = at(e);
        if (!q || q.x < 0 || q.y < 0 || q.x > W || q.y > H) return;
        const picked = pickAt(projection.unproject(q), shifts);
        onPick(picked.at, picked.raw);
      }}
    >
      {kartPoints.map(({ kart: k, points }) => (
        <path key={k.id} className="lap-map-kart-trace" d={path(points.map(p))} fill="none" stroke={k.colour} strokeWidth={kartStroke.width} strokeOpacity={kartStroke.opacity} strokeLinejoin="round" />
      ))}
      {pieces.map((piece, i) => (
        <path key={i} className="lap-map-trace" d={piece.d} fill="none" stroke={piece.color} strokeWidth={lapStroke.width} strokeOpacity={lapStroke.opacity} strokeLinejoin="round" strokeLinecap="round" />
      ))}
      {(boundaries ?? []).map((b, i) => {
        if (!Number.isFinite(b.lat) || !Number.isFinite(b.lon) || !Number.isFinite(b.heading)) return null;
        const [a, c] = boundaryEnds(shifted(b, trackShift)).map(p);
        return <line key={i} className="lap-map-boundary" x1={a!.x} y1={a!.y} x2={c!.x} y2={c!.y} stroke="#ffffff" strokeWidth={2} strokeOpacity={0.8} />;
      })}
      {props.segmentPoints.length >= 2 ? <path className="lap-map-segment" d={path(props.segmentPoints.map(p))} fill="none" stroke={TAIL_COLOUR} strokeWidth={7} strokeOpacity={0.8} strokeLinecap="round" strokeLinejoin="round" /> : null}
      {startFinish ? <LineMark className="lap-map-start-finish" ends={lineEnds(shifted(startFinish, trackShift)).map(p)} stroke={START_FINISH_COLOUR} width={3} /> : null}
      {proposed ? <LineMark className="lap-map-proposed" ends={lineEnds(shifted(proposed.line, proposed.shift ?? props.drawn)).map(p)} stroke={TAIL_COLOUR} width={4} dash="7 5" /> : null}
      {deviceStart ? (
        <rect className="lap-map-device" x={p(deviceStart).x - 3} y={p(deviceStart).y - 3} width={6} height={6} transform={`rotate(45 ${p(deviceStart).x} ${p(deviceStart).y})`} fill={DEVICE_COLOUR} />
      ) : null}
      {(references ?? []).map((r, i) => {
        const q = p(shifted(r, r.shift ?? props.drawn));
        return (
          <g key={i} className="lap-map-reference">
            <circle cx={q.x} cy={q.y} r={4.5} fill="#ffffff" />
            <text x={q.x} y={q.y} textAnchor="middle" dominantBaseline="central" fontSize={6} fontWeight="bold" fill="#111">
              {i + 1}
            </text>
            <title>{r.label}</title>
          </g>
        );
      })}
      {corners.map((c) => {
        const q = p(c);
        const on = c.id === active;
        return (
          <g key={c.id} className={on ? 'lap-map-corner active' : 'lap-map-corner'} data-corner={c.id} onPointerEnter={() => (setHoverAt(c.id), onCorner(c.id))} onPointerLeave={() => (setHoverAt(null), onCorner(null))}>
            <circle cx={q.x} cy={q.y} r={on ? 12 : 9} fill={on ? '#fbbf24' : '#1e1e2e'} />
            <text x={q.x} y={q.y} textAnchor="middle" dominantBaseline="central" fontSize={10} fontWeight="bold" fill={on ? '#000' : '#fff'}>
              {c.number}
            </text>
            <title>{c.title}</title>
          </g>
        );
      })}
      {tail.map((t, i) => (
        <path key={i} className="lap-map-tail" d={t.d} fill="none" stroke={TAIL_COLOUR} strokeOpacity={t.opacity} strokeWidth={4} strokeLinecap="round" pointerEvents="none" />
      ))}
      {kartPoints.map(({ kart: k }) => {
        const here = kartAtTime(k, renderTime);
        if (!here) return null;
        const q = p(shifted(here, props.drawn));
        return (
          <circle key={k.id} className="lap-map-kart-dot" data-kart={k.id} cx={q.x} cy={q.y} r={5} fill={k.colour} stroke="#000" strokeWidth={1.5} pointerEvents="none">
            {k.title ? <title>{k.title}</title> : null}
          </circle>
        );
      })}
      {hoverPoint ? <circle data-testid="lap-map-hover" cx={hoverPoint.x} cy={hoverPoint.y} r={6} fill="none" stroke={TAIL_COLOUR} strokeWidth={2} pointerEvents="none" /> : null}
      {kartAt ? (
        <g data-testid="lap-map-kart" transform={`translate(${kartAt.x.toFixed(1)} ${kartAt.y.toFixed(1)})`} pointerEvents="none">
          <circle r={kart?.label ? 6 : 8} fill={TAIL_COLOUR} stroke="#ffffff" strokeWidth={2} />
          {kart?.label ? (
            <text className="lap-map-kart-label" x={10} y={4} fontSize={11} fontWeight="bold" style={{ fontFamily: 'var(--font-mono, monospace)' }} fill={TAIL_COLOUR} stroke="#000" strokeWidth={2} paintOrder="stroke">
              {kart.label}
            </text>
          ) : null}
        </g>
      ) : null}
      {info ? <CornerInfo at={p(info)} corner={info} w={W} h={H} /> : null}
    </svg>
  );
}

function LineMark({ ends, stroke: colour, width, dash, className }: { ends: Point[]; stroke: string; width: number; dash?: string; className: string }) {
  const [a, b] = ends;
  return <line className={className} x1={a!.x} y1={a!.y} x2={b!.x} y2={b!.y} stroke={colour} strokeWidth={width} strokeDasharray={dash} strokeLinecap="round" />;
}

// The tail in 10 pieces fading in towards the kart.
function tailPaths(points: readonly Point[]): { d: string; opacity: number }[] {
  const last = points.length - 1;
  const n = Math.min(10, last);
  const out: { d: string; opacity: number }[] = [];
  for (let i = 0; i < n; i++) {
    const from = Math.floor((i * last) / n);
    const to = Math.floor(((i + 1) * last) / n);
    out.push({ d: path(points.slice(from, to + 1)), opacity: n === 1 ? 0.9 : 0.1 + (0.8 * i) / (n - 1) });
  }
  return out;
}

// The corner's name in amber over its tips, beside the corner; kept inside the drawing.
function CornerInfo({ at, corner, w, h }: { at: Point; corner: MapCorner; w: number; h: number }) {
  const lines = [corner.name, ...corner.lines];
  const width = Math.min(w - 8, 12 + 5.6 * Math.max(...lines.map((l) => l.length)));
  const height = 8 + 12 * lines.length;
  const x = Math.min(Math.max(4, at.x + 14), w - width - 4);
  const y = Math.min(Math.max(4, at.y - height / 2), h - height - 4);
  return (
    <g className="lap-map-corner-info" pointerEvents="none">
      <rect x={x} y={y} width={width} height={height} rx={4} fill="rgba(20,20,20,0.92)" />
      {lines.map((l, i) => (
        <text key={i} x={x + 6} y={y + 14 + 12 * i} fontSize={10} fill={i === 0 ? '#fbbf24' : '#ffffff'} fontWeight={i === 0 ? 'bold' : 'normal'}>
          {l}
        </text>
      ))}
    </g>
  );
}

// The drawing's box in its own pixels and the map's controls standing over it, where they stand
// in that box: the drawing follows both, except while `frozen`.
const CONTROLS = ':scope > .map-badge, :scope > .map-adjust-controls, :scope > .map-controls-toggle';
interface Room {
  w: number;
  h: number;
  controls: readonly Box[];
}

function sameRoom(a: Room | null, b: Room): boolean {
  return !!a && a.w === b.w && a.h === b.h && a.controls.length === b.controls.length && a.controls.every((c, i) => {
    const d = b.controls[i]!;
    return c.left === d.left && c.top === d.top && c.right === d.right && c.bottom === d.bottom;
  });
}

function useDrawingRoom(el: SVGSVGElement | null, frozen: boolean): Room | null {
  const [room, setRoom] = useState<Room | null>(null);
  const held = useRef(frozen);
  held.current = frozen;
  const reader = useRef<(() => void) | null>(null);
  useLayoutEffect(() => {
    const holder = el?.parentElement;
    if (!el || !holder || typeof ResizeObserver === 'undefined') return;
    const read = () => {
      if (held.current) return;
      const box = el.getBoundingClientRect();
      if (box.width < 1 || box.height < 1) return;
      const controls = [...holder.querySelectorAll(CONTROLS)]
        .map((c) => c.getBoundingClientRect())
        .filter((r) => r.width > 0 && r.height > 0)
        .map((r) => ({ left: Math.round(r.left - box.left), top: Math.round(r.top - box.top), right: Math.round(r.right - box.left), bottom: Math.round(r.bottom - box.top) }));
      const next = { w: Math.round(box.width), h: Math.round(box.height), controls };
      setRoom((r) => (sameRoom(r, next) ? r : next));
    };
    reader.current = read;
    const sizes = new ResizeObserver(read);
    const watch = () => {
      sizes.disconnect();
      sizes.observe(el);
      for (const c of holder.querySelectorAll(CONTROLS)) sizes.observe(c);
    };
    // Controls come and go (the fold, the adjustment's row): the drawing makes room again.
    const changes = new MutationObserver(() => {
      watch();
      read();
    });
    changes.observe(holder, { childList: true });
    watch();
    read();
    return () => {
      reader.current = null;
      sizes.disconnect();
      changes.disconnect();
    };
  }, [el]);
  // Once the drag ends the controls may stand otherwise than when it began.
  useLayoutEffect(() => {
    if (!frozen) reader.current?.();
  }, [frozen]);
  return room;
}
