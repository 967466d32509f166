import { describe, expect, it } from 'vitest';
import { acceptPanelSettings, capturePositionText, floatRect, frameStep, PANEL_DEFAULTS, panelSettingsKey, readPanelSettings } from '../src/lib/replay/video-panel-settings';

describe('stored video panel settings', () => {
  it.each([
    { name: 'nothing stored', value: null, want: PANEL_DEFAULTS },
    { name: 'a full float record', value: { mode: 'float', visible: false, flip: true, x: 10, y: 20, w: 400, split: 0.5 }, want: { mode: 'float', visible: false, flip: true, x: 10, y: 20, w: 400, split: 0.5 } },
    { name: 'wrong-typed flags take their defaults', value: { mode: 'float', visible: 'no', flip: 1, x: 1, y: 2, w: 300, split: 0.3 }, want: { mode: 'float', visible: true, flip: false, x: 1, y: 2, w: 300, split: 0.3 } },
    { name: 'a split outside 0.1..0.9 is the default', value: { mode: 'split', x: -1, y: -1, w: 320, split: 0.95 }, want: { ...PANEL_DEFAULTS } },
    { name: 'an unknown mode text is split', value: { mode: 'window', x: 5, y: 5, w: 320, split: 0.42 }, want: { ...PANEL_DEFAULTS, x: 5, y: 5 } },
    { name: 'no text mode ignores the whole record', value: { mode: 1, x: 5, y: 5, w: 500, split: 0.5 }, want: PANEL_DEFAULTS },
    { name: 'a text width ignores the whole record', value: { mode: 'float', x: 5, y: 5, w: '500', split: 0.5 }, want: PANEL_DEFAULTS },
  ])('$name', ({ value, want }) => {
    expect(acceptPanelSettings(value)).toEqual(want);
  });

  it('reads past unreadable JSON under the surface key', () => {
    expect(panelSettingsKey('lap')).toBe('velmora.replayVideo.lap');
    expect(readPanelSettings({ getItem: () => '{' }, 'lap')).toEqual(PANEL_DEFAULTS);
  });
});

describe('floating panel rectangle', () => {
  it.each([
    { name: 'defaults sit 12 px off the lower right', s: { x: -1, y: -1, w: 320 }, win: [1280, 800], want: { x: 948, y: 800 - 12 - 208, w: 320, h: 208 } },
    { name: 'width below 220 grows to 220', s: { x: 0, y: 0, w: 100 }, win: [1280, 800], want: { w: 220 } },
    { name: 'width capped at 60 % of the window', s: { x: 0, y: 0, w: 2000 }, win: [1000, 800], want: { w: 600 } },
    { name: 'a tiny window still allows 220', s: { x: 0, y: 0, w: 300 }, win: [300, 800], want: { w: 220 } },
    { name: 'a panel pushed off the right is pulled back', s: { x: 5000, y: 10, w: 320 }, win: [1280, 800], want: { x: 960, y: 10 } },
    { name: 'a negative position other than -1 clamps to 0', s: { x: -40, y: -2, w: 320 }, win: [1280, 800], want: { x: 0, y: 0 } },
    { name: 'a header wrapped to 44 px keeps the default panel 12 px off the bottom', s: { x: -1, y: -1, w: 320 }, win: [1024, 700], header: 44, want: { y: 700 - 12 - 224, h: 224 } },
    { name: 'a wrapped header keeps a panel dragged low inside the window', s: { x: 0, y: 690, w: 320 }, win: [1024, 700], header: 44, want: { y: 700 - 224, h: 224 } },
    // The header's controls on one line need 352 px: the panel takes that width.
    { name: 'a panel as wide as its header needs', s: { x: -1, y: -1, w: 320 }, win: [1280, 800], headerW: 352, want: { x: 1280 - 12 - 352, w: 352, h: 28 + 198 } },
    { name: 'a header wider than the window allows wraps', s: { x: 0, y: 0, w: 320 }, win: [500, 800], headerW: 352, want: { w: 300 } },
    // The transport takes the window's last 90 px: the default panel stands 12 px above it.
    { name: 'the default corner above the page\'s foot', s: { x: -1, y: -1, w: 320 }, win: [1280, 800], floor: 90, want: { y: 800 - 90 - 12 - 208 } },
    { name: 'a panel placed by hand over the foot stays there', s: { x: 0, y: 590, w: 320 }, win: [1280, 800], floor: 90, want: { y: 590 } },
  ])('$name', ({ s, win, want, header, headerW, floor }) => {
    expect(floatRect(s, 16 / 9, win[0]!, win[1]!, header, headerW, floor)).toMatchObject(want);
  });
});

describe('capture frame steps', () => {
  it.each([
    { name: 'one frame forward at 30 fps', pos: 1, step: 1 / 30, fps: 30, len: 10, want: 31 / 30 },
    { name: 'lands on a whole frame from between frames', pos: 1.01, step: 0, fps: 25, len: 10, want: 1 },
    { name: 'one second back stops at 0', pos: 0.4, step: -1, fps: 30, len: 10, want: 0 },
    { name: 'forward stops at the length', pos: 9.9, step: 1, fps: 30, len: 10, want: 10 },
    { name: 'an unknown frame rate assumes 30', pos: 0, step: 0.05, fps: null, len: null, want: 2 / 30 },
  ])('$name', ({ pos, step, fps, len, want }) => {
    expect(frameStep(pos, step, fps, len)).toBeCloseTo(want, 9);
  });

  it.each([
    [0, '0:00.00'],
    [65.257, '1:05.26'],
    [59.999, '1:00.00'],
    [-3, '0:00.00'],
  ])('%s s reads %s', (s, want) => {
    expect(capturePositionText(s)).toBe(want);
  });
});
