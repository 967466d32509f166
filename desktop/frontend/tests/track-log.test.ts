import { describe, expect, it } from 'vitest';
import {
  dayAddress,
  dayFromQuery,
  entryRows,
  keepsEditId,
  orderEntries,
  parseTypedTime,
  personTime,
  pressureIn,
  readingClock,
  detailTitle,
  creationRefused,
  shiftDay,
  type Entry,
  type Labels,
  type ReadingValue,
} from '../src/screens/track-log/model';

const labels: Labels = {
  form: (k) => k,
  short: (m) => ({ track_temp: 'Track', air_temp: 'Air', camber_fl: 'Camber FL', humidity: 'Humidity' })[m] ?? m,
  corner: (c) => c.toUpperCase(),
  mixture: (m) => ({ lean: 'Lean' })[m] ?? m,
  mark: (m) => ({ soot: 'Soot', wet: 'Wet' })[m] ?? m,
};

function value(measure: string, v: Partial<ReadingValue> = {}): ReadingValue {
  return { id: `${measure}-${v.corner ?? ''}-${v.point ?? ''}`, measure, corner: null, point: null, value: null, unit: null, text_value: null, marks: null, ...v };
}

function entry(id: string, values: ReadingValue[], readingTime: string | null = null, enteredAt = '2024-05-01T10:00:00.000Z'): Entry {
  const s = <T,>(value: T) => ({ value, stamp: null });
  return {
    id,
    record_revision: 0,
    reading_time: readingTime,
    days_left: null,
    refused: null,
    groups: { facts: s({ entered_at: enteredAt }), values: s(values), time: s(null), tag: s(null), deleted: s(false) },
  };
}

describe('typed times', () => {
  it.each([
    ['7.05 p.m.', { hours: 19, minutes: 5 }],
    ['7:05pm', { hours: 19, minutes: 5 }],
    ['12:00 am', { hours: 0, minutes: 0 }],
    ['12:30 PM', { hours: 12, minutes: 30 }],
    ['23:59', { hours: 23, minutes: 59 }],
    ['9.15 and some words', { hours: 9, minutes: 15 }],
    ['13:05 pm', null],
    ['24:00', null],
    ['7:5', null],
    ['0:10 am', null],
    ['noon', null],
  ])('%s', (text, expected) => {
    expect(parseTypedTime(text)).toEqual(expected);
  });
});

describe('the reading time', () => {
  it('is the local date and time written in UTC with that moment offset', () => {
    const { utc, offsetMinutes } = personTime('2024-05-01', 19, 5);
    const local = new Date(2024, 4, 1, 19, 5);
    expect(utc).toBe(local.toISOString());
    expect(offsetMinutes).toBe(-local.getTimezoneOffset());
  });
});

describe('days and addresses', () => {
  it('moves by calendar days and keeps today off the address', () => {
    expect(shiftDay('2024-03-01', -1)).toBe('2024-02-29');
    expect(shiftDay('2024-12-31', 1)).toBe('2025-01-01');
    expect(dayAddress('2024-05-01', '2024-05-01')).toBe('/sessions/day');
    expect(dayAddress('2024-04-30', '2024-05-01')).toBe('/sessions/day?day=2024-04-30');
  });
  it('reads the day of the address only when it is a real day from 2020 on', () => {
    expect(dayFromQuery('2024-04-30', '2024-05-01')).toBe('2024-04-30');
    for (const bad of ['2019-12-31', '2024-02-30', 'x', null]) expect(dayFromQuery(bad, '2024-05-01')).toBe('2024-05-01');
  });
});

describe('rows of an entry', () => {
  it('converts each pressure from its own stored unit', () => {
    expect(pressureIn(14.5, 'psi', 'psi')).toBe('14.5');
    expect(pressureIn(1, 'bar', 'psi')).toBe('14.5');
    expect(pressureIn(14.5037738, 'psi', 'bar')).toBe('1.00');
    const e = entry('a', [value('pressure_cold', { corner: 'fl', value: 0.7, unit: 'bar' }), value('pressure_cold', { corner: 'rr', value: 10.2, unit: 'psi' })]);
    expect(entryRows(e, 'bar', labels)).toEqual([{ form: 'coldPressures', detail: '0.70  -  -  0.70 bar' }]);
    expect(entryRows(e, 'psi', labels)[0]!.detail).toBe('10.2  -  -  10.2 PSI');
  });
  it('gives one row per form, in form order', () => {
    const e = entry('a', [
      value('note', { text_value: 'Rain later' }),
      value('track_temp', { value: 31, unit: 'c' }),
      value('camber_fl', { value: -1.5, unit: 'deg' }),
      value('tyre_temp_hot', { corner: 'fl', point: 'inner', value: 60, unit: 'c' }),
      value('tyre_temp_hot', { corner: 'fl', point: 'outer', value: 58, unit: 'c' }),
      value('spark_plug', { text_value: 'lean', marks: ['soot', 'wet'] }),
    ]);
    expect(entryRows(e, 'bar', labels)).toEqual([
      { form: 'hotTemps', detail: 'FL 60 - 58 °C' },
      { form: 'trackAir', detail: 'Track 31 °C' },
      { form: 'chassis', detail: 'Camber FL -1.5°' },
      { form: 'sparkPlug', detail: 'Lean - Soot, Wet' },
      { form: 'note', detail: 'Rain later' },
    ]);
  });
  it('orders by reading time, entry time and id, missing times last', () => {
    const ordered = orderEntries([
      entry('c', [], null),
      entry('b', [], '2024-05-01T09:00:00.000Z'),
      entry('a', [], '2024-05-01T09:00:00.000Z'),
      entry('d', [], '2024-05-01T08:00:00.000Z', '2024-05-01T11:00:00.000Z'),
    ]);
    expect(ordered.map((e) => e.id)).toEqual(['d', 'a', 'b', 'c']);
  });
});

describe('edit ids of a retried request', () => {
  it('keeps the id after no answer, a 429 or a server error only', () => {
    expect([null, 429, 500, 503].map(keepsEditId)).toEqual([true, true, true, true]);
    expect([400, 409, 422].map(keepsEditId)).toEqual([false, false, false]);
  });
});

describe('the time of a row', () => {
  const at = '2024-07-01T10:05:00.000Z';
  it.each([
    ['the computer zone with the same offset gives its abbreviation', 120, 'Europe/Madrid', '12:05 CEST'],
    ['another offset gives UTC with the signed offset', -180, 'Europe/Madrid', '07:05 UTC-03:00'],
    ['an offset of zero away from the zone is plain UTC', 0, 'Europe/Madrid', '10:05 UTC'],
    ['a zone without an abbreviation falls back to the offset', 330, 'Asia/Kolkata', '15:35 UTC+05:30'],
  ])('%s', (_name, offset, zone, expected) => {
    expect(readingClock(at, offset, 'h24', 'en', zone)).toBe(expected);
  });
  it('follows the time format and the language', () => {
    expect(readingClock(at, 120, 'h12', 'es', 'Europe/Madrid')).toBe('12:05 p. m. CEST');
  });
  it('is a dash without a time or an offset', () => {
    expect(readingClock(null, 120, 'h24', 'en', 'UTC')).toBe('-');
    expect(readingClock(at, null, 'h24', 'en', 'UTC')).toBe('-');
  });
});

describe('the detail dialog', () => {
  it('names the unit of pressures and temperatures only', () => {
    expect(detailTitle('coldPressures', 'Cold pressures', 'psi')).toBe('Cold pressures - PSI');
    expect(detailTitle('hotTemps', 'Hot tyre temperatures', 'bar')).toBe('Hot tyre temperatures - °C');
    expect(detailTitle('note', 'Note', 'bar')).toBe('Note');
  });
  it('offers no edit of a reading whose creation was refused', () => {
    const e = entry('x', [value('note', { text_value: 'a' })]);
    expect(creationRefused(e)).toBe(false);
    expect(creationRefused({ ...e, refused: { code: 'day_full', sentence: 's' } })).toBe(true);
    expect(creationRefused({ ...e, refused: { code: 'value_removed', sentence: 's' } })).toBe(false);
    const saved = { ...e, record_revision: 3, groups: { ...e.groups, facts: { value: {}, stamp: { edit_id: 'a' } } } };
    expect(creationRefused({ ...saved, refused: { code: 'edit_lost', sentence: 's' } })).toBe(false);
  });
  it('writes the corners out in the full detail of pressures', () => {
    const e = entry('x', [value('pressure_cold', { corner: 'fl', value: 0.7, unit: 'bar' })]);
    const long = { ...labels, corner: (c: string) => ({ fl: 'Front left', fr: 'Front right', rl: 'Rear left', rr: 'Rear right' })[c] ?? c };
    expect(entryRows(e, 'bar', long, true)[0]!.detail).toBe('Front left 0.70  Front right -  Rear left -  Rear right - bar');
  });
});
