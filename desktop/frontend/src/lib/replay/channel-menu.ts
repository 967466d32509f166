// Where the channel menu opens: under its button, or above it when there is little room below
// and more above; always inside the window with an 8 px margin.

export interface Box {
  top: number;
  bottom: number;
  right: number;
}

export interface MenuPlacement {
  left: number;
  width: number;
  // Exactly one of top (opening below) and bottom (opening above, from the window's bottom).
  top: number | null;
  bottom: number | null;
  maxHeight: number;
}

const GAP = 4;
const EDGE = 8;

export function channelMenuPlacement(button: Box, windowWidth: number, windowHeight: number): MenuPlacement {
  const width = Math.max(0, Math.min(704, windowWidth - 2 * EDGE));
  const left = Math.max(EDGE, Math.min(button.right - width, windowWidth - width - EDGE));
  const below = windowHeight - button.bottom - 12;
  const above = button.top - 12;
  const up = below < 160 && above > below;
  const maxHeight = Math.max(80, Math.min(320, up ? above : below));
  return up
    ? { left, width, top: null, bottom: Math.max(EDGE, windowHeight - button.top + GAP), maxHeight }
    : { left, width, top: Math.max(EDGE, button.bottom + GAP), bottom: null, maxHeight };
}

// The item that ArrowDown, ArrowUp, Home and End move the focus to, cyclically for the arrows.
export function menuFocusStep(key: string, at: number, count: number): number | null {
  if (count <= 0) return null;
  if (key === 'ArrowDown') return at < 0 ? 0 : (at + 1) % count;
  if (key === 'ArrowUp') return at < 0 ? count - 1 : (at - 1 + count) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}
