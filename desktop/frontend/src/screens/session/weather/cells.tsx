// The weather and track-condition cells of the session page's meta bar.
import * as Popover from '@radix-ui/react-popover';
import { Loader2 } from 'lucide-react';
import { useRef, useState, type ReactNode } from 'react';
import { Button } from '@/components/ui/button';
import { cx } from '@/components/ui/cx';
import { Input } from '@/components/ui/input';
import { Segmented } from '@/components/ui/segmented';
import { WeatherIcon, WindArrow } from '@/components/weather/weather-icon';
import { api } from '@/lib/backend/api-client';
import { readDecimal, roundHalfAway } from '@/lib/format/numbers';
import { fixedText } from '@/lib/format/locale-numbers';
import { windPoint } from '@/lib/format/weather';
import type { Translator } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import type { WeatherLoader } from './loader';
import { RUBBER, SURFACES, describe, dryWetOf, isEmptyRecord, shownTrackTemp, suggestedSurface, type Rubber, type SessionWeather, type Surface, type WeatherState } from './model';

function conditionText(r: SessionWeather, t: Translator): string {
  const d = describe(r.weather_description);
  const label = d ? ('key' in d ? t(`descriptions.${d.key}`) : d.text) : '';
  const temp = typeof r.ambient_temp === 'number' && Number.isFinite(r.ambient_temp) ? `${roundHalfAway(r.ambient_temp) || 0} °C` : '';
  const joined = [label, temp].filter((p) => p !== '').join(' ');
  return joined === '' ? '-' : joined;
}

// The state a record-less (or empty) cell shows.
function effectiveState(w: WeatherLoader): WeatherState {
  if (w.state === 'data' && w.record && isEmptyRecord(w.record)) return w.refreshing ? 'loading' : w.online ? 'none' : 'offline';
  return w.state;
}

function stateText(s: WeatherState, t: Translator): string {
  return t(`states.${s}`);
}

const num = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const whole = (v: number | null | undefined, unit: string) => (num(v) === null ? '-' : `${roundHalfAway(v as number) || 0} ${unit}`);

function CellPopover({ trigger, title, children }: { trigger: ReactNode; title: string; children: ReactNode }) {
  return (
    <Popover.Root>
      <Popover.Trigger asChild>{trigger}</Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="popover surface weather-popover" sideOffset={6} align="start" aria-label={title}>
          <h4 className="popover-title">{title}</h4>
          {children}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

export function WeatherCell({ loader }: { loader: WeatherLoader }) {
  const t = useT('pages.weatherCells');
  const s = effectiveState(loader);
  const r = s === 'data' ? loader.record : null;
  const text = r ? conditionText(r, t) : stateText(s, t);
  const point = r ? windPoint(r.wind_direction) : null;
  const credit = r && (r.source === 'auto' || r.source === 'retry' || r.source === 'backfill');
  return (
    <CellPopover
      title={t('weatherDetails')}
      trigger={
        <button type="button" className={cx('meta-button', !r && 'muted')} aria-label={r ? t('weatherName', { text }) : t('stateName', { text })}>
          {s === 'loading' ? <Loader2 size={12} className="spin" aria-hidden /> : r ? <WeatherIcon description={r.weather_description ?? ''} size={14} /> : null}
          <span>{text}</span>
        </button>
      }
    >
      {r ? (
        <div className="weather-details">
          <p className="weather-headline">
            <WeatherIcon description={r.weather_description ?? ''} size={18} /> {conditionText(r, t)}
          </p>
          {num(r.wind_speed) !== null ? (
            <p className="weather-wind">
              {num(r.wind_direction) !== null ? <WindArrow direction={r.wind_direction as number} /> : null}
              {point ? t('windFrom', { speed: roundHalfAway(r.wind_speed as number), from: point }) : t('wind', { speed: roundHalfAway(r.wind_speed as number) })}
            </p>
          ) : null}
          <dl className="facts">
            <dt>{t('humidity')}</dt>
            <dd className="num">{whole(r.humidity, '%')}</dd>
            <dt>{t('rain')}</dt>
            <dd className="num">{num(r.precipitation) === null ? '-' : `${fixedText(r.precipitation as number, 1)} mm`}</dd>
            <dt>{t('cloudCover')}</dt>
            <dd className="num">{whole(r.cloud_cover, '%')}</dd>
            <dt>{t('pressure')}</dt>
            <dd className="num">{whole(r.barometric_pressure, 'hPa')}</dd>
          </dl>
          {credit ? <p className="muted tile-note">{t('credit')}</p> : null}
        </div>
      ) : (
        <div className="weather-details">
          <p>{stateText(s, t)}</p>
          {s === 'none' ? (
            <>
              <p className="muted">{t('noData')}</p>
              <Button variant="outline" size="sm" disabled={loader.refreshing} onClick={loader.fetch}>
                {loader.refreshing ? <Loader2 size={12} className="spin" aria-hidden /> : null}
                {t('tryAgain')}
              </Button>
            </>
          ) : null}
        </div>
      )}
      {loader.offlineRefused ? <p className="muted tile-note">{t('offlineRefused')}</p> : null}
    </CellPopover>
  );
}

type Failed = { step: 'surface'; surface: Surface } | { step: 'dryWet'; surface: Surface } | null;

export function TrackCell({ loader, sessionId, sessionWeather, onSessionWeather }: { loader: WeatherLoader; sessionId: string; sessionWeather: string | null; onSessionWeather(value: 'dry' | 'wet'): void }) {
  const t = useT('pages.weatherCells');
  const s = effectiveState(loader);
  const r = s === 'data' ? loader.record : null;
  const [failed, setFailed] = useState<Failed>(null);
  const latest = useRef(0);
  const dryWetChain = useRef<Promise<unknown>>(Promise.resolve());
  const surfaceLabel = (v: string) => t(`surfaces.${v}`);
  const temp = r ? shownTrackTemp(r) : null;
  const tempText = temp === null ? '' : `${temp} °C`;
  const suggestion = r ? suggestedSurface(r.precipitation) : null;

  let text: string;
  let muted = false;
  if (r?.track_condition && (SURFACES as readonly string[]).includes(r.track_condition)) text = [surfaceLabel(r.track_condition), tempText].filter(Boolean).join(' ');
  else if (sessionWeather === 'dry' || sessionWeather === 'wet') text = surfaceLabel(sessionWeather);
  else if (suggestion) {
    text = [t('suggestedShort', { surface: surfaceLabel(suggestion) }), tempText].filter(Boolean).join(' ');
    muted = true;
  } else {
    text = t('notSet');
    muted = true;
  }

  const writeDryWet = (surface: Surface, n: number) => {
    const value = dryWetOf(surface);
    dryWetChain.current = dryWetChain.current.then(async () => {
      if (n !== latest.current) return;
      try {
        await api.updateSession(sessionId, { weather: value });
        if (n === latest.current) onSessionWeather(value);
      } catch {
        if (n === latest.current) setFailed({ step: 'dryWet', surface });
      }
    });
  };
  const choose = async (surface: Surface) => {
    const n = ++latest.current;
    setFailed(null);
    const ok = await loader.write({ track_condition: surface });
    if (n !== latest.current) return;
    if (!ok) return setFailed({ step: 'surface', surface });
    writeDryWet(surface, n);
  };

  return (
    <CellPopover
      title={t('trackCondition')}
      trigger={
        <button type="button" className={cx('meta-button', muted && 'muted')} aria-label={t('trackName', { text })}>
          <span>{text}</span>
        </button>
      }
    >
      {!r ? (
        <p>{stateText(s, t)}</p>
      ) : (
        <div className="weather-details">
          {suggestion && suggestion !== r.track_condition ? (
            <p className="track-suggestion">
              {t('suggested', { surface: surfaceLabel(suggestion), rain: fixedText(r.precipitation as number, 1) })}
              {loader.online ? (
                <Button variant="outline" size="sm" onClick={() => void choose(suggestion)}>
                  {t('use')}
                </Button>
              ) : null}
            </p>
          ) : null}
          <div className="field-stack">
            <span className="label">{t('surface')}</span>
            {loader.online ? (
              <Segmented label={t('surface')} options={SURFACES.map((v) => ({ value: v, label: surfaceLabel(v) }))} value={(r.track_condition ?? '') as Surface} onChange={(v) => void choose(v)} />
            ) : (
              <span>{r.track_condition ? surfaceLabel(r.track_condition) : '-'}</span>
            )}
          </div>
          <div className="field-stack">
            <span className="label">{t('rubber')}</span>
            {loader.online ? (
              <Segmented label={t('rubber')} options={RUBBER.map((v) => ({ value: v, label: t(`rubberLevels.${v}`) }))} value={(r.rubber_level ?? '') as Rubber} onChange={(v) => void loader.write({ rubber_level: v })} />
            ) : (
              <span>{r.rubber_level ? t(`rubberLevels.${r.rubber_level}`) : '-'}</span>
            )}
          </div>
          <div className="field-stack">
            <span className="label">{t('trackTemp')}</span>
            <span className="num">{num(r.track_temp_estimate) === null ? '-' : t('estimate', { temp: fixedText(r.track_temp_estimate as number, 1) })}</span>
            {loader.online && num(r.track_temp_estimate) !== null ? (
              <MeasuredField value={num(r.track_temp_measured)} label={t('actual')} onSave={(v) => void loader.write({ track_temp_measured: v })} />
            ) : num(r.track_temp_measured) !== null ? (
              <span className="num">{t('actualValue', { temp: fixedText(r.track_temp_measured as number, 1) })}</span>
            ) : null}
          </div>
          {failed ? (
            <p className="field-error" role="alert">
              {failed.step === 'surface' ? t('surfaceFailed') : t('dryWetFailed')}{' '}
              <Button
                variant="link"
                size="sm"
                onClick={() => {
                  if (failed.step === 'surface') void choose(failed.surface);
                  else {
                    setFailed(null);
                    writeDryWet(failed.surface, latest.current);
                  }
                }}
              >
                {t('retry')}
              </Button>
            </p>
          ) : null}
        </div>
      )}
      {loader.offlineRefused ? <p className="muted tile-note">{t('offlineRefused')}</p> : null}
    </CellPopover>
  );
}

// The measured track temperature: sent as a JSON number on leaving the field or on Enter when
// the value changed; a comma reads as the decimal mark.
function MeasuredField({ value, label, onSave }: { value: number | null; label: string; onSave(v: number | null): void }) {
  const [text, setText] = useState(value === null ? '' : String(value));
  const commit = () => {
    const read = readDecimal(text);
    if (read.kind === 'invalid') return;
    const next = read.kind === 'empty' ? null : read.value;
    if (next !== value) onSave(next);
  };
  return (
    <label className="field-inline">
      <span className="muted">{label}</span>
      <Input
        className="input-compact num"
        inputMode="decimal"
        aria-label={label}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit();
        }}
      />
      <span className="muted">°C</span>
    </label>
  );
}
