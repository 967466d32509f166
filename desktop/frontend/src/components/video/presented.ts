// Whether the window shows a paused video's frame. The window's web view may leave a video
// layer black though the element holds its frame (it draws it on a canvas all the same), and
// the page alone cannot see that: the window's own pixels are compared with the element's
// frame, cell by cell of a small grid.
import { windowPicture, type PageRect } from '@/lib/backend/window-picture';

const PICTURE_COLUMNS = 8;
const PICTURE_ROWS = 6;
// A cell the frame lights, and a cell the window leaves dark (mean light, 0–255).
const LIT = 40;
const DARK = 12;
// Too few lit cells (a night picture, a dark frame) cannot tell a black window from the frame.
const LEAST_LIT_CELLS = 4;
const DARK_SHARE = 0.75;

// The window leaves the frame black: most cells the frame lights are dark on the window (a
// panel or a timing box over part of the picture lights its own cells).
export function pictureMissing(onWindow: readonly number[], frame: readonly number[]): boolean {
  if (onWindow.length !== frame.length) return false;
  let lit = 0;
  let dark = 0;
  frame.forEach((level, i) => {
    if (level < LIT) return;
    lit += 1;
    if (onWindow[i]! <= DARK) dark += 1;
  });
  return lit >= LEAST_LIT_CELLS && dark >= DARK_SHARE * lit;
}

// The picture's rectangle inside the element's box (it keeps its aspect, bars around it), in the
// page's pixels; none unless all of it lies in the window, where its pixels can be read.
function pictureRect(video: HTMLVideoElement): PageRect | null {
  const r = video.getBoundingClientRect();
  if (r.width < 1 || r.height < 1 || video.videoWidth <= 0 || video.videoHeight <= 0) return null;
  const aspect = video.videoWidth / video.videoHeight;
  let w = r.width;
  let h = r.width / aspect;
  if (h > r.height) {
    h = r.height;
    w = h * aspect;
  }
  const rect = { x: Math.ceil(r.left + (r.width - w) / 2), y: Math.ceil(r.top + (r.height - h) / 2), width: Math.floor(w), height: Math.floor(h) };
  const view = video.ownerDocument.defaultView;
  if (!view || rect.width < PICTURE_COLUMNS || rect.height < PICTURE_ROWS) return null;
  if (rect.x < 0 || rect.y < 0 || rect.x + rect.width > view.innerWidth || rect.y + rect.height > view.innerHeight) return null;
  return rect;
}

// The element's own frame, as the same grid's cells; none where it cannot be drawn or read.
function frameCells(video: HTMLVideoElement): number[] | null {
  const scale = 4;
  const canvas = video.ownerDocument.createElement('canvas');
  canvas.width = PICTURE_COLUMNS * scale;
  canvas.height = PICTURE_ROWS * scale;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return null;
  let data: Uint8ClampedArray;
  try {
    ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
    data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  } catch {
    return null;
  }
  const cells = new Array<number>(PICTURE_COLUMNS * PICTURE_ROWS).fill(0);
  for (let y = 0; y < canvas.height; y++)
    for (let x = 0; x < canvas.width; x++) {
      const i = (y * canvas.width + x) * 4;
      cells[Math.floor(y / scale) * PICTURE_COLUMNS + Math.floor(x / scale)]! += (data[i]! + data[i + 1]! + data[i + 2]!) / 3;
    }
  return cells.map((sum) => Math.round(sum / (scale * scale)));
}

// Whether the window shows the element's paused frame: null where it cannot be told (no
// window to read, the picture partly out of it, a frame that cannot be read or is too dark).
export async function framePresented(video: HTMLVideoElement): Promise<boolean | null> {
  const rect = pictureRect(video);
  if (!rect) return null;
  // The window first: where there is none to read, the frame is never drawn. A paused frame
  // stays the same while the window answers.
  const onWindow = await windowPicture(rect, PICTURE_COLUMNS, PICTURE_ROWS);
  if (!onWindow) return null;
  const frame = frameCells(video);
  if (!frame) return null;
  return !pictureMissing(onWindow, frame);
}
