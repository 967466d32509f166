// The track log page's pure rules: typed times, the reading's time at the computer's offset,
// the rows an entry gives per form, and when a request body keeps its edit id.
import { PSI_PER_BAR } from '@/lib/format/pressure';
import type { PressureUnit } from '@/lib/backend/types';

export interface Stamped<T> {
  value: T;
  stamp: unknown;
}

export interface ReadingValue {
  id: string;
  measure: string;
  corner: string | null;
  point: string | null;
  value: number | null;
  unit: string | null;
  text_value: string | null;
  marks: string[] | null;
}

export interface Entry {
  id: string;
  record_revision: number;
  reading_time: string | null;
  days_left: number | null;
  refused: { code: string | null; sentence: string } | null;
  groups: {
    facts: Stamped<Record<string, unknown> | null>;
    values: Stamped<ReadingValue[] | null>;
    time: Stamped<{ person_time: string | null; spoken_time: string | null } | null>;
    tag: Stamped<{ tag: string | null; note_for: string | null } | null>;
    deleted: Stamped<boolean>;
    [group: string]: Stamped<unknown>;
  };
}

export interface DayAnswer {
  day: string;
  entries: Entry[];
  late_change_readings: number;
}

export type FormKey = 'coldPressures' | 'hotPressures' | 'coldTemps' | 'hotTemps' | 'trackAir' | 'chassis' | 'sparkPlug' | 'note';

export const FORM_ORDER: readonly FormKey[] = ['coldPressures', 'hotPressures', 'coldTemps', 'hotTemps', 'trackAir', 'chassis', 'sparkPlug', 'note'];
export const CORNERS = ['fl', 'fr', 'rl', 'rr'] as const;
export const POINTS = ['inner', 'middle', 'outer'] as const;
const TRACK_AIR = ['track_temp', 'air_temp', 'humidity'];
const CHASSIS = ['front_track_width', 'rear_track_width', 'toe_front', 'ride_height_front', 'ride_height_rear', 'camber_fl', 'camber_fr', 'caster_fl', 'caster_fr'];

export function formOf(measure: string): FormKey | null {
  if (measure === 'pressure_cold') return 'coldPressures';
  if (measure === 'pressure_hot') return 'hotPressures';
  if (measure === 'tyre_temp_cold') return 'coldTemps';
  if (measure === 'tyre_temp_hot') return 'hotTemps';
  if (TRACK_AIR.includes(measure)) return 'trackAir';
  if (CHASSIS.includes(measure)) return 'chassis';
  if (measure === 'spark_plug') return 'sparkPlug';
  if (measure === 'note') return 'note';
  return null;
}

// "7:05", "7.05 p.m.", "19:05", "7:05pm"; hours and two-digit minutes, text after a blank is
// ignored except one blank before am/pm. null when the text is no time.
export function parseTypedTime(text: string): { hours: number; minutes: number } | null {
  const m = /^\s*(\d{1,2})[:.](\d{2})(?: ?(a\.?m\.?|p\.?m\.?))?(?:\s.*)?$/i.exec(text);
  if (!m) return null;
  const hours = Number(m[1]);
  const minutes = Number(m[2]);
  if (minutes > 59) return null;
  const half = m[3]?.toLowerCase().replace(/\./g, '');
  if (half) {
    if (hours < 1 || hours > 12) return null;
    return { hours: (hours % 12) + (half === 'pm' ? 12 : 0), minutes };
  }
  if (hours > 23) return null;
  return { hours, minutes };
}

// The local date and time at the computer's offset in force on that date, in UTC, with that
// offset in minutes east of UTC.
export function personTime(day: string, hours: number, minutes: number): { utc: string; offsetMinutes: number } {
  const [y, mo, d] = day.split('-').map(Number) as [number, number, number];
  const local = new Date(y, mo - 1, d, hours, minutes, 0, 0);
  return { utc: local.toISOString(), offsetMinutes: -local.getTimezoneOffset() };
}

export function currentOffsetMinutes(now: Date = new Date()): number {
  return -now.getTimezoneOffset();
}

export function localDay(now: Date = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}`;
}

export function shiftDay(day: string, by: number): string {
  const [y, mo, d] = day.split('-').map(Number) as [number, number, number];
  return localDay(new Date(y, mo - 1, d + by));
}

export function dayFromQuery(query: string | null, today: string): string {
  if (query && /^\d{4}-\d{2}-\d{2}$/.test(query) && query >= '2020-01-01' && shiftDay(query, 0) === query) return query;
  return today;
}

export function dayAddress(day: string, today: string): string {
  return day === today ? '/sessions/day' : `/sessions/day?day=${day}`;
}

// A pressure in the user's unit, converted from the unit it was stored in.
export function pressureIn(value: number, storedUnit: string | null, unit: PressureUnit): string {
  const psi = storedUnit === 'psi' ? value : value * PSI_PER_BAR;
  return unit === 'psi' ? (Math.round(psi * 10) / 10).toFixed(1) : (Math.round((psi / PSI_PER_BAR) * 100) / 100).toFixed(2);
}

export interface Labels {
  form(key: FormKey): string;
  short(measure: string): string;
  corner(corner: string): string;
  mixture(mixture: string): string;
  mark(mark: string): string;
}

const UNIT_TEXT: Record<string, string> = { c: '°C', percent: '%', mm: 'mm', deg: '°' };

function measureText(v: ReadingValue, labels: Labels): string {
  const unit = v.unit ? (UNIT_TEXT[v.unit] ?? v.unit) : '';
  const number = v.value === null ? '-' : String(v.value);
  const joined = v.unit === 'deg' ? `${number}${unit}` : `${number} ${unit}`;
  return `${labels.short(v.measure)} ${joined}`;
}

export interface Row {
  form: FormKey;
  detail: string;
}

// One row per form that holds values, in form order.
export function entryRows(entry: Entry, unit: PressureUnit, labels: Labels): Row[] {
  const values = entry.groups.values.value ?? [];
  const rows: Row[] = [];
  for (const form of FORM_ORDER) {
    const mine = values.filter((v) => formOf(v.measure) === form);
    if (mine.length === 0) continue;
    let detail: string;
    if (form === 'coldPressures' || form === 'hotPressures') {
      const byCorner = CORNERS.map((c) => {
        const v = mine.find((x) => x.corner === c);
        return v && v.value !== null ? pressureIn(v.value, v.unit, unit) : '-';
      });
      detail = `${byCorner.join('  ')} ${unit === 'psi' ? 'PSI' : 'bar'}`;
    } else if (form === 'coldTemps' || form === 'hotTemps') {
      const corners = CORNERS.filter((c) => mine.some((v) => v.corner === c)).map((c) => {
        const points = POINTS.map((p) => {
          const v = mine.find((x) => x.corner === c && x.point === p);
          return v && v.value !== null ? String(v.value) : '-';
        });
        return `${labels.corner(c)} ${points.join(' ')}`;
      });
      detail = `${corners.join('  ')} °C`;
    } else if (form === 'sparkPlug') {
      const v = mine[0]!;
      const mixture = v.text_value ? labels.mixture(v.text_value) : '';
      const marks = (v.marks ?? []).map((m) => labels.mark(m)).join(', ');
      detail = mixture && marks ? `${mixture} - ${marks}` : mixture || marks;
    } else if (form === 'note') {
      detail = mine[0]!.text_value ?? '';
    } else {
      detail = mine.map((v) => measureText(v, labels)).join('  ');
    }
    rows.push({ form, detail });
  }
  return rows;
}

// Live entries by reading time, then entry time, then id; missing times last.
export function orderEntries(entries: Entry[]): Entry[] {
  const key = (e: Entry) => [e.reading_time ?? '\uffff', String(e.groups.facts.value?.entered_at ?? '\uffff'), e.id] as const;
  return [...entries].sort((a, b) => {
    const ka = key(a);
    const kb = key(b);
    for (let i = 0; i < 3; i++) if (ka[i] !== kb[i]) return ka[i]! < kb[i]! ? -1 : 1;
    return 0;
  });
}

// A body is sent again unchanged (same edit id) only when the try got no answer, a 429 or a
// server error; any other answer from 400 to 499 means the next try is a new edit.
export function keepsEditId(status: number | null): boolean {
  return status === null || status === 429 || status >= 500;
}
