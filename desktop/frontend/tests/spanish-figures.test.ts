// Figures and names the player, the charts, the dashboard and the video screens write in the
// interface language: Spanish writes a decimal comma and names the loggers' raw channels.
import { afterEach, describe, expect, it } from 'vitest';
import { channelDisplays, panelTitle } from '../src/components/charts/model';
import { diffText, runningText } from '../src/components/replay/onboard-overlay';
import { formatShortfall } from '../src/lib/format/numbers';
import { clockText, speedText } from '../src/lib/replay/clock';
import { workspaceClockText } from '../src/lib/replay/pair-timeline';
import { capturePositionText } from '../src/lib/replay/video-panel-settings';
import { setCurrentLanguage } from '../src/lib/i18n/catalogue';
import { cardTrack } from '../src/screens/dashboard/model';
import { formatGain } from '../src/screens/session/analysis/model';
import { sizeText } from '../src/screens/video-import/model';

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
