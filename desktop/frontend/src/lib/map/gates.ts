// Drawing a gate on a map: where a click puts it, how dragging its arrow aims it, what the
// hint says, and the record the back end stores. A gate is kept without the track's GPS shift
// and drawn with it, so a later change of the track's shift moves drawn gates with the track.
import { bearing, headingVerdict, lineTip, roundHeading, traceHeadingAt, type HeadingVerdict, type LatLon, type Line } from './geometry';

export const GATE_WIDTH_M = 30;

const unshift = (p: LatLon, s: LatLon): LatLon => ({ lat: p.lat - s.lat, lon: p.lon - s.lon });
const shift = <T extends LatLon>(p: T, s: LatLon): T => ({ ...p, lat: p.lat + s.lat, lon: p.lon + s.lon });

// A gate placed at a drawn position: across the top row's drawn line there, else facing north.
export function placeGate(drawnAt: LatLon, trackShift: LatLon, drawnLine: readonly LatLon[]): Line {
  const heading = traceHeadingAt(drawnLine, drawnAt);
  return { ...unshift(drawnAt, trackShift), heading_deg: heading === null ? 0 : roundHeading(heading), width_m: GATE_WIDTH_M };
}

// The gate aimed at its dragged arrow handle (a drawn position).
export function aimGate(gate: Line, handleDrawn: LatLon, trackShift: LatLon): Line {
  const centre = shift(gate, trackShift);
  if (centre.lat === handleDrawn.lat && centre.lon === handleDrawn.lon) return gate;
  return { ...gate, heading_deg: roundHeading(bearing(centre, handleDrawn)) };
}

export function drawnGate(gate: Line, trackShift: LatLon): Line {
  return shift(gate, trackShift);
}

// The arrow handle: 40 m ahead of the drawn gate along its heading.
export function gateHandle(gate: Line, trackShift: LatLon): LatLon {
  return lineTip(shift(gate, trackShift));
}

// The gate's heading against the driving direction of the drawn line at the gate.
export function gateVerdict(gate: Line, trackShift: LatLon, drawnLine: readonly LatLon[]): HeadingVerdict | null {
  const driving = traceHeadingAt(drawnLine, shift(gate, trackShift));
  return driving === null ? null : headingVerdict(gate.heading_deg, driving);
}

export type GateHint = 'place' | 'aim' | 'opposed';

export function gateHint(gate: Line | null, verdict: HeadingVerdict | null): GateHint {
  if (!gate) return 'place';
  return verdict === 'opposed' ? 'opposed' : 'aim';
}

export function gateColour(verdict: HeadingVerdict | null): string {
  return verdict === 'opposed' ? '#ef4444' : '#e85d04';
}

export function canSaveGate(gate: Line | null, name: string): boolean {
  return gate !== null && name.trim() !== '';
}

export interface GateRecord {
  id: null;
  track_id: string;
  name: string;
  lat: number;
  lon: number;
  heading_deg: number;
  width_m: number;
}

// The new gate as the back end stores it; the track id as the library holds it, since gate
// choices compare track ids byte for byte.
export function gateRecord(trackId: string, name: string, gate: Line): GateRecord {
  return { id: null, track_id: trackId.toLowerCase(), name: name.trim(), lat: gate.lat, lon: gate.lon, heading_deg: gate.heading_deg, width_m: gate.width_m };
}

// The index of the last line point at or before a time, or -1 before the first.
export function pointAtOrBefore(times: readonly number[], t: number): number {
  if (!Number.isFinite(t) || times.length === 0 || t < times[0]!) return -1;
  let lo = 0;
  let hi = times.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (times[mid]! <= t) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}
