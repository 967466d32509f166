// The window actions the page may ask of the shell, and the drag regions of its chrome.
import { transport, type WindowAction } from '@/lib/backend/transport';

export function windowAction(action: WindowAction): void {
  try {
    void transport()
      .window(action)
      .catch(() => {});
  } catch {
    // without a shell there is no window to act on
  }
}

const INTERACTIVE = 'button, a, input, select, textarea, [role="menuitem"], [role="slider"], [role="separator"], [data-no-drag]';

// A press on a drag region (and not on a control inside it) moves the window; a double press
// toggles its maximized state, as the title bar of a window does.
export function installDragRegions(doc: Document = document): () => void {
  const onDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    const target = e.target instanceof Element ? e.target : null;
    if (!target || !target.closest('[data-drag-region]') || target.closest(INTERACTIVE)) return;
    if (e.detail === 2) windowAction('toggle_maximize');
    else if (e.detail === 1) windowAction('start_dragging');
  };
  doc.addEventListener('mousedown', onDown);
  return () => doc.removeEventListener('mousedown', onDown);
}
