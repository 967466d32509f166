// The date field: a text input in the account's date format with a calendar button.
import * as Popover from '@radix-ui/react-popover';
import { CalendarDays, ChevronLeft, ChevronRight, ChevronsLeft, ChevronsRight } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import {
  MAX_DATE,
  MIN_DATE,
  addDays,
  addMonths,
  calendarWeeks,
  clampDate,
  formatDate,
  readTypedDate,
  todayIso,
} from '@/lib/dates/dates';
import { currentFormats } from '@/lib/i18n/display-formats';
import { monthTitle, weekdayInitials } from '@/lib/dates/times';
import { useLanguage, useT } from '@/lib/i18n/provider';
import { cx } from './cx';

export interface DateFieldProps {
  value: string | null;
  onChange(value: string | null): void;
  // Told whenever the typed text stops or starts being a date, so a form can hold its save.
  onInvalidChange?(invalid: boolean): void;
  label?: string;
  id?: string;
  disabled?: boolean;
  className?: string;
}

const CALENDAR_HEIGHT = 272;
const CALENDAR_WIDTH = 240;

export function DateField({ value, onChange, onInvalidChange, label, id, disabled, className }: DateFieldProps) {
  const t = useT('dateField');
  const format = currentFormats().dateFormat;
  const pattern = t(`placeholder.${format}`);
  const [text, setText] = useState(value ? formatDate(value, format) : '');
  const [invalid, setInvalid] = useState(false);
  useEffect(() => onInvalidChange?.(invalid), [invalid, onInvalidChange]);
  const [open, setOpen] = useState(false);
  const [placement, setPlacement] = useState<{ side: 'top' | 'bottom'; align: 'start' | 'end' }>({ side: 'bottom', align: 'start' });
  const fieldRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const lastSent = useRef<string | null>(value);

  useEffect(() => {
    if (value === lastSent.current) return;
    lastSent.current = value;
    setText(value ? formatDate(value, format) : '');
    setInvalid(false);
  }, [value, format]);

  const send = (next: string | null) => {
    lastSent.current = next;
    if (next !== value) onChange(next);
  };
  const year = new Date().getFullYear();

  const typing = (next: string) => {
    setText(next);
    if (next.trim() === '') {
      setInvalid(false);
      send(null);
      return;
    }
    const strict = readTypedDate(next, format, { shortYears: false, currentYear: year });
    if (strict) send(strict);
    setInvalid(readTypedDate(next, format, { shortYears: true, currentYear: year }) === null);
  };

  const settle = () => {
    if (text.trim() === '') {
      setInvalid(false);
      send(null);
      return;
    }
    const read = readTypedDate(text, format, { shortYears: true, currentYear: year });
    if (read) {
      setText(formatDate(read, format));
      setInvalid(false);
      send(read);
    } else {
      setInvalid(true);
      send(null);
    }
  };

  const openCalendar = () => {
    settle();
    const rect = fieldRef.current?.getBoundingClientRect();
    if (rect) {
      const below = window.innerHeight - rect.bottom;
      const above = rect.top;
      setPlacement({
        side: below < CALENDAR_HEIGHT && above > below ? 'top' : 'bottom',
        align: rect.left + CALENDAR_WIDTH > window.innerWidth ? 'end' : 'start',
      });
    }
    setOpen(true);
  };

  const chosenLabel = value ? formatDate(value, format) : null;
  return (
    <Popover.Root open={open} onOpenChange={(o) => (o ? openCalendar() : setOpen(false))}>
      <Popover.Anchor asChild>
        <div ref={fieldRef} className={cx('date-field', invalid && 'date-field-invalid', className)}>
          <input
            id={id}
            className="date-field-input mono"
            value={text}
            placeholder={pattern}
            disabled={disabled}
            aria-label={label}
            aria-invalid={invalid || undefined}
            title={invalid ? t('invalid', { pattern }) : undefined}
            inputMode="numeric"
            onChange={(e) => typing(e.target.value)}
            onBlur={settle}
            onKeyDown={(e) => {
              if (e.key === 'Enter') settle();
            }}
          />
          <Popover.Trigger asChild>
            <button
              ref={buttonRef}
              type="button"
              className="date-field-button"
              disabled={disabled}
              aria-label={chosenLabel ? t('chooseWithLabel', { label: chosenLabel }) : t('choose')}
            >
              <CalendarDays size={15} aria-hidden />
            </button>
          </Popover.Trigger>
        </div>
      </Popover.Anchor>
      {invalid ? <span className="sr-only" role="alert">{t('invalid', { pattern })}</span> : null}
      <Popover.Portal>
        <Popover.Content
          className="calendar popover surface"
          side={placement.side}
          align={placement.align}
          sideOffset={4}
          avoidCollisions={false}
          aria-label={t('calendar')}
          onCloseAutoFocus={(e) => {
            e.preventDefault();
            buttonRef.current?.focus();
          }}
        >
          <Calendar
            value={value}
            onChoose={(day) => {
              setText(formatDate(day, format));
              setInvalid(false);
              send(day);
              setOpen(false);
            }}
          />
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

function Calendar({ value, onChoose }: { value: string | null; onChoose(day: string): void }) {
  const t = useT('dateField');
  const language = useLanguage();
  const today = todayIso();
  const [focus, setFocus] = useState(clampDate(value ?? today));
  const gridRef = useRef<HTMLDivElement>(null);
  const year = Number(focus.slice(0, 4));
  const month = Number(focus.slice(5, 7));
  const weeks = calendarWeeks(year, month);
  const move = (next: string) => setFocus(clampDate(next));

  useLayoutEffect(() => {
    gridRef.current?.querySelector<HTMLButtonElement>(`[data-day="${focus}"]`)?.focus();
  }, [focus]);

  const onKey = (e: KeyboardEvent) => {
    const steps: Record<string, () => string> = {
      ArrowLeft: () => addDays(focus, -1),
      ArrowRight: () => addDays(focus, 1),
      ArrowUp: () => addDays(focus, -7),
      ArrowDown: () => addDays(focus, 7),
      PageUp: () => addMonths(focus, e.shiftKey ? -12 : -1),
      PageDown: () => addMonths(focus, e.shiftKey ? 12 : 1),
    };
    const step = steps[e.key];
    if (!step) return;
    e.preventDefault();
    move(step());
  };

  const nav = (label: string, months: number, icon: ReactNode) => (
    <button type="button" className="calendar-nav" aria-label={label} onClick={() => move(addMonths(focus, months))}>
      {icon}
    </button>
  );

  return (
    <div className="calendar-body">
      <div className="calendar-head">
        {nav(t('previousYear'), -12, <ChevronsLeft size={14} aria-hidden />)}
        {nav(t('previousMonth'), -1, <ChevronLeft size={14} aria-hidden />)}
        <div className="calendar-title" aria-live="polite">
          {monthTitle(year, month, language)}
        </div>
        {nav(t('nextMonth'), 1, <ChevronRight size={14} aria-hidden />)}
        {nav(t('nextYear'), 12, <ChevronsRight size={14} aria-hidden />)}
      </div>
      <div className="calendar-grid" role="grid" ref={gridRef} onKeyDown={onKey}>
        <div className="calendar-row" role="row">
          {weekdayInitials(language).map((w) => (
            <span key={w} className="calendar-weekday" role="columnheader">
              {w}
            </span>
          ))}
        </div>
        {weeks.map((week) => (
          <div key={week[0]} className="calendar-row" role="row">
            {week.map((day) => {
              const outside = day < MIN_DATE || day > MAX_DATE;
              return (
                <button
                  key={day}
                  type="button"
                  role="gridcell"
                  data-day={day}
                  tabIndex={day === focus ? 0 : -1}
                  disabled={outside}
                  aria-selected={day === value}
                  className={cx(
                    'calendar-day mono',
                    Number(day.slice(5, 7)) !== month && 'calendar-day-outside',
                    day === today && 'calendar-day-today',
                    day === value && 'calendar-day-chosen',
                    outside && 'calendar-day-hidden',
                  )}
                  onClick={() => onChoose(day)}
                >
                  {Number(day.slice(8, 10))}
                </button>
              );
            })}
          </div>
        ))}
      </div>
    </div>
  );
}
