// The recording's GPS adjustment on the Align screen's map: arrows (or a drag of the line) move
// the recording's trace on top of its saved shift, and Save writes saved + drag as the
// session's own shift. The start/finish line keeps the track's shift.
import { ArrowDown, ArrowLeft, ArrowRight, ArrowUp, RotateCcw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { Button } from '@/components/ui/button';
import { Segmented } from '@/components/ui/segmented';
import { api } from '@/lib/backend/api-client';
import { errorText } from '@/lib/backend/commands';
import { translator } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { readShift, type LatLon, type ScreenDirection } from '@/lib/map/geometry';
import { adjustedOwn, answeredEffective, canReset, nudge, shiftBody, type AdjustStep } from '@/lib/map/gps-adjust';
import { SHIFT_CHANGED_EVENT } from '../compare/gps-shifts';

export type ShiftLoad = { state: 'loading' } | { state: 'error'; error: string | null } | { state: 'ready'; track: LatLon; own: LatLon; effective: LatLon };

function readEntry(detail: Record<string, unknown> | null | undefined): { track: LatLon; own: LatLon; effective: LatLon } {
  const track = (detail?.gps_shift_track ?? null) as Record<string, unknown> | null;
  const t = readShift(track?.lat, track?.lon);
  const own = readShift(detail?.gps_offset_lat, detail?.gps_offset_lon);
  return { track: t, own, effective: answeredEffective(detail, t, own) };
}

// The session's shifts, read with the session and again whenever a track's shift changes.
export function useRecordingShift(sessionId: string, detail: Record<string, unknown> | null) {
  const t = useT('desktop.alignGps');
  const [load, setLoad] = useState<ShiftLoad>(() => ({ state: 'ready', ...readEntry(detail) }));
  const [revision, setRevision] = useState(0);
  const saving = useRef(false);
  useEffect(() => {
    const again = () => setRevision((r) => r + 1);
    window.addEventListener(SHIFT_CHANGED_EVENT, again);
    return () => window.removeEventListener(SHIFT_CHANGED_EVENT, again);
  }, []);
  useEffect(() => {
    if (revision === 0) return;
    let live = true;
    setLoad({ state: 'loading' });
    api.jsonWithCode<Record<string, unknown>>(`/sessions/${encodeURIComponent(sessionId)}`, translator('desktop.correctionScreen')('shiftFailed')).then(
      (d) => live && setLoad({ state: 'ready', ...readEntry(d) }),
      (e: unknown) => live && setLoad({ state: 'error', error: e instanceof Error && e.message ? e.message : null }),
    );
    return () => {
      live = false;
    };
  }, [sessionId, revision]);
  const retry = useCallback(() => setRevision((r) => r + 1), []);
  const save = useCallback(
    async (own: LatLon) => {
      if (load.state !== 'ready') throw new Error(t('notReady'));
      if (saving.current) throw new Error(t('busy'));
      saving.current = true;
      try {
        const answer = await api.updateSession<unknown>(sessionId, shiftBody(own));
        setLoad({ state: 'ready', track: load.track, own, effective: answeredEffective(answer, load.track, own) });
      } finally {
        saving.current = false;
      }
    },
    [load, sessionId, t],
  );
  return { load, retry, save };
}

export interface AlignGpsAdjustProps {
  shift: ReturnType<typeof useRecordingShift>;
  drag: LatLon;
  onDrag(drag: LatLon): void;
  adjusting: boolean;
  onAdjusting(on: boolean): void;
  // The first sample's recorded latitude, for metres to degrees.
  refLat: number;
}

const ARROWS: { dir: ScreenDirection; key: 'moveUp' | 'moveDown' | 'moveLeft' | 'moveRight'; Icon: typeof ArrowUp }[] = [
  { dir: 'up', key: 'moveUp', Icon: ArrowUp },
  { dir: 'left', key: 'moveLeft', Icon: ArrowLeft },
  { dir: 'right', key: 'moveRight', Icon: ArrowRight },
  { dir: 'down', key: 'moveDown', Icon: ArrowDown },
];

export function AlignGpsAdjust({ shift, drag, onDrag, adjusting, onAdjusting, refLat }: AlignGpsAdjustProps) {
  const t = useT('desktop.alignGps');
  const [step, setStep] = useState<AdjustStep>('1m');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { load } = shift;
  const saved = load.state === 'ready' ? load.own : { lat: 0, lon: 0 };

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await shift.save(adjustedOwn(saved, drag));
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
      <div className="align-adjust-row">
        <Button size="sm" variant="outline" title={t('adjustTitle')} onClick={() => onAdjusting(true)}>
          {t('adjust')}
        </Button>
        {canReset(saved, drag) ? (
          <Button
            size="sm"
            variant="ghost"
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
    <div className="align-adjust" role="group" aria-label={t('title')}>
      <strong>{t('title')}</strong>
      <p className="muted small">{t('appliesAll')}</p>
      {load.state === 'loading' ? <p className="screen-notice">{t('loading')}</p> : null}
      {load.state === 'error' ? (
        <p className="screen-notice" role="alert">
          {load.error ?? t('loadFailed')}{' '}
          <Button size="sm" variant="outline" onClick={shift.retry}>
            {t('retry')}
          </Button>
        </p>
      ) : null}
      <div className="align-adjust-row">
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
          <Button key={dir} size="sm" variant="outline" aria-label={t(key)} title={t(key)} disabled={load.state !== 'ready' || saving} onClick={() => onDrag(nudge(drag, dir, step, 0, refLat))}>
            <Icon size={14} aria-hidden />
          </Button>
        ))}
      </div>
      {error ? (
        <p className="small pair-map-error" role="alert">
          {error}
        </p>
      ) : null}
      <div className="align-adjust-row">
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
