// The layers of the track page's map, worked out in positions: the closed outline, its
// direction chevrons, the sector pieces, boundary ticks, the start/finish line and the corner
// labels. The drawing projects them; nothing here knows about pixels.
import {
  bearing,
  closeLoop,
  lineEnds,
  nearestIndex,
  shifted,
  splitSectors,
  wrap180,
  type LatLon,
  type Line,
  type SectorPiece,
} from './geometry';

export interface Boundary {
  lat: number;
  lon: number;
  heading: number;
}

export interface Corner {
  corner_number: number;
  name?: string | null;
  corner_type?: string | null;
  gps_lat?: number | null;
  gps_lon?: number | null;
  entry_heading?: number | null;
  label_offset_x?: number | null;
  label_offset_y?: number | null;
  source?: string | null;
}

export interface Chevron {
  at: LatLon;
  heading: number;
}

const CHEVRON_AT = [0.1, 0.3, 0.5, 0.7, 0.9];

export function chevrons(outline: readonly LatLon[]): Chevron[] {
  if (outline.length < 20) return [];
  return CHEVRON_AT.map((f) => {
    const i = Math.min(outline.length - 1, Math.round(f * (outline.length - 1)));
    const from = outline[Math.max(0, i - 3)]!;
    const to = outline[Math.min(outline.length - 1, i + 3)]!;
    return { at: outline[i]!, heading: bearing(from, to) };
  });
}

export function readBoundaries(value: unknown): Boundary[] {
  if (!value || typeof value !== 'object') return [];
  const list = (value as { boundaries?: unknown }).boundaries;
  if (!Array.isArray(list)) return [];
  return list.flatMap((b): Boundary[] => {
    if (!b || typeof b !== 'object') return [];
    const o = b as Record<string, unknown>;
    if (typeof o.lat !== 'number' || typeof o.lon !== 'number') return [];
    return [{ lat: o.lat, lon: o.lon, heading: typeof o.heading === 'number' ? o.heading : 0 }];
  });
}

// The tick across a boundary: 0.0003° to each side, square to its heading.
export function boundaryTick(b: Boundary): [LatLon, LatLon] {
  const a = ((b.heading + 90) * Math.PI) / 180;
  const d = 0.0003;
  return [
    { lat: b.lat + Math.cos(a) * d, lon: b.lon + Math.sin(a) * d },
    { lat: b.lat - Math.cos(a) * d, lon: b.lon - Math.sin(a) * d },
  ];
}

// Where a corner's label sits: at its stored offset, else 0.00015° out on the outside of the
// bend, square to the local heading.
export function cornerLabelAt(corner: LatLon, offset: { x?: number | null; y?: number | null }, outline: readonly LatLon[]): LatLon {
  if (typeof offset.x === 'number' && typeof offset.y === 'number' && Number.isFinite(offset.x) && Number.isFinite(offset.y))
    return { lat: corner.lat + offset.y, lon: corner.lon + offset.x };
  const n = outline.length;
  if (n < 3) return { lat: corner.lat + 0.00015, lon: corner.lon };
  const i = nearestIndex(outline, corner);
  const at = (k: number) => outline[Math.min(n - 1, Math.max(0, k))]!;
  const heading = bearing(at(i - 3), at(i + 3));
  const before = bearing(at(i - 8), at(i));
  const after = bearing(at(i), at(i + 8));
  const turn = wrap180(after - before);
  // A right-hand bend has its outside on the left.
  const out = ((heading + (turn > 0 ? -90 : 90)) * Math.PI) / 180;
  return { lat: corner.lat + Math.cos(out) * 0.00015, lon: corner.lon + Math.sin(out) * 0.00015 };
}

export function cornerLabel(c: Corner): string {
  return c.name && c.name.trim() !== '' ? c.name : `T${c.corner_number}`;
}

export function labelWidth(text: string): number {
  return Math.max(36, 8 * [...text].length + 12);
}

export interface TrackLayers {
  outline: LatLon[];
  closed: boolean;
  chevrons: Chevron[];
  pieces: SectorPiece<LatLon>[];
  boundaries: Boundary[];
  startFinish: [LatLon, LatLon] | null;
}

export function buildLayers(trace: readonly LatLon[], shift: LatLon, boundaries: readonly Boundary[], line: Line | null): TrackLayers {
  const moved = trace.map((p) => shifted(p, shift));
  const outline = closeLoop(moved);
  const closed = outline.length > moved.length || (moved.length >= 3 && outline.length === moved.length && isSame(outline[0], outline[outline.length - 1]));
  const movedBoundaries = boundaries.map((b) => shifted(b, shift));
  return {
    outline,
    closed,
    chevrons: chevrons(outline),
    pieces: movedBoundaries.length > 0 ? splitSectors(outline, movedBoundaries) : [],
    boundaries: movedBoundaries,
    startFinish: line ? lineEnds(shifted(line, shift)) : null,
  };
}

function isSame(a: LatLon | undefined, b: LatLon | undefined): boolean {
  return !!a && !!b && a.lat === b.lat && a.lon === b.lon;
}

// The track's start/finish line when all four fields are set.
export function startFinishOf(track: Record<string, unknown> | null | undefined): Line | null {
  if (!track) return null;
  const lat = track.start_finish_lat;
  const lon = track.start_finish_lon;
  const heading = track.start_finish_heading_deg;
  const width = track.start_finish_width_m;
  if (typeof lat !== 'number' || typeof lon !== 'number' || typeof heading !== 'number' || typeof width !== 'number') return null;
  return { lat, lon, heading_deg: heading, width_m: width };
}
