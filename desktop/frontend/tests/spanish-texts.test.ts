// Texts of the session screens that follow the interface language: the charts' channel names
// and the track of a file whose track is not known.
import { afterEach, describe, expect, it } from 'vitest';
import { channelDisplays, panelTitle } from '../src/components/charts/model';
import { trackLabel } from '../src/lib/format/sessions';
import { lookup, setCurrentLanguage, TABLES } from '../src/lib/i18n/catalogue';

afterEach(() => setCurrentLanguage('en'));

describe('texts in the interface language', () => {
  it.each([
    { lang: 'en' as const, titles: ['GPS Speed (km/h)', 'RPM (rpm)', 'Water Temp (°C)', 'Own Channel (V)'], track: 'Unknown Track' },
    { lang: 'es' as const, titles: ['Velocidad GPS (km/h)', 'RPM (rpm)', 'Temp. agua (°C)', 'Own Channel (V)'], track: 'Circuito desconocido' },
  ])('$lang', ({ lang, titles, track }) => {
    setCurrentLanguage(lang);
    const shown = channelDisplays([{ key: 'gps_speed' }, { key: 'rpm' }, { key: 'water_temp' }, { key: 'own', name: 'Own Channel', unit: 'V' }], false);
    expect(shown.map(panelTitle)).toEqual(titles);
    expect(trackLabel({ track_name: 'Unknown Track', track_short_name: null, track_city: null })).toBe(track);
    expect(trackLabel({ track_name: 'Lonato', track_short_name: null, track_city: null })).toBe('Lonato');
  });
});

// The lap page's scope switch and its range chip stand side by side, and the compare screen's
// scope is a third control: each reads in Spanish as its English label does, so two labels that
// differ in English differ in Spanish too.
describe('the session scopes and ranges in both languages', () => {
  const CONTROLS = [
    { key: 'pages.lap.wholeSession', en: 'Whole session', es: 'Sesión entera' },
    { key: 'pages.lap.ranges.full', en: 'Full session', es: 'Sesión completa' },
    { key: 'compare.screen.scopeSession', en: 'Full session', es: 'Sesión completa' },
  ];
  it.each(CONTROLS)('$key', ({ key, en, es }) => {
    expect([lookup(TABLES.en, key), lookup(TABLES.es, key)]).toEqual([en, es]);
  });
  it('gives one Spanish word to one English word', () => {
    for (const a of CONTROLS)
      for (const b of CONTROLS) expect(lookup(TABLES.es, a.key) === lookup(TABLES.es, b.key)).toBe(lookup(TABLES.en, a.key) === lookup(TABLES.en, b.key));
  });
});
