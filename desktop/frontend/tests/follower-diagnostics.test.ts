import { describe, expect, it } from 'vitest';
import { countCheck, countSeek, diagnosticLines, NO_DIAGNOSTICS, type FollowerDiagnostics } from '../src/lib/replay/video-sync';

type Check = { nowMs: number; expected: number | null; playing: boolean; speed: number };

function run(checks: Check[]): FollowerDiagnostics {
  return checks.reduce(countCheck, NO_DIAGNOSTICS);
}

describe('target jumps', () => {
  it.each([
    { name: 'a steady run at 1x', checks: [{ nowMs: 0, expected: 10, playing: true, speed: 1 }, { nowMs: 3000, expected: 13, playing: true, speed: 1 }], jumps: 0, last: null },
    { name: 'a steady run at 2x', checks: [{ nowMs: 0, expected: 10, playing: true, speed: 2 }, { nowMs: 3000, expected: 16, playing: true, speed: 2 }], jumps: 0, last: null },
    { name: '1.5 s off is still no jump', checks: [{ nowMs: 0, expected: 10, playing: true, speed: 1 }, { nowMs: 1000, expected: 12.5, playing: true, speed: 1 }], jumps: 0, last: null },
    { name: 'forward by 5 s', checks: [{ nowMs: 0, expected: 10, playing: true, speed: 1 }, { nowMs: 1000, expected: 16, playing: true, speed: 1 }], jumps: 1, last: 5 },
    { name: 'back by 4 s', checks: [{ nowMs: 0, expected: 10, playing: true, speed: 1 }, { nowMs: 1000, expected: 7, playing: true, speed: 1 }], jumps: 1, last: -4 },
    { name: 'a speed change in between counts none', checks: [{ nowMs: 0, expected: 10, playing: true, speed: 1 }, { nowMs: 1000, expected: 20, playing: true, speed: 2 }], jumps: 0, last: null },
    { name: 'paused before counts none', checks: [{ nowMs: 0, expected: 10, playing: false, speed: 1 }, { nowMs: 1000, expected: 20, playing: true, speed: 1 }], jumps: 0, last: null },
    { name: 'paused now counts none', checks: [{ nowMs: 0, expected: 10, playing: true, speed: 1 }, { nowMs: 1000, expected: 20, playing: false, speed: 1 }], jumps: 0, last: null },
    { name: 'no expected time counts none', checks: [{ nowMs: 0, expected: null, playing: true, speed: 1 }, { nowMs: 1000, expected: 20, playing: true, speed: 1 }], jumps: 0, last: null },
    {
      name: 'two jumps keep the last',
      checks: [
        { nowMs: 0, expected: 10, playing: true, speed: 1 },
        { nowMs: 1000, expected: 20, playing: true, speed: 1 },
        { nowMs: 2000, expected: 18, playing: true, speed: 1 },
      ],
      jumps: 2,
      last: -3,
    },
  ])('$name', ({ checks, jumps, last }) => {
    const d = run(checks);
    expect(d.checks).toBe(checks.length);
    expect(d.jumps).toBe(jumps);
    if (last === null) expect(d.lastJump).toBeNull();
    else expect(d.lastJump).toBeCloseTo(last, 9);
  });
});

describe('seeks and the shown lines', () => {
  it('counts seeks with the error that caused the last one', () => {
    const d = countSeek(countSeek(NO_DIAGNOSTICS, 0.42), -1.234);
    expect(d.seeks).toBe(2);
    expect(d.lastSeekError).toBeCloseTo(-1.234, 9);
    expect(countSeek(NO_DIAGNOSTICS, NaN).lastSeekError).toBeNull();
  });

  it('writes the three lines', () => {
    const d = { ...countSeek(NO_DIAGNOSTICS, -0.456), jumps: 1, lastJump: 4.96, checks: 7 };
    expect(diagnosticLines({ expected: 12.345, actual: 12.5, status: 'synced', d })).toEqual([
      'target 12.35s  actual 12.50s  err 0.15s',
      'seeks 1 (last -0.46s)  jumps 1 (last 5.0s)',
      'checks 7  status synced',
    ]);
  });

  it('writes dashes before anything happened', () => {
    expect(diagnosticLines({ expected: null, actual: 0, status: 'unsynced', d: NO_DIAGNOSTICS })).toEqual([
      'target -s  actual 0.00s  err -s',
      'seeks 0 (last -s)  jumps 0 (last -s)',
      'checks 0  status unsynced',
    ]);
  });
});
