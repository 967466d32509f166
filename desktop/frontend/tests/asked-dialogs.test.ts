import { describe, expect, it } from 'vitest';
import { answerGroup, answersBody, canSaveAnswers, driversToAsk, emptyAnswer, refusedDriver, type AgeAnswer, type AskedDriver } from '../src/app/age-question-model';
import { alignPath, attachEntries, recordingDay, type AttachSession } from '../src/screens/library/attach-model';

const NOW = new Date('2026-12-27T12:00:00Z');

function driver(id: string, dateOfBirth: string | null = null): AskedDriver {
  return { id, name: `Driver ${id}`, dateOfBirth, details: null };
}

function answer(over: Partial<AgeAnswer>): AgeAnswer {
  return { dateOfBirth: null, choice: null, guardian: false, birthInvalid: false, ...over };
}

describe('the age question', () => {
  it('asks only about drivers without an age group', () => {
    const list = [
      { id: 'a', name: 'A', age_group: null },
      { id: 'b', name: 'B', age_group: 'adult' },
      { id: 'c', name: 'C' },
      { id: 'd', name: 'D', age_group: 'under_14' },
      { name: 'no id' },
    ];
    expect(driversToAsk(list).map((d) => d.id)).toEqual(['a', 'c']);
    expect(driversToAsk({ error: 'x' })).toEqual([]);
  });

  it('takes the group from the date of birth when one is given, else from the choice', () => {
    const cases: { name: string; a: AgeAnswer; group: string | null }[] = [
      { name: 'choice only', a: answer({ choice: '14_to_17' }), group: '14_to_17' },
      { name: 'nothing', a: answer({}), group: null },
      { name: 'a day before the 14th birthday', a: answer({ dateOfBirth: '2012-12-28', choice: 'adult' }), group: 'under_14' },
      { name: 'on the 14th birthday', a: answer({ dateOfBirth: '2012-12-27' }), group: '14_to_17' },
      { name: 'on the 18th birthday', a: answer({ dateOfBirth: '2008-12-27', choice: 'under_14' }), group: 'adult' },
      { name: 'blank date', a: answer({ dateOfBirth: '  ', choice: 'adult' }), group: 'adult' },
      { name: 'a date ahead', a: answer({ dateOfBirth: '2027-01-01', choice: 'adult' }), group: null },
    ];
    for (const c of cases) expect(answerGroup(c.a, NOW), c.name).toBe(c.group);
  });

  it('enables Save once every row has a group and every under-14 row the tick', () => {
    const drivers = [driver('a'), driver('b')];
    const cases: { name: string; answers: Record<string, AgeAnswer>; ok: boolean }[] = [
      { name: 'no answers', answers: {}, ok: false },
      { name: 'one row open', answers: { a: answer({ choice: 'adult' }) }, ok: false },
      { name: 'both answered', answers: { a: answer({ choice: 'adult' }), b: answer({ choice: '14_to_17' }) }, ok: true },
      { name: 'under 14 without the tick', answers: { a: answer({ choice: 'adult' }), b: answer({ choice: 'under_14' }) }, ok: false },
      { name: 'under 14 with the tick', answers: { a: answer({ choice: 'adult' }), b: answer({ choice: 'under_14', guardian: true }) }, ok: true },
      { name: 'under 14 by the date, no tick', answers: { a: answer({ choice: 'adult' }), b: answer({ dateOfBirth: '2015-03-01' }) }, ok: false },
      { name: 'a date that is not one yet', answers: { a: answer({ choice: 'adult', birthInvalid: true }), b: answer({ choice: 'adult' }) }, ok: false },
    ];
    for (const c of cases) expect(canSaveAnswers(drivers, c.answers, NOW), c.name).toBe(c.ok);
    expect(canSaveAnswers([], {}, NOW)).toBe(false);
    // A stored date of birth answers the row by itself.
    expect(canSaveAnswers([driver('a', '1990-05-01')], {}, NOW)).toBe(true);
  });

  it('sends every answer at once, the date trimmed or null', () => {
    const drivers = [driver('a'), driver('b'), driver('c')];
    const body = answersBody(
      drivers,
      { a: answer({ choice: 'adult', guardian: true }), b: answer({ dateOfBirth: ' 2015-03-01 ', guardian: true }), c: answer({ dateOfBirth: '', choice: '14_to_17' }) },
      NOW,
    );
    expect(body).toEqual({
      answers: [
        { driver_id: 'a', age_group: 'adult', date_of_birth: null, guardian_confirmed: false },
        { driver_id: 'b', age_group: 'under_14', date_of_birth: '2015-03-01', guardian_confirmed: true },
        { driver_id: 'c', age_group: '14_to_17', date_of_birth: null, guardian_confirmed: false },
      ],
    });
    expect(emptyAnswer(driver('x', '2000-01-01')).dateOfBirth).toBe('2000-01-01');
  });

  it('puts a 422 on the row of the driver it names, only when that driver is asked about', () => {
    const drivers = [driver('a')];
    expect(refusedDriver(422, { error: 'Choose the age group of this driver first.', driver_id: 'a' }, drivers)).toEqual({ id: 'a', message: 'Choose the age group of this driver first.' });
    expect(refusedDriver(422, { error: 'x', driver_id: 'z' }, drivers)).toBeNull();
    expect(refusedDriver(500, { error: 'x', driver_id: 'a' }, drivers)).toBeNull();
    expect(refusedDriver(422, { error: 'x' }, drivers)).toBeNull();
  });
});

function session(id: string, date: string, time: string | null): AttachSession {
  return { id, name: id, session_date: date, session_time: time, track_name: 'Lonato', track_short_name: null, pilot: null, lap_count: 3, best_lap_time_ms: 60_000 };
}

describe('the attach dialog', () => {
  it('lists unlinked candidates first, then the other sessions, each newest first by date and time', () => {
    const candidates = [session('c-old', '2026-05-01', '10:00:00'), session('linked', '2026-05-02', '09:00:00'), session('c-new', '2026-05-02', '14:00:00')];
    const all = [
      session('s-none', '2026-06-01', null),
      session('c-old', '2026-05-01', '10:00:00'),
      session('s-late', '2026-06-01', '09:30:00'),
      session('linked', '2026-05-02', '09:00:00'),
      session('s-early', '2025-01-01', '23:00:00'),
    ];
    const entries = attachEntries(candidates, all, new Set(['linked']), '2026-05-02');
    expect(entries.map((e) => [e.session.id, e.candidate, e.sameDay])).toEqual([
      ['c-new', true, true],
      ['c-old', true, false],
      ['s-late', false, false],
      ['s-none', false, false],
      ['s-early', false, false],
    ]);
    expect(attachEntries([], [], new Set(), null)).toEqual([]);
  });

  it('marks a candidate as the same day by the recording day in its first linked zone', () => {
    // 23:30 UTC on 1 May is already 2 May in Rome.
    const recording = { id: 'r', recorded_at: '2026-05-01T23:30:00Z', linked_sessions: [{ session_id: 'x', zone: null }, { session_id: 'y', zone: 'Europe/Rome' }] };
    expect(recordingDay(recording)).toBe('2026-05-02');
    expect(recordingDay({ id: 'r', recorded_at: null })).toBeNull();
    expect(attachEntries([session('c', '2026-05-02', null)], [], new Set(), recordingDay(recording))[0]!.sameDay).toBe(true);
  });

  it('opens the align screen for the pair', () => {
    expect(alignPath('rec 1', 'ses/2')).toBe('/recordings/rec%201/align?session=ses%2F2');
  });
});
