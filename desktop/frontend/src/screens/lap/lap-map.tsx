// The lap's GPS trace drawn as an outline, with the coaching tips' corners marked on it.
import { useMemo } from 'react';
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
export function LapMap({ samples, times, tips, hoverCorner, onHoverTime, kart, hover }: { samples: LapSample[]; times: number[]; tips: Tip[]; hoverCorner: string | null; onHoverTime(x: number | null): void; kart?: MapKart | null; hover?: MapPoint | null }) {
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
    const at = (lat: number, lon: number) => {
      const [x, y] = xy(lat, lon);
      return [PAD + (x - minX) * scale, PAD + (y - minY) * scale] as const;
    };
    const screen = pts.map((p) => at(p[0], p[1]));
    return { path: screen.map((p, i) => `${i === 0 ? 'M' : 'L'}${p[0].toFixed(1)} ${p[1].toFixed(1)}`).join(' '), at, screen, index: kept.map(({ i }) => i) };
  }, [samples]);
  if (!fit) return <svg className="lap-map" viewBox={`0 0 ${W} ${H}`} aria-hidden />;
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
