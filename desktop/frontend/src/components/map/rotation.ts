// The heading of a map in whole degrees: read from the track's stored view, turned by the
// rotation control or by the map's own turns, and stored a moment after the last change.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '@/lib/backend/api-client';

const SAVE_MS = 400;

// Whole degrees 0..359; anything not finite reads as 0.
export function wholeDegrees(deg: number): number {
  if (!Number.isFinite(deg)) return 0;
  return ((Math.round(deg) % 360) + 360) % 360;
}

export interface MapRotation {
  deg: number;
  set(deg: number): void;
  // Back to the stored rotation.
  reset(): void;
}

export function useMapRotation(trackId: string | null): MapRotation {
  const [deg, setDeg] = useState(0);
  const [stored, setStored] = useState(0);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    if (!trackId) return;
    let live = true;
    api.trackViewPrefs(trackId).then(
      (prefs) => {
        if (!live) return;
        const r = wholeDegrees(typeof prefs?.rotation_deg === 'number' ? prefs.rotation_deg : 0);
        setStored(r);
        setDeg(r);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [trackId]);
  useEffect(() => () => clearTimeout(timer.current), []);

  const set = useCallback(
    (to: number) => {
      const next = wholeDegrees(to);
      setDeg(next);
      clearTimeout(timer.current);
      if (!trackId) return;
      // A failed write changes nothing on screen.
      timer.current = setTimeout(() => {
        setStored(next);
        void api.saveTrackViewPrefs(trackId, next).catch(() => {});
      }, SAVE_MS);
    },
    [trackId],
  );
  const reset = useCallback(() => {
    clearTimeout(timer.current);
    setDeg(stored);
  }, [stored]);
  return { deg, set, reset };
}
