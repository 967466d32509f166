// The kart canvas layer over a satellite map: the static traces follow the map's view, the tails
// and dots follow the replay clock without a render of React per frame.
import { useEffect, useRef } from 'react';
import type { Map as LibreMap } from 'maplibre-gl';
import { carry, Cursor, drawDynamic, drawStatic, mercator, type KartTrack, type View } from '@/lib/map/kart-canvas';

// What the layer reads the render time from: the replay clock, or a page's own time.
export interface TimeSource {
  get(): { time: number };
  subscribe(listener: () => void): () => void;
}

export interface KartLayerProps {
  map: LibreMap;
  karts: readonly KartTrack[];
  origin: readonly [number, number];
  clock: TimeSource;
  stroke: { width: number; opacity: number };
  tail?: number;
}

export function viewOf(map: LibreMap, origin: readonly [number, number]): View {
  const c = map.getCenter();
  const [mx, my] = mercator(c.lat, c.lng);
  const box = map.getContainer();
  return { cx: mx - origin[0], cy: my - origin[1], world: 512 * 2 ** map.getZoom(), bearing: map.getBearing(), width: box.clientWidth, height: box.clientHeight };
}

export function KartLayer({ map, karts, origin, clock, stroke, tail = 15 }: KartLayerProps) {
  const still = useRef<HTMLCanvasElement>(null);
  const moving = useRef<HTMLCanvasElement>(null);
  const cursor = useRef(new Cursor());
  const view = useRef<View | null>(null);
  const drawn = useRef<View | null>(null);

  useEffect(() => {
    const ratio = window.devicePixelRatio || 1;
    const frame = () => {
      if (view.current && moving.current) drawDynamic(moving.current, view.current, karts, clock.get().time, cursor.current, tail, ratio);
    };
    const redraw = () => {
      view.current = viewOf(map, origin);
      drawn.current = view.current;
      if (still.current) {
        still.current.style.transform = '';
        drawStatic(still.current, view.current, karts, stroke.width, stroke.opacity, ratio);
      }
      frame();
    };
    // While the map moves the drawn traces are carried along; the tails are drawn anew.
    const move = () => {
      view.current = viewOf(map, origin);
      if (still.current && drawn.current) still.current.style.transform = carry(drawn.current, view.current);
      frame();
    };
    redraw();
    map.on('move', move);
    map.on('moveend', redraw);
    map.on('resize', redraw);
    const release = clock.subscribe(frame);
    return () => {
      map.off('move', move);
      map.off('moveend', redraw);
      map.off('resize', redraw);
      release();
    };
  }, [map, karts, origin, clock, stroke.width, stroke.opacity, tail]);

  return (
    <>
      <canvas ref={still} className="kart-layer" aria-hidden />
      <canvas ref={moving} className="kart-layer" aria-hidden />
    </>
  );
}
