// What the lap map lays over the satellite imagery besides the trace itself, worked out in
// positions: the fading tail behind the kart, the sector boundaries, the chosen segment, the
// start/finish and proposed lines, and where a click on the map lies without the drawn shift.
import { addShifts, lineEnds, offsetBy, shifted, ZERO_SHIFT, type LatLon, type Line } from './geometry';
import type { MapLine, MapTag } from './scene';

export const TAIL_COLOUR = '#fbbf24';
export const TAIL_PIECES = 10;
export const SEGMENT_COLOUR = '#fbbf24';
export const START_FINISH_COLOUR = '#d946ef';
export const PROPOSED_COLOUR = '#fbbf24';
export const DEVICE_COLOUR = '#22d3ee';
// Half a boundary's drawn length, each side of its position.
export const BOUNDARY_HALF_M = 12;

// The tail in consecutive pieces that fade in towards its newest end; neighbouring pieces share
// their end point so the tail has no gaps.
export function tailPieces(points: readonly LatLon[], pieces = TAIL_PIECES): MapLine[] {
  if (points.length < 2 || pieces < 1) return [];
  const last = points.length - 1;
  const n = Math.min(pieces, last);
  const out: MapLine[] = [];
  for (let i = 0; i < n; i++) {
    const from = Math.floor((i * last) / n);
    const to = Math.floor(((i + 1) * last) / n);
    const opacity = n === 1 ? 0.9 : 0.1 + (0.8 * i) / (n - 1);
    out.push({ points: points.slice(from, to + 1), color: TAIL_COLOUR, width: 4, opacity: Math.round(opacity * 1000) / 1000 });
  }
  return out;
}

export interface BoundaryMark extends LatLon {
  heading: number;
}

// A sector boundary as a short line square to its heading.
export function boundaryEnds(b: BoundaryMark): [LatLon, LatLon] {
  return [offsetBy(b, b.heading + 90, BOUNDARY_HALF_M), offsetBy(b, b.heading - 90, BOUNDARY_HALF_M)];
}

export interface Segment {
  start: number;
  end: number;
}

// The samples whose times lie within the segment (either way round).
export function segmentPoints(points: readonly (LatLon | null)[], times: readonly number[], segment: Segment | null | undefined): LatLon[] {
  if (!segment || !Number.isFinite(segment.start) || !Number.isFinite(segment.end)) return [];
  const lo = Math.min(segment.start, segment.end);
  const hi = Math.max(segment.start, segment.end);
  const out: LatLon[] = [];
  points.forEach((p, i) => {
    const t = times[i];
    if (p && typeof t === 'number' && t >= lo && t <= hi) out.push(p);
  });
  return out;
}

export interface LapShifts {
  track: LatLon;
  own: LatLon;
}

// Where the trace is drawn: the track's shift, the recording's own and the unsaved drag.
export function drawnShift(shifts: LapShifts | null | undefined, drag: LatLon | null | undefined): LatLon {
  return addShifts(addShifts(shifts?.track ?? ZERO_SHIFT, shifts?.own ?? ZERO_SHIFT), drag ?? ZERO_SHIFT);
}

export function effectiveShift(shifts: LapShifts | null | undefined): LatLon {
  return addShifts(shifts?.track ?? ZERO_SHIFT, shifts?.own ?? ZERO_SHIFT);
}

// A click at a drawn position: the place it means on the recording, and the raw position.
export function pickAt(at: LatLon, shifts: LapShifts | null | undefined): { at: LatLon; raw: LatLon } {
  const e = effectiveShift(shifts);
  return { at: { lat: at.lat - e.lat, lon: at.lon - e.lon }, raw: at };
}

export interface Proposed {
  line: Line;
  // The proposed line's own shift; the drawn shift without one.
  shift?: LatLon | null;
  measuredHeading?: number | null;
  onTilt?(deg: number): void;
}

export interface MarkInputs {
  boundaries?: readonly BoundaryMark[];
  segment?: readonly LatLon[];
  startFinish?: Line | null;
  proposed?: Proposed | null;
  trackShift: LatLon;
  drawn: LatLon;
}

// The lines that change with the track's definition or a chosen segment, not with the clock:
// boundaries (white), the segment (amber, wide), the start/finish line (magenta on a dark
// casing) and the proposed line (amber, dashed). The segment is given already drawn.
export function markLines(m: MarkInputs): MapLine[] {
  const out: MapLine[] = [];
  for (const b of m.boundaries ?? []) {
    if (!Number.isFinite(b.lat) || !Number.isFinite(b.lon) || !Number.isFinite(b.heading)) continue;
    out.push({ points: boundaryEnds(shifted(b, m.trackShift)), color: '#ffffff', width: 2, opacity: 0.8 });
  }
  if (m.segment && m.segment.length >= 2) out.push({ points: m.segment, color: SEGMENT_COLOUR, width: 7, opacity: 0.8 });
  if (m.startFinish) {
    const ends = lineEnds(shifted(m.startFinish, m.trackShift));
    out.push({ points: ends, color: '#000000', width: 7, opacity: 0.7 }, { points: ends, color: START_FINISH_COLOUR, width: 4, opacity: 1 });
  }
  if (m.proposed) out.push({ points: lineEnds(shifted(m.proposed.line, m.proposed.shift ?? m.drawn)), color: PROPOSED_COLOUR, width: 4, opacity: 1, dashed: true });
  return out;
}

export interface ReferencePoint extends LatLon {
  label: string;
  shift?: LatLon | null;
}

// The device's start point, the numbered reference points and the proposed line's turn handle,
// each a marker on the map.
export function markTags(m: { deviceStart?: LatLon | null; references?: readonly ReferencePoint[]; proposed?: Proposed | null; drawn: LatLon; handleTitle: string; onHandleTilt?(at: LatLon): void }): MapTag[] {
  const out: MapTag[] = [];
  if (m.deviceStart) out.push({ id: 'device-start', lat: m.deviceStart.lat, lon: m.deviceStart.lon, text: '', className: 'correction-device-tag map-device-start' });
  (m.references ?? []).forEach((r, i) => {
    const at = shifted(r, r.shift ?? m.drawn);
    out.push({ id: `reference-${i}`, lat: at.lat, lon: at.lon, text: String(i + 1), title: r.label, className: 'map-reference' });
  });
  if (m.proposed && m.onHandleTilt) {
    const [first] = lineEnds(shifted(m.proposed.line, m.proposed.shift ?? m.drawn));
    out.push({ id: 'proposed-handle', lat: first.lat, lon: first.lon, text: '', title: m.handleTitle, className: 'correction-handle-tag', onDrag: m.onHandleTilt });
  }
  return out;
}

// The positions the camera fits: the drawn trace, the line ends, the device and reference points.
export function fitPositions(trace: readonly LatLon[], lines: readonly MapLine[], tags: readonly MapTag[]): LatLon[] {
  const out: LatLon[] = [...trace];
  for (const l of lines) if (l.points.length === 2) out.push(...l.points);
  for (const t of tags) if (t.id !== 'proposed-handle') out.push({ lat: t.lat, lon: t.lon });
  return out;
}
