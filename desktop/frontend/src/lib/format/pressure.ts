// Tyre pressures: stored in psi, shown in the user's unit.
import type { PressureUnit } from '../backend/types';
import { fixed, readDecimal, roundDecimalText } from './numbers';

export const PSI_PER_BAR = 14.5037738;

export function readPressureUnit(value: unknown): PressureUnit {
  return value === 'psi' ? 'psi' : 'bar';
}

// One trailing "0" is dropped from a three-decimal bar text: 0.650 is 0.65, 0.600 is 0.60.
function trimOneZero(text: string): string {
  return /\.\d{2}0$/.test(text) ? text.slice(0, -1) : text;
}

export function formatPressure(psi: number | null | undefined, unit: PressureUnit): string {
  if (psi === null || psi === undefined || !Number.isFinite(psi)) return '-';
  if (unit === 'psi') return fixed(psi, 1);
  return trimOneZero(fixed(psi / PSI_PER_BAR, 3));
}

// A typed pressure in the shown unit, rounded on its typed digits to that unit's precision;
// null for an empty text, undefined while it does not parse.
export function readTypedPressure(text: string, unit: PressureUnit): { text: string; psi: number } | null | undefined {
  const input = readDecimal(text);
  if (input.kind === 'empty') return null;
  if (input.kind === 'invalid') return undefined;
  if (unit === 'psi') {
    const rounded = roundDecimalText(input.text, 1);
    return { text: rounded, psi: Number(rounded) };
  }
  const rounded = trimOneZero(roundDecimalText(input.text, 3));
  return { text: rounded, psi: Number(rounded) * PSI_PER_BAR };
}
