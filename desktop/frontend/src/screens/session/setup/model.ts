// The set-up values of a session: their normal form and equality, gearing ranges and ratios,
// pressure steps, copying from the previous session and the local draft.
import { decimalPoint } from '@/lib/format/locale-numbers';
import { PSI_PER_BAR } from '@/lib/format/pressure';
import type { PressureUnit } from '@/lib/backend/types';

export type Corner = 'fl' | 'fr' | 'rl' | 'rr';
export const CORNERS: readonly Corner[] = ['fl', 'fr', 'rl', 'rr'];
export type Pressures = Partial<Record<Corner, number | null>>;

export interface SetupValues {
  front_sprocket?: number | null;
  rear_sprocket?: number | null;
  chain_type?: string | null;
  tire_make?: string | null;
  tire_compound?: string | null;
  tire_compound_class?: string | null;
  tire_set_id?: string | null;
  tire_type?: string | null;
  tire_sticker_color?: string | null;
  tire_sessions?: number | null;
  pressures_cold?: Pressures | null;
  pressures_hot?: Pressures | null;
  carburetor?: Record<string, unknown> | null;
  chassis_setup?: Record<string, unknown> | null;
  brakes?: Record<string, unknown> | null;
  driver_weight_kg?: number | null;
  session_type?: string | null;
  track_layout?: string | null;
  notes?: string | null;
  custom_fields?: Record<string, unknown> | null;
}

export const FIELDS: readonly (keyof SetupValues)[] = [
  'front_sprocket',
  'rear_sprocket',
  'chain_type',
  'tire_make',
  'tire_compound',
  'tire_compound_class',
  'tire_set_id',
  'tire_type',
  'tire_sticker_color',
  'tire_sessions',
  'pressures_cold',
  'pressures_hot',
  'carburetor',
  'chassis_setup',
  'brakes',
  'driver_weight_kg',
  'session_type',
  'track_layout',
  'notes',
  'custom_fields',
];
const OBJECTS = new Set<keyof SetupValues>(['chassis_setup', 'carburetor', 'pressures_cold', 'pressures_hot', 'brakes', 'custom_fields']);

const empty = (v: unknown) => v === null || v === undefined || (typeof v === 'string' && v.trim() === '');

function normalObject(v: unknown): Record<string, unknown> | null {
  if (!v || typeof v !== 'object') return null;
  const out: Record<string, unknown> = {};
  for (const k of Object.keys(v).sort()) {
    const m = (v as Record<string, unknown>)[k];
    if (!empty(m)) out[k] = m;
  }
  return Object.keys(out).length > 0 ? out : null;
}

// Every field present: empty texts null, empty members dropped, an empty object null.
export function normalise(v: SetupValues | null | undefined): Required<SetupValues> {
  const out = {} as Record<string, unknown>;
  for (const f of FIELDS) {
    const value = v?.[f];
    out[f] = OBJECTS.has(f) ? normalObject(value) : empty(value) ? null : value;
  }
  return out as Required<SetupValues>;
}

export function sameValues(a: SetupValues | null | undefined, b: SetupValues | null | undefined): boolean {
  return JSON.stringify(normalise(a)) === JSON.stringify(normalise(b));
}

export type Family = 'singlespeed' | 'direct_drive' | 'kz' | 'dd2';

export function familyOf(klass: string | null | undefined): Family {
  if (klass === 'ok' || klass === 'ok_junior') return 'direct_drive';
  if (klass === 'kz' || klass === 'kz2') return 'kz';
  if (klass === 'dd') return 'dd2';
  return 'singlespeed';
}

export const SPROCKETS: Record<Family, { front: [number, number]; rear: [number, number] }> = {
  singlespeed: { front: [1, 20], rear: [50, 100] },
  direct_drive: { front: [1, 20], rear: [50, 100] },
  kz: { front: [10, 30], rear: [15, 45] },
  dd2: { front: [30, 40], rear: [57, 67] },
};
export const CHAIN_RANGE: [number, number] = [80, 140];

// A stepper move: an empty field becomes the minimum; outside the range a value moves one
// step towards it and never away.
export function stepWhole(value: number | null, by: 1 | -1, [min, max]: [number, number]): number {
  if (value === null) return min;
  if (value < min) return by > 0 ? value + 1 : value;
  if (value > max) return by < 0 ? value - 1 : value;
  return Math.min(max, Math.max(min, value + by));
}

export function clampWhole(value: number, [min, max]: [number, number]): number {
  return Math.min(max, Math.max(min, Math.trunc(value)));
}

// num / den written with two decimals, rounded half up on exact whole numbers.
export function ratioText(num: number | null | undefined, den: number | null | undefined): string {
  if (typeof num !== 'number' || typeof den !== 'number' || !Number.isInteger(num) || !Number.isInteger(den) || den <= 0) return '-';
  const hundredths = Math.floor((num * 200 + den) / (2 * den));
  return decimalPoint(`${Math.floor(hundredths / 100)}.${String(hundredths % 100).padStart(2, '0')}`);
}

export function gearRatios(front: number | null | undefined, rear: number | null | undefined, dd2: boolean): { ratio: string; first?: string; second?: string } {
  const ratio = ratioText(rear, front);
  if (!dd2) return { ratio };
  const ok = typeof front === 'number' && typeof rear === 'number';
  return { ratio, first: ok ? ratioText(rear * 81, front * 19) : '-', second: ok ? ratioText(rear * 77, front * 24) : '-' };
}

// A pressure step in the shown unit, in integer steps (hundredths of a bar or tenths of a psi):
// the next multiple above or below the value shown; an empty cell steps from its base.
export function stepPressure(psi: number | null, basePsi: number | null, by: 1 | -1, unit: PressureUnit): number | null {
  const scale = unit === 'bar' ? 100 : 10;
  const top = unit === 'bar' ? 2 : 30;
  const start = psi ?? basePsi ?? (unit === 'bar' ? 0.7 * PSI_PER_BAR : 10);
  const shownPlaces = unit === 'bar' ? 1000 : 10;
  const shown = Math.round((unit === 'bar' ? start / PSI_PER_BAR : start) * shownPlaces) / shownPlaces;
  if (by > 0 && shown >= top) return psi;
  if (by < 0 && shown <= 0) return psi;
  const units = shown * scale;
  const next = by > 0 ? Math.floor(units + 1e-9) + 1 : Math.ceil(units - 1e-9) - 1;
  const steps = Math.min(top * scale, Math.max(0, next));
  return unit === 'bar' ? Math.round((steps / scale) * PSI_PER_BAR * 1000) / 1000 : steps / scale;
}

// The base of an empty cell: for hot, the cold value of its corner; for a corner other than
// FL, the FL value of its row.
export function pressureBase(values: SetupValues, row: 'cold' | 'hot', corner: Corner): number | null {
  const pick = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  const own = row === 'hot' ? values.pressures_hot : values.pressures_cold;
  if (row === 'hot') {
    const cold = pick(values.pressures_cold?.[corner]);
    if (cold !== null) return cold;
  }
  if (corner !== 'fl') return pick(own?.fl);
  return null;
}

const COPIED_SIMPLE: readonly (keyof SetupValues)[] = ['front_sprocket', 'rear_sprocket', 'chain_type', 'tire_make', 'tire_compound', 'tire_set_id', 'session_type', 'tire_compound_class', 'tire_type', 'tire_sticker_color', 'driver_weight_kg', 'notes'];

export function copyable(prev: SetupValues | null | undefined): boolean {
  if (!prev) return false;
  const n = normalise(prev);
  return COPIED_SIMPLE.some((f) => n[f] !== null) || ['pressures_cold', 'pressures_hot', 'carburetor', 'chassis_setup', 'brakes', 'custom_fields'].some((f) => n[f as keyof SetupValues] !== null);
}

export function hasCopiedValue(values: SetupValues): boolean {
  return copyable(values);
}

// The previous values copied in; with `emptyOnly`, only into empty fields. Chains stay out on
// dd2 and the fuel mix on four-stroke classes.
export function copyFrom(current: SetupValues, prev: SetupValues, options: { emptyOnly: boolean; dd2: boolean; fourStroke: boolean }): SetupValues {
  const next: SetupValues = { ...current };
  const p = normalise(prev);
  const c = normalise(current);
  for (const f of COPIED_SIMPLE) {
    if (f === 'chain_type' && options.dd2) continue;
    if (p[f] === null) continue;
    if (options.emptyOnly && c[f] !== null) continue;
    (next as Record<string, unknown>)[f] = p[f];
  }
  for (const f of ['pressures_cold', 'pressures_hot', 'carburetor', 'chassis_setup', 'brakes', 'custom_fields'] as const) {
    const from = p[f] as Record<string, unknown> | null;
    if (!from) continue;
    const into: Record<string, unknown> = { ...((current[f] as Record<string, unknown> | null | undefined) ?? {}) };
    for (const [k, v] of Object.entries(from)) {
      if (f === 'carburetor' && k === 'fuel_mix_ratio' && options.fourStroke) continue;
      if (options.emptyOnly && !empty(into[k])) continue;
      into[k] = v;
    }
    (next as Record<string, unknown>)[f] = into;
  }
  return next;
}

// The PUT body: every field, null when empty; the driver's weight left out when it may not be
// kept.
export function saveBody(values: SetupValues, weightAccepted: boolean): Record<string, unknown> {
  const n = normalise(values) as Record<string, unknown>;
  if (!weightAccepted) delete n.driver_weight_kg;
  if (typeof n.tire_sessions === 'number') n.tire_sessions = Math.trunc(n.tire_sessions);
  return n;
}

export const DRAFT_PREFIX = 'velmora.setupDraft.v1.';
export const DRAFT_MAX_AGE_MS = 2_592_000_000;

export interface Draft {
  typedAt: number;
  values: SetupValues;
}

export function readDraft(value: unknown): Draft | null {
  if (!value || typeof value !== 'object') return null;
  const d = value as { typedAt?: unknown; values?: unknown };
  if (typeof d.typedAt !== 'number' || !Number.isFinite(d.typedAt) || !d.values || typeof d.values !== 'object') return null;
  return { typedAt: d.typedAt, values: d.values as SetupValues };
}

// Whether a save failure is final: a 4xx other than 408 and 429.
export function finalFailure(status: number): boolean {
  return status >= 400 && status <= 499 && status !== 408 && status !== 429;
}
