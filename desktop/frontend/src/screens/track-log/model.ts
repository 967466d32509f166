// The track log page's pure rules: typed times, the reading's time at the computer's offset,
// the rows an entry gives per form, and when a request body keeps its edit id.
import { decimalPoint } from '@/lib/format/locale-numbers';
import { PSI_PER_BAR } from '@/lib/format/pressure';
import type { PressureUnit, TimeFormat } from '@/lib/backend/types';
import type { Language } from '@/lib/i18n/catalogue';
import { formatClock, formatOffset, offsetMinutes, systemZone, zoneLabel } from '@/lib/dates/times';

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
  return decimalPoint(unit === 'psi' ? (Math.round(psi * 10) / 10).toFixed(1) : (Math.round((psi / PSI_PER_BAR) * 100) / 100).toFixed(2));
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
// With `full`, pressures name their corners too (the rows' accessible names).
export function entryRows(entry: Entry, unit: PressureUnit, labels: Labels, full = false): Row[] {
  const values = entry.groups.values.value ?? [];
  const rows: Row[] = [];
  for (const form of FORM_ORDER) {
    const mine = values.filter((v) => formOf(v.measure) === form);
    if (mine.length === 0) continue;
    let detail: string;
    if (form === 'coldPressures' || form === 'hotPressures') {
      const byCorner = CORNERS.map((c) => {
        const v = mine.find((x) => x.corner === c);
        const text = v && v.value !== null ? pressureIn(v.value, v.unit, unit) : '-';
        return full ? `${labels.corner(c)} ${text}` : text;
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

// The time of a row: the reading time at the reading's own offset, in the time format, then
// the computer's zone abbreviation when that zone had the same offset at that moment, else
// "UTC" with the signed offset; "-" without a time or an offset.
export function readingClock(
  readingTime: string | null,
  offset: number | null | undefined,
  format?: TimeFormat,
  language?: Language,
  zone: string = systemZone(),
): string {
  if (!readingTime || typeof offset !== 'number' || !Number.isFinite(offset)) return '-';
  const ms = Date.parse(readingTime);
  if (Number.isNaN(ms)) return '-';
  const at = new Date(ms + offset * 60_000);
  const p = (n: number) => String(n).padStart(2, '0');
  const clock = formatClock(`${p(at.getUTCHours())}:${p(at.getUTCMinutes())}`, format, language);
  const instant = new Date(ms);
  const zoneText = offsetMinutes(instant, zone) === offset ? zoneLabel(instant, zone) : formatOffset(offset);
  return `${clock} ${zoneText}`;
}

// The offset a reading was entered at, from its facts.
export function entryOffset(entry: Entry): number | null {
  const v = entry.groups.facts.value?.utc_offset_minutes;
  return typeof v === 'number' ? v : null;
}

// The title of a reading's detail dialog: pressures and tyre temperatures name their unit.
export function detailTitle(form: FormKey, formName: string, unit: PressureUnit): string {
  if (form === 'coldPressures' || form === 'hotPressures') return `${formName} - ${unit === 'psi' ? 'PSI' : 'bar'}`;
  if (form === 'coldTemps' || form === 'hotTemps') return `${formName} - °C`;
  return formName;
}

// A reading whose creation the cloud refused takes no edit.
export function creationRefused(entry: Entry): boolean {
  return entry.refused !== null && entry.refused.code !== 'value_removed' && (entry.record_revision === 0 || entry.groups.facts.stamp === null);
}

// The refusal codes whose sentences the page writes itself, in the interface language.
export const REFUSAL_CODES: ReadonlySet<string> = new Set([
  'account_locked', 'bad_request', 'busy', 'confirm_invalid', 'corner_invalid', 'day_full', 'day_invalid', 'edit_id_reused', 'edit_lost', 'edit_too_large', 'entered_at_invalid', 'facts_fixed', 'field_not_allowed', 'group_invalid', 'marks_invalid', 'measure_repeated', 'measure_unknown', 'mixture_invalid', 'name_invalid', 'needs_newer_release', 'note_empty', 'note_second', 'offset_invalid', 'out_of_bounds', 'person_time_invalid', 'person_time_required', 'point_invalid', 'purged_reading', 'rating_empty', 'reading_changed', 'reading_missing', 'reading_not_found', 'reading_refused', 'record_exists', 'removed_values_full', 'role_invalid', 'server_refused', 'sign_in', 'tag_invalid', 'text_invalid', 'text_too_long', 'too_many_values', 'typed_fields', 'unit_invalid', 'value_id_missing', 'value_id_repeated', 'value_invalid', 'value_removed', 'value_required', 'values_empty', 'way_in_invalid',
]);

// The sentence of a refusal in the interface language when its code is known, else the
// server's own text, else the fallback.
export function refusalSentence(code: string | null | undefined, serverText: string | null | undefined, known: (code: string) => string | null, fallback: string): string {
  const mine = code ? known(code) : null;
  return mine ?? serverText ?? fallback;
}
