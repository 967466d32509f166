// The sessions list's scroll memory: per view, the scroll offset and the first visible row
// with its distance from the top, so that coming back shows the same row in the same place
// even when rows above it came or went meanwhile.
import { readJson, writeText } from '@/lib/storage';

const PREFIX = 'velmora.sessionsScroll.';
const MAX_AGE_MS = 1_800_000;
// Rows settle for a while after the list is drawn (the second half of the page, the video
// statuses): the place is corrected at least this long, and never longer than the cap.
export const CORRECT_AT_LEAST_MS = 1000;
export const CORRECT_AT_MOST_MS = 5000;
const ROW_SELECTOR = '[data-session-id]';

export interface ScrollMemory {
  top: number;
  row: string | null;
  rowOffset: number | null;
  at: number;
}

export interface RowBox {
  id: string;
  top: number;
  bottom: number;
}

// The first row whose lower edge is below the top of the view, with the distance of its top
// from the view's top (negative when it is partly scrolled away).
export function firstVisibleRow(rows: readonly RowBox[], viewTop: number): { id: string; offset: number } | null {
  for (const row of rows) if (row.bottom > viewTop) return { id: row.id, offset: row.top - viewTop };
  return null;
}

// The scroll offset that puts the remembered row back in its place, given where that row's
// top now is inside the scrolled content; the plain offset when the row is gone.
export function restoredTop(memory: Pick<ScrollMemory, 'top' | 'rowOffset'>, rowTopInContent: number | null): number {
  if (rowTopInContent === null || memory.rowOffset === null) return memory.top;
  return Math.max(0, rowTopInContent - memory.rowOffset);
}

// Whether the correction goes on after `elapsed` ms: always for the first second, then until
// the rows have settled, and never past the cap.
export function keepCorrecting(elapsed: number, settled: boolean): boolean {
  if (elapsed < CORRECT_AT_LEAST_MS) return true;
  if (elapsed >= CORRECT_AT_MOST_MS) return false;
  return !settled;
}

function rowBoxes(page: HTMLElement): RowBox[] {
  return [...page.querySelectorAll<HTMLElement>(ROW_SELECTOR)].map((el) => {
    const r = el.getBoundingClientRect();
    return { id: el.dataset.sessionId ?? '', top: r.top, bottom: r.bottom };
  });
}

// Keeps the place of a list that is on screen; once the list has left the page (a closing
// screen's scroller is detached, scrolled to 0 with rows of no size) there is nothing to
// keep, and the place the list left behind stays.
export function storeScroll(viewKey: string, page: HTMLElement, now = Date.now()): void {
  if (!page.isConnected) return;
  const boxes = rowBoxes(page);
  if (boxes.length === 0) return;
  try {
    const store = window.sessionStorage;
    for (let i = store.length - 1; i >= 0; i--) {
      const key = store.key(i);
      if (!key?.startsWith(PREFIX)) continue;
      const entry = readJson(key, 'session') as { at?: number } | undefined;
      if (!entry || typeof entry.at !== 'number' || now - entry.at > MAX_AGE_MS) store.removeItem(key);
    }
  } catch {
    // storage failing never stops the page
  }
  const first = firstVisibleRow(boxes, page.getBoundingClientRect().top);
  const memory: ScrollMemory = { top: page.scrollTop, row: first?.id ?? null, rowOffset: first?.offset ?? null, at: now };
  writeText(`${PREFIX}${viewKey}`, JSON.stringify(memory), 'session');
}

export function readScroll(viewKey: string, now = Date.now()): ScrollMemory | null {
  const entry = readJson(`${PREFIX}${viewKey}`, 'session') as Partial<ScrollMemory> | undefined;
  if (!entry || typeof entry.top !== 'number' || typeof entry.at !== 'number' || now - entry.at > MAX_AGE_MS) return null;
  const row = typeof entry.row === 'string' && entry.row !== '' ? entry.row : null;
  const rowOffset = row !== null && typeof entry.rowOffset === 'number' && Number.isFinite(entry.rowOffset) ? entry.rowOffset : null;
  return { top: entry.top, row, rowOffset, at: entry.at };
}

// Puts the remembered row back in place now and on every frame while rows settle; stops at
// once when the user scrolls, types, clicks or touches. Answers the function that stops it.
export function restoreScroll(page: HTMLElement, memory: ScrollMemory, settled: () => boolean): () => void {
  const started = performance.now();
  let frame = 0;
  let stopped = false;
  const place = () => {
    const el = memory.row ? page.querySelector<HTMLElement>(`${ROW_SELECTOR}[data-session-id="${CSS.escape(memory.row)}"]`) : null;
    const rowTop = el ? el.getBoundingClientRect().top - page.getBoundingClientRect().top + page.scrollTop : null;
    const top = restoredTop(memory, rowTop);
    if (Math.abs(page.scrollTop - top) >= 1) page.scrollTop = top;
  };
  const stop = () => {
    if (stopped) return;
    stopped = true;
    cancelAnimationFrame(frame);
    for (const name of USER_EVENTS) page.ownerDocument.removeEventListener(name, stop, true);
  };
  const tick = () => {
    if (stopped) return;
    place();
    if (keepCorrecting(performance.now() - started, settled())) frame = requestAnimationFrame(tick);
    else stop();
  };
  for (const name of USER_EVENTS) page.ownerDocument.addEventListener(name, stop, { capture: true, passive: true });
  tick();
  return stop;
}

const USER_EVENTS = ['wheel', 'touchstart', 'keydown', 'pointerdown'] as const;
