// The track map tile: the track's outline from its trace with the sectors, the start/finish bar
// and the sector tags, turned by the stored rotation. The satellite view lays them on the map
// service's imagery; without a map key, offline or when the service cannot be used it falls
// back to the outline.
import * as Popover from '@radix-ui/react-popover';
import { Loader2, RotateCcw, RotateCw, Settings2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent, type WheelEvent } from 'react';
import { ServiceMap } from '@/components/map/service-map';
import { Button } from '@/components/ui/button';
import { Segmented } from '@/components/ui/segmented';
import { api } from '@/lib/backend/api-client';
import type { TrackSectorBoundaries } from '@/lib/backend/types';
import { useT } from '@/lib/i18n/provider';
import { lineEnds, type LatLon } from '@/lib/map/geometry';
import type { MapLine, MapTag } from '@/lib/map/scene';
import { tokenColour } from '@/lib/map/trace';
import { boundaryIndices, buildOutline, fitOutline, sectorColour, type Outline } from '@/lib/map/track-outline';
import { readOneOf, writeText } from '@/lib/storage';

const VIEW_KEY = 'velmora.trackMapTile.view';
const WIDTH = 400;
const HEIGHT = 260;
const PADDING = 12;
const SAVE_DELAY_MS = 500;

type Loaded = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; outline: Outline; sectors: TrackSectorBoundaries | null };

// The rotation is stored half a second after its last change, and when the page closes.
function useRotationStore(trackId: string, initial: number | null) {
  const [rotation, setRotation] = useState<number>(initial ?? 0);
  const pending = useRef<{ value: number | null; timer: ReturnType<typeof setTimeout> } | null>(null);
  useEffect(() => setRotation(initial ?? 0), [initial]);
  const flush = useCallback(
    (keepalive: boolean) => {
      const p = pending.current;
      if (!p) return;
      clearTimeout(p.timer);
      pending.current = null;
      void api.saveTrackViewPrefs(trackId, p.value, keepalive).catch(() => {});
    },
    [trackId],
  );
  const change = (value: number | null) => {
    setRotation(value ?? 0);
    if (pending.current) clearTimeout(pending.current.timer);
    pending.current = { value, timer: setTimeout(() => flush(false), SAVE_DELAY_MS) };
  };
  useEffect(() => {
    const onLeave = () => flush(true);
    window.addEventListener('pagehide', onLeave);
    return () => {
      window.removeEventListener('pagehide', onLeave);
      flush(true);
    };
  }, [flush]);
  return [rotation, change] as const;
}

export function TrackMapTile({ trackId }: { trackId: string | null }) {
  const t = useT('sessions.page.trackMap');
  return (
    <section className="card tile track-map-tile" aria-labelledby="track-map-title">
      <header className="tile-head">
        <h3 className="tile-title" id="track-map-title">
          {t('title')}
        </h3>
      </header>
      {trackId ? <TrackMap trackId={trackId} /> : <p className="empty-state">{t('noTrack')}</p>}
    </section>
  );
}

function TrackMap({ trackId }: { trackId: string }) {
  const t = useT('sessions.page.trackMap');
  const [loaded, setLoaded] = useState<Loaded>({ state: 'loading' });
  const [storedRotation, setStoredRotation] = useState<number | null>(null);
  const [view, setView] = useState(() => readOneOf(VIEW_KEY, ['satellite', 'outline'] as const, 'outline'));
  const [rotation, changeRotation] = useRotationStore(trackId, storedRotation);
  const [zoom, setZoom] = useState(0);
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const drag = useRef<{ x: number; y: number; panX: number; panY: number } | null>(null);

  useEffect(() => {
    let live = true;
    setLoaded({ state: 'loading' });
    Promise.all([
      api.trackTrace(trackId),
      api.trackSectors(trackId).catch(() => null),
      api.trackInfo(trackId).catch(() => null),
      api.trackViewPrefs(trackId).catch(() => null),
    ]).then(
      ([trace, sectors, info, prefs]) => {
        if (!live) return;
        const points: LatLon[] = (trace?.points ?? []).filter((p) => typeof p?.lat === 'number' && typeof p?.lon === 'number');
        const tr = info?.track;
        const sf = tr && typeof tr.start_finish_lat === 'number' && typeof tr.start_finish_lon === 'number' ? { lat: tr.start_finish_lat, lon: tr.start_finish_lon } : null;
        const shift = tr && typeof tr.gps_shift_lat === 'number' && typeof tr.gps_shift_lon === 'number' ? { lat: tr.gps_shift_lat, lon: tr.gps_shift_lon } : null;
        setLoaded({ state: 'ready', outline: buildOutline(points, sf, shift), sectors });
        setStoredRotation(typeof prefs?.rotation_deg === 'number' ? prefs.rotation_deg : null);
      },
      () => live && setLoaded({ state: 'failed' }),
    );
    return () => {
      live = false;
    };
  }, [trackId]);

  const outline = loaded.state === 'ready' ? loaded.outline : null;
  const projected = useMemo(() => (outline ? fitOutline(outline.points, WIDTH, HEIGHT, PADDING, rotation) : []), [outline, rotation]);
  const starts = useMemo(() => (outline && loaded.state === 'ready' && loaded.sectors ? boundaryIndices(outline.points, loaded.sectors.boundaries ?? []) : []), [outline, loaded]);

  if (loaded.state === 'loading') {
    return (
      <div className="tile-center" role="progressbar" aria-label={t('loading')}>
        <Loader2 size={18} className="spin" aria-hidden />
      </div>
    );
  }
  if (loaded.state === 'failed') return <p className="empty-state">{t('failed')}</p>;
  if (projected.length < 2) return <p className="empty-state">{t('noOutline')}</p>;

  const path = (from: number, to: number) => {
    const pts = projected.slice(from, to + 1);
    return pts.map((p, i) => `${i === 0 ? 'M' : 'L'}${p.x.toFixed(1)},${p.y.toFixed(1)}`).join(' ');
  };
  // Sector runs: from each sector's first point to the next one's; the last closes the loop.
  const bounds = starts.length > 0 ? (starts[0] === 0 ? starts : [0, ...starts]) : [0];
  const runs = bounds.map((from, i) => ({ from, to: i + 1 < bounds.length ? bounds[i + 1]! : projected.length - 1 }));
  const closing = outline!.closed ? `M${projected[projected.length - 1]!.x.toFixed(1)},${projected[projected.length - 1]!.y.toFixed(1)} L${projected[0]!.x.toFixed(1)},${projected[0]!.y.toFixed(1)}` : '';
  const names = loaded.state === 'ready' ? (loaded.sectors?.sector_names ?? []) : [];
  const sf = projected[0]!;
  const next = projected[1]!;
  const angle = Math.atan2(next.y - sf.y, next.x - sf.x);
  const nx = -Math.sin(angle);
  const ny = Math.cos(angle);
  const outside = (p: { x: number; y: number }) => ({
    x: Math.min(WIDTH - 14, Math.max(14, p.x + nx * 15)),
    y: Math.min(HEIGHT - 8, Math.max(10, p.y + ny * 15)),
  });
  const scale = 2 ** zoom;
  const satellite = view === 'satellite' ? imageryScene(outline!, runs, names, t('startFinish'), (k) => t('sector', { n: k })) : null;

  const onWheel = (e: WheelEvent) => {
    const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 400 : 1;
    const step = (e.ctrlKey ? 0.01 : 0.0025) * e.deltaY * unit;
    setZoom((z) => Math.min(20, Math.max(-3, z - step)));
  };
  const onPointerDown = (e: PointerEvent<SVGSVGElement>) => {
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { x: e.clientX, y: e.clientY, panX: pan.x, panY: pan.y };
  };
  const onPointerMove = (e: PointerEvent<SVGSVGElement>) => {
    const d = drag.current;
    if (!d) return;
    setPan({ x: d.panX + (e.clientX - d.x), y: d.panY + (e.clientY - d.y) });
  };

  const drawing = (
      <svg
        className="track-map-svg"
        viewBox={`0 0 ${WIDTH} ${HEIGHT}`}
        role="img"
        aria-label={t('title')}
        onWheel={onWheel}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={() => (drag.current = null)}
        onPointerCancel={() => (drag.current = null)}
      >
        <g transform={`translate(${pan.x} ${pan.y}) translate(${WIDTH / 2} ${HEIGHT / 2}) scale(${scale}) translate(${-WIDTH / 2} ${-HEIGHT / 2})`}>
          <path d={`${path(0, projected.length - 1)} ${closing}`} className="track-outline-base" vectorEffect="non-scaling-stroke" />
          {runs.map((r, i) => (
            <path key={i} d={path(r.from, r.to)} stroke={sectorColour(i)} className="track-outline-sector" vectorEffect="non-scaling-stroke" />
          ))}
          {closing ? <path d={closing} stroke={sectorColour(runs.length - 1)} className="track-outline-sector" vectorEffect="non-scaling-stroke" /> : null}
          <line
            x1={sf.x - nx * 9}
            y1={sf.y - ny * 9}
            x2={sf.x + nx * 9}
            y2={sf.y + ny * 9}
            className="track-sf-bar"
            vectorEffect="non-scaling-stroke"
          />
        </g>
        <text {...outside({ x: pan.x + WIDTH / 2 + (sf.x - WIDTH / 2) * scale, y: pan.y + HEIGHT / 2 + (sf.y - HEIGHT / 2) * scale })} className="track-tag" textAnchor="middle">
          {t('startFinish')}
        </text>
        {starts
          .filter((i) => i > 0)
          .map((i, k) => {
            const p = projected[i]!;
            const at = outside({ x: pan.x + WIDTH / 2 + (p.x - WIDTH / 2) * scale, y: pan.y + HEIGHT / 2 + (p.y - HEIGHT / 2) * scale });
            const name = names[k + 1];
            return (
              <text key={i} {...at} className="track-tag" textAnchor="middle" fill={sectorColour(k + 1)}>
                {name && name.trim() !== '' ? name : t('sector', { n: k + 2 })}
              </text>
            );
          })}
      </svg>
  );
  return (
    <div className="track-map">
      {satellite ? (
        <ServiceMap
          mapId="track-map"
          label={t('title')}
          className="track-service-map"
          zoom={15}
          center={outline!.points[0]}
          scene={satellite}
          fit={outline!.points}
          fitKey={`${trackId}:${outline!.points.length}`}
          fitPadding={24}
          bearing={rotation}
          onBearing={(deg) => changeRotation(deg)}
          fallback={drawing}
        />
      ) : (
        drawing
      )}
      <div className="track-map-bar">
        <Popover.Root>
          <Popover.Trigger asChild>
            <Button variant="ghost" size="sm">
              <Settings2 size={14} aria-hidden />
              {t('configure')}
            </Button>
          </Popover.Trigger>
          <Popover.Portal>
            <Popover.Content className="popover surface map-config" sideOffset={6} align="start">
              <Button
                variant="outline"
                size="sm"
                onClick={() => {
                  setZoom(0);
                  setPan({ x: 0, y: 0 });
                }}
              >
                {t('center')}
              </Button>
              <div className="map-rotate">
                <Button variant="outline" size="icon" aria-label={t('rotateLeft')} onClick={() => changeRotation(rotation + 15)}>
                  <RotateCcw size={14} aria-hidden />
                </Button>
                <input
                  type="range"
                  min={-180}
                  max={180}
                  step={1}
                  value={Math.round(((((rotation + 180) % 360) + 360) % 360) - 180)}
                  aria-label={t('knob')}
                  onChange={(e) => changeRotation(Number(e.target.value))}
                />
                <Button variant="outline" size="icon" aria-label={t('rotateRight')} onClick={() => changeRotation(rotation - 15)}>
                  <RotateCw size={14} aria-hidden />
                </Button>
                <span className="num map-degrees" role="status">
                  {t('degrees', { deg: Math.round(rotation) })}
                </span>
              </div>
              <span className="muted map-hint">{t('hint')}</span>
              <Button variant="ghost" size="sm" onClick={() => changeRotation(null)}>
                {t('reset')}
              </Button>
              <Segmented
                size="xs"
                label={t('view')}
                value={view}
                options={[
                  { value: 'satellite', label: t('satellite') },
                  { value: 'outline', label: t('outline') },
                ]}
                onChange={(v) => {
                  setView(v);
                  writeText(VIEW_KEY, v);
                }}
              />
            </Popover.Content>
          </Popover.Portal>
        </Popover.Root>
      </div>
    </div>
  );
}

const SECTOR_FALLBACK = ['#ff3b30', '#3fc1ff', '#ffd60a'];

// The outline's sector runs, the start/finish bar and the tags, in positions for the imagery.
function imageryScene(outline: Outline, runs: { from: number; to: number }[], names: readonly (string | null | undefined)[], startFinish: string, sectorLabel: (n: number) => string): { lines: MapLine[]; tags: MapTag[] } {
  const pts = outline.points;
  const colour = (i: number) => tokenColour(`--sector-${(i % 3) + 1}`, SECTOR_FALLBACK[i % 3]!);
  const lines: MapLine[] = [{ points: pts, color: '#000000', width: 5, opacity: 0.6 }];
  runs.forEach((r, i) => lines.push({ points: pts.slice(r.from, r.to + 1), color: colour(i), width: 3, opacity: 0.95 }));
  if (outline.closed && pts.length > 1) lines.push({ points: [pts[pts.length - 1]!, pts[0]!], color: colour(runs.length - 1), width: 3, opacity: 0.95 });
  const sf = pts[0]!;
  const next = pts[1]!;
  const heading = (Math.atan2((next.lon - sf.lon) * Math.cos((sf.lat * Math.PI) / 180), next.lat - sf.lat) * 180) / Math.PI;
  const [a, b] = lineEnds({ lat: sf.lat, lon: sf.lon, heading_deg: heading, width_m: 18 });
  lines.push({ points: [a, b], color: '#ffffff', width: 3, opacity: 1 });
  const tags: MapTag[] = [{ id: 'sf', lat: b.lat, lon: b.lon, text: startFinish, className: 'map-tag', anchor: 'left' }];
  runs.slice(1).forEach((r, k) => {
    const p = pts[r.from]!;
    const name = names[k + 1];
    tags.push({ id: `s${k + 2}`, lat: p.lat, lon: p.lon, text: name && name.trim() !== '' ? name : sectorLabel(k + 2), className: 'map-tag', anchor: 'left' });
  });
  return { lines, tags };
}
