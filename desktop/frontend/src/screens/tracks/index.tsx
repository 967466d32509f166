// The Tracks screen: the library's own tracks as tiles with their drawn outlines, searched,
// filtered by country and sorted; a tile opens the track page.
import { Loader2, RotateCcw, RotateCw } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import { ChromeTitle } from '@/frame/frame-context';
import { Link } from '@/frame/link';
import { useRouter } from '@/frame/router';
import { Badge } from '@/components/ui/badge';
import { Input } from '@/components/ui/input';
import { Select } from '@/components/ui/select';
import { api } from '@/lib/backend/api-client';
import { errorText } from '@/lib/backend/commands';
import { formatDate } from '@/lib/dates/dates';
import { formatLapTime } from '@/lib/format/numbers';
import { useT } from '@/lib/i18n/provider';
import { drivingDirection, type LatLon } from '@/lib/map/geometry';
import { NameLookupLine } from '@/components/tracks/name-line';
import { countries, displayName, matchesSearch, nameFromDevice, place, sortTracks, sourceBadge, SORT_KEYS, type SortKey, type TrackEntry } from '@/lib/tracks/model';
import { OutlineQueue, type OutlineState } from './outline-queue';
import { TrackThumbnail } from './track-thumbnail';

const ALL = '__all__';

type Loaded = { state: 'loading' } | { state: 'failed'; message: string } | { state: 'ready'; tracks: TrackEntry[] };
// One empty list for every render before the tracks are in, so the memos below keep theirs.
const NO_TRACKS: TrackEntry[] = [];

export async function readOutline(trackId: string): Promise<LatLon[]> {
  const trace = await api.jsonWithCode<{ points?: unknown }>(`/tracks/${encodeURIComponent(trackId)}/trace`, 'Failed to load track data');
  const points = Array.isArray(trace?.points) ? trace.points : [];
  return points.filter((p): p is LatLon => !!p && typeof p.lat === 'number' && typeof p.lon === 'number');
}

export function visitedText(value: string | null | undefined): string {
  if (!value) return '-';
  const day = /^(\d{4}-\d{2}-\d{2})/.exec(value);
  return day ? formatDate(day[1]!) : value;
}

export default function TracksScreen() {
  const t = useT('tracks');
  const [loaded, setLoaded] = useState<Loaded>({ state: 'loading' });
  const [search, setSearch] = useState('');
  const [country, setCountry] = useState(ALL);
  const [sort, setSort] = useState<SortKey>('lastVisited');
  const queue = useMemo(
    () =>
      new OutlineQueue(readOutline, 4, (e) => {
        console.error('Failed to read the track outline:', errorText(e));
      }),
    [],
  );

  useEffect(() => {
    let live = true;
    api.jsonWithCode<TrackEntry[]>('/tracks/mine', 'Failed to load tracks').then(
      (tracks) => live && setLoaded({ state: 'ready', tracks: Array.isArray(tracks) ? tracks : [] }),
      (e: unknown) => live && setLoaded({ state: 'failed', message: e instanceof Error && e.message ? e.message : 'Failed to load tracks' }),
    );
    return () => {
      live = false;
    };
  }, []);

  const unnamed = t('tile.unnamed');
  const all = loaded.state === 'ready' ? loaded.tracks : NO_TRACKS;
  const places = useMemo(() => countries(all), [all]);
  const shown = useMemo(
    () => sortTracks(all.filter((tr) => matchesSearch(tr, search, unnamed) && (country === ALL || tr.country === country)), sort, unnamed),
    [all, search, country, sort, unnamed],
  );
  const sortLabel: Record<SortKey, string> = { lastVisited: t('sortLastVisited'), name: t('sortName'), sessions: t('sortSessions'), bestLap: t('sortBestLap') };

  return (
    <section className="screen tracks-screen" aria-labelledby="tracks-heading">
      <ChromeTitle>Tracks</ChromeTitle>
      <header className="screen-head">
        <h2 className="screen-heading" id="tracks-heading">
          Tracks{' '}
          {loaded.state === 'ready' ? <span className="tracks-count muted">{shown.length === 1 ? '1 track' : `${shown.length} tracks`}</span> : null}
        </h2>
        <div className="screen-actions tracks-controls">
          <Input type="search" placeholder="Search tracks..." aria-label="Search tracks..." value={search} onChange={(e) => setSearch(e.target.value)} className="tracks-search" />
          {places.length > 0 ? (
            <Select
              label="Country"
              value={country}
              options={[{ value: ALL, label: 'All countries' }, ...places.map((c) => ({ value: c, label: c }))]}
              onChange={setCountry}
            />
          ) : null}
          <Select label={t('sort')} value={sort} options={SORT_KEYS.map((k) => ({ value: k, label: sortLabel[k] }))} onChange={(v) => setSort(v as SortKey)} />
        </div>
      </header>
      {loaded.state === 'loading' ? (
        <div className="screen-loading" role="progressbar" aria-label="Loading tracks">
          <Loader2 size={20} className="spin" aria-hidden />
        </div>
      ) : loaded.state === 'failed' ? (
        <p className="screen-error" role="alert">
          {loaded.message}
        </p>
      ) : all.length === 0 ? (
        <p className="empty-state">No tracks yet. Upload a session to get started.</p>
      ) : shown.length === 0 ? (
        <p className="empty-state">No tracks match your search.</p>
      ) : (
        <ul className="track-tiles">
          {shown.map((track) => (
            <TrackTile key={track.id} track={track} queue={queue} unnamed={unnamed} />
          ))}
        </ul>
      )}
    </section>
  );
}

// The nearest ancestor that scrolls, whose visible part the tiles are measured against.
function scroller(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return p;
  }
  return null;
}

// A tile asks for its outline once it comes within 200 px of the visible part of its list.
function useWhenNear(onNear: () => void) {
  const ref = useRef<HTMLLIElement | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (typeof IntersectionObserver === 'undefined') {
      onNear();
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          observer.disconnect();
          onNear();
        }
      },
      { root: scroller(el), rootMargin: '200px' },
    );
    observer.observe(el);
    return () => observer.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the tile asks once
  }, []);
  return ref;
}

function TrackTile({ track, queue, unnamed }: { track: TrackEntry; queue: OutlineQueue; unnamed: string }) {
  const t = useT('tracks.tile');
  const router = useRouter();
  const outline: OutlineState = useSyncExternalStore(
    (l) => queue.subscribe(l),
    () => queue.state(track.id),
  );
  const ref = useWhenNear(() => queue.want(track.id));
  const name = displayName(track.name, unnamed);
  const direction = outline.state === 'loaded' ? drivingDirection(outline.points) : null;
  const badge = sourceBadge(track.source);
  const to = `/tracks/${encodeURIComponent(track.id)}`;
  const onKey = (e: KeyboardEvent) => {
    if (e.key === ' ') {
      e.preventDefault();
      router.navigate(to);
    }
  };
  return (
    <li ref={ref} className="track-tile-item">
      <Link to={to} className="card track-tile" onKeyDown={onKey}>
        <TrackThumbnail outline={outline} trackName={name} />
        <div className="track-tile-body">
          <div className="track-tile-title">
            <span className="track-tile-name">{name}</span>
            {direction ? (
              <span className="track-direction muted" title={direction === 'cw' ? t('clockwise') : t('counterClockwise')}>
                {direction === 'cw' ? <RotateCw size={13} aria-hidden /> : <RotateCcw size={13} aria-hidden />}
                <span className="sr-only">{direction === 'cw' ? t('clockwise') : t('counterClockwise')}</span>
              </span>
            ) : null}
          </div>
          <div className="track-tile-badges">
            {nameFromDevice(track) ? <Badge variant="outline">{t('deviceName')}</Badge> : null}
            {badge ? <Badge variant="secondary">{badge === 'osm' ? t('autoDetected') : t('customName')}</Badge> : null}
          </div>
          <NameLookupLine track={track} />
          <p className="track-tile-place muted">{place(track.city, track.country)}</p>
          <dl className="track-tile-facts">
            <div>
              <dt>{t('sessions')}</dt>
              <dd className="num">{track.session_count ?? 0}</dd>
            </div>
            <div>
              <dt>{t('bestLap')}</dt>
              <dd className="num">{typeof track.best_lap_ms === 'number' && track.best_lap_ms > 0 ? formatLapTime(track.best_lap_ms) : '-'}</dd>
            </div>
            <div>
              <dt>{t('lastVisited')}</dt>
              <dd className="num">{visitedText(track.last_visited)}</dd>
            </div>
          </dl>
        </div>
      </Link>
    </li>
  );
}
