// The Compare screen without a track: the library's own tracks as cards, the import panel when
// there are none, and the suggested comparisons of the chosen track.
import { Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useRouter } from '@/app/router';
import { Button } from '@/components/ui/button';
import { api } from '@/lib/backend/api-client';
import type { KnownTrack } from '@/lib/backend/types';
import { formatDate } from '@/lib/dates/dates';
import { formatLapTime } from '@/lib/format/numbers';
import { trackLabel } from '@/lib/format/sessions';
import { readText, writeText } from '@/lib/storage';
import { pickTrack, suggestionGroups, type Suggestion } from './landing-model';

export const LAST_TRACK_KEY = 'velmora.compare.lastTrack';

interface MineTrack extends KnownTrack {
  session_count?: number | null;
  last_visited?: string | null;
  best_lap_ms?: number | null;
}

type Tracks = { state: 'loading' } | { state: 'failed'; message: string } | { state: 'ready'; tracks: MineTrack[] };

export function CompareLanding() {
  const router = useRouter();
  const [tracks, setTracks] = useState<Tracks>({ state: 'loading' });
  const [selected, setSelected] = useState<string | null>(null);
  const [suggestions, setSuggestions] = useState<Suggestion[] | null>(null);

  useEffect(() => {
    let live = true;
    api.jsonWithCode<KnownTrack[]>('/tracks/mine', 'Failed to load tracks').then(
      (list) => {
        if (!live) return;
        const mine = Array.isArray(list) ? (list as MineTrack[]) : [];
        setTracks({ state: 'ready', tracks: mine });
        setSelected(pickTrack(mine, readText(LAST_TRACK_KEY)));
      },
      (e: unknown) => live && setTracks({ state: 'failed', message: e instanceof Error && e.message ? e.message : 'Failed to load tracks' }),
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!selected) return;
    let live = true;
    setSuggestions(null);
    // This computer has no suggestions of its own; any failure is an empty list.
    api
      .json<unknown>('/compare/suggestions', 'Failed to load', { query: { track_id: selected } })
      .then((answer) => (Array.isArray((answer as { suggestions?: unknown })?.suggestions) ? ((answer as { suggestions: Suggestion[] }).suggestions) : []))
      .catch(() => [] as Suggestion[])
      .then((list) => live && setSuggestions(list));
    return () => {
      live = false;
    };
  }, [selected]);

  const choose = (id: string) => {
    setSelected(id);
    writeText(LAST_TRACK_KEY, id);
  };

  return (
    <section className="compare-screen compare-landing">
      <h2>Lap Comparison</h2>
      {tracks.state === 'loading' ? <Loader2 className="spin" role="progressbar" aria-label="Loading" /> : null}
      {tracks.state === 'failed' ? <p role="alert">{tracks.message}</p> : null}
      {tracks.state === 'ready' && tracks.tracks.length === 0 ? (
        <div className="card compare-import">
          <h3>Import the latest session</h3>
          <p>Import files from this computer, a video from a camera card, or sessions from a MyChron.</p>
          <div className="compare-import-actions">
            <Button onClick={() => router.navigate('/library?import=files')}>Import files</Button>
            <Button variant="outline" onClick={() => router.navigate('/import-video')}>
              Import video
            </Button>
            <Button variant="outline" onClick={() => router.navigate('/devices')}>
              Devices
            </Button>
          </div>
        </div>
      ) : null}
      {tracks.state === 'ready' && tracks.tracks.length > 0 ? (
        <>
          <div className="compare-track-cards" role="list">
            {tracks.tracks.map((t) => {
              const name = trackLabel({ track_name: t.name, track_short_name: t.short_name ?? null, track_city: t.city ?? null });
              const visit = typeof t.last_visited === 'string' && t.last_visited.length >= 10 ? formatDate(t.last_visited.slice(0, 10)) : '-';
              return (
                <button
                  key={t.id}
                  type="button"
                  role="listitem"
                  className="card compare-track-card"
                  aria-pressed={t.id === selected}
                  data-track={t.id}
                  onClick={() => choose(t.id)}
                >
                  <strong>{name}</strong>
                  {t.city && t.city !== name ? <span className="muted">{t.city}</span> : null}
                  <span>
                    Sessions <span className="mono">{t.session_count ?? 0}</span>
                  </span>
                  <span>
                    Last visit <span className="mono">{visit || '-'}</span>
                  </span>
                  <span>
                    Best <span className="mono">{typeof t.best_lap_ms === 'number' ? formatLapTime(t.best_lap_ms) : '-'}</span>
                  </span>
                </button>
              );
            })}
            {selected ? (
              <button
                type="button"
                role="listitem"
                className="card compare-track-card compare-manual"
                onClick={() => router.navigate(`/compare?track_id=${encodeURIComponent(selected)}&picker=open`)}
              >
                Pick laps manually
              </button>
            ) : null}
          </div>
          {suggestions === null ? null : suggestions.length === 0 ? (
            <p className="compare-empty">No suggested comparisons at this track yet - pick laps manually.</p>
          ) : (
            suggestionGroups(suggestions).map((g) => (
              <section key={g.title} className="compare-suggestions">
                <h3>{g.title}</h3>
                {g.items.map((s, i) => (
                  <button
                    key={i}
                    type="button"
                    className="card compare-suggestion"
                    onClick={() => router.navigate(`/compare?track_id=${encodeURIComponent(selected ?? '')}&laps=${s.lap_ids.map(encodeURIComponent).join(',')}`)}
                  >
                    {s.title ?? s.lap_ids.length}
                  </button>
                ))}
              </section>
            ))
          )}
        </>
      ) : null}
    </section>
  );
}
