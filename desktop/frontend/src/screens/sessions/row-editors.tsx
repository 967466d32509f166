// The editors of one row in edit mode: driver, weather and kart (the session type, class and
// label use the shared field editors).
import { useEffect, useId, useState } from 'react';
import { Select } from '@/components/ui/select';
import { api } from '@/lib/backend/api-client';
import { errorText } from '@/lib/backend/commands';
import type { Driver, KartProfile, SessionListEntry } from '@/lib/backend/types';
import { useT } from '@/lib/i18n/provider';

export interface RowChange {
  id: string;
  patch: Partial<SessionListEntry>;
}

function failure(e: unknown): string {
  return e instanceof Error ? e.message : errorText(e);
}

export function DriverEditor({
  row,
  drivers,
  suggestions,
  onChange,
  onError,
}: {
  row: SessionListEntry;
  drivers: readonly Driver[];
  suggestions: readonly string[];
  onChange(change: RowChange): void;
  onError(text: string): void;
}) {
  const t = useT('sessions.list');
  const listId = useId();
  const current = row.driver_name ?? row.pilot ?? '';
  const [text, setText] = useState(current);
  useEffect(() => setText(current), [current]);

  const commit = async () => {
    const name = text.trim();
    const driver = drivers.find((d) => d.name.trim().toLowerCase() === name.toLowerCase() && name !== '');
    try {
      if (driver) {
        if (driver.id === row.driver_id) return;
        await api.setSessionDriver(row.id, driver.id);
        onChange({ id: row.id, patch: { driver_id: driver.id, driver_name: driver.name } });
        return;
      }
      const typedByHand = row.pilot_source === 'manual';
      if (name !== (row.pilot ?? '') || (name === '' && typedByHand)) {
        const answer = await api.updateSession<Partial<SessionListEntry> | null>(row.id, { racer: name });
        const patch: Partial<SessionListEntry> = {};
        if (answer && typeof answer === 'object') {
          if ('pilot' in answer) patch.pilot = answer.pilot ?? undefined;
          if ('pilot_source' in answer) patch.pilot_source = answer.pilot_source ?? undefined;
        }
        if (row.driver_id) {
          await api.setSessionDriver(row.id, null);
          patch.driver_id = undefined;
          patch.driver_name = undefined;
          patch.driver_short_name = undefined;
        }
        onChange({ id: row.id, patch });
      }
    } catch (e) {
      setText(current);
      onError(failure(e));
    }
  };

  return (
    <>
      <input
        className="input input-compact"
        value={text}
        placeholder={t('driverPlaceholder')}
        title={t('driverHint')}
        aria-label={t('columns.driver')}
        list={listId}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => void commit()}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            (e.target as HTMLInputElement).blur();
          } else if (e.key === 'Escape') {
            e.stopPropagation();
            setText(current);
          }
        }}
      />
      <datalist id={listId}>
        {suggestions.map((s) => (
          <option key={s} value={s} />
        ))}
      </datalist>
    </>
  );
}

export function WeatherEditor({ row, onChange, onError }: { row: SessionListEntry; onChange(change: RowChange): void; onError(text: string): void }) {
  const t = useT('sessions.list');
  const [shown, setShown] = useState(row.weather);
  useEffect(() => setShown(row.weather), [row.weather]);
  return (
    <Select
      label={t('columns.weather')}
      value={shown}
      placeholder={t('notSet')}
      options={[
        { value: 'dry', label: t('dry') },
        { value: 'wet', label: t('wet') },
      ]}
      className="select-compact"
      onChange={(v) => {
        const before = shown;
        setShown(v);
        api.updateSession(row.id, { weather: v }).then(
          () => onChange({ id: row.id, patch: { weather: v } }),
          (e: unknown) => {
            setShown(before);
            onError(failure(e));
          },
        );
      }}
    />
  );
}

const NO_KART = '__none__';
const MISSING = '__missing__';

export function KartEditor({ row, profiles, onChange, onError }: { row: SessionListEntry; profiles: readonly KartProfile[]; onChange(change: RowChange): void; onError(text: string): void }) {
  const t = useT('sessions.list');
  const [shown, setShown] = useState<string>(row.kart_profile_id ?? NO_KART);
  useEffect(() => setShown(row.kart_profile_id ?? NO_KART), [row.kart_profile_id]);
  const known = profiles.some((p) => p.id === shown);
  const options = [
    { value: NO_KART, label: t('noKart') },
    ...(shown !== NO_KART && !known ? [{ value: shown === MISSING ? MISSING : shown, label: row.vehicle ?? t('kartFallback') }] : []),
    ...profiles.map((p) => ({ value: p.id, label: p.name })),
  ];
  return (
    <Select
      label={t('columns.kart')}
      value={shown}
      options={options}
      className="select-compact"
      onChange={(v) => {
        const before = shown;
        setShown(v);
        api.updateSession<Partial<SessionListEntry> | null>(row.id, { kart_profile_id: v === NO_KART ? null : v }).then(
          (answer) =>
            onChange({
              id: row.id,
              patch: { kart_profile_id: v === NO_KART ? undefined : v, vehicle: answer?.vehicle ?? profiles.find((p) => p.id === v)?.name ?? null },
            }),
          (e: unknown) => {
            setShown(before);
            onError(failure(e));
          },
        );
      }}
    />
  );
}
