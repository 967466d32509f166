// The lap map's own layers on the satellite map, under its dots: the marks (boundaries, segment,
// start/finish and proposed lines) and the tail. Each is one source made once per map and fed
// with setData, so a clock frame sends the tail alone. In adjust mode a drag on the map moves
// the trace instead of panning.
import { useEffect, useRef } from 'react';
import type { GeoJSONSource, LineLayerSpecification, Map as LibreMap, MapMouseEvent } from 'maplibre-gl';
import type { LatLon } from '@/lib/map/geometry';
import type { MapLine } from '@/lib/map/scene';
import { lineData } from './service-map';

export interface LapLayersProps {
  map: LibreMap;
  marks: readonly MapLine[];
  tail: readonly MapLine[];
  // While set, a drag of the pointer reports the dragged amount and the map stays put.
  onDragBy?: ((delta: LatLon) => void) | null;
}

const SOURCES = ['lap-marks', 'lap-tail'] as const;

const paint = (): LineLayerSpecification['paint'] & object => ({ 'line-color': ['get', 'color'], 'line-width': ['get', 'width'], 'line-opacity': ['get', 'opacity'] });

function ensureLayers(map: LibreMap): void {
  if (map.getSource('lap-marks')) return;
  const before = map.getLayer('dots') ? 'dots' : undefined;
  for (const id of SOURCES) map.addSource(id, { type: 'geojson', data: lineData([]) });
  map.addLayer({ id: 'lap-marks', type: 'line', source: 'lap-marks', filter: ['!', ['get', 'dashed']], layout: { 'line-join': 'round', 'line-cap': 'butt' }, paint: paint() }, before);
  map.addLayer({ id: 'lap-marks-dashed', type: 'line', source: 'lap-marks', filter: ['get', 'dashed'], paint: { ...paint(), 'line-dasharray': [1.75, 1.75] } }, before);
  map.addLayer({ id: 'lap-tail', type: 'line', source: 'lap-tail', layout: { 'line-join': 'round', 'line-cap': 'round' }, paint: paint() }, before);
}

export function LapLayers({ map, marks, tail, onDragBy }: LapLayersProps) {
  useEffect(() => {
    ensureLayers(map);
  }, [map]);

  useEffect(() => {
    ensureLayers(map);
    (map.getSource('lap-marks') as GeoJSONSource | undefined)?.setData(lineData(marks));
  }, [map, marks]);

  useEffect(() => {
    ensureLayers(map);
    (map.getSource('lap-tail') as GeoJSONSource | undefined)?.setData(lineData(tail));
  }, [map, tail]);

  const dragBy = useRef(onDragBy);
  dragBy.current = onDragBy;
  const adjusting = !!onDragBy;
  useEffect(() => {
    if (!adjusting) return;
    map.dragPan.disable();
    const canvas = map.getCanvasContainer();
    canvas.style.cursor = 'grab';
    let from: LatLon | null = null;
    const down = (e: MapMouseEvent) => {
      if (e.originalEvent.button !== 0) return;
      from = { lat: e.lngLat.lat, lon: e.lngLat.lng };
    };
    const move = (e: MapMouseEvent) => {
      if (!from) return;
      if ((e.originalEvent.buttons & 1) === 0) {
        from = null;
        return;
      }
      const to = { lat: e.lngLat.lat, lon: e.lngLat.lng };
      dragBy.current?.({ lat: to.lat - from.lat, lon: to.lon - from.lon });
      from = to;
    };
    const up = () => {
      from = null;
    };
    map.on('mousedown', down);
    map.on('mousemove', move);
    map.on('mouseup', up);
    return () => {
      map.off('mousedown', down);
      map.off('mousemove', move);
      map.off('mouseup', up);
      canvas.style.cursor = '';
      // The map may already be gone when the service was given up meanwhile.
      try {
        map.dragPan.enable();
      } catch {
        /* removed */
      }
    };
  }, [map, adjusting]);

  // What the map holds, for whoever checks the picture against its inputs.
  const count = (color: string, width?: number) => marks.filter((l) => l.color === color && (width === undefined || l.width === width)).length;
  return (
    <span
      hidden
      className="lap-map-layers"
      data-boundaries={count('#ffffff')}
      data-segment={marks.filter((l) => l.width === 7 && l.color !== '#000000').length}
      data-start-finish={count('#d946ef')}
      data-proposed={marks.filter((l) => l.dashed).length}
      data-tail={tail.length}
    />
  );
}
