// A movable, resizable panel over the page: dragged by its header, sized by its corner handle,
// kept inside the window and remembered under its key when a drag ends.
import { createContext, useContext, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { Button } from '@/components/ui/button';
import { useT } from '@/lib/i18n/provider';
import { localArea } from '@/lib/storage';
import { placePanel, readPanelRect, writePanelRect, type PanelRect } from '@/lib/replay/floating-panel';


export function useWindowSize() {
  const [size, setSize] = useState(() => ({ w: window.innerWidth, h: window.innerHeight }));
  useEffect(() => {
    const on = () => setSize({ w: window.innerWidth, h: window.innerHeight });
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return size;
}

// The height of what a page keeps on the window's lower edge (its transport): the floating
// panels it holds first stand above it, where they cover none of its controls.
export const FloatFloor = createContext(0);

export interface FloatingPanelProps {
  storageKey: string;
  title: string;
  onDock(): void;
  // Further header controls, before the dock button.
  controls?: ReactNode;
  onRect?(rect: PanelRect): void;
  children: ReactNode;
}

export function FloatingPanel(p: FloatingPanelProps) {
  const dockWord = useT('lapPage');
  const win = useWindowSize();
  const floor = useContext(FloatFloor);
  const [stored, setStored] = useState(() => readPanelRect(localArea(), p.storageKey));
  const drag = useRef<{ kind: 'move' | 'size'; px: number; py: number; from: PanelRect } | null>(null);
  const [live, setLive] = useState<PanelRect | null>(null);
  const rect = placePanel(live ?? stored, win.w, win.h, floor);
  const onRect = p.onRect;
  const { x, y, w, h } = rect;
  useEffect(() => onRect?.({ x, y, w, h }), [onRect, x, y, w, h]);

  const start = (kind: 'move' | 'size') => (e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    if (kind === 'move' && (e.target as Element).closest('button, select, input')) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { kind, px: e.clientX, py: e.clientY, from: rect };
    setLive(rect);
  };
  const move = (e: ReactPointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.px;
    const dy = e.clientY - d.py;
    setLive(d.kind === 'move' ? { ...d.from, x: d.from.x + dx, y: d.from.y + dy } : { ...d.from, w: d.from.w + dx, h: d.from.h + dy });
  };
  const end = () => {
    if (!drag.current) return;
    drag.current = null;
    const next = placePanel(live ?? stored, win.w, win.h, floor);
    writePanelRect(localArea(), p.storageKey, next);
    setStored(next);
    setLive(null);
  };

  return (
    <div
      className="floating-panel card"
      role="dialog"
      aria-label={p.title}
      data-panel-key={p.storageKey}
      style={{ position: 'fixed', left: rect.x, top: rect.y, width: rect.w, height: rect.h }}
    >
      <header className="floating-panel-head" onPointerDown={start('move')} onPointerMove={move} onPointerUp={end} onPointerCancel={end}>
        <strong className="small floating-panel-title">{p.title}</strong>
        <span className="floating-panel-controls">
          {p.controls}
          <Button variant="ghost" size="sm" onClick={p.onDock}>
            {dockWord('dock')}
          </Button>
        </span>
      </header>
      <div className="floating-panel-body">{p.children}</div>
      <div className="floating-panel-resize" role="separator" aria-label="Resize" onPointerDown={start('size')} onPointerMove={move} onPointerUp={end} onPointerCancel={end} />
    </div>
  );
}
