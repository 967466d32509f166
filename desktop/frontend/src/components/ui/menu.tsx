import * as MenuPrimitive from '@radix-ui/react-dropdown-menu';
import { Check } from 'lucide-react';
import type { ReactNode } from 'react';
import { cx } from './cx';

export interface MenuEntry {
  id: string;
  label: ReactNode;
  hint?: ReactNode;
  icon?: ReactNode;
  onSelect(): void;
  disabled?: boolean;
  destructive?: boolean;
  checked?: boolean;
  // Keeps the menu open after the entry is chosen (the caller closes it).
  keepOpen?: boolean;
}

export interface MenuProps {
  trigger: ReactNode;
  entries: readonly MenuEntry[];
  label?: string;
  open?: boolean;
  onOpenChange?(open: boolean): void;
  align?: 'start' | 'center' | 'end';
  footer?: ReactNode;
  className?: string;
}

// A menu opened from a button: the first enabled entry takes the focus, arrows move through
// the enabled entries and wrap, Home and End jump to the ends, Escape closes it and gives the
// focus back to the button.
export function Menu({ trigger, entries, label, open, onOpenChange, align = 'end', footer, className }: MenuProps) {
  return (
    <MenuPrimitive.Root open={open} onOpenChange={onOpenChange} modal={false}>
      <MenuPrimitive.Trigger asChild>{trigger}</MenuPrimitive.Trigger>
      <MenuPrimitive.Portal>
        <MenuPrimitive.Content className={cx('menu popover surface', className)} align={align} sideOffset={6} loop aria-label={label}>
          {entries.map((e) => (
            <MenuPrimitive.Item
              key={e.id}
              className={cx('menu-item', e.destructive && 'menu-item-destructive')}
              disabled={e.disabled}
              onSelect={(event) => {
                if (e.keepOpen) event.preventDefault();
                e.onSelect();
              }}
            >
              {e.icon ? <span className="menu-icon">{e.icon}</span> : null}
              <span className="menu-text">
                <span>{e.label}</span>
                {e.hint ? <span className="menu-hint">{e.hint}</span> : null}
              </span>
              {e.checked ? <Check className="menu-check" size={14} aria-hidden /> : null}
            </MenuPrimitive.Item>
          ))}
          {footer}
        </MenuPrimitive.Content>
      </MenuPrimitive.Portal>
    </MenuPrimitive.Root>
  );
}
