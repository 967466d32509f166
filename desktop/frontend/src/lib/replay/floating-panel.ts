// Where a floating panel sits: its remembered rectangle and the clamp that keeps it inside the
// window. An x or y of −1 means "against the right / bottom edge", so a panel never placed by
// hand follows the window's corner.
import { readAcceptedJson, writeJsonTo } from '@/lib/storage';

export interface PanelRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const DEFAULT_PANEL_RECT: PanelRect = { x: -1, y: -1, w: 400, h: 328 };
export const PANEL_MIN = { w: 240, h: 180 };
const EDGE = 12;

export const panelKey = (key: string) => `velmora.panelFloat.${key}`;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// Each number stands on its own: a missing height keeps a good position.
export function acceptPanelRect(value: unknown): PanelRect {
  const v = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const d = DEFAULT_PANEL_RECT;
  return { x: finite(v.x) ? v.x : d.x, y: finite(v.y) ? v.y : d.y, w: finite(v.w) ? v.w : d.w, h: finite(v.h) ? v.h : d.h };
}

export function readPanelRect(storage: Pick<Storage, 'getItem'> | null, key: string): PanelRect {
  return readAcceptedJson(storage, panelKey(key), acceptPanelRect);
}

export function writePanelRect(storage: Pick<Storage, 'setItem'> | null, key: string, rect: PanelRect): void {
  writeJsonTo(storage, panelKey(key), { x: rect.x, y: rect.y, w: rect.w, h: rect.h });
}

// The rectangle as shown in a window of the given size: sized within its bounds, the −1
// corners resolved, and moved so that it lies wholly inside. `floor` is the height of what the
// page keeps on the window's lower edge (its transport): a panel never placed by hand stands
// above it, not over it.
export function placePanel(rect: PanelRect, winW: number, winH: number, floor = 0): PanelRect {
  const maxW = Math.max(PANEL_MIN.w, winW * 0.9);
  const maxH = Math.max(PANEL_MIN.h, winH * 0.9);
  const w = Math.min(maxW, Math.max(PANEL_MIN.w, rect.w));
  const h = Math.min(maxH, Math.max(PANEL_MIN.h, rect.h));
  const x = rect.x === -1 ? winW - w - EDGE : rect.x;
  const y = rect.y === -1 ? winH - Math.max(0, floor) - h - EDGE : rect.y;
  return { x: Math.max(0, Math.min(x, winW - w)), y: Math.max(0, Math.min(y, winH - h)), w, h };
}
