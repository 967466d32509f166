// The session label editor, with the labels already in use as suggestions. In bulk use it
// only records the choice for the caller.
import { useId, useRef, useState, type KeyboardEvent } from 'react';
import { api } from '@/lib/backend/api-client';
import { LabelSaveError } from '@/lib/backend/errors';
import type { LabelSuggestions } from '@/lib/backend/types';
import { checkLabel, labelOptions, type LabelOption } from '@/lib/format/label';
import { useT } from '@/lib/i18n/provider';
import { cx } from '@/components/ui/cx';

export type LabelFieldProps =
  | { mode: 'single'; sessionId: string; label: string | null; onSaved?(label: string | null): void; onFailed?(sentence: string | null): void }
  | { mode: 'bulk'; label: string | null; onChoose(label: string | null): void };

export function LabelField(props: LabelFieldProps) {
  const t = useT('sessions.label');
  const listId = useId();
  const [text, setText] = useState(props.label ?? '');
  const [current, setCurrent] = useState(props.label);
  const [suggestions, setSuggestions] = useState<LabelSuggestions | null>(null);
  const [open, setOpen] = useState(false);
  const [marked, setMarked] = useState(-1);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const request = useRef(0);
  const fail = (sentence: string | null) => {
    setError(sentence);
    if (props.mode === 'single') props.onFailed?.(sentence);
  };

  const options: LabelOption[] = suggestions
    ? labelOptions({ typed: text, current, proposed: suggestions.proposed, labels: suggestions.labels, single: props.mode === 'single' })
    : current
      ? [{ kind: 'clear' }]
      : [];

  const loadSuggestions = () => {
    const id = ++request.current;
    api.labelSuggestions(props.mode === 'single' ? props.sessionId : undefined).then(
      (s) => {
        if (id === request.current) setSuggestions({ proposed: s?.proposed ?? null, labels: Array.isArray(s?.labels) ? s.labels : [] });
      },
      () => {},
    );
  };

  const save = (value: string | null) => {
    setOpen(false);
    setMarked(-1);
    const checked = checkLabel(value ?? '');
    if (!checked.ok) {
      fail(t(checked.refusal));
      return;
    }
    fail(null);
    if (props.mode === 'bulk') {
      setCurrent(checked.label);
      setText(checked.label ?? '');
      props.onChoose(checked.label);
      return;
    }
    if (checked.label === current) {
      setText(current ?? '');
      return;
    }
    setSaving(true);
    api.saveSessionLabel(props.sessionId, checked.label).then(
      (answer) => {
        const stored = answer === undefined ? checked.label : answer;
        setCurrent(stored);
        setText(stored ?? '');
        setSaving(false);
        props.onSaved?.(stored);
      },
      (e: unknown) => {
        setSaving(false);
        if (e instanceof LabelSaveError && e.refusal) fail(t(e.refusal));
        else if (e instanceof LabelSaveError && e.message !== '') fail(e.message);
        else fail(t('notSaved'));
      },
    );
  };

  const take = (option: LabelOption) => save(option.kind === 'clear' ? null : option.label);

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (saving) {
      if (e.key === 'Enter') e.preventDefault();
      return;
    }
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setOpen(true);
      if (options.length === 0) return;
      const step = e.key === 'ArrowDown' ? 1 : -1;
      setMarked((m) => (step > 0 ? (m + 1 >= options.length ? 0 : m + 1) : m - 1 < 0 ? options.length - 1 : m - 1));
      return;
    }
    if (e.key === 'Enter') {
      e.preventDefault();
      const option = open && marked >= 0 ? options[marked] : undefined;
      if (option) take(option);
      else save(text);
      return;
    }
    if (e.key === 'Escape') {
      e.preventDefault();
      setOpen(false);
      setMarked(-1);
      setText(current ?? '');
    }
  };

  const optionText = (o: LabelOption) => (o.kind === 'proposal' ? t('next', { label: o.label }) : o.kind === 'clear' ? t('clear') : o.label);

  return (
    <div className="label-field">
      <input
        className={cx('input', error && 'input-invalid')}
        value={props.mode === 'bulk' && !open && text === '' && current === null ? '' : text}
        placeholder={props.mode === 'bulk' ? t('bulkKeep') : t('placeholder')}
        aria-label={t('field')}
        aria-autocomplete="list"
        aria-expanded={open}
        aria-controls={listId}
        aria-invalid={error ? true : undefined}
        // Read-only, not disabled, while it saves: a disabled field loses the focus, and the
        // editors around it close on that before the answer can be shown.
        readOnly={saving}
        aria-busy={saving || undefined}
        onFocus={() => {
          setOpen(true);
          loadSuggestions();
        }}
        onBlur={() => {
          setOpen(false);
          setMarked(-1);
          // Leaving the field (Tab, a click elsewhere, "Done") commits what was typed, as Enter does.
          if (!saving && text.trim() !== (current ?? '')) save(text);
        }}
        onChange={(e) => {
          setText(e.target.value);
          setOpen(true);
          setMarked(-1);
          fail(null);
        }}
        onKeyDown={onKey}
      />
      {open && options.length > 0 ? (
        <div className="label-field-list popover surface" role="listbox" id={listId}>
          {options.map((o, i) => (
            <div
              key={`${o.kind}:${o.kind === 'clear' ? '' : o.label}`}
              role="option"
              aria-selected={i === marked}
              className={cx('menu-item', i === marked && 'menu-item-marked', o.kind === 'clear' && 'menu-item-muted')}
              onPointerDown={(e) => {
                e.preventDefault();
                take(o);
              }}
            >
              {optionText(o)}
            </div>
          ))}
        </div>
      ) : null}
      {error ? (
        <div className="field-error" role="alert">
          {error}
        </div>
      ) : null}
    </div>
  );
}
