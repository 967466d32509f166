// The theater view: the video over the whole window with a small map of the lap coloured by
// speed and the kart on it, the replay's timeline, and the way back to the other views.
import { useEffect, useMemo, type ReactNode } from 'react';
import { useImmersive } from '@/frame/frame-context';
import { Button } from '@/components/ui/button';
import { useT } from '@/lib/i18n/provider';
import { useClock, type ReplayClock } from '@/lib/replay/clock';
import { positionAt, type GpsTrack } from './kart';

const W = 220;
const H = 160;
const PAD = 8;
const BUCKETS = 12;

// Slow is blue, fast is red, through green and yellow.
function speedColour(f: number): string {
  const hue = 240 - 240 * Math.min(1, Math.max(0, f));
  return `hsl(${hue.toFixed(0)} 85% 55%)`;
}

export function Minimap({ track, speeds, clock, toX, smooth }: { track: GpsTrack; speeds: readonly (number | null)[]; clock: ReplayClock; toX(t: number): number; smooth: boolean }) {
  const t = useT('lapPage');
  const fit = useMemo(() => {
    const n = track.times.length;
    if (n < 2) return null;
    const lat0 = track.lat.reduce((a, b) => a + b, 0) / n;
    const k = Math.cos((lat0 * Math.PI) / 180);
    let minX = Infinity;
    let maxX = -Infinity;
    let minY = Infinity;
    let maxY = -Infinity;
    for (let i = 0; i < n; i++) {
      const x = track.lon[i]! * k;
      const y = -track.lat[i]!;
      minX = Math.min(minX, x);
      maxX = Math.max(maxX, x);
      minY = Math.min(minY, y);
      maxY = Math.max(maxY, y);
    }
    const scale = Math.min((W - 2 * PAD) / Math.max(1e-9, maxX - minX), (H - 2 * PAD) / Math.max(1e-9, maxY - minY));
    const ox = (W - (maxX - minX) * scale) / 2;
    const oy = (H - (maxY - minY) * scale) / 2;
    const at = (lat: number, lon: number) => [ox + (lon * k - minX) * scale, oy + (-lat - minY) * scale] as const;
    // Runs of the same speed bucket make one path each, so a long trace stays a few paths.
    const finite = speeds.filter((v): v is number => typeof v === 'number' && Number.isFinite(v));
    const lo = finite.length ? Math.min(...finite) : 0;
    const hi = finite.length ? Math.max(...finite) : 1;
    const every = Math.max(1, Math.ceil(n / 1500));
    const runs: { colour: string; d: string }[] = [];
    let prev: readonly [number, number] | null = null;
    for (let i = 0; i < n; i += every) {
      const p = at(track.lat[i]!, track.lon[i]!);
      const v = speeds[i];
      const bucket = typeof v === 'number' && Number.isFinite(v) && hi > lo ? Math.round(((v - lo) / (hi - lo)) * (BUCKETS - 1)) : 0;
      const colour = speedColour(bucket / (BUCKETS - 1));
      const last = runs[runs.length - 1];
      if (prev && last && last.colour === colour) last.d += ` L${p[0].toFixed(1)} ${p[1].toFixed(1)}`;
      else if (prev) runs.push({ colour, d: `M${prev[0].toFixed(1)} ${prev[1].toFixed(1)} L${p[0].toFixed(1)} ${p[1].toFixed(1)}` });
      prev = p;
    }
    return { at, runs };
  }, [track, speeds]);
  const time = useClock(clock, (s) => s.time);
  if (!fit) return null;
  const kart = positionAt(track, toX(time), smooth);
  const dot = kart ? fit.at(kart.lat, kart.lon) : null;
  return (
    <svg className="lap-theater-minimap" width={W} height={H} viewBox={`0 0 ${W} ${H}`} role="img" aria-label={t('minimap')}>
      {fit.runs.map((r, i) => (
        <path key={i} d={r.d} fill="none" stroke={r.colour} strokeWidth={3} strokeLinecap="round" strokeLinejoin="round" />
      ))}
      {dot ? <circle data-testid="theater-kart" cx={dot[0]} cy={dot[1]} r={5} fill="#facc15" stroke="#111" strokeWidth={1.5} /> : null}
    </svg>
  );
}

export function Theater({ video, minimap, transport, onExit }: { video: ReactNode; minimap: ReactNode; transport: ReactNode; onExit(): void }) {
  const t = useT('lapPage');
  useImmersive(true);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      onExit();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onExit]);
  return (
    <div className="lap-theater" role="region" aria-label={t('theater')}>
      <div className="lap-theater-video">{video}</div>
      <div className="lap-theater-minimap-slot">{minimap}</div>
      <div className="lap-theater-bottom">
        {transport}
        <Button variant="outline" size="sm" onClick={onExit}>
          {t('exitTheater')}
        </Button>
      </div>
    </div>
  );
}
