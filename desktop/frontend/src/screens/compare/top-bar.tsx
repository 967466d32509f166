// The comparison's control groups: in the window's chrome row while they fit there, else on a
// line of their own at the top of the screen, so that no group is cut off or scrolled away.
import { useLayoutEffect, useState, type ReactNode } from 'react';
import { ChromeControls } from '@/app/frame-context';

export function CompareTopBar({ children }: { children: ReactNode }) {
  // The window width at which the groups last overflowed the chrome row, and by how much.
  const [below, setBelow] = useState<{ width: number; short: number } | null>(null);
  const [inner, setInner] = useState<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    if (below) {
      // The chrome row grows no faster than the window: only a window wider by the shortfall
      // can hold them again.
      const back = () => {
        if (window.innerWidth >= below.width + below.short) setBelow(null);
      };
      window.addEventListener('resize', back);
      return () => window.removeEventListener('resize', back);
    }
    const slot = inner?.parentElement;
    if (!inner || !slot) return;
    const check = () => {
      const short = slot.scrollWidth - slot.clientWidth;
      if (short > 1) setBelow({ width: window.innerWidth, short });
    };
    check();
    const observer = new ResizeObserver(check);
    observer.observe(slot);
    observer.observe(inner);
    return () => observer.disconnect();
  }, [below, inner]);
  if (below) return <div className="compare-chrome-controls compare-controls-line">{children}</div>;
  return (
    <ChromeControls>
      <div className="compare-chrome-controls" ref={setInner}>
        {children}
      </div>
    </ChromeControls>
  );
}
