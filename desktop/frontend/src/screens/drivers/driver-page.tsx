// The driver page: one driver's header with the code, the facts and the biography, and the
// weight readings with their chart, added and removed here.
import { useCallback, useEffect, useState } from 'react';
import { formatDate, todayIso } from '@/lib/dates/dates';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { Button } from '@/components/ui/button';
import { DateField } from '@/components/ui/date-field';
import { Input } from '@/components/ui/input';
import { Link } from '@/frame/link';
import type { ScreenProps } from '@/frame/screen-props';
import {
  ageInYears,
  chartModel,
  formatKg,
  isAgeGroup,
  isMinor,
  monthsSince,
  normaliseCode,
  librarySentence,
  readWeight,
  weightDue,
  type DriverDetails,
  type WeightReading,
} from '@/lib/drivers/model';
import { countryName } from './countries';
import { failureText, people } from '@/lib/backend/people';

interface Loaded {
  driver: DriverDetails;
  readings: WeightReading[];
}

const GROUP_LABEL: Record<string, string> = { under_14: 'under_14', '14_to_17': '14_to_17', adult: 'adult' };

export default function DriverScreen({ match }: ScreenProps) {
  const id = match?.params.id ?? '';
  const t = useT('people.driver');
  const f = useT('people.form');
  const c = useT('people.common');
  const lib = useT('people.library');
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [photoFailed, setPhotoFailed] = useState(false);

  const load = useCallback(() => {
    Promise.all([people.driver(id), people.weights(id)]).then(
      ([driver, readings]) => {
        setLoaded({ driver, readings: Array.isArray(readings) ? readings : [] });
        setError(null);
      },
      (e: unknown) => setError(librarySentence(failureText(e, t('loadFailed')), lib)),
    );
  }, [id, t, lib]);
  useEffect(load, [load]);

  if (error) {
    return (
      <section className="people-page">
        <p className="screen-error-block" role="alert">
          {error}
        </p>
      </section>
    );
  }
  if (!loaded) return <p className="screen-loading">{c('loading')}</p>;
  const { driver, readings } = loaded;
  const group = isAgeGroup(driver.age_group) ? driver.age_group : null;
  const bodyShown = driver.body_values_shown === true;
  const photoShown = driver.photo_and_bio_shown === true;
  const age = ageInYears(driver.date_of_birth);
  const facts = [
    ...(driver.nationalities ?? []).map(countryName),
    ...(driver.license_type ? [driver.license_type] : []),
    ...(age !== null ? [t('years', counted(age))] : []),
    ...(bodyShown && typeof driver.height_cm === 'number' ? [t('cm', { h: String(driver.height_cm) })] : []),
  ];
  const hiddenLine = (!photoShown && group !== 'under_14') || (!bodyShown && group === 'adult');

  return (
    <section className="people-page driver-page" aria-label={driver.name}>
      <p className="people-back">
        <Link to="/drivers">{t('back')}</Link>
      </p>
      <header className="driver-header">
        {photoShown && driver.photo_url && !photoFailed ? (
          <img className="driver-photo" src={driver.photo_url} alt="" onError={() => setPhotoFailed(true)} />
        ) : null}
        <div className="driver-header-text">
          <div className="driver-title">
            <h1>{driver.name}</h1>
            <CodeEditor driver={driver} onSaved={load} />
          </div>
          {!driver.last_name ? <p className="hint-line">{t('addLastName')}</p> : null}
          <p className="driver-facts">{facts.length > 0 ? facts.join(' · ') : t('noDetails')}</p>
          <p className="driver-group">
            <span className="label">{t('ageGroup')}</span> {group ? f(GROUP_LABEL[group]!) : c('dash')}
          </p>
          {hiddenLine ? <p className="hint-line">{t('hiddenNow')}</p> : null}
          {photoShown && driver.bio ? <p className="driver-bio selectable">{driver.bio}</p> : null}
        </div>
      </header>
      <WeightSection driverId={id} minor={isMinor(group)} hidden={!bodyShown} driver={driver} readings={readings} onChanged={load} />
    </section>
  );
}

function CodeEditor({ driver, onSaved }: { driver: DriverDetails; onSaved(): void }) {
  const t = useT('people.driver');
  const c = useT('people.common');
  const [open, setOpen] = useState(false);
  const [code, setCode] = useState(driver.short_name ?? '');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (!open) {
    return driver.short_name ? (
      <Button variant="outline" size="sm" className="people-code-button" title={t('editCode')} aria-label={t('editCode')} onClick={() => setOpen(true)}>
        {driver.short_name}
      </Button>
    ) : (
      <Button variant="outline" size="sm" title={t('addCodeTip')} onClick={() => setOpen(true)}>
        {t('addCode')}
      </Button>
    );
  }
  const close = () => {
    setOpen(false);
    setError(null);
    setCode(driver.short_name ?? '');
  };
  const save = () => {
    const next = code.trim();
    if (next === '' || next === (driver.short_name ?? '')) {
      close();
      return;
    }
    setBusy(true);
    setError(null);
    people.patchDriver(driver.id, codeEditBody(driver, next), 'Failed to update code').then(
      () => {
        setBusy(false);
        setOpen(false);
        onSaved();
      },
      (e: unknown) => {
        setBusy(false);
        setError(failureText(e, t('codeFailed')));
      },
    );
  };
  return (
    <form
      className="driver-code-form"
      onSubmit={(e) => {
        e.preventDefault();
        save();
      }}
    >
      <Input
        className="people-code-input"
        value={code}
        maxLength={3}
        placeholder={t('codePlaceholder')}
        aria-label={t('editCode')}
        autoFocus
        onChange={(e) => setCode(normaliseCode(e.target.value))}
        disabled={busy}
      />
      <Button type="submit" size="sm" disabled={busy}>
        {busy ? c('saving') : c('save')}
      </Button>
      <Button variant="outline" size="sm" onClick={close} disabled={busy}>
        {c('cancel')}
      </Button>
      {error ? (
        <span className="field-error" role="alert">
          {error}
        </span>
      ) : null}
    </form>
  );
}

// The profile as it stands with a new code. Height, photo link and biography go only when
// shown and accepted: a value the answer held back must not come back as a clearing null.
export function codeEditBody(driver: DriverDetails, shortName: string): Record<string, unknown> {
  const body: Record<string, unknown> = {
    first_name: driver.first_name ?? driver.name,
    middle_names: driver.middle_names ?? null,
    last_name: driver.last_name ?? null,
    nationalities: driver.nationalities ?? [],
    license_type: driver.license_type ?? null,
  };
  if (driver.body_values_shown && driver.body_values_accepted) body.height_cm = driver.height_cm ?? null;
  if (driver.photo_and_bio_shown && driver.photo_and_bio_accepted) {
    body.photo_url = driver.photo_url ?? null;
    body.bio = driver.bio ?? null;
  }
  body.short_name = shortName;
  return body;
}

interface WeightProps {
  driverId: string;
  driver: DriverDetails;
  minor: boolean;
  hidden: boolean;
  readings: WeightReading[];
  onChanged(): void;
}

function WeightSection({ driverId, driver, minor, hidden, readings, onChanged }: WeightProps) {
  const t = useT('people.driver');
  const today = todayIso();
  const [date, setDate] = useState<string | null>(today);
  const [kg, setKg] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  if (minor || hidden) {
    return (
      <section className="driver-weights" aria-label={t('weight')}>
        <h2 className="section-title">{t('weight')}</h2>
        <p className="muted">{minor ? t('minorWeight') : t('weightHidden')}</p>
      </section>
    );
  }
  const newest = [...readings].sort((a, b) => (b.recorded_on ?? '').localeCompare(a.recorded_on ?? ''));
  const latestKg = driver.latest_weight_kg ?? newest[0]?.weight_kg ?? null;
  const latestOn = driver.latest_weight_kg != null ? (driver.latest_weight_on ?? null) : (newest[0]?.recorded_on ?? null);
  const months = latestOn ? monthsSince(latestOn, today) : null;

  const add = () => {
    const weight = readWeight(kg);
    if (!date || weight === null) {
      setError(t('pickDateAndWeight'));
      return;
    }
    setBusy(true);
    setError(null);
    people.addWeight(driverId, { recorded_on: date, weight_kg: weight }).then(
      () => {
        setBusy(false);
        setKg('');
        onChanged();
      },
      (e: unknown) => {
        setBusy(false);
        setError(failureText(e, t('addFailed')));
      },
    );
  };
  const remove = (reading: WeightReading) => {
    setError(null);
    people.removeWeight(driverId, reading.id).then(onChanged, (e: unknown) => setError(failureText(e, t('removeFailed'))));
  };

  return (
    <section className="driver-weights" aria-label={t('weight')}>
      <h2 className="section-title">{t('weight')}</h2>
      {typeof latestKg === 'number' ? (
        <p className="driver-latest">
          <strong>{formatKg(latestKg)}</strong>{' '}
          {latestOn ? (
            <span className="muted">
              {t('measured', { date: formatDate(latestOn) })}
              {months !== null ? t('monthsAgo', counted(months)) : ''}
            </span>
          ) : null}
          {weightDue(latestOn, today) ? <span className="people-due-text"> {t('updateDue')}</span> : null}
        </p>
      ) : null}
      <WeightChart readings={readings} />
      <form
        className="driver-weight-form"
        aria-label={t('addReading')}
        onSubmit={(e) => {
          e.preventDefault();
          add();
        }}
      >
        <label className="field-stack">
          <span className="label">{t('date')}</span>
          <DateField label={t('date')} value={date} onChange={setDate} disabled={busy} />
        </label>
        <label className="field-stack">
          <span className="label">{t('kg')}</span>
          <Input type="number" step="0.1" min="0" inputMode="decimal" value={kg} onChange={(e) => setKg(e.target.value)} disabled={busy} />
        </label>
        <Button type="submit" disabled={busy}>
          {t('addReading')}
        </Button>
      </form>
      {error ? (
        <p className="dialog-error" role="alert">
          {error}
        </p>
      ) : null}
      {newest.length > 0 ? (
        <ul className="driver-readings">
          {newest.map((r) => (
            <li key={r.id} className="driver-reading">
              <span className="driver-reading-date">{r.recorded_on ? formatDate(r.recorded_on) : '-'}</span>
              <span className="driver-reading-kg">{formatKg(r.weight_kg)}</span>
              <Button variant="link" size="sm" onClick={() => remove(r)}>
                {t('remove')}
              </Button>
            </li>
          ))}
        </ul>
      ) : null}
    </section>
  );
}

const CHART_W = 480;
const CHART_H = 140;
const CHART_MARGIN = 24;

function WeightChart({ readings }: { readings: WeightReading[] }) {
  const t = useT('people.driver');
  const model = chartModel(readings, CHART_W, CHART_H, CHART_MARGIN);
  if (!model) return <p className="muted">{t('noReadings')}</p>;
  return (
    <svg className="driver-weight-chart" width={CHART_W} height={CHART_H} viewBox={`0 0 ${CHART_W} ${CHART_H}`} role="img" aria-label={t('chart')}>
      <polyline fill="none" className="driver-chart-line" points={model.points.map((p) => `${p.x},${p.y}`).join(' ')} />
      {model.points.map((p, i) => (
        <circle key={i} cx={p.x} cy={p.y} r={3} className="driver-chart-dot" />
      ))}
      <text x={4} y={CHART_MARGIN - 8} className="driver-chart-label">
        {formatKg(model.max)}
      </text>
      <text x={4} y={CHART_H - 6} className="driver-chart-label">
        {formatKg(model.min)}
      </text>
    </svg>
  );
}
