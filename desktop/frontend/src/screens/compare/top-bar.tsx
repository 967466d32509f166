// The comparison's control groups in the window's chrome, which gives them a row of their own
// when they do not fit beside the title.
import type { ReactNode } from 'react';
import { ChromeControls } from '@/frame/frame-context';

export function CompareTopBar({ children }: { children: ReactNode }) {
  return (
    <ChromeControls>
      <div className="compare-chrome-controls">{children}</div>
    </ChromeControls>
  );
}
