// The bar of bulk changes in edit mode: one choice per field, applied field by field.
import { X } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { LabelField } from '@/components/session-fields/label-field';
import { Button } from '@/components/ui/button';
import { cx } from '@/components/ui/cx';
import { Select } from '@/components/ui/select';
import { Surface } from '@/components/ui/surface';
import type { KartProfile, KnownTrack } from '@/lib/backend/types';
import { RACING_CLASSES, SESSION_TYPES } from '@/lib/format/sessions';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { KEEP, type BulkDraft } from './view';

export interface BulkRun {
  step: number;
  steps: number;
}

// Tracks with the same name are told apart by their city.
export function trackOptions(tracks: readonly KnownTrack[]): { value: string; label: string }[] {
  const counts = new Map<string, number>();
  for (const tr of tracks) counts.set(tr.name, (counts.get(tr.name) ?? 0) + 1);
  return tracks.map((tr) => ({ value: tr.id, label: (counts.get(tr.name) ?? 0) > 1 && tr.city ? `${tr.name}, ${tr.city}` : tr.name }));
}

export function BulkBar({
  count,
  draft,
  tracks,
  profiles,
  run,
  failed,
  message,
  onDraft,
  onApply,
  onStop,
  onDiscard,
  onClear,
}: {
  count: number;
  draft: BulkDraft;
  tracks: readonly KnownTrack[];
  profiles: readonly KartProfile[];
  run: BulkRun | null;
  failed: boolean;
  message: string | null;
  onDraft(draft: BulkDraft): void;
  onApply(): void;
  onStop(): void;
  onDiscard(): void;
  onClear(): void;
}) {
  const t = useT('sessions.list.bulk');
  const field = (key: keyof typeof CONTROL_KEYS) => t(`controls.${CONTROL_KEYS[key]}`);
  const choice = (key: keyof typeof CONTROL_KEYS, value: string, options: { value: string; label: string }[], set: (v: string) => void) => {
    const chosen = options.find((o) => o.value === value);
    const all = [{ value: KEEP, label: t('keep', { field: field(key) }) }, ...options.map((o) => ({ value: o.value, label: t('value', { field: field(key), value: o.label }) }))];
    return <Select label={field(key)} value={value} options={all} onChange={set} className={cx('select-compact', chosen && 'select-armed')} />;
  };
  const busy = run !== null;
  const bar = useKeptClear();
  return (
    <Surface floating ref={bar} className="bulk-bar" role="region" aria-label={t('selected', counted(count))}>
      <div className="bulk-head">
        <span className="bulk-count">{t('selected', counted(count))}</span>
        <Button variant="ghost" size="sm" onClick={onClear} disabled={busy}>
          <X size={13} aria-hidden />
          {t('clearSelection')}
        </Button>
      </div>
      <div className="bulk-fields">
        {choice('track', draft.track, trackOptions(tracks), (v) => onDraft({ ...draft, track: v }))}
        <span className={cx('bulk-driver', draft.driver.kind !== 'keep' && 'bulk-armed')}>
          <input
            className="input input-compact"
            placeholder={t('driverPlaceholder')}
            aria-label={field('driver')}
            title={t('driverHint')}
            value={draft.driver.kind === 'name' ? draft.driver.name : ''}
            disabled={draft.driver.kind === 'none'}
            onChange={(e) => onDraft({ ...draft, driver: e.target.value.trim() === '' ? { kind: 'keep' } : { kind: 'name', name: e.target.value } })}
          />
          <label className="bulk-switch" title={t('driverHint')}>
            <input
              type="checkbox"
              checked={draft.driver.kind === 'none'}
              onChange={(e) => onDraft({ ...draft, driver: e.target.checked ? { kind: 'none' } : { kind: 'keep' } })}
            />
            {t('noDriver')}
          </label>
        </span>
        {choice('kart', draft.kart, [{ value: 'none', label: t('noKart') }, ...profiles.map((p) => ({ value: p.id, label: p.name }))], (v) => onDraft({ ...draft, kart: v }))}
        {choice('sessionType', draft.sessionType, SESSION_TYPES.map((s) => ({ value: s.value, label: s.label })), (v) => onDraft({ ...draft, sessionType: v }))}
        <span className={cx('bulk-label', draft.label !== null && 'bulk-armed')}>
          <LabelField key={draft.label === null ? 'keep' : 'set'} mode="bulk" label={draft.label === '' ? null : draft.label} onChoose={(label) => onDraft({ ...draft, label: label ?? '' })} />
        </span>
        {choice('class', draft.class, [...RACING_CLASSES, { value: 'clear', label: t('clearClass') }], (v) => onDraft({ ...draft, class: v }))}
        {choice(
          'weather',
          draft.weather,
          [
            { value: 'dry', label: WEATHER_LABEL.dry(t) },
            { value: 'wet', label: WEATHER_LABEL.wet(t) },
          ],
          (v) => onDraft({ ...draft, weather: v }),
        )}
      </div>
      <div className="bulk-foot">
        {message ? (
          <span className="bulk-message" role="alert">
            {message}
          </span>
        ) : (
          <span />
        )}
        <span className="bulk-buttons">
          {failed && !busy ? (
            <Button variant="ghost" size="sm" onClick={onDiscard}>
              {t('discard')}
            </Button>
          ) : null}
          {busy ? (
            <Button variant="outline" size="sm" onClick={onStop} disabled={run.step >= run.steps}>
              {t('stop')}
            </Button>
          ) : null}
          <Button size="sm" onClick={onApply} disabled={busy}>
            {busy ? t('applying', { step: run.step, steps: run.steps }) : failed ? t('tryAgain') : t('apply', counted(count))}
          </Button>
        </span>
      </div>
    </Surface>
  );
}

const CONTROL_KEYS = { track: 'track', driver: 'driver', kart: 'kart', sessionType: 'sessionType', class: 'class', weather: 'weather' } as const;

// The weather values read in the page's language.
const WEATHER_LABEL = {
  dry: (t: (k: string) => string) => t('weatherDry'),
  wet: (t: (k: string) => string) => t('weatherWet'),
};

// The bar stands stuck to the page's lower edge over the rows that scroll under it: whatever the
// page brings into view (a row's control reached with Tab, a row scrolled to) is brought above the
// bar, never under it. The page keeps the bar's height and its gap to the edge as its scroll
// padding while the bar is there.
function useKeptClear() {
  const ref = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = ref.current;
    const page = el?.closest<HTMLElement>('.page');
    if (!el || !page) return;
    const keep = () => {
      const gap = parseFloat(getComputedStyle(el).bottom) || 0;
      page.style.scrollPaddingBottom = `${Math.ceil(el.offsetHeight + gap)}px`;
    };
    const sizes = new ResizeObserver(keep);
    sizes.observe(el);
    keep();
    return () => {
      sizes.disconnect();
      page.style.scrollPaddingBottom = '';
    };
  }, []);
  return ref;
}
