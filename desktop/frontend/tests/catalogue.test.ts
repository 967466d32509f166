import { IntlMessageFormat } from 'intl-messageformat';
import { describe, expect, it, vi } from 'vitest';
import { TYPE, type MessageFormatElement } from '@formatjs/icu-messageformat-parser';
import { Catalogue, chooseLanguage, consoleFailureSink, counted, lookup, mergeOver, normaliseLanguage, TABLES, type MessageTree } from '../src/lib/i18n/catalogue';
import { chartHelpEn } from '../src/lib/i18n/charts.en';
import { chartHelpEs } from '../src/lib/i18n/charts.es';
import { correctionDesktopEn } from '../src/lib/i18n/correction.en';
import { correctionDesktopEs } from '../src/lib/i18n/correction.es';
import { alignGpsEn, pairMapEn } from '../src/lib/i18n/maps.en';
import { alignGpsEs, pairMapEs } from '../src/lib/i18n/maps.es';
import { replayDesktopEn } from '../src/lib/i18n/replay.en';
import { replayDesktopEs } from '../src/lib/i18n/replay.es';
import { videoDesktopEn } from '../src/lib/i18n/video.en';
import { videoDesktopEs } from '../src/lib/i18n/video.es';
import { videoSectionEn, videosEn } from '../src/lib/i18n/videos.en';
import { videoSectionEs, videosEs } from '../src/lib/i18n/videos.es';

function paths(tree: MessageTree, prefix = ''): string[] {
  return Object.entries(tree).flatMap(([k, v]) => (typeof v === 'string' ? [`${prefix}${k}`] : paths(v, `${prefix}${k}.`)));
}

const plural = {
  en: {
    cloud: {
      line: '{count, plural, one {{countText} session} other {{countText} sessions}} hidden',
      both: '{fieldCount, plural, one {{fieldCountText} field} other {{fieldCountText} fields}} in {sessionCount, plural, one {one session} other {{sessionCountText} sessions}}',
      state: '{state, select, online {Online} offline {Offline} other {Unknown}}',
      blank: 'Open the library',
      onlyEnglish: 'Only here',
    },
  },
  es: {
    cloud: {
      line: '{count, plural, one {{countText} sesión oculta} other {{countText} sesiones ocultas}}',
      both: '',
      state: '{state, select, online {En línea} offline {Sin conexión} other {Desconocido}}',
      blank: '   ',
      onlySpanish: 'Solo aquí',
    },
  },
};

// The video screens' catalogue pieces and where each one is mounted in the whole table.
const PIECES: { name: string; en: MessageTree; es: MessageTree; at: string }[] = [
  { name: 'replay', en: replayDesktopEn, es: replayDesktopEs, at: 'desktop' },
  { name: 'video', en: videoDesktopEn, es: videoDesktopEs, at: 'desktop' },
  { name: 'videos', en: videosEn, es: videosEs, at: 'desktop' },
  { name: 'correction', en: correctionDesktopEn, es: correctionDesktopEs, at: 'desktop' },
  { name: 'video section', en: videoSectionEn, es: videoSectionEs, at: 'compare.videoSection' },
  { name: 'pair map', en: pairMapEn, es: pairMapEs, at: 'compare.pairMap' },
  { name: 'align GPS', en: alignGpsEn, es: alignGpsEs, at: 'desktop.alignGps' },
  { name: 'chart help', en: chartHelpEn, es: chartHelpEs, at: 'compare.chartHelp' },
];

const subtree = (tree: MessageTree, at: string): MessageTree => at.split('.').reduce((node, key) => node[key] as MessageTree, tree);

describe.each(PIECES)('catalogue piece $name', ({ en, es, at }) => {
  it('has every English path in Spanish and no other', () => {
    expect(paths(es).sort()).toEqual(paths(en).sort());
  });

  // Pieces spread into one namespace must not hide each other's groups or an inline group.
  it('stands in the whole table as it is written, in both languages', () => {
    for (const [piece, table] of [
      [en, TABLES.en],
      [es, TABLES.es],
    ] as const) {
      const mounted = subtree(table, at);
      for (const [key, value] of Object.entries(piece)) expect(mounted[key], `${at}.${key}`).toBe(value);
    }
  });
});

describe('catalogue tables', () => {
  it('Spanish has exactly the English paths, none blank', () => {
    const en = paths(TABLES.en).sort();
    const es = paths(TABLES.es).sort();
    expect(es).toEqual(en);
    for (const p of es) expect(lookup(TABLES.es, p)!.trim(), p).not.toBe('');
  });

  it('every message parses in both languages and uses arguments the English one uses', () => {
    // Spanish may choose a plural form where English needs none; `count` comes with every
    // `countText`, so that is the one name it may add.
    // The arguments a message takes, read from its parsed form: a plural or select branch may
    // itself begin with a word ("{count, plural, one {Se ha movido} …}").
    const argumentsOf = (elements: MessageFormatElement[], out: Set<string>): Set<string> => {
      for (const el of elements) {
        if (el.type === TYPE.argument || el.type === TYPE.number || el.type === TYPE.date || el.type === TYPE.time) out.add(el.value);
        if (el.type === TYPE.plural || el.type === TYPE.select) {
          out.add(el.value);
          for (const option of Object.values(el.options)) argumentsOf(option.value, out);
        }
      }
      return out;
    };
    const names = (m: string) => [...argumentsOf(new IntlMessageFormat(m, 'en', undefined, { ignoreTag: true }).getAst(), new Set())].sort();
    for (const p of paths(TABLES.en)) {
      const en = lookup(TABLES.en, p)!;
      const es = lookup(TABLES.es, p)!;
      expect(() => new IntlMessageFormat(en, 'en', undefined, { ignoreTag: true }), p).not.toThrow();
      expect(() => new IntlMessageFormat(es, 'es', undefined, { ignoreTag: true }), p).not.toThrow();
      const allowed = names(en).includes('countText') ? [...names(en), 'count'] : names(en);
      expect(names(es).filter((n) => !allowed.includes(n)), p).toEqual([]);
      expect(names(en).filter((n) => !names(es).includes(n)), p).toEqual([]);
    }
  });

  it('no message formats a number itself: no "#", and a plural count is never shown as such', () => {
    const shown = (elements: MessageFormatElement[], out: { pound: number; numbers: string[]; selectors: string[] }) => {
      for (const el of elements) {
        if (el.type === TYPE.pound) out.pound++;
        if (el.type === TYPE.number) out.numbers.push(el.value);
        if (el.type === TYPE.argument) out.numbers.push(el.value);
        if (el.type === TYPE.plural) {
          out.selectors.push(el.value);
          for (const option of Object.values(el.options)) shown(option.value, out);
        }
        if (el.type === TYPE.select) for (const option of Object.values(el.options)) shown(option.value, out);
      }
      return out;
    };
    for (const [language, table] of Object.entries(TABLES)) {
      for (const p of paths(table)) {
        const ast = new IntlMessageFormat(lookup(table, p)!, language, undefined, { ignoreTag: true }).getAst();
        const found = shown(ast, { pound: 0, numbers: [], selectors: [] });
        expect(found.pound, `${language} ${p}`).toBe(0);
        expect(found.numbers.filter((n) => found.selectors.includes(n) || n === 'count'), `${language} ${p}`).toEqual([]);
      }
    }
  });

  // Every count a screen writes takes the form of its number, in both languages.
  it.each([
    ['cloudScreen.counts.check', (n: number) => counted(n), ['1 needs a check', '1 por revisar'], ['2 need a check', '2 por revisar']],
    [
      'desktop.cloudScreen.sync.counts',
      (n: number) => ({ ...counted(n), duplicateText: '0', review: n, reviewText: String(n), failedText: '0' }),
      ['1 uploaded, 0 already in the cloud, 1 needs a check, 0 failed', '1 subida, 0 ya en la nube, 1 por revisar, 0 con error'],
      ['2 uploaded, 0 already in the cloud, 2 need a check, 0 failed', '2 subidas, 0 ya en la nube, 2 por revisar, 0 con error'],
    ],
    [
      'library.drive.moved',
      (n: number) => ({ dir: '/v', ...counted(n) }),
      ['The library is now /v. 1 session file moved.', 'La biblioteca está ahora en /v. Se ha movido 1 archivo de sesión.'],
      ['The library is now /v. 2 session files moved.', 'La biblioteca está ahora en /v. Se han movido 2 archivos de sesión.'],
    ],
    [
      'library.videos.moved',
      (n: number) => ({ dir: '/v', size: '3.0 GB', ...counted(n) }),
      ['Moved 1 video (3.0 GB) to /v.', 'Se ha movido 1 vídeo (3.0 GB) a /v.'],
      ['Moved 2 videos (3.0 GB) to /v.', 'Se han movido 2 vídeos (3.0 GB) a /v.'],
    ],
    [
      'people.drivers.backfilled',
      (n: number) => ({ drivers: n, driversText: String(n), sessions: n, sessionsText: String(n) }),
      ['Created 1 driver, linked 1 session', 'Se creó 1 piloto y se vinculó 1 sesión'],
      ['Created 2 drivers, linked 2 sessions', 'Se crearon 2 pilotos y se vincularon 2 sesiones'],
    ],
    ['people.driver.years', (n: number) => counted(n), ['1 yr', '1 año'], ['2 yrs', '2 años']],
    ['people.driver.monthsAgo', (n: number) => counted(n), [' (1 month ago)', ' (hace 1 mes)'], [' (2 months ago)', ' (hace 2 meses)']],
    ['compare.lapPicker.selectedCount', (n: number) => counted(n), ['1 selected', '1 elegido'], ['2 selected', '2 elegidos']],
    ['sessions.list.chosen', (n: number) => counted(n), ['1 chosen', '1 elegido'], ['2 chosen', '2 elegidos']],
    ['sessions.list.bulk.selected', (n: number) => counted(n), ['1 selected', '1 seleccionada'], ['2 selected', '2 seleccionadas']],
    ['sessions.list.compare.selected', (n: number) => counted(n), ['1 selected', '1 seleccionada'], ['2 selected', '2 seleccionadas']],
    ['sessions.list.compare.go', (n: number) => counted(n), ['Compare 1 session', 'Comparar 1 sesión'], ['Compare 2 sessions', 'Comparar 2 sesiones']],
    [
      'sessions.page.lapTimes.nearBest',
      (n: number) => ({ near: '1', ...counted(n) }),
      ['1 of 1 race lap within 0.3 s of the best', '1 de 1 vuelta de carrera a menos de 0,3 s de la mejor'],
      ['1 of 2 race laps within 0.3 s of the best', '1 de 2 vueltas de carrera a menos de 0,3 s de la mejor'],
    ],
  ] as const)('%s takes the form of its count', (key, args, one, two) => {
    const en = Catalogue.build('en', () => {});
    const es = Catalogue.build('es', () => {});
    const path = key.startsWith('cloudScreen.') ? `desktop.${key}` : key;
    expect([en.t(path, args(1)), es.t(path, args(1))]).toEqual(one);
    expect([en.t(path, args(2)), es.t(path, args(2))]).toEqual(two);
  });

  it('shows counts of a thousand and more as the page writes them, in both languages', () => {
    const en = Catalogue.build('en', () => {});
    const es = Catalogue.build('es', () => {});
    expect(en.t('sessions.list.groupCount', counted(1234))).toBe('1234 sessions');
    expect(en.t('sessions.list.groupCount', counted(1))).toBe('1 session');
    expect(es.t('sessions.list.groupCount', counted(1234))).toBe('1234 sesiones');
    expect(en.t('library.import.imported', counted(2500))).toBe('2500 imported');
    expect(es.t('library.import.imported', counted(1))).toBe('1 importado');
    expect(en.t('sessions.list.trash', counted(1000))).toBe('Trash (1000)');
  });
});

describe('lookup and formatting', () => {
  const sink = vi.fn();
  const en = Catalogue.build('en', sink, plural);
  const es = Catalogue.build('es', sink, plural);

  it('chooses the one form with a count of 1 and shows countText', () => {
    expect(en.t('cloud.line', { count: 1, countText: '1' })).toBe('1 session hidden');
    expect(en.t('cloud.line', { count: 1200, countText: '1,200' })).toBe('1,200 sessions hidden');
    expect(es.t('cloud.line', { count: 1, countText: '1' })).toBe('1 sesión oculta');
    expect(es.t('cloud.line', { count: 3, countText: '3' })).toBe('3 sesiones ocultas');
  });

  it('holds two plural choices and select branches', () => {
    expect(en.t('cloud.both', { fieldCount: 2, fieldCountText: '2', sessionCount: 1, sessionCountText: '1' })).toBe('2 fields in one session');
    expect(en.t('cloud.state', { state: 'offline' })).toBe('Offline');
    expect(es.t('cloud.state', { state: 'weird' })).toBe('Desconocido');
  });

  it('shows English where Spanish is blank, empty or missing, and drops Spanish-only paths', () => {
    expect(es.t('cloud.blank')).toBe('Open the library');
    expect(es.t('cloud.both', { fieldCount: 1, fieldCountText: '1', sessionCount: 2, sessionCountText: '2' })).toBe('1 field in 2 sessions');
    expect(es.t('cloud.onlyEnglish')).toBe('Only here');
    const merged = mergeOver(plural.en, plural.es);
    expect(lookup(merged, 'cloud.onlySpanish')).toBeUndefined();
    expect(mergeOver({ a: { b: 'B' } }, { a: 'flat' })).toEqual({ a: { b: 'B' } });
  });

  it('scopes a translator to a group', () => {
    expect(es.scope('cloud')('state', { state: 'online' })).toBe('En línea');
  });
});

describe('failures', () => {
  it('logs a missing message once and shows the English text or nothing', () => {
    const lines: string[] = [];
    const es = Catalogue.build('es', consoleFailureSink((l) => lines.push(l)), plural);
    expect(es.t('cloud.nowhere')).toBe('');
    expect(es.t('cloud.nowhere')).toBe('');
    expect(lines).toEqual(['[translation] MISSING_MESSAGE: Could not find message cloud.nowhere in es.']);
  });

  it('falls back to the stored English text when formatting fails', () => {
    const lines: string[] = [];
    const en = Catalogue.build('en', consoleFailureSink((l) => lines.push(l)), plural);
    expect(en.t('cloud.line')).toBe(plural.en.cloud.line);
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/^\[translation\] FORMATTING_ERROR: cloud\.line/);
  });
});

describe('language choice', () => {
  it('normalises tags', () => {
    expect(normaliseLanguage(' ES_mx ')).toBe('es');
    expect(normaliseLanguage('en-GB')).toBe('en');
    expect(normaliseLanguage(42)).toBe('');
  });

  it('takes the remembered choice, else the system languages, else English', () => {
    expect(chooseLanguage('es', ['en-US'])).toBe('es');
    expect(chooseLanguage('fr', ['fr-FR', 'es-ES', 'en'])).toBe('es');
    expect(chooseLanguage(null, ['fr', 'de'])).toBe('en');
    expect(Catalogue.build('en', () => {}).t('navigation.entries.library')).toBe('Library');
    expect(Catalogue.build('es', () => {}).t('navigation.entries.library')).toBe('Biblioteca');
  });
});
