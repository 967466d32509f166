// A map on the satellite tiles of the web map service, with the screen's lines, dots and tags
// laid over them; the screen's own drawing (`fallback`) takes its place whenever the service
// cannot be used. The map is made once per mount: a change of lines, strokes or tags updates
// its sources and markers in place.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { GeoJSONSource, Map as LibreMap, Marker, StyleSpecification } from 'maplibre-gl';
// The library's own layout of its markers and controls: without it a marker is a block as wide
// as the map, and its tag sits at the map's left edge instead of at its place.
import './service-map.css';
import type { LatLon } from '@/lib/map/geometry';
import type { MapDot, MapLine, MapOverlay, MapScene } from '@/lib/map/scene';
import { isRefusal, reportFailure, reportRefusal, reportStarted, reportTile, reportUnreachable, TILE_ATTRIBUTION, TILE_MAX_ZOOM, tileUrl, useMapService } from '@/lib/map/service';

export interface ServiceMapProps {
  mapId: string;
  label: string;
  zoom: number;
  center?: LatLon | null;
  scene: MapScene;
  // What the camera fits once (and on a resize until the user moved it); a new `fitKey` fits again.
  fit: readonly LatLon[];
  fitKey?: string | number;
  fitPadding?: number;
  bearing?: number;
  onBearing?(deg: number): void;
  onPick?(at: LatLon): void;
  onPointer?(at: LatLon | null): void;
  // While given, a drag of the pointer reports the move in degrees between its steps and the
  // map does not pan (a trace dragged into place).
  onDragBy?(delta: LatLon): void;
  overlay?: MapOverlay | null;
  className?: string;
  fallback: ReactNode;
  // Drawn above the map (the kart canvas layer); it receives the map once it stands.
  above?(map: LibreMap): ReactNode;
  children?: ReactNode;
}

export type { MapDot, MapLine, MapOverlay, MapScene, MapTag } from '@/lib/map/scene';

const EMPTY = { type: 'FeatureCollection' as const, features: [] };

// The lines as the library's line source takes them; a line of fewer than two points draws nothing.
export function lineData(lines: readonly MapLine[]) {
  return {
    type: 'FeatureCollection' as const,
    features: lines
      .filter((l) => l.points.length >= 2)
      .map((l) => ({
        type: 'Feature' as const,
        properties: { color: l.color, width: l.width, opacity: l.opacity, dashed: !!l.dashed },
        geometry: { type: 'LineString' as const, coordinates: l.points.map((p) => [p.lon, p.lat]) },
      })),
  };
}

function dotData(dots: readonly MapDot[]) {
  return {
    type: 'FeatureCollection' as const,
    features: dots.map((d) => ({
      type: 'Feature' as const,
      properties: { color: d.color, radius: d.radius, rim: d.rim ?? '#ffffff', rimWidth: d.rimWidth ?? 0 },
      geometry: { type: 'Point' as const, coordinates: [d.lon, d.lat] },
    })),
  };
}

function styleOf(key: string, overlay: MapOverlay | null | undefined): StyleSpecification {
  const style: StyleSpecification = {
    version: 8,
    sources: {
      satellite: { type: 'raster', tiles: [tileUrl(key)], tileSize: 256, maxzoom: TILE_MAX_ZOOM, attribution: TILE_ATTRIBUTION },
      lines: { type: 'geojson', data: EMPTY },
      dots: { type: 'geojson', data: EMPTY },
    },
    layers: [{ id: 'satellite', type: 'raster', source: 'satellite' }],
  };
  if (overlay) {
    style.sources.overlay = { type: 'raster', tiles: [overlay.tiles], tileSize: overlay.tileSize, maxzoom: overlay.maxzoom, attribution: overlay.attribution };
    style.layers.push({ id: 'overlay', type: 'raster', source: 'overlay' });
  }
  style.layers.push(
    {
      id: 'lines',
      type: 'line',
      source: 'lines',
      filter: ['!', ['get', 'dashed']],
      layout: { 'line-join': 'round', 'line-cap': 'round' },
      paint: { 'line-color': ['get', 'color'], 'line-width': ['get', 'width'], 'line-opacity': ['get', 'opacity'] },
    },
    {
      id: 'dashed',
      type: 'line',
      source: 'lines',
      filter: ['get', 'dashed'],
      paint: { 'line-color': ['get', 'color'], 'line-width': ['get', 'width'], 'line-opacity': ['get', 'opacity'], 'line-dasharray': [1.75, 1.75] },
    },
    {
      id: 'dots',
      type: 'circle',
      source: 'dots',
      paint: {
        'circle-color': ['get', 'color'],
        'circle-radius': ['get', 'radius'],
        'circle-stroke-color': ['get', 'rim'],
        'circle-stroke-width': ['get', 'rimWidth'],
      },
    },
  );
  return style;
}

type Library = typeof import('maplibre-gl');
let library: Promise<Library> | null = null;

// The library is loaded with the first map that uses the service; its worker is a file of our own.
function loadLibrary(): Promise<Library> {
  library ??= Promise.all([import('maplibre-gl'), import('maplibre-gl/dist/maplibre-gl-worker.mjs?url')]).then(([lib, worker]) => {
    lib.setWorkerUrl(worker.default);
    return lib;
  });
  return library;
}

function boundsOf(points: readonly LatLon[]): [[number, number], [number, number]] | null {
  let minLat = Infinity;
  let minLon = Infinity;
  let maxLat = -Infinity;
  let maxLon = -Infinity;
  for (const p of points) {
    if (!Number.isFinite(p.lat) || !Number.isFinite(p.lon)) continue;
    minLat = Math.min(minLat, p.lat);
    maxLat = Math.max(maxLat, p.lat);
    minLon = Math.min(minLon, p.lon);
    maxLon = Math.max(maxLon, p.lon);
  }
  return minLat <= maxLat ? [[minLon, minLat], [maxLon, maxLat]] : null;
}

export function ServiceMap(props: ServiceMapProps) {
  const use = useMapService();
  if (!use.usable) return <>{props.fallback}</>;
  return <LiveMap {...props} mapKey={use.key} />;
}

function LiveMap(props: ServiceMapProps & { mapKey: string }) {
  const { mapId, label, zoom, center, scene, fit, fitKey, fitPadding = 50, bearing, overlay, className, above, children } = props;
  const box = useRef<HTMLDivElement>(null);
  const region = useRef<HTMLDivElement>(null);
  const [map, setMap] = useState<LibreMap | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const moved = useRef(false);
  const markers = useRef(new Map<string, Marker>());
  const dragging = useRef(new Set<string>());
  const dragHandlers = useRef(new Map<string, ((at: LatLon) => void) | undefined>());
  const hoverHandlers = useRef(new Map<string, ((on: boolean) => void) | undefined>());
  const lib = useRef<Library | null>(null);

  // The map itself: made once per mount, key and overlay fixed for its life.
  useEffect(() => {
    let live = true;
    let made: LibreMap | null = null;
    loadLibrary().then(
      (maplibre) => {
        if (!live || !box.current) return;
        lib.current = maplibre;
        const first = center ?? fit[0] ?? { lat: 0, lon: 0 };
        try {
          made = new maplibre.Map({
            container: box.current,
            style: styleOf(props.mapKey, overlay),
            center: [first.lon, first.lat],
            zoom,
            bearing: overlay ? 0 : (bearing ?? 0),
            attributionControl: { compact: true },
            cooperativeGestures: false,
            dragRotate: !overlay,
            pitchWithRotate: false,
            touchPitch: false,
            maxPitch: 0,
          });
        } catch {
          reportFailure();
          return;
        }
        made.addControl(new maplibre.NavigationControl({ showCompass: false, showZoom: true }), 'bottom-right');
        made.on('error', (e) => {
          const status = (e.error as { status?: number } | undefined)?.status;
          if (isRefusal(status)) reportRefusal();
          else if ((e as { sourceId?: string }).sourceId === 'satellite' && !status) reportUnreachable();
        });
        made.on('data', (e) => {
          if ((e as { sourceId?: string; tile?: unknown }).sourceId === 'satellite' && (e as { tile?: unknown }).tile) reportTile();
        });
        made.on('webglcontextlost', () => reportFailure());
        // The camera's heading, in whole degrees, for whoever reads the page.
        const heading = () => region.current?.setAttribute('data-bearing', String(((Math.round(made!.getBearing()) % 360) + 360) % 360));
        made.on('moveend', heading);
        made.on('load', heading);
        made.on('load', () => {
          reportStarted();
          if (live) setMap(made);
        });
        const userMove = (e: { originalEvent?: unknown }) => {
          if (e.originalEvent) moved.current = true;
        };
        made.on('dragstart', userMove);
        made.on('zoomstart', userMove);
        made.on('rotateend', (e: { originalEvent?: unknown }) => {
          if (e.originalEvent) latest.current.onBearing?.(Math.round(((made!.getBearing() % 360) + 360) % 360) % 360);
        });
        made.on('click', (e) => latest.current.onPick?.({ lat: e.lngLat.lat, lon: e.lngLat.lng }));
        let held: { lat: number; lng: number } | null = null;
        made.on('mousedown', (e) => {
          if (latest.current.onDragBy && e.originalEvent.button === 0) held = e.lngLat;
        });
        made.on('mouseup', () => (held = null));
        made.on('mousemove', (e) => {
          latest.current.onPointer?.({ lat: e.lngLat.lat, lon: e.lngLat.lng });
          const drag = latest.current.onDragBy;
          if (!held || !drag) return;
          if ((e.originalEvent.buttons & 1) === 0) {
            held = null;
            return;
          }
          const delta = { lat: e.lngLat.lat - held.lat, lon: e.lngLat.lng - held.lng };
          held = e.lngLat;
          drag(delta);
        });
        made.on('mouseout', () => latest.current.onPointer?.(null));
        // The library opens the credits' box whenever it folds them to their button, and open
        // they cover a small map's lower part, where the karts run: they start folded, and the
        // button opens them.
        let compact = false;
        const foldCredits = () => {
          const credits = box.current?.querySelector('.maplibregl-ctrl-attrib');
          const now = !!credits?.classList.contains('maplibregl-compact');
          if (now && !compact) credits!.classList.remove('maplibregl-compact-show');
          compact = now;
        };
        made.on('styledata', foldCredits);
        made.on('sourcedata', foldCredits);
        made.on('resize', foldCredits);
        made.on('resize', () => {
          if (!moved.current) fitTo(made!, latest.current.fit, latest.current.fitPadding ?? 50);
        });
      },
      () => reportFailure(),
    );
    const shown = markers.current;
    return () => {
      live = false;
      for (const m of shown.values()) m.remove();
      shown.clear();
      made?.remove();
      setMap(null);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one map per mount; later props reach it through the effects below
  }, []);

  // Apart, so a dot that moves with the playback does not send the whole trace again.
  useEffect(() => {
    if (!map) return;
    (map.getSource('lines') as GeoJSONSource | undefined)?.setData(lineData(scene.lines));
  }, [map, scene.lines]);

  useEffect(() => {
    if (!map) return;
    (map.getSource('dots') as GeoJSONSource | undefined)?.setData(dotData(scene.dots ?? []));
  }, [map, scene.dots]);

  useEffect(() => {
    if (!map || !lib.current) return;
    const keep = new Set<string>();
    for (const tag of scene.tags ?? []) {
      keep.add(tag.id);
      let marker = markers.current.get(tag.id);
      dragHandlers.current.set(tag.id, tag.onDrag);
      hoverHandlers.current.set(tag.id, tag.onHover);
      if (!marker) {
        const el = document.createElement('div');
        const id = tag.id;
        el.addEventListener('mouseenter', () => hoverHandlers.current.get(id)?.(true));
        el.addEventListener('mouseleave', () => hoverHandlers.current.get(id)?.(false));
        marker = new lib.current.Marker({
          element: el,
          anchor: tag.anchor ?? 'center',
          draggable: !!tag.onDrag,
          ...(tag.rotation === undefined ? {} : { rotation: tag.rotation, rotationAlignment: 'map' as const }),
        })
          .setLngLat([tag.lon, tag.lat])
          .addTo(map);
        marker.on('dragstart', () => dragging.current.add(id));
        marker.on('dragend', () => dragging.current.delete(id));
        marker.on('drag', () => {
          const at = markers.current.get(id)?.getLngLat();
          if (at) dragHandlers.current.get(id)?.({ lat: at.lat, lon: at.lng });
        });
        markers.current.set(tag.id, marker);
      } else if (!dragging.current.has(tag.id)) {
        marker.setLngLat([tag.lon, tag.lat]);
        if (tag.rotation !== undefined) marker.setRotation(tag.rotation);
      }
      // The tag's own element sits inside the marker's, whose classes and place the library keeps.
      const el = marker.getElement();
      const inner = (el.firstElementChild as HTMLElement | null) ?? el.appendChild(document.createElement('span'));
      inner.className = tag.className;
      inner.textContent = tag.text;
      inner.style.background = tag.color ?? '';
      if (tag.info) {
        const box = inner.appendChild(document.createElement('span'));
        box.className = 'map-info';
        const title = box.appendChild(document.createElement('strong'));
        title.className = 'map-info-title';
        title.textContent = tag.info.title;
        for (const line of tag.info.lines) box.appendChild(document.createElement('span')).textContent = line;
      }
      if (tag.rotation === undefined) delete el.dataset.rotation;
      else el.dataset.rotation = tag.rotation.toFixed(1);
      if (tag.title) inner.title = tag.title;
      else inner.removeAttribute('title');
    }
    for (const [id, m] of markers.current) {
      if (!keep.has(id)) {
        m.remove();
        markers.current.delete(id);
        hoverHandlers.current.delete(id);
      }
    }
  }, [map, scene.tags]);

  useEffect(() => {
    if (!map) return;
    moved.current = false;
    fitTo(map, fit, fitPadding);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- fit again only for a new set of positions
  }, [map, fitKey ?? fit.length]);

  const adjusting = !!props.onDragBy;
  useEffect(() => {
    if (!map) return;
    if (adjusting) map.dragPan.disable();
    else map.dragPan.enable();
  }, [map, adjusting]);

  useEffect(() => {
    if (!map || overlay || bearing === undefined) return;
    if (Math.round(map.getBearing()) !== Math.round(bearing)) map.rotateTo(bearing, { duration: 0 });
  }, [map, bearing, overlay]);

  return (
    <div ref={region} className={`service-map ${className ?? ''}`} role="region" aria-label={label} data-map-id={mapId} data-map-ready={map ? 'true' : 'false'} data-map-adjust={adjusting ? 'true' : undefined}>
      <div ref={box} className="service-map-canvas" />
      {map && above ? above(map) : null}
      {children}
    </div>
  );
}

function fitTo(map: LibreMap, points: readonly LatLon[], padding: number): void {
  const b = boundsOf(points);
  if (!b) return;
  const canvas = map.getCanvas();
  // A padding larger than the box would leave no room and is refused by the camera.
  const room = Math.max(0, Math.min(padding, Math.floor(Math.min(canvas.clientWidth, canvas.clientHeight) / 2) - 1));
  map.fitBounds(b, { padding: room, bearing: map.getBearing(), duration: 0, maxZoom: 19 });
}
