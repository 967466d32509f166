import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TransportBar } from '../src/components/replay/transport-bar';
import { ReplayVideoPanel } from '../src/components/replay/video-panel';
import { lapLabels, lapNumberLabel } from '../src/lib/format/sessions';
import { setCurrentLanguage, type Language } from '../src/lib/i18n/catalogue';
import { I18nProvider } from '../src/lib/i18n/provider';
import { createReplayClock } from '../src/lib/replay/clock';
import { statusText, type VideoDescription } from '../src/lib/replay/video-sync';
import { angleSentence, captureRefusal, movementText, proposalLine, TRIM_PREVIEW_SENTENCE, type Proposal } from '../src/screens/align/correction/model';

afterEach(() => {
  setCurrentLanguage('en');
  vi.unstubAllGlobals();
});

const LAPS = [
  { lap_number: 1, lap_type: 'out_lap' },
  { lap_number: 2, lap_type: 'racing' },
  { lap_number: 3, lap_type: 'formation' },
  { lap_number: 4, lap_type: 'in_lap' },
];

describe('lap names in the interface language', () => {
  it.each([
    { name: 'English', lang: 'en' as const, full: ['Out lap', 'Lap 1', 'Formation', 'In lap'], short: ['Out lap', 'L1', 'Formation', 'In lap'], one: 'Lap 1234' },
    { name: 'Spanish', lang: 'es' as const, full: ['Vuelta de salida', 'Vuelta 1', 'Formación', 'Vuelta de entrada'], short: ['Vuelta de salida', 'V1', 'Formación', 'Vuelta de entrada'], one: 'Vuelta 1234' },
  ])('$name', ({ lang, full, short, one }) => {
    setCurrentLanguage(lang);
    expect(lapLabels(LAPS).map((l) => l.full)).toEqual(full);
    expect(lapLabels(LAPS).map((l) => l.short)).toEqual(short);
    // Lap numbers are never grouped, in either language.
    expect(lapNumberLabel(1234)).toBe(one);
  });
});

describe('the replay video status in the interface language', () => {
  it.each([
    { name: 'synced, English', lang: 'en' as const, status: 'synced' as const, want: 'SYNC 0.3s' },
    { name: 'synced, Spanish', lang: 'es' as const, status: 'synced' as const, want: 'SINCR. 0,3 s' },
    { name: 'capped, English', lang: 'en' as const, status: 'rate-capped' as const, want: 'video cannot follow at 0.5x' },
    { name: 'capped, Spanish', lang: 'es' as const, status: 'rate-capped' as const, want: 'el vídeo no puede seguir a 0,5x' },
    { name: 'outside, Spanish', lang: 'es' as const, status: 'out-of-range' as const, want: 'vídeo fuera de esta ventana' },
    { name: 'paused, Spanish', lang: 'es' as const, status: 'suspended' as const, want: 'sincronización en pausa: configurando' },
    { name: 'unsynced, Spanish', lang: 'es' as const, status: 'unsynced' as const, want: 'añade momentos para sincronizar' },
  ])('$name', ({ lang, status, want }) => {
    setCurrentLanguage(lang);
    expect(statusText(status, -0.26, 0.5)).toBe(want);
  });
});

function panel(language: Language): string {
  vi.stubGlobal('window', { innerWidth: 1280, innerHeight: 800, localStorage: undefined, addEventListener() {}, removeEventListener() {} });
  const video = { local_chapters: [], anchors: [] } as unknown as VideoDescription;
  return renderToStaticMarkup(
    createElement(I18nProvider, { language, formats: null, children: createElement(ReplayVideoPanel, { video, clock: createReplayClock(), instantAt: null, onSettings() {} }) }),
  );
}

describe('the replay video panel', () => {
  it('keeps its English texts', () => {
    const html = panel('en');
    for (const text of ['aria-label="Race video"', '<span>Race video</span>', 'aria-label="Unmute video"', 'title="Unmute"', 'aria-label="Toggle sync diagnostics"', 'aria-label="Video settings"', 'add moments to sync']) {
      expect(html).toContain(text);
    }
  });

  it('speaks Spanish in the Spanish window', () => {
    const html = panel('es');
    for (const text of ['aria-label="Vídeo de la carrera"', 'aria-label="Activar el sonido del vídeo"', 'title="Activar sonido"', 'aria-label="Ajustes del vídeo"', 'añade momentos para sincronizar']) {
      expect(html).toContain(text);
    }
    for (const english of ['Race video', 'Mute', 'Toggle sync', 'Video settings', 'Split', 'Float']) expect(html).not.toContain(english);
  });
});

describe('the correction guide in the interface language', () => {
  it.each([
    { name: 'English', lang: 'en' as const, angle: 'The line is turned 1.5° from square to the driving direction.', move: '0.4 m back from the current line.', status: 'Submitted for review. Status: open.', refusal: 'Wait until the video is ready.' },
    {
      name: 'Spanish',
      lang: 'es' as const,
      angle: 'La línea está girada 1,5° respecto a la escuadra con el sentido de la marcha.',
      move: '0,4 m por detrás de la línea actual.',
      status: 'Enviada para revisión. Estado: open.',
      refusal: 'Espera a que el vídeo esté listo.',
    },
  ])('$name', ({ lang, angle, move, status, refusal }) => {
    setCurrentLanguage(lang);
    expect(angleSentence(-1.5)).toBe(angle);
    expect(movementText(-0.4)).toBe(move);
    expect(proposalLine({ state: 'submitted', remote_state: 'open' } as Proposal)).toBe(status);
    expect(captureRefusal({ picturesRunning: false, hasPlayer: false, playing: false, frameSettled: true, previewingMark: false })).toBe(refusal);
  });

  it('keeps the trim sentence the page compares with in English', () => {
    expect(captureRefusal({ picturesRunning: false, hasPlayer: true, playing: false, frameSettled: true, previewingMark: true })).toBe(TRIM_PREVIEW_SENTENCE);
  });
});

describe('the replay transport bar', () => {
  function bar(language: Language): string {
    vi.stubGlobal('window', { innerWidth: 1280, innerHeight: 800, localStorage: undefined, addEventListener() {}, removeEventListener() {} });
    return renderToStaticMarkup(createElement(I18nProvider, { language, formats: null, children: createElement(TransportBar, { clock: createReplayClock(), length: 60, onTail() {} }) }));
  }

  it('keeps its English texts', () => {
    const html = bar('en');
    for (const text of ['aria-label="Replay"', 'title="Back 10s (left arrow)"', 'aria-label="Skip back 10s"', 'aria-label="Step back 0.1s"', 'title="Play (space)"', 'aria-label="Scrub lap timeline"', 'title="Comet-tail length"']) {
      expect(html).toContain(text);
    }
  });

  it('speaks Spanish in the Spanish window', () => {
    const html = bar('es');
    for (const text of ['aria-label="Repetición"', 'title="Atrás 10 s (flecha izquierda)"', 'aria-label="Saltar atrás 10 s"', 'aria-label="Retroceder 0,1 s"', 'title="Reproducir (espacio)"', 'aria-label="Recorrer la línea de tiempo de la vuelta"', 'Estela']) {
      expect(html).toContain(text);
    }
    for (const english of ['Skip back', 'Step back', 'Scrub lap', 'Comet']) expect(html).not.toContain(english);
  });
});
