// The map of the correction guide, drawn without imagery: the session's driven trace, the
// current start/finish line in magenta, this logger's start point, the proposed line dashed in
// amber with its round turn handle at its first end, and the chosen spot. A click near the
// trace chooses a spot.
import { useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { endTilt, fitProjection, lineEnds, shifted, type LatLon, type Line, type Point } from '@/lib/map/geometry';

const W = 640;
const H = 400;
const PAD = 24;
const PICK_PX = 14;

export interface CorrectionMapProps {
  trace: readonly LatLon[];
  shift: LatLon;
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

export function CorrectionMap(props: CorrectionMapProps) {
  const svg = useRef<SVGSVGElement | null>(null);
  const [turning, setTurning] = useState(false);
  const drawnTrace = useMemo(() => props.trace.map((p) => shifted(p, props.shift)), [props.trace, props.shift]);
  const projection = useMemo(() => {
    const all: LatLon[] = [...drawnTrace];
    if (props.currentLine) all.push(...lineEnds(shifted(props.currentLine, props.shift)));
    if (props.deviceStart) all.push(props.deviceStart);
    return fitProjection(all, drawnTrace[0] ?? { lat: 0, lon: 0 }, W, H, PAD);
    // the view is fitted once per trace and line
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drawnTrace, props.currentLine?.lat, props.currentLine?.lon]);
  const projected = useMemo(() => drawnTrace.map(projection.project), [drawnTrace, projection]);
  const p = projection.project;

  const pointAt = (e: { clientX: number; clientY: number }): Point | null => {
    const box = svg.current?.getBoundingClientRect();
    if (!box || box.width === 0) return null;
    return { x: ((e.clientX - box.left) / box.width) * W, y: ((e.clientY - box.top) / box.height) * H };
  };

  const onClick = (e: React.MouseEvent) => {
    if (!props.onPick || turning) return;
    const q = pointAt(e);
    if (!q) return;
    let best = -1;
    let nearest = Infinity;
    projected.forEach((pt, i) => {
      const dist = Math.hypot(pt.x - q.x, pt.y - q.y);
      if (dist < nearest) {
        nearest = dist;
        best = i;
      }
    });
    if (best >= 0 && nearest <= PICK_PX) props.onPick(drawnTrace[best]!);
  };

  const proposed = props.proposed ? shifted(props.proposed, props.shift) : null;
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
    props.onTilt(endTilt(proposed, projection.unproject(q), props.measuredHeading));
  };
  const current = props.currentLine ? lineEnds(shifted(props.currentLine, props.shift)).map(p) : null;
  const device = props.deviceStart ? p(props.deviceStart) : null;
  const spot = props.spot ? p(props.spot) : null;

  return (
    <svg ref={svg} className="correction-map" viewBox={`0 0 ${W} ${H}`} role="img" aria-label="Track from GPS" onClick={onClick}>
      <path d={d(projected)} className="correction-trace" />
      {current ? (
        <>
          <line x1={current[0]!.x} y1={current[0]!.y} x2={current[1]!.x} y2={current[1]!.y} className="correction-current-casing" />
          <line x1={current[0]!.x} y1={current[0]!.y} x2={current[1]!.x} y2={current[1]!.y} className="correction-current" />
        </>
      ) : null}
      {device ? <rect x={device.x - 6} y={device.y - 6} width={12} height={12} transform={`rotate(45 ${device.x} ${device.y})`} className="correction-device" /> : null}
      {proposedEnds ? (
        <>
          <line x1={proposedEnds[0]!.x} y1={proposedEnds[0]!.y} x2={proposedEnds[1]!.x} y2={proposedEnds[1]!.y} className="correction-proposed" />
          {props.onTilt ? (
            <circle
              cx={proposedEnds[0]!.x}
              cy={proposedEnds[0]!.y}
              r={8}
              className="correction-handle"
              onPointerDown={onHandleDown}
              onPointerMove={onHandleMove}
              onPointerUp={() => setTimeout(() => setTurning(false), 0)}
              onClick={(e) => e.stopPropagation()}
            >
              <title>Drag to turn the proposed line</title>
            </circle>
          ) : null}
        </>
      ) : null}
      {spot ? (
        <g className="correction-spot">
          <circle cx={spot.x} cy={spot.y} r={9} />
          <text x={spot.x} y={spot.y} textAnchor="middle" dominantBaseline="central">
            +
          </text>
          <title>Selected map spot</title>
        </g>
      ) : null}
    </svg>
  );
}
