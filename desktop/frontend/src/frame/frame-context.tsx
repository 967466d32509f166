// What the frame lends to the screens: the chrome's title and controls slots, the right-hand
// panel slots, immersive mode and the page reload.
import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import type { PanelId } from './page-settings';

let reloaded = false;

// Reloads the page at most once per page life; later calls do nothing.
export function reloadPage(): void {
  if (reloaded) return;
  reloaded = true;
  window.location.reload();
}

export interface FrameApi {
  titleSlot: HTMLElement | null;
  controlsSlot: HTMLElement | null;
  panelSlots: Partial<Record<PanelId, HTMLElement | null>>;
  registerPanel(id: PanelId): () => void;
  holdImmersive(): () => void;
}

export const FrameContext = createContext<FrameApi | null>(null);

function useFrame(): FrameApi | null {
  return useContext(FrameContext);
}

// The screen's title in the chrome row, shown as the page's level-1 heading.
export function ChromeTitle({ children }: { children: ReactNode }) {
  const slot = useFrame()?.titleSlot;
  return slot ? createPortal(<h1 className="chrome-title-text">{children}</h1>, slot) : null;
}

export function ChromeControls({ children }: { children: ReactNode }) {
  const slot = useFrame()?.controlsSlot;
  return slot ? createPortal(children, slot) : null;
}

// Offers a right-hand panel while the screen is shown and fills it with the children.
export function PanelSlot({ id, children }: { id: PanelId; children: ReactNode }) {
  const frame = useFrame();
  useEffect(() => frame?.registerPanel(id), [frame, id]);
  const slot = frame?.panelSlots[id];
  return slot ? createPortal(children, slot) : null;
}

export function useImmersive(on: boolean): void {
  const frame = useFrame();
  useEffect(() => (on && frame ? frame.holdImmersive() : undefined), [frame, on]);
}

// A counter set whose members are the holders of one request each. The hold is the same
// function on every render, so what lends it does not change with the count.
export function useHolders(): [number, () => () => void] {
  const [count, setCount] = useState(0);
  const hold = useCallback(() => {
    setCount((c) => c + 1);
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      setCount((c) => c - 1);
    };
  }, []);
  return [count, hold];
}
