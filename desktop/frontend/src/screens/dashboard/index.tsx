// The dashboard: the library at a glance, with tiles for importing, the latest sessions, the
// weather at the last track, what needs attention, engine temperatures, fleet health, recent
// uploads, the roster and the tracks.
import { tileImage, useMapService } from '@/lib/map/service';
import { trackLabel } from '@/lib/format/sessions';
import { Loader2, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { ChromeControls, ChromeTitle } from '@/frame/frame-context';
import { Link } from '@/frame/link';
import type { ScreenProps } from '@/frame/screen-props';
import { SessionTypeTag } from '@/components/session-fields/session-type-tag';
import { Button } from '@/components/ui/button';
import { cx } from '@/components/ui/cx';
import { WeatherIcon, WindArrow } from '@/components/weather/weather-icon';
import { invoke } from '@/lib/backend/commands';
import { pagesApi } from '@/lib/backend/pages-api';
import { formatDate } from '@/lib/dates/dates';
import { formatClock, zonedParts } from '@/lib/dates/times';
import { formatLapTime, formatWhole } from '@/lib/format/numbers';
import { fixedText } from '@/lib/format/locale-numbers';
import { windPoint } from '@/lib/format/weather';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { Credit, RainBars, kindLabel, rainLine } from '@/components/weather/board';
import { num, placeClock, weatherLink } from '@/lib/weather/model';
import { LocationPicker, useActivePlace, useForecast, type SavedPlace, type TrackWeather, type WeatherLocations } from '@/components/weather/places';
import { attentionVisible, cardTrack, cardWhen, sparkline, thumbTiles, type DashboardAnswer, type LatestSession } from './model';

type Load = { state: 'loading' } | { state: 'failed'; message: string; last: DashboardAnswer | null } | { state: 'ready'; answer: DashboardAnswer };

export default function DashboardPage(_: ScreenProps) {
  const t = useT('pages.dashboard');
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [busy, setBusy] = useState(false);
  const last = useRef<DashboardAnswer | null>(null);
  const read = useCallback(() => {
    setBusy(true);
    pagesApi.dashboard().then(
      (a) => {
        const answer = (a && typeof a === 'object' ? a : {}) as DashboardAnswer;
        last.current = answer;
        setLoad({ state: 'ready', answer });
      },
      (e: unknown) => setLoad({ state: 'failed', message: e instanceof Error && e.message !== '' ? e.message : 'Failed to load dashboard', last: last.current }),
    ).finally(() => setBusy(false));
  }, []);
  useEffect(() => read(), [read]);

  const answer = load.state === 'ready' ? load.answer : load.state === 'failed' ? load.last : null;
  return (
    <div className="screen dashboard-screen">
      <ChromeTitle>{t('title')}</ChromeTitle>
      <ChromeControls>
        <Button variant="ghost" size="icon" aria-label={t('refresh')} title={t('refresh')} onClick={read} disabled={busy}>
          <RefreshCw size={14} className={cx(busy && 'spin')} aria-hidden />
        </Button>
      </ChromeControls>
      {load.state === 'failed' ? (
        <p className="screen-error" role="alert">
          {load.message}
        </p>
      ) : null}
      {load.state === 'loading' ? (
        <div className="screen-loading" role="progressbar" aria-label={t('title')}>
          <Loader2 size={18} className="spin" aria-hidden />
        </div>
      ) : (
        <DashboardTiles answer={answer ?? {}} />
      )}
    </div>
  );
}

function Tile({ title, action, children, className }: { title: string; action?: ReactNode; children: ReactNode; className?: string }) {
  return (
    <section className={cx('card tile dash-tile', className)} aria-label={title}>
      <header className="tile-head">
        <h3 className="tile-title">{title}</h3>
        {action}
      </header>
      {children}
    </section>
  );
}

function Placeholder({ text }: { text: string }) {
  return <p className="muted dash-placeholder">{text}</p>;
}

function DashboardTiles({ answer }: { answer: DashboardAnswer }) {
  const t = useT('pages.dashboard');
  const cloud = answer.cloud_tiles === true;
  const hasWeather = !!answer.track_weather || !cloud;
  const showAttention = !cloud || attentionVisible(answer.bands?.attention);
  const uploads = answer.recently_uploaded ?? [];
  return (
    <div className="dash-grid">
      <div className={cx('dash-row', (hasWeather || showAttention) && 'dash-row-split')}>
        <div className="dash-column">
          <ImportTile />
          <LatestSessions sessions={answer.latest_sessions ?? []} />
        </div>
        {hasWeather || showAttention ? (
          <div className="dash-column">
            {hasWeather ? cloud ? <WeatherTile trackWeather={answer.track_weather ?? null} locations={answer.weather_locations ?? null} /> : <Tile title={t('weather')}><Placeholder text={t('weatherOffline')} /></Tile> : null}
            {showAttention ? <Attention answer={answer} cloud={cloud} /> : null}
          </div>
        ) : null}
      </div>
      <div className="dash-row dash-row-split">
        <EngineTemps answer={answer} cloud={cloud} />
        <div className="dash-column">
          <FleetHealth answer={answer} cloud={cloud} />
          {uploads.length > 0 ? <RecentUploads uploads={uploads} /> : null}
        </div>
      </div>
      <div className="dash-row dash-row-split">
        <Roster answer={answer} />
        <Tracks answer={answer} />
      </div>
    </div>
  );
}

function ImportTile() {
  const t = useT('pages.dashboard');
  return (
    <section className="card tile dash-tile dash-import">
      <h3 className="tile-title">{t('importTitle')}</h3>
      <p className="muted">{t('importText')}</p>
      <div className="screen-actions">
        <Link to="/library?import=files" className="btn btn-default btn-size-sm">
          {t('importFiles')}
        </Link>
        <Link to="/import-video" className="btn btn-outline btn-size-sm">
          {t('importVideo')}
        </Link>
        <Link to="/devices" className="btn btn-outline btn-size-sm">
          {t('devices')}
        </Link>
      </div>
    </section>
  );
}

function Figure({ label, value, flag }: { label: string; value: string; flag?: string | null }) {
  return (
    <span className="dash-figure">
      <span className="muted">{label}</span>
      <span className="num">{value}</span>
      {flag ? <span className="dash-flag">{flag}</span> : null}
    </span>
  );
}

// A card's figure rounded, "-" when it is missing.
const figure = (v: number | null | undefined) => (num(v) === null ? '-' : formatWhole(v));

function LatestSessions({ sessions }: { sessions: LatestSession[] }) {
  const t = useT('pages.dashboard');
  return (
    <Tile
      title={t('latest')}
      action={
        <Link to="/sessions" className="btn btn-ghost btn-size-sm">
          {t('viewAll')}
        </Link>
      }
    >
      {sessions.length === 0 ? (
        <p className="empty-state">{t('noSessions')}</p>
      ) : (
        <ul className="dash-cards">
          {sessions.map((s) => {
            const when = cardWhen(s);
            const track = cardTrack(s);
            const p = s.peaks ?? {};
            const waterKnown = num(p.water_min) !== null || num(p.water_max) !== null;
            const point = windPoint(s.weather?.wind_direction);
            return (
              <li key={s.session_id}>
                <Link to={`/sessions/${encodeURIComponent(s.session_id)}`} className="dash-card">
                  <div className="dash-card-head">
                    <strong>{s.driver_name || t('unknownDriver')}</strong>
                    {s.driver_short_name ? <span className="muted">{s.driver_short_name}</span> : null}
                    {when ? <span className="muted num">{when.hm ? `${formatDate(when.date)} · ${formatClock(when.hm)}` : formatDate(when.date)}</span> : null}
                  </div>
                  <div className="dash-card-line">
                    {s.session_type ? <SessionTypeTag type={s.session_type} /> : null}
                    {s.label ? <span>· {s.label}</span> : null}
                    {track ? <span className={track.missing ? 'needs-track' : undefined}>{track.text}</span> : null}
                    {s.kart_name ? <span className="muted">{s.kart_name}</span> : null}
                  </div>
                  <div className="dash-figures">
                    <Figure label={t('bestLap')} value={formatLapTime(s.best_lap_ms)} />
                    <Figure label={t('rpmMin')} value={figure(p.rpm_min)} flag={s.rpm_min_flag} />
                    <Figure label={t('rpmMax')} value={figure(p.rpm_max)} flag={s.rpm_max_flag} />
                    {waterKnown ? <Figure label={t('water')} value={`${figure(p.water_min)}/${figure(p.water_max)}`} /> : null}
                    <Figure label={t('exhaust')} value={`${figure(p.egt_min)}/${figure(p.egt_max)}`} flag={s.egt_max_flag} />
                    <Figure label={t('topKph')} value={num(p.speed_max) === null ? '-' : fixedText(p.speed_max as number, 1)} />
                  </div>
                  {s.weather ? (
                    <div className="dash-card-weather muted">
                      <WeatherIcon description={s.weather.description ?? ''} size={14} />
                      {num(s.weather.ambient_temp) !== null ? <span>{formatWhole(s.weather.ambient_temp)}°</span> : null}
                      {s.weather.description ? <span>{s.weather.description}</span> : null}
                      {num(s.weather.wind_speed) !== null ? (
                        <span title={point ? t('windTip', { point, speed: formatWhole(s.weather.wind_speed) }) : undefined}>
                          {num(s.weather.wind_direction) !== null ? <WindArrow direction={s.weather.wind_direction as number} size={11} /> : null} {formatWhole(s.weather.wind_speed)} km/h
                        </span>
                      ) : null}
                    </div>
                  ) : null}
                </Link>
              </li>
            );
          })}
        </ul>
      )}
    </Tile>
  );
}

function Attention({ answer, cloud }: { answer: DashboardAnswer; cloud: boolean }) {
  const t = useT('pages.dashboard');
  const a = answer.bands?.attention;
  if (!cloud) {
    return (
      <Tile title={t('attention')}>
        <Placeholder text={t('attentionOffline')} />
      </Tile>
    );
  }
  const lines = a?.alert_lines ?? [];
  const older = lines.length === 0 ? (a?.open_anomalies ?? []) : [];
  const grouping = a?.sessions_needing_grouping ?? 0;
  const missingDriver = a?.sessions_missing_driver ?? 0;
  const missingWeather = a?.sessions_missing_weather ?? 0;
  return (
    <Tile title={t('attention')}>
      <ul className="dash-list">
        {lines.map((l, i) => {
          const text = l.kart_name ? t('alertLineKart', { kart: l.kart_name, title: l.title, ...counted(l.session_count ?? 1) }) : t('alertLine', { title: l.title, ...counted(l.session_count ?? 1) });
          return (
            <li key={i} className={cx(l.critical && 'dash-critical')}>
              {l.newest_session_id ? <Link to={`/sessions/${encodeURIComponent(l.newest_session_id)}`}>{text}</Link> : <span>{text}</span>}
              {!l.newest_session_id ? <span className="muted"> {t('notHere')}</span> : null}
            </li>
          );
        })}
        {older.map((o) => (
          <li key={o.anomaly_id}>{o.engine_name ? `${o.engine_name}: ${o.title}` : o.title}</li>
        ))}
        {grouping > 0 ? (
          <li>
            <button type="button" className="link-button" onClick={() => void invoke('open_web_page', { page: 'track-sessions' }).catch(() => {})}>
              {t('grouping', counted(grouping))}
            </button>
          </li>
        ) : null}
        {missingDriver > 0 ? (
          <li>
            <Link to="/sessions?driver_id=unassigned">{t('missingDriver', counted(missingDriver))}</Link>
          </li>
        ) : null}
        {missingWeather > 0 ? (
          <li>
            <Link to="/sessions?weather=unassigned">{t('missingWeather', counted(missingWeather))}</Link>
          </li>
        ) : null}
      </ul>
    </Tile>
  );
}

function Sparkline({ values }: { values: number[] }) {
  if (values.length < 2) return <span className="muted">-</span>;
  return (
    <svg width={80} height={24} className="sparkline" aria-hidden>
      <polyline points={sparkline(values, 80, 24, 2)} fill="none" stroke="currentColor" strokeWidth={1.5} />
    </svg>
  );
}

function EngineTemps({ answer, cloud }: { answer: DashboardAnswer; cloud: boolean }) {
  const t = useT('pages.dashboard');
  const curves = answer.engine_temp_curves ?? [];
  return (
    <Tile title={t('engineTemps')}>
      {!cloud ? (
        <Placeholder text={t('engineOffline')} />
      ) : curves.length === 0 ? (
        <p className="empty-state">{t('noEngines')}</p>
      ) : (
        <ul className="dash-list">
          {curves.map((c) => {
            const rows: [string, { value: number }[] | undefined][] = [
              [t('water'), c.water_points],
              ...(c.cht_points && c.cht_points.length > 0 ? ([[t('cht'), c.cht_points]] as [string, { value: number }[]][]) : []),
              [t('exhaust'), c.egt_points],
            ];
            const none = rows.every(([, p]) => !p || p.length === 0);
            return (
              <li key={c.kart_profile_id} className="engine-row">
                <strong>{c.name}</strong>
                {none ? (
                  <span className="muted">{t('notEnough')}</span>
                ) : (
                  rows.map(([label, points]) => {
                    const values = (points ?? []).map((p) => p.value).filter((v) => Number.isFinite(v));
                    return (
                      <span key={label} className="engine-line">
                        <span className="muted">{label}</span>
                        <Sparkline values={values} />
                        <span className="num">{values.length > 0 ? `${formatWhole(values[values.length - 1])}°` : '-'}</span>
                      </span>
                    );
                  })
                )}
              </li>
            );
          })}
        </ul>
      )}
    </Tile>
  );
}

const TIER: Record<string, string> = { healthy: '#3a9a5c', warning: '#c4a020', critical: '#d44040', unknown: '#888888' };

function FleetHealth({ answer, cloud }: { answer: DashboardAnswer; cloud: boolean }) {
  const t = useT('pages.dashboard');
  const fleet = answer.bands?.fleet_health ?? [];
  return (
    <Tile title={t('fleet')}>
      {!cloud ? (
        <Placeholder text={t('fleetOffline')} />
      ) : fleet.length === 0 ? (
        <p className="empty-state">{t('noFleet')}</p>
      ) : (
        <ul className="dash-list">
          {fleet.map((e) => (
            <li key={e.kart_profile_id} className="fleet-row" style={{ borderLeftColor: TIER[e.tier ?? 'unknown'] ?? TIER.unknown }}>
              <strong>{e.name}</strong> <span className="muted">{e.engine_class}</span>
              {(e.active_alert_count ?? 0) > 0 ? <span className="dash-count">{e.active_alert_count}</span> : null}
            </li>
          ))}
        </ul>
      )}
    </Tile>
  );
}

function RecentUploads({ uploads }: { uploads: NonNullable<DashboardAnswer['recently_uploaded']> }) {
  const t = useT('pages.dashboard');
  return (
    <Tile title={t('uploads')}>
      <ul className="dash-list">
        {uploads.map((u) => {
          const at = u.created_at ? zonedParts(u.created_at) : null;
          const name = [u.name || u.original_filename, at ? `${formatDate(at.date)}, ${formatClock(at.hm)}` : null].filter(Boolean).join(' - ');
          return (
            <li key={u.session_id}>
              <Link to={`/sessions/${encodeURIComponent(u.session_id)}`}>{name}</Link>{' '}
              <span className={cx('muted', u.import_status === 'failed' && 'dash-critical', (u.import_status === 'parsing' || u.import_status === 'pending') && 'dash-amber')}>{u.import_status}</span>
            </li>
          );
        })}
      </ul>
    </Tile>
  );
}

function Roster({ answer }: { answer: DashboardAnswer }) {
  const t = useT('pages.dashboard');
  const roster = answer.bands?.roster ?? [];
  return (
    <Tile title={t('roster')}>
      {roster.length === 0 ? (
        <p className="empty-state">{t('noRoster')}</p>
      ) : (
        <ul className="dash-list">
          {roster.map((d) => (
            <li key={d.driver_id}>
              <strong>{d.name}</strong> {d.nationalities && d.nationalities.length > 0 ? <span className="muted">{d.nationalities.join(', ')}</span> : null}{' '}
              <span className="muted">
                {t('sessions', counted(d.session_count ?? 0))}
                {d.last_active ? t('lastActive', { date: formatDate(d.last_active.slice(0, 10)) }) : ''}
              </span>
            </li>
          ))}
        </ul>
      )}
    </Tile>
  );
}

// A satellite picture of the track's place at zoom 16, only while the map service is usable:
// the tiles under the thumbnail's box, however the place lies on them, so the picture covers it.
function TrackThumb({ lat, lon }: { lat?: number | null; lon?: number | null }) {
  const use = useMapService();
  if (!use.usable || typeof lat !== 'number' || typeof lon !== 'number' || !Number.isFinite(lat) || !Number.isFinite(lon)) return null;
  const tiles = thumbTiles(lat, lon);
  return (
    <span
      className="dash-track-thumb"
      aria-hidden
      style={{
        backgroundImage: tiles.map((tile) => `url("${tileImage(use.key, tile.x, tile.y, tile.z)}")`).join(', '),
        backgroundPosition: tiles.map((tile) => `${tile.left}px ${tile.top}px`).join(', '),
      }}
    />
  );
}

function Tracks({ answer }: { answer: DashboardAnswer }) {
  const t = useT('pages.dashboard');
  const tracks = (answer.tracks ?? []).slice(0, 4);
  return (
    <Tile
      title={t('tracks')}
      action={
        <Link to="/tracks" className="btn btn-ghost btn-size-sm">
          {t('viewAll')}
        </Link>
      }
    >
      {tracks.length === 0 ? (
        <p className="empty-state">{t('noTracks')}</p>
      ) : (
        <ul className="dash-list">
          {tracks.map((tr) => (
            <li key={tr.id}>
              <TrackThumb lat={tr.lat} lon={tr.lon} />
              <Link to={`/tracks/${encodeURIComponent(tr.id)}`}>{trackLabel({ track_name: tr.name })}</Link> <span className="muted">{t('sessions', counted(tr.session_count ?? 0))}</span>
            </li>
          ))}
        </ul>
      )}
    </Tile>
  );
}

function WeatherTile({ trackWeather, locations }: { trackWeather: TrackWeather | null; locations: WeatherLocations | null }) {
  const t = useT('pages.dashboard');
  const tw = useT('pages.weather');
  const [saved, setSaved] = useState<SavedPlace[]>(locations?.saved ?? []);
  const { place, note, choose } = useActivePlace(null, { track_weather: trackWeather, weather_locations: locations });
  const forecast = useForecast(place);
  const f = forecast.state === 'ready' ? forecast.forecast : null;
  const hours = (f?.hours ?? []).slice(0, 6);
  const rain6 = Math.max(0, ...(f?.hours ?? []).slice(0, 6).map((h) => num(h.precip_prob) ?? 0));
  const label = place?.label ?? trackWeather?.track_name ?? tw('track');
  return (
    <Tile title={t('weather')}>
      <div className="dash-weather-head">
        {locations ? (
          <LocationPicker
            activeLabel={label}
            trackLabel={trackWeather?.track_name ?? null}
            saved={saved}
            onChoose={choose}
            onSaved={(p) => setSaved((s) => [...s, p])}
            onRemoved={(id) => setSaved((s) => s.filter((x) => x.id !== id))}
          />
        ) : (
          <span>{label}</span>
        )}
        <Link to={weatherLink(place ? { lat: place.lat, lon: place.lon, label: place.kind === 'current' ? (f?.place ?? place.label) : place.label, trackId: place.trackId } : {})} className="btn btn-ghost btn-size-sm">
          {t('openWeather')}
        </Link>
      </div>
      {note && place ? <p className="muted tile-note">{note === 'denied' ? tw('noteDenied') : tw('noteUnavailable')}</p> : null}
      {place?.kind === 'current' ? <p className="muted">{`${tw('myLocation')} ${f?.place ?? ''}`}</p> : null}
      {!f ? (
        forecast.state === 'failed' ? <p className="muted">{tw('noForecast')}</p> : <Loader2 size={16} className="spin" aria-hidden />
      ) : (
        <>
          <div className="weather-now">
            <WeatherIcon code={f.current_weather_code ?? null} size={24} />
            <span>{kindLabel(f.current_weather_code, tw)}</span>
            <span className="weather-big num">{formatWhole(f.current_temp_c)}°</span>
            {num(f.current_apparent_temp_c) !== null ? <span className="muted"> · {t('feels', { temp: formatWhole(f.current_apparent_temp_c) })}</span> : null}
          </div>
          <p className="muted num">
            {formatWhole(f.current_wind_kph)} km/h · {formatWhole(f.current_humidity)}% · {t('rain6h')} {formatWhole(rain6)}%
          </p>
          <p>{rainLine(f, tw)}</p>
          <RainBars quarters={(f.minutely ?? []).slice(0, 8)} />
          <div className="dash-hours">
            {hours.map((h, i) => (
              <div key={i} className="dash-hour">
                <span className="muted">{placeClock(h.time)}</span>
                <WeatherIcon code={h.weather_code ?? null} size={14} />
                <span className="num">{formatWhole(h.temp_c)}°</span>
                <span className={cx('num', (num(h.precip_prob) ?? 0) >= 50 && 'hour-wet')}>{formatWhole(h.precip_prob)}%</span>
              </div>
            ))}
          </div>
        </>
      )}
      <Credit />
    </Tile>
  );
}
