import { describe, expect, it } from 'vitest';
import { gapText, legendGap, kartBands, kartPhases, kartPhaseTag, progressAt, progressTable, standings, type KartPoint } from '../src/lib/replay/race';
import { contextLaps, extendTimeline, liveDeltaText, pairTimeline, playerRate, validPair, workspaceClockText, type LapPair } from '../src/lib/replay/pair-timeline';

// A kart lapping a straight 1000 m "lap" in `lapS` seconds, samples every second, laps by `dist`.
function kart(laps: { type: string }[], lapS: number): KartPoint[] {
  const out: KartPoint[] = [];
  let t = 0;
  laps.forEach((l, k) => {
    for (let i = 0; i < lapS; i++) out.push({ elapsed_s: t++, lat: 45, lon: 9, lap_number: k + 1, lap_type: l.type, dist: k * 1000 + (i / lapS) * 1000 });
  });
  return out;
}

describe('race progress', () => {
  it('counts completed race laps plus the fraction of the current one', () => {
    const t = progressTable(kart([{ type: 'racing' }, { type: 'racing' }, { type: 'racing' }], 10), 0);
    // A lap's length is its first to last sample by `dist`: 900 m here.
    expect(progressAt(t, 5).progress).toBeCloseTo(1 + 5 / 9, 6);
    expect(progressAt(t, 15.5).progress).toBeCloseTo(2 + 5.5 / 9, 6);
    expect(progressAt(t, -1)).toEqual({ progress: 0, active: false });
  });

  it('shows a kart 1.5 laps behind as one lap behind, not a time gap', () => {
    const fast = progressTable(kart([{ type: 'racing' }, { type: 'racing' }, { type: 'racing' }, { type: 'racing' }], 10), 0);
    const slow = progressTable(kart([{ type: 'racing' }, { type: 'racing' }], 20), 0);
    // At 25 s: fast at 3.5, slow at 2.25 → 1.25 behind.
    const rows = standings([fast, slow], 25, null, 0);
    expect(rows.map((r) => r.kart)).toEqual([0, 1]);
    expect(rows[1]!.lapsBehind).toBe(1);
    expect(gapText(rows[1])).toBe('+1 lap');
    expect(gapText(rows[0])).toBe('Leader');
  });

  it('keeps the previous order of two karts within the tolerance', () => {
    const a = progressTable(kart([{ type: 'racing' }, { type: 'racing' }], 10), 0);
    const b = progressTable(kart([{ type: 'racing' }, { type: 'racing' }], 10), 0.01);
    // a leads b by 0.001 lap at any time: less than 0.002, so b stays ahead when it was.
    expect(standings([a, b], 5, [1, 0], 0).map((r) => r.kart)).toEqual([1, 0]);
    expect(standings([a, b], 5, null, 0).map((r) => r.kart)).toEqual([0, 1]);
  });

  it('writes the gap with a sign and one decimal, and shows a small negative gap as 0', () => {
    expect(gapText({ kart: 1, position: 2, lapsBehind: 0, gap: 1.26, active: true })).toBe('+1.3s');
    expect(gapText({ kart: 1, position: 2, lapsBehind: 0, gap: null, active: true })).toBe('-');
    expect(gapText({ kart: 1, position: 2, lapsBehind: 0, gap: 1, active: false })).toBe('-');
  });

  it('tags a kart by its own phase', () => {
    const pts = kart([{ type: 'out_lap' }, { type: 'racing' }, { type: 'racing' }, { type: 'in_lap' }], 10);
    const phases = kartPhases(kartBands(pts, 100))!;
    expect(kartPhaseTag(phases, 105)).toBe('OUT');
    expect(kartPhaseTag(phases, 115)).toBe('L1');
    expect(kartPhaseTag(phases, 131)).toBe('FIN');
    expect(kartPhaseTag(phases, 137)).toBe('IN');
    expect(kartPhaseTag(phases, 500)).toBeNull();
  });
});

const pair: LapPair = {
  reference_span_s: 40,
  comparison_span_s: 42,
  points: [
    { distance_m: 0, reference_s: 0, comparison_s: 0, delta_s: 0 },
    { distance_m: 500, reference_s: 20, comparison_s: 21, delta_s: 1 },
    { distance_m: 1000, reference_s: 40, comparison_s: 42, delta_s: 2 },
  ],
  gate: { reference_s: 10, comparison_s: null },
};

describe('two-lap timelines', () => {
  it('from the start line runs to the longer span and holds the shorter row', () => {
    const r = pairTimeline(pair, 'start');
    if (!r.ok) throw new Error(r.problem);
    expect(r.timeline.duration).toBe(42);
    expect(r.timeline.rowTimes(41)).toEqual([40, 41]);
    expect(r.timeline.rowRates(41)).toEqual([0, 1]);
    expect(r.timeline.delta(10)).toBeCloseTo(0.5, 9);
  });
  it('from a gate the bottom lap that misses it gives the problem text', () => {
    const r = pairTimeline(pair, 'gate');
    expect(r).toEqual({ ok: false, problem: "The bottom row's lap does not cross this gate." });
    const both = pairTimeline({ ...pair, gate: { reference_s: 10, comparison_s: 11 } }, 'gate');
    if (!both.ok) throw new Error(both.problem);
    expect(both.timeline.duration).toBe(31);
    expect(both.timeline.rowTimes(5)).toEqual([15, 16]);
    expect(both.timeline.delta(10)).toBeCloseTo(0.5, 9);
  });
  it('at the same place the bottom row shows the moment at the same distance', () => {
    const r = pairTimeline(pair, 'place');
    if (!r.ok) throw new Error(r.problem);
    expect(r.timeline.rowTimes(20)).toEqual([20, 21]);
    expect(r.timeline.rowRates(10)).toEqual([1, 1.05]);
    expect(r.timeline.rowRates(40)).toEqual([0, 0]);
  });
  it('refuses a pair with fewer than two points', () => {
    expect(validPair({ ...pair, points: pair.points.slice(0, 1) })).toBe(false);
    expect(pairTimeline({ ...pair, points: [] }, 'start')).toEqual({ ok: false, problem: 'These two laps have no GPS distance to compare.' });
  });
  it.each([
    [4, 1, 4],
    [2, 1.5, 2],
    [1, 1.05, 1.05],
    [1, 0, 0],
  ])('at speed %s and row rate %s the player runs at %s', (speed, rowRate, rate) => expect(playerRate(speed, rowRate)).toBeCloseTo(rate, 9));
});

describe('context laps', () => {
  const laps = [1, 2, 3, 4, 5].map((n) => ({ id: `l${n}`, lap_number: n, lap_time_ms: 4000 }));
  it('tests the running sum before adding each lap', () => {
    // 5 s before: lap 2 (sum 0 < 5), then lap 1 (sum 4 < 5); 4 s after: lap 4 only.
    const got = contextLaps(laps, 3, 5, 4);
    expect(got.before.map((l) => l.lap_number)).toEqual([1, 2]);
    expect(got.after.map((l) => l.lap_number)).toEqual([4]);
    expect(contextLaps(laps, 3, 0, 0)).toEqual({ before: [], after: [] });
  });
  it.each([
    [null, '--'],
    [0.004, '0.00 s'],
    [-0.126, '-0.13 s'],
    [1.5, '+1.50 s'],
  ])('live delta %s reads %s', (d, text) => expect(liveDeltaText(d)).toBe(text));
  it('writes negative clock times with a minus', () => expect(workspaceClockText(-4.25)).toBe('-0:04.3'));
});

describe('context around the two laps', () => {
  const base = pairTimeline(pair, 'start');
  if (!base.ok) throw new Error(base.problem);
  it('with context 0/0 starts at 0 and ends at the longer span', () => {
    const x = extendTimeline(base.timeline, [0, 0], [0, 0]);
    expect([x.start, x.end]).toEqual([0, 42]);
  });
  it('runs both rows back before 0 and on after the end, each only as far as its context', () => {
    const x = extendTimeline(base.timeline, [5, 2], [3, 0]);
    expect([x.start, x.end]).toEqual([-5, 45]);
    expect(x.rowTimes(-3)).toEqual([-3, -3]);
    expect(x.available(0, -3)).toBe(true);
    expect(x.available(1, -3)).toBe(false);
    expect(x.rowRates(-3)).toEqual([1, 0]);
    expect(x.rowTimes(44)).toEqual([42, 44]);
    expect(x.available(1, 44)).toBe(false);
    expect(x.delta(-1)).toBeNull();
  });
});

describe('legend gap to the leader', () => {
  const row = (position: number, gap: number | null, active = true) => ({ kart: 0, position, lapsBehind: 0, gap, active });
  it.each([
    { name: 'the leader', row: row(1, null), want: { text: 'Leader', tone: 'leader' } },
    { name: 'behind by a second and a bit', row: row(2, 1.24), want: { text: '+1.2s', tone: 'behind' } },
    { name: 'a gap shown as 0 is behind', row: row(2, 0), want: { text: '+0.0s', tone: 'behind' } },
    { name: 'a negative gap is green', row: row(3, -0.75), want: { text: '-0.8s', tone: 'ahead' } },
    { name: 'no gap shows nothing', row: row(2, null), want: null },
    { name: 'an inactive kart shows nothing', row: row(1, null, false), want: null },
    { name: 'no row shows nothing', row: undefined, want: null },
  ])('$name', ({ row: r, want }) => {
    expect(legendGap(r)).toEqual(want);
  });
});
