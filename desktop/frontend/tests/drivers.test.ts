import { describe, expect, it } from 'vitest';
import { COUNTRY_CODES, countryName, nationalityText, searchCountries } from '../src/screens/drivers/countries';
import { codeEditBody } from '../src/screens/drivers/driver-page';
import {
  ageGroupFromBirth,
  canSave,
  chartModel,
  driverBody,
  emptyForm,
  erasedParts,
  formOf,
  joinWithAnd,
  librarySentence,
  needsGuardian,
  normaliseCode,
  offeredFields,
  readWeight,
  sameNameOf,
  weightCell,
  weightDue,
  type DriverDetails,
  type DriverForm,
} from '../src/lib/drivers/model';

const at = (iso: string) => new Date(iso);

describe('age group from a date of birth', () => {
  it.each([
    ['2012-02-29', '2026-03-01T12:00:00Z', '14_to_17'],
    ['2012-02-29', '2026-02-28T12:00:00Z', 'under_14'],
    // In a leap year the 29 February birthday is on its own day.
    ['2014-02-29', '2028-02-29T12:00:00Z', null],
    ['2012-02-29', '2028-02-28T12:00:00Z', '14_to_17'],
    ['2008-02-29', '2026-02-28T12:00:00Z', '14_to_17'],
    ['2008-02-29', '2026-03-01T12:00:00Z', 'adult'],
    ['2008-06-15', '2026-06-15T00:00:00Z', 'adult'],
    ['2008-06-15', '2026-06-14T23:59:59Z', '14_to_17'],
    ['2030-01-01', '2026-01-01T00:00:00Z', null],
    ['2012-13-01', '2026-01-01T00:00:00Z', null],
    ['not a date', '2026-01-01T00:00:00Z', null],
  ])('%s on %s gives %s', (born, now, want) => {
    expect(ageGroupFromBirth(born, at(now))).toBe(want);
  });

  it('counts the day in UTC, not in the local zone', () => {
    // Already 1 March in Madrid, still 28 February in UTC.
    expect(ageGroupFromBirth('2012-02-29', at('2026-03-01T00:30:00+01:00'))).toBe('under_14');
  });
});

describe('the weight reminder', () => {
  it.each([
    ['2025-12-31', '2026-03-30', false], // 2 months and 30 days
    ['2025-12-30', '2026-03-30', true], // 3 calendar months
    ['2026-01-30', '2026-04-29', false],
    ['2026-01-29', '2026-04-29', true],
    ['2026-03-01', '2026-03-01', false],
    [null, '2026-03-01', true],
  ])('a reading of %s is due on %s: %s', (on, today, due) => {
    expect(weightDue(on, today)).toBe(due);
  });

  it('shows no weight for a minor, "hidden" when body values are not shown', () => {
    const base = { id: 'd', name: 'Ana', latest_weight_kg: 61.25, latest_weight_on: '2026-03-01', body_values_shown: true };
    expect(weightCell({ ...base, age_group: '14_to_17' }, '2026-03-02')).toEqual({ kind: 'none' });
    expect(weightCell({ ...base, age_group: 'adult', body_values_shown: false }, '2026-03-02')).toEqual({ kind: 'hidden' });
    expect(weightCell({ ...base, age_group: 'adult', latest_weight_kg: null }, '2026-03-02')).toEqual({ kind: 'none' });
    expect(weightCell({ ...base, age_group: 'adult' }, '2026-03-02')).toEqual({ kind: 'weight', text: '61.3 kg', due: false });
    expect(weightCell({ ...base, age_group: 'adult', latest_weight_on: null }, '2026-03-02')).toMatchObject({ due: true });
  });

  it.each([
    ['72.5', 72.5],
    ['72,5', 72.5],
    ['', null],
    ['0', null],
    ['-3', null],
    ['abc', null],
    ['1e3', null],
  ])('reads the typed weight %j as %s', (text, want) => {
    expect(readWeight(text)).toBe(want);
  });

  it('places the readings by date and weight inside the margins', () => {
    const model = chartModel(
      [
        { id: 'b', recorded_on: '2026-02-01', weight_kg: 70 },
        { id: 'a', recorded_on: '2026-01-01', weight_kg: 72 },
        { id: 'c', recorded_on: null, weight_kg: 90 },
      ],
      480,
      140,
      24,
    );
    expect(model).toEqual({ min: 70, max: 72, points: [{ x: 24, y: 24 }, { x: 456, y: 116 }] });
    expect(chartModel([], 480, 140, 24)).toBeNull();
  });
});

describe('the driver form', () => {
  it.each([
    // group, body shown, photo shown, new → height, photo and bio
    ['adult', true, true, true, { height: true, photoAndBio: true }],
    [null, true, true, true, { height: false, photoAndBio: true }],
    [null, true, true, false, { height: true, photoAndBio: true }],
    ['14_to_17', true, true, false, { height: false, photoAndBio: true }],
    ['under_14', true, true, false, { height: false, photoAndBio: false }],
    ['adult', false, false, false, { height: false, photoAndBio: false }],
  ] as const)('group %s, body %s, photo %s, new %s offers %j', (group, body, photo, isNew, want) => {
    expect(offeredFields(group, body, photo, isNew)).toEqual(want);
  });

  it.each([
    ['under_14', null, true, true],
    ['under_14', 'adult', false, true],
    ['under_14', 'under_14', false, false],
    ['14_to_17', 'adult', false, false],
    [null, null, true, false],
  ] as const)('choosing %s over stored %s (new %s) asks the guardian: %s', (chosen, stored, isNew, want) => {
    expect(needsGuardian(chosen, stored, isNew)).toBe(want);
  });

  it('cannot save a new driver without a name, or without a date of birth and a group', () => {
    const now = at('2026-03-01T12:00:00Z');
    const named: DriverForm = { ...emptyForm(), firstName: 'Ana' };
    expect(canSave({ ...emptyForm(), firstName: '  ', ageGroup: 'adult' }, true, false, now)).toBe(false);
    expect(canSave(named, true, false, now)).toBe(false);
    expect(canSave(named, false, false, now)).toBe(true);
    expect(canSave({ ...named, dateOfBirth: '1990-05-01' }, true, false, now)).toBe(true);
    expect(canSave({ ...named, ageGroup: 'under_14' }, true, true, now)).toBe(false);
    expect(canSave({ ...named, ageGroup: 'under_14', guardian: true }, true, true, now)).toBe(true);
  });

  it('sends blanks as null, offered fields only, and the group the date of birth gives', () => {
    const form: DriverForm = {
      ...emptyForm(),
      firstName: ' Ana ',
      middleNames: ' ',
      nationalities: ['PT'],
      license: 'Other',
      licenseOther: ' Rotax ',
      dateOfBirth: '2000-01-01',
      height: '165',
      photoUrl: '',
      bio: 'Fast',
      ageGroup: 'under_14',
    };
    const now = at('2026-03-01T12:00:00Z');
    expect(driverBody(form, { height: true, photoAndBio: true }, { guardianNeeded: false, isNew: true }, now)).toEqual({
      first_name: 'Ana',
      middle_names: null,
      last_name: null,
      nationalities: ['PT'],
      license_type: 'Rotax',
      date_of_birth: '2000-01-01',
      height_cm: 165,
      photo_url: null,
      bio: 'Fast',
      age_group: 'adult',
      on_same_name: 'ask',
    });
    const edit = driverBody({ ...form, code: 'ANA' }, { height: false, photoAndBio: false }, { guardianNeeded: false, isNew: false, storedCode: 'ACO' }, now);
    expect(edit).not.toHaveProperty('height_cm');
    expect(edit).not.toHaveProperty('photo_url');
    expect(edit).not.toHaveProperty('on_same_name');
    expect(edit.short_name).toBe('ANA');
    expect(driverBody({ ...form, code: 'ACO' }, { height: false, photoAndBio: false }, { guardianNeeded: false, isNew: false, storedCode: 'ACO' }, now)).not.toHaveProperty('short_name');
    expect(driverBody({ ...form, ageGroup: 'under_14', dateOfBirth: null, guardian: true }, { height: false, photoAndBio: false }, { guardianNeeded: true, isNew: true }, now)).toMatchObject({
      age_group: 'under_14',
      guardian_confirmed: true,
    });
  });

  it('keeps a date of birth the answer held back when the field stays blank', () => {
    // A driver whose body values are hidden comes without the stored date of birth.
    const form = formOf({ id: 'd', name: 'Ana Costa', first_name: 'Ana', age_group: 'adult', date_of_birth: null, body_values_shown: false });
    const body = driverBody(form, { height: false, photoAndBio: false }, { guardianNeeded: false, isNew: false, birthWithheld: true });
    expect(body).not.toHaveProperty('date_of_birth');
    expect(body.age_group).toBe('adult');
    expect(driverBody({ ...form, dateOfBirth: '1999-01-02' }, { height: false, photoAndBio: false }, { guardianNeeded: false, isNew: false, birthWithheld: true }).date_of_birth).toBe('1999-01-02');
  });

  it('reads a stored license that is no preset as "Other" with its text', () => {
    expect(formOf({ id: 'd', name: 'A', license_type: 'FIA Grade C' })).toMatchObject({ license: 'Other', licenseOther: 'FIA Grade C' });
    expect(formOf({ id: 'd', name: 'A', license_type: 'National' })).toMatchObject({ license: 'National', licenseOther: '' });
  });

  it('upper-cases a code and keeps three characters', () => {
    expect(normaliseCode('fay')).toBe('FAY');
    expect(normaliseCode('abcd')).toBe('ABC');
  });

  it('lists what saving with a lower group erases', () => {
    const details: DriverDetails = {
      id: 'd',
      name: 'Ana',
      body_value_counts: { photo_url: true, bio: false, height: true, weight_readings: 3, session_driver_weights: 1 },
      erase_by_answer: {
        under_14: { body_values: true, photo_and_bio: true },
        '14_to_17': { body_values: true, photo_and_bio: false },
        adult: { body_values: false, photo_and_bio: false },
      },
    };
    expect(erasedParts(details, 'adult')).toEqual([]);
    expect(erasedParts(details, '14_to_17')).toEqual([{ kind: 'height' }, { kind: 'weights', count: 3 }, { kind: 'sessionWeights', count: 1 }]);
    expect(erasedParts(details, 'under_14').map((p) => p.kind)).toEqual(['photo', 'height', 'weights', 'sessionWeights']);
    expect(erasedParts(null, 'under_14')).toEqual([]);
    expect(joinWithAnd(['a'], 'and')).toBe('a');
    expect(joinWithAnd(['a', 'b', 'c'], 'and')).toBe('a, b and c');
  });

  it('reads the same-name answer of a create', () => {
    const answer = {
      error: 'A driver named Ana Costa exists.',
      same_name: { driver_id: 'd1', name: 'Ana Costa', merged_into_name: null },
      with_identifier: { first_name: 'Ana', middle_names: null, last_name: 'Costa (2)' },
    };
    expect(sameNameOf(409, answer)).toEqual({
      sentence: 'A driver named Ana Costa exists.',
      driverId: 'd1',
      name: 'Ana Costa',
      withIdentifier: { first_name: 'Ana', middle_names: null, last_name: 'Costa (2)' },
    });
    expect(sameNameOf(409, { ...answer, with_identifier: null })?.withIdentifier).toBeNull();
    expect(sameNameOf(409, { error: 'A driver with this name already exists.' })).toBeNull();
    expect(sameNameOf(422, answer)).toBeNull();
  });

  it('sends a new code with the profile, leaving out values that are not shown and accepted', () => {
    const driver: DriverDetails = {
      id: 'd',
      name: 'Ana Costa',
      first_name: 'Ana',
      last_name: 'Costa',
      height_cm: null,
      photo_url: null,
      bio: null,
      body_values_shown: false,
      body_values_accepted: true,
      photo_and_bio_shown: true,
      photo_and_bio_accepted: true,
    };
    const body = codeEditBody(driver, 'ACO');
    expect(body).not.toHaveProperty('height_cm');
    expect(body).toMatchObject({ first_name: 'Ana', last_name: 'Costa', photo_url: null, bio: null, short_name: 'ACO' });
  });
});

describe('countries', () => {
  it('knows the 249 codes and shows an unknown code as itself', () => {
    expect(COUNTRY_CODES).toHaveLength(249);
    expect(new Set(COUNTRY_CODES).size).toBe(249);
    expect(countryName('PT')).toBe('Portugal');
    expect(countryName('XK')).toBe('XK');
    expect(nationalityText(['PT', 'ES'])).toBe('Portugal · Spain');
    expect(nationalityText([])).toBe('-');
  });

  it('lists at most eight matches, leaving out the chosen ones', () => {
    expect(searchCountries('a', [])).toHaveLength(8);
    expect(searchCountries('portu', [])).toEqual(['PT']);
    expect(searchCountries('portu', ['PT'])).toEqual([]);
    expect(searchCountries('  ', [])).toEqual([]);
  });
});

describe('the library sentences', () => {
  it('shows a known sentence in the interface language and any other as it came', () => {
    const translate = (key: string) => `<${key}>`;
    expect(librarySentence('Tick the box for a driver under 14 to save.', translate)).toBe('<tickUnder14>');
    expect(librarySentence('Sign in once on the Cloud screen to add drivers on this computer.', translate)).toBe('<signInDrivers>');
    expect(librarySentence('The code ABC is already used by another driver.', translate)).toBe('The code ABC is already used by another driver.');
  });
});
