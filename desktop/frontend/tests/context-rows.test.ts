import { describe, expect, it } from 'vitest';
import { cachedLapReads, mergeContextRows, readRowTrace, traceLine, traceReach, type TelemetryRow } from '../src/lib/replay/context-rows';
import { extendTimeline, pairTimeline } from '../src/lib/replay/pair-timeline';

const T0 = Date.parse('2026-05-02T10:00:00Z');

// `count` rows every `step` seconds from `from` seconds after T0, walking north.
function rows(from: number, count: number, step = 1, as: 'time' | 'time_ms' = 'time'): TelemetryRow[] {
  return Array.from({ length: count }, (_, i) => {
    const ms = T0 + (from + i * step) * 1000;
    return { ...(as === 'time' ? { time: new Date(ms).toISOString() } : { time_ms: ms }), gps_lat: 45 + (from + i * step) * 1e-5, gps_lon: 9 };
  });
}

// Five 20-second laps back to back; lap n starts at (n - 1) * 20 s.
const laps = [1, 2, 3, 4, 5].map((n) => ({ id: `l${n}`, lap_number: n, lap_time_ms: 20000 }));
const lapRows = (n: number) => rows((n - 1) * 20, 20);

function reader(failing: string[] = []) {
  const asked: string[] = [];
  const read = (id: string) => {
    asked.push(id);
    if (failing.includes(id)) return Promise.reject(new Error('Failed to fetch telemetry'));
    return Promise.resolve(lapRows(Number(id.slice(1))));
  };
  return { asked, read };
}

describe('which neighbouring laps a row reads', () => {
  it.each([
    { name: 'five seconds each way take one lap each side', picked: 3, before: 5, after: 5, want: ['l3', 'l2', 'l4'] },
    { name: 'thirty seconds before take two laps', picked: 3, before: 30, after: 0, want: ['l3', 'l1', 'l2'] },
    { name: 'context 0/0 reads the picked lap alone', picked: 3, before: 0, after: 0, want: ['l3'] },
    { name: 'the first lap has no lap before it', picked: 1, before: 10, after: 5, want: ['l1', 'l2'] },
    { name: 'the last lap has no lap after it', picked: 5, before: 5, after: 30, want: ['l5', 'l4'] },
    { name: 'a value outside the choices counts as 5', picked: 3, before: 99, after: Number.NaN, want: ['l3', 'l2', 'l4'] },
  ])('$name', async ({ picked, before, after, want }) => {
    const { asked, read } = reader();
    const got = await readRowTrace(laps, { id: `l${picked}`, lap_number: picked }, before, after, read);
    expect(got.state).toBe('ready');
    expect([...asked].sort()).toEqual([...want].sort());
  });

  it('keeps taking laps whose time is missing or negative, as they add nothing', async () => {
    const odd = [
      { id: 'l1', lap_number: 1, lap_time_ms: 20000 },
      { id: 'l2', lap_number: 2, lap_time_ms: -5000 },
      { id: 'l3', lap_number: 3, lap_time_ms: null },
      { id: 'l4', lap_number: 4, lap_time_ms: 20000 },
    ];
    const { asked, read } = reader();
    await readRowTrace(odd, { id: 'l4', lap_number: 4 }, 5, 0, read);
    expect([...asked].sort()).toEqual(['l1', 'l2', 'l3', 'l4']);
  });
});

describe('failed reads', () => {
  it('skips a neighbour that fails and leaves a hole where it would have been', async () => {
    const { read } = reader(['l2']);
    const got = await readRowTrace(laps, { id: 'l3', lap_number: 3 }, 30, 5, read);
    if (got.state !== 'ready' || !got.trace) throw new Error('no trace');
    expect(got.skipped).toEqual(['l2']);
    // Lap 1 (kept from -30 s, its rows end at -21 s), nothing of lap 2, lap 3, lap 4's first 5 s.
    expect(got.trace.coverage).toEqual([
      [-30, -21],
      [0, 24],
    ]);
    expect(traceReach(got.trace)).toEqual([30, 5]);
    const base = pairTimeline(
      {
        reference_span_s: 19,
        comparison_span_s: 19,
        points: [
          { distance_m: 0, reference_s: 0, comparison_s: 0, delta_s: 0 },
          { distance_m: 400, reference_s: 19, comparison_s: 19, delta_s: 0 },
        ],
      },
      'start',
    );
    if (!base.ok) throw new Error(base.problem);
    const x = extendTimeline(base.timeline, [30, 0], [5, 0], [got.trace.coverage, null]);
    expect(x.start).toBe(-30);
    expect(x.available(0, -25)).toBe(true);
    expect(x.available(0, -10)).toBe(false);
    expect(x.rowRates(-10)).toEqual([0, 0]);
    expect(x.available(0, 22)).toBe(true);
  });

  it('fails the row when its own lap cannot be read, whatever the neighbours do', async () => {
    const { read } = reader(['l3']);
    expect(await readRowTrace(laps, { id: 'l3', lap_number: 3 }, 5, 5, read)).toEqual({ state: 'failed' });
  });

  it('places nothing when no row of the picked lap has a time', async () => {
    const got = await readRowTrace(laps, { id: 'l3', lap_number: 3 }, 5, 5, (id) => Promise.resolve(id === 'l3' ? [{ gps_lat: 45, gps_lon: 9 }] : lapRows(2)));
    expect(got).toEqual({ state: 'ready', trace: null, skipped: [] });
    expect(traceReach(null)).toEqual([0, 0]);
  });

  it('reads a lap once for the workspace and tries a failed one again', async () => {
    let calls = 0;
    let fail = true;
    const read = cachedLapReads(() => {
      calls++;
      return fail ? Promise.reject(new Error('offline')) : Promise.resolve({ data: rows(0, 2) });
    });
    await expect(read('a')).rejects.toThrow('offline');
    fail = false;
    expect(await read('a')).toHaveLength(2);
    await read('a');
    expect(calls).toBe(2);
  });
});

describe('placing context rows on the picked lap', () => {
  it('puts them on the picked time base through wall time and keeps only the wanted seconds', () => {
    const trace = mergeContextRows(rows(40, 20), [rows(20, 20, 1, 'time_ms'), rows(60, 20)], 5, 3)!;
    const times = trace.points.map((p) => p.t);
    expect(times[0]).toBe(-5);
    expect(times[times.length - 1]).toBe(22);
    expect([trace.first, trace.last]).toEqual([0, 19]);
    expect(trace.selected).toEqual([[0, 19]]);
    expect(trace.coverage).toEqual([[-5, 22]]);
  });

  it('keeps the picked row where a neighbour has a row at the same time', () => {
    const neighbour = rows(15, 6).map((r) => ({ ...r, gps_lon: 10 }));
    const trace = mergeContextRows(rows(20, 5), [neighbour], 5, 0)!;
    const at0 = trace.points.filter((p) => Math.abs(p.t) < 1e-9);
    expect(at0).toHaveLength(1);
    expect(at0[0]).toMatchObject({ picked: true, lon: 9 });
  });

  it.each([
    // 0.1 s rows allow a 1 s gap (the floor); a 1.5 s gap splits.
    { name: 'a gap above one second in 10 Hz rows', context: rows(-3, 10, 0.1), pickedStep: 0.1, want: 2 },
    // 2 s rows allow 8 s: the 5 s gap to the picked lap stays one stretch.
    { name: 'a 5 s gap next to a 2 s logger', context: rows(-15, 6, 2), pickedStep: 0.1, want: 1 },
  ])('$name', ({ context, pickedStep, want }) => {
    const trace = mergeContextRows(rows(0, 50, pickedStep), [context], 30, 0)!;
    expect(trace.coverage).toHaveLength(want);
  });

  it('breaks the map line where the row has no rows', () => {
    const trace = mergeContextRows(rows(40, 20), [rows(20, 5), rows(60, 20)], 30, 5)!;
    const drawn = traceLine(trace);
    expect(trace.coverage).toHaveLength(2);
    expect(drawn.breaks).toEqual([5]);
    expect(drawn.times[5]).toBe(0);
    expect(drawn.line).toHaveLength(drawn.times.length);
  });
});
