// The session chart's lap labels that fit and the ticks of a zoomed window.
import { describe, expect, it } from 'vitest';
import { fittingLabels, rightPadding, timeAxisHeight, valueAxisWidth, visibleTickStep } from '../src/components/charts/model';

describe('lap labels above a chart', () => {
  it('keeps only labels that do not print over each other', () => {
    // 26 laps of 60 s on a 600 px chart: a label every 23 px, each 30 px wide.
    const items = Array.from({ length: 26 }, (_, i) => ({ center: 12 + i * 23, width: 30 }));
    const kept = fittingLabels(items, 0, 600);
    expect(kept.length).toBeGreaterThan(5);
    expect(kept.length).toBeLessThan(26);
    for (let k = 1; k < kept.length; k++) {
      const a = items[kept[k - 1]!]!;
      const b = items[kept[k]!]!;
      expect(b.center - b.width / 2).toBeGreaterThanOrEqual(a.center + a.width / 2 + 6);
    }
  });

  it.each([
    ['all when there is room', [{ center: 50, width: 20 }, { center: 150, width: 20 }], [0, 1]],
    ['none that leave the plot', [{ center: 5, width: 20 }, { center: 150, width: 20 }, { center: 195, width: 20 }], [1]],
    ['in the order given, whatever the order of the laps', [{ center: 150, width: 20 }, { center: 50, width: 20 }, { center: 60, width: 20 }], [0, 1]],
  ])('keeps %s', (_name, items, kept) => {
    expect(fittingLabels(items, 0, 200)).toEqual(kept);
  });
});

describe('ticks of a zoomed chart', () => {
  it.each([
    ['the full view keeps the caller’s step', 300, 1800, 1800, 1000, 300],
    ['an eight-minute window gets a minute', 300, 1800, 480, 800, 60],
    ['a 40 s window gets 5 s', 300, 1800, 40, 800, 5],
    ['never a wider step than the full view’s', 10, 100, 90, 100, 10],
    ['no step stays none', 0, 1800, 480, 800, 0],
  ])('%s', (_name, full, fullSpan, span, width, step) => {
    expect(visibleTickStep(full, fullSpan, span, width)).toBe(step);
  });
});

// Labels in a monospaced font of 12 px at the normal text size: 7.2 px a character; 10.8 px at 150 %.
const mono = (px: number) => (text: string) => text.length * px * 0.6;

describe('the room of a chart\'s axes', () => {
  it.each([
    ['the normal text keeps the usual width', ['70.44', '70.46', '70.48'], 12, 56],
    ['150 % text widens the axis for "70.48"', ['70.44', '70.46', '70.48'], 18, 71],
    ['the widest label counts, not the first', ['0', '1,000', '10,000'], 18, 82],
    ['an axis without labels yet keeps the usual width', [], 18, 56],
  ] as const)('value axis: %s', (_name, labels, fontPx, width) => {
    expect(valueAxisWidth(labels, mono(fontPx))).toBe(width);
  });
  it.each([
    ['short times leave the usual padding', ['0', '30', '60'], 12, 24],
    ['a clock line of 150 % text', ['120\n10:02:00'], 18, 46],
  ] as const)('right padding: %s', (_name, labels, fontPx, pad) => {
    expect(rightPadding(labels, mono(fontPx))).toBe(pad);
  });
  it.each([
    ['one line at the normal size', 12, 1, 40],
    ['one line at 150 %', 18, 1, 40],
    ['the elapsed time and the clock at the normal size', 12, 2, 48],
    ['the elapsed time and the clock at 150 %', 18, 2, 65],
  ] as const)('time axis: %s', (_name, fontPx, lines, height) => {
    expect(timeAxisHeight(fontPx, lines)).toBe(height);
  });
});
