// What the program's window shows of a rectangle of the page, as the mean light (0–255) of each
// cell of a grid over it, row by row. Only the window's shell can read it: elsewhere, or where
// the display gives no pixels back, the answer is null.
import { transport } from './transport';

export interface PageRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export async function windowPicture(rect: PageRect, columns: number, rows: number): Promise<number[] | null> {
  const t = transport();
  if (t.kind !== 'webview') return null;
  try {
    const cells = await t.invoke('window_picture', {
      x: Math.round(rect.x),
      y: Math.round(rect.y),
      width: Math.round(rect.width),
      height: Math.round(rect.height),
      columns,
      rows,
    });
    return Array.isArray(cells) && cells.length === columns * rows && cells.every((c) => typeof c === 'number') ? (cells as number[]) : null;
  } catch {
    return null;
  }
}
