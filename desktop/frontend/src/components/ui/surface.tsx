import { forwardRef, type HTMLAttributes } from 'react';
import { cx } from './cx';

// A raised surface; the floating bar variant sits centred above the window's bottom edge.
export const Surface = forwardRef<HTMLDivElement, HTMLAttributes<HTMLDivElement> & { floating?: boolean }>(function Surface(
  { floating = false, className, ...rest },
  ref,
) {
  return <div ref={ref} className={cx('surface', floating && 'surface-floating bar', className)} {...rest} />;
});
