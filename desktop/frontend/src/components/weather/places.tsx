// The active weather place shared by the weather page and the dashboard's tile, its forecast
// loader, and the location picker.
import * as Popover from '@radix-ui/react-popover';
import { ChevronDown, LocateFixed, MapPin, Plus, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { invoke } from '@/lib/backend/commands';
import { pagesApi } from '@/lib/backend/pages-api';
import { useT } from '@/lib/i18n/provider';
import type { Forecast } from '@/lib/weather/model';

export interface SavedPlace {
  id: string;
  label: string;
  lat: number;
  lon: number;
  track_id?: string | null;
}

export interface WeatherLocations {
  selected?: { mode?: string; lat?: number | null; lon?: number | null; label?: string | null; track_id?: string | null } | null;
  saved?: SavedPlace[];
}

export interface TrackWeather {
  track_id?: string | null;
  track_name?: string | null;
  lat?: number | null;
  lon?: number | null;
  forecast?: Forecast | null;
}

export interface ActivePlace {
  label: string;
  lat: number;
  lon: number;
  forecast: Forecast | null;
  kind: 'current' | 'track' | 'fixed';
  trackId: string | null;
}

export type LocationNote = 'unavailable' | 'denied' | null;

const FRESH_MS = 900_000;
const RETRY_MS = 60_000;

// The computer's location: the shell's location service, else the web view's own.
export async function currentLocation(): Promise<{ status: 'found'; lat: number; lon: number } | { status: 'denied' | 'unavailable' }> {
  try {
    const a = await invoke<{ status?: string; lat?: number; lon?: number }>('current_location');
    if (a?.status === 'found' && typeof a.lat === 'number' && typeof a.lon === 'number') return { status: 'found', lat: a.lat, lon: a.lon };
    if (a?.status === 'denied') return { status: 'denied' };
    if (a?.status === 'unavailable') return { status: 'unavailable' };
  } catch {
    // a failure falls back to the web view's location service
  }
  if (typeof navigator === 'undefined' || !navigator.geolocation) return { status: 'unavailable' };
  return new Promise((resolve) =>
    navigator.geolocation.getCurrentPosition(
      (p) => resolve({ status: 'found', lat: p.coords.latitude, lon: p.coords.longitude }),
      (e) => resolve({ status: e.code === e.PERMISSION_DENIED ? 'denied' : 'unavailable' }),
      { enableHighAccuracy: false, maximumAge: 600_000, timeout: 20_000 },
    ),
  );
}

export type ForecastState = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; forecast: Forecast };

// The forecast of a place while the window is visible: kept for 15 minutes, a failure retried
// after 60 s (the place counts as failed only while no forecast is shown).
export function useForecast(place: { lat: number; lon: number; forecast?: Forecast | null } | null): ForecastState {
  const [state, setState] = useState<ForecastState>(place?.forecast ? { state: 'ready', forecast: place.forecast } : { state: 'loading' });
  const key = place ? `${place.lat.toFixed(2)},${place.lon.toFixed(2)}` : '';
  const shown = useRef<Forecast | null>(place?.forecast ?? null);
  useEffect(() => {
    if (!place) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    shown.current = place.forecast ?? null;
    setState(place.forecast ? { state: 'ready', forecast: place.forecast } : { state: 'loading' });
    const read = () => {
      if (typeof document !== 'undefined' && document.visibilityState === 'hidden') {
        timer = setTimeout(read, RETRY_MS);
        return;
      }
      pagesApi.forecast(place.lat, place.lon).then(
        (f) => {
          if (!live) return;
          if (f && typeof f === 'object') {
            shown.current = f as Forecast;
            setState({ state: 'ready', forecast: f as Forecast });
          }
          timer = setTimeout(read, FRESH_MS);
        },
        () => {
          if (!live) return;
          if (!shown.current) setState({ state: 'failed' });
          timer = setTimeout(read, RETRY_MS);
        },
      );
    };
    if (place.forecast) timer = setTimeout(read, FRESH_MS);
    else read();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one loader per place: a new object of the same place does not restart its reads
  }, [key]);
  return state;
}

interface Found {
  circuits: { id: string; name: string; lat: number; lon: number; city?: string | null; country?: string | null }[];
  places: { label: string; lat: number; lon: number; admin1?: string | null; country?: string | null }[];
}

export interface PickerChoice {
  mode: 'track' | 'current' | 'fixed';
  lat?: number;
  lon?: number;
  label?: string;
  track_id?: string;
}

export function LocationPicker({
  activeLabel,
  trackLabel,
  saved,
  onChoose,
  onSaved,
  onRemoved,
}: {
  activeLabel: string;
  trackLabel: string | null;
  saved: SavedPlace[];
  onChoose(choice: PickerChoice): void;
  onSaved(place: SavedPlace): void;
  onRemoved(id: string): void;
}) {
  const t = useT('pages.weather');
  const [open, setOpen] = useState(false);
  const [q, setQ] = useState('');
  const [found, setFound] = useState<Found>({ circuits: [], places: [] });
  const [locNote, setLocNote] = useState<string | null>(null);
  useEffect(() => {
    const text = q.trim();
    if ([...text].length < 2) {
      setFound({ circuits: [], places: [] });
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      Promise.all([
        pagesApi.searchTracks(text).then(
          (a) => (Array.isArray(a) ? (a as Found['circuits']) : Array.isArray((a as { tracks?: unknown })?.tracks) ? ((a as { tracks: Found['circuits'] }).tracks) : []),
          () => [],
        ),
        pagesApi.geocode(text).then(
          (a) => (Array.isArray(a) ? (a as Found['places']) : Array.isArray((a as { results?: unknown })?.results) ? ((a as { results: Found['places'] }).results) : []),
          () => [],
        ),
      ]).then(([circuits, places]) => live && setFound({ circuits, places }));
    }, 300);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [q]);
  const choose = (c: PickerChoice) => {
    setOpen(false);
    onChoose(c);
  };
  const save = (p: { label: string; lat: number; lon: number; track_id?: string }) =>
    pagesApi.saveWeatherLocation(p).then(
      (a) => a && typeof a === 'object' && typeof (a as SavedPlace).id === 'string' && onSaved(a as SavedPlace),
      () => {},
    );
  const useMine = () =>
    void currentLocation().then((r) => {
      if (r.status === 'found') choose({ mode: 'current', lat: r.lat, lon: r.lon });
      else setLocNote(r.status === 'denied' ? t('locationDenied') : t('locationUnavailable'));
    });
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <Button variant="outline" size="sm" className="location-picker-button">
          <MapPin size={13} aria-hidden />
          {activeLabel}
          <ChevronDown size={13} aria-hidden />
        </Button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="popover surface location-picker" align="end" sideOffset={6} aria-label={t('pickerTitle')}>
          <Input className="input-compact" placeholder={t('search')} aria-label={t('search')} value={q} onChange={(e) => setQ(e.target.value)} autoFocus />
          <ul className="picker-list">
            <li>
              <button type="button" onClick={() => choose({ mode: 'track' })}>
                {t('lastSession')}
                {trackLabel ? ` (${trackLabel})` : ''}
              </button>
            </li>
            <li>
              <button type="button" onClick={useMine}>
                <LocateFixed size={12} aria-hidden /> {t('useMyLocation')}
              </button>
              {locNote ? <span className="field-error">{locNote}</span> : null}
            </li>
          </ul>
          {saved.length > 0 ? (
            <>
              <h5 className="picker-heading">{t('saved')}</h5>
              <ul className="picker-list">
                {saved.map((s) => (
                  <li key={s.id} className="picker-row">
                    <button type="button" onClick={() => choose({ mode: s.track_id ? 'track' : 'fixed', lat: s.lat, lon: s.lon, label: s.label, ...(s.track_id ? { track_id: s.track_id } : {}) })}>
                      {s.label}
                    </button>
                    <Button variant="ghost" size="icon" aria-label={t('remove', { place: s.label })} onClick={() => pagesApi.removeWeatherLocation(s.id).then(() => onRemoved(s.id), () => {})}>
                      <Trash2 size={12} aria-hidden />
                    </Button>
                  </li>
                ))}
              </ul>
            </>
          ) : null}
          {found.circuits.length > 0 ? (
            <>
              <h5 className="picker-heading">{t('circuits')}</h5>
              <ul className="picker-list">
                {found.circuits.map((c) => (
                  <li key={c.id} className="picker-row">
                    <button type="button" onClick={() => choose({ mode: 'track', lat: c.lat, lon: c.lon, label: c.name, track_id: c.id })}>
                      {[c.name, c.city, c.country].filter(Boolean).join(', ')}
                    </button>
                    <Button variant="ghost" size="icon" aria-label={t('save', { place: c.name })} title={t('saveTip')} onClick={() => void save({ label: c.name, lat: c.lat, lon: c.lon, track_id: c.id })}>
                      <Plus size={12} aria-hidden />
                    </Button>
                  </li>
                ))}
              </ul>
            </>
          ) : null}
          {found.places.length > 0 ? (
            <>
              <h5 className="picker-heading">{t('places')}</h5>
              <ul className="picker-list">
                {found.places.map((p, i) => (
                  <li key={i} className="picker-row">
                    <button type="button" onClick={() => choose({ mode: 'fixed', lat: p.lat, lon: p.lon, label: p.label })}>
                      {[p.label, p.admin1, p.country].filter(Boolean).join(', ')}
                    </button>
                    <Button variant="ghost" size="icon" aria-label={t('save', { place: p.label })} title={t('saveTip')} onClick={() => void save({ label: p.label, lat: p.lat, lon: p.lon })}>
                      <Plus size={12} aria-hidden />
                    </Button>
                  </li>
                ))}
              </ul>
            </>
          ) : null}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

// The active place: from a start place, else the last session's track weather; with the stored
// mode "default" or "current" (and no start place), the computer's location once.
export function useActivePlace(start: ActivePlace | null, dashboard: { weather_locations?: WeatherLocations | null; track_weather?: TrackWeather | null } | null, onChosen?: () => void) {
  const t = useT('pages.weather');
  const [place, setPlace] = useState<ActivePlace | null>(start);
  const [note, setNote] = useState<LocationNote>(null);
  const asked = useRef(false);
  const choice = useRef(0);
  const trackPlace = useCallback((): ActivePlace | null => {
    const tw = dashboard?.track_weather;
    if (!tw || typeof tw.lat !== 'number' || typeof tw.lon !== 'number') return null;
    const sel = dashboard?.weather_locations?.selected;
    return { label: tw.track_name || t('track'), lat: tw.lat, lon: tw.lon, forecast: tw.forecast ?? null, kind: sel?.mode === 'fixed' && !sel.track_id ? 'fixed' : 'track', trackId: tw.track_id ?? null };
  }, [dashboard, t]);

  useEffect(() => {
    if (start) {
      setPlace(start);
      return;
    }
    if (!dashboard) return;
    setPlace((p) => p ?? trackPlace());
    const mode = dashboard.weather_locations?.selected?.mode ?? 'default';
    if ((mode === 'default' || mode === 'current') && !asked.current) {
      asked.current = true;
      const mine = choice.current;
      void currentLocation().then((r) => {
        if (mine !== choice.current) return;
        if (r.status === 'found') setPlace({ label: t('myLocation'), lat: r.lat, lon: r.lon, forecast: null, kind: 'current', trackId: null });
        else setNote(r.status);
      });
    }
  }, [start, dashboard, trackPlace, t]);

  const choose = (c: PickerChoice) => {
    choice.current++;
    setNote(null);
    void pagesApi.chooseWeatherLocation({ mode: c.mode, lat: c.lat ?? null, lon: c.lon ?? null, label: c.label ?? null, ...(c.track_id ? { track_id: c.track_id } : {}) }).catch(() => {});
    onChosen?.();
    if (c.mode === 'track' && typeof c.lat !== 'number') return setPlace(trackPlace());
    if (typeof c.lat !== 'number' || typeof c.lon !== 'number') return;
    setPlace({ label: c.mode === 'current' ? t('myLocation') : (c.label ?? t('location')), lat: c.lat, lon: c.lon, forecast: null, kind: c.mode, trackId: c.track_id ?? null });
  };
  return { place, note, choose };
}
