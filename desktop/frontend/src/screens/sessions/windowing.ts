// The rows of the Sessions page that are drawn: those in view and a margin either side. A page
// holds up to 500 rows and a group header for each day or track; drawing them all costs most of
// a second and makes every scroll frame lay out the whole table. The rows out of view are
// stood in for by empty space of their height: the height measured when a row was last drawn,
// or the mean of the measured rows for one never drawn.
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';

// Drawn beyond each edge of the view, so that Tab and the arrow keys reach a row before the
// browser scrolls it in, and a few lines of scrolling draw no new row.
export const MARGIN_PX = 320;

export interface Slice {
  start: number;
  end: number;
}

export interface Placed extends Slice {
  // The space that stands for the items before the slice and after it.
  before: number;
  after: number;
}

export interface RowWindow extends Placed {
  // Scrolls item `index` into view and, once it is drawn, gives the focus to its first
  // control (its last with `last`): the keyboard's way into rows that are not drawn.
  reach(index: number, last: boolean): void;
}

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

// The items that meet [top, bottom) of the list, widened by the margin: `heights` are the
// items' heights in order.
export function sliceInView(heights: readonly number[], top: number, bottom: number, margin = MARGIN_PX): Slice {
  const from = top - margin;
  const to = bottom + margin;
  let y = 0;
  let start = heights.length;
  let end = heights.length;
  for (let i = 0; i < heights.length; i++) {
    const h = heights[i]!;
    if (start === heights.length && y + h > from) start = i;
    if (y >= to) {
      end = i;
      break;
    }
    y += h;
  }
  if (start > end) start = end;
  // At least one item, so that an empty view (a list scrolled far below) still has a measure.
  if (start === end && heights.length > 0) {
    start = Math.min(start, heights.length - 1);
    end = start + 1;
  }
  return { start, end };
}

export function headKey(group: string): string {
  return `group\u0000${group}`;
}

function itemKey(el: HTMLElement): string {
  return el.dataset.sessionId ?? headKey(el.dataset.windowHead ?? '');
}

export function placeSlice(heights: readonly number[], slice: Slice): Placed {
  let before = 0;
  let after = 0;
  for (let i = 0; i < heights.length; i++) {
    if (i < slice.start) before += heights[i]!;
    else if (i >= slice.end) after += heights[i]!;
  }
  return { ...slice, before, after };
}

// The drawn window over `keys` (one per item, in order), in the list `list` inside the scrolled
// element `scroller`. A drawn row carries `data-session-id`, a drawn group header
// `data-window-head`; their heights are measured after each draw, from the distance between
// their tops (which counts the gaps between groups).
export function useRowWindow(keys: readonly string[], list: RefObject<HTMLElement | null>, scroller: HTMLElement | null, guess: number): RowWindow {
  const measured = useRef(new Map<string, number>());
  const pending = useRef<{ key: string; last: boolean } | null>(null);
  const [slice, setSlice] = useState<Slice | null>(null);
  const keysRef = useRef(keys);
  keysRef.current = keys;

  const heightsOf = useCallback(
    (ks: readonly string[]) => {
      const m = measured.current;
      let sum = 0;
      for (const h of m.values()) sum += h;
      const mean = m.size > 0 ? sum / m.size : guess;
      return ks.map((k) => m.get(k) ?? mean);
    },
    [guess],
  );

  // Where the items begin inside the scrolled content: a table's items below its column heads.
  const origin = useCallback(() => {
    const el = list.current;
    if (!el || !scroller) return null;
    const heads = el instanceof HTMLTableElement ? (el.tHead?.getBoundingClientRect().height ?? 0) : 0;
    return el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop + heads;
  }, [list, scroller]);

  const update = useCallback(() => {
    const ks = keysRef.current;
    const heights = heightsOf(ks);
    let top = 0;
    let height = typeof window === 'undefined' ? 800 : window.innerHeight;
    const at = origin();
    if (at !== null && scroller) {
      top = scroller.scrollTop - at;
      height = scroller.clientHeight;
    }
    const next = sliceInView(heights, top, top + height);
    setSlice((s) => (s && s.start === next.start && s.end === next.end ? s : next));
  }, [heightsOf, origin, scroller]);

  const reach = useCallback(
    (index: number, last: boolean) => {
      const ks = keysRef.current;
      const at = origin();
      if (at === null || !scroller || index < 0 || index >= ks.length) return;
      const heights = heightsOf(ks);
      let y = at;
      for (let i = 0; i < index; i++) y += heights[i]!;
      const bottom = y + heights[index]!;
      if (y < scroller.scrollTop) scroller.scrollTop = y;
      else if (bottom > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = bottom - scroller.clientHeight;
      pending.current = { key: ks[index]!, last };
      update();
    },
    [heightsOf, origin, scroller, update],
  );

  // One update a frame at most, for scrolling, resizing and new measures alike. A measure
  // never places the window again within the same draw: cards whose heights follow the
  // width (a scroll bar that comes and goes) would otherwise draw and measure without end.
  const frame = useRef(0);
  const schedule = useCallback(() => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      update();
    });
  }, [update]);
  useLayoutEffect(() => () => cancelAnimationFrame(frame.current), []);

  useLayoutEffect(() => {
    if (!scroller) return;
    scroller.addEventListener('scroll', schedule, { passive: true });
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    resize?.observe(scroller);
    return () => {
      scroller.removeEventListener('scroll', schedule);
      resize?.disconnect();
    };
  }, [scroller, schedule]);

  // New items (another page, a group folded, the other layout) place the window again.
  useLayoutEffect(() => {
    update();
  }, [keys, update]);

  const current = slice ?? sliceInView(heightsOf(keys), 0, typeof window === 'undefined' ? 800 : window.innerHeight);
  const clamped = { start: Math.min(current.start, keys.length), end: Math.min(current.end, keys.length) };

  // After every draw: the drawn items' heights; a change moves the window again.
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const items = el.querySelectorAll<HTMLElement>('[data-session-id], [data-window-head]');
    const tops: number[] = [];
    for (const item of items) tops.push(item.getBoundingClientRect().top);
    let changed = false;
    for (let i = 0; i < items.length; i++) {
      const item = items[i]!;
      const key = itemKey(item);
      // The last drawn item's own box leaves out the gap to the next one: it is measured when
      // it is the list's last or once it has a drawn follower.
      if (i + 1 === items.length && clamped.end < keys.length) continue;
      const h = i + 1 < items.length ? tops[i + 1]! - tops[i]! : item.getBoundingClientRect().height;
      if (h <= 0) continue;
      const old = measured.current.get(key);
      if (old === undefined || Math.abs(old - h) >= 0.5) {
        measured.current.set(key, h);
        changed = true;
      }
    }
    const wanted = pending.current;
    if (wanted) {
      const item = [...items].find((i) => itemKey(i) === wanted.key);
      if (item) {
        pending.current = null;
        const controls = item.querySelectorAll<HTMLElement>(FOCUSABLE);
        (wanted.last ? controls[controls.length - 1] : controls[0])?.focus();
      }
    }
    if (changed) schedule();
  });

  return { ...placeSlice(heightsOf(keys), clamped), reach };
}
