// The rules of the session, lap, dashboard, weather and trash pages that the screens draw from.
import { describe, expect, it } from 'vitest';
import { clampWindow, defaultChannels, elapsedTickStep, findGlitches, isLateralAcceleration, lapThirds, zoomAround } from '../src/components/charts/model';
import { attentionVisible, cardWhen, sparkline, thumbTiles, utcParts } from '../src/screens/dashboard/model';
import { rangeWindow, sectorBests, sectorCrossings, theoreticalBest, viewOf } from '../src/screens/lap/model';
import { coachingError, formatGain, panelError, sortAlerts, sortTips } from '../src/lib/analysis/model';
import { copyFrom, gearRatios, normalise, pressureBase, ratioText, sameValues, saveBody, stepPressure, stepWhole } from '../src/screens/session/setup/model';
import { clockAt } from '../src/screens/session/telemetry-model';
import { WriteQueue, describe as describeWeather, dryWetOf, isEmptyRecord, markedWithinHour, stateFromCode, suggestedSurface } from '../src/screens/session/weather/model';
import { daysLeft, replayLap, trashName, withoutFinalStop } from '../src/lib/trash/model';
import { likelyRain, rainStatus, readAddress, weatherLink } from '../src/lib/weather/model';

describe('session weather cells', () => {
  it.each([
    [0.29, 'dry'],
    [0.3, 'damp'],
    [0.99, 'damp'],
    [1, 'wet'],
    [7.59, 'wet'],
    [7.6, 'flooded'],
    [null, null],
  ] as const)('%s mm of rain suggests %s', (mm, want) => {
    expect(suggestedSurface(mm)).toBe(want);
  });

  it('stores every surface but dry as the session value "wet"', () => {
    expect(['dry', 'damp', 'wet', 'flooded'].map((s) => dryWetOf(s as 'dry'))).toEqual(['dry', 'wet', 'wet', 'wet']);
  });

  it('counts a failure mark for one hour only, and ignores an unreadable one', () => {
    const now = 10_000_000;
    expect(markedWithinHour(String(now - 3_599_999), now)).toBe(true);
    expect(markedWithinHour(String(now - 3_600_000), now)).toBe(false);
    expect(markedWithinHour('soon', now)).toBe(false);
    expect(markedWithinHour(null, now)).toBe(false);
  });

  it('reads the error codes and empty records', () => {
    expect(stateFromCode('weather_not_synced')).toBe('notInCloud');
    expect(stateFromCode('weather_offline')).toBe('offline');
    expect(stateFromCode(undefined)).toBe('none');
    expect(isEmptyRecord({ track_condition: 'dry', source: 'auto' })).toBe(true);
    expect(isEmptyRecord({ humidity: 0 })).toBe(false);
    expect(isEmptyRecord({ weather_description: 'rain' })).toBe(false);
  });

  it('labels known descriptions in any case and capitalises others', () => {
    expect(describeWeather('Light Rain')).toEqual({ key: 'lightRain' });
    expect(describeWeather('drizzle and fog')).toEqual({ text: 'Drizzle and fog' });
    expect(describeWeather('  ')).toBeNull();
  });

  it('sends queued fields together and lets a newer value of a field replace the waiting one', async () => {
    const sent: Record<string, unknown>[] = [];
    let release: (() => void) | null = null;
    const queue = new WriteQueue(async (fields) => {
      sent.push(fields);
      if (sent.length === 1) await new Promise<void>((r) => (release = r));
      return true;
    });
    const first = queue.write({ track_condition: 'wet' });
    const replaced = queue.write({ rubber_level: 'light' });
    const newer = queue.write({ rubber_level: 'heavy', track_temp_measured: 31.5 });
    await Promise.resolve();
    release!();
    expect(await first).toBe(true);
    expect(await replaced).toBe(false);
    expect(await newer).toBe(true);
    expect(sent).toEqual([{ track_condition: 'wet' }, { rubber_level: 'heavy', track_temp_measured: 31.5 }]);
  });
});

describe('set-up sheet', () => {
  it.each([
    [62, 35, '1.77'],
    [84, 12, '7.00'],
    [81, 10, '8.10'],
    [5, 8, '0.63'],
    [1, 8, '0.13'],
  ] as const)('ratio %s / %s is %s', (num, den, want) => {
    expect(ratioText(num, den)).toBe(want);
  });

  it('shows a dd2 kart’s ratio and both gear ratios, and dashes without a sprocket', () => {
    expect(gearRatios(35, 62, true)).toEqual({ ratio: '1.77', first: ratioText(62 * 81, 35 * 19), second: ratioText(62 * 77, 35 * 24) });
    expect(gearRatios(35, 62, true).first).toBe('7.55');
    expect(gearRatios(null, 62, false)).toEqual({ ratio: '-' });
  });

  it.each([
    ['empty becomes the minimum', null, 1, [50, 100], 50],
    ['inside moves by one', 60, -1, [50, 100], 59],
    ['at the top stays', 100, 1, [50, 100], 100],
    ['below moves up towards the range', 40, 1, [50, 100], 41],
    ['below never moves further away', 40, -1, [50, 100], 40],
    ['above moves down towards the range', 120, -1, [50, 100], 119],
  ] as const)('stepper: %s', (_name, value, by, range, want) => {
    expect(stepWhole(value, by, [...range] as [number, number])).toBe(want);
  });

  it.each([
    ['an empty bar cell from a 0.7 bar base', null, 0.7 * 14.5037738, 1, 'bar', 0.71],
    ['an empty psi cell from the default', null, null, 1, 'psi', 10.1],
    ['a bar value off the step goes to the next multiple', 0.655 * 14.5037738, null, 1, 'bar', 0.66],
    ['down from a psi value', 9.55, null, -1, 'psi', 9.5],
  ] as const)('pressure step: %s', (_name, psi, base, by, unit, wantInUnit) => {
    const next = stepPressure(psi, base, by, unit);
    const shown = unit === 'bar' ? next! / 14.5037738 : next!;
    expect(shown).toBeCloseTo(wantInUnit, 3);
  });

  it('does not step above the top or below zero', () => {
    expect(stepPressure(30, null, 1, 'psi')).toBe(30);
    expect(stepPressure(0, null, -1, 'psi')).toBe(0);
  });

  it('steps an empty hot cell from the cold corner, else the row’s FL, else nothing', () => {
    expect(pressureBase({ pressures_cold: { fr: 9 }, pressures_hot: { fl: 11 } }, 'hot', 'fr')).toBe(9);
    expect(pressureBase({ pressures_cold: {}, pressures_hot: { fl: 11 } }, 'hot', 'fr')).toBe(11);
    expect(pressureBase({}, 'hot', 'fr')).toBeNull();
    expect(pressureBase({ pressures_cold: { fl: 9 } }, 'cold', 'fl')).toBeNull();
  });

  it('compares values after dropping empty texts and members', () => {
    expect(sameValues({ notes: '', chassis_setup: { front_bar: '' } }, {})).toBe(true);
    expect(sameValues({ pressures_cold: { fl: 9 } }, { pressures_cold: { fl: 9, fr: null } })).toBe(true);
    expect(sameValues({ front_sprocket: 11 }, { front_sprocket: 12 })).toBe(false);
    expect(normalise({ brakes: {} }).brakes).toBeNull();
  });

  it('keeps the driver’s weight out of a save that may not keep it, and sends whole tyre sessions', () => {
    expect('driver_weight_kg' in saveBody({ driver_weight_kg: 70 }, false)).toBe(false);
    expect(saveBody({ driver_weight_kg: 70, tire_sessions: 3 }, true)).toMatchObject({ driver_weight_kg: 70, tire_sessions: 3, chain_type: null });
  });

  it('copies only into empty fields when asked, leaving the chain out on dd2 and the fuel mix on four-strokes', () => {
    const prev = { front_sprocket: 11, chain_type: '106', notes: 'old', carburetor: { main_jet: 120, fuel_mix_ratio: 32 } };
    const out = copyFrom({ front_sprocket: 12, carburetor: { main_jet: 118 } }, prev, { emptyOnly: true, dd2: true, fourStroke: true });
    expect(out.front_sprocket).toBe(12);
    expect(out.chain_type).toBeUndefined();
    expect(out.notes).toBe('old');
    expect(out.carburetor).toEqual({ main_jet: 118 });
    expect(copyFrom({ front_sprocket: 12 }, prev, { emptyOnly: false, dd2: false, fourStroke: false })).toMatchObject({ front_sprocket: 11, chain_type: '106', carburetor: { main_jet: 120, fuel_mix_ratio: 32 } });
  });
});

describe('telemetry charts', () => {
  it.each([
    [100, 10],
    [250, 30],
    [1200, 60],
    [3600, 300],
    [7200, 600],
  ] as const)('a session of %s s gets ticks every %s s', (duration, step) => {
    expect(elapsedTickStep(duration)).toBe(step);
  });

  it('offers thirds from 3 laps on, splitting 7 laps after laps 2 and 4', () => {
    expect(lapThirds(2)).toEqual([]);
    expect(lapThirds(7)).toEqual([
      [0, 1],
      [2, 3],
      [4, 6],
    ]);
  });

  const series = (n: number, f: (i: number) => number) => Array.from({ length: n }, (_, i) => f(i));
  it('marks a two-sample spike and keeps it out of the range', () => {
    // Enough samples that the two spikes lie beyond the 99th percentile.
    const xs = series(400, (i) => i * 0.1);
    const ys: (number | null)[] = series(400, (i) => 100 + (i % 10));
    ys[50] = 900;
    ys[51] = 950;
    const g = findGlitches(xs, ys, '°C');
    expect(g.marks).toEqual([{ x: (xs[50]! + xs[51]!) / 2, above: true }]);
    expect(g.range![1]).toBeLessThan(120);
    expect(g.note).toBe('2 samples above scale, max 950°C');
  });

  it('leaves a plateau of 5 samples over a second alone', () => {
    const xs = series(100, (i) => i * 0.25);
    const ys: (number | null)[] = series(100, (i) => 100 + (i % 10));
    for (let i = 40; i < 45; i++) ys[i] = 900;
    expect(findGlitches(xs, ys, '').marks).toEqual([]);
  });

  it('writes glitches on both sides as one off-scale note', () => {
    const xs = series(300, (i) => i);
    const ys: (number | null)[] = series(300, (i) => 50 + (i % 5));
    ys[10] = -400;
    ys[30] = 800.44;
    expect(findGlitches(xs, ys, ' rpm').note).toBe('2 samples off scale (-400-800 rpm)');
  });

  it('counts a unit written deg C as Celsius only without a water channel', () => {
    const withWater = [{ key: 'water_temp' }, { key: 'oil', unit: 'deg C' }, { key: 'throttle' }];
    const without = [{ key: 'oil', unit: 'deg C' }, { key: 'throttle' }];
    expect(defaultChannels(withWater, 3)).toEqual(['water_temp']);
    expect(defaultChannels(without, 3)).toEqual(['oil']);
    expect(defaultChannels([{ key: 'LatAcc' }, { key: 'throttle' }, { key: 'brake' }], 3)).toEqual(['throttle', 'brake']);
    expect(isLateralAcceleration('Lateral Acceleration')).toBe(true);
  });

  it('zooms around the pointer and never past the data', () => {
    expect(zoomAround(null, 100, 50, -1)).toEqual([50 - 50 / 1.2, 50 + 50 / 1.2]);
    expect(zoomAround([10, 20], 100, 15, 100000)).toEqual(zoomAround([10, 20], 100, 15, 1));
    expect(clampWindow([-5, 200], 100)).toBeNull();
    expect(clampWindow([95, 105], 100)).toEqual([90, 100]);
  });
});

describe('lap page', () => {
  it('shows the split view for a theater address without a video', () => {
    expect(viewOf('theater', false)).toBe('split');
    expect(viewOf(null, false)).toBe('analysis');
    expect(viewOf(null, true)).toBe('split');
  });

  it('puts sector crossings at the running sums of all but the last sector', () => {
    expect(sectorCrossings([20000, 19500, 21000])).toEqual([
      { x: 20, label: 'S1|S2', sector: 2 },
      { x: 39.5, label: 'S2|S3', sector: 3 },
    ]);
  });

  it('takes the smallest positive sector time, the earlier lap on a tie, and no theoretical best with a missing sector', () => {
    const laps = [
      { id: 'b', lap_number: 2, sectors: [20000, 0, 21000] },
      { id: 'a', lap_number: 1, sectors: [20000, 0, 22000] },
    ];
    const bests = sectorBests(laps, 3);
    expect(bests[0]).toEqual({ time: 20000, lapId: 'a' });
    expect(bests[1]).toBeNull();
    expect(theoreticalBest(bests)).toBeNull();
    expect(theoreticalBest(sectorBests([{ id: 'a', lap_number: 1, sectors: [1, 2, 3] }], 3))).toBe(6);
  });

  // An out lap of 100 s, racing laps of 60 s, an in lap of 80 s: 400 s of session.
  const spans: [number, number][] = [
    [0, 99.9],
    [100, 159.9],
    [160, 219.9],
    [220, 279.9],
    [280, 320],
  ];
  it.each([
    ['"This lap" is the lap under the playhead with 2 s each side', 'lap', 130, [98, 161.9]],
    ['"This lap" at 0:00 is the out lap, held inside the session', 'lap', 0, [0, 101.9]],
    ['"3 laps" is as long as the previous, current and next lap, centred on the playhead', 'three', 190, [190 - 89.95, 190 + 89.95]],
    ['"3 laps" in the out lap counts the next lap only and stays inside the session', 'three', 10, [0, 159.9]],
    ['"3 laps" in the last lap keeps its end at the session end', 'three', 300, [320 - 100, 320]],
  ] as const)('%s', (_name, range, x, want) => {
    const w = rangeWindow(range, x, spans, 320)!;
    expect(w[0]).toBeCloseTo(want[0], 6);
    expect(w[1]).toBeCloseTo(want[1], 6);
  });

  // The logger ran on for 20 s after the in lap ended, and 1 s passed between two laps.
  it.each([
    ['"This lap" with the playhead after the last lap takes the last lap, not the first', 330, [278, 322]],
    ['"This lap" between two laps takes the lap that starts next', 99.95, [98, 161.9]],
  ] as const)('%s', (_name, x, want) => {
    const w = rangeWindow('lap', x, [...spans.slice(0, 4), [280, 320]], 340)!;
    expect(w[0]).toBeCloseTo(want[0], 6);
    expect(w[1]).toBeCloseTo(want[1], 6);
  });

  it('shows the whole session for "Full session"', () => {
    expect(rangeWindow('full', 130, spans, 320)).toBeNull();
  });
});

describe('analysis panels', () => {
  it('shows a cloud sentence plainly, the server without its key as such, and others with a retry', () => {
    expect(panelError(' Available after this session has synced to the cloud. ')).toEqual({ kind: 'cloud', key: 'notSynced' });
    expect(panelError('OpenAI key is empty')).toEqual({ kind: 'apiKey' });
    expect(panelError('OpenAI key is empty', false)).toEqual({ kind: 'other', message: 'OpenAI key is empty' });
    expect(panelError('Boom')).toEqual({ kind: 'other', message: 'Boom' });
  });

  it.each([
    ['a cloud sentence on 400', 400, 'Sign in to the cloud on this computer to use this.', { kind: 'cloud', key: 'signIn' }],
    ['the library not open yet on 503', 503, 'The library is not open yet.', { kind: 'other', message: 'Coaching service is unavailable' }],
    ['another 400', 400, 'Lap has no GPS', { kind: 'other', message: 'Lap has no GPS' }],
    ['a 400 without a sentence', 400, '', { kind: 'other', message: 'Invalid request' }],
    ['a 500', 500, 'Operation failed', { kind: 'other', message: 'Failed to fetch coaching tips' }],
  ] as const)('coaching failure: %s', (_name, status, sentence, want) => {
    expect(coachingError(status, sentence)).toEqual(want);
  });

  it('orders alerts by level, then confidence, unknown levels last', () => {
    const alerts = [
      { id: '1', alert_level: 'watch', title: '', confidence: 0.4 },
      { id: '2', alert_level: 'odd', title: '', confidence: 1 },
      { id: '3', alert_level: 'watch', title: '', confidence: 0.9 },
      { id: '4', alert_level: 'critical', title: '', confidence: 0.1 },
    ];
    expect(sortAlerts(alerts).map((a) => a.id)).toEqual(['4', '3', '1', '2']);
  });

  it('writes gains under a second in ms and others in seconds, and puts top corners first', () => {
    expect(formatGain(850)).toBe('850ms');
    expect(formatGain(1250)).toBe('1.250s');
    const tips = [
      { corner_id: 'a', time_delta_ms: 900 },
      { corner_id: 'b', time_delta_ms: -100 },
      { corner_id: 'c', time_delta_ms: 300 },
    ];
    expect(sortTips(tips, ['b']).map((t) => t.corner_id)).toEqual(['b', 'a', 'c']);
  });
});

describe('trash page and replay opener', () => {
  it.each([
    [0.4, 0],
    [1.2, 1],
    [2.5, 3],
    [-3, 0],
    [null, null],
  ] as const)('%s days left shows as %s', (value, want) => {
    expect(daysLeft(value)).toBe(want);
  });

  it('names a trashed session by its driver and display name, either alone, or not at all', () => {
    expect(trashName({ id: '1', driver_name: 'Ana', name: 'Morning' })).toBe('Ana, Morning');
    expect(trashName({ id: '1', pilot: 'Bruno' })).toBe('Bruno');
    expect(trashName({ id: '1' })).toBeNull();
  });

  it('falls back to the best racing lap when the asked lap is another session’s', () => {
    const laps = [
      { id: 'out', lap_type: 'out_lap' },
      { id: 'best-in', lap_type: 'in_lap', is_best_lap: true },
      { id: 'r1', lap_type: 'racing' },
      { id: 'best', lap_type: 'racing', is_best_lap: true },
    ];
    expect(replayLap(laps, 'elsewhere')!.id).toBe('best');
    expect(replayLap(laps, 'r1')!.id).toBe('r1');
    expect(replayLap([{ id: 'x', lap_type: 'out_lap' }], null)!.id).toBe('x');
    expect(replayLap([], null)).toBeNull();
    expect(withoutFinalStop('Session not found.')).toBe('Session not found');
  });
});

describe('weather page', () => {
  const quarters = (mm: number[]) => mm.map((precip_mm, i) => ({ time: `2024-05-18T14:${String(i * 15).padStart(2, '0')}`, precip_mm }));
  it('reads the rain status from the quarters', () => {
    expect(rainStatus(quarters([0.2, 0, 0]))).toEqual({ kind: 'now' });
    expect(rainStatus(quarters([0, 0.1, 0.5]))).toEqual({ kind: 'in', minutes: 30 });
    expect(rainStatus(quarters([0, 0, 0]))).toEqual({ kind: 'none' });
  });

  it('finds the first run of likely rain with its highest chance and total rain', () => {
    const hours = [20, 60, 70, 40].map((precip_prob, i) => ({ time: `2024-05-18T1${i}:00`, precip_prob, precip_mm: [0, 1.2, 0.7, 3][i] }));
    expect(likelyRain(hours)).toEqual({ first: 1, last: 2, chance: 70, mm: 1.9 });
    expect(likelyRain(hours.map((h) => ({ ...h, precip_prob: 10 })))).toBeNull();
  });

  it('ignores an address with a latitude out of range and keeps a track in UUID form', () => {
    expect(readAddress('lat=95&lon=10&track=5B0C7A9E-3D1F-4C2A-9A57-1F2E3D4C5B6A')).toEqual({ point: null, track: '5b0c7a9e-3d1f-4c2a-9a57-1f2e3d4c5b6a' });
    expect(readAddress('lat=45.5&lon=-73.25&label=Here').point).toEqual({ lat: 45.5, lon: -73.25, label: 'Here' });
    expect(readAddress('track=not-a-uuid').track).toBeNull();
  });

  it('writes blanks in links as %20', () => {
    expect(weatherLink({ lat: 45.50812, lon: 9.2, label: 'Lonato del Garda' })).toBe('/weather?lat=45.51&lon=9.2&label=Lonato%20del%20Garda');
    expect(weatherLink({ trackId: 'abc' })).toBe('/weather?track=abc');
  });
});

describe('dashboard', () => {
  it('hides the attention tile with only zero counts and no alert lines', () => {
    expect(attentionVisible({ alert_lines: [], sessions_needing_grouping: 0, sessions_missing_driver: 0, sessions_missing_weather: 0 })).toBe(false);
    expect(attentionVisible({ sessions_missing_weather: 2 })).toBe(true);
  });

  it('draws a sparkline with the lowest value at the bottom and a flat line for equal values', () => {
    expect(sparkline([1, 3], 80, 24, 2)).toBe('2.0,22.0 78.0,2.0');
    expect(sparkline([5, 5], 80, 24, 2)).toBe('2.0,12.0 78.0,12.0');
  });

  it.each([
    ['the logger’s date and clock, as the session list shows them', { started_at: '2026-12-27T15:40:05Z', session_date: '2026-12-27', session_time: '16:40:05' }, { date: '2026-12-27', hm: '16:40' }],
    ['no clock rather than midnight for a session known by its date only', { started_at: '2026-12-26T00:00:00Z', session_date: '2026-12-26', session_time: null }, { date: '2026-12-26', hm: null }],
    ['the start read as UTC from an answer without a date', { started_at: '2024-05-18T23:30:00Z' }, { date: '2024-05-18', hm: '23:30' }],
  ])('dates a latest session card by %s', (_name, session, when) => {
    expect(cardWhen(session)).toEqual(when);
  });

  it.each([
    ['in the middle of a tile', 0.25, 0.25, 1],
    ['near a tile’s left edge', 0.02, 0.5, 2],
    ['near a tile’s bottom right corner', 0.98, 0.98, 4],
  ])('covers the track thumbnail’s box with the tiles under it, a track %s', (_name, fx, fy, count) => {
    // A place at the fraction (fx, fy) of tile (34000, 23000) at zoom 16.
    const n = 2 ** 16;
    const lon = ((34000 + fx) / n) * 360 - 180;
    const lat = (Math.atan(Math.sinh(Math.PI * (1 - (2 * (23000 + fy)) / n))) * 180) / Math.PI;
    const tiles = thumbTiles(lat, lon);
    expect(tiles).toHaveLength(count);
    // Together they reach every edge of the 96 × 48 box.
    expect(Math.min(...tiles.map((t) => t.left))).toBeLessThanOrEqual(0);
    expect(Math.min(...tiles.map((t) => t.top))).toBeLessThanOrEqual(0);
    expect(Math.max(...tiles.map((t) => t.left + 256))).toBeGreaterThanOrEqual(96);
    expect(Math.max(...tiles.map((t) => t.top + 256))).toBeGreaterThanOrEqual(48);
    expect(tiles.every((t) => t.z === 16)).toBe(true);
  });

  it('reads a start as UTC without converting', () => {
    expect(utcParts('2024-05-18T23:30:00Z')).toEqual({ date: '2024-05-18', hm: '23:30' });
    expect(utcParts('no')).toBeNull();
  });
});

describe('session chart clock', () => {
  it('wraps the clock time of day past midnight', () => {
    expect(clockAt('23:59:30', 45)).toBe('00:00:15');
  });
});

describe('charting library language', () => {
  it('gives the web view a usable language when it reports the C locale', async () => {
    const { usableLanguage } = await import('../src/components/charts/lazy-chart');
    const before = Object.getOwnPropertyDescriptor(globalThis, 'navigator');
    Object.defineProperty(globalThis, 'navigator', { value: { language: 'C' }, configurable: true });
    try {
      usableLanguage();
      expect(() => new Intl.NumberFormat(navigator.language)).not.toThrow();
      expect(navigator.language).toBe('en-US');
    } finally {
      if (before) Object.defineProperty(globalThis, 'navigator', before);
    }
  });
});
