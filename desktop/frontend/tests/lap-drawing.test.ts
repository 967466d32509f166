import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { LapDrawing, type LapDrawingProps } from '../src/components/map/lap-drawing';
import { drawnShift } from '../src/lib/map/lap-scene';
import { offsetBy, shifted, type LatLon } from '../src/lib/map/geometry';

const AT = { lat: 45, lon: 9 };
const east = (m: number): LatLon => offsetBy(AT, 90, m);

function numbers(html: string, tag: string, cls: string, names: readonly string[]): number[][] {
  const out: number[][] = [];
  for (const m of html.matchAll(new RegExp(`<${tag} [^>]*class="${cls}"[^>]*>`, 'g'))) {
    out.push(names.map((n) => Number(new RegExp(`\\s${n}="([^"]+)"`).exec(m[0])![1])));
  }
  return out;
}

const markAt = (html: string) => {
  const m = /<g class="lap-map-reference"><circle cx="([^"]+)" cy="([^"]+)"/.exec(html)!;
  return { x: Number(m[1]), y: Number(m[2]) };
};

describe('the lap drawing without the map service', () => {
  it('moves a sector boundary by the track shift alone, not by the shift the trace is drawn with', () => {
    const shifts = { track: { lat: 0.0001, lon: -0.0002 }, own: { lat: 0.0003, lon: 0.0004 } };
    const drawn = drawnShift(shifts, { lat: -0.00005, lon: 0.0001 });
    const raw = Array.from({ length: 200 }, (_, i) => offsetBy(east(0), (i * 360) / 200, 150));
    const props = {
      samples: [],
      times: raw.map((_, i) => i),
      trace: { points: raw.map((p) => shifted(p, drawn)), speeds: raw.map(() => null), index: raw.map((_, i) => i), band: null },
      fitShift: drawnShift(shifts, null),
      drawn,
      segmentPoints: [],
      corners: [],
      activeCorner: null,
      onCorner: () => {},
      shifts,
      boundaries: [{ ...east(40), heading: 0 }],
      // A marker of its own at the boundary's place moved by the track's shift: the boundary's
      // middle must lie on it.
      references: [{ ...east(40), label: 'here', shift: shifts.track }],
    } satisfies LapDrawingProps;
    const html = renderToStaticMarkup(createElement(LapDrawing, props));
    const [line] = numbers(html, 'line', 'lap-map-boundary', ['x1', 'y1', 'x2', 'y2']);
    const mark = markAt(html);
    expect(line).toBeDefined();
    const [x1, y1, x2, y2] = line!;
    expect((x1! + x2!) / 2).toBeCloseTo(mark.x, 6);
    expect((y1! + y2!) / 2).toBeCloseTo(mark.y, 6);
    // The case means something only while the two shifts lie apart on the drawing.
    const there = markAt(renderToStaticMarkup(createElement(LapDrawing, { ...props, references: [{ ...east(40), label: 'here', shift: drawn }] })));
    expect(Math.hypot(there.x - mark.x, there.y - mark.y)).toBeGreaterThan(10);
  });
});
