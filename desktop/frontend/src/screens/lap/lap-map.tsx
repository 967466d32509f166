// The lap's GPS trace on the satellite map, with the coaching tips' corners marked on it; without
// the map service, the same drawn as an outline.
import { useMemo } from 'react';
import { ServiceMap } from '@/components/map/service-map';
import { distanceM, type LatLon } from '@/lib/map/geometry';
import type { MapDot, MapTag } from '@/lib/map/scene';
import { useLineSettings } from '@/lib/map/strokes';
import { speedBand, speedColour, tokenColour, traceLines, type Band } from '@/lib/map/trace';
import type { Tip } from '../session/analysis/model';
import type { LapSample } from './model';

const W = 400;
const H = 300;
const PAD = 14;
const MAX_POINTS = 4000;

export interface MapPoint {
  lat: number;
  lon: number;
}

// The kart at the replay's time: its position, in the session scope its label and the trail
// of its last seconds.
export interface MapKart extends MapPoint {
  label?: string | null;
  trail?: readonly MapPoint[];
}

// `times` holds each sample's place on the chart's x axis; hovering the trace reports the
// nearest sample's. `kart` is the kart at the playback time, `hover` the place under the
// pointer on the charts.
function LapDrawing({ samples, times, tips, hoverCorner, onHoverTime, kart, hover }: LapMapProps) {
  const fit = useMemo(() => {
    const all = samples.map((s, i) => ({ s, i })).filter(({ s }) => typeof s.gps_lat === 'number' && typeof s.gps_lon === 'number' && (s.gps_lat !== 0 || s.gps_lon !== 0));
    // A few thousand points draw the outline as well as a whole session's samples.
    const every = Math.max(1, Math.ceil(all.length / MAX_POINTS));
    const kept = all.filter((_, i) => i % every === 0);
    const pts = kept.map(({ s }) => [s.gps_lat as number, s.gps_lon as number] as const);
    if (pts.length < 2) return null;
    const lat0 = pts.reduce((a, p) => a + p[0], 0) / pts.length;
    const k = Math.cos((lat0 * Math.PI) / 180);
    const xy = (lat: number, lon: number) => [lon * k, -lat] as const;
    const proj = pts.map((p) => xy(p[0], p[1]));
    const xs = proj.map((p) => p[0]);
    const ys = proj.map((p) => p[1]);
    const minX = xs.reduce((a, b) => Math.min(a, b), Infinity);
    const minY = ys.reduce((a, b) => Math.min(a, b), Infinity);
    const maxX = xs.reduce((a, b) => Math.max(a, b), -Infinity);
    const maxY = ys.reduce((a, b) => Math.max(a, b), -Infinity);
    const scale = Math.min((W - 2 * PAD) / Math.max(1e-9, maxX - minX), (H - 2 * PAD) / Math.max(1e-9, maxY - minY));
    // Centred in the drawing: the side the trace does not fill gets half the room on each end.
    const offX = PAD + (W - 2 * PAD - (maxX - minX) * scale) / 2;
    const offY = PAD + (H - 2 * PAD - (maxY - minY) * scale) / 2;
    const at = (lat: number, lon: number) => {
      const [x, y] = xy(lat, lon);
      return [offX + (x - minX) * scale, offY + (y - minY) * scale] as const;
    };
    const screen = pts.map((p) => at(p[0], p[1]));
    return { path: screen.map((p, i) => `${i === 0 ? 'M' : 'L'}${p[0].toFixed(1)} ${p[1].toFixed(1)}`).join(' '), at, screen, index: kept.map(({ i }) => i) };
  }, [samples]);
  if (!fit) return <p className="muted">No GPS in this session.</p>;
  const corners = new Map<string, { lat: number; lon: number; text: string[] }>();
  for (const tip of tips) {
    if (typeof tip.gps_lat !== 'number' || typeof tip.gps_lon !== 'number') continue;
    const id = tip.corner_id ?? `${tip.gps_lat},${tip.gps_lon}`;
    const c = corners.get(id) ?? { lat: tip.gps_lat, lon: tip.gps_lon, text: [] };
    if (tip.description) c.text.push(tip.description);
    corners.set(id, c);
  }
  return (
    <svg
      className="lap-map"
      viewBox={`0 0 ${W} ${H}`}
      role="img"
      onPointerLeave={() => onHoverTime(null)}
      onPointerMove={(e) => {
        const box = e.currentTarget.getBoundingClientRect();
        const scale = Math.max(W / box.width, H / box.height);
        const px = (e.clientX - box.left) * scale - (box.width * scale - W) / 2;
        const py = (e.clientY - box.top) * scale - (box.height * scale - H) / 2;
        let best = -1;
        let bestD = Infinity;
        fit.screen.forEach(([x, y], k) => {
          const d = (x - px) ** 2 + (y - py) ** 2;
          if (d < bestD) {
            bestD = d;
            best = k;
          }
        });
        // Only a pointer near the trace points at a moment of it.
        onHoverTime(best >= 0 && bestD < 400 ? (times[fit.index[best]!] ?? null) : null);
      }}
    >
      <path d={fit.path} fill="none" stroke="var(--primary)" strokeWidth={2} strokeLinejoin="round" />
      {[...corners.entries()].map(([id, c]) => {
        const [x, y] = fit.at(c.lat, c.lon);
        return (
          <circle key={id} cx={x} cy={y} r={id === hoverCorner ? 7 : 4} fill="#fbbf24">
            <title>{c.text.join(' | ')}</title>
          </circle>
        );
      })}
      {kart?.trail && kart.trail.length > 1 ? (
        <path
          className="lap-map-trail"
          d={kart.trail.map((p, i) => {
            const [x, y] = fit.at(p.lat, p.lon);
            return `${i === 0 ? 'M' : 'L'}${x.toFixed(1)} ${y.toFixed(1)}`;
          }).join(' ')}
          fill="none"
          stroke="#fbbf24"
          strokeOpacity={0.6}
          strokeWidth={4}
          strokeLinecap="round"
        />
      ) : null}
      {hover ? <circle data-testid="lap-map-hover" cx={fit.at(hover.lat, hover.lon)[0]} cy={fit.at(hover.lat, hover.lon)[1]} r={6} fill="none" stroke="#fbbf24" strokeWidth={2} pointerEvents="none" /> : null}
      {kart ? (
        <g data-testid="lap-map-kart" transform={`translate(${fit.at(kart.lat, kart.lon)[0].toFixed(1)} ${fit.at(kart.lat, kart.lon)[1].toFixed(1)})`} pointerEvents="none">
          <circle r={6} fill="#fbbf24" stroke="#111" strokeWidth={1.5} />
          {kart.label ? (
            <text x={9} y={-8} fontSize={12} fill="currentColor">
              {kart.label}
            </text>
          ) : null}
        </g>
      ) : null}
    </svg>
  );
}

interface LapMapProps {
  samples: LapSample[];
  times: number[];
  tips: Tip[];
  hoverCorner: string | null;
  onHoverTime(x: number | null): void;
  kart?: MapKart | null;
  hover?: MapPoint | null;
}

const SPEED_KEYS = ['speed', 'gps_speed'] as const;

function speedOf(s: LapSample): number | null {
  for (const k of SPEED_KEYS) {
    const v = s[k];
    if (typeof v === 'number' && Number.isFinite(v)) return v;
  }
  return null;
}

// `times` holds each sample's place on the chart's x axis; hovering the trace reports the
// nearest sample's.
export function LapMap(props: LapMapProps) {
  const { samples, times, tips, hoverCorner, onHoverTime, kart, hover } = props;
  const settings = useLineSettings();
  const trace = useMemo(() => {
    const points: LatLon[] = [];
    const speeds: (number | null)[] = [];
    const index: number[] = [];
    samples.forEach((s, i) => {
      if (typeof s.gps_lat !== 'number' || typeof s.gps_lon !== 'number' || (s.gps_lat === 0 && s.gps_lon === 0)) return;
      points.push({ lat: s.gps_lat, lon: s.gps_lon });
      speeds.push(speedOf(s));
      index.push(i);
    });
    return { points, speeds, index, band: speedBand(speeds) };
  }, [samples]);
  const primary = tokenColour('--primary', '#e85d04');
  const lines = useMemo(() => traceLines(trace.points, trace.speeds, trace.band, primary, settings), [trace, primary, settings]);
  const corners = useMemo(() => cornerTags(tips, hoverCorner), [tips, hoverCorner]);
  const tags = useMemo(
    () => (kart?.label ? [...corners, { id: 'kart-label', lat: kart.lat, lon: kart.lon, text: kart.label, className: 'map-kart-label', anchor: 'left' as const }] : corners),
    [corners, kart],
  );
  const dots = useMemo(() => playbackDots(kart ?? null, hover ?? null), [kart, hover]);
  const drawing = <LapDrawing {...props} />;
  if (trace.points.length < 2) return drawing;
  return (
    <ServiceMap
      mapId="track-map"
      label="Lap map"
      className="lap-map lap-service-map"
      zoom={15}
      center={trace.points[0]}
      scene={{ lines, tags, dots }}
      fit={trace.points}
      fitKey={`${trace.points.length}:${trace.points[0]!.lat}`}
      fitPadding={50}
      fallback={drawing}
      onPointer={(at) => {
        if (!at) return onHoverTime(null);
        let best = -1;
        let bestD = Infinity;
        trace.points.forEach((p, k) => {
          const d = (p.lat - at.lat) ** 2 + (p.lon - at.lon) ** 2;
          if (d < bestD) {
            bestD = d;
            best = k;
          }
        });
        // Only a pointer near the trace (within 25 m) points at a moment of it.
        onHoverTime(best >= 0 && distanceM(trace.points[best]!, at) < 25 ? (times[trace.index[best]!] ?? null) : null);
      }}
    >
      <TraceBadge band={trace.band} />
    </ServiceMap>
  );
}

const KART = '#fbbf24';

// The trail goes as small dots rather than a line, so the trace's line is not sent again on
// every frame of the playback.
function playbackDots(kart: MapKart | null, hover: MapPoint | null): MapDot[] {
  const dots: MapDot[] = [];
  for (const p of kart?.trail ?? []) dots.push({ lat: p.lat, lon: p.lon, color: 'rgba(251, 191, 36, 0.6)', radius: 2 });
  if (hover) dots.push({ lat: hover.lat, lon: hover.lon, color: 'rgba(0, 0, 0, 0)', radius: 6, rim: KART, rimWidth: 2 });
  if (kart) dots.push({ lat: kart.lat, lon: kart.lon, color: KART, radius: 6, rim: '#111', rimWidth: 1.5 });
  return dots;
}

function cornerTags(tips: readonly Tip[], active: string | null): MapTag[] {
  const corners = new Map<string, { lat: number; lon: number; text: string[]; n: number }>();
  for (const tip of tips) {
    if (typeof tip.gps_lat !== 'number' || typeof tip.gps_lon !== 'number') continue;
    const id = tip.corner_id ?? `${tip.gps_lat},${tip.gps_lon}`;
    const c = corners.get(id) ?? { lat: tip.gps_lat, lon: tip.gps_lon, text: [], n: corners.size + 1 };
    if (tip.description) c.text.push(tip.description);
    corners.set(id, c);
  }
  return [...corners.entries()].map(([id, c]) => ({
    id,
    lat: c.lat,
    lon: c.lon,
    text: String(c.n),
    title: c.text.join(' | '),
    anchor: 'bottom' as const,
    className: id === active ? 'map-corner map-corner-active' : 'map-corner',
  }));
}

export function TraceBadge({ band }: { band: Band | null }) {
  if (!band) return <span className="map-badge">GPS Trace</span>;
  return (
    <span className="map-badge">
      Speed Map
      <span className="map-legend">
        <span>Speed (km/h)</span>
        <span className="num">{Math.round(band.low)}</span>
        <span className="map-legend-ramp" style={{ background: `linear-gradient(90deg, ${speedColour(band.low, band)}, ${speedColour((band.low + band.high) / 2, band)}, ${speedColour(band.high, band)})` }} />
        <span className="num">{Math.round(band.high)}</span>
      </span>
    </span>
  );
}
