import * as Popover from '@radix-ui/react-popover';
import { Check, ChevronDown } from 'lucide-react';
import { useState } from 'react';
import { cx } from './cx';

export interface MultiSelectOption {
  value: string;
  label: string;
}

export interface MultiSelectProps {
  options: readonly MultiSelectOption[];
  value: readonly string[];
  onChange(value: string[]): void;
  allLabel: string;
  selectedLabel(count: number): string;
  noOptionsLabel: string;
  clearLabel?: string;
  inDialog?: boolean;
  className?: string;
}

export function MultiSelect({ options, value, onChange, allLabel, selectedLabel, noOptionsLabel, clearLabel, inDialog, className }: MultiSelectProps) {
  const [open, setOpen] = useState(false);
  const chosen = new Set(value);
  const text =
    value.length === 0 ? allLabel : value.length === 1 ? (options.find((o) => o.value === value[0])?.label ?? value[0]!) : selectedLabel(value.length);
  const toggle = (v: string) => onChange(chosen.has(v) ? value.filter((x) => x !== v) : [...value, v]);
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger className={cx('select-trigger', className)}>
        <span className="truncate">{text}</span>
        <ChevronDown size={14} aria-hidden className="select-icon" />
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          className={cx('multi-select popover surface', inDialog && 'multi-select-in-dialog')}
          align="start"
          sideOffset={4}
          collisionPadding={inDialog ? { bottom: 80 } : 8}
        >
          <div role="listbox" aria-multiselectable="true">
            {options.length === 0 ? <div className="menu-empty">{noOptionsLabel}</div> : null}
            {options.map((o) => (
              <button key={o.value} type="button" role="option" aria-selected={chosen.has(o.value)} className="menu-item" onClick={() => toggle(o.value)}>
                <span className="menu-text">{o.label}</span>
                {chosen.has(o.value) ? <Check size={14} className="menu-check" aria-hidden /> : null}
              </button>
            ))}
            {clearLabel && value.length > 0 ? (
              <button type="button" className="menu-item menu-item-muted" onClick={() => onChange([])}>
                {clearLabel}
              </button>
            ) : null}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
