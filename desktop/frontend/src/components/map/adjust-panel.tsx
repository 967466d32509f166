// The recording's GPS adjustment on a satellite map: "Adjust" opens a panel whose arrows move
// the drawn trace by a step in the direction they point on the screen, whatever the map's
// heading; Save writes saved + drag as the recording's own shift.
import { ArrowDown, ArrowLeft, ArrowRight, ArrowUp, RotateCcw } from 'lucide-react';
import { useState } from 'react';
import { Button } from '@/components/ui/button';
import { Segmented } from '@/components/ui/segmented';
import { errorText } from '@/lib/backend/commands';
import { useT } from '@/lib/i18n/provider';
import type { LatLon, ScreenDirection } from '@/lib/map/geometry';
import { adjustedOwn, canReset, nudge, type AdjustStep } from '@/lib/map/gps-adjust';

export type AdjustLoad = { state: 'loading' } | { state: 'error'; error: string | null } | { state: 'ready'; track: LatLon; own: LatLon; effective: LatLon };

// The recording's shift as the page reads and saves it.
export interface AdjustStore {
  load: AdjustLoad;
  retry(): void;
  save(own: LatLon): Promise<void>;
}

export interface AdjustPanelProps {
  store: AdjustStore;
  drag: LatLon;
  onDrag(drag: LatLon): void;
  adjusting: boolean;
  onAdjusting(on: boolean): void;
  // The map's heading, so that "up" moves the trace up the screen.
  headingDeg(): number;
  // The first sample's recorded latitude, for metres to degrees.
  refLat: number;
  // The panel's texts: the catalogue's for the GPS adjustment unless a screen gives its own.
  texts?(key: AdjustTextKey): string;
  // The class names' stem, so that a screen keeps its own layout of the panel.
  stem?: string;
}

// The panel's keys in the align screen's catalogue block, which holds the panel's texts.
const KEYS = [
  'adjust', 'adjustTitle', 'resetTitle', 'title', 'appliesAll', 'stepGroup', 'step1m', 'step20cm',
  'moveUp', 'moveDown', 'moveLeft', 'moveRight', 'save', 'saving', 'cancel', 'saveFailed',
  'retrySave', 'loading', 'loadFailed', 'retry',
] as const;
export type AdjustTextKey = (typeof KEYS)[number];

const ARROWS: { dir: ScreenDirection; key: 'moveUp' | 'moveDown' | 'moveLeft' | 'moveRight'; Icon: typeof ArrowUp }[] = [
  { dir: 'up', key: 'moveUp', Icon: ArrowUp },
  { dir: 'left', key: 'moveLeft', Icon: ArrowLeft },
  { dir: 'right', key: 'moveRight', Icon: ArrowRight },
  { dir: 'down', key: 'moveDown', Icon: ArrowDown },
];

export function AdjustPanel({ store, drag, onDrag, adjusting, onAdjusting, headingDeg, refLat, texts, stem = 'map-adjust' }: AdjustPanelProps) {
  const own = useT('desktop.alignGps');
  const t = texts ?? ((key: AdjustTextKey) => own(key));
  const [step, setStep] = useState<AdjustStep>('1m');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { load } = store;
  const saved = load.state === 'ready' ? load.own : { lat: 0, lon: 0 };

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await store.save(adjustedOwn(saved, drag));
      onDrag({ lat: 0, lon: 0 });
      onAdjusting(false);
    } catch (e) {
      setError(errorText(e) || t('saveFailed'));
    } finally {
      setSaving(false);
    }
  };

  if (!adjusting) {
    return (
      <div className={`${stem}-row`}>
        <Button size="sm" variant="outline" title={t('adjustTitle')} onClick={() => onAdjusting(true)}>
          {t('adjust')}
        </Button>
        {canReset(saved, drag) ? (
          <Button
            size="sm"
            variant="outline"
            title={t('resetTitle')}
            aria-label={t('resetTitle')}
            onClick={() => {
              // Back to the recorded position; Save makes it stick.
              onDrag({ lat: -saved.lat, lon: -saved.lon });
              onAdjusting(true);
            }}
          >
            <RotateCcw size={14} aria-hidden />
          </Button>
        ) : null}
      </div>
    );
  }
  return (
    <div className={stem} role="group" aria-label={t('title')}>
      <strong>{t('title')}</strong>
      <p className="muted small">{t('appliesAll')}</p>
      {load.state === 'loading' ? <p className="screen-notice">{t('loading')}</p> : null}
      {load.state === 'error' ? (
        <p className="screen-notice" role="alert">
          {load.error ?? t('loadFailed')}{' '}
          <Button size="sm" variant="outline" onClick={store.retry}>
            {t('retry')}
          </Button>
        </p>
      ) : null}
      <div className={`${stem}-row`}>
        <Segmented
          label={t('stepGroup')}
          size="sm"
          value={step}
          onChange={(v) => setStep(v as AdjustStep)}
          options={[
            { value: '1m', label: t('step1m') },
            { value: '20cm', label: t('step20cm') },
          ]}
        />
        {ARROWS.map(({ dir, key, Icon }) => (
          <Button key={dir} size="sm" variant="outline" aria-label={t(key)} title={t(key)} disabled={load.state !== 'ready' || saving} onClick={() => onDrag(nudge(drag, dir, step, headingDeg(), refLat))}>
            <Icon size={14} aria-hidden />
          </Button>
        ))}
      </div>
      {error ? (
        <p className={`small ${stem}-error`} role="alert">
          {error}
        </p>
      ) : null}
      <div className={`${stem}-row`}>
        <Button size="sm" disabled={load.state !== 'ready' || saving} onClick={() => void save()}>
          {saving ? t('saving') : error ? t('retrySave') : t('save')}
        </Button>
        <Button
          size="sm"
          variant="outline"
          disabled={saving}
          onClick={() => {
            onDrag({ lat: 0, lon: 0 });
            setError(null);
            onAdjusting(false);
          }}
        >
          {t('cancel')}
        </Button>
      </div>
    </div>
  );
}
