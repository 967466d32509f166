// The set-up sheet of a session: gearing, tyres and pressures, and the rest behind "More". It
// saves by itself shortly after each change, keeps unsaved values on this computer and undoes.
import { decimalPoint } from '@/lib/format/locale-numbers';
import * as Popover from '@radix-ui/react-popover';
import { Loader2, Minus, Plus, Undo2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Button } from '@/components/ui/button';
import { cx } from '@/components/ui/cx';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { Segmented } from '@/components/ui/segmented';
import { SetupSaveError } from '@/lib/backend/errors';
import { pagesApi } from '@/lib/backend/pages-api';
import type { PressureUnit } from '@/lib/backend/types';
import { formatDate } from '@/lib/dates/dates';
import { formatClock, zonedParts } from '@/lib/dates/times';
import { formatPressure, readTypedPressure } from '@/lib/format/pressure';
import { choosePressureUnit, usePressureUnit } from '@/lib/format/pressure-unit';
import { isFourStroke } from '@/lib/format/sessions';
import { STICKER_COLOURS, TYRE_COMPOUNDS, TYRE_TYPES } from '@/lib/format/tyres';
import { useT } from '@/lib/i18n/provider';
import { readJson, removeKey, writeText } from '@/lib/storage';
import {
  CHAIN_RANGE,
  CORNERS,
  DRAFT_MAX_AGE_MS,
  DRAFT_PREFIX,
  SPROCKETS,
  clampWhole,
  copyFrom,
  copyable,
  familyOf,
  finalFailure,
  gearRatios,
  hasCopiedValue,
  pressureBase,
  readDraft,
  sameValues,
  saveBody,
  stepPressure,
  stepWhole,
  type Corner,
  type SetupValues,
} from './model';

interface SetupAnswer {
  setup: SetupValues | null;
  carried_forward?: boolean;
  driver_weight_accepted?: boolean;
  previous_setup?: SetupValues | null;
}

interface FieldDef {
  field_key: string;
  label: string;
  unit?: string | null;
  field_type?: string | null;
  options?: string[] | null;
}

type Load = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; answer: SetupAnswer; fields: FieldDef[] };

const TYPE_DELAY_MS = 800;
const RETRY_MS = 30_000;

// Drafts of other sessions that are unreadable or older than 30 days are removed.
function sweepDrafts(now: number): void {
  try {
    const store = window.localStorage;
    for (let i = store.length - 1; i >= 0; i--) {
      const key = store.key(i);
      if (!key || !key.startsWith(DRAFT_PREFIX)) continue;
      const d = readDraft(readJson(key));
      if (!d || now - d.typedAt > DRAFT_MAX_AGE_MS) removeKey(key);
    }
  } catch {
    // a failing storage never stops the page
  }
}

export function SetupSheet({ sessionId, klass }: { sessionId: string; klass: string | null | undefined }) {
  const t = useT('pages.setup');
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const read = useCallback(() => {
    setLoad({ state: 'loading' });
    Promise.all([pagesApi.setup(sessionId), pagesApi.setupFields().catch(() => [])]).then(
      ([a, f]) => {
        const answer = (a ?? { setup: null }) as SetupAnswer;
        setLoad({ state: 'ready', answer, fields: Array.isArray(f) ? (f as FieldDef[]) : [] });
      },
      () => setLoad({ state: 'failed' }),
    );
  }, [sessionId]);
  useEffect(() => {
    sweepDrafts(Date.now());
    read();
  }, [read]);
  return (
    <section className="card tile setup-sheet" aria-labelledby="setup-title">
      {load.state === 'loading' ? (
        <>
          <h3 className="tile-title" id="setup-title">
            {t('title')}
          </h3>
          <div className="tile-center">
            <Loader2 size={18} className="spin" aria-hidden />
          </div>
        </>
      ) : load.state === 'failed' ? (
        <>
          <h3 className="tile-title" id="setup-title">
            {t('title')}
          </h3>
          <p className="screen-error" role="alert">
            {t('loadFailed')}
          </p>
          <Button variant="outline" size="sm" onClick={read}>
            {t('tryAgain')}
          </Button>
        </>
      ) : (
        <SetupEditor key={sessionId} sessionId={sessionId} klass={klass} answer={load.answer} fields={load.fields} />
      )}
    </section>
  );
}

type SaveState = { kind: 'idle' } | { kind: 'saving' } | { kind: 'saved' } | { kind: 'notSaved'; sentence: string | null; final: boolean };

function SetupEditor({ sessionId, klass, answer, fields }: { sessionId: string; klass: string | null | undefined; answer: SetupAnswer; fields: FieldDef[] }) {
  const t = useT('pages.setup');
  const unit = usePressureUnit();
  const family = familyOf(klass);
  const dd2 = family === 'dd2';
  const fourStroke = isFourStroke(klass);
  const accepted = answer.driver_weight_accepted !== false;
  const draftKey = `${DRAFT_PREFIX}${sessionId}`;
  const stored = useMemo(() => (answer.carried_forward ? {} : (answer.setup ?? {})), [answer]);
  const previous = answer.previous_setup ?? (answer.carried_forward ? answer.setup : null);

  const initial = useMemo(() => {
    const d = readDraft(readJson(draftKey));
    if (!d) return { values: stored, draftAt: null as number | null };
    const values = accepted ? d.values : { ...d.values, driver_weight_kg: null };
    if (sameValues(values, stored)) {
      removeKey(draftKey);
      return { values: stored, draftAt: null };
    }
    return { values, draftAt: d.typedAt };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read once when the sheet opens
  }, []);

  const [values, setValues] = useState<SetupValues>(initial.values);
  const [restoredAt, setRestoredAt] = useState<number | null>(initial.draftAt);
  const [save, setSave] = useState<SaveState>(initial.draftAt !== null ? { kind: 'notSaved', sentence: null, final: true } : { kind: 'idle' });
  const [undo, setUndo] = useState<SetupValues[]>([]);
  const [copyAsk, setCopyAsk] = useState(false);
  const [unitError, setUnitError] = useState(false);
  const current = useRef(values);
  current.current = values;
  const typingField = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const retryTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const running = useRef(false);
  const again = useRef(false);
  const version = useRef(0);
  const generation = useRef(0);
  const waiting = useRef(false);

  const runSave = useCallback(async () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (retryTimer.current) clearTimeout(retryTimer.current);
    retryTimer.current = null;
    if (running.current) {
      again.current = true;
      return;
    }
    running.current = true;
    waiting.current = false;
    const sent = version.current;
    const gen = generation.current;
    setSave({ kind: 'saving' });
    try {
      const answerValues = (await pagesApi.saveSetup(sessionId, saveBody(current.current, accepted))) as SetupValues | null;
      if (gen !== generation.current) return;
      if (sent === version.current) {
        removeKey(draftKey);
        if (answerValues && typeof answerValues === 'object') setValues(answerValues);
        setRestoredAt(null);
      }
      setSave({ kind: 'saved' });
    } catch (e) {
      if (gen !== generation.current) return;
      const status = e instanceof SetupSaveError ? e.status : 0;
      const final = finalFailure(status);
      setSave({ kind: 'notSaved', sentence: final && e instanceof SetupSaveError ? e.sentence : null, final });
      if (!final) retryTimer.current = setTimeout(() => void runSave(), RETRY_MS);
    } finally {
      if (gen === generation.current) {
        running.current = false;
        if (again.current) {
          again.current = false;
          void runSave();
        }
      }
    }
  }, [sessionId, accepted, draftKey]);

  useEffect(() => {
    const online = () => {
      if (retryTimer.current) void runSave();
    };
    window.addEventListener('online', online);
    return () => {
      window.removeEventListener('online', online);
      if (retryTimer.current) clearTimeout(retryTimer.current);
      // Leaving the page with a save waiting saves at once.
      if (waiting.current) void runSave();
      if (timer.current) clearTimeout(timer.current);
    };
  }, [runSave]);

  const change = (next: SetupValues, how: 'pick' | 'type', field?: string) => {
    const before = current.current;
    if (how === 'pick' || typingField.current !== field) setUndo((u) => [...u, before]);
    typingField.current = how === 'type' ? (field ?? null) : null;
    current.current = next;
    setValues(next);
    version.current++;
    waiting.current = true;
    writeText(draftKey, JSON.stringify({ typedAt: Date.now(), values: accepted ? next : { ...next, driver_weight_kg: undefined } }));
    setSave({ kind: 'saving' });
    if (timer.current) clearTimeout(timer.current);
    if (how === 'pick') void runSave();
    else timer.current = setTimeout(() => void runSave(), TYPE_DELAY_MS);
  };
  const set = (patch: SetupValues, how: 'pick' | 'type' = 'pick', field?: string) => change({ ...current.current, ...patch }, how, field);
  const setIn = (obj: 'carburetor' | 'chassis_setup' | 'brakes' | 'custom_fields', key: string, value: unknown, how: 'pick' | 'type' = 'type') =>
    change({ ...current.current, [obj]: { ...((current.current[obj] as Record<string, unknown> | null) ?? {}), [key]: value } }, how, `${obj}.${key}`);

  const discard = () => {
    generation.current++;
    running.current = false;
    again.current = false;
    waiting.current = false;
    if (timer.current) clearTimeout(timer.current);
    if (retryTimer.current) clearTimeout(retryTimer.current);
    removeKey(draftKey);
    setValues(stored);
    current.current = stored;
    setRestoredAt(null);
    setUndo([]);
    setSave({ kind: 'idle' });
  };

  const doUndo = () => {
    const last = undo[undo.length - 1];
    if (!last) return;
    setUndo((u) => u.slice(0, -1));
    typingField.current = null;
    current.current = last;
    setValues(last);
    version.current++;
    waiting.current = true;
    writeText(draftKey, JSON.stringify({ typedAt: Date.now(), values: accepted ? last : { ...last, driver_weight_kg: undefined } }));
    void runSave();
  };

  const copy = (emptyOnly: boolean) => {
    if (!previous) return;
    setCopyAsk(false);
    change(copyFrom(current.current, previous, { emptyOnly, dd2, fourStroke }), 'pick');
  };

  const ranges = SPROCKETS[family];
  const ratios = gearRatios(values.front_sprocket, values.rear_sprocket, dd2);
  const restoredWhen = restoredAt !== null ? zonedParts(restoredAt) : null;

  return (
    <div
      className="setup-editor"
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) {
          typingField.current = null;
          if (timer.current) void runSave();
        }
      }}
    >
      <header className="tile-head">
        <h3 className="tile-title" id="setup-title">
          {t('title')}
        </h3>
        <div className="setup-actions">
          <SaveChip state={save} onRetry={() => void runSave()} />
          <Button variant="ghost" size="icon" aria-label={t('undoName')} title={t('undo')} disabled={undo.length === 0} onClick={doUndo}>
            <Undo2 size={14} aria-hidden />
          </Button>
          {copyable(previous) ? (
            <Button variant="outline" size="sm" onClick={() => (hasCopiedValue(values) ? setCopyAsk(true) : copy(false))}>
              {t('copy')}
            </Button>
          ) : null}
        </div>
      </header>
      {save.kind === 'notSaved' && save.final && save.sentence ? (
        <p className="field-error" role="alert">
          {save.sentence}
        </p>
      ) : null}
      {restoredWhen ? (
        <div className="screen-notice setup-restored" role="status">
          <strong>{t('restoredTitle')}</strong> {t('restoredText', { date: formatDate(restoredWhen.date), time: formatClock(restoredWhen.hm) })}{' '}
          <Button variant="link" size="sm" onClick={discard}>
            {t('discard')}
          </Button>
        </div>
      ) : null}
      <div className="setup-group">
        <h4 className="setup-group-title">{t('gearing')}</h4>
        <div className="setup-row">
          <WholeStepper label={dd2 ? t('primary') : t('front')} value={values.front_sprocket ?? null} range={ranges.front} onChange={(v, how) => set({ front_sprocket: v }, how, 'front_sprocket')} />
          <WholeStepper label={dd2 ? t('secondary') : t('rear')} value={values.rear_sprocket ?? null} range={ranges.rear} onChange={(v, how) => set({ rear_sprocket: v }, how, 'rear_sprocket')} />
          {!dd2 ? (
            <WholeStepper
              label={t('chain')}
              value={values.chain_type && /^\d+$/.test(values.chain_type) ? Number(values.chain_type) : null}
              range={CHAIN_RANGE}
              onChange={(v, how) => set({ chain_type: v === null ? null : String(v) }, how, 'chain_type')}
            />
          ) : null}
          <span className="setup-ratio">
            <span className="muted">{family === 'kz' ? t('ratioKz') : t('ratio')}</span> <span className="num">{decimalPoint(ratios.ratio ?? '-')}</span>
          </span>
          {dd2 ? (
            <>
              <span className="setup-ratio">
                <span className="muted">{t('first')}</span> <span className="num">{decimalPoint(ratios.first ?? '-')}</span>
              </span>
              <span className="setup-ratio">
                <span className="muted">{t('second')}</span> <span className="num">{decimalPoint(ratios.second ?? '-')}</span>
              </span>
            </>
          ) : null}
        </div>
      </div>
      <div className="setup-group">
        <h4 className="setup-group-title">{t('tyres')}</h4>
        <div className="setup-row">
          <MakeField value={values.tire_make ?? ''} sessionId={sessionId} onChange={(v) => set({ tire_make: v }, 'pick')} />
          <TextField label={t('productName')} value={values.tire_compound ?? ''} max={100} onChange={(v) => set({ tire_compound: v }, 'type', 'tire_compound')} />
          <TextField label={t('set')} value={values.tire_set_id ?? ''} max={50} mono onChange={(v) => set({ tire_set_id: v }, 'type', 'tire_set_id')} />
        </div>
      </div>
      <div className="setup-group">
        <div className="setup-group-head">
          <h4 className="setup-group-title">{t('pressure')}</h4>
          <Segmented
            size="xs"
            label={t('pressureUnit')}
            options={[
              { value: 'bar', label: 'bar' },
              { value: 'psi', label: 'psi' },
            ]}
            value={unit}
            onChange={(u) => {
              setUnitError(false);
              choosePressureUnit(u).catch(() => setUnitError(true));
            }}
          />
        </div>
        {unitError ? <p className="field-error">{t('unitFailed')}</p> : null}
        <PressureGrid values={values} unit={unit} onChange={(row, corner, psi, how) => change({ ...current.current, [row === 'cold' ? 'pressures_cold' : 'pressures_hot']: { ...((row === 'cold' ? current.current.pressures_cold : current.current.pressures_hot) ?? {}), [corner]: psi } }, how, `${row}.${corner}`)} />
      </div>
      <MoreFields values={values} fields={fields} accepted={accepted} fourStroke={fourStroke} set={set} setIn={setIn} />
      {copyAsk ? (
        <Dialog open onOpenChange={(o) => (!o ? setCopyAsk(false) : undefined)}>
          <DialogContent title={t('copyTitle')} description={t('copyText')}>
            <div className="dialog-actions">
              <Button variant="outline" onClick={() => setCopyAsk(false)}>
                {t('cancel')}
              </Button>
              <Button variant="outline" onClick={() => copy(true)}>
                {t('fillEmpty')}
              </Button>
              <Button onClick={() => copy(false)}>{t('overwrite')}</Button>
            </div>
          </DialogContent>
        </Dialog>
      ) : null}
    </div>
  );
}

function SaveChip({ state, onRetry }: { state: SaveState; onRetry(): void }) {
  const t = useT('pages.setup');
  if (state.kind === 'idle') return null;
  if (state.kind === 'saving')
    return (
      <span className="save-chip muted" role="status">
        <Loader2 size={12} className="spin" aria-hidden /> {t('saving')}
      </span>
    );
  if (state.kind === 'saved')
    return (
      <span className="save-chip muted" role="status">
        {t('saved')}
      </span>
    );
  return (
    <span className="save-chip save-chip-failed" role="status">
      {t('notSaved')} –{' '}
      <Button variant="link" size="sm" onClick={onRetry}>
        {t('retry')}
      </Button>
    </span>
  );
}

function WholeStepper({ label, value, range, onChange }: { label: string; value: number | null; range: [number, number]; onChange(v: number | null, how: 'pick' | 'type'): void }) {
  const tp = useT('pages.setup');
  const [text, setText] = useState(value === null ? '' : String(value));
  const [focused, setFocused] = useState(false);
  // While typing, the field keeps the typed text; the clamped value shows once it is left.
  useEffect(() => {
    if (!focused) setText(value === null ? '' : String(value));
  }, [value, focused]);
  const step = (by: 1 | -1) => {
    setFocused(false);
    onChange(stepWhole(value, by, range), 'pick');
  };
  return (
    <label className="setup-stepper">
      <span className="label">{label}</span>
      <span className="stepper">
        <button type="button" aria-label={`${label} -`} onClick={() => step(-1)}>
          <Minus size={12} aria-hidden />
        </button>
        <Input
          className="input-compact num"
          inputMode="numeric"
          aria-label={label}
          value={text}
          placeholder={tp('addPlaceholder')}
          onChange={(e) => {
            const v = e.target.value;
            setText(v);
            if (v.trim() === '') onChange(null, 'type');
            else if (/^\d+$/.test(v.trim())) onChange(clampWhole(Number(v), range), 'type');
          }}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
          onKeyDown={(e) => {
            if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
              e.preventDefault();
              step(e.key === 'ArrowUp' ? 1 : -1);
            }
          }}
        />
        <button type="button" aria-label={`${label} +`} onClick={() => step(1)}>
          <Plus size={12} aria-hidden />
        </button>
      </span>
    </label>
  );
}

function TextField({ label, value, max, mono, onChange, placeholder }: { label: string; value: string; max: number; mono?: boolean; onChange(v: string | null): void; placeholder?: string }) {
  const tp = useT('pages.setup');
  return (
    <label className="field-stack setup-field">
      <span className="label">{label}</span>
      <Input className={cx('input-compact', mono && 'mono')} value={value} maxLength={max} placeholder={placeholder ?? tp('addPlaceholder')} onChange={(e) => onChange(e.target.value === '' ? null : e.target.value)} />
    </label>
  );
}

function MakeField({ value, sessionId, onChange }: { value: string; sessionId: string; onChange(v: string | null): void }) {
  const t = useT('pages.setup');
  const [makes, setMakes] = useState<string[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [addFailed, setAddFailed] = useState(false);
  const [putBack, setPutBack] = useState(false);
  const [text, setText] = useState(value);
  const [open, setOpen] = useState(false);
  const writing = useRef(false);
  useEffect(() => setText(value), [value]);
  useEffect(() => {
    pagesApi.tireMakes().then(
      (a) => setMakes(Array.isArray(a?.makes) ? (a.makes as string[]).filter((m) => typeof m === 'string') : []),
      () => setFailed(true),
    );
  }, []);
  const clean = text.replace(/\s+/g, ' ').trim();
  const shown = (makes ?? []).filter((m) => m.toLowerCase().includes(clean.toLowerCase()));
  const canAdd = clean !== '' && [...clean].length <= 100 && !(makes ?? []).some((m) => m.toLowerCase() === clean.toLowerCase());
  const choose = (name: string | null) => {
    setOpen(false);
    onChange(name);
  };
  const add = () => {
    setPutBack(false);
    choose(clean);
    if (writing.current) return;
    writing.current = true;
    pagesApi.listTireMake(clean, true).then(
      (a) => Array.isArray(a?.makes) && setMakes(a.makes as string[]),
      () => setAddFailed(true),
    ).finally(() => (writing.current = false));
  };
  // Leaving the field keeps what it shows: a new name is added as its list entry adds it, a
  // listed one (in any case) is chosen, an empty field is cleared; a name that cannot be a make
  // is put back with the reason.
  const leave = () => {
    setOpen(false);
    if (clean === value.replace(/\s+/g, ' ').trim()) return setText(value);
    if (clean === '') return choose(null);
    const listed = (makes ?? []).find((m) => m.toLowerCase() === clean.toLowerCase());
    if (listed) {
      setText(listed);
      return choose(listed);
    }
    if (canAdd) return add();
    setText(value);
    setPutBack(true);
  };
  return (
    <div className="field-stack setup-field setup-make">
      <span className="label">{t('make')}</span>
      <Popover.Root open={open} onOpenChange={setOpen}>
        <Popover.Anchor asChild>
          <Input
            className="input-compact"
            aria-label={t('make')}
            value={text}
            placeholder={t('addPlaceholder')}
            onFocus={() => setOpen(true)}
            onBlur={leave}
            onChange={(e) => {
              setText(e.target.value);
              setPutBack(false);
              setOpen(true);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && canAdd) add();
            }}
          />
        </Popover.Anchor>
        <Popover.Portal>
          <Popover.Content
            className="popover surface make-list"
            align="start"
            sideOffset={4}
            onOpenAutoFocus={(e) => e.preventDefault()}
            // The field keeps the focus while an entry is clicked, so its leaving is the user's.
            onMouseDown={(e) => e.preventDefault()}
          >
            {failed ? <p className="field-error">{t('makesFailed')}</p> : null}
            <ul role="listbox" aria-label={t('make')}>
              {shown.map((m) => (
                <li key={m} role="option" aria-selected={m === value}>
                  <button type="button" onClick={() => choose(m)}>
                    {m}
                  </button>
                </li>
              ))}
              {canAdd ? (
                <li role="option" aria-selected={false}>
                  <button type="button" onClick={add}>
                    {t('add', { name: clean })}
                  </button>
                </li>
              ) : null}
            </ul>
            <div className="make-list-actions">
              <a className="btn btn-ghost btn-size-sm" href={`#/settings?session=${encodeURIComponent(sessionId)}`}>
                {t('editList')}
              </a>
              <Button variant="ghost" size="sm" onClick={() => choose(null)}>
                {t('clear')}
              </Button>
            </div>
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      {addFailed ? <span className="field-error">{t('addFailed')}</span> : null}
      {putBack ? <span className="field-error">{t('makeTooLong')}</span> : null}
    </div>
  );
}

function PressureGrid({ values, unit, onChange }: { values: SetupValues; unit: PressureUnit; onChange(row: 'cold' | 'hot', corner: Corner, psi: number | null, how: 'pick' | 'type'): void }) {
  const t = useT('pages.setup');
  return (
    <table className="pressure-grid">
      <thead>
        <tr>
          <th />
          {CORNERS.map((c) => (
            <th key={c}>{t(`corners.${c}`)}</th>
          ))}
        </tr>
      </thead>
      <tbody>
        {(['cold', 'hot'] as const).map((row) => (
          <tr key={row}>
            <th scope="row">{t(row)}</th>
            {CORNERS.map((corner) => {
              const psi = (row === 'cold' ? values.pressures_cold : values.pressures_hot)?.[corner];
              const v = typeof psi === 'number' && Number.isFinite(psi) ? psi : null;
              return (
                <td key={corner}>
                  <PressureCell
                    label={`${t(row)} ${t(`corners.${corner}`)}`}
                    psi={v}
                    unit={unit}
                    onType={(p) => onChange(row, corner, p, 'type')}
                    onStep={(by) => {
                      const next = stepPressure(v, pressureBase(values, row, corner), by, unit);
                      if (next !== v) onChange(row, corner, next, 'pick');
                    }}
                  />
                </td>
              );
            })}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function PressureCell({ label, psi, unit, onType, onStep }: { label: string; psi: number | null; unit: PressureUnit; onType(psi: number | null): void; onStep(by: 1 | -1): void }) {
  const tp = useT('pages.setup');
  const shown = psi === null ? '' : decimalPoint(formatPressure(psi, unit));
  const [text, setText] = useState(shown);
  const [focused, setFocused] = useState(false);
  useEffect(() => {
    if (!focused) setText(shown);
  }, [shown, focused]);
  return (
    <span className="pressure-cell">
      <button type="button" tabIndex={-1} aria-label={`${label} -`} onClick={() => onStep(-1)}>
        <Minus size={10} aria-hidden />
      </button>
      <Input
        className="input-compact num"
        inputMode="decimal"
        aria-label={label}
        value={text}
        placeholder={tp('addPlaceholder')}
        onFocus={() => setFocused(true)}
        onBlur={() => {
          setFocused(false);
          setText(shown);
        }}
        onChange={(e) => {
          setText(e.target.value);
          const read = readTypedPressure(e.target.value, unit);
          if (read === null) onType(null);
          else if (read) onType(read.psi);
        }}
        onKeyDown={(e) => {
          if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
            e.preventDefault();
            onStep(e.key === 'ArrowUp' ? 1 : -1);
            setFocused(false);
          }
        }}
      />
      <button type="button" tabIndex={-1} aria-label={`${label} +`} onClick={() => onStep(1)}>
        <Plus size={10} aria-hidden />
      </button>
    </span>
  );
}

const SESSION_TYPES = ['practice', 'qualifying', 'pre_final', 'final', 'test', 'warmup'] as const;
const CARB = ['main_jet', 'needle_position', 'air_screw_turns', 'idle_jet', 'float_height', 'fuel_mix_ratio'] as const;
const CHASSIS = [
  'front_track_width',
  'rear_track_width',
  'camber_fl',
  'camber_fr',
  'caster_fl',
  'caster_fr',
  'toe_front',
  'ride_height_front',
  'ride_height_rear',
  'rear_axle_type',
  'front_bar',
  'rear_bumper',
  'seat_position',
  'seat_struts',
  'ballast_position',
] as const;

// A choice of known values with "Custom text"; a typed text equal to a value or its label (any
// case) is stored as that value.
function ChoiceField({ label, value, choices, max, onChange }: { label: string; value: string | null | undefined; choices: Record<string, string>; max: number; onChange(v: string | null): void }) {
  const t = useT('pages.setup');
  const known = value ? Object.keys(choices).includes(value) : false;
  const [custom, setCustom] = useState(!!value && !known);
  const [text, setText] = useState(value && !known ? value : '');
  const commit = (typed: string) => {
    const trimmed = typed.trim();
    const match = Object.entries(choices).find(([k, l]) => k.toLowerCase() === trimmed.toLowerCase() || l.toLowerCase() === trimmed.toLowerCase());
    const next = trimmed === '' ? null : match ? match[0] : trimmed.slice(0, max);
    if (next !== (value ?? null)) onChange(next);
  };
  return (
    <div className="field-stack setup-field">
      <span className="label">{label}</span>
      <div className="choice-row" role="group" aria-label={label}>
        {Object.entries(choices).map(([k, l]) => (
          <button
            key={k}
            type="button"
            className="chip"
            aria-pressed={value === k}
            onClick={() => {
              setCustom(false);
              if (value !== k) onChange(k);
            }}
          >
            {l}
          </button>
        ))}
        <button type="button" className="chip" aria-pressed={custom} onClick={() => setCustom(true)}>
          {t('customText')}
        </button>
      </div>
      {custom ? <Input className="input-compact" aria-label={`${label} ${t('customText')}`} value={text} maxLength={max} onChange={(e) => setText(e.target.value)} onBlur={() => commit(text)} /> : null}
    </div>
  );
}

// The popover keeps clear of the window's edges and of the 40-pixel window chrome at its top.
const MORE_ROOM = { top: 48, right: 8, bottom: 8, left: 8 };

function MoreFields({
  values,
  fields,
  accepted,
  fourStroke,
  set,
  setIn,
}: {
  values: SetupValues;
  fields: FieldDef[];
  accepted: boolean;
  fourStroke: boolean;
  set(patch: SetupValues, how?: 'pick' | 'type', field?: string): void;
  setIn(obj: 'carburetor' | 'chassis_setup' | 'brakes' | 'custom_fields', key: string, value: unknown, how?: 'pick' | 'type'): void;
}) {
  const t = useT('pages.setup');
  const obj = (o: 'carburetor' | 'chassis_setup' | 'brakes' | 'custom_fields', k: string) => {
    const v = (values[o] as Record<string, unknown> | null | undefined)?.[k];
    return v === null || v === undefined ? '' : String(v);
  };
  // Each known value shown by its name in the interface language.
  const choices = (group: string, keys: readonly string[]) => Object.fromEntries(keys.map((k) => [k, t(`${group}.${k}`)]));
  const numberOrText = (text: string) => (text.trim() === '' ? null : /^-?\d+(\.\d+)?$/.test(text.trim()) ? Number(text.trim()) : text);
  const group = (title: string, children: ReactNode) => (
    <div className="setup-group">
      <h4 className="setup-group-title">{title}</h4>
      <div className="setup-grid">{children}</div>
    </div>
  );
  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <Button variant="outline" size="sm" className="setup-more">
          {t('moreText')}
        </Button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="popover surface setup-more-popover" align="start" sideOffset={6} collisionPadding={MORE_ROOM} aria-label={t('moreTitle')}>
          <h4 className="popover-title">{t('moreTitle')}</h4>
          {group(
            t('tyres'),
            <>
              <ChoiceField label={t('type')} value={values.tire_type} choices={choices('tyreTypes', Object.keys(TYRE_TYPES))} max={20} onChange={(v) => set({ tire_type: v })} />
              <ChoiceField label={t('compound')} value={values.tire_compound_class} choices={choices('compounds', Object.keys(TYRE_COMPOUNDS))} max={20} onChange={(v) => set({ tire_compound_class: v })} />
              <ChoiceField label={t('sticker')} value={values.tire_sticker_color} choices={choices('stickers', Object.keys(STICKER_COLOURS))} max={30} onChange={(v) => set({ tire_sticker_color: v })} />
            </>,
          )}
          {group(t('sessionType'), <ChoiceField label={t('sessionType')} value={values.session_type} choices={choices('sessionTypes', SESSION_TYPES)} max={20} onChange={(v) => set({ session_type: v })} />)}
          {group(
            t('carburettor'),
            CARB.filter((k) => !(fourStroke && k === 'fuel_mix_ratio')).map((k) => <TextField key={k} label={t(`fields.${k}`)} value={obj('carburetor', k)} max={50} onChange={(v) => setIn('carburetor', k, numberOrText(v ?? ''))} />),
          )}
          {group(
            t('chassis'),
            CHASSIS.map((k) => <TextField key={k} label={t(`fields.${k}`)} value={obj('chassis_setup', k)} max={50} onChange={(v) => setIn('chassis_setup', k, numberOrText(v ?? ''))} />),
          )}
          {group(
            t('brakesWeights'),
            <>
              <TextField label={t('pad')} value={obj('brakes', 'pad_compound')} max={50} onChange={(v) => setIn('brakes', 'pad_compound', v)} />
              <TextField label={t('padAge')} value={obj('brakes', 'pad_age')} max={10} onChange={(v) => setIn('brakes', 'pad_age', numberOrText(v ?? ''))} />
              {accepted ? (
                <TextField
                  label={t('driverWeight')}
                  value={values.driver_weight_kg == null ? '' : String(values.driver_weight_kg)}
                  max={10}
                  onChange={(v) => {
                    const n = numberOrText(v ?? '');
                    if (n === null || typeof n === 'number') set({ driver_weight_kg: n }, 'type', 'driver_weight_kg');
                  }}
                />
              ) : null}
              <TextField label={t('totalWeight')} value={obj('chassis_setup', 'total_weight')} max={10} onChange={(v) => setIn('chassis_setup', 'total_weight', numberOrText(v ?? ''))} />
            </>,
          )}
          {fields.length > 0
            ? group(
                t('customFields'),
                fields.map((f) =>
                  f.field_type === 'select' && Array.isArray(f.options) ? (
                    <ChoiceField key={f.field_key} label={f.unit ? `${f.label} (${f.unit})` : f.label} value={obj('custom_fields', f.field_key) || null} choices={Object.fromEntries(f.options.map((o) => [o, o]))} max={100} onChange={(v) => setIn('custom_fields', f.field_key, v, 'pick')} />
                  ) : (
                    <TextField key={f.field_key} label={f.unit ? `${f.label} (${f.unit})` : f.label} value={obj('custom_fields', f.field_key)} max={100} onChange={(v) => setIn('custom_fields', f.field_key, f.field_type === 'number' ? numberOrText(v ?? '') : v)} />
                  ),
                ),
              )
            : null}
          <label className="field-stack">
            <span className="label">{t('notes')}</span>
            <textarea className="input setup-notes" placeholder={t('notesPlaceholder')} value={values.notes ?? ''} onChange={(e) => set({ notes: e.target.value === '' ? null : e.target.value }, 'type', 'notes')} />
          </label>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
