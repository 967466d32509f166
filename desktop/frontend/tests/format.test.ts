import { describe, expect, it, vi } from 'vitest';
import { checkLabel, labelOptions } from '../src/lib/format/label';
import {
  formatDelta,
  formatDuration,
  formatEgtRange,
  formatElapsed,
  formatLapTime,
  formatLiveLapTime,
  formatSectorTime,
  formatSignedDelta,
  formatSpeed,
  formatTempRange,
  formatWhole,
  readDecimal,
  roundDecimalText,
} from '../src/lib/format/numbers';
import { fixed as fixedText } from '../src/lib/format/numbers';
import { formatPressure, readTypedPressure } from '../src/lib/format/pressure';
import { SESSION_TYPES, classLabel, guessedConfidence, lapLabels, sessionDisplayName, sessionTimeRange, sessionType, startKnownToTheSecond } from '../src/lib/format/sessions';
import { setCurrentLanguage } from '../src/lib/i18n/catalogue';
import { cleanTyreMake, sameTyreMake, tyreMakeTooLong, tyreWord } from '../src/lib/format/tyres';
import { formatTemperature, weatherIconFor, weatherKind, windArrowDegrees, windPoint } from '../src/lib/format/weather';

describe('lap and sector times', () => {
  it.each([
    [65321, '1:05.321'],
    [59999.6, '1:00.000'],
    [58123, '58.123'],
    [600000, '10:00.000'],
    [0, '--.---'],
    [-5, '--.---'],
    [NaN, '--.---'],
    [null, '--.---'],
  ])('lap time %s → %s', (ms, want) => {
    expect(formatLapTime(ms)).toBe(want);
  });

  it('live lap times show tenths', () => {
    expect(formatLiveLapTime(65321)).toBe('1:05.3');
    expect(formatLiveLapTime(59960)).toBe('1:00.0');
    expect(formatLiveLapTime(null)).toBe('--.-');
  });

  it('sector times, deltas and signed deltas', () => {
    expect(formatSectorTime(12345)).toBe('12.345');
    expect(formatSectorTime(0)).toBe('--.---');
    expect(formatDelta(-1234.4)).toBe('1.234');
    expect(formatSignedDelta(-1234)).toBe('-1.234');
    expect(formatSignedDelta(250)).toBe('+0.250');
    expect(formatSignedDelta(-0.2)).toBe('+0.000');
  });

  it('whole numbers, speeds and temperatures', () => {
    expect(formatWhole(12499.5)).toBe('12500');
    expect(formatWhole(-2.5)).toBe('-3');
    expect(formatWhole(Infinity)).toBe('--');
    expect(formatSpeed(101.25)).toBe('101.3 kph');
    expect(formatSpeed(undefined)).toBe('--');
    expect(formatTempRange(54.6, 55.4)).toBe('55°C');
    expect(formatTempRange(50.2, 61.7)).toBe('50-62°C');
    expect(formatEgtRange(null, 610)).toBe('610°C');
    expect(formatTemperature(21.5)).toBe('22 °C');
  });

  it('durations do not fold into hours; chart time does', () => {
    expect(formatDuration(3725)).toBe('62:05');
    expect(formatElapsed(3725)).toBe('1:02:05');
    expect(formatElapsed(125.9)).toBe('2:05');
  });
});

describe('decimal input', () => {
  it('reads points and commas, and ignores what does not parse', () => {
    expect(readDecimal(' 0,65 ')).toEqual({ kind: 'value', value: 0.65, text: '0.65' });
    expect(readDecimal('-3')).toEqual({ kind: 'value', value: -3, text: '-3' });
    expect(readDecimal('')).toEqual({ kind: 'empty' });
    expect(readDecimal('1.2.3')).toEqual({ kind: 'invalid' });
    expect(readDecimal('.5')).toEqual({ kind: 'invalid' });
  });

  it('rounds half-up on the typed digits, not the binary value', () => {
    expect(roundDecimalText('1.005', 2)).toBe('1.01');
    expect(roundDecimalText('0.0005', 3)).toBe('0.001');
    expect(roundDecimalText('9.95', 1)).toBe('10.0');
    expect(roundDecimalText('2', 3)).toBe('2.000');
    expect(roundDecimalText('-0.04', 1)).toBe('0.0');
  });
});

describe('pressures', () => {
  it.each([
    [9.5, 'bar', '0.655'],
    [8.7022643, 'bar', '0.60'],
    [9.42745297, 'bar', '0.65'],
    [14.5037738, 'bar', '1.00'],
    [9.5, 'psi', '9.5'],
    [null, 'bar', '-'],
  ] as const)('%s psi in %s', (psi, unit, want) => {
    expect(formatPressure(psi, unit)).toBe(want);
  });

  it('converts typed values on their digits', () => {
    expect(readTypedPressure('0,6555', 'bar')?.text).toBe('0.656');
    expect(readTypedPressure('0.650', 'bar')?.text).toBe('0.65');
    expect(readTypedPressure('0.65', 'bar')?.psi).toBeCloseTo(0.65 * 14.5037738, 9);
    expect(readTypedPressure('9.45', 'psi')).toEqual({ text: '9.5', psi: 9.5 });
    expect(readTypedPressure('', 'psi')).toBeNull();
    expect(readTypedPressure('abc', 'psi')).toBeUndefined();
  });
});

describe('session display rules', () => {
  it('labels laps by race order and role', () => {
    const laps = [
      { lap_number: 1, lap_type: 'out_lap' },
      { lap_number: 2, lap_type: 'racing' },
      { lap_number: 3, lap_type: 'racing' },
      { lap_number: 4, lap_type: 'in_lap' },
      { lap_number: 5, lap_type: 'mystery' },
    ];
    expect(lapLabels(laps).map((l) => l.short)).toEqual(['Out lap', 'L1', 'L2', 'In lap', null]);
    expect(lapLabels(laps).map((l) => l.full)).toEqual(['Out lap', 'Lap 1', 'Lap 2', 'In lap', 'Lap 5']);
    expect(lapLabels(laps, { numberAll: true }).map((l) => l.short)).toEqual(['L1', 'L2', 'L3', 'L4', 'L5']);
  });

  it('types, guesses and classes', () => {
    expect(sessionType('free_practice')).toMatchObject({ label: 'Practice', colour: '#3b82f6' });
    expect(sessionType('sprint')).toMatchObject({ label: 'Unknown', colour: null });
    expect(guessedConfidence('guessed', 0.874)).toBe('~87%');
    expect(guessedConfidence('manual', 0.874)).toBeNull();
    expect(classLabel('dd')).toBe('DD2');
    expect(classLabel('x30')).toBe('x30');
    expect(classLabel(null)).toBe('—');
  });

  it('names types and the other class in the interface language', () => {
    setCurrentLanguage('es');
    try {
      expect(SESSION_TYPES.map((t) => t.label)).toEqual(['Pruebas', 'Entrenamientos', 'Clasificación', 'Manga', 'Carrera']);
      expect(sessionType('sprint')).toMatchObject({ value: 'sprint', label: 'Desconocido', colour: null });
      expect(classLabel('other')).toBe('Otra');
    } finally {
      setCurrentLanguage('en');
    }
    expect(sessionType('race').label).toBe('Race');
  });

  it('names a session by its track and time', () => {
    expect(
      sessionDisplayName({ track_name: 'Unnamed track 3', track_city: 'Zuera', start_utc: '2025-03-05T09:30:00Z', utc_offset_minutes: 60 }),
    ).toBe('Zuera - 05/03/2025, 10:30');
    expect(sessionDisplayName({ track_short_name: 'LLM', track_name: 'Lonato', session_date: '2025-03-05', session_time: '2:30 PM' })).toBe(
      'LLM - 05/03/2025, 14:30',
    );
    expect(sessionDisplayName({ track_name: 'Unnamed track' })).toBe('Unnamed track');
    expect(sessionDisplayName({ name: 'session 12' })).toBe('session 12');
  });

  it('writes time ranges at the track', () => {
    expect(sessionTimeRange({ start_utc: '2025-03-05T09:30:00Z', end_utc: '2025-03-05T09:45:10Z', utc_offset_minutes: 60 })).toBe(
      '10:30:00 - 10:45:10',
    );
    expect(sessionTimeRange({ session_time: '23:55', duration_secs: 600 })).toBe('23:55 – 00:05');
    expect(sessionTimeRange({})).toBe('');
  });

  it('knows a start to the second only from GPS or a synced suspect clock', () => {
    expect(startKnownToTheSecond({ fidelity: 'gps' })).toBe(true);
    expect(startKnownToTheSecond({ fidelity: 'suspect', sync_offset_known: true })).toBe(true);
    expect(startKnownToTheSecond({ fidelity: 'suspect' })).toBe(false);
    expect(startKnownToTheSecond({ fidelity: 'gps', gps_start_required: true, gps_start_present: false })).toBe(false);
  });
});

describe('weather', () => {
  it('names wind points and arrows', () => {
    expect(windPoint(0)).toBe('N');
    expect(windPoint(22.4)).toBe('N');
    expect(windPoint(22.5)).toBe('NE');
    expect(windPoint(-45)).toBe('NW');
    expect(windPoint(350)).toBe('N');
    expect(windArrowDegrees(270)).toBe(90);
  });

  it('groups weather codes', () => {
    expect([0, 2, 3, 48, 55, 63, 75, 81, 86, 96, 10].map(weatherKind)).toEqual([
      'clear',
      'partly_cloudy',
      'overcast',
      'fog',
      'drizzle',
      'rain',
      'snow',
      'showers',
      'snow_showers',
      'thunderstorm',
      'cloudy',
    ]);
    expect(weatherKind(null)).toBe('unknown');
    expect(weatherIconFor('Light rain and thunderstorm')).toBe('thunder');
    expect(weatherIconFor('Partly cloudy')).toBe('partly');
    expect(weatherIconFor('Sunny')).toBe('clear');
  });
});

describe('labels', () => {
  it('refuses control characters and long labels before any request', () => {
    expect(checkLabel('a'.repeat(41))).toEqual({ ok: false, refusal: 'tooLong' });
    expect(checkLabel(` ${'é'.repeat(40)} `)).toEqual({ ok: true, label: 'é'.repeat(40) });
    expect(checkLabel('🏁'.repeat(40))).toEqual({ ok: true, label: '🏁'.repeat(40) });
    expect(checkLabel('wet\tsetup')).toEqual({ ok: false, refusal: 'control' });
    expect(checkLabel('   ')).toEqual({ ok: true, label: null });
  });

  it('orders suggestions: proposal, prefix matches, inner matches, clear', () => {
    const options = labelOptions({
      typed: 'ra',
      current: 'Rain test',
      proposed: 'Race 2',
      labels: ['Brake test', 'Race 2', 'race 1', 'Rain test', 'Heat rain', 'Dry'],
      single: true,
    });
    expect(options).toEqual([
      { kind: 'proposal', label: 'Race 2' },
      { kind: 'used', label: 'race 1' },
      { kind: 'used', label: 'Brake test' },
      { kind: 'used', label: 'Heat rain' },
      { kind: 'clear' },
    ]);
    expect(labelOptions({ typed: '', current: null, proposed: 'Race 2', labels: [], single: false })).toEqual([]);
  });
});

describe('tyre makes', () => {
  it('cleans names until stable', () => {
    expect(cleanTyreMake('\u3000 Le\u00a0\u00a0Cont  \n')).toBe('Le Cont');
    expect(cleanTyreMake('ＭＧ')).toBe('MG');
    expect(cleanTyreMake('x\u2003\u2003y')).toBe('x y');
    expect(tyreMakeTooLong('m'.repeat(101))).toBe(true);
    expect(sameTyreMake('ＭＧ Red', 'mg red')).toBe(true);
  });

  it('shows known vocabulary by its label', () => {
    expect(tyreWord(' WET ')).toBe('Wet');
    expect(tyreWord('turquoise')).toBe('Turquoise');
    expect(tyreWord('Vega XM')).toBe('Vega XM');
  });
});

describe('rounding half away from zero', () => {
  it.each([
    { name: 'a half rounds away, positive', value: 0.25, decimals: 1, want: '0.3' },
    { name: 'a half rounds away, negative', value: -0.25, decimals: 1, want: '-0.3' },
    { name: 'the decimal value, not its binary neighbour', value: 1.005, decimals: 2, want: '1.01' },
    { name: 'a value written with an exponent', value: 4e-8, decimals: 1, want: '0.0' },
    { name: 'a negative value written with an exponent', value: -6.5e-7, decimals: 6, want: '-0.000001' },
    { name: 'a huge value written with an exponent', value: 1.5e21, decimals: 1, want: '1.5e+21' },
  ])('$name', ({ value, decimals, want }) => {
    expect(fixedText(value, decimals)).toBe(want);
  });
});

describe('the account’s pressure unit', () => {
  // Each case starts from a page that has not heard the account yet.
  async function fresh() {
    vi.resetModules();
    return import('../src/lib/format/pressure-unit');
  }

  it.each([
    ['an account that never chose one', { date_format: 'ymd', time_format: 'h24', pressure_unit: null }, 'bar'],
    ['bar', { pressure_unit: 'bar' }, 'bar'],
    ['psi', { pressure_unit: 'psi' }, 'psi'],
    ['a unit it does not know', { pressure_unit: 'kpa' }, 'bar'],
  ])('is known from %s', async (_name, payload, unit) => {
    const m = await fresh();
    expect(m.pressureUnitKnown()).toBe(false);
    m.applyFormatsPressure(payload);
    expect(m.pressureUnitKnown()).toBe(true);
    expect(m.pressureUnit()).toBe(unit);
  });

  it('stays unknown without an answer', async () => {
    const m = await fresh();
    m.applyFormatsPressure(null);
    m.applyFormatsPressure('bar');
    expect(m.pressureUnitKnown()).toBe(false);
  });
});
