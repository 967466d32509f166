// The user's pressure unit for the whole page: set at start, followed on "formats-changed",
// and chosen with `choose_formats`. A failed save shows the old unit again.
import { useSyncExternalStore } from 'react';
import type { PressureUnit } from '../backend/types';
import { invoke } from '../backend/commands';
import { readPressureUnit } from './pressure';

let unit: PressureUnit = 'bar';
let known = false;
const watchers = new Set<() => void>();

function set(next: PressureUnit): void {
  if (known && next === unit) return;
  known = true;
  unit = next;
  for (const w of [...watchers]) w();
}

export function pressureUnit(): PressureUnit {
  return unit;
}

export function pressureUnitKnown(): boolean {
  return known;
}

// From a "formats-changed" payload or a `formats_state` answer. An account that never chose
// a unit answers null, which counts as "bar" as every value but "psi" does.
export function applyFormatsPressure(payload: unknown): void {
  if (!payload || typeof payload !== 'object') return;
  set(readPressureUnit((payload as { pressure_unit?: unknown }).pressure_unit));
}

export async function choosePressureUnit(next: PressureUnit): Promise<void> {
  const before = unit;
  set(next);
  try {
    await invoke('choose_formats', { pressureUnit: next });
  } catch (error) {
    set(before);
    throw error;
  }
}

export function usePressureUnit(): PressureUnit {
  return useSyncExternalStore(
    (w) => {
      watchers.add(w);
      return () => watchers.delete(w);
    },
    () => unit,
  );
}

// Whether the unit has been read from the account yet: until then the default shows.
export function usePressureUnitKnown(): boolean {
  return useSyncExternalStore(
    (w) => {
      watchers.add(w);
      return () => watchers.delete(w);
    },
    () => known,
  );
}

// Reads the unit once more when it is not known yet; false when it could not be read.
export async function readPressureUnitNow(): Promise<boolean> {
  if (known) return true;
  try {
    applyFormatsPressure(await invoke('formats_state'));
  } catch {
    return false;
  }
  return known;
}
