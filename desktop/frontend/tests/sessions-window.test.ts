import { describe, expect, it } from 'vitest';
import { placeSlice, sliceInView } from '../src/screens/sessions/windowing';

describe('the rows of the sessions list that are drawn', () => {
  const even = Array.from({ length: 500 }, () => 40);

  it.each([
    // [view top, view bottom, margin, first, past the last]
    [0, 800, 0, 0, 20],
    [0, 800, 320, 0, 28],
    [4000, 4800, 0, 100, 120],
    [4010, 4810, 0, 100, 121],
    [4000, 4800, 320, 92, 128],
    [19_600, 20_400, 320, 482, 500],
    // Scrolled past the end (the list grew shorter meanwhile): the last item is still drawn.
    [50_000, 50_800, 0, 499, 500],
  ])('view %i–%i with margin %i draws items %i to %i', (top, bottom, margin, start, end) => {
    expect(sliceInView(even, top, bottom, margin)).toEqual({ start, end });
  });

  it('follows uneven heights and stands the others in by their sum', () => {
    const heights = [36, 40, 40, 80, 40, 36, 40, 40];
    const slice = sliceInView(heights, 100, 200, 0);
    expect(slice).toEqual({ start: 2, end: 5 });
    expect(placeSlice(heights, slice)).toEqual({ start: 2, end: 5, before: 76, after: 116 });
    // Everything is accounted for: the drawn items and the space either side.
    const placed = placeSlice(heights, slice);
    const drawn = heights.slice(placed.start, placed.end).reduce((a, b) => a + b, 0);
    expect(placed.before + drawn + placed.after).toBe(heights.reduce((a, b) => a + b, 0));
  });

  it('draws nothing of an empty list', () => {
    expect(sliceInView([], 0, 800)).toEqual({ start: 0, end: 0 });
  });
});
