import { describe, expect, it } from 'vitest';
import { channelMenuPlacement, menuFocusStep } from '../src/lib/replay/channel-menu';

describe('channel menu placement', () => {
  it.each([
    { name: 'room below opens below, right-aligned to the button', button: { top: 100, bottom: 130, right: 900 }, win: [1200, 800], want: { left: 196, width: 704, top: 134, bottom: null, maxHeight: 320 } },
    { name: 'a narrow window shrinks the width to its margins', button: { top: 100, bottom: 130, right: 300 }, win: [500, 800], want: { left: 8, width: 484, top: 134, bottom: null, maxHeight: 320 } },
    { name: 'little room below and more above opens above', button: { top: 600, bottom: 630, right: 900 }, win: [1200, 700], want: { top: null, bottom: 104, maxHeight: 320 } },
    { name: 'little room both ways keeps below when above is not larger', button: { top: 100, bottom: 130, right: 900 }, win: [1200, 250], want: { top: 134, bottom: null, maxHeight: 108 } },
    { name: 'the height never drops under 80', button: { top: 30, bottom: 60, right: 900 }, win: [1200, 100], want: { top: 64, bottom: null, maxHeight: 80 } },
    { name: 'a button near the left edge keeps the 8 px margin', button: { top: 100, bottom: 130, right: 50 }, win: [1200, 800], want: { left: 8 } },
  ])('$name', ({ button, win, want }) => {
    expect(channelMenuPlacement(button, win[0]!, win[1]!)).toMatchObject(want);
  });
});

describe('channel menu focus', () => {
  it.each([
    { key: 'ArrowDown', at: 2, count: 3, want: 0 },
    { key: 'ArrowUp', at: 0, count: 3, want: 2 },
    { key: 'ArrowDown', at: -1, count: 3, want: 0 },
    { key: 'Home', at: 2, count: 3, want: 0 },
    { key: 'End', at: 0, count: 3, want: 2 },
    { key: 'ArrowDown', at: 0, count: 0, want: null },
    { key: 'a', at: 0, count: 3, want: null },
  ])('$key from $at of $count', ({ key, at, count, want }) => {
    expect(menuFocusStep(key, at, count)).toBe(want);
  });
});
