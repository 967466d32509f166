import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TransportBar } from '../src/components/replay/transport-bar';
import { SmoothSwitch } from '../src/components/replay/smooth-switch';
import { ReplayVideoPanel } from '../src/components/replay/video-panel';
import { lapLabels, lapNumberLabel } from '../src/lib/format/sessions';
import { setCurrentLanguage, type Language } from '../src/lib/i18n/catalogue';
import { I18nProvider } from '../src/lib/i18n/provider';
import { createReplayClock } from '../src/lib/replay/clock';
import { gateChoices, liveDeltaText } from '../src/lib/replay/pair-timeline';
import { gapText, kartPhases, kartPhaseTag, legendGap, racePhase, type StandingRow } from '../src/lib/replay/race';
import { bandTitle, roleLabel, stripLabels, type Band } from '../src/lib/replay/timeline';
import { trackClockTexts } from '../src/lib/replay/track-clock';
import { statusText, type VideoDescription } from '../src/lib/replay/video-sync';
import { unavailableSentences } from '../src/screens/compare/scope-model';
import { categoryLabel } from '../src/lib/analysis/model';
import { TABLES, translator, type MessageTree } from '../src/lib/i18n/catalogue';
import { cameraInSentence, cameraName, detailsLine, outcomeText, progressText, sizeText, skippedText, timeLeftText, type PlannedRecording } from '../src/lib/video-import/model';
import { angleSentence, captureRefusal, movementText, proposalLine, syncErrorText, TRIM_PREVIEW_SENTENCE, type Proposal } from '../src/screens/align/correction/model';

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

describe("the import's left-out files in the interface language", () => {
  const cut = 'This recording is incomplete: it was cut short and its index is missing, so it cannot be imported.';
  it.each([
    { lang: 'en' as const, one: `1 file was left out: GX010043.MP4 (${cut})`, two: '2 files were left out: a.txt (not a video file), b.MP4 (box size is zero)' },
    {
      lang: 'es' as const,
      one: '1 archivo no se ha incluido: GX010043.MP4 (Esta grabación está incompleta: se cortó antes de tiempo y le falta el índice, así que no se puede importar.)',
      two: '2 archivos no se han incluido: a.txt (no es un archivo de vídeo), b.MP4 (box size is zero)',
    },
  ])('$lang', ({ lang, one, two }) => {
    setCurrentLanguage(lang);
    expect(skippedText([{ path: '/card/DCIM/GX010043.MP4', reason: cut }])).toBe(one);
    expect(skippedText([{ path: 'C:\\card\\a.txt', reason: 'not a video file' }, { path: '/card/b.MP4', reason: 'box size is zero' }])).toBe(two);
  });
});

describe("the walk's own reasons for what it left out, in the interface language", () => {
  // The back end's sentences for a pipe named like a video, a folder reached twice and one too deep.
  const pipe = 'This is a pipe, not a video file; only regular files can be imported.';
  const twice = 'This folder was already looked at under another name, so it was left out.';
  const deep = 'This folder lies more than 32 folders deep in the picked folder, so it was left out.';
  const skipped = [
    { path: '/card/GX010001.MP4', reason: pipe },
    { path: '/card/l1', reason: twice },
    { path: '/card/a/b', reason: deep },
  ];
  it.each([
    { lang: 'en' as const, text: `3 files were left out: GX010001.MP4 (${pipe}), l1 (${twice}), b (${deep})` },
    {
      lang: 'es' as const,
      text:
        '3 archivos no se han incluido: GX010001.MP4 (Es una tubería, no un archivo de vídeo; solo se pueden importar archivos normales.), ' +
        'l1 (Esta carpeta ya se había revisado con otro nombre, así que no se ha incluido.), ' +
        'b (Esta carpeta está a más de 32 carpetas de profundidad dentro de la elegida, así que no se ha incluido.)',
    },
  ])('$lang', ({ lang, text }) => {
    setCurrentLanguage(lang);
    expect(skippedText(skipped)).toBe(text);
  });
  it('keeps a kind it does not know as sent', () => {
    setCurrentLanguage('es');
    const odd = 'This is a door, not a video file; only regular files can be imported.';
    expect(skippedText([{ path: '/x', reason: odd }])).toBe(`1 archivo no se ha incluido: x (${odd})`);
  });
});

describe("a camera the back end could not name, in the interface language", () => {
  // "camera" is the back end's stored model of a camera whose firmware does not tell it.
  it.each([
    { lang: 'en' as const, alone: ['HERO12 Black', 'Camera', 'Camera', 'Camera'], within: ['HERO12 Black', 'the camera', 'the camera', 'the camera'] },
    { lang: 'es' as const, alone: ['HERO12 Black', 'Cámara', 'Cámara', 'Cámara'], within: ['HERO12 Black', 'la cámara', 'la cámara', 'la cámara'] },
  ])('$lang', ({ lang, alone, within }) => {
    setCurrentLanguage(lang);
    const models = ['HERO12 Black', 'camera', null, ' '];
    expect(models.map((m) => cameraName(m))).toEqual(alone);
    expect(models.map((m) => cameraInSentence(m))).toEqual(within);
  });
});

describe('the anomaly categories in the interface language', () => {
  it.each([
    { lang: 'en' as const, shown: ['cooling', 'engine', 'turbo', ''] },
    { lang: 'es' as const, shown: ['refrigeración', 'motor', 'turbo', ''] },
  ])('$lang', ({ lang, shown }) => {
    setCurrentLanguage(lang);
    const t = translator('pages.analysis');
    expect(['cooling', 'engine', 'turbo', null].map((c) => categoryLabel(c, t))).toEqual(shown);
  });

  // Every category the catalogue words reaches the screen in its words, not as the cloud's key.
  it.each(['en', 'es'] as const)('words every category of the catalogue in %s', (lang) => {
    const words = lookupTree(TABLES[lang], 'pages.analysis.categories');
    const keys = Object.keys(lookupTree(TABLES.en, 'pages.analysis.categories'));
    expect(keys.length).toBeGreaterThan(0);
    setCurrentLanguage(lang);
    const t = translator('pages.analysis');
    expect(keys.map((c) => categoryLabel(c, t))).toEqual(keys.map((c) => words[c]));
  });
});

function lookupTree(tree: MessageTree, path: string): Record<string, string> {
  let node: MessageTree | string | undefined = tree;
  for (const part of path.split('.')) node = typeof node === 'object' ? node[part] : undefined;
  return node as Record<string, string>;
}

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

  it.each([
    { lang: 'en' as const, picks: 'Choose between 2 and 20 independent landmark references.' },
    { lang: 'es' as const, picks: 'Elige entre 2 y 20 referencias independientes.' },
  ])("words the back end's sync sentence in $lang and leaves one it does not know as sent", ({ lang, picks }) => {
    setCurrentLanguage(lang);
    expect(syncErrorText('Choose between 2 and 20 independent landmark references.')).toBe(picks);
    expect(syncErrorText('The landmark references do not describe independent passages.')).toBe('The landmark references do not describe independent passages.');
  });

  it('keeps the trim sentence the page compares with in English', () => {
    expect(captureRefusal({ picturesRunning: false, hasPlayer: true, playing: false, frameSettled: true, previewingMark: true })).toBe(TRIM_PREVIEW_SENTENCE);
  });
});

describe("the full-session replay's smoothing switch", () => {
  it.each([
    { language: 'en' as const, label: 'Smooth 10-&gt;25 Hz', title: 'Interpolate 10 Hz traces to 25 Hz' },
    { language: 'es' as const, label: 'Suavizar 10-&gt;25 Hz', title: 'Interpola los trazados de 10 Hz a 25 Hz' },
  ])('$language', ({ language, label, title }) => {
    const html = renderToStaticMarkup(createElement(I18nProvider, { language, formats: null, children: createElement(SmoothSwitch, { className: 'x', on: true, onChange() {} }) }));
    expect(html).toContain(label);
    expect(html).toContain(`title="${title}`);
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

describe('the replay timeline labels in the interface language', () => {
  const band = (lap: number, role: string, raceLap: number | null, start: number, end: number): Band => ({ lap, role, raceLap, start, end });
  // Two formation stretches, then a race lap and an in lap: every kind of strip label.
  const bands = [band(1, 'formation', null, 0, 20), band(2, 'out_lap', null, 20, 40), band(3, 'formation', null, 40, 60), band(4, 'racing', 1, 60, 80), band(5, 'in_lap', null, 80, 100)];
  it.each([
    { name: 'English', lang: 'en' as const, roles: ['Racing', 'Flying', 'Out lap', 'In lap', 'Formation', 'DNF', 'other'], strip: ['1', 'Formation 1', 'Out lap', 'Formation 2', 'In lap'], title: 'Racing (lap 1)' },
    {
      name: 'Spanish',
      lang: 'es' as const,
      roles: ['Carrera', 'Lanzada', 'Vuelta de salida', 'Vuelta de entrada', 'Formación', 'Abandono', 'other'],
      strip: ['1', 'Formación 1', 'Vuelta de salida', 'Formación 2', 'Vuelta de entrada'],
      title: 'Carrera (vuelta 1)',
    },
  ])('$name', ({ lang, roles, strip, title }) => {
    setCurrentLanguage(lang);
    expect([roleLabel('racing', 'race'), roleLabel('racing', 'practice'), roleLabel('out_lap'), roleLabel('in_lap'), roleLabel('formation'), roleLabel('dnf'), roleLabel('other')]).toEqual(roles);
    expect(stripLabels(bands, 100).map((l) => l.text)).toEqual(strip);
    expect(bandTitle(bands[3]!, 'race')).toBe(title);
    expect(bandTitle(bands[1]!, 'race')).toBe(roles[2]);
  });

  it('reads a role that names a property of plain objects as it stands', () => {
    expect(roleLabel('constructor')).toBe('constructor');
  });

  it.each([
    { name: 'English', lang: 'en' as const, zone: 'Track time (UTC, UTC+00:00)', unknown: 'UTC (track time zone unavailable)', joiner: ' to ' },
    { name: 'Spanish', lang: 'es' as const, zone: 'Hora del circuito (UTC, UTC+00:00)', unknown: 'UTC (zona horaria del circuito no disponible)', joiner: ' a ' },
  ])('track clock, $name', ({ lang, zone, unknown, joiner }) => {
    setCurrentLanguage(lang);
    const known = trackClockTexts({ anchorMs: Date.UTC(2024, 4, 18, 10, 0, 0), zone: 'UTC' }, 60, 0)!;
    expect(known.zoneLabel).toBe(zone);
    expect(known.range).toContain(`10:00:00${joiner}10:01:00`);
    expect(trackClockTexts({ anchorMs: Date.UTC(2024, 4, 18, 10, 0, 0), zone: '+02:00' }, 60, 0)!.zoneLabel).toBe(unknown);
  });
});

describe('the full-session race texts in the interface language', () => {
  const band = (lap: number, role: string, raceLap: number | null, start: number, end: number): Band => ({ lap, role, raceLap, start, end });
  const race = [band(-1, 'formation', null, 0, 60), band(1, 'racing', 1, 60, 120), band(2, 'racing', 2, 120, 180), band(-4, 'in_lap', null, 180, 240)];
  // Green flag at 60 s, the first kart finishes at 180 s and the last at 185 s.
  const phaseAt = (t: number) => racePhase(race, t, 60, [180, 185]);
  const phases = kartPhases(race)!;
  const row = (over: Partial<StandingRow>): StandingRow => ({ kart: 1, position: 2, lapsBehind: 0, gap: 1.26, active: true, ...over });
  it.each([
    {
      name: 'English',
      lang: 'en' as const,
      phases: ['Formation Lap', 'Start', 'Lap 1', 'Lap 2', 'Checkered Flag', 'In Lap'],
      tags: ['FORM', 'L1', 'FIN', 'IN'],
      gaps: ['Leader', '+1 lap', '+3 laps', '+1.3s', '-0.4s'],
      legend: ['Leader', '+1.3s', '-0.4s'],
    },
    {
      name: 'Spanish',
      lang: 'es' as const,
      phases: ['Vuelta de formación', 'Salida', 'Vuelta 1', 'Vuelta 2', 'Bandera a cuadros', 'Vuelta de entrada'],
      tags: ['FORM', 'V1', 'FIN', 'ENT'],
      gaps: ['Líder', '+1 vuelta', '+3 vueltas', '+1,3 s', '-0,4 s'],
      legend: ['Líder', '+1,3 s', '-0,4 s'],
    },
  ])('$name', ({ lang, phases: want, tags, gaps, legend }) => {
    setCurrentLanguage(lang);
    expect([30, 65, 100, 150, 182, 230].map(phaseAt)).toEqual(want);
    expect(phaseAt(300)).toBeNull();
    expect([30, 100, 182, 230].map((t) => kartPhaseTag(phases, t))).toEqual(tags);
    expect([row({ position: 1 }), row({ lapsBehind: 1 }), row({ lapsBehind: 3 }), row({}), row({ gap: -0.4 })].map((r) => gapText(r))).toEqual(gaps);
    expect([row({ position: 1 }), row({}), row({ gap: -0.4 })].map((r) => legendGap(r)?.text)).toEqual(legend);
  });

  it.each([
    { name: 'English', lang: 'en' as const, blocked: 'This recording cannot be shown in real time next to another kart: Velmora does not know its start time to the second. Comparing laps still works.', failed: 'Session data could not be loaded. Reopen the session to try again.' },
    {
      name: 'Spanish',
      lang: 'es' as const,
      blocked: 'Esta grabación no se puede mostrar en tiempo real junto a otro kart: Velmora no conoce su hora de salida al segundo. La comparación de vueltas sigue funcionando.',
      failed: 'No se han podido cargar los datos de la sesión. Vuelve a abrir la sesión para intentarlo de nuevo.',
    },
  ])('the scope sentences, $name', ({ lang, blocked, failed }) => {
    setCurrentLanguage(lang);
    expect(unavailableSentences({ members: [{ session_id: 's', sync_fidelity: 'device', session_date: '' }] }, false)).toEqual([blocked]);
    expect(unavailableSentences(null, true)).toEqual([failed]);
  });
});

describe('the video import table in the interface language', () => {
  const recording = (over: Partial<PlannedRecording>): PlannedRecording => ({ key: 'r', duration_s: 600, size_bytes: 1, paths: [], file_names: [], chapter_count: 1, complete: true, candidates: [], ...over });
  it.each([
    {
      name: 'English',
      lang: 'en' as const,
      sizes: ['0.0 MB', '1.3 GB', '999.9 GB', '1.0 TB', '12.5 TB'],
      progress: 'Checking file 2, 1.3 of 4.0 GB',
      outcomes: ['Imported', 'Already here, video restored', 'In the library', 'Not started', 'Failed: disk full', 'Failed: constructor'],
      left: ['Less than a minute left.', 'About 1 minute left.', 'About 5 minutes left.'],
      details: 'A.MP4, B.MP4, C.MP4 and 2 more · 5 chapters · 1920 x 1080 · 29.97 fps · HEVC',
    },
    {
      name: 'Spanish',
      lang: 'es' as const,
      sizes: ['0,0 MB', '1,3 GB', '999,9 GB', '1,0 TB', '12,5 TB'],
      progress: 'Comprobando el archivo 2, 1,3 de 4,0 GB',
      outcomes: ['Importada', 'Ya estaba aquí, vídeo recuperado', 'En la biblioteca', 'No empezada', 'Error: disk full', 'Error: constructor'],
      left: ['Queda menos de un minuto.', 'Queda alrededor de 1 minuto.', 'Quedan alrededor de 5 minutos.'],
      details: 'A.MP4, B.MP4, C.MP4 y 2 más · 5 capítulos · 1920 x 1080 · 29,97 fps · HEVC',
    },
  ])('$name', ({ lang, sizes, progress, outcomes, left, details }) => {
    setCurrentLanguage(lang);
    // Decimal units: 10^9 bytes a GB, 10^12 a TB.
    expect([0, 1.25e9, 999.94e9, 1e12, 12.46e12].map((b) => sizeText(b))).toEqual(sizes);
    expect(progressText({ key: 'r', phase: 'checking', chapter_no: 2, bytes_done: 1.25e9, bytes_total: 4e9 })).toBe(progress);
    expect(['imported', 'reattached', 'already_here', 'not_started'].map((outcome) => outcomeText({ key: 'r', outcome }))).toEqual(outcomes.slice(0, 4));
    expect(outcomeText({ key: 'r', outcome: 'failed', error: 'disk full' })).toBe(outcomes[4]);
    // A failure code that names a property of plain objects is still a failure.
    expect(outcomeText({ key: 'r', outcome: 'constructor' })).toBe(outcomes[5]);
    expect([timeLeftText(10, 100, 150), timeLeftText(60, 100, 200), timeLeftText(60, 100, 600)]).toEqual(left);
    const r = recording({ file_names: ['A.MP4', 'B.MP4', 'C.MP4', 'D.MP4', 'E.MP4'], chapter_count: 5, width: 1920, height: 1080, frame_rate: 29.97, codec: 'hvc1' });
    expect(detailsLine(r, null)).toBe(details);
  });

  it('keeps a refusal in the back end\'s own words', () => {
    setCurrentLanguage('es');
    expect(outcomeText({ key: 'r', outcome: 'refused', error: 'The card is locked.' })).toBe('The card is locked.');
  });
});

describe('the two-lap workspace texts in the interface language', () => {
  const answer = { sector_ends: [{ lat: 45, lon: 9, heading: 370 }], corners: [{ number: 3, name: ' ', lat: 45, lon: 9 }, { number: 4, name: 'Parabolica', lat: 45, lon: 9 }] };
  it.each([
    { name: 'English', lang: 'en' as const, gates: ['End of sector 1', 'Corner 3', 'Parabolica'], deltas: ['--', '0.00 s', '+1.24 s', '-0.50 s'] },
    { name: 'Spanish', lang: 'es' as const, gates: ['Final del sector 1', 'Curva 3', 'Parabolica'], deltas: ['--', '0,00 s', '+1,24 s', '-0,50 s'] },
  ])('$name', ({ lang, gates, deltas }) => {
    setCurrentLanguage(lang);
    expect(gateChoices(answer, () => 90).map((g) => g.label)).toEqual(gates);
    expect([null, 0.004, 1.235, -0.5].map(liveDeltaText)).toEqual(deltas);
  });
});
