// The outline drawing of a track tile, 176 px high.
import { MapPin } from 'lucide-react';
import { useMemo } from 'react';
import { useT } from '@/lib/i18n/provider';
import { THUMB_HEIGHT, THUMB_WIDTH, thumbnail } from '@/lib/map/thumbnail';
import type { OutlineState } from './outline-queue';

export function TrackThumbnail({ outline, trackName }: { outline: OutlineState; trackName: string }) {
  const t = useT('tracks.tile');
  const drawn = useMemo(() => (outline.state === 'loaded' ? thumbnail(outline.points) : null), [outline]);
  if (outline.state === 'idle') return <div className="track-thumb" aria-hidden />;
  if (!drawn) {
    return (
      <div className="track-thumb track-thumb-empty">
        <MapPin size={22} aria-hidden />
        <span>{outline.state === 'failed' ? t('outlineFailed') : t('noOutline')}</span>
      </div>
    );
  }
  const [a, b] = drawn.tick;
  const [c1, tip, c2] = drawn.chevron;
  return (
    <svg className="track-thumb" viewBox={`0 0 ${THUMB_WIDTH} ${THUMB_HEIGHT}`} role="img" aria-label={t('outlineOf', { track: trackName })}>
      <path d={drawn.path} className="track-thumb-path" />
      <line x1={a.x} y1={a.y} x2={b.x} y2={b.y} className="track-thumb-mark" />
      <polyline points={`${c1.x},${c1.y} ${tip.x},${tip.y} ${c2.x},${c2.y}`} className="track-thumb-mark" />
    </svg>
  );
}
