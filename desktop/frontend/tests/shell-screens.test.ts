import { describe, expect, it } from 'vitest';
import { GestureDetector, inputPlatform, nativeStepper, readNativeStep, type HistoryTarget } from '../src/app/history-input';
import { Catalogue, consoleFailureSink } from '../src/lib/i18n/catalogue';
import { importedSerials, loggerDateIso, megabytes, preselect, progressFraction, skipReason, sortKey, type LoggerSession } from '../src/screens/devices/model';
import { appVersionText, backSession, compatWarning, makeTooLong, minimum, normaliseMake, readMakes, sameMake, serverRelease } from '../src/screens/settings/model';
import type { ServerCompat } from '../src/lib/backend/types';

function session(path: string, v: Partial<LoggerSession> = {}): LoggerSession {
  return { path, filename: `${path}.xrk`, date: '3/5/2025', time: '10:00:00', lap_count: 6, best_lap_ms: 61234, size_bytes: 500_000, already_in_library: false, ...v };
}

describe('devices: skip reasons', () => {
  it.each([
    ['already in the library first', { already_in_library: true, filename: 'x.hrz', size_bytes: 10 }, 'alreadyHere'],
    ['an hrz file in any case', { filename: 'A_0001.HRZ' }, 'downloadedBefore'],
    ['a 40,000-byte file', { size_bytes: 40_000 }, 'tooSmall'],
    ['an unknown size is no reason', { size_bytes: 0 }, null],
    ['no best lap', { best_lap_ms: null }, 'noLapTime'],
    ['one lap', { lap_count: 1 }, 'oneLap'],
    ['an unknown lap count is no reason', { lap_count: null }, null],
    ['64,000 bytes is enough', { size_bytes: 64_000 }, null],
  ] as const)('%s', (_name, v, reason) => {
    expect(skipReason(session('a', v))).toBe(reason);
  });
});

describe('devices: preselection', () => {
  it('pads the logger date and hour so that the newest sort first', () => {
    expect(loggerDateIso('3/5/2025')).toBe('2025-05-03');
    expect(loggerDateIso('2025-05-03')).toBeNull();
    expect(sortKey(session('a', { date: '3/5/2025', time: '9:05:00' }))).toBe('2025-05-03 09:05:00');
  });

  it('selects the 5 newest of 8 and leaves 3', () => {
    const days = ['1/5/2025', '2/5/2025', '3/5/2025', '10/5/2025', '11/5/2025', '12/5/2025', '20/5/2025', '9/5/2025'];
    const rows = days.map((date, i) => session(`s${i}`, { date }));
    rows.push(session('small', { size_bytes: 40_000, date: '30/5/2025' }));
    const { selected, more } = preselect(rows);
    expect([...selected]).toEqual(['s6', 's5', 's4', 's3', 's7']);
    expect(more).toBe(3);
  });

  it('keeps the logger order between equal start times', () => {
    const rows = [session('b'), session('a'), session('c')];
    expect([...preselect(rows).selected]).toEqual(['b', 'a', 'c']);
  });
});

describe('devices: sizes, progress and serials', () => {
  it('writes megabytes of a million bytes with one decimal', () => {
    expect(megabytes(1_250_000)).toBe('1.3');
    expect(megabytes(0)).toBe('0.0');
  });
  it('knows no fraction without an announced size', () => {
    expect(progressFraction({ path: 'p', phase: 'downloading', received: 10, expected: 0 })).toBeNull();
    expect(progressFraction({ path: 'p', phase: 'downloading', received: 30, expected: 20 })).toBe(1);
  });
  it('lists each logger that imported once, in report order', () => {
    expect(
      importedSerials([
        { outcome: 'duplicate', device_id: '9' },
        { outcome: 'imported', device_id: '7' },
        { outcome: 'imported', device_id: '8' },
        { outcome: 'imported', device_id: '7' },
      ]),
    ).toEqual(['7', '8']);
  });
  it('says "is" for one more session and "are" for several', () => {
    const t = Catalogue.build('en', consoleFailureSink(() => {}));
    expect(t.t('shell.devices.preselected', { k: '5', count: 1, countText: '1' })).toBe(
      'The 5 newest sessions are selected. 1 more is not in the library yet; tick them to download them too.',
    );
    expect(t.t('shell.devices.preselected', { k: '5', count: 3, countText: '3' })).toContain('3 more are not in the library yet');
  });
});

describe('settings: tyre makes', () => {
  it('normalises blanks and compatibility forms', () => {
    expect(normaliseMake('  Le   Cont \t Kart ')).toBe('Le Cont Kart');
    expect(normaliseMake('ＭＧ')).toBe('MG');
    expect(sameMake('Le Cont', '  le  CONT ')).toBe(true);
  });
  it('refuses a name longer than 100 code points, not UTF-16 units', () => {
    expect(makeTooLong('a'.repeat(100))).toBe(false);
    expect(makeTooLong('a'.repeat(101))).toBe(true);
    expect(makeTooLong('😀'.repeat(100))).toBe(false);
  });
  it('reads only a list of texts', () => {
    expect(readMakes({ makes: ['Vega', 'MG'] })).toEqual(['Vega', 'MG']);
    expect(readMakes({ makes: ['Vega', 3] })).toBeNull();
    expect(readMakes(['Vega'])).toBeNull();
  });
  it('links back only to a plain session id', () => {
    expect(backSession('session=abc_1-2')).toBe('abc_1-2');
    expect(backSession('session=a%2Fb')).toBeNull();
    expect(backSession('session=' + 'a'.repeat(65))).toBeNull();
    expect(backSession('')).toBeNull();
  });
});

describe('settings: version rows', () => {
  const compat = (v: Partial<ServerCompat>): ServerCompat => ({ state: 'ok', serverRelease: '3.1.0', minRelease: '3.0.0', minDesktop: '2.0.0', revision: 1, ...v });
  it('shows the front end commit and the dev mark', () => {
    expect(appVersionText({ version: '2.18.0', commit: 'ffffffff', dev: true }, '0123456789abcdef0123456789abcdef01234567')).toBe('2.18.0 (01234567) Dev');
    expect(appVersionText(null, 'x')).toBe('-');
  });
  it('tells none, unknown and a release apart', () => {
    expect(serverRelease(null).kind).toBe('loading');
    expect(serverRelease(compat({ serverRelease: 'none' })).kind).toBe('none');
    expect(serverRelease(compat({ serverRelease: null })).kind).toBe('unknown');
    expect(minimum(null, false).kind).toBe('unknown');
    expect(minimum('none', false).kind).toBe('none');
  });
  it('warns about the side that is too old', () => {
    expect(compatWarning(compat({ state: 'app_too_old', minDesktop: '2.20.0' }), '2.18.0')).toEqual({ kind: 'appTooOld', app: '2.18.0', min: '2.20.0' });
    expect(compatWarning(compat({ state: 'app_too_old', minDesktop: 'none' }), '2.18.0')).toBeNull();
    expect(compatWarning(compat({ state: 'too_old', serverRelease: '2.9.0', minRelease: '3.0.0' }), null)).toEqual({ kind: 'serverTooOld', server: '2.9.0', min: '3.0.0' });
  });
});

describe('history input: gestures', () => {
  const free = () => false;
  it('is "other" on Linux', () => {
    expect(inputPlatform('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit', 'Linux x86_64')).toBe('other');
    expect(inputPlatform('Mozilla/5.0 (Macintosh; Intel Mac OS X)', 'MacIntel')).toBe('macos');
    expect(inputPlatform('Mozilla/5.0 (Windows NT 10.0)', 'Win32')).toBe('windows');
  });
  it('takes one step for one long swipe, and a new one only after 800 ms', () => {
    const d = new GestureDetector();
    const steps: (string | null)[] = [];
    for (let t = 0; t < 600; t += 16) steps.push(d.wheel(t, -30, 0, 0, free));
    expect(steps.filter(Boolean)).toEqual(['back']);
    // The same movement within the ignore time takes nothing, also after a pause.
    expect(d.wheel(700, -200, 0, 0, free)).toBeNull();
    expect(d.wheel(1500, 200, 0, 0, free)).toBe('forward');
  });
  it('never navigates on a diagonal or vertical scroll', () => {
    const d = new GestureDetector();
    const steps: (string | null)[] = [];
    for (let t = 0; t < 300; t += 16) steps.push(d.wheel(t, 40, 35, 0, free));
    expect(steps.filter(Boolean)).toEqual([]);
    const v = new GestureDetector();
    expect([v.wheel(0, 10, 200, 0, free), v.wheel(10, 300, 0, 0, free)]).toEqual([null, null]);
  });
  it('scales lines and pages and ignores a blocked gesture', () => {
    const lines = new GestureDetector();
    expect(lines.wheel(0, 8, 0, 1, free)).toBe('forward');
    const blocked = new GestureDetector();
    expect(blocked.wheel(0, 500, 0, 0, () => true)).toBeNull();
    expect(blocked.wheel(100, 500, 0, 0, free)).toBeNull();
  });
});

describe('history input: the shell\'s steps', () => {
  function history(index: number, max: number) {
    const h = { index, max, taken: [] as string[] };
    const target: HistoryTarget = {
      canGoBack: () => h.index > 0,
      canGoForward: () => h.index < h.max,
      back: () => (h.taken.push('back'), h.index--),
      forward: () => (h.taken.push('forward'), h.index++),
    };
    return { h, target };
  }
  it('drops a button or swipe step repeated within 300 ms, and greys a step with nowhere to go', () => {
    const { h, target } = history(2, 2);
    const lines: string[] = [];
    const step = nativeStepper({} as Window, target, (l) => lines.push(l));
    expect(step({ step: 'back', source: 'button', x: null, y: null }, 1000)).toBe('taken');
    expect(step({ step: 'back', source: 'swipe', x: null, y: null }, 1200)).toBe('duplicate');
    expect(step({ step: 'back', source: 'button', x: null, y: null }, 1600)).toBe('taken');
    expect(step({ step: 'back', source: 'button', x: null, y: null }, 2000)).toBe('greyed');
    expect(h.taken).toEqual(['back', 'back']);
    expect(lines[0]).toBe('native step=back source=button at=- under=- -> taken');
    expect(lines[3]).toBe('native step=back source=button at=- under=- -> greyed');
  });
  it('reads only well-formed payloads', () => {
    expect(readNativeStep({ step: 'forward', source: 'scroll', x: 10.5, y: 3 })).toEqual({ step: 'forward', source: 'scroll', x: 10.5, y: 3 });
    expect(readNativeStep({ step: 'up', source: 'scroll' })).toBeNull();
    expect(readNativeStep({ step: 'back', source: 'button', x: null, y: null })).toEqual({ step: 'back', source: 'button', x: null, y: null });
  });
});
