import { describe, expect, it, vi } from 'vitest';
import { followWindow, isDoublePress, isPlainClick, pixelOfX, playheadShown, xAtPixel } from '../src/screens/compare/chart-model';
import { createPlayhead } from '../src/screens/compare/playhead';
import { clockAtChartX, extendTimeline, pairTimeline, sectionTimeline, makeSection, type LapPair } from '../src/lib/replay/pair-timeline';
import { steadyPair } from './support/lap-pair';

const pair: LapPair = { ...steadyPair, gate: { reference_s: 10, comparison_s: 10 } };

describe('a chart pixel to an axis value, zoomed or not', () => {
  it.each([
    { name: 'full view, left edge', px: 0, w: { start: 0, end: 400 }, want: 0 },
    { name: 'full view, middle', px: 250, w: { start: 0, end: 400 }, want: 200 },
    { name: 'zoomed window, middle', px: 250, w: { start: 100, end: 200 }, want: 150 },
    { name: 'zoomed window, right edge', px: 500, w: { start: 100, end: 200 }, want: 200 },
    { name: 'left of the plot clamps to 0', px: -40, w: { start: 0, end: 400 }, want: 0 },
    { name: 'right of the plot clamps to the axis end', px: 700, w: { start: 300, end: 400 }, want: 400 },
    { name: 'an empty plot maps to its start', px: 10, w: { start: 120, end: 120 }, want: 120 },
  ])('$name', ({ px, w, want }) => {
    expect(xAtPixel(px, w, 500, 400)).toBeCloseTo(want, 9);
  });

  it('goes back and forth with the pixel of a value', () => {
    const w = { start: 37.5, end: 212.25 };
    for (const x of [37.5, 80, 150.125, 212.25]) expect(xAtPixel(pixelOfX(x, w, 480), w, 480, 400)).toBeCloseTo(x, 9);
  });

  it.each([
    { name: 'inside', x: 150, want: true },
    { name: 'half a pixel left of the window', x: 100 - 0.1, want: true },
    { name: 'a pixel left of the window', x: 100 - 0.3, want: false },
    { name: 'a pixel right of the window', x: 200.3, want: false },
    { name: 'no position', x: null, want: false },
  ])('the playhead is shown: $name', ({ x, want }) => {
    // 100 units over 500 px: 0.2 per pixel.
    expect(playheadShown(x, { start: 100, end: 200 }, 500)).toBe(want);
  });
});

describe('clicks and double presses', () => {
  const press = { button: 0, shiftKey: false, ctrlKey: false, clientX: 100, clientY: 50 };
  it.each([
    { name: 'still', p: press, r: { clientX: 100, clientY: 50 }, want: true },
    { name: 'moved 7 px', p: press, r: { clientX: 107, clientY: 50 }, want: true },
    { name: 'moved 8 px is a drag', p: press, r: { clientX: 108, clientY: 50 }, want: false },
    { name: 'with Shift', p: { ...press, shiftKey: true }, r: { clientX: 100, clientY: 50 }, want: false },
    { name: 'with Ctrl', p: { ...press, ctrlKey: true }, r: { clientX: 100, clientY: 50 }, want: false },
    { name: 'another button', p: { ...press, button: 2 }, r: { clientX: 100, clientY: 50 }, want: false },
  ])('plain click: $name', ({ p, r, want }) => expect(isPlainClick(p, r)).toBe(want));

  it.each([
    { name: 'no earlier press', prev: null, next: { atMs: 100, clientX: 0, clientY: 0 }, want: false },
    { name: 'within 300 ms and 8 px', prev: { atMs: 0, clientX: 0, clientY: 0 }, next: { atMs: 300, clientX: 5, clientY: 0 }, want: true },
    { name: 'too late', prev: { atMs: 0, clientX: 0, clientY: 0 }, next: { atMs: 301, clientX: 0, clientY: 0 }, want: false },
    { name: 'too far', prev: { atMs: 0, clientX: 0, clientY: 0 }, next: { atMs: 100, clientX: 0, clientY: 8 }, want: false },
  ])('double press: $name', ({ prev, next, want }) => expect(isDoublePress(prev, next)).toBe(want));
});

describe('the zoomed view follows the playhead', () => {
  const base = { window: { start: 100, end: 200 }, maxX: 400, plotWidth: 500, playing: false, sectionLoop: false, segment: null };
  it.each([
    { name: 'paused inside the window stays', input: { position: 180 }, want: null },
    { name: 'paused beyond the window re-centres', input: { position: 250 }, want: { start: 200, end: 300 } },
    { name: 'playing past the middle re-centres', input: { position: 160, playing: true }, want: { start: 110, end: 210 } },
    { name: 'playing before the middle stays', input: { position: 140, playing: true }, want: null },
    { name: 'near the axis end stops at the end', input: { position: 390 }, want: { start: 300, end: 400 } },
    { name: 'before the window at the start stops at 0', input: { position: 20 }, want: { start: 0, end: 100 } },
    { name: 'a move of half a pixel or less is left out', input: { position: 150.1, playing: true }, want: null },
    { name: 'a looping section inside the window keeps it', input: { position: 260, playing: true, sectionLoop: true, segment: { start: 120, end: 180 } }, want: null },
    { name: 'a looping section wider than the window does not hold it', input: { position: 260, playing: true, sectionLoop: true, segment: { start: 50, end: 180 } }, want: { start: 210, end: 310 } },
  ])('$name', ({ input, want }) => {
    const got = followWindow({ ...base, ...input });
    if (want === null) expect(got).toBeNull();
    else {
      expect(got?.start).toBeCloseTo(want.start, 9);
      expect(got?.end).toBeCloseTo(want.end, 9);
    }
  });
});

describe('a chart position to the workspace clock', () => {
  const start = pairTimeline(pair, 'start');
  const gate = pairTimeline(pair, 'gate');
  if (!start.ok || !gate.ok) throw new Error('the pair builds no timeline');
  it.each([
    { name: 'start mode, time axis', x: 12.5, axis: 'time' as const, tl: start.timeline, offset: 0, want: 12.5 },
    { name: 'start mode, distance axis', x: 150, axis: 'distance' as const, tl: start.timeline, offset: 0, want: 15 },
    { name: 'start mode with 5 s of context before', x: 150, axis: 'distance' as const, tl: start.timeline, offset: -5, want: 20 },
    { name: 'gate mode counts from the top row’s crossing', x: 300, axis: 'distance' as const, tl: gate.timeline, offset: 0, want: 20 },
    { name: 'gate mode before the crossing holds at the clock start', x: 50, axis: 'distance' as const, tl: gate.timeline, offset: 0, want: 0 },
  ])('$name', ({ x, axis, tl, offset, want }) => {
    expect(clockAtChartX(x, axis, pair, tl, offset)).toBeCloseTo(want, 9);
  });

  it('maps a section from its own entry', () => {
    const s = makeSection(pair, { start: 100, end: 200 }, 'distance');
    if (!s.ok) throw new Error('no section');
    expect(clockAtChartX(150, 'distance', pair, sectionTimeline(pair, s.section), 0)).toBeCloseTo(5, 9);
  });

  it.each([
    { name: 'a non-finite place', x: NaN, axis: 'distance' as const },
    { name: 'a pair too short to map a distance', x: 100, axis: 'distance' as const, p: { ...pair, points: pair.points.slice(0, 1) } },
  ])('maps nowhere: $name', ({ x, axis, p }) => {
    expect(clockAtChartX(x, axis, p ?? pair, start.timeline, 0)).toBeNull();
  });

  it('lands the clock where the top row shows that place', () => {
    const ext = extendTimeline(start.timeline, [5, 5], [5, 5]);
    const c = clockAtChartX(250, 'distance', pair, start.timeline, ext.start);
    expect(c).not.toBeNull();
    expect(ext.rowTimes((c as number) + ext.start)[0]).toBeCloseTo(25, 9);
  });
});

describe('the playhead link', () => {
  it('passes seeks to the bound workspace only while it publishes an enabled playhead', () => {
    const link = createPlayhead();
    const seek = vi.fn();
    const step = vi.fn();
    link.bind({ seek, step });
    link.seek(10);
    expect(seek).not.toHaveBeenCalled();
    link.set({ position: 3, disabled: false, playing: false, section: false, locked: false });
    link.seek(10);
    link.step(-1);
    expect(seek).toHaveBeenCalledWith(10);
    expect(step).toHaveBeenCalledWith(-1);
    link.set({ position: 3, disabled: true, playing: false, section: false, locked: false });
    link.seek(11);
    expect(seek).toHaveBeenCalledTimes(1);
  });

  it('tells its listeners only of changes', () => {
    const link = createPlayhead();
    const heard = vi.fn();
    link.subscribe(heard);
    link.set({ position: 1, disabled: false, playing: true, section: false, locked: false });
    link.set({ position: 1, disabled: false, playing: true, section: false, locked: false });
    link.set(null);
    expect(heard).toHaveBeenCalledTimes(2);
  });
});
