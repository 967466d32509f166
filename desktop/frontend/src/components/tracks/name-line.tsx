// The name-lookup status line of a track, refreshed every minute while it counts down.
import { useEffect, useState } from 'react';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { nameLine, type TrackEntry } from '@/lib/tracks/model';

export function NameLookupLine({ track }: { track: Pick<TrackEntry, 'name_state' | 'osm_next_try_at' | 'name_admin_set'> }) {
  const t = useT('tracks.nameState');
  const [now, setNow] = useState(() => Date.now());
  const line = nameLine(track, now);
  const counting = line?.kind === 'pending';
  useEffect(() => {
    if (!counting) return;
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, [counting]);
  if (!line) return null;
  let text: string;
  if (line.kind === 'pending') {
    const w = line.wait;
    const wait = w.unit === 'underMinute' ? t('underMinute') : t(w.unit, counted(w.n));
    text = t('pending', { wait });
  } else text = line.kind === 'noAnswer' ? t('noAnswer') : t('noMatch');
  return <p className="track-name-line muted">{text}</p>;
}
