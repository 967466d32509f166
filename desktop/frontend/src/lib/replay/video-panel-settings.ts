// The replay video panel's remembered placement per surface, and where a floating panel sits
// in the window.
import { decimalPoint } from '@/lib/format/locale-numbers';
import { readAcceptedJson, writeJsonTo } from '@/lib/storage';

export interface PanelSettings {
  mode: 'split' | 'float';
  visible: boolean;
  flip: boolean;
  x: number;
  y: number;
  w: number;
  split: number;
}

export const PANEL_DEFAULTS: PanelSettings = { mode: 'split', visible: true, flip: false, x: -1, y: -1, w: 320, split: 0.42 };
export const HEADER_PX = 28;
const MIN_W = 220;
const MARGIN = 12;

export const panelSettingsKey = (surface: string) => `velmora.replayVideo.${surface}`;

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function acceptPanelSettings(value: unknown): PanelSettings {
  if (!value || typeof value !== 'object') return { ...PANEL_DEFAULTS };
  const v = value as Record<string, unknown>;
  // A record missing its core fields is not ours to half-read.
  if (typeof v.mode !== 'string' || !num(v.x) || !num(v.y) || !num(v.w) || !num(v.split)) return { ...PANEL_DEFAULTS };
  return {
    mode: v.mode === 'float' ? 'float' : 'split',
    visible: typeof v.visible === 'boolean' ? v.visible : PANEL_DEFAULTS.visible,
    flip: typeof v.flip === 'boolean' ? v.flip : PANEL_DEFAULTS.flip,
    x: v.x,
    y: v.y,
    w: v.w,
    split: v.split >= 0.1 && v.split <= 0.9 ? v.split : PANEL_DEFAULTS.split,
  };
}

export function readPanelSettings(storage: Pick<Storage, 'getItem'> | null, surface: string): PanelSettings {
  return readAcceptedJson(storage, panelSettingsKey(surface), acceptPanelSettings);
}

export function writePanelSettings(storage: Pick<Storage, 'setItem'> | null, surface: string, settings: PanelSettings): void {
  writeJsonTo(storage, panelSettingsKey(surface), settings);
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// The floating panel: a header (28 px, or as tall as it has wrapped to) over a video w wide and
// w / aspect high, at least as wide as its header's one line (`headerW`) where the window allows;
// x or y of −1 keep it 12 px off the right or bottom edge, the bottom one above what the page
// keeps on the window's lower edge (`floor`, its transport); always inside the window.
export function floatRect(s: Pick<PanelSettings, 'x' | 'y' | 'w'>, aspect: number, winW: number, winH: number, headerPx: number = HEADER_PX, headerW = 0, floor = 0): Rect {
  const a = num(aspect) && aspect > 0 ? aspect : 16 / 9;
  const least = Math.max(MIN_W, num(headerW) ? Math.ceil(headerW) : 0);
  const w = Math.min(Math.max(num(s.w) ? s.w : PANEL_DEFAULTS.w, least), Math.max(MIN_W, 0.6 * winW));
  const h = Math.max(HEADER_PX, num(headerPx) ? headerPx : HEADER_PX) + w / a;
  const x0 = s.x === -1 ? winW - w - MARGIN : s.x;
  const y0 = s.y === -1 ? winH - (num(floor) ? Math.max(0, floor) : 0) - h - MARGIN : s.y;
  const x = Math.min(Math.max(0, x0), Math.max(0, winW - w));
  const y = Math.min(Math.max(0, y0), Math.max(0, winH - h));
  return { x, y, w, h };
}

// A frame step of the capture controls lands on a whole frame within the recording.
export function frameStep(position: number, step: number, frameRate: number | null | undefined, length: number | null): number {
  const fps = num(frameRate) && frameRate > 0 ? frameRate : 30;
  const frame = 1 / fps;
  const at = Math.round((position + step) / frame) * frame;
  const hi = length !== null && num(length) && length > 0 ? length : Infinity;
  return Math.min(Math.max(0, at), hi);
}

// "m:ss.ss", the capture controls' video position.
export function capturePositionText(seconds: number): string {
  const hundredths = num(seconds) && seconds > 0 ? Math.round(seconds * 100) : 0;
  const m = Math.floor(hundredths / 6000);
  const s = (hundredths - m * 6000) / 100;
  return decimalPoint(`${m}:${s.toFixed(2).padStart(5, '0')}`);
}
