import { afterEach, describe, expect, it } from 'vitest';
import { fixedText, numberText, stepDecimals, tickText } from '../src/lib/format/locale-numbers';
import { setCurrentLanguage } from '../src/lib/i18n/catalogue';
import { formatDelta, formatLapTime, formatLiveLapTime, formatSectorTime, formatSignedDelta, formatSpeedKmh } from '../src/lib/format/numbers';
import { methodSentence, sessionClock } from '../src/screens/align/sync';
import { playerFailureText, CANNOT_OPEN } from '../src/components/video/local-player';

afterEach(() => setCurrentLanguage('en'));

describe('figures with fixed decimals in the interface language', () => {
  it.each([
    { name: 'a top speed, English', v: 70.46, d: 1, lang: 'en' as const, want: '70.5' },
    { name: 'a top speed, Spanish', v: 70.46, d: 1, lang: 'es' as const, want: '70,5' },
    { name: 'half away from zero, not the binary neighbour', v: 1.05, d: 1, lang: 'es' as const, want: '1,1' },
    { name: 'negative, Spanish', v: -2.25, d: 1, lang: 'es' as const, want: '-2,3' },
    { name: 'no grouping of thousands, Spanish', v: 12345.67, d: 1, lang: 'es' as const, want: '12345,7' },
    { name: 'no decimals', v: 7.5, d: 0, lang: 'es' as const, want: '8' },
  ])('$name', ({ v, d, lang, want }) => {
    setCurrentLanguage(lang);
    expect(fixedText(v, d)).toBe(want);
  });
});

describe('chart ticks in the interface language', () => {
  it.each([
    { name: 'thousands, English', v: 12000, step: 2000, lang: 'en' as const, want: '12,000' },
    { name: 'thousands, Spanish', v: 12000, step: 2000, lang: 'es' as const, want: '12.000' },
    { name: 'four digits, Spanish keeps them together', v: 8000, step: 2000, lang: 'es' as const, want: '8000' },
    { name: 'a quarter step, English', v: 0.5, step: 0.25, lang: 'en' as const, want: '0.50' },
    { name: 'a quarter step, Spanish', v: 0.75, step: 0.25, lang: 'es' as const, want: '0,75' },
    { name: 'a tenth step, negative, Spanish', v: -0.3, step: 0.1, lang: 'es' as const, want: '-0,3' },
    { name: 'a zero tick never reads -0', v: -0.0000001, step: 0.1, lang: 'en' as const, want: '0.0' },
    { name: 'no step, Spanish', v: 1234.5, step: undefined, lang: 'es' as const, want: '1234,5' },
    { name: 'no step, English, long float cut', v: 0.1 + 0.2, step: undefined, lang: 'en' as const, want: '0.3' },
  ])('$name', ({ v, step, lang, want }) => {
    expect(tickText(v, step, lang)).toBe(want);
  });

  it.each([
    { step: 5, want: 0 },
    { step: 0.5, want: 1 },
    { step: 0.25, want: 2 },
    { step: 2e-7, want: 7 },
    { step: 0, want: 0 },
  ])('a step of $step needs $want decimals', ({ step, want }) => expect(stepDecimals(step)).toBe(want));

  it('writes a dash for a number that is not finite', () => {
    expect(numberText(NaN)).toBe('-');
  });
});

describe('the align screen and the player in Spanish', () => {
  const laps = [
    { lap_number: 1, start_s: 100, label: 'Out lap', lap_time_ms: 60000, lap_type: 'out_lap' },
    { lap_number: 2, start_s: 160, label: 'L1', lap_time_ms: 55000, lap_type: 'racing' },
  ];
  const anchors = [{ elapsed_s: 100, video_s: 0 }];

  it('writes the session clock with a decimal comma', () => {
    setCurrentLanguage('es');
    expect(sessionClock(72.34, anchors, laps as never)).toBe('L1, 12,3 s');
    expect(sessionClock(-5, anchors, laps as never)).toBe('Antes de la primera vuelta');
  });

  it.each([
    { method: 'gps' as const, saved: false, want: 'Este vídeo está sincronizado con el GPS de la cámara. Al guardar se conserva.' },
    { method: 'manual' as const, saved: false, want: 'Este vídeo está sincronizado a mano en la línea de salida. Esa sincronización no está verificada.' },
    { method: 'landmark' as const, saved: true, want: 'Este vídeo está sincronizado con puntos de referencia del mapa.' },
  ])('names the method $method', ({ method, saved, want }) => {
    setCurrentLanguage('es');
    expect(methodSentence(method, true, saved)).toBe(want);
  });

  it('says the video file could not be opened in the page language, other failures as they are', () => {
    setCurrentLanguage('es');
    expect(playerFailureText(CANNOT_OPEN)).toBe('No se pudo abrir el archivo de vídeo.');
    expect(playerFailureText('no chapters')).toBe('no chapters');
    setCurrentLanguage('en');
    expect(playerFailureText(CANNOT_OPEN)).toBe(CANNOT_OPEN);
  });
});

describe('times and speeds of the session screens in the interface language', () => {
  it.each([
    { lang: 'en' as const, want: ['58.709', '1:05.321', '58.7', '20.101', '0.693', '+0.693', '-0.693', '90.1 km/h'] },
    { lang: 'es' as const, want: ['58,709', '1:05,321', '58,7', '20,101', '0,693', '+0,693', '-0,693', '90,1 km/h'] },
  ])('$lang', ({ lang, want }) => {
    setCurrentLanguage(lang);
    expect([formatLapTime(58709), formatLapTime(65321), formatLiveLapTime(58709), formatSectorTime(20101), formatDelta(693), formatSignedDelta(693), formatSignedDelta(-693), formatSpeedKmh(90.14)]).toEqual(want);
    // A zero delta is never written with a minus.
    expect(formatSignedDelta(-0.2)).toBe(lang === 'es' ? '+0,000' : '+0.000');
  });
});
