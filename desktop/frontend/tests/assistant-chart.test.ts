import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import {
  dateHoverText,
  dateTicks,
  dateTickText,
  hoverPoints,
  layoutChart,
  numberText,
  numberTicks,
  readDateText,
  xKind,
  type ChartFormats,
} from '../src/components/assistant/chart';
import type { ChartSpec } from '../src/components/assistant/model';
import { AnswerText } from '../src/components/assistant/panel';

const HOUR = 3_600_000;
const DAY = 24 * HOUR;
const en: ChartFormats = { dateFormat: 'dmy_slash', timeFormat: 'h24', language: 'en' };
const at = (text: string) => readDateText(text)!.at;
const spec = (x: (string | number)[][], y: number[][], type = 'line'): ChartSpec => ({
  type,
  title: 'T',
  xaxis: 'X',
  yaxis: 'Y',
  series: x.map((xs, i) => ({ x: xs, y: y[i]!, name: `s${i + 1}` })),
});

describe('date texts of the x axis', () => {
  it.each([
    ['2024-05-01', true, false],
    ['2024-05-01T14:30', true, true],
    ['2024-05-01 14:30:15', true, true],
    ['2024-05-01T14:30:00Z', true, true],
    ['2024-02-30', false, false],
    ['2024-5-1', false, false],
    ['01/05/2024', false, false],
    ['2024-05-01T25:00', false, false],
  ])('%s', (text, ok, hasTime) => {
    const v = readDateText(text);
    expect(v !== null).toBe(ok);
    if (v) expect(v.hasTime).toBe(hasTime);
  });

  it('reads the clock as written, in no zone', () => {
    expect(new Date(at('2024-05-01T14:30')).toISOString()).toBe('2024-05-01T14:30:00.000Z');
  });

  it('is a date axis only when every value of every series is a date', () => {
    expect(xKind(spec([['2024-05-01', '2024-05-02'], ['2024-05-03']], [[1, 2], [3]]))).toBe('date');
    expect(xKind(spec([['2024-05-01', 'Lap 2']], [[1, 2]]))).toBe('category');
    expect(xKind(spec([[1, 2, 3]], [[1, 2, 3]]))).toBe('number');
    expect(xKind(spec([[1, 2, 3]], [[1, 2, 3]], 'bar'))).toBe('category');
  });
});

describe('ticks', () => {
  it.each([
    [0, 10, 4, [0, 2, 4, 6, 8, 10]],
    [0.1, 0.9, 4, [0.2, 0.4, 0.6, 0.8]],
    [-3, 7, 4, [-2, 0, 2, 4, 6]],
    [61.2, 63.9, 5, [61.5, 62, 62.5, 63, 63.5]],
    [5, 5, 4, [5]],
  ])('numbers from %s to %s in about %s steps', (lo, hi, count, ticks) => {
    expect(numberTicks(lo, hi, count)).toEqual(ticks);
  });

  it('writes no more decimals than the step needs', () => {
    expect(numberText(62.5, [61.5, 62, 62.5])).toBe('62.5');
    expect(numberText(62, [61.5, 62, 62.5])).toBe('62.0');
    expect(numberText(200, [0, 100, 200])).toBe('200');
  });

  it.each([
    ['a morning', '2024-05-01T09:00', '2024-05-01T12:00', HOUR],
    ['two days', '2024-05-01T00:00', '2024-05-03T00:00', 12 * HOUR],
    ['a month', '2024-05-01', '2024-05-31', 7 * DAY],
  ])('dates over %s step by calendar sizes', (_name, lo, hi, step) => {
    const t = dateTicks(at(lo), at(hi), 4);
    expect(t.step).toBe(step);
    for (const tick of t.ticks) expect(tick % step).toBe(0);
    expect(t.ticks[0]).toBeGreaterThanOrEqual(at(lo));
    expect(t.ticks[t.ticks.length - 1]).toBeLessThanOrEqual(at(hi));
  });

  it('steps over a long range fall on the first of a month', () => {
    const t = dateTicks(at('2023-01-15'), at('2024-06-10'), 4);
    for (const tick of t.ticks) expect(new Date(tick).getUTCDate()).toBe(1);
    expect(t.ticks.length).toBeGreaterThanOrEqual(2);
  });

  it('below a one-day step show the short day over the clock, else the day', () => {
    expect(dateTickText(at('2024-05-01T14:00'), 6 * HOUR, en)).toEqual(['01/05', '14:00']);
    expect(dateTickText(at('2024-05-01'), DAY, en)).toEqual(['01/05/2024']);
    expect(dateTickText(at('2024-05-01T14:00'), HOUR, { dateFormat: 'mdy', timeFormat: 'h12', language: 'en' })).toEqual(['05/01', '2:00 PM']);
    expect(dateTickText(at('2024-05-01T09:00'), HOUR, { dateFormat: 'dmy_dot', timeFormat: 'h12', language: 'es' })).toEqual(['01.05.', '9:00 a. m.']);
  });

  it('the read-out shows the day, with the clock when any value has one', () => {
    expect(dateHoverText(at('2024-05-01T14:30'), true, en)).toBe('01/05/2024 14:30');
    expect(dateHoverText(at('2024-05-01'), false, { ...en, dateFormat: 'ymd' })).toBe('2024-05-01');
    const chart = layoutChart(spec([['2024-05-01', '2024-05-02T10:15']], [[1, 2]]), en);
    expect(chart.points[0]!.map((p) => p.label)).toEqual(['01/05/2024 00:00', '02/05/2024 10:15']);
  });
});

describe('the chart layout', () => {
  it('places dates by time, not by their order in the list', () => {
    const chart = layoutChart(spec([['2024-05-01', '2024-05-02', '2024-05-10']], [[1, 2, 3]]), en);
    const [a, b, c] = chart.points[0]!;
    expect(b!.x - a!.x).toBeCloseTo((c!.x - a!.x) / 9, 5);
  });

  it('leaves out values that are not numbers and keeps bars on a zero line', () => {
    const chart = layoutChart(spec([['a', 'b', 'c']], [[3, Number.NaN, -1]], 'bar'), en);
    expect(chart.points[0]!.map((p) => p.label)).toEqual(['a', 'c']);
    expect(chart.yTicks.map((t) => t.text)).toContain('0');
    const zero = chart.zeroY;
    expect(chart.points[0]![0]!.y).toBeLessThan(zero);
    expect(chart.points[0]![1]!.y).toBeGreaterThan(zero);
  });

  it('a single value or a flat series still has a range', () => {
    const chart = layoutChart(spec([['2024-05-01']], [[5]]), en);
    expect(Number.isFinite(chart.points[0]![0]!.x)).toBe(true);
    expect(Number.isFinite(chart.points[0]![0]!.y)).toBe(true);
    expect(chart.yTicks.length).toBeGreaterThan(0);
  });

  it('hovering picks the nearest x and the value of each series there', () => {
    const chart = layoutChart(spec([['2024-05-01', '2024-05-02'], ['2024-05-01', '2024-05-02']], [[1, 2], [10, 20]]), en);
    const near = hoverPoints(chart, chart.points[0]![1]!.x - 3);
    expect(near.map((p) => [p.series, p.value])).toEqual([[0, 2], [1, 20]]);
  });
});

describe('the chart in its column', () => {
  // A character of the chart's 10-pixel monospaced text is about 6 pixels wide.
  const width = (lines: string[]) => Math.max(...lines.map((l) => l.length)) * 6.1;
  const days = spec([['2024-05-01', '2024-05-08', '2024-05-15', '2024-05-22', '2024-05-29']], [[61.2, 60.9, 60.4, 60.7, 60.1]]);
  const hours = spec([['2024-05-01T09:00', '2024-05-01T12:00', '2024-05-01T15:00']], [[120500, 119800, 118900]]);

  it.each([
    ['days', days],
    ['hours of a day', hours],
  ])('keeps every date tick inside a chart of 268 pixels (%s)', (_name, s) => {
    const chart = layoutChart(s, en, 268);
    expect(chart.width).toBe(268);
    expect(chart.xTicks.length).toBeGreaterThanOrEqual(2);
    for (const t of chart.xTicks) {
      expect(t.labelX - width(t.lines) / 2).toBeGreaterThanOrEqual(0);
      expect(t.labelX + width(t.lines) / 2).toBeLessThanOrEqual(268);
    }
    // No two tick texts run into each other.
    for (let i = 1; i < chart.xTicks.length; i += 1) {
      const [a, b] = [chart.xTicks[i - 1]!, chart.xTicks[i]!];
      expect(a.labelX + width(a.lines) / 2).toBeLessThan(b.labelX - width(b.lines) / 2);
    }
  });

  it('leaves room left of the plot for the widest value and the y title, and under it for the ticks and the x title', () => {
    const chart = layoutChart(hours, en, 268);
    const widest = Math.max(...chart.yTicks.map((t) => t.text.length)) * 6.1;
    expect(chart.yTitle).not.toBeNull();
    expect(chart.yTitle!.x + 6).toBeLessThanOrEqual(chart.plot.left - widest);
    expect(chart.yTitle!.y).toBeCloseTo((chart.plot.top + chart.plot.bottom) / 2, 5);
    // Two lines of ticks (the short day over the clock), then the x title, inside the 200 pixels.
    expect(chart.xTitle!.y).toBeGreaterThan(chart.plot.bottom + 20);
    expect(chart.xTitle!.y).toBeLessThanOrEqual(200);
    expect(chart.xTitle!.x).toBeCloseTo((chart.plot.left + chart.plot.right) / 2, 5);
    expect(layoutChart({ ...hours, xaxis: '', yaxis: '' }, en, 268)).toMatchObject({ xTitle: null, yTitle: null });
  });
});

describe('the drawn chart', () => {
  it('is SVG with its title and names as text, never as markup', () => {
    const source = JSON.stringify({
      type: 'line',
      title: '<img src=x onerror=alert(1)>',
      xaxis: 'Day',
      yaxis: 'Best lap (s)',
      series: [
        { x: ['2024-05-01', '2024-05-08'], y: [61.2, 60.9], name: '<b>Ana</b>' },
        { x: ['2024-05-01', '2024-05-08'], y: [62.0, 61.5], name: 'Bruno' },
      ],
    });
    const html = renderToStaticMarkup(createElement(AnswerText, { content: `Here:\n\`\`\`chart\n${source}\n\`\`\`\nDone.` }));
    expect(html).toContain('<svg');
    expect(html).not.toContain('<img');
    expect(html).not.toContain('<b>');
    expect(html).toContain('&lt;b&gt;Ana&lt;/b&gt;');
    expect(html).toContain('01/05/2024');
    expect((html.match(/<polyline/g) ?? []).length).toBe(2);
    expect((html.match(/<circle/g) ?? []).length).toBe(4);
    // The axis titles are drawn beside their axes, the y title turned along its axis.
    expect(html).toMatch(/<text class="assistant-chart-title"[^>]*transform="rotate\(-90[^>]*>Best lap \(s\)<\/text>/);
    expect(html).toMatch(/<text class="assistant-chart-title"[^>]*>Day<\/text>/);
  });
});
