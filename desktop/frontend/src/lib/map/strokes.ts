// The strokes of drawn lines, with the two settings of this computer that override them: the
// opacity of whole-session lines and the width of lap lines. A change is announced to this
// window by an event of its own and reaches other windows through the storage event.
import { useEffect, useState } from 'react';
import { readOneOf, writeText } from '@/lib/storage';

export type StrokeName =
  | 'sessionCanvas'
  | 'sessionSvg'
  | 'strongSession'
  | 'lapSvg'
  | 'speedLap'
  | 'plainLap'
  | 'plainLapCasing'
  | 'compareLap'
  | 'pairLap'
  | 'pairLapSvg'
  | 'compareLapSvg'
  | 'compareSessionSvg';

export interface Stroke {
  width: number;
  opacity: number;
}

const BASE: Record<StrokeName, Stroke> = {
  sessionCanvas: { width: 1, opacity: 0.4 },
  sessionSvg: { width: 2, opacity: 0.55 },
  strongSession: { width: 3, opacity: 1 },
  lapSvg: { width: 2, opacity: 0.55 },
  speedLap: { width: 4, opacity: 0.9 },
  plainLap: { width: 3, opacity: 0.95 },
  plainLapCasing: { width: 5, opacity: 0.6 },
  compareLap: { width: 3, opacity: 0.8 },
  pairLap: { width: 3, opacity: 0.8 },
  pairLapSvg: { width: 2, opacity: 0.8 },
  compareLapSvg: { width: 2, opacity: 0.85 },
  compareSessionSvg: { width: 2, opacity: 0.85 },
};

export const SESSION_OPACITY_KEY = 'velmora.map.wholeSessionOpacity';
export const LAP_WIDTH_KEY = 'velmora.map.lapLineWidth';
export const SESSION_OPACITIES = ['40', '55', '70', '85', '100'] as const;
export const LAP_WIDTHS = ['2', '3', '4', '5', '6'] as const;
export type SessionOpacity = (typeof SESSION_OPACITIES)[number];
export type LapWidth = (typeof LAP_WIDTHS)[number];

const SESSION_STROKES = new Set<StrokeName>(['sessionCanvas', 'sessionSvg', 'strongSession', 'compareSessionSvg']);
const LAP_STROKES = new Set<StrokeName>(['lapSvg', 'speedLap', 'plainLap', 'compareLap', 'pairLap', 'pairLapSvg', 'compareLapSvg']);

export interface LineSettings {
  sessionOpacity: SessionOpacity;
  lapWidth: LapWidth;
}

export const changeEvent = (key: string) => `velmora:map-line-change:${key}`;

// Values kept here when the storage cannot take them.
const held: Partial<Record<string, string>> = {};

export function readLineSettings(): LineSettings {
  const pick = <T extends string>(key: string, list: readonly T[], fallback: T): T => {
    const mem = held[key];
    if (mem !== undefined && (list as readonly string[]).includes(mem)) return mem as T;
    return readOneOf(key, list, fallback);
  };
  return { sessionOpacity: pick(SESSION_OPACITY_KEY, SESSION_OPACITIES, '55'), lapWidth: pick(LAP_WIDTH_KEY, LAP_WIDTHS, '2') };
}

export function writeLineSetting(key: typeof SESSION_OPACITY_KEY | typeof LAP_WIDTH_KEY, value: string): void {
  if (writeText(key, value)) delete held[key];
  else held[key] = value;
  window.dispatchEvent(new Event(changeEvent(key)));
}

export function stroke(name: StrokeName, settings: LineSettings): Stroke {
  const base = BASE[name];
  if (SESSION_STROKES.has(name)) return { ...base, opacity: Number(settings.sessionOpacity) / 100 };
  if (LAP_STROKES.has(name)) return { ...base, width: Number(settings.lapWidth) };
  if (name === 'plainLapCasing') return { ...base, width: Number(settings.lapWidth) + 2 };
  return base;
}

export function useLineSettings(): LineSettings {
  const [settings, setSettings] = useState(readLineSettings);
  useEffect(() => {
    const update = () => setSettings(readLineSettings());
    const onStorage = (e: StorageEvent) => {
      if (e.key === SESSION_OPACITY_KEY || e.key === LAP_WIDTH_KEY) update();
    };
    window.addEventListener(changeEvent(SESSION_OPACITY_KEY), update);
    window.addEventListener(changeEvent(LAP_WIDTH_KEY), update);
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener(changeEvent(SESSION_OPACITY_KEY), update);
      window.removeEventListener(changeEvent(LAP_WIDTH_KEY), update);
      window.removeEventListener('storage', onStorage);
    };
  }, []);
  return settings;
}
