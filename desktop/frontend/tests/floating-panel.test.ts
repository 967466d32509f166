import { describe, expect, it } from 'vitest';
import { DEFAULT_PANEL_RECT, panelKey, placePanel, readPanelRect, writePanelRect, type PanelRect } from '@/lib/replay/floating-panel';

function memory(initial: Record<string, string> = {}) {
  const m = new Map(Object.entries(initial));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), m };
}

describe('floating panel rectangle', () => {
  it.each<[string, string | null, PanelRect]>([
    ['absent', null, DEFAULT_PANEL_RECT],
    ['unreadable', '{not json', DEFAULT_PANEL_RECT],
    ['all good', '{"x":10,"y":20,"w":300,"h":200}', { x: 10, y: 20, w: 300, h: 200 }],
    ['missing and non-finite numbers take their defaults', '{"x":10,"y":"5","w":null}', { x: 10, y: -1, w: 400, h: 328 }],
    ['not an object', '[1,2]', DEFAULT_PANEL_RECT],
  ])('reads %s', (_name, text, expected) => {
    const s = memory(text === null ? {} : { [panelKey('k')]: text });
    expect(readPanelRect(s, 'k')).toEqual(expected);
  });

  it('keeps a drag across reloads under its own key', () => {
    const s = memory();
    writePanelRect(s, 'twoDriver.comparisonMap.v1', { x: 30, y: 40, w: 500, h: 300 });
    expect([...s.m.keys()]).toEqual(['velmora.panelFloat.twoDriver.comparisonMap.v1']);
    expect(readPanelRect(s, 'twoDriver.comparisonMap.v1')).toEqual({ x: 30, y: 40, w: 500, h: 300 });
  });

  it('survives a refusing storage', () => {
    const bad = { getItem: () => { throw new Error('no'); }, setItem: () => { throw new Error('full'); } };
    expect(readPanelRect(bad, 'k')).toEqual(DEFAULT_PANEL_RECT);
    expect(() => writePanelRect(bad, 'k', DEFAULT_PANEL_RECT)).not.toThrow();
  });

  it.each<[string, PanelRect, number, number, PanelRect]>([
    ['default sits 12 px from the lower right corner', DEFAULT_PANEL_RECT, 1200, 800, { x: 788, y: 460, w: 400, h: 328 }],
    ['too small grows to the minimum', { x: 0, y: 0, w: 10, h: 10 }, 1200, 800, { x: 0, y: 0, w: 240, h: 180 }],
    ['too large shrinks to 90 % of the window', { x: 0, y: 0, w: 5000, h: 5000 }, 1000, 600, { x: 0, y: 0, w: 900, h: 540 }],
    ['a tiny window keeps the minimum', { x: 0, y: 0, w: 5000, h: 5000 }, 200, 100, { x: 0, y: 0, w: 240, h: 180 }],
    ['off the right and bottom comes back inside', { x: 1500, y: 900, w: 400, h: 300 }, 1200, 800, { x: 800, y: 500, w: 400, h: 300 }],
    ['off the left and top comes back inside', { x: -300, y: -50, w: 400, h: 300 }, 1200, 800, { x: 0, y: 0, w: 400, h: 300 }],
  ])('places %s', (_name, rect, w, h, expected) => {
    expect(placePanel(rect, w, h)).toEqual(expected);
  });

  it.each<[string, PanelRect, number, PanelRect]>([
    ['the default corner stands above the page\'s foot', DEFAULT_PANEL_RECT, 90, { x: 788, y: 370, w: 400, h: 328 }],
    ['a panel placed by hand keeps its place', { x: 10, y: 460, w: 400, h: 328 }, 90, { x: 10, y: 460, w: 400, h: 328 }],
    ['a foot too tall for the panel above it: the window\'s top', DEFAULT_PANEL_RECT, 700, { x: 788, y: 0, w: 400, h: 328 }],
  ])('with a foot on the lower edge, %s', (_name, rect, floor, expected) => {
    expect(placePanel(rect, 1200, 800, floor)).toEqual(expected);
  });
});
