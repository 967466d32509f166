// Figures and names the player, the charts, the dashboard and the video screens write in the
// interface language: Spanish writes a decimal comma and names the loggers' raw channels.
import { afterEach, describe, expect, it } from 'vitest';
import { numberText as assistantTick, valueText as assistantValue } from '../src/components/assistant/chart';
import { channelDisplays, findGlitches, panelTitle } from '../src/components/charts/model';
import { coordinatesText } from '../src/lib/format/locale-numbers';
import { diffText, runningText } from '../src/components/replay/onboard-overlay';
import { formatShortfall } from '../src/lib/format/numbers';
import { clockText, speedText } from '../src/lib/replay/clock';
import { workspaceClockText } from '../src/lib/replay/pair-timeline';
import { capturePositionText } from '../src/lib/replay/video-panel-settings';
import { setCurrentLanguage, translator } from '../src/lib/i18n/catalogue';
import { angleValue } from '../src/screens/align/correction/model';
import { positionText } from '../src/screens/align/sync';
import { megabytes as cloudMegabytes, sessionValue } from '../src/screens/cloud/model';
import { readoutTime } from '../src/screens/compare/map';
import { lapLabelsOf, signedSeconds, type CompareLap } from '../src/screens/compare/model';
import { cardTrack } from '../src/screens/dashboard/model';
import { megabytes as deviceMegabytes } from '../src/screens/devices/model';
import { formatKg } from '../src/lib/drivers/model';
import { driveSize, videoCount } from '../src/screens/library/model';
import { gearRatios } from '../src/screens/session/setup/model';
import { pressureIn } from '../src/screens/track-log/model';
import { describeShift } from '../src/lib/tracks/model';
import { formatGain } from '../src/lib/analysis/model';
import { sizeText } from '../src/lib/video-import/model';

afterEach(() => setCurrentLanguage('en'));

describe.each([
  {
    lang: 'en' as const,
    clocks: ['0:00.0', '1:05.3', '-0:02.5', '1:05.46'],
    speeds: ['0.25x', '0.5x', '1x', '2x', '4x'],
    overlay: ['0.0', '12.3', '1:02.3', '+0.123', '-0.050'],
    shortfalls: ['0.000', '0.000', '-0.693'],
    gain: '1.234s',
    size: '3.6 MB',
  },
  {
    lang: 'es' as const,
    clocks: ['0:00,0', '1:05,3', '-0:02,5', '1:05,46'],
    speeds: ['0,25x', '0,5x', '1x', '2x', '4x'],
    overlay: ['0,0', '12,3', '1:02,3', '+0,123', '-0,050'],
    shortfalls: ['0,000', '0,000', '-0,693'],
    gain: '1,234s',
    size: '3,6 MB',
  },
])('figures in $lang', ({ lang, clocks, speeds, overlay, shortfalls, gain, size }) => {
  it('writes the player clock, the speed buttons and the overlay times with its decimal mark', () => {
    setCurrentLanguage(lang);
    expect([clockText(0), clockText(65.3), workspaceClockText(-2.5), capturePositionText(65.456)]).toEqual(clocks);
    expect([0.25, 0.5, 1, 2, 4].map(speedText)).toEqual(speeds);
    expect([runningText(0), runningText(12_345), runningText(62_399), diffText(61_123, 61_000), diffText(60_950, 61_000)]).toEqual(overlay);
  });

  it('writes a theoretical best equal to the real one without a sign', () => {
    setCurrentLanguage(lang);
    // 0.4 ms rounds to nothing: no "-0.000".
    expect([formatShortfall(0), formatShortfall(0.4), formatShortfall(693)]).toEqual(shortfalls);
  });

  it('writes the coaching gain and a short clip size with its decimal mark', () => {
    setCurrentLanguage(lang);
    expect(formatGain(1234)).toBe(gain);
    expect(sizeText(3_600_000)).toBe(size);
  });
});

describe('channel names and units of the charts', () => {
  const channels = [{ key: 'gps_nsat' }, { key: 'latacc' }, { key: 'lateral_acc', name: 'Lateral Acc', unit: 'g' }, { key: 'own_probe' }];

  it('names raw channels after their key in English, as before', () => {
    expect(channelDisplays(channels, false).map(panelTitle)).toEqual(['Gps Nsat', 'Latacc', 'Lateral Acc (g)', 'Own Probe']);
  });

  it('gives raw channels readable Spanish names, and keeps an unknown one as its key reads', () => {
    setCurrentLanguage('es');
    expect(channelDisplays(channels, false).map(panelTitle)).toEqual(['Satélites GPS', 'Acel. lateral', 'Acel. lateral (g)', 'Own Probe']);
  });

  it.each(['C', 'degC', 'deg C', 'celsius', '°C'])('writes the logger unit %s as °C on every chart', (unit) => {
    const [water, other] = channelDisplays([{ key: 'water_temp', unit }, { key: 'logger_t', name: 'Logger T', unit }], true);
    expect([panelTitle(water!), panelTitle(other!)]).toEqual(['Water Temp (°C)', 'Logger T (°C)']);
  });
});

describe('the track of a latest session card', () => {
  it.each([
    { lang: 'en' as const, want: 'Needs a track' },
    { lang: 'es' as const, want: 'Falta el circuito' },
  ])('marks a file without a known track as the sessions list does, $lang', ({ lang, want }) => {
    setCurrentLanguage(lang);
    expect(cardTrack({ track_name: 'Unknown Track' })).toEqual({ text: want, missing: true });
    expect(cardTrack({ track_name: 'Lonato' })).toEqual({ text: 'Lonato', missing: false });
    expect(cardTrack({ track_name: '' })).toBeNull();
  });
});

const compareLap = { lap_id: 'a', session_id: 's', session_date: '2024-05-01', session_name: 'n', lap_number: 3, lap_time_ms: 60000, driver_name: null, driver_short_name: null, data: [] } as CompareLap;

// A spike of two samples well under 100 on a steady trace: its note writes the value with one decimal.
function glitchNote(): string | null {
  const xs = Array.from({ length: 400 }, (_, i) => i * 0.1);
  const ys: (number | null)[] = xs.map((_, i) => 10 + (i % 10) / 10);
  ys[50] = 95.5;
  ys[51] = 95.5;
  return findGlitches(xs, ys, ' g').note;
}

// Each figure as English writes it (unchanged) and as Spanish does.
describe.each<{ what: string; text: () => string | null; en: string; es: string }>([
  { what: "a driver's weight", text: () => formatKg(62.45), en: '62.5 kg', es: '62,5 kg' },
  { what: 'cloud download megabytes', text: () => cloudMegabytes(1_250_000), en: '1.3', es: '1,3' },
  { what: 'a clock correction in a cloud conflict', text: () => sessionValue((k) => k, 'clock_offset', 1500).text, en: '"1.5 s"', es: '"1,5 s"' },
  { what: 'logger download megabytes', text: () => deviceMegabytes(1_250_000), en: '1.3', es: '1,3' },
  { what: 'a map shift in metres', text: () => JSON.stringify(describeShift({ lat: 0.00002, lon: 0 }, 40)), en: '{"kind":"parts","parts":[{"metres":"2.2","way":"north"}]}', es: '{"kind":"parts","parts":[{"metres":"2,2","way":"north"}]}' },
  { what: 'a place on the align screen', text: () => positionText(65.34), en: '1:05.3', es: '1:05,3' },
  { what: 'the compare map readout clock', text: () => readoutTime(62.34), en: '1:02.3', es: '1:02,3' },
  { what: 'a signed gap on the compare screen', text: () => `${signedSeconds(0.6934)} ${signedSeconds(-0.05)} ${signedSeconds(-0.0001)}`, en: '+0.693 -0.050 +0.000', es: '+0,693 -0,050 +0,000' },
  { what: 'a compare lap known only by its number', text: () => lapLabelsOf([compareLap], new Map([['a', 2]])).get('a')!, en: 'L2', es: 'V2' },
  { what: 'track coordinates', text: () => coordinatesText(45.4123456, 10.5, 6), en: '45.412346, 10.500000', es: '45,412346; 10,500000' },
  { what: 'a gear ratio', text: () => gearRatios(10, 82, false).ratio, en: '8.20', es: '8,20' },
  { what: 'a track log pressure', text: () => `${pressureIn(12.34, 'psi', 'psi')} ${pressureIn(12.34, 'psi', 'bar')}`, en: '12.3 0.85', es: '12,3 0,85' },
  { what: 'drive and folder sizes', text: () => `${driveSize(2_345_000_000_000)} ${videoCount(1, 1_250_000_000, translator('library'))}`, en: '2.3 TB 1 video (1.3 GB)', es: '2,3 TB 1 vídeo (1,3 GB)' },
  { what: "a map correction's angle", text: () => angleValue(-2.5), en: '-2.5°', es: '-2,5°' },
  { what: "an answer chart's ticks and values", text: () => `${assistantTick(0.5, [0, 0.5, 1])} ${assistantValue(12.25)}`, en: '0.5 12.25', es: '0,5 12,25' },
  { what: "a chart's glitch note", text: glitchNote, en: '2 samples above scale, max 95.5 g', es: '2 samples above scale, max 95,5 g' },
])('$what', ({ text, en, es }) => {
  it('keeps the English figure as it was and writes the Spanish one with a decimal comma', () => {
    expect(text()).toBe(en);
    setCurrentLanguage('es');
    expect(text()).toBe(es);
  });
});
