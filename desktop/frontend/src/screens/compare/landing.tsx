// The Compare screen without a track: the library's own tracks as cards, the import panel when
// there are none, and the suggested comparisons of the chosen track. A library that holds
// sessions but no track lacks what a comparison needs, a track, which comes from the cloud:
// the page says so and leads to the Cloud screen instead of asking for sessions it has.
import { Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useRouter } from '@/frame/router';
import { Button } from '@/components/ui/button';
import { api } from '@/lib/backend/api-client';
import { invoke } from '@/lib/backend/commands';
import { library } from '@/lib/backend/library';
import { counted } from '@/lib/i18n/catalogue';
import type { KnownTrack } from '@/lib/backend/types';
import { formatDate } from '@/lib/dates/dates';
import { formatLapTime } from '@/lib/format/numbers';
import { useT } from '@/lib/i18n/provider';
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

// The library's sessions and the sign-in, read when no track is there: undefined until read,
// null when either read failed (the import panel then stands as before).
interface Untracked {
  sessions: number;
  signedIn: boolean;
}

export function CompareLanding() {
  const router = useRouter();
  const t = useT('compare.landing');
  const [tracks, setTracks] = useState<Tracks>({ state: 'loading' });
  const [selected, setSelected] = useState<string | null>(null);
  const [suggestions, setSuggestions] = useState<Suggestion[] | null>(null);
  const [untracked, setUntracked] = useState<Untracked | null | undefined>(undefined);
  const noTracks = tracks.state === 'ready' && tracks.tracks.length === 0;

  useEffect(() => {
    if (!noTracks) return;
    let live = true;
    Promise.all([library.info(), invoke<{ auth_state?: unknown }>('cloud_status')]).then(
      ([facts, status]) => live && setUntracked({ sessions: typeof facts?.session_count === 'number' ? facts.session_count : 0, signedIn: status?.auth_state === 'signed_in' }),
      () => live && setUntracked(null),
    );
    return () => {
      live = false;
    };
  }, [noTracks]);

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
      <h2>{t('title')}</h2>
      {tracks.state === 'loading' ? <Loader2 className="spin" role="progressbar" aria-label={t('loading')} /> : null}
      {tracks.state === 'failed' ? <p role="alert">{tracks.message}</p> : null}
      {noTracks && untracked && untracked.sessions > 0 ? (
        <div className="card compare-import" role="status">
          <h3>{t('missingTitle')}</h3>
          <p>{t(untracked.signedIn ? 'missingSignedIn' : 'missingSignedOut', counted(untracked.sessions))}</p>
          <div className="compare-import-actions">
            <Button onClick={() => router.navigate('/cloud')}>{t('openCloud')}</Button>
          </div>
        </div>
      ) : null}
      {noTracks && (untracked === null || untracked?.sessions === 0) ? (
        <div className="card compare-import">
          <h3>{t('importTitle')}</h3>
          <p>{t('importText')}</p>
          <div className="compare-import-actions">
            <Button onClick={() => router.navigate('/library?import=files')}>{t('importFiles')}</Button>
            <Button variant="outline" onClick={() => router.navigate('/import-video')}>
              {t('importVideo')}
            </Button>
            <Button variant="outline" onClick={() => router.navigate('/devices')}>
              {t('devices')}
            </Button>
          </div>
        </div>
      ) : null}
      {tracks.state === 'ready' && tracks.tracks.length > 0 ? (
        <>
          <div className="compare-track-cards" role="list">
            {tracks.tracks.map((track) => {
              const name = trackLabel({ track_name: track.name, track_short_name: track.short_name ?? null, track_city: track.city ?? null });
              const visit = typeof track.last_visited === 'string' && track.last_visited.length >= 10 ? formatDate(track.last_visited.slice(0, 10)) : '-';
              return (
                <button
                  key={track.id}
                  type="button"
                  role="listitem"
                  className="card compare-track-card"
                  aria-pressed={track.id === selected}
                  data-track={track.id}
                  onClick={() => choose(track.id)}
                >
                  <strong>{name}</strong>
                  {track.city && track.city !== name ? <span className="muted">{track.city}</span> : null}
                  <span>
                    {t('sessions')} <span className="mono">{track.session_count ?? 0}</span>
                  </span>
                  <span>
                    {t('lastVisit')} <span className="mono">{visit || '-'}</span>
                  </span>
                  <span>
                    {t('best')} <span className="mono">{typeof track.best_lap_ms === 'number' ? formatLapTime(track.best_lap_ms) : '-'}</span>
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
                {t('pickManually')}
              </button>
            ) : null}
          </div>
          {suggestions === null ? null : suggestions.length === 0 ? (
            <p className="compare-empty">{t('noSuggestions')}</p>
          ) : (
            suggestionGroups(suggestions).map((g) => (
              <section key={g.title} className="compare-suggestions">
                <h3>{t(`groups.${g.title}`)}</h3>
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
