// The weather page: the forecast of the last session's track, a chosen place or this computer's
// location.
import { Loader2 } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { Credit, WeatherBoard } from '@/components/weather/board';
import { LocationPicker, useActivePlace, useForecast, type ActivePlace, type SavedPlace, type TrackWeather, type WeatherLocations } from '@/components/weather/places';
import { ChromeControls, ChromeTitle } from '@/frame/frame-context';
import { useRouter } from '@/frame/router';
import type { ScreenProps } from '@/frame/screen-props';
import { api } from '@/lib/backend/api-client';
import { pagesApi } from '@/lib/backend/pages-api';
import { coordinatesText } from '@/lib/format/locale-numbers';
import { useT } from '@/lib/i18n/provider';
import { readAddress } from '@/lib/weather/model';

export interface DashboardWeather {
  cloud_tiles?: boolean;
  track_weather?: TrackWeather | null;
  weather_locations?: WeatherLocations | null;
}

const DASHBOARD_RETRY_MS = 60_000;

export function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export default function WeatherPage(_: ScreenProps) {
  const t = useT('pages.weather');
  const router = useRouter();
  const address = useMemo(() => readAddress(router.location.query), [router.location.query]);
  const [dashboard, setDashboard] = useState<DashboardWeather | null | undefined>(undefined);
  const [start, setStart] = useState<ActivePlace | null | undefined>(address.point ? { label: address.point.label || coordinatesText(address.point.lat, address.point.lon, 2), lat: address.point.lat, lon: address.point.lon, forecast: null, kind: 'fixed', trackId: address.track } : address.track ? undefined : null);
  const [saved, setSaved] = useState<SavedPlace[]>([]);
  const now = useMinuteClock();

  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const read = () =>
      pagesApi.dashboard().then(
        (d) => {
          if (!live) return;
          const answer = d && typeof d === 'object' ? (d as DashboardWeather) : null;
          setDashboard(answer);
          setSaved(answer?.weather_locations?.saved ?? []);
          // Without the cloud's tiles the answer is read again every minute while shown.
          if (answer && answer.cloud_tiles !== true) timer = setTimeout(() => document.visibilityState !== 'hidden' && void read(), DASHBOARD_RETRY_MS);
        },
        () => live && setDashboard(null),
      );
    void read();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, []);

  useEffect(() => {
    if (address.point || !address.track) return;
    let live = true;
    api.trackInfo(address.track).then(
      (info) => {
        const track = (info as { track?: { name?: string; start_finish_lat?: number; start_finish_lon?: number; lat?: number; lon?: number } } | null)?.track;
        const lat = track?.start_finish_lat ?? track?.lat;
        const lon = track?.start_finish_lon ?? track?.lon;
        if (live) setStart(typeof lat === 'number' && typeof lon === 'number' ? { label: track?.name ?? t('track'), lat, lon, forecast: null, kind: 'track', trackId: address.track } : null);
      },
      () => live && setStart(null),
    );
    return () => {
      live = false;
    };
  }, [address.point, address.track, t]);

  const { place, note, choose } = useActivePlace(start ?? null, dashboard ?? null, () => router.navigate('/weather', { replace: true }));
  const forecast = useForecast(place);
  const placeName = place ? (place.kind === 'current' && forecast.state === 'ready' && forecast.forecast.place ? forecast.forecast.place : place.label) : null;
  const cloudThere = !!dashboard && dashboard.cloud_tiles === true;
  const waiting = start === undefined || (start === null && dashboard === undefined);

  return (
    <div className="screen weather-screen">
      <ChromeTitle>{placeName ? t('titleAt', { place: placeName }) : t('title')}</ChromeTitle>
      {dashboard && cloudThere ? (
        <ChromeControls>
          <LocationPicker
            activeLabel={placeName ?? t('title')}
            trackLabel={dashboard.track_weather?.track_name ?? null}
            saved={saved}
            onChoose={choose}
            onSaved={(p) => setSaved((s) => [...s, p])}
            onRemoved={(id) => setSaved((s) => s.filter((x) => x.id !== id))}
          />
        </ChromeControls>
      ) : null}
      {/* The note says the weather shows the track: only true while a place shows. */}
      {note && place ? <p className="screen-notice">{note === 'denied' ? t('noteDenied') : t('noteUnavailable')}</p> : null}
      {waiting ? (
        <div className="screen-loading" role="progressbar" aria-label={t('loading')}>
          <Loader2 size={18} className="spin" aria-hidden />
        </div>
      ) : !place ? (
        <p className="empty-state">{!cloudThere ? t('needsConnection') : t('choosePlace')}</p>
      ) : forecast.state === 'ready' ? (
        <WeatherBoard forecast={forecast.forecast} now={now} trackId={place.kind === 'track' ? place.trackId : null} />
      ) : forecast.state === 'failed' ? (
        <p className="empty-state">{t('noForecast')}</p>
      ) : (
        <div className="screen-loading" role="progressbar" aria-label={t('loading')}>
          <Loader2 size={18} className="spin" aria-hidden />
        </div>
      )}
      <Credit />
    </div>
  );
}
