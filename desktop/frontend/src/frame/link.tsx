import type { AnchorHTMLAttributes } from 'react';
import { useRouter } from './router';

// An ordinary anchor to "#<path>"; a replacing link swaps the history entry instead.
export function Link({ to, replace, onClick, ...rest }: AnchorHTMLAttributes<HTMLAnchorElement> & { to: string; replace?: boolean }) {
  const router = useRouter();
  return (
    <a
      href={`#${to}`}
      onClick={(e) => {
        onClick?.(e);
        if (replace && !e.defaultPrevented) {
          e.preventDefault();
          router.navigate(to, { replace: true });
        }
      }}
      {...rest}
    />
  );
}
