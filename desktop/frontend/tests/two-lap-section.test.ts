import { describe, expect, it } from 'vitest';
import { advance, START, toggle, type ClockState } from '../src/lib/replay/clock';
import {
  acceptLayout,
  DEFAULT_LAYOUT,
  LAYOUT_KEY,
  makeSection,
  pastSectionExit,
  readLayout,
  SEAM_NOTICE,
  sectionTimeline,
  topDistanceAt,
  writeLayout,
  type LapPair,
} from '../src/lib/replay/pair-timeline';
import { steadyPair } from './support/lap-pair';
import { rowMessage } from '../src/screens/compare/row-message';

const pair: LapPair = steadyPair;

describe('section from a chart segment', () => {
  it.each([
    { name: 'distance range inside the lap', range: { start: 100, end: 200 }, axis: 'distance' as const, want: { from: 100, to: 200, entry: [10, 10], exit: [20, 25] } },
    { name: 'reversed ends are put in order', range: { start: 200, end: 100 }, axis: 'distance' as const, want: { from: 100, to: 200, entry: [10, 10], exit: [20, 25] } },
    { name: 'distance beyond the pair is clamped', range: { start: -50, end: 150 }, axis: 'distance' as const, want: { from: 0, to: 150, entry: [0, 0], exit: [15, 17.5] } },
    { name: 'time axis ends become top-lap distances', range: { start: 10, end: 20 }, axis: 'time' as const, want: { from: 100, to: 200, entry: [10, 10], exit: [20, 25] } },
  ])('$name', ({ range, axis, want }) => {
    const r = makeSection(pair, range, axis);
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(r.section).toMatchObject({ ...want, axis });
  });

  it.each([
    { name: 'a time range reaching into the lap before', range: { start: -3, end: 10 }, axis: 'time' as const },
    { name: 'a time range reaching into the lap after', range: { start: 30, end: 44 }, axis: 'time' as const },
    { name: 'a range wholly beyond the pair collapses to nothing', range: { start: 500, end: 600 }, axis: 'distance' as const },
    { name: 'a zero-length range', range: { start: 150, end: 150 }, axis: 'distance' as const },
    { name: 'a non-finite end', range: { start: Number.NaN, end: 150 }, axis: 'distance' as const },
  ])('$name shows the seam notice', ({ range, axis }) => {
    expect(makeSection(pair, range, axis)).toEqual({ ok: false, notice: SEAM_NOTICE });
  });

  it('refuses a range whose row time does not increase across it', () => {
    const stalled: LapPair = { ...pair, points: pair.points.map((p) => (p.distance_m === 200 ? { ...p, comparison_s: 10 } : p)) };
    expect(makeSection(stalled, { start: 100, end: 200 }, 'distance')).toEqual({ ok: false, notice: SEAM_NOTICE });
  });

  it('refuses a range outside a row’s own matched coverage', () => {
    const gap = [[[0, 40]], [[0, 12], [30, 45]]] as const;
    expect(makeSection(pair, { start: 100, end: 200 }, 'distance', gap)).toEqual({ ok: false, notice: SEAM_NOTICE });
    expect(makeSection(pair, { start: 0, end: 100 }, 'distance', gap).ok).toBe(true);
  });
});

describe('section timeline', () => {
  const r = makeSection(pair, { start: 100, end: 200 }, 'distance');
  if (!r.ok) throw new Error('the section must build');
  const tl = sectionTimeline(pair, r.section);

  it('lasts the longer row and lets the faster row wait at its exit', () => {
    expect(tl.duration).toBe(15);
    expect(tl.rowTimes(0)).toEqual([10, 10]);
    expect(tl.rowTimes(12)).toEqual([20, 22]);
    expect(tl.rowRates(12)).toEqual([0, 1]);
    expect(pastSectionExit(r.section, 0, 12)).toBe(true);
    expect(pastSectionExit(r.section, 1, 12)).toBe(false);
    expect(pastSectionExit(r.section, 1, 15)).toBe(true);
  });

  it('counts the delta from the entry at the top row’s distance', () => {
    expect(tl.delta(0)).toBe(0);
    expect(tl.delta(5)).toBeCloseTo(2.5);
    expect(tl.delta(15)).toBe(5);
  });

  it('maps row times back only inside the section', () => {
    expect(tl.clockOf(1, 20)).toBe(10);
    expect(tl.clockOf(0, 5)).toBeNull();
    expect(tl.clockOf(0, 21)).toBeNull();
  });

  it('gives the charts the top lap’s distance at its time', () => {
    expect(topDistanceAt(pair, 15)).toBe(150);
    expect(topDistanceAt(pair, 99)).toBe(400);
  });
});

describe('section loop on the clock', () => {
  const playing = (time: number): ClockState => ({ ...START, time, isPlaying: true, isActive: true });
  it.each([
    { name: 'runs inside the loop', from: 1, dt: 0.1, want: 1.1, plays: true },
    { name: 'passing the end wraps into the loop', from: 14.9, dt: 0.2, want: 0.1, plays: true },
    { name: 'a long frame still advances at most 250 ms', from: 14.9, dt: 3, want: 0.15, plays: true },
  ])('$name', ({ from, dt, want, plays }) => {
    const next = advance(playing(from), dt, 15, [0, 15]);
    expect(next.time).toBeCloseTo(want);
    expect(next.isPlaying).toBe(plays);
  });

  it('stops at the end without a loop', () => {
    const next = advance(playing(14.9), 0.2, 15);
    expect(next).toMatchObject({ time: 15, isPlaying: false });
  });

  it('play at the loop end restarts at the loop start', () => {
    const at = { ...START, time: 15 };
    expect(toggle(at, 20, [2, 15])).toMatchObject({ time: 2, isPlaying: true });
    expect(toggle(at, 20, null)).toMatchObject({ time: 15, isPlaying: true });
  });
});

describe('stored workspace layout', () => {
  it.each([
    { name: 'nothing stored', value: null, want: DEFAULT_LAYOUT },
    { name: 'both inside their ranges', value: { analytics: 25, map: 45 }, want: { analytics: 25, map: 45 } },
    { name: 'analytics too wide keeps the map', value: { analytics: 66, map: 30 }, want: { analytics: 40, map: 30 } },
    { name: 'map too short keeps the analytics', value: { analytics: 60, map: 19.9 }, want: { analytics: 60, map: 25 } },
    { name: 'text numbers are not numbers', value: { analytics: '50', map: '30' }, want: DEFAULT_LAYOUT },
    { name: 'a non-object', value: 7, want: DEFAULT_LAYOUT },
  ])('$name', ({ value, want }) => {
    expect(acceptLayout(value)).toEqual(want);
  });

  it('reads through broken JSON and writes what it accepts', () => {
    const store = new Map<string, string>([[LAYOUT_KEY, '{not json']]);
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    expect(readLayout(storage)).toEqual(DEFAULT_LAYOUT);
    writeLayout(storage, { analytics: 50, map: 99 });
    expect(JSON.parse(store.get(LAYOUT_KEY)!)).toEqual({ analytics: 50, map: 25 });
    expect(readLayout(storage)).toEqual({ analytics: 50, map: 25 });
  });
});

describe('the sentence of a two-lap row', () => {
  const says = (key: string) => `<${key}>`;
  const codec = 'This video cannot play on this computer: its picture is HAP, which the video player here cannot decode.';
  const none = { lapUnreadable: false, withoutVideo: false, playerError: null, undecodable: false, playFailure: null };
  it.each([
    { name: 'a lap that could not be read, before all else', facts: { ...none, lapUnreadable: true, playerError: 'x', playFailure: 'y' }, want: '<lapUnreadable>' },
    { name: 'nothing for a lap without a video (its body says so)', facts: { ...none, withoutVideo: true, playFailure: 'y' }, want: null },
    { name: 'the fixed sentence for a video that could not be opened', facts: { ...none, playerError: 'The video file could not be opened.' }, want: '<videoUnreadable>' },
    { name: 'the codec for a picture this computer cannot decode', facts: { ...none, playerError: codec, undecodable: true }, want: codec },
    { name: 'why Play did not start', facts: { ...none, playFailure: 'The video did not start: the video player here held it still for 6 s. Press Play to try again.' }, want: 'The video did not start: the video player here held it still for 6 s. Press Play to try again.' },
    { name: 'nothing while all is well', facts: none, want: null },
  ])('$name', ({ facts, want }) => {
    expect(rowMessage(facts, says)).toBe(want);
  });
});
