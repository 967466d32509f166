import { cx } from './cx';

export interface SegmentOption<T extends string> {
  value: T;
  label: string;
  disabled?: boolean;
}

export interface SegmentedProps<T extends string> {
  options: readonly SegmentOption<T>[];
  value: T;
  onChange(value: T): void;
  size?: 'xs' | 'sm' | 'md';
  label?: string;
  className?: string;
}

// A row of buttons of which the chosen one is filled.
export function Segmented<T extends string>({ options, value, onChange, size = 'sm', label, className }: SegmentedProps<T>) {
  return (
    <div role="radiogroup" aria-label={label} className={cx('segmented', `segmented-${size}`, className)}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          data-state={o.value === value ? 'on' : 'off'}
          disabled={o.disabled}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
