import { describe, expect, it } from 'vitest';
import { readShiftEntry, readShiftSessions, SHIFT_READ_FAILED, shiftReadError } from '@/lib/map/gps-shifts';

describe('reading the sessions\' GPS shifts', () => {
  it('keeps a failed session as its error beside the good ones', async () => {
    const read = (id: string) =>
      id === 'bad' ? Promise.reject(new Error('Session not found')) : Promise.resolve(readShiftEntry({ gps_offset_lat: 0.001, gps_offset_lon: 0, gps_shift_track: { lat: 0, lon: 0.002 } }));
    const got = await readShiftSessions(['good', 'bad'], read);
    expect([...got.entries.keys()]).toEqual(['good']);
    expect(got.entries.get('good')?.own).toEqual({ lat: 0.001, lon: 0 });
    expect([...got.errors]).toEqual([['bad', 'Session not found']]);
  });

  it.each<[string, unknown, string]>([
    ['the answer\'s text', new Error('The library is busy.'), 'The library is busy.'],
    ['an empty message', new Error(''), SHIFT_READ_FAILED],
    ['a blank message', new Error('  '), SHIFT_READ_FAILED],
    ['not an error', 'boom', SHIFT_READ_FAILED],
  ])('a failure with %s reads as its sentence', (_name, error, sentence) => {
    expect(shiftReadError(error)).toBe(sentence);
  });

  it('reads nothing for no sessions', async () => {
    const got = await readShiftSessions([], () => Promise.reject(new Error('never')));
    expect(got.entries.size).toBe(0);
    expect(got.errors.size).toBe(0);
  });
});
