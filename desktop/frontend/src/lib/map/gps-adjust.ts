// The recording's GPS adjustment on a map: arrow steps in screen directions build an unsaved
// drag on top of the saved own shift; saving writes saved + drag as the recording's shift.
import { addShifts, screenMove, shiftIsZero, type LatLon, type ScreenDirection } from './geometry';

export type AdjustStep = '1m' | '20cm';

export const STEP_METRES: Record<AdjustStep, number> = { '1m': 1, '20cm': 0.2 };

// The drag after one arrow press on a map turned by `headingDeg`, at the reference latitude.
export function nudge(drag: LatLon, direction: ScreenDirection, step: AdjustStep, headingDeg: number, refLat: number): LatLon {
  return addShifts(drag, screenMove(direction, STEP_METRES[step], headingDeg, refLat));
}

// What a save writes as the recording's own shift.
export function adjustedOwn(saved: LatLon, drag: LatLon): LatLon {
  return addShifts(saved, drag);
}

// The reset button shows while the recording is drawn away from its recorded position.
export function canReset(saved: LatLon, drag: LatLon): boolean {
  return !shiftIsZero(adjustedOwn(saved, drag));
}

// The PATCH body of the session for a new own shift.
export function shiftBody(own: LatLon): { gps_offset_lat: number; gps_offset_lon: number } {
  return { gps_offset_lat: own.lat, gps_offset_lon: own.lon };
}

// The effective shift the back end answers after a save; without a readable one, track + own.
export function answeredEffective(answer: unknown, track: LatLon, own: LatLon): LatLon {
  const e = answer && typeof answer === 'object' ? (answer as Record<string, unknown>).gps_shift_effective : null;
  if (e && typeof e === 'object') {
    const o = e as Record<string, unknown>;
    if (typeof o.lat === 'number' && Number.isFinite(o.lat) && typeof o.lon === 'number' && Number.isFinite(o.lon)) return { lat: o.lat, lon: o.lon };
  }
  return addShifts(track, own);
}
