// The comparison charts' texts (titles, axis ticks, corner words, sector labels) in both
// interface languages, as the charts drew them before their traces were built another way.
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it } from 'vitest';
import { ComparisonCharts, type ChartsProps } from '../src/screens/compare/charts';
import { createCursorStore } from '../src/screens/compare/cursor';
import type { CompareDelta, CompareTelemetry } from '../src/screens/compare/model';
import { setCurrentLanguage, type Language } from '../src/lib/i18n/catalogue';
import { I18nProvider } from '../src/lib/i18n/provider';

afterEach(() => setCurrentLanguage('en'));

const ids = ['lap-a', 'lap-b', 'lap-c'];
const telemetry: CompareTelemetry = {
  align_by: 'distance',
  common_channels: [
    { key: 'speed_kmh', label: 'Speed', unit: 'km/h' },
    { key: 'rpm', label: 'RPM', unit: null },
  ],
  laps: ids.map((id, l) => ({
    lap_id: id,
    session_id: 's',
    session_date: '2024-05-18',
    session_name: 'Ring',
    lap_number: l + 2,
    lap_time_ms: 60_000 + l * 250,
    driver_name: null,
    driver_short_name: null,
    data: Array.from({ length: 400 }, (_, k) => ({
      elapsed_seconds: (k * 60) / 400 + l * 0.01,
      distance_meters: k * 3,
      channels: { speed_kmh: 40 + 35 * Math.sin(k / 30 + l) + l * 0.7, rpm: k % 97 === 0 ? null : 9000 + 2500 * Math.cos(k / 17) },
      gps_lat: null,
      gps_lon: null,
    })),
  })) as CompareTelemetry['laps'],
};
const delta = {
  reference_lap_id: ids[0],
  deltas: ids.slice(1).map((id, i) => ({
    lap_id: id,
    lap_number: i + 3,
    session_name: 'Ring',
    total_delta_seconds: 0.25 * (i + 1),
    points: Array.from({ length: 120 }, (_, k) => ({ position: k * 10, delta_seconds: 0.25 * (i + 1) * Math.sin(k / 19) - 0.04 })),
  })),
} as unknown as CompareDelta;

function propsOf(): ChartsProps {
  return {
    telemetry,
    delta,
    colours: new Map(ids.map((id, i) => [id, ['#f00', '#0f0', '#00f'][i]!])),
    hidden: new Set(),
    channels: ['speed_kmh', 'rpm'],
    labels: new Map(ids.map((id, i) => [id, `L${i + 2}`])),
    crossings: [
      { label: 'S1', position: 400, sector: 1 },
      { label: 'S2', position: 800, sector: 2 },
    ] as unknown as ChartsProps['crossings'],
    segment: null,
    deltaMode: 'cumulative',
    alignBy: 'distance',
    cursor: createCursorStore(),
    onSegment() {},
    onDeltaMode() {},
    onAlign() {},
    onToggleChannel() {},
  };
}

function texts(language: Language): string[] {
  const html = renderToStaticMarkup(createElement(I18nProvider, { language, formats: null, children: createElement(ComparisonCharts, propsOf()) }));
  return [...html.matchAll(/<text[^>]*>([^<]*)<\/text>/g)].map((m) => m[1]!);
}

describe('the comparison charts’ texts', () => {
  it.each([
    ['English', 'en' as const, ['-0.50', '0.00', '0.50', '0', '200', '400', '600', '800', '1,000', 'Delta (s)', 'Behind', 'Ahead', 'S1', 'S2', 'S3', '20', '40', '60', 'Speed (km/h)', '8,000', '10,000', '0', '200', '400', '600', '800', '1,000', 'RPM']],
    ['Spanish', 'es' as const, ['-0,50', '0,00', '0,50', '0', '200', '400', '600', '800', '1000', 'Diferencia (s)', 'Detrás', 'Delante', 'S1', 'S2', 'S3', '20', '40', '60', 'Speed (km/h)', '8000', '10.000', '0', '200', '400', '600', '800', '1000', 'RPM']],
  ])('%s', (_name, language, want) => {
    expect(texts(language)).toEqual(want);
  });

  it('draws one trace per lap on every chart', () => {
    const html = renderToStaticMarkup(createElement(I18nProvider, { language: 'en', formats: null, children: createElement(ComparisonCharts, propsOf()) }));
    const lines = [...html.matchAll(/<path class="compare-line" data-lap="([^"]+)" d="M[^"]+"/g)].map((m) => m[1]);
    expect(lines).toEqual(['lap-b', 'lap-c', ...ids, ...ids]);
  });
});
