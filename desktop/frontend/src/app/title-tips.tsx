// The page's own tooltips for elements with a title. The Linux shell does not let GTK show its
// native tooltip windows: without a compositor they are opaque boxes drawn outside the page
// that keep their first text and stay over menus and dialogs while the pointer rests. Here the
// title shows in the page, in the design's tooltip, and goes with every click, key and scroll.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';

const SHOW_AFTER_MS = 500;
const GAP_PX = 6;
const EDGE_PX = 8;

interface Anchor {
  text: string;
  left: number;
  right: number;
  top: number;
  bottom: number;
}

// Where a tip of the given size goes: centred below its element, moved inside the window, and
// above the element when there is no room below.
export function placeTip(anchor: Omit<Anchor, 'text'>, size: { width: number; height: number }, view: { width: number; height: number }): { left: number; top: number } {
  const centre = (anchor.left + anchor.right) / 2;
  const left = Math.max(EDGE_PX, Math.min(centre - size.width / 2, view.width - size.width - EDGE_PX));
  const below = anchor.bottom + GAP_PX;
  const top = below + size.height <= view.height - EDGE_PX ? below : Math.max(EDGE_PX, anchor.top - GAP_PX - size.height);
  return { left, top };
}

export function TitleTips() {
  const [anchor, setAnchor] = useState<Anchor | null>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const tip = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let target: Element | null = null;
    const hide = () => {
      clearTimeout(timer);
      target = null;
      setAnchor(null);
    };
    const over = (event: PointerEvent) => {
      const element = event.target instanceof Element ? event.target.closest('[title]') : null;
      if (element === target) return;
      hide();
      target = element;
      if (!element) return;
      timer = setTimeout(() => {
        // The title is read when the tip shows, so a title that changed meanwhile shows as it is now.
        const text = element.getAttribute('title')?.trim();
        if (!text || !element.isConnected) return;
        const r = element.getBoundingClientRect();
        setAnchor({ text, left: r.left, right: r.right, top: r.top, bottom: r.bottom });
      }, SHOW_AFTER_MS);
    };
    const out = (event: PointerEvent) => {
      if (!event.relatedTarget) hide();
    };
    document.addEventListener('pointerover', over, true);
    document.addEventListener('pointerout', out, true);
    document.addEventListener('pointerdown', hide, true);
    document.addEventListener('keydown', hide, true);
    document.addEventListener('scroll', hide, true);
    window.addEventListener('blur', hide);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('pointerover', over, true);
      document.removeEventListener('pointerout', out, true);
      document.removeEventListener('pointerdown', hide, true);
      document.removeEventListener('keydown', hide, true);
      document.removeEventListener('scroll', hide, true);
      window.removeEventListener('blur', hide);
    };
  }, []);

  useLayoutEffect(() => {
    if (!anchor || !tip.current) {
      setPlace(null);
      return;
    }
    const box = tip.current.getBoundingClientRect();
    setPlace(placeTip(anchor, { width: box.width, height: box.height }, { width: window.innerWidth, height: window.innerHeight }));
  }, [anchor]);

  if (!anchor) return null;
  return createPortal(
    <div ref={tip} className="tooltip title-tip" role="tooltip" style={place ? { left: place.left, top: place.top } : { left: 0, top: 0, visibility: 'hidden' }}>
      {anchor.text}
    </div>,
    document.body,
  );
}
