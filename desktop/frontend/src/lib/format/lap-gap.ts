// The gap between laps on the video overlay's timeline, chosen in Settings.
import { useEffect, useState } from 'react';
import { readText, writeText } from '../storage';

export const LAP_GAP_KEY = 'velmora.timeline.lapGap';
export const LAP_GAP_EVENT = 'velmora:lap-gap-change';
export type LapGap = 'narrow' | 'wide';
export const LAP_GAP_SECONDS: Record<LapGap, number> = { narrow: 3, wide: 5 };

let inMemory: LapGap | null = null;

export function readLapGap(): LapGap {
  const stored = readText(LAP_GAP_KEY);
  if (stored === 'wide' || stored === 'narrow') return stored;
  return stored === null && inMemory ? inMemory : 'narrow';
}

export function writeLapGap(gap: LapGap): void {
  inMemory = writeText(LAP_GAP_KEY, gap) ? null : gap;
  window.dispatchEvent(new CustomEvent(LAP_GAP_EVENT, { detail: gap }));
}

export function useLapGap(): LapGap {
  const [gap, setGap] = useState<LapGap>(readLapGap);
  useEffect(() => {
    const update = () => setGap(readLapGap());
    const onStorage = (e: StorageEvent) => {
      if (e.key === LAP_GAP_KEY || e.key === null) update();
    };
    window.addEventListener(LAP_GAP_EVENT, update);
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener(LAP_GAP_EVENT, update);
      window.removeEventListener('storage', onStorage);
    };
  }, []);
  return gap;
}
