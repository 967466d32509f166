import * as MenuPrimitive from '@radix-ui/react-dropdown-menu';
import { Check, MoreHorizontal } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { Button } from './button';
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

// A menu opened from a button: the first enabled entry takes the focus however the menu was
// opened, arrows move through the enabled entries and wrap, Home and End jump to the ends,
// Escape and Tab close it and give the focus back to the button, a click outside closes it.
export function Menu({ trigger, entries, label, open, onOpenChange, align = 'end', footer, className }: MenuProps) {
  const [ownOpen, setOwnOpen] = useState(false);
  const shown = open ?? ownOpen;
  const setShown = (next: boolean) => {
    if (open === undefined) setOwnOpen(next);
    onOpenChange?.(next);
  };
  return (
    <MenuPrimitive.Root open={shown} onOpenChange={setShown} modal={false}>
      <MenuPrimitive.Trigger asChild>{trigger}</MenuPrimitive.Trigger>
      <MenuPrimitive.Portal>
        <MenuPrimitive.Content
          className={cx('menu popover surface', className)}
          align={align}
          sideOffset={6}
          loop
          aria-label={label}
          onFocus={(event) => {
            // The menu focuses its own box as it opens and moves on to the first entry only
            // after a key press it saw itself: a menu made by that very key press, or opened
            // by the pointer, would stay on the box. Focus that comes from outside the menu
            // is handed to the first enabled entry; a pointer leaving an entry is left alone.
            if (event.target !== event.currentTarget) return;
            if (event.relatedTarget instanceof Node && event.currentTarget.contains(event.relatedTarget)) return;
            event.currentTarget.querySelector<HTMLElement>('[role="menuitem"]:not([data-disabled])')?.focus({ preventScroll: true });
          }}
          onKeyDown={(event) => {
            if (event.key !== 'Tab') return;
            event.preventDefault();
            setShown(false);
          }}
        >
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

// The "More actions" menu of a row or a header: a quiet icon button named `label`.
export function MoreActionsMenu({ label, entries }: { label: string; entries: readonly MenuEntry[] }) {
  return (
    <Menu
      label={label}
      trigger={
        <Button variant="ghost" size="icon" aria-label={label}>
          <MoreHorizontal size={15} aria-hidden />
        </Button>
      }
      entries={entries}
    />
  );
}
