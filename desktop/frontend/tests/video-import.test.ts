import { describe, expect, it } from 'vitest';
import { chosenRecording, codecName, coverage, initialTicks, lengthText, outcomeText, progressText, sizeText, timeLeftText, type Candidate, type PlannedRecording } from '../src/lib/video-import/model';

const candidate = (over: Partial<Candidate>): Candidate => ({ id: 's', overlap_s: 0, length_s: 600, offset_s: 0, same_driver: false, ...over });
const recording = (over: Partial<PlannedRecording>): PlannedRecording => ({
  key: 'r',
  duration_s: 600,
  size_bytes: 1,
  paths: [],
  file_names: [],
  chapter_count: 1,
  complete: true,
  candidates: [],
  ...over,
});

describe('coverage of a session', () => {
  it.each([
    ['the whole video', { overlap_s: 599.5, offset_s: 0 }, { kind: 'all' }],
    ['the first part', { overlap_s: 240, offset_s: 0 }, { kind: 'first', minutes: 4, total: 10 }],
    ['the last part', { overlap_s: 240, offset_s: -360 }, { kind: 'last', minutes: 4, total: 10 }],
    ['a middle part', { overlap_s: 240, offset_s: -120 }, { kind: 'middle', minutes: 4, total: 10 }],
    ['a few seconds, at least a minute', { overlap_s: 5, offset_s: 0 }, { kind: 'first', minutes: 1, total: 10 }],
    ['nearly all, at most total - 1', { overlap_s: 595, offset_s: 0 }, { kind: 'first', minutes: 9, total: 10 }],
  ])('%s', (_n, c, want) => expect(coverage(candidate(c), 600)).toEqual(want));
  it('of a video under a minute counts 1 of 1', () => expect(coverage(candidate({ overlap_s: 10, offset_s: 0 }), 40)).toEqual({ kind: 'first', minutes: 1, total: 1 }));
});

describe('ticks that start on', () => {
  it.each([
    ['the same driver only', recording({ driver_name: 'Ana', candidates: [candidate({ id: 'a', overlap_s: 5, same_driver: true }), candidate({ id: 'b', overlap_s: 5, driver: 'Bruno' })] }), ['a']],
    ['all when no driver was read and one driver is named', recording({ candidates: [candidate({ id: 'a', overlap_s: 5, driver: 'Ana' }), candidate({ id: 'b', overlap_s: 5, driver: 'Ana' })] }), ['a', 'b']],
    ['none with two drivers', recording({ candidates: [candidate({ id: 'a', overlap_s: 5, driver: 'Ana' }), candidate({ id: 'b', overlap_s: 5, driver: 'Bruno' })] }), []],
    ['none for a driver read that matches no session', recording({ driver_name: 'Chen', candidates: [candidate({ id: 'a', overlap_s: 5, driver: 'Ana' })] }), []],
    ['never a session without overlap', recording({ candidates: [candidate({ id: 'a', overlap_s: 0 })] }), []],
  ])('%s', (_n, r, ticks) => expect(initialTicks(r)).toEqual(ticks));
});

describe('texts of the import table', () => {
  it.each([
    [999_999_999_999, '1000.0 GB'],
    [1e12, '1.0 TB'],
    // Nothing to import, as the button counts it with every row removed.
    [0, '0.0 MB'],
    [950_000_000, '1.0 GB'],
    // A short clip in the unit that shows it, never "0.0 GB".
    [949_999_999, '950.0 MB'],
    [36_000_000, '36.0 MB'],
    [3_600_000, '3.6 MB'],
    // The megabyte starts where a clip rounds to it, as the gigabyte does.
    [950_000, '1.0 MB'],
    [949_000, '949.0 KB'],
  ])('size %s is %s', (b, text) => expect(sizeText(b)).toBe(text));
  it.each([
    // A small file's progress in the unit its table shows, never "0.0 of 0.0 GB".
    [{ phase: 'done', bytes_done: 36e6, bytes_total: 36e6 }, 'Copied file 1, 36.0 of 36.0 MB'],
    [{ phase: 'copying', bytes_done: 12e6, bytes_total: 36e6 }, 'Copying file 1, 12.0 of 36.0 MB'],
    [{ phase: 'copying', bytes_done: 0, bytes_total: 950e6 }, 'Copying file 1, 0.0 of 1.0 GB'],
    [{ phase: 'checking', bytes_done: 500e3, bytes_total: 900e3 }, 'Checking file 1, 500.0 of 900.0 KB'],
  ] as const)('progress %o reads %s', (p, text) => expect(progressText({ key: 'r', chapter_no: 1, ...p })).toBe(text));
  it('writes lengths, codecs, progress and outcomes', () => {
    expect(lengthText(90)).toBe('1:30');
    expect(lengthText(3725)).toBe('1:02:05');
    expect(codecName('hvc1')).toBe('HEVC');
    expect(codecName('avc1')).toBe('H.264');
    expect(progressText({ key: 'r', phase: 'checking', chapter_no: 2, bytes_done: 1.25e9, bytes_total: 4e9 })).toBe('Checking file 2, 1.3 of 4.0 GB');
    expect(outcomeText({ key: 'r', outcome: 'reattached' })).toBe('Already here, video restored');
    expect(outcomeText({ key: 'r', outcome: 'not_started' })).toBe('Not started');
    expect(outcomeText({ key: 'r', outcome: 'failed', error: 'disk full' })).toBe('Failed: disk full');
  });
  it.each([
    [2, 100, 1000, null],
    [10, 0, 1000, null],
    [10, 900, 1000, 'Less than a minute left.'],
    [60, 450, 1000, 'About 1 minute left.'],
    [60, 250, 1000, 'About 3 minutes left.'],
  ])('time left after %s s with %s of %s', (s, done, total, text) => expect(timeLeftText(s, done, total)).toBe(text));
  it('continues with the recording that overlaps the session most', () => {
    const recs = [recording({ key: 'a', candidates: [candidate({ id: 's1', overlap_s: 10 })] }), recording({ key: 'b', candidates: [candidate({ id: 's1', overlap_s: 50 })] })];
    const outcomes = [
      { key: 'a', outcome: 'imported', recording_id: 'ra' },
      { key: 'b', outcome: 'already_here', recording_id: 'rb' },
    ];
    expect(chosenRecording(recs, outcomes, 's1')).toBe('rb');
    expect(chosenRecording(recs, outcomes, null)).toBe('ra');
  });
});
