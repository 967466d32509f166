// The Sessions page's filters: sort, direction, grouping, the multi-selects, the vehicle, the
// dates and "Clear all".
import { ArrowDownWideNarrow, ArrowUpNarrowWide, Search } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { DateField } from '@/components/ui/date-field';
import { MultiSelect } from '@/components/ui/multi-select';
import { Select } from '@/components/ui/select';
import type { SessionFilterOptions } from '@/lib/backend/types';
import { RACING_CLASSES, SESSION_TYPES } from '@/lib/format/sessions';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { GROUPS, SORT_KEYS, defaultView, isDefaultView, withFilters, type Filters, type SessionsView } from './view';

const ALL_VEHICLES = '__all__';

export function FiltersBar({ view, options, onView }: { view: SessionsView; options: SessionFilterOptions | null; onView(view: SessionsView): void }) {
  const t = useT('sessions.list');
  const f = view.filters;
  const setFilters = (change: (f: Filters) => Filters) => onView(withFilters(view, change));
  const setList = (key: keyof Filters['lists'], value: string[]) => setFilters((x) => ({ ...x, lists: { ...x.lists, [key]: value } }));
  const setSingle = (key: keyof Filters['single'], value: string | null) =>
    setFilters((x) => {
      const single = { ...x.single };
      if (value === null || value === '') delete single[key];
      else single[key] = value;
      return { ...x, single };
    });
  const common = { selectedLabel: (count: number) => t('chosen', counted(count)), noOptionsLabel: t('noOptions') };
  const tracks = [...(options?.tracks ?? []).map((o) => ({ value: o.id, label: o.name })), ...(options?.has_unassigned ? [{ value: 'unassigned', label: t('unassigned') }] : [])];
  const pilots = [...(options?.drivers ?? []).map((o) => ({ value: o.id, label: o.name })), { value: 'unassigned', label: t('unassigned') }];
  const weather = [
    { value: 'dry', label: t('dry') },
    { value: 'wet', label: t('wet') },
    { value: 'unassigned', label: t('notSet') },
  ];
  const vehicles = [{ value: ALL_VEHICLES, label: t('allVehicles') }, ...(options?.vehicles ?? []).map((v) => ({ value: v, label: v }))];
  return (
    <div className="filters-bar">
      <div className="filters-row">
        <label className="search-box">
          <Search size={14} aria-hidden />
          <input
            className="search-input"
            type="search"
            value={view.search}
            placeholder={t('search')}
            aria-label={t('search')}
            onChange={(e) => onView({ ...view, search: e.target.value })}
          />
        </label>
        <Select
          label={t('sortLabel')}
          value={f.sort_by}
          options={SORT_KEYS.map((k) => ({ value: k, label: t(`sort.${k}`) }))}
          onChange={(v) => setFilters((x) => ({ ...x, sort_by: v }))}
        />
        <Button
          variant="outline"
          size="icon"
          aria-label={f.sort_dir === 'asc' ? t('ascending') : t('descending')}
          title={f.sort_dir === 'asc' ? t('ascending') : t('descending')}
          onClick={() => setFilters((x) => ({ ...x, sort_dir: x.sort_dir === 'asc' ? 'desc' : 'asc' }))}
        >
          {f.sort_dir === 'asc' ? <ArrowUpNarrowWide size={15} aria-hidden /> : <ArrowDownWideNarrow size={15} aria-hidden />}
        </Button>
        <Select
          label={t('groupLabel')}
          value={f.group_by}
          options={GROUPS.map((g) => ({ value: g, label: t(`group.${g}`) }))}
          onChange={(v) => setFilters((x) => ({ ...x, group_by: v as Filters['group_by'] }))}
        />
      </div>
      <div className="filters-row">
        <MultiSelect {...common} options={tracks} value={f.lists.track_id ?? []} onChange={(v) => setList('track_id', v)} allLabel={t('allTracks')} />
        <MultiSelect {...common} options={pilots} value={f.lists.driver_id ?? []} onChange={(v) => setList('driver_id', v)} allLabel={t('allPilots')} />
        <MultiSelect
          {...common}
          options={SESSION_TYPES.map((s) => ({ value: s.value, label: s.label }))}
          value={f.lists.session_type ?? []}
          onChange={(v) => setList('session_type', v)}
          allLabel={t('allTypes')}
        />
        <MultiSelect {...common} options={RACING_CLASSES} value={f.lists.class ?? []} onChange={(v) => setList('class', v)} allLabel={t('allClasses')} />
        <MultiSelect {...common} options={weather} value={f.lists.weather ?? []} onChange={(v) => setList('weather', v)} allLabel={t('allWeather')} />
        <Select
          label={t('allVehicles')}
          value={f.single.vehicle ?? ALL_VEHICLES}
          options={vehicles}
          onChange={(v) => setSingle('vehicle', v === ALL_VEHICLES ? null : v)}
        />
        <div className="filters-dates">
          <DateField label={t('from')} value={f.single.date_from ?? null} onChange={(v) => setSingle('date_from', v)} className="filters-date" />
          <span className="filters-dash" aria-hidden>
            –
          </span>
          <DateField label={t('to')} value={f.single.date_to ?? null} onChange={(v) => setSingle('date_to', v)} className="filters-date" />
        </div>
        {!isDefaultView(view) ? (
          <Button variant="ghost" size="sm" onClick={() => onView(defaultView())}>
            {t('clearAll')}
          </Button>
        ) : null}
      </div>
    </div>
  );
}
