// Texts of the session screens that follow the interface language: the charts' channel names
// and the track of a file whose track is not known.
import { createElement, type ReactNode } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AdjustPanel } from '../src/components/map/adjust-panel';
import { TraceBadge } from '../src/components/map/lap-map';
import { FloatingPanel } from '../src/components/replay/floating-panel';
import { I18nProvider } from '../src/lib/i18n/provider';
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

// The lap page's map: its badge, legend and GPS adjustment in the page's language.
describe('the lap map in both languages', () => {
  const inLanguage = (language: 'en' | 'es', node: ReactNode) => renderToStaticMarkup(createElement(I18nProvider, { language, formats: null, children: node }));
  const store = { load: { state: 'ready' as const, track: { lat: 0, lon: 0 }, own: { lat: 0, lon: 0 }, effective: { lat: 0, lon: 0 } }, retry() {}, save: async () => {} };
  const adjust = (adjusting: boolean) =>
    createElement(AdjustPanel, { store, drag: { lat: 0, lon: 0 }, onDrag() {}, adjusting, onAdjusting() {}, headingDeg: () => 0, refLat: 45 });
  it.each([
    { language: 'en' as const, words: ['Speed Map', 'Speed (km/h)', 'GPS Trace', '>Adjust<', 'Drag racing line to align with track', 'Adjust GPS', 'Applies to every lap in this recording.'] },
    { language: 'es' as const, words: ['Mapa de velocidad', 'Velocidad (km/h)', 'Traza GPS', '>Ajustar<', 'Mueve la trazada para que coincida con el circuito', 'Ajustar GPS', 'Se aplica a todas las vueltas de esta grabación.'] },
  ])('$language', ({ language, words }) => {
    const html = [
      inLanguage(language, createElement(TraceBadge, { band: { low: 40, high: 90 } })),
      inLanguage(language, createElement(TraceBadge, { band: null })),
      inLanguage(language, adjust(false)),
      inLanguage(language, adjust(true)),
    ].join('\n');
    for (const word of words) expect(html).toContain(word);
  });
});

// A floating panel's own button and the floating pair map's title, in the page's language.
describe('the floating panels in both languages', () => {
  afterEach(() => vi.unstubAllGlobals());
  const inLanguage = (language: 'en' | 'es', node: ReactNode) => renderToStaticMarkup(createElement(I18nProvider, { language, formats: null, children: node }));
  it.each([
    { language: 'en' as const, words: ['>Dock<', 'Track map'] },
    { language: 'es' as const, words: ['>Acoplar<', 'Mapa del circuito'] },
  ])('$language', ({ language, words }) => {
    // The panel places itself in the window; a rendering on the server has none of its own.
    vi.stubGlobal('window', { innerWidth: 1280, innerHeight: 800 });
    const panel = createElement(FloatingPanel, { storageKey: 'test.panel', title: lookup(TABLES[language], 'compare.pairMap.title') ?? '', onDock() {}, children: null });
    const html = inLanguage(language, panel);
    for (const word of words) expect(html).toContain(word);
  });
});
