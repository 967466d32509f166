import { describe, expect, it } from 'vitest';
import { clockText, createReplayClock, seekBy, START, toggle } from '../src/lib/replay/clock';
import {
  bandShapes,
  buildSessionTimeline,
  estimateTraceOffset,
  flagLaps,
  gpsLapStarts,
  nextLapTarget,
  previousLapTarget,
  sessionToTimeline,
  stripLabels,
  timelineToSession,
  type Band,
  type Sample,
} from '../src/lib/replay/timeline';
import { trackClockTexts } from '../src/lib/replay/track-clock';
import { setCurrentFormats } from '../src/lib/i18n/display-formats';

const ALL = new Set(['racing', 'out_lap', 'in_lap', 'formation', 'dnf']);

// One sample a second: an out lap of 10 s, two racing laps of 20 s and an in lap of 10 s.
function session(): { laps: { lap_number: number; lap_type: string }[]; data: Sample[] } {
  const laps = [
    { lap_number: 1, lap_type: 'out_lap', n: 10 },
    { lap_number: 2, lap_type: 'racing', n: 20 },
    { lap_number: 3, lap_type: 'racing', n: 20 },
    { lap_number: 4, lap_type: 'in_lap', n: 10 },
  ];
  const data: Sample[] = [];
  let t = 0;
  for (const l of laps) for (let i = 0; i < l.n; i++) data.push({ lap_number: l.lap_number, elapsed_s: t++, channels: { speed: 50 } });
  return { laps: laps.map(({ lap_number, lap_type }) => ({ lap_number, lap_type })), data };
}

describe('replay clock', () => {
  it.each([
    [0, '0:00.0'],
    [-3, '0:00.0'],
    [NaN, '0:00.0'],
    [65.34, '1:05.3'],
    [59.96, '1:00.0'],
    [119.95, '2:00.0'],
  ])('writes %s s as %s', (s, text) => expect(clockText(s)).toBe(text));

  it('plays again from 0 when Space is pressed at the end', () => {
    const next = toggle({ ...START, time: 30 }, 30);
    expect(next).toMatchObject({ time: 0, isPlaying: true, isActive: true, seekRevision: 1 });
  });

  it('applies a new length from the next action and leaves the time where it is until then', () => {
    const clock = createReplayClock();
    clock.setLength(60);
    clock.apply((s, l) => seekBy(s, 50, l));
    clock.setLength(30);
    expect(clock.get().time).toBe(50);
    clock.apply((s, l) => seekBy(s, 1, l));
    expect(clock.get().time).toBe(30);
  });
});

describe('whole-session timeline', () => {
  it('lays the laps end to end with one band each', () => {
    const t = buildSessionTimeline(session(), ALL);
    expect(t.length).toBe(59);
    expect(t.bands.map((b) => [b.lap, b.role, b.raceLap, b.start, b.end])).toEqual([
      [1, 'out_lap', null, 0, 9],
      [2, 'racing', 1, 10, 29],
      [3, 'racing', 2, 30, 49],
      [4, 'in_lap', null, 50, 59],
    ]);
    expect(t.points[0]!.time).toBe('2023-11-14T22:13:20.000Z');
    expect(t.points[0]!.speed).toBe(50);
  });

  it('cuts hidden out laps out and shrinks the length by their duration', () => {
    const t = buildSessionTimeline(session(), new Set(['racing', 'in_lap']));
    // 10 s of out lap gone: the first kept sample opens the timeline at 0.
    expect(t.length).toBe(49);
    expect(t.bands[0]).toMatchObject({ lap: 2, start: 0 });
    expect(t.bands[2]).toMatchObject({ lap: 4, start: 40, end: 49 });
  });

  it('draws a lap split by a hidden stretch as two bands and labels its race number once', () => {
    const data: Sample[] = [];
    const put = (lap: number, from: number, to: number) => {
      for (let t = from; t < to; t++) data.push({ lap_number: lap, elapsed_s: t });
    };
    put(1, 0, 20);
    put(9, 20, 25);
    put(1, 25, 45);
    const t = buildSessionTimeline({ laps: [{ lap_number: 1, lap_type: 'racing' }, { lap_number: 9, lap_type: 'out_lap' }], data }, new Set(['racing']));
    expect(t.bands).toHaveLength(2);
    const shapes = bandShapes(t.bands, t.length);
    expect(shapes[1]!.joinLeft).toBe(false);
    expect(stripLabels(t.bands, t.length).filter((l) => l.text === '1')).toHaveLength(1);
  });

  it('maps timeline time to session time and back through the lap starts', () => {
    const t = buildSessionTimeline(session(), new Set(['racing']));
    const starts = new Map([
      [2, 100],
      [3, 120],
    ]);
    expect(timelineToSession(5, t.bands, starts)).toBe(105);
    expect(timelineToSession(25, t.bands, starts)).toBe(125);
    expect(sessionToTimeline(125, t.bands, starts)).toBe(25);
    // Between the end of lap 2's cover (119) and lap 3's start: lap 3's band start.
    expect(sessionToTimeline(119.5, t.bands, starts)).toBe(20);
    // Before the first band's cover: its start; after every band: the last end.
    expect(sessionToTimeline(50, t.bands, starts)).toBe(0);
    expect(sessionToTimeline(500, t.bands, starts)).toBe(t.length);
    expect(timelineToSession(7, [], starts)).toBe(7);
  });
});

describe('lap buttons', () => {
  const bands: Band[] = [
    { lap: 1, role: 'racing', raceLap: 1, start: 0, end: 20 },
    { lap: 2, role: 'racing', raceLap: 2, start: 20, end: 40 },
    { lap: 3, role: 'racing', raceLap: 3, start: 40, end: 60 },
  ];
  it.each([
    ['within a second of a lap start goes to the lap before', 20.5, 0],
    ['exactly at a lap start goes to the lap before', 40, 20],
    ['later in a lap goes to its start', 25, 20],
    ['in the first lap goes to 0', 0.5, 0],
  ])('previous lap %s', (_name, time, target) => expect(previousLapTarget(time, bands)).toBe(target));

  it('next lap takes the first start after the time, none after the last', () => {
    expect(nextLapTarget(20, bands)).toBe(40);
    expect(nextLapTarget(45, bands)).toBeNull();
  });
});

describe('flags', () => {
  it.each([
    ['a race with formation and in lap', ['formation', 'racing', 'racing', 'in_lap'], { green: 2, chequered: 3 }],
    ['a practice', ['out_lap', 'racing', 'racing'], { green: null, chequered: null }],
  ])('%s', (_n, roles, flags) => {
    expect(flagLaps(roles.map((lap_type, i) => ({ lap_number: i + 1, lap_type })))).toEqual(flags);
  });
});

describe('lap starts on the GPS clock', () => {
  const samples: Sample[] = [
    { lap_number: 1, elapsed_s: 0 },
    { lap_number: 2, elapsed_s: 30 },
    { lap_number: 3, elapsed_s: 60 },
  ];
  it('takes the median of the smaller half of the lap start differences', () => {
    const trace = [
      { lap_number: 1, elapsed_s: 2 },
      { lap_number: 2, elapsed_s: 32.5 },
      { lap_number: 3, elapsed_s: 70 },
    ];
    // Differences 2, 2.5, 10: the smaller half is 2 and 2.5.
    expect(estimateTraceOffset(trace, samples)).toBe(2.25);
    expect(gpsLapStarts(trace, samples, true).get(3)).toBe(62.25);
  });
  it('with no common lap and no distance takes the starts from the trace alone', () => {
    const trace = [
      { lap_number: 7, elapsed_s: 12 },
      { lap_number: 7, elapsed_s: 11 },
    ];
    expect(estimateTraceOffset(trace, samples)).toBeNull();
    expect(gpsLapStarts(trace, samples, true)).toEqual(new Map([[7, 11]]));
  });
  it('reads the offset from rising distances', () => {
    const trace = Array.from({ length: 20 }, (_, i) => ({ lap_number: 1, elapsed_s: i + 5, dist: i * 10 }));
    const rows: Sample[] = Array.from({ length: 10 }, (_, i) => ({ lap_number: 1, elapsed_s: i, channels: { distance: i * 10 } }));
    expect(estimateTraceOffset(trace, rows)).toBe(5);
  });
});

describe('track clock', () => {
  setCurrentFormats({ dateFormat: 'ymd', timeFormat: 'h24' }, 'en');
  it('reads an offset zone as UTC, unknown', () => {
    const texts = trackClockTexts({ anchorMs: Date.UTC(2024, 4, 18, 10, 0, 0), zone: '+02:00' }, 60, 0)!;
    expect(texts.zoneLabel).toBe('UTC (track time zone unavailable)');
    expect(texts.range).toContain('10:00:00 to 10:01:00');
    expect(texts.valueText).toMatch(/10:00:00 \(UTC\)$/);
  });
  it('shows the end date and the current date for a session past midnight', () => {
    const texts = trackClockTexts({ anchorMs: Date.UTC(2024, 4, 18, 23, 50, 0), zone: 'UTC' }, 1200, 900)!;
    expect(texts.zoneLabel).toBe('Track time (UTC, UTC+00:00)');
    expect(texts.range).toMatch(/23:50:00 to .*19.*, 00:10:00$/);
    expect(texts.current).toMatch(/19.*, 00:05:00$/);
  });
});
