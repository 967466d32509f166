// The map rotation of a track: the control panel with its knob, and the hook that keeps the
// heading and stores it 400 ms after the last change.
import { RotateCcw, RotateCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { Button } from '@/components/ui/button';
import { api } from '@/lib/backend/api-client';
import { useT } from '@/lib/i18n/provider';

const SAVE_DELAY_MS = 400;

export function wholeDegrees(deg: number): number {
  if (!Number.isFinite(deg)) return 0;
  const r = Math.round(deg) % 360;
  return r < 0 ? r + 360 : r;
}

// The knob's answer to a key, or null for a key it does not take.
export function knobKey(value: number, key: string): number | null {
  switch (key) {
    case 'ArrowRight':
    case 'ArrowDown':
      return wholeDegrees(value - 1);
    case 'ArrowLeft':
    case 'ArrowUp':
      return wholeDegrees(value + 1);
    case 'PageUp':
      return wholeDegrees(value + 15);
    case 'PageDown':
      return wholeDegrees(value - 15);
    case 'Home':
      return 0;
    case 'End':
      return 359;
    default:
      return null;
  }
}

export interface Rotation {
  heading: number;
  set(deg: number): void;
  clear(): void;
  // Back to the track's last saved rotation, writing nothing.
  restore(): void;
  error: string | null;
}

// `stored` is the rotation read from the track; a new stored value resets the heading.
export function useTrackRotation(trackId: string, stored: number | null, saveFailed = 'The rotation could not be saved.'): Rotation {
  const [heading, setHeading] = useState(() => wholeDegrees(stored ?? 0));
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Writes go one after another, so a slow earlier write never lands over a later one.
  const chain = useRef<Promise<unknown>>(Promise.resolve());
  // The rotation the track holds now: the one read, then each one written since.
  const saved = useRef(wholeDegrees(stored ?? 0));
  // Bumped by every change, so that a reset waiting for the writes knows when it was overtaken.
  const revision = useRef(0);
  useEffect(() => {
    saved.current = wholeDegrees(stored ?? 0);
    setHeading(saved.current);
  }, [stored]);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const write = useCallback(
    (value: number | null) => {
      const put = () =>
        api.jsonWithCode(`/tracks/${encodeURIComponent(trackId)}/view-prefs`, saveFailed, { method: 'PUT', body: { rotation_deg: value } }).then(
          () => {
            saved.current = wholeDegrees(value ?? 0);
            setError(null);
          },
          (e: unknown) => setError(e instanceof Error && e.message ? e.message : saveFailed),
        );
      chain.current = chain.current.then(put, put);
    },
    [trackId, saveFailed],
  );
  const set = useCallback(
    (deg: number) => {
      const value = wholeDegrees(deg);
      revision.current += 1;
      setHeading(value);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => write(value), SAVE_DELAY_MS);
    },
    [write],
  );
  const clear = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    revision.current += 1;
    setHeading(0);
    write(null);
  }, [write]);
  const restore = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    const at = ++revision.current;
    setHeading(saved.current);
    // A write still on its way changes what the track holds: follow it unless turned since.
    chain.current.then(() => {
      if (revision.current === at) setHeading(saved.current);
    });
  }, []);
  return { heading, set, clear, restore, error };
}

function Knob({ value, onChange }: { value: number; onChange(deg: number): void }) {
  const t = useT('tracks.rotation');
  const ref = useRef<HTMLDivElement | null>(null);
  const last = useRef<number | null>(null);
  const angleAt = (e: PointerEvent): number | null => {
    const box = ref.current?.getBoundingClientRect();
    if (!box) return null;
    const dx = e.clientX - (box.left + box.width / 2);
    const dy = e.clientY - (box.top + box.height / 2);
    if (Math.hypot(dx, dy) < 6) return null;
    return (Math.atan2(dx, -dy) * 180) / Math.PI;
  };
  const onKey = (e: KeyboardEvent) => {
    const next = knobKey(value, e.key);
    if (next === null) return;
    e.preventDefault();
    onChange(next);
  };
  return (
    <div
      ref={ref}
      className="knob"
      role="slider"
      tabIndex={0}
      aria-label={t('knob')}
      aria-valuemin={0}
      aria-valuemax={359}
      aria-valuenow={value}
      aria-valuetext={`${value}°`}
      onKeyDown={onKey}
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture(e.pointerId);
        last.current = angleAt(e);
      }}
      onPointerMove={(e) => {
        if (last.current === null && !e.currentTarget.hasPointerCapture(e.pointerId)) return;
        const a = angleAt(e);
        if (a === null) return;
        if (last.current !== null) {
          let swept = a - last.current;
          if (swept > 180) swept -= 360;
          if (swept < -180) swept += 360;
          // Turning the knob clockwise turns the map the other way, as the buttons do.
          onChange(wholeDegrees(value - swept));
        }
        last.current = a;
      }}
      onPointerUp={() => (last.current = null)}
    >
      <span className="knob-north" style={{ transform: `rotate(${-value}deg) translateY(-28px)` }}>
        N
      </span>
      <span className="knob-dot" />
    </div>
  );
}

export function RotationControl({ rotation, onReset, showClear }: { rotation: Rotation; onReset(): void; showClear: boolean }) {
  const [live, setLive] = useState(false);
  const t = useT('tracks.rotation');
  return (
    <div className="rotation-panel card" aria-label={t('title')} role="group">
      <p className="rotation-title">{t('title')}</p>
      <div className="rotation-row">
        <Button
          variant="outline"
          size="icon"
          aria-label={t('left')}
          title={t('left')}
          onClick={() => {
            setLive(true);
            rotation.set(rotation.heading + 15);
          }}
        >
          <RotateCcw size={14} aria-hidden />
        </Button>
        <Knob value={rotation.heading} onChange={rotation.set} />
        <Button
          variant="outline"
          size="icon"
          aria-label={t('right')}
          title={t('right')}
          onClick={() => {
            setLive(true);
            rotation.set(rotation.heading - 15);
          }}
        >
          <RotateCw size={14} aria-hidden />
        </Button>
      </div>
      {live ? (
        <span className="num rotation-degrees" role="status">
          {rotation.heading}°
        </span>
      ) : null}
      <span className="muted rotation-hint">{t('hint')}</span>
      {rotation.error ? (
        <span className="screen-error rotation-error" role="alert">
          {rotation.error}
        </span>
      ) : null}
      <div className="rotation-actions">
        <Button variant="ghost" size="sm" title={t('resetTitle')} onClick={onReset}>
          {t('reset')}
        </Button>
        {showClear ? (
          <Button variant="ghost" size="sm" title={t('clear')} aria-label={t('clear')} onClick={rotation.clear}>
            {t('clearPreset')}
          </Button>
        ) : null}
      </div>
    </div>
  );
}
