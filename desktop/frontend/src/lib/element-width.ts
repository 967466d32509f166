// An element's width, followed as it changes.
import { useCallback, useRef, useState } from 'react';

// A ref for the element, and the width of its content box; `initial` until it is measured.
export function useElementWidth(initial: number): [(el: HTMLElement | null) => void, number] {
  const [width, setWidth] = useState(initial);
  const obs = useRef<ResizeObserver | null>(null);
  const ref = useCallback(
    (el: HTMLElement | null) => {
      obs.current?.disconnect();
      if (!el) return;
      obs.current = new ResizeObserver((e) => setWidth(e[0]?.contentRect.width ?? initial));
      obs.current.observe(el);
    },
    [initial],
  );
  return [ref, width];
}
