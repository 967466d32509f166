// Each history entry of the page carries its index, so the frame knows whether back and forward
// lead anywhere.
import { readText, writeText } from '@/lib/storage';

export const HISTORY_MAX_KEY = 'velmora.historyMax';
const INDEX = 'velmoraIdx';

export function entryIndex(state: unknown): number | null {
  const idx = state && typeof state === 'object' ? (state as Record<string, unknown>)[INDEX] : undefined;
  return typeof idx === 'number' && Number.isInteger(idx) && idx >= 0 ? idx : null;
}

export function stateWithIndex(state: unknown, index: number): Record<string, unknown> {
  return { ...(state && typeof state === 'object' ? (state as Record<string, unknown>) : {}), [INDEX]: index };
}

export function readHistoryMax(): number {
  const text = readText(HISTORY_MAX_KEY, 'session');
  const n = text === null ? NaN : Number(text);
  return Number.isInteger(n) && n >= 0 ? n : 0;
}

export function writeHistoryMax(n: number): void {
  writeText(HISTORY_MAX_KEY, String(n), 'session');
}
