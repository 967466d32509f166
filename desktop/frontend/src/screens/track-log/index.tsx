// The track log page: the readings of one day, typed, deleted and restored here, with the
// person who enters them on this computer.
import { useCallback, useEffect, useId, useMemo, useRef, useState, type ReactNode } from 'react';
import { api } from '@/lib/backend/api-client';
import { readPressureUnitNow, usePressureUnit, usePressureUnitKnown } from '@/lib/format/pressure-unit';
import { invoke } from '@/lib/backend/commands';
import { formatDate } from '@/lib/dates/dates';
import { useFormats, useLanguage, useT } from '@/lib/i18n/provider';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { SignInNotice } from '@/components/account/sign-in-notice';
import { richText } from '@/components/rich-text';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import { Input } from '@/components/ui/input';
import { Label } from '@/components/ui/label';
import { useRouter } from '@/frame/router';
import type { ScreenProps } from '@/frame/screen-props';
import {
  CORNERS,
  FORM_ORDER,
  POINTS,
  creationRefused,
  currentOffsetMinutes,
  detailTitle,
  entryOffset,
  formOf,
  dayAddress,
  dayFromQuery,
  entryRows,
  keepsEditId,
  localDay,
  orderEntries,
  parseTypedTime,
  personTime,
  pressureIn,
  readingClock,
  shiftDay,
  type DayAnswer,
  type Entry,
  type FormKey,
  type Labels,
  type ReadingValue,
  type Row,
  REFUSAL_CODES,
  refusalSentence,
} from './model';

interface Person {
  name: string;
  role: string;
}

interface Failure {
  status: number | null;
  sentence: string | null;
  code: string | null;
}

// One request, waiting at most 30 s; a failure carries the answer's status and sentence.
async function send<T>(path: string, method: string, body?: unknown, query?: Record<string, string>): Promise<T> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), 30_000);
  let response: Response;
  try {
    response = await api.request(path, { method, body, signal: controller.signal, ...(query ? { query } : {}) });
  } catch {
    throw { status: null, sentence: null, code: null } satisfies Failure;
  } finally {
    clearTimeout(timer);
  }
  const text = await response.text();
  const parsed: unknown = text === '' ? null : JSON.parse(text);
  if (!response.ok) {
    const member = (key: string) => {
      const v = parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>)[key] : undefined;
      return typeof v === 'string' ? v : null;
    };
    throw { status: response.status, sentence: member('error'), code: member('code') } satisfies Failure;
  }
  return parsed as T;
}

// A refusal shown in the interface language when the page knows its code.
function useRefusal(): (code: string | null | undefined, text: string | null | undefined, fallback: string) => string {
  const t = useT('trackLog');
  return useCallback(
    (code, text, fallback) => refusalSentence(code, text, (c) => (REFUSAL_CODES.has(c) ? t(`refusals.${c}`) : null), fallback),
    [t],
  );
}

function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

function newId(): string {
  return crypto.randomUUID();
}

const TYPED_FORMS = FORM_ORDER;
const CHASSIS: readonly { measure: string; unit: string }[] = [
  { measure: 'front_track_width', unit: 'mm' },
  { measure: 'rear_track_width', unit: 'mm' },
  { measure: 'toe_front', unit: 'mm' },
  { measure: 'ride_height_front', unit: 'mm' },
  { measure: 'ride_height_rear', unit: 'mm' },
  { measure: 'camber_fl', unit: 'deg' },
  { measure: 'camber_fr', unit: 'deg' },
  { measure: 'caster_fl', unit: 'deg' },
  { measure: 'caster_fr', unit: 'deg' },
];
const MIXTURES = ['lean', 'as_usual', 'rich', 'not_readable'] as const;
const MARKS = ['wet', 'soot', 'oil_deposit', 'glazed', 'specks', 'melted_electrode', 'broken_insulator'] as const;
const TRACK_AIR: readonly { measure: string; unit: string }[] = [
  { measure: 'track_temp', unit: 'c' },
  { measure: 'air_temp', unit: 'c' },
  { measure: 'humidity', unit: 'percent' },
];

export default function TrackLogScreen(_props: ScreenProps) {
  const t = useT('trackLog');
  const refusal = useRefusal();
  const router = useRouter();
  const unit = usePressureUnit();
  const today = localDay();
  const day = dayFromQuery(new URLSearchParams(router.location.query).get('day'), today);
  const [answer, setAnswer] = useState<DayAnswer | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [person, setPerson] = useState<Person | null>(null);
  // The person dialog: opened by "Change", or by a save that needs to know who enters it;
  // that save goes on with the answer, or stops when the dialog is cancelled.
  const [asking, setAsking] = useState<{ answer(p: Person | null): void } | null>(null);
  const askPerson = useCallback(() => new Promise<Person | null>((answer) => setAsking({ answer })), []);
  const [typing, setTyping] = useState<FormKey | null>(null);
  const [editing, setEditing] = useState<Entry | null>(null);
  const [opened, setOpened] = useState<{ id: string; form: FormKey } | null>(null);
  const formats = useFormats();
  const language = useLanguage();
  const busy = useRef(new Set<string>());
  const [message, setMessage] = useState<string | null>(null);
  const [showTrash, setShowTrash] = useState(false);
  const latest = useRef(0);

  const labels: Labels = useMemo(
    () => ({
      form: (k) => t(`forms.${k}`),
      short: (m) => t(`short.${m}`),
      corner: (c) => c.toUpperCase(),
      mixture: (m) => t(`mixtures.${m}`),
      mark: (m) => t(`marks.${m}`),
    }),
    [t],
  );

  const load = useCallback(async () => {
    const mine = ++latest.current;
    try {
      const next = await send<DayAnswer>('/track-log/entries', 'GET', undefined, { day });
      if (mine !== latest.current) return;
      setAnswer(next);
      setLoadFailed(false);
    } catch {
      if (mine === latest.current) setLoadFailed(true);
    }
  }, [day]);

  useEffect(() => {
    setAnswer(null);
    void load();
    const timer = setInterval(() => void load(), 60_000);
    return () => clearInterval(timer);
  }, [load]);

  useEffect(() => {
    send<Person | null>('/track-log/person', 'GET').then(setPerson, () => setPerson(null));
  }, []);

  const go = (next: string) => router.navigate(dayAddress(next, today), { replace: true });

  const entries = useMemo(() => orderEntries(answer?.entries ?? []), [answer]);
  const live = entries.filter((e) => !e.groups.deleted.value);
  const deleted = entries.filter((e) => e.groups.deleted.value);

  const changeDeleted = async (entry: Entry, value: boolean) => {
    // One change per reading at a time.
    if (busy.current.has(entry.id)) return;
    busy.current.add(entry.id);
    setMessage(null);
    try {
      await send('/track-log/entries/' + encodeURIComponent(entry.id), 'PATCH', {
        edit_id: newId(),
        group: 'deleted',
        value,
        base: { stamp: entry.groups.deleted.stamp },
      });
    } catch (e) {
      setMessage(refusal((e as Failure).code, (e as Failure).sentence, t('changeFailed')));
    } finally {
      busy.current.delete(entry.id);
    }
    void load();
  };

  const longLabels: Labels = useMemo(() => ({ ...labels, corner: (c) => t(`corners.${c}`) }), [labels, t]);
  const clockOf = (entry: Entry) => readingClock(entry.reading_time, entryOffset(entry), formats.timeFormat, language);

  const rowsOf = (entry: Entry) => {
    const source = t('typedBy', { name: String(entry.groups.facts.value?.entered_by_name ?? '') });
    const rows = entryRows(entry, unit, labels);
    const full = entryRows(entry, unit, longLabels, true);
    const time = clockOf(entry);
    return rows.map((row, i) => (
      <li key={`${entry.id}-${row.form}`} className="track-log-row">
        <button
          type="button"
          className="track-log-open"
          aria-label={[time, labels.form(row.form), full[i]?.detail ?? row.detail, source].join(', ')}
          onClick={() => setOpened({ id: entry.id, form: row.form })}
        >
          <span className="track-log-time">{time}</span>
          <span className="track-log-form">{labels.form(row.form)}</span>
          <span className="track-log-detail">{row.detail}</span>
          <span className="track-log-source">{source}</span>
          {entry.refused ? (
            <span className="track-log-refused">
              {entry.refused.code === 'value_removed'
                ? refusal(entry.refused.code, entry.refused.sentence, entry.refused.sentence)
                : t('notSaved', { sentence: refusal(entry.refused.code, entry.refused.sentence, entry.refused.sentence) })}
            </span>
          ) : null}
        </button>
      </li>
    ));
  };
  const openedEntry = opened ? (entries.find((e) => e.id === opened.id) ?? null) : null;

  return (
    <section className="track-log-page" aria-label={t('title')}>
      <header className="track-log-header">
        <h1>{t('title')}</h1>
        <Button onClick={() => setTyping('coldPressures')}>{t('type')}</Button>
        <Button variant="outline" disabled={day <= '2020-01-01'} onClick={() => go(shiftDay(day, -1))}>
          {t('previousDay')}
        </Button>
        <span className="track-log-day">{formatDate(day, formats.dateFormat)}</span>
        <Button variant="outline" disabled={day >= today} onClick={() => go(shiftDay(day, 1))}>
          {t('nextDay')}
        </Button>
        <Button variant="outline" disabled={day === today} onClick={() => go(today)}>
          {t('today')}
        </Button>
      </header>
      {person ? (
        <p className="track-log-person">
          {t('enteredAs', { name: person.name })}{' '}
          <Button variant="link" onClick={() => void askPerson()}>
            {t('change')}
          </Button>
        </p>
      ) : null}
      {asking ? (
        <PersonDialog
          initial={person}
          onCancel={() => {
            setAsking(null);
            asking.answer(null);
          }}
          onSaved={(p) => {
            setPerson(p);
            setAsking(null);
            asking.answer(p);
          }}
        />
      ) : null}
      {answer && answer.late_change_readings > 0 ? (
        <p className="track-log-late" role="status">
          {t('lateChanges', { count: answer.late_change_readings, countText: String(answer.late_change_readings) })}{' '}
          <Button
            variant="link"
            onClick={() => {
              void send(`/track-log/late-changes/${day}`, 'DELETE').then(() => setAnswer((a) => (a ? { ...a, late_change_readings: 0 } : a)));
            }}
          >
            {t('dismiss')}
          </Button>
        </p>
      ) : null}
      {typing ? (
        <TypeDialog
          key={editing?.id ?? 'new'}
          entry={editing}
          onReload={() => void load()}
          day={day}
          today={today}
          person={person}
          askPerson={askPerson}
          form={typing}
          onForm={setTyping}
          onDone={() => {
            setTyping(null);
            setEditing(null);
            void load();
          }}
          onCancel={() => {
            setTyping(null);
            setEditing(null);
          }}
        />
      ) : null}
      {message ? <p role="alert">{message}</p> : null}
      {!answer && !loadFailed ? <div className="loading-bar pulsing" role="progressbar" aria-label={t('loading')} /> : null}
      {!answer && loadFailed ? <p role="alert">{t('loadFailed')}</p> : null}
      {answer ? (
        live.length === 0 ? (
          <p className="track-log-empty">{t('empty')}</p>
        ) : (
          <ul className="track-log-rows">
            {live.map((entry) => (
              <li key={entry.id} className="track-log-entry">
                <ul>{rowsOf(entry)}</ul>
              </li>
            ))}
          </ul>
        )
      ) : null}
      {openedEntry && opened ? (
        <DetailDialog
          entry={openedEntry}
          form={opened.form}
          labels={labels}
          longLabels={longLabels}
          unit={unit}
          clock={clockOf(openedEntry)}
          onClose={() => setOpened(null)}
          onDelete={() => {
            setOpened(null);
            void changeDeleted(openedEntry, true);
          }}
          onEdit={() => {
            setOpened(null);
            setEditing(openedEntry);
            setTyping(opened.form);
          }}
        />
      ) : null}
      {deleted.length > 0 ? (
        <section className="track-log-trash">
          <Button variant="ghost" aria-expanded={showTrash} onClick={() => setShowTrash(!showTrash)}>
            {t('deleted', { countText: String(deleted.length) })}
          </Button>
          {showTrash ? (
            <ul>
              {deleted.map((entry) => (
                <li key={entry.id} className="track-log-entry">
                  <ul>{rowsOf(entry)}</ul>
                  {entry.days_left !== null ? <span>{t('daysLeft', { count: entry.days_left, countText: String(entry.days_left) })}</span> : null}
                  <Button variant="ghost" size="sm" onClick={() => void changeDeleted(entry, false)}>
                    {t('restore')}
                  </Button>
                </li>
              ))}
            </ul>
          ) : null}
        </section>
      ) : null}
    </section>
  );
}

// One row opened: its values laid out by form, the refusal, and the reading's Delete and Edit.
function DetailDialog(props: {
  entry: Entry;
  form: FormKey;
  labels: Labels;
  longLabels: Labels;
  unit: 'bar' | 'psi';
  clock: string;
  onClose(): void;
  onDelete(): void;
  onEdit(): void;
}) {
  const { entry, form, labels, longLabels, unit } = props;
  const t = useT('trackLog');
  const refusal = useRefusal();
  const [confirming, setConfirming] = useState(false);
  const mine = (entry.groups.values.value ?? []).filter((v) => formOf(v.measure) === form);
  const row: Row | undefined = entryRows(entry, unit, labels).find((r) => r.form === form);
  const number = (v: ReadingValue | undefined) => (v && v.value !== null ? String(v.value) : '-');
  let body: ReactNode;
  if (form === 'coldPressures' || form === 'hotPressures') {
    body = (
      <dl className="track-log-corners">
        {CORNERS.map((c) => {
          const v = mine.find((x) => x.corner === c);
          return (
            <div key={c}>
              <dt>{longLabels.corner(c)}</dt>
              <dd>{v && v.value !== null ? pressureIn(v.value, v.unit, unit) : '-'}</dd>
            </div>
          );
        })}
      </dl>
    );
  } else if (form === 'coldTemps' || form === 'hotTemps') {
    body = (
      <table className="track-log-table">
        <thead>
          <tr>
            <th />
            {POINTS.map((p) => (
              <th key={p} scope="col">
                {t(`points.${p}`)}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {CORNERS.map((c) => (
            <tr key={c}>
              <th scope="row">{longLabels.corner(c)}</th>
              {POINTS.map((p) => (
                <td key={p}>{number(mine.find((x) => x.corner === c && x.point === p))}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    );
  } else if (form === 'note') {
    body = (
      <>
        <p className="track-log-note">{row?.detail ?? ''}</p>
        {entry.groups.tag.value?.note_for === 'next_session' ? <p>{t('forNextSession')}</p> : null}
      </>
    );
  } else if (form === 'sparkPlug') {
    body = <p>{row?.detail ?? ''}</p>;
  } else {
    body = (
      <ul className="track-log-measures">
        {(row?.detail ?? '').split('  ').map((text, i) => (
          <li key={i}>{text}</li>
        ))}
      </ul>
    );
  }
  return (
    <Dialog open onOpenChange={(open) => (open ? null : props.onClose())}>
      <DialogContent title={detailTitle(form, labels.form(form), unit)} description={props.clock} closeLabel={t('close')}>
        {body}
        {entry.refused ? <p role="alert">{refusal(entry.refused.code, entry.refused.sentence, entry.refused.sentence)}</p> : null}
        {confirming ? (
          <div role="alertdialog" aria-label={t('deleteTitle')} className="track-log-confirm">
            <p>{t('deleteTitle')}</p>
            <p>{t('deleteText')}</p>
            <Button variant="outline" size="sm" onClick={() => setConfirming(false)}>
              {t('cancel')}
            </Button>
            <Button variant="destructive" size="sm" onClick={props.onDelete}>
              {t('delete')}
            </Button>
          </div>
        ) : (
          <div className="dialog-actions">
            <Button variant="outline" onClick={() => setConfirming(true)}>
              {t('delete')}
            </Button>
            {creationRefused(entry) ? null : <Button onClick={props.onEdit}>{t('edit')}</Button>}
          </div>
        )}
      </DialogContent>
    </Dialog>
  );
}

// The typed fields of an entry's values, keyed as the form keys them.
function initialFields(entry: Entry | null): Record<string, string> {
  const out: Record<string, string> = {};
  for (const v of entry?.groups.values.value ?? []) {
    if ((v.measure === 'pressure_cold' || v.measure === 'pressure_hot') && v.corner && v.value !== null) out[v.corner] = String(v.value);
    else if (v.measure.startsWith('tyre_temp') && v.corner && v.point && v.value !== null) out[`${v.corner}:${v.point}`] = String(v.value);
    else if (v.measure === 'spark_plug') {
      if (v.text_value) out.mixture = v.text_value;
      for (const m of v.marks ?? []) out[`mark:${m}`] = 'yes';
    } else if (v.measure === 'note') out.note = v.text_value ?? '';
    else if (v.value !== null) out[v.measure] = String(v.value);
  }
  return out;
}

function PersonDialog({ initial, onCancel, onSaved }: { initial: Person | null; onCancel(): void; onSaved(p: Person): void }) {
  const t = useT('trackLog');
  const refusal = useRefusal();
  const [name, setName] = useState(initial?.name ?? '');
  const [role, setRole] = useState(initial?.role ?? '');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nameId = useId();
  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      onSaved(await send<Person>('/track-log/person', 'PUT', { name, role }));
    } catch (e) {
      setError(refusal((e as Failure).code, (e as Failure).sentence, t('saveFailed')));
    } finally {
      setSaving(false);
    }
  };
  const saveable = !saving && name.trim() !== '' && role !== '';
  return (
    <Dialog open onOpenChange={(open) => (open || saving ? null : onCancel())}>
      <DialogContent title={t('whoEnters')} description={t('remembers')} closeLabel={t('close')} className="track-log-dialog">
        <form className="dialog-form" aria-label={t('whoEnters')} onSubmit={(e) => (e.preventDefault(), saveable && void save())}>
          <SignInNotice sentence={t('refusals.sign_in')} />
          <div className="field-stack">
            <Label htmlFor={nameId}>{t('name')}</Label>
            <Input id={nameId} value={name} autoComplete="off" onChange={(e) => setName(e.target.value)} />
          </div>
          <fieldset className="track-log-choices">
            <legend className="label">{t('role')}</legend>
            {(['driver', 'mechanic', 'other'] as const).map((r) => (
              <label key={r} className="check-line">
                <input type="radio" name="track-log-role" checked={role === r} onChange={() => setRole(r)} />
                {t(`roles.${r}`)}
              </label>
            ))}
          </fieldset>
          <p className="track-log-duty">
            {richText(t, 'duty', {
              link: (
                <Button
                  type="button"
                  variant="link"
                  onClick={() => void invoke('open_legal_page', { page: 'privacy', anchor: 'drivers-that-you-record' }).catch(() => undefined)}
                >
                  {t('privacyNotice')}
                </Button>
              ),
            })}
          </p>
          {error ? (
            <p className="dialog-error" role="alert">
              {error}
            </p>
          ) : null}
          <div className="dialog-actions">
            <Button type="button" variant="outline" onClick={onCancel}>
              {t('cancel')}
            </Button>
            <Button type="submit" disabled={!saveable}>
              {t('save')}
            </Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}

function TypeDialog(props: {
  entry: Entry | null;
  day: string;
  today: string;
  person: Person | null;
  askPerson(): Promise<Person | null>;
  form: FormKey;
  onForm(f: FormKey): void;
  onDone(): void;
  onCancel(): void;
  onReload(): void;
}) {
  const { day, today, form, entry } = props;
  const t = useT('trackLog');
  const fieldId = useId();
  const refusal = useRefusal();
  const unit = usePressureUnit();
  const unitKnown = usePressureUnitKnown();
  const pressureForm = form === 'coldPressures' || form === 'hotPressures';
  const [unitUnreadable, setUnitUnreadable] = useState(false);
  // Pressures are typed in the account's unit: until it is read the fields take nothing, and
  // after 30 s without it the form says so.
  useEffect(() => {
    if (!pressureForm || unitKnown) return;
    let alive = true;
    const timer = setTimeout(() => alive && setUnitUnreadable(true), 30_000);
    void readPressureUnitNow().then((ok) => {
      if (alive && !ok) setUnitUnreadable(true);
    });
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [pressureForm, unitKnown]);
  const [fields, setFields] = useState<Record<string, string>>(() => initialFields(entry));
  const [time, setTime] = useState('');
  const [nextSession, setNextSession] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Kept for the form's life: the same reading, and the same request body until an answer
  // says it was decided.
  const recordId = useRef(newId());
  const pending = useRef<{ content: string; body: unknown } | null>(null);
  const enteredAt = useRef<string | null>(null);
  const valueIds = useRef<Record<string, string>>({});
  const existing = entry?.groups.values.value ?? [];
  const idFor = (key: string) => {
    const [measure, corner, point] = key.includes(':') && !key.startsWith('tyre_temp') ? [key.split(':')[0] === 'coldPressures' ? 'pressure_cold' : 'pressure_hot', key.split(':')[1], undefined] : key.split(':');
    const hit = existing.find((v) => v.measure === measure && (v.corner ?? undefined) === corner && (v.point ?? undefined) === point);
    return hit ? hit.id : (valueIds.current[key] ??= newId());
  };

  const needsTime = entry !== null || day !== today;
  const typedTime = time.trim() === '' ? null : parseTypedTime(time);
  const values: ReadingValue[] = [];
  const number = (key: string) => {
    const text = (fields[key] ?? '').trim().replace(',', '.');
    if (text === '') return null;
    const n = Number(text);
    return Number.isFinite(n) ? Math.round(n * 1000) / 1000 : null;
  };
  const blank = { point: null, text_value: null, marks: null } as const;
  if (form === 'coldPressures' || form === 'hotPressures') {
    for (const corner of CORNERS) {
      const n = number(corner);
      if (n !== null)
        values.push({ ...blank, id: idFor(`${form}:${corner}`), measure: form === 'coldPressures' ? 'pressure_cold' : 'pressure_hot', corner, value: n, unit });
    }
  } else if (form === 'coldTemps' || form === 'hotTemps') {
    const measure = form === 'coldTemps' ? 'tyre_temp_cold' : 'tyre_temp_hot';
    for (const corner of CORNERS)
      for (const point of POINTS) {
        const n = number(`${corner}:${point}`);
        if (n !== null) values.push({ ...blank, id: idFor(`${measure}:${corner}:${point}`), measure, corner, point, value: n, unit: 'c' });
      }
  } else if (form === 'trackAir' || form === 'chassis') {
    (form === 'trackAir' ? TRACK_AIR : CHASSIS).forEach(({ measure, unit: u }) => {
      const n = number(measure);
      if (n !== null) values.push({ ...blank, id: idFor(measure), measure, corner: null, value: n, unit: u });
    });
  } else if (form === 'sparkPlug') {
    const marks = MARKS.filter((m) => fields[`mark:${m}`] === 'yes');
    if (fields.mixture || marks.length > 0)
      values.push({ id: idFor('spark_plug'), measure: 'spark_plug', corner: null, point: null, value: null, unit: null, text_value: fields.mixture || null, marks: marks.length > 0 ? [...marks] : null });
  } else if (form === 'note') {
    // Every control character but the tab and the line break becomes a space.
    const cleaned = (fields.note ?? '').replace(/(?![\t\n])\p{Cc}/gu, ' ');
    if (cleaned.trim() !== '') values.push({ id: idFor('note'), measure: 'note', corner: null, point: null, value: null, unit: null, text_value: cleaned, marks: null });
  }
  const timeValid = entry ? time.trim() === '' || typedTime !== null : needsTime ? typedTime !== null : time.trim() === '' || typedTime !== null;
  const canSave = !saving && values.length > 0 && timeValid && (!pressureForm || unitKnown);

  const patchBodies = useRef<Record<string, { content: string; body: unknown }>>({});
  const saveEdit = async (current: Entry) => {
    const existing = current.groups.values.value ?? [];
    const others = existing.filter((v) => formOf(v.measure) !== form);
    const kept = values.map((v) => {
      const old = existing.find((x) => x.id === v.id);
      return old && old.value === v.value ? old : v;
    });
    const nextValues = [...others, ...kept];
    const changes: { group: string; value: unknown }[] = [];
    if (!sameJson(nextValues, existing)) changes.push({ group: 'values', value: nextValues });
    if (typedTime) {
      const at = personTime(day, typedTime.hours, typedTime.minutes);
      changes.push({ group: 'time', value: { person_time: at.utc, spoken_time: null } });
    }
    if (form === 'note') {
      const tag = nextSession ? { tag: null, note_for: 'next_session' } : null;
      if (!sameJson(tag, current.groups.tag.value)) changes.push({ group: 'tag', value: tag });
    }
    let entryNow = current;
    for (const change of changes) {
      const content = JSON.stringify(change);
      const kept = patchBodies.current[change.group];
      const body = kept && kept.content === content ? kept.body : { edit_id: newId(), group: change.group, value: change.value, base: { stamp: entryNow.groups[change.group]?.stamp ?? null } };
      patchBodies.current[change.group] = { content, body };
      try {
        const answer = await send<{ entry: Entry }>(`/track-log/entries/${encodeURIComponent(current.id)}`, 'PATCH', body);
        delete patchBodies.current[change.group];
        entryNow = answer.entry;
      } catch (e) {
        const failure = e as Failure;
        if (!keepsEditId(failure.status)) delete patchBodies.current[change.group];
        if (failure.status === 409) props.onReload();
        throw failure;
      }
    }
  };

  const save = async () => {
    // A reading needs the person who enters it: asked first when not known yet, and a
    // cancelled answer cancels the save.
    const person = props.person ?? (await props.askPerson());
    if (!person) return;
    if (entry) {
      setSaving(true);
      setError(null);
      try {
        await saveEdit(entry);
        props.onDone();
      } catch (e) {
        setError(refusal((e as Failure).code, (e as Failure).sentence, t('saveFailed')));
      } finally {
        setSaving(false);
      }
      return;
    }
    setSaving(true);
    setError(null);
    enteredAt.current ??= new Date().toISOString();
    const at = typedTime ? personTime(day, typedTime.hours, typedTime.minutes) : null;
    const value = {
      facts: {
        day,
        utc_offset_minutes: at ? at.offsetMinutes : currentOffsetMinutes(),
        way_in: 'typed',
        read_by: null,
        entered_at: enteredAt.current,
        picture_time: null,
        device_clock: null,
        clock_source: 'phone',
        device_memory: null,
        entered_by_name: person.name,
        entered_by_role: person.role,
        read_values: [],
      },
      values,
      time: at ? { person_time: at.utc, spoken_time: null } : null,
      pair: null,
      place: null,
      confirm: { confirmed_at: enteredAt.current, confirmed_by_name: person.name, confirmed_by_role: person.role },
      tag: form === 'note' && nextSession ? { tag: null, note_for: 'next_session' } : null,
    };
    const content = JSON.stringify({ recordId: recordId.current, value: { ...value, facts: { ...value.facts, entered_at: null }, confirm: null } });
    if (!pending.current || pending.current.content !== content) {
      pending.current = { content, body: { edit_id: newId(), record_id: recordId.current, value } };
    }
    try {
      await send('/track-log/entries', 'POST', pending.current.body);
      pending.current = null;
      props.onDone();
    } catch (e) {
      const failure = e as Failure;
      if (!keepsEditId(failure.status)) pending.current = null;
      if (failure.status === 409 && failure.code === 'record_exists') {
        // An earlier try was stored though its answer was lost: the reading is there, so what
        // is left is an edit of it.
        try {
          const fresh = await send<DayAnswer>('/track-log/entries', 'GET', undefined, { day });
          const stored = fresh.entries.find((x) => x.id === recordId.current);
          if (stored) {
            await saveEdit(stored);
            props.onDone();
            return;
          }
          setError(refusal(failure.code, failure.sentence, t('saveFailed')));
        } catch (again) {
          setError(refusal((again as Failure).code, (again as Failure).sentence, t('saveFailed')));
        }
        return;
      }
      setError(refusal(failure.code, failure.sentence, t('saveFailed')));
    } finally {
      setSaving(false);
    }
  };

  const field = (key: string, label: string, readOnly = false) => (
    <div key={key} className="field-stack">
      <Label htmlFor={`${fieldId}-${key}`}>{label}</Label>
      <Input id={`${fieldId}-${key}`} inputMode="decimal" readOnly={readOnly} value={fields[key] ?? ''} onChange={(e) => setFields({ ...fields, [key]: e.target.value })} />
    </div>
  );

  return (
    <Dialog open onOpenChange={(open) => (open || saving ? null : props.onCancel())}>
      <DialogContent title={t('typeReading')} closeLabel={t('close')} className="track-log-dialog track-log-type-dialog">
        <form className="dialog-form track-log-type" aria-label={t('typeReading')} onSubmit={(e) => (e.preventDefault(), canSave && void save())}>
          <SignInNotice sentence={t('refusals.sign_in')} />
          <div role="tablist" className="track-log-tabs">
            {TYPED_FORMS.map((f) => (
              <Button key={f} type="button" size="sm" role="tab" aria-selected={f === form} variant={f === form ? 'default' : 'outline'} onClick={() => props.onForm(f)}>
                {t(`forms.${f}`)}
              </Button>
            ))}
          </div>
          {needsTime ? (
            <div className="field-stack track-log-time-field">
              <Label htmlFor={`${fieldId}-time`}>{t('time')}</Label>
              <Input id={`${fieldId}-time`} value={time} autoComplete="off" onChange={(e) => setTime(e.target.value)} />
              {!typedTime ? <span className="hint-line">{t('setTime')}</span> : null}
            </div>
          ) : null}
          {form === 'coldPressures' || form === 'hotPressures' ? (
            <>
              {unitKnown ? <p className="hint-line">{unit === 'psi' ? 'PSI' : 'bar'}</p> : unitUnreadable ? <p className="dialog-error" role="alert">{t('unitUnreadable')}</p> : null}
              <div className="track-log-grid track-log-grid-4">{CORNERS.map((c) => field(c, c.toUpperCase(), !unitKnown))}</div>
            </>
          ) : null}
          {form === 'coldTemps' || form === 'hotTemps'
            ? CORNERS.map((c) => (
                <fieldset key={c} className="track-log-grid track-log-grid-3">
                  <legend className="label">{c.toUpperCase()}</legend>
                  {POINTS.map((p) => field(`${c}:${p}`, `${c.toUpperCase()} ${t(`points.${p}`)}`))}
                </fieldset>
              ))
            : null}
          {form === 'trackAir' ? <div className="track-log-grid">{TRACK_AIR.map(({ measure }) => field(measure, t(`long.${measure}`)))}</div> : null}
          {form === 'chassis' ? <div className="track-log-grid">{CHASSIS.map(({ measure }) => field(measure, t(`long.${measure}`)))}</div> : null}
          {form === 'sparkPlug' ? (
            <>
              <fieldset className="track-log-choices">
                <legend className="label">{t('mixture')}</legend>
                {MIXTURES.map((m) => (
                  <label key={m} className="check-line" title={t(`help.${m}`)}>
                    <input
                      type="radio"
                      name="track-log-mixture"
                      checked={fields.mixture === m}
                      onChange={() => setFields({ ...fields, mixture: m })}
                      onClick={() => fields.mixture === m && setFields({ ...fields, mixture: '' })}
                    />
                    {t(`mixtures.${m}`)}
                  </label>
                ))}
              </fieldset>
              <fieldset className="track-log-choices">
                <legend className="label">{t('marksTitle')}</legend>
                {MARKS.map((m) => (
                  <label key={m} className="check-line" title={t(`help.${m}`)}>
                    <Checkbox checked={fields[`mark:${m}`] === 'yes'} onCheckedChange={(v) => setFields({ ...fields, [`mark:${m}`]: v === true ? 'yes' : '' })} />
                    {t(`marks.${m}`)}
                  </label>
                ))}
              </fieldset>
            </>
          ) : null}
          {form === 'note' ? (
            <>
              <div className="field-stack">
                <Label htmlFor={`${fieldId}-note`}>{t('forms.note')}</Label>
                <textarea id={`${fieldId}-note`} className="input track-log-note-input" rows={5} maxLength={4000} value={fields.note ?? ''} onChange={(e) => setFields({ ...fields, note: e.target.value })} />
              </div>
              <label className="check-line">
                <Checkbox checked={nextSession} onCheckedChange={(v) => setNextSession(v === true)} />
                {t('forNextSession')}
              </label>
            </>
          ) : null}
          {error ? (
            <p className="dialog-error" role="alert">
              {error}
            </p>
          ) : null}
          <div className="dialog-actions">
            <Button type="button" variant="outline" onClick={props.onCancel}>
              {t('cancel')}
            </Button>
            <Button type="submit" disabled={!canSave}>
              {t('save')}
            </Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}
