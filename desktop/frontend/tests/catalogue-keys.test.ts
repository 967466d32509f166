// Every text a screen asks its translator for by a fixed key is in the catalogue: a missing key
// renders a blank button or line in both languages.
import { describe, expect, it } from 'vitest';
import { lookup, TABLES } from '../src/lib/i18n/catalogue';

// Every source of the front end, by its path under src.
const SOURCES = import.meta.glob<string>('../src/**/*.{ts,tsx}', { query: '?raw', import: 'default', eager: true });

// `const t = useT('a.b')` and then `t('c')` asks for "a.b.c": each call is read with the
// nearest declaration of its name above it (each component declares its own); keys built at
// run time are left out.
function askedKeys(): { file: string; key: string }[] {
  const asked: { file: string; key: string }[] = [];
  for (const [file, text] of Object.entries(SOURCES)) {
    const declared = [...text.matchAll(/const (\w+) = useT\('([^']+)'\)/g)].map((m) => ({ name: m[1]!, space: m[2]!, at: m.index! }));
    for (const name of new Set(declared.map((d) => d.name))) {
      for (const call of text.matchAll(new RegExp(`(?<![\\w.])${name}\\('([A-Za-z0-9_.]+)'`, 'g'))) {
        const owner = declared.filter((d) => d.name === name && d.at < call.index!).pop();
        if (owner) asked.push({ file, key: `${owner.space}.${call[1]}` });
      }
    }
  }
  return asked;
}

describe('catalogue keys the screens ask for', () => {
  it('finds the keys it checks', () => {
    expect(askedKeys().some((a) => a.key === 'desktop.correctionGuide.refresh')).toBe(true);
  });

  it('has each in English and in Spanish', () => {
    const missing = askedKeys()
      .filter(({ key }) => lookup(TABLES.en, key) === undefined || lookup(TABLES.es, key) === undefined)
      .map(({ file, key }) => `${file.replace(/^.*\/src\//, '')}: ${key}`);
    expect([...new Set(missing)]).toEqual([]);
  });

  it('labels the button after a saved line correction', () => {
    expect(lookup(TABLES.en, 'desktop.correctionGuide.refresh')).toBe('Refresh saved correction');
  });
});
