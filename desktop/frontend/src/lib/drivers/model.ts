// The rules of the drivers pages that do not need React: age groups from a date of birth, the
// weight reminder, which body and photo fields a form offers, and the bodies it sends.
import { decimalPoint } from '@/lib/format/locale-numbers';
import { isLeapYear, parseIso } from '@/lib/dates/dates';
import type { DriverCard, DriverDetails, WeightReading } from '@/lib/backend/people';

export type { DriverCard, DriverDetails, WeightReading };

export type AgeGroup = 'under_14' | '14_to_17' | 'adult';
export const AGE_GROUPS: readonly AgeGroup[] = ['under_14', '14_to_17', 'adult'];

export function isAgeGroup(value: unknown): value is AgeGroup {
  return value === 'under_14' || value === '14_to_17' || value === 'adult';
}

export function isMinor(group: AgeGroup | null | undefined): boolean {
  return group === 'under_14' || group === '14_to_17';
}

// The UTC calendar day of an instant: the age group follows the library's own day.
export function utcDay(now: Date): { year: number; month: number; day: number } {
  return { year: now.getUTCFullYear(), month: now.getUTCMonth() + 1, day: now.getUTCDate() };
}

// Whole years since a "YYYY-MM-DD" birth date at today's UTC date; null for a date that is not
// valid or lies ahead. A 29 February birthday counts from 1 March in years that are not leap.
export function ageInYears(dateOfBirth: string | null | undefined, now: Date = new Date()): number | null {
  if (!dateOfBirth) return null;
  const born = parseIso(dateOfBirth);
  if (!born) return null;
  const today = utcDay(now);
  let birthdayMonth = born.month;
  let birthdayDay = born.day;
  if (born.month === 2 && born.day === 29 && !isLeapYear(today.year)) {
    birthdayMonth = 3;
    birthdayDay = 1;
  }
  let years = today.year - born.year;
  if (today.month < birthdayMonth || (today.month === birthdayMonth && today.day < birthdayDay)) years -= 1;
  return years < 0 ? null : years;
}

export function ageGroupFromBirth(dateOfBirth: string | null | undefined, now: Date = new Date()): AgeGroup | null {
  const years = ageInYears(dateOfBirth, now);
  if (years === null) return null;
  if (years < 14) return 'under_14';
  if (years < 18) return '14_to_17';
  return 'adult';
}

// Calendar months from a reading's day to today, one less while today's day of the month is
// still before the reading's.
export function monthsSince(recordedOn: string, today: string): number | null {
  const from = parseIso(recordedOn);
  const to = parseIso(today);
  if (!from || !to) return null;
  let months = (to.year - from.year) * 12 + (to.month - from.month);
  if (to.day < from.day) months -= 1;
  return months;
}

export const WEIGHT_DUE_MONTHS = 3;

// A reading without a date is always due: nobody can tell how old it is.
export function weightDue(recordedOn: string | null | undefined, today: string): boolean {
  if (!recordedOn) return true;
  const months = monthsSince(recordedOn, today);
  return months === null || months >= WEIGHT_DUE_MONTHS;
}

export function formatKg(kg: number): string {
  return `${decimalPoint(kg.toFixed(1))} kg`;
}

export type WeightCell = { kind: 'none' } | { kind: 'hidden' } | { kind: 'weight'; text: string; due: boolean };

export function weightCell(driver: DriverCard, today: string): WeightCell {
  if (isMinor(isAgeGroup(driver.age_group) ? driver.age_group : null)) return { kind: 'none' };
  if (driver.body_values_shown === false) return { kind: 'hidden' };
  const kg = driver.latest_weight_kg;
  if (typeof kg !== 'number' || !Number.isFinite(kg)) return { kind: 'none' };
  return { kind: 'weight', text: formatKg(kg), due: weightDue(driver.latest_weight_on, today) };
}

// A driver code as typed: upper-cased, at most three characters.
export function normaliseCode(text: string): string {
  return [...text.toUpperCase()].slice(0, 3).join('');
}

export interface Offers {
  height: boolean;
  photoAndBio: boolean;
}

// Which body and photo fields the form offers for the chosen group. A new driver is offered a
// height only once the group is known to be adult.
export function offeredFields(group: AgeGroup | null, bodyShown: boolean, photoShown: boolean, isNew: boolean): Offers {
  const heightGroup = group === 'adult' || (group === null && !isNew);
  return { height: heightGroup && bodyShown, photoAndBio: group !== 'under_14' && photoShown };
}

// Whether the form must carry the guardian's agreement: a move to under 14 from another stored
// group, or a new driver under 14.
export function needsGuardian(chosen: AgeGroup | null, stored: AgeGroup | null, isNew: boolean): boolean {
  if (chosen !== 'under_14') return false;
  return isNew || stored !== 'under_14';
}

export type ErasePart =
  | { kind: 'photo' }
  | { kind: 'bio' }
  | { kind: 'height' }
  | { kind: 'weights'; count: number }
  | { kind: 'sessionWeights'; count: number };

// What saving with the chosen group would erase of the values the driver holds.
export function erasedParts(details: DriverDetails | null, group: AgeGroup | null): ErasePart[] {
  if (!details || !group) return [];
  const rule = details.erase_by_answer?.[group];
  const counts = details.body_value_counts;
  if (!rule || !counts) return [];
  const parts: ErasePart[] = [];
  if (rule.photo_and_bio) {
    if (counts.photo_url) parts.push({ kind: 'photo' });
    if (counts.bio) parts.push({ kind: 'bio' });
  }
  if (rule.body_values) {
    if (counts.height) parts.push({ kind: 'height' });
    if ((counts.weight_readings ?? 0) > 0) parts.push({ kind: 'weights', count: counts.weight_readings ?? 0 });
    if ((counts.session_driver_weights ?? 0) > 0) parts.push({ kind: 'sessionWeights', count: counts.session_driver_weights ?? 0 });
  }
  return parts;
}

// "a, b and c".
export function joinWithAnd(parts: readonly string[], and: string): string {
  if (parts.length <= 1) return parts.join('');
  return `${parts.slice(0, -1).join(', ')} ${and} ${parts[parts.length - 1]}`;
}

export const LICENSE_PRESETS = ['Club / Regional', 'National', 'International'] as const;
export const LICENSE_OTHER = 'Other';

export interface DriverForm {
  firstName: string;
  middleNames: string;
  lastName: string;
  nationalities: string[];
  // A preset, "Other" or "" for none.
  license: string;
  licenseOther: string;
  dateOfBirth: string | null;
  height: string;
  photoUrl: string;
  bio: string;
  ageGroup: AgeGroup | null;
  guardian: boolean;
  code: string;
}

export function emptyForm(): DriverForm {
  return {
    firstName: '',
    middleNames: '',
    lastName: '',
    nationalities: [],
    license: '',
    licenseOther: '',
    dateOfBirth: null,
    height: '',
    photoUrl: '',
    bio: '',
    ageGroup: null,
    guardian: false,
    code: '',
  };
}

export function formOf(driver: DriverCard): DriverForm {
  const license = driver.license_type ?? '';
  const preset = license === '' || (LICENSE_PRESETS as readonly string[]).includes(license);
  return {
    firstName: driver.first_name ?? driver.name ?? '',
    middleNames: driver.middle_names ?? '',
    lastName: driver.last_name ?? '',
    nationalities: [...(driver.nationalities ?? [])],
    license: preset ? license : LICENSE_OTHER,
    licenseOther: preset ? '' : license,
    dateOfBirth: driver.date_of_birth ?? null,
    height: typeof driver.height_cm === 'number' ? String(driver.height_cm) : '',
    photoUrl: driver.photo_url ?? '',
    bio: driver.bio ?? '',
    ageGroup: isAgeGroup(driver.age_group) ? driver.age_group : null,
    guardian: false,
    code: driver.short_name ?? '',
  };
}

// The group that counts: the date of birth's when it gives one, else the user's choice.
export function effectiveGroup(form: DriverForm, now: Date = new Date()): AgeGroup | null {
  return ageGroupFromBirth(form.dateOfBirth, now) ?? form.ageGroup;
}

function orNull(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

export function licenseValue(form: DriverForm): string | null {
  if (form.license === LICENSE_OTHER) return orNull(form.licenseOther);
  return form.license === '' ? null : form.license;
}

export function canSave(form: DriverForm, isNew: boolean, guardianNeeded: boolean, now: Date = new Date()): boolean {
  if (form.firstName.trim() === '') return false;
  if (isNew && effectiveGroup(form, now) === null) return false;
  if (guardianNeeded && !form.guardian) return false;
  return true;
}

// The JSON body of a create or an edit. Height, photo link and biography go only when offered,
// so a hidden or refused value is never sent as a clearing null.
export function driverBody(
  form: DriverForm,
  offers: Offers,
  // `birthWithheld`: the answer held back the stored date of birth (body values hidden), so a
  // blank field says nothing about it and must not clear it.
  options: { guardianNeeded: boolean; storedCode?: string | null; isNew: boolean; birthWithheld?: boolean },
  now: Date = new Date(),
): Record<string, unknown> {
  const body: Record<string, unknown> = {
    first_name: form.firstName.trim(),
    middle_names: orNull(form.middleNames),
    last_name: orNull(form.lastName),
    nationalities: [...form.nationalities],
    license_type: licenseValue(form),
  };
  const birth = form.dateOfBirth && form.dateOfBirth !== '' ? form.dateOfBirth : null;
  if (birth !== null || !options.birthWithheld) body.date_of_birth = birth;
  if (offers.height) {
    const height = Number(form.height.trim());
    body.height_cm = form.height.trim() !== '' && Number.isFinite(height) ? height : null;
  }
  if (offers.photoAndBio) {
    body.photo_url = orNull(form.photoUrl);
    body.bio = orNull(form.bio);
  }
  body.age_group = effectiveGroup(form, now);
  if (options.guardianNeeded) body.guardian_confirmed = form.guardian;
  if (!options.isNew) {
    const code = form.code.trim();
    if (code !== (options.storedCode ?? '') && code !== '') body.short_name = code;
  } else {
    body.on_same_name = 'ask';
  }
  return body;
}

// The answer to a create that met a live driver of the same name.
export interface SameName {
  sentence: string;
  driverId: string;
  name: string;
  withIdentifier: { first_name: string | null; middle_names: string | null; last_name: string | null } | null;
}

export function sameNameOf(status: number, body: unknown): SameName | null {
  if (status !== 409 || !body || typeof body !== 'object') return null;
  const b = body as { error?: unknown; same_name?: unknown; with_identifier?: unknown };
  const same = b.same_name as { driver_id?: unknown; name?: unknown } | null | undefined;
  if (!same || typeof same.driver_id !== 'string' || typeof same.name !== 'string') return null;
  const w = b.with_identifier as Record<string, unknown> | null | undefined;
  const text = (v: unknown) => (typeof v === 'string' ? v : null);
  return {
    sentence: typeof b.error === 'string' ? b.error : '',
    driverId: same.driver_id,
    name: same.name,
    withIdentifier: w && typeof w === 'object' ? { first_name: text(w.first_name), middle_names: text(w.middle_names), last_name: text(w.last_name) } : null,
  };
}

export function composeName(parts: { first_name: string | null; middle_names: string | null; last_name: string | null }): string {
  return [parts.first_name, parts.middle_names, parts.last_name].filter((p): p is string => !!p && p.trim() !== '').join(' ');
}

export function isCodeError(sentence: string): boolean {
  const s = sentence.toLowerCase();
  return s.includes('already used') || s.includes('already in use');
}

// The local calendar day of an instant, for the "Created" columns.
export function localDayOf(instant: string | null | undefined): string | null {
  if (!instant) return null;
  const at = new Date(instant);
  if (Number.isNaN(at.getTime())) return null;
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${String(at.getFullYear()).padStart(4, '0')}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

export function kartProfileBody(fields: Record<'name' | 'chassis' | 'engine' | 'class' | 'notes', string>): Record<string, string> {
  const body: Record<string, string> = {};
  for (const [key, value] of Object.entries(fields)) if (value.trim() !== '') body[key] = value.trim();
  return body;
}

// A typed weight in kg: a positive finite number, or null.
export function readWeight(text: string): number | null {
  const trimmed = text.trim().replace(',', '.');
  if (trimmed === '' || !/^\d+(\.\d+)?$/.test(trimmed)) return null;
  const kg = Number(trimmed);
  return Number.isFinite(kg) && kg > 0 ? kg : null;
}

export interface ChartModel {
  points: { x: number; y: number }[];
  min: number;
  max: number;
}

// The readings with a date placed by date across and by weight up, oldest first; null when no
// reading has a date.
export function chartModel(readings: readonly WeightReading[], width: number, height: number, margin: number): ChartModel | null {
  const dated = readings
    .filter((r): r is WeightReading & { recorded_on: string } => !!r.recorded_on && parseIso(r.recorded_on) !== null && Number.isFinite(r.weight_kg))
    .map((r) => ({ day: Date.parse(`${r.recorded_on}T00:00:00Z`), kg: r.weight_kg }))
    .sort((a, b) => a.day - b.day);
  if (dated.length === 0) return null;
  const min = Math.min(...dated.map((d) => d.kg));
  const max = Math.max(...dated.map((d) => d.kg));
  const first = dated[0]!.day;
  const last = dated[dated.length - 1]!.day;
  const spanX = width - 2 * margin;
  const spanY = height - 2 * margin;
  const points = dated.map((d) => ({
    x: last === first ? width / 2 : margin + ((d.day - first) / (last - first)) * spanX,
    y: max === min ? height / 2 : margin + (1 - (d.kg - min) / (max - min)) * spanY,
  }));
  return { points, min, max };
}

// The library's own sentences on sign-in, age, privacy and a driver or kart profile that is not
// there, shown in the interface language;
// any other sentence is shown as it came.
const LIBRARY_SENTENCES: Record<string, string> = {
  'Sign in once on the Cloud screen to add drivers on this computer.': 'signInDrivers',
  'Sign in once on the Cloud screen to add kart profiles on this computer.': 'signInKarts',
  'Tick the box for a driver under 14 to save.': 'tickUnder14',
  'Photo links, biographies, heights and weights cannot be entered for now.': 'valuesHidden',
  'Choose the age group of this driver first.': 'chooseGroup',
  'Velmora holds no height, weight, photo link or biography for a driver under 14.': 'under14',
  'Velmora holds no height or weight for a driver under 18.': 'under18',
  'Driver not found': 'driverNotFound',
  'Kart profile not found': 'kartNotFound',
};

export function librarySentence(sentence: string, translate: (key: string) => string): string {
  const key = LIBRARY_SENTENCES[sentence.trim()];
  return key ? translate(key) : sentence;
}
