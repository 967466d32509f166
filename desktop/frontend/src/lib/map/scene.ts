// What a screen lays over the satellite map: lines, dots and tags in positions, and tiles
// laid over the satellite ones.
import type { LatLon } from './geometry';

export interface MapLine {
  points: readonly LatLon[];
  color: string;
  width: number;
  opacity: number;
  dashed?: boolean;
}

export interface MapDot extends LatLon {
  color: string;
  radius: number;
  rim?: string;
  rimWidth?: number;
}

// A tag held by an HTML marker: corner numbers, labels, handles.
export interface MapTag extends LatLon {
  id: string;
  text: string;
  className: string;
  title?: string;
  anchor?: 'center' | 'bottom' | 'left';
  // Degrees clockwise from north: the tag turns with the map (a direction mark).
  rotation?: number;
  // A tag that can be dragged reports where it is dragged to; the map does not pan meanwhile.
  onDrag?(at: LatLon): void;
  // The tag's own colour (a lap's marker in the lap's colour).
  color?: string;
  // A box shown beside the tag while the pointer is over it: a title and its lines.
  info?: { title: string; lines: readonly string[] };
  // The pointer came onto the tag (true) or left it (false).
  onHover?(on: boolean): void;
}

export interface MapScene {
  lines: readonly MapLine[];
  dots?: readonly MapDot[];
  tags?: readonly MapTag[];
}

// Tiles laid over the satellite ones (the orthophoto of a year).
export interface MapOverlay {
  tiles: string;
  tileSize: number;
  maxzoom: number;
  attribution: string;
}
