// The weather board of one place: now, air, track temperature, rain, wind, rain timing and the
// next 12 hours.
import { useEffect, useState } from 'react';
import { api } from '@/lib/backend/api-client';
import { cx } from '@/components/ui/cx';
import { roundHalfAway } from '@/lib/format/numbers';
import { fixedText } from '@/lib/format/locale-numbers';
import { WEATHER_CREDITS, weatherKind, windPoint } from '@/lib/format/weather';
import type { Translator } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { buildOutline, fitOutline, type Projected } from '@/lib/map/track-outline';
import { likelyRain, nowAtPlace, num, placeClock, rainStatus, tempScale, type Forecast, type ForecastHour } from '@/lib/weather/model';
import { WeatherIcon, WindArrow } from './weather-icon';

const whole = (v: number | null | undefined) => (num(v) === null ? '--' : String(roundHalfAway(v as number) || 0));

export function kindLabel(code: number | null | undefined, t: Translator): string {
  return t(`kinds.${weatherKind(code)}`);
}

export function rainLine(f: Forecast, t: Translator): string {
  const r = rainStatus(f.minutely);
  return r.kind === 'now' ? t('rainNow') : r.kind === 'in' ? t('rainIn', { minutes: r.minutes }) : t('noRain2h');
}

export function RainBars({ quarters, labels }: { quarters: { time: string; precip_mm?: number | null }[]; labels?: boolean }) {
  const max = Math.max(0.0001, ...quarters.map((q) => num(q.precip_mm) ?? 0));
  return (
    <div className="rain-bars">
      {quarters.map((q, i) => {
        const mm = num(q.precip_mm) ?? 0;
        return (
          <div key={i} className="rain-bar-slot" title={`${placeClock(q.time)} · ${fixedText(mm, 1)} mm`}>
            <span className={cx('rain-bar', mm > 0.1 && 'rain-bar-wet')} style={{ height: `${Math.max(2, (mm / max) * 40)}px` }} />
            {labels ? <span className="rain-bar-label muted">{i % 2 === 0 ? placeClock(q.time) : '\u00a0'}</span> : null}
          </div>
        );
      })}
    </div>
  );
}

export function Credit() {
  return (
    <p className="weather-credit muted">
      {WEATHER_CREDITS.map((c, i) => (
        <span key={c.name}>
          {i > 0 ? ' · ' : ''}
          <a href={c.url} target="_blank" rel="noreferrer noopener">
            {c.name}
          </a>
        </span>
      ))}
    </p>
  );
}

// The track's outline with three arrows along the wind, or null while it has none.
function TrackWind({ trackId, direction, onOutline }: { trackId: string; direction: number; onOutline(shown: boolean): void }) {
  const [points, setPoints] = useState<Projected[] | null>(null);
  useEffect(() => {
    let live = true;
    api.trackTrace(trackId).then(
      (trace) => {
        const pts = Array.isArray(trace?.points) ? trace.points : [];
        if (live && pts.length >= 2) {
          setPoints(fitOutline(buildOutline(pts, null, null).points, 400, 160, 10, 0));
          onOutline(true);
        }
      },
      () => {},
    );
    return () => {
      live = false;
      onOutline(false);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one read per track: the page's callback is new on every render
  }, [trackId]);
  if (!points) return null;
  const turn = (((direction + 180) % 360) + 360) % 360;
  return (
    <svg viewBox="0 0 400 160" width={400} height={160} className="track-wind" role="img">
      <path d={points.map((p, i) => `${i === 0 ? 'M' : 'L'}${p.x.toFixed(1)} ${p.y.toFixed(1)}`).join(' ')} fill="none" stroke="var(--primary)" strokeWidth={2} />
      {[
        [0.14, 0.5],
        [0.5, 0.18],
        [0.84, 0.74],
      ].map(([fx, fy], i) => (
        <g key={i} transform={`translate(${fx! * 400} ${fy! * 160}) rotate(${turn})`}>
          <path d="M0 -14 L6 0 L1.5 -2 L1.5 12 L-1.5 12 L-1.5 -2 L-6 0 Z" fill="var(--foreground)" opacity={0.8} />
        </g>
      ))}
      <text x={388} y={16} fontSize={12} textAnchor="middle" fill="var(--muted-foreground)">
        N
      </text>
    </svg>
  );
}

export function WeatherBoard({ forecast, now, trackId }: { forecast: Forecast; now: number; trackId?: string | null }) {
  const [outlined, setOutlined] = useState(false);
  const t = useT('pages.weather');
  const hours: ForecastHour[] = (forecast.hours ?? []).slice(0, 12);
  const temps = [forecast.current_temp_c, ...hours.map((h) => h.temp_c)].map(num).filter((v): v is number => v !== null);
  const low = temps.length > 0 ? Math.min(...temps) : null;
  const high = temps.length > 0 ? Math.max(...temps) : null;
  const at = (v: number | null) => {
    if (v === null) return null;
    if (num(forecast.current_temp_c) === v) return null;
    const h = hours.find((x) => num(x.temp_c) === v);
    return h ? placeClock(h.time) : null;
  };
  const lowAt = at(low);
  const highAt = at(high);
  const trackTemps = hours.map((h) => num(h.track_temp_est_c)).filter((v): v is number => v !== null);
  const likely = likelyRain(hours);
  const maxChance = hours.reduce<{ chance: number; time: string } | null>((m, h) => {
    const c = num(h.precip_prob) ?? 0;
    return c > 0 && (!m || c > m.chance) ? { chance: c, time: h.time } : m;
  }, null);
  const gustiest = hours.reduce<{ gusts: number; time: string } | null>((m, h) => {
    const g = num(h.wind_gusts);
    return g !== null && (!m || g > m.gusts) ? { gusts: g, time: h.time } : m;
  }, null);
  const dir = num(forecast.current_wind_direction);
  const point = windPoint(dir);
  const windParts = [point ? t('from', { from: point }) : null, num(forecast.current_wind_gusts_kph) !== null ? t('gusts', { gusts: whole(forecast.current_wind_gusts_kph) }) : null].filter(Boolean);
  const apparent = num(forecast.current_apparent_temp_c);
  const humidity = num(forecast.current_humidity);

  return (
    <div className="weather-board">
      <section className="card tile weather-card">
        <h3 className="tile-title">{t('now', { time: nowAtPlace(now, forecast.utc_offset_seconds) })}</h3>
        <div className="weather-now">
          <WeatherIcon code={forecast.current_weather_code ?? null} size={32} />
          <span className="weather-big num">{whole(forecast.current_temp_c)}°</span>
          <span>{kindLabel(forecast.current_weather_code, t)}</span>
        </div>
        <p className="muted">{[apparent !== null ? t('feels', { temp: whole(apparent) }) : null, humidity !== null ? t('humidity', { humidity: whole(humidity) }) : null].filter(Boolean).join(' · ')}</p>
      </section>
      <section className="card tile weather-card">
        <h3 className="tile-title">{t('air')}</h3>
        {low === null || high === null ? (
          <p className="muted">{t('notAvailable')}</p>
        ) : (
          <>
            <p className="num">
              {t('low')} {whole(low)}° · {t('high')} {whole(high)}°
            </p>
            <div className="temp-scale" aria-hidden>
              <span className="temp-range" style={{ left: `${tempScale(low) * 100}%`, width: `${(tempScale(high) - tempScale(low)) * 100}%` }} />
              {num(forecast.current_temp_c) !== null ? <span className="temp-mark" style={{ left: `${tempScale(forecast.current_temp_c as number) * 100}%` }} /> : null}
            </div>
            <p className="muted">
              {lowAt ? t('lowAt', { time: lowAt }) : t('lowNow')} · {highAt ? t('highAt', { time: highAt }) : t('highNow')}
            </p>
          </>
        )}
      </section>
      <section className="card tile weather-card">
        <h3 className="tile-title">{t('trackTemp')}</h3>
        <p className="weather-big num">{num(forecast.current_track_temp_est_c) === null ? '--' : fixedText(forecast.current_track_temp_est_c as number, 1)} °C (est)</p>
        {trackTemps.length > 0 ? (
          <p className="muted num">
            {t('low12')} {fixedText(Math.min(...trackTemps), 1)} °C (est) · {t('high12')} {fixedText(Math.max(...trackTemps), 1)} °C (est)
          </p>
        ) : null}
        <p className="muted tile-note">{t('estimateNote')}</p>
      </section>
      <section className="card tile weather-card">
        <h3 className="tile-title">{t('rain')}</h3>
        <p>{rainLine(forecast, t)}</p>
        {likely ? (
          <>
            <p>
              {likely.first === 0
                ? t('likelyNow', { end: placeClock(hours[likely.last]!.time) })
                : t('likely', { start: placeClock(hours[likely.first - 1]!.time), end: placeClock(hours[likely.last]!.time) })}
            </p>
            <p className="muted">{t('chanceUpTo', { chance: whole(likely.chance), mm: fixedText(likely.mm, 1) })}</p>
          </>
        ) : (
          <>
            <p>{t('noRain12h')}</p>
            {maxChance ? <p className="muted">{t('highestChance', { chance: whole(maxChance.chance), time: placeClock(maxChance.time) })}</p> : null}
          </>
        )}
      </section>
      <section className="card tile weather-card">
        <h3 className="tile-title">{t('windNow')}</h3>
        <p className="weather-now">
          {dir !== null ? <WindArrow direction={dir} size={22} /> : null}
          <span className="weather-big num">{whole(forecast.current_wind_kph)}</span> km/h
        </p>
        <p className="muted">{windParts.join(' · ')}</p>
        {gustiest ? <p className="muted">{t('strongest', { gusts: whole(gustiest.gusts), time: placeClock(gustiest.time) })}</p> : null}
      </section>
      <section className="card tile weather-card weather-wide">
        <h3 className="tile-title">{t('rainTiming')}</h3>
        <p className="muted">{t('next2h')}</p>
        <RainBars quarters={(forecast.minutely ?? []).slice(0, 8)} labels />
        <p>{rainLine(forecast, t)}</p>
        <p className="muted">{t('next12hChance')}</p>
        <div className="chance-bars">
          <span className="chance-guide" aria-hidden />
          {likely && hours.length > 0 ? (
            <span
              className="chance-band"
              style={{ left: `${(likely.first / hours.length) * 100}%`, width: `${((likely.last - likely.first + 1) / hours.length) * 100}%` }}
            >
              {t('likelyBand')}
            </span>
          ) : null}
          {hours.map((h, i) => {
            const c = num(h.precip_prob) ?? 0;
            return (
              <div key={i} className={cx('chance-slot', likely && i >= likely.first && i <= likely.last && 'chance-likely')} title={`${placeClock(h.time)} · ${whole(c)} %`}>
                {c >= 30 ? <span className="chance-label num">{whole(c)} %</span> : null}
                <span className={cx('chance-bar', c >= 50 && 'chance-bar-high')} style={{ height: `${Math.max(2, c * 0.6)}px` }} />
              </div>
            );
          })}
        </div>
      </section>
      <section className={cx('card tile weather-card', outlined && 'weather-wide')}>
        <h3 className="tile-title">{outlined ? t('windOnTrack') : t('windDirection')}</h3>
        {trackId && dir !== null ? (
          <TrackWind trackId={trackId} direction={dir} onOutline={setOutlined} />
        ) : null}
        {outlined ? null : (
          <div className="wind-dial" aria-hidden>
            {['N', 'E', 'S', 'W'].map((p) => (
              <span key={p} className={`wind-dial-${p}`}>
                {p}
              </span>
            ))}
            {dir !== null ? <WindArrow direction={dir} size={40} /> : null}
          </div>
        )}
        <p className="muted">{[point ? t('from', { from: point }) : null, `${whole(forecast.current_wind_kph)} km/h`, num(forecast.current_wind_gusts_kph) !== null ? t('gusts', { gusts: whole(forecast.current_wind_gusts_kph) }) : null].filter(Boolean).join(' · ')}</p>
        <p className="muted tile-note">{t('arrowsNote')}</p>
      </section>
      <section className="card tile weather-wide">
        <h3 className="tile-title">{t('next12h')}</h3>
        <div className="hours-table-wrap">
          <table className="hours-table num">
            <thead>
              <tr>
                <th />
                {hours.map((h, i) => (
                  <th key={i} className={cx((num(h.precip_prob) ?? 0) >= 50 && 'hour-wet')}>
                    {placeClock(h.time)}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              <tr>
                <th />
                {hours.map((h, i) => (
                  <td key={i}>
                    <WeatherIcon code={h.weather_code ?? null} size={14} />
                  </td>
                ))}
              </tr>
              <Row label={t('rowAir')} hours={hours} cell={(h) => whole(h.temp_c)} />
              <Row label={t('rowTrack')} hours={hours} cell={(h) => (num(h.track_temp_est_c) === null ? '--' : fixedText(h.track_temp_est_c as number, 1))} />
              <Row label={t('rowChance')} hours={hours} cell={(h) => (num(h.precip_prob) === null ? '--' : `${whole(h.precip_prob)} %`)} />
              <Row label={t('rowRain')} hours={hours} cell={(h) => (num(h.precip_mm) === null ? '--' : fixedText(h.precip_mm as number, 1))} muted={(h) => (num(h.precip_mm) ?? 0) <= 0.1} />
              <Row label={t('rowWind')} hours={hours} cell={(h) => whole(h.wind_speed)} />
              <Row label={t('rowGusts')} hours={hours} cell={(h) => whole(h.wind_gusts)} />
              <tr>
                <th scope="row">{t('rowFrom')}</th>
                {hours.map((h, i) => (
                  <td key={i}>
                    {num(h.wind_direction) !== null ? (
                      <>
                        <WindArrow direction={h.wind_direction as number} size={11} /> {windPoint(h.wind_direction)}
                      </>
                    ) : (
                      '--'
                    )}
                  </td>
                ))}
              </tr>
            </tbody>
          </table>
        </div>
      </section>
    </div>
  );
}

function Row({ label, hours, cell, muted }: { label: string; hours: ForecastHour[]; cell(h: ForecastHour): string; muted?(h: ForecastHour): boolean }) {
  return (
    <tr>
      <th scope="row">{label}</th>
      {hours.map((h, i) => (
        <td key={i} className={cx(muted?.(h) && 'muted')}>
          {cell(h)}
        </td>
      ))}
    </tr>
  );
}
