// The bar of editable session facts: type, label, class, driver, weather, track, kart and format; the
// less used ones go behind "{n} more" when the bar is narrow.
import * as Popover from '@radix-ui/react-popover';
import { Check } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useRouter } from '@/frame/router';
import { LabelField } from '@/components/session-fields/label-field';
import { SessionTypeSelect } from '@/components/session-fields/session-type-select';
import { Button } from '@/components/ui/button';
import { cx } from '@/components/ui/cx';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { Select } from '@/components/ui/select';
import { api } from '@/lib/backend/api-client';
import type { Driver, KartProfile, SessionDetail } from '@/lib/backend/types';
import { RACING_CLASSES, classLabel } from '@/lib/format/sessions';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { TrackCell, WeatherCell } from './weather/cells';
import { useWeatherLoader } from './weather/loader';
import { useElementWidth } from '@/lib/element-width';

const NARROW_PX = 1100;

function Cell({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="meta-cell">
      <span className="meta-label">{label}</span>
      <span className="meta-value">{children}</span>
    </div>
  );
}

export function MetaBar({ session, clockSentence, onChanged, onReload }: { session: SessionDetail; clockSentence: string | null; onChanged(patch: Partial<SessionDetail>): void; onReload(): void }) {
  const t = useT('sessions.page.meta');
  const [ref, width] = useElementWidth(NARROW_PX);
  const [error, setError] = useState<string | null>(null);
  const fail = (e: unknown) => setError(t('notSaved', { error: e instanceof Error ? e.message : String(e) }));
  const weatherLoader = useWeatherLoader(session.id);

  const type = (
    <Cell label={t('type')} key="type">
      <SessionTypeSelect
        key={session.session_type ?? ''}
        sessionId={session.id}
        value={{ session_type: session.session_type, session_type_source: session.session_type_source, session_type_confidence: session.session_type_confidence }}
        onSaved={(v) => onChanged({ session_type: v.session_type, session_type_source: 'manual', session_type_confidence: 1 })}
      />
    </Cell>
  );
  const label = (
    <Cell label={t('label')} key="label">
      <LabelCell session={session} onSaved={(l) => onChanged({ label: l })} />
    </Cell>
  );
  const klass = (
    <Cell label={t('class')} key="class">
      <ClassPopover session={session} onSaved={(c) => onChanged({ class: c })} />
    </Cell>
  );
  const weather = (
    <Cell label={t('weather')} key="weather">
      <WeatherCell loader={weatherLoader} />
    </Cell>
  );
  const track = (
    <Cell label={t('track')} key="track">
      <TrackCell loader={weatherLoader} sessionId={session.id} sessionWeather={session.weather} onSessionWeather={(v) => onChanged({ weather: v })} />
    </Cell>
  );
  const driver = (
    <Cell label={t('driver')} key="driver">
      <DriverSelect session={session} onReload={onReload} onError={fail} />
    </Cell>
  );
  const kart = (
    <Cell label={t('kart')} key="kart">
      <KartSelect session={session} onChanged={onChanged} onError={fail} />
    </Cell>
  );
  const format = (
    <Cell label={t('format')} key="format">
      <span className="mono">{session.file_type}</span>
    </Cell>
  );
  const clock = clockSentence ? (
    <div className="meta-cell meta-clock" key="clock">
      <span className="muted">{clockSentence}</span>
    </div>
  ) : null;

  const narrow = width < NARROW_PX;
  const inline = narrow ? [type, label, klass, weather, track] : [clock, type, label, klass, driver, weather, track, kart, format];
  const hidden = narrow ? [clock, driver, kart, format].filter((c) => c !== null) : [];
  const moreCount = hidden.filter((c) => c !== clock).length || hidden.length;

  return (
    <div className="meta-bar" ref={ref}>
      <div className="meta-cells">
        {inline}
        {hidden.length > 0 ? (
          <Popover.Root>
            <Popover.Trigger asChild>
              <Button variant="ghost" size="sm" className="meta-more">
                {t('more', counted(moreCount))}
              </Button>
            </Popover.Trigger>
            <Popover.Portal>
              <Popover.Content className="popover surface meta-popover" sideOffset={6} align="end" aria-label={t('moreTitle')}>
                <h4 className="popover-title">{t('moreTitle')}</h4>
                {hidden}
              </Popover.Content>
            </Popover.Portal>
          </Popover.Root>
        ) : null}
      </div>
      {error ? (
        <p className="field-error" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}

function LabelCell({ session, onSaved }: { session: SessionDetail; onSaved(label: string | null): void }) {
  const t = useT('sessions.page.meta');
  const [editing, setEditing] = useState(false);
  // A refused save stays on screen after the editor closes, until the next try.
  const [failure, setFailure] = useState<string | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  // A save that ends after the field was left (Tab, a click elsewhere) leaves the focus where
  // the user took it.
  const open = useRef(editing);
  open.current = editing;
  useEffect(() => {
    if (!editing) return;
    const input = document.querySelector<HTMLInputElement>('.meta-label-edit input');
    input?.focus();
  }, [editing]);
  if (editing) {
    return (
      <span
        className="meta-label-edit"
        onBlur={(e) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node | null)) {
            setEditing(false);
            requestAnimationFrame(() => button.current?.focus());
          }
        }}
      >
        <LabelField
          mode="single"
          sessionId={session.id}
          label={session.label}
          onFailed={setFailure}
          onSaved={(l) => {
            setFailure(null);
            onSaved(l);
            if (!open.current) return;
            setEditing(false);
            requestAnimationFrame(() => button.current?.focus());
          }}
        />
      </span>
    );
  }
  return (
    <>
      <Button
        ref={button}
        variant="ghost"
        size="sm"
        className={cx('meta-button', !session.label && 'muted')}
        onClick={() => {
          setFailure(null);
          setEditing(true);
        }}
      >
        {session.label ?? t('addLabel')}
      </Button>
      {failure ? (
        <span className="field-error" role="alert">
          {failure}
        </span>
      ) : null}
    </>
  );
}

function ClassPopover({ session, onSaved }: { session: SessionDetail; onSaved(value: string | null): void }) {
  const t = useT('sessions.page.meta');
  const [shown, setShown] = useState(session.class);
  const [failed, setFailed] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  useEffect(() => setShown(session.class), [session.class]);
  const choose = (value: string) => {
    const before = shown;
    setShown(value);
    setFailed(null);
    setOpen(false);
    api.patchSession(session.id, 'class', { class: value }).then(
      () => onSaved(value),
      () => {
        setShown(before);
        setFailed(value);
        setOpen(true);
      },
    );
  };
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <Button variant="ghost" size="sm" className={cx('meta-button', !shown && 'muted')}>
          {shown ? classLabel(shown) : t('notSet')}
        </Button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="popover surface class-popover" sideOffset={6} align="start">
          {failed ? (
            <p className="field-error" role="alert">
              {t('classNotSaved')}
            </p>
          ) : null}
          <div role="listbox" aria-label={t('class')}>
            {RACING_CLASSES.map((c) => (
              <button
                key={c.value}
                type="button"
                role="option"
                aria-selected={c.value === shown}
                className="menu-item"
                ref={(el) => {
                  if (el && failed === c.value) el.focus();
                }}
                onClick={() => choose(c.value)}
              >
                <span className="menu-text">{c.label}</span>
                {c.value === shown ? <Check size={14} className="menu-check" aria-hidden /> : null}
              </button>
            ))}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

const CLEAR = '__clear__';
const MANAGE = '__manage__';

function DriverSelect({ session, onReload, onError }: { session: SessionDetail; onReload(): void; onError(e: unknown): void }) {
  const t = useT('sessions.page.meta');
  const router = useRouter();
  const [drivers, setDrivers] = useState<Driver[]>([]);
  useEffect(() => {
    api.listDrivers().then(setDrivers, () => setDrivers([]));
  }, []);
  // A linked driver missing from the list (the list could not be read, or does not hold it
  // yet) still shows by the session's own driver name, never as an empty cell.
  const linked = session.driver_id && !drivers.some((d) => d.id === session.driver_id) ? [{ value: session.driver_id, label: session.driver_name ?? t('noDriver') }] : [];
  const options = [
    ...(session.driver_id ? [{ value: CLEAR, label: t('clearDriver') }] : []),
    ...linked,
    ...drivers.map((d) => ({ value: d.id, label: d.name })),
    { value: MANAGE, label: t('manageDrivers') },
  ];
  return (
    <Select
      label={t('driver')}
      value={session.driver_id}
      placeholder={session.driver_name ?? t('noDriver')}
      className="select-compact"
      options={options}
      onChange={(v) => {
        if (v === MANAGE) {
          router.navigate('/drivers');
          return;
        }
        if (v === session.driver_id) return;
        api.setSessionDriver(session.id, v === CLEAR ? null : v).then(onReload, onError);
      }}
    />
  );
}

const NONE = '__none__';
const NEW = '__new__';
const VEHICLE = '__vehicle__';
const MISSING = '__missing__';

function KartSelect({ session, onChanged, onError }: { session: SessionDetail; onChanged(patch: Partial<SessionDetail>): void; onError(e: unknown): void }) {
  const t = useT('sessions.page.meta');
  const [profiles, setProfiles] = useState<KartProfile[]>([]);
  const [creating, setCreating] = useState(false);
  useEffect(() => {
    api.kartProfiles().then(
      (list) => setProfiles([...(Array.isArray(list) ? list : [])].sort((a, b) => a.name.localeCompare(b.name))),
      () => setProfiles([]),
    );
  }, []);
  const linked = session.kart_profile_id;
  const value = linked ? (profiles.some((p) => p.id === linked) ? linked : MISSING) : session.vehicle ? VEHICLE : null;
  const options = [
    ...(!linked && session.vehicle ? [{ value: VEHICLE, label: session.vehicle }] : []),
    ...(linked && !profiles.some((p) => p.id === linked) ? [{ value: MISSING, label: t('kartMissing') }] : []),
    ...profiles.map((p) => ({ value: p.id, label: p.name })),
    { value: NONE, label: t('none') },
    { value: NEW, label: t('newProfile') },
  ];
  const choose = (id: string | null) => {
    const before = { kart_profile_id: session.kart_profile_id, vehicle: session.vehicle };
    onChanged({ kart_profile_id: id, vehicle: id ? (profiles.find((p) => p.id === id)?.name ?? session.vehicle) : session.vehicle });
    api.updateSession<{ vehicle?: string | null } | null>(session.id, { kart_profile_id: id }).then(
      (answer) => {
        if (answer && 'vehicle' in answer) onChanged({ vehicle: answer.vehicle ?? null });
      },
      (e: unknown) => {
        onChanged(before);
        onError(e);
      },
    );
  };
  return (
    <>
      <Select
        label={t('kart')}
        value={value}
        placeholder={t('none')}
        className="select-compact"
        options={options}
        onChange={(v) => {
          if (v === NEW) setCreating(true);
          else if (v === NONE) choose(null);
          else if (v !== VEHICLE && v !== MISSING) choose(v);
        }}
      />
      {creating ? (
        <NewKartDialog
          onClose={() => setCreating(false)}
          onCreated={(p) => {
            setProfiles((ps) => [...ps, p].sort((a, b) => a.name.localeCompare(b.name)));
            setCreating(false);
            choose(p.id);
          }}
        />
      ) : null}
    </>
  );
}

function NewKartDialog({ onClose, onCreated }: { onClose(): void; onCreated(p: KartProfile): void }) {
  const t = useT('sessions.page.kartDialog');
  const [fields, setFields] = useState({ name: '', chassis: '', engine: '', class: '', notes: '' });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = (key: keyof typeof fields, label: string, placeholder: string) => (
    <label className="field-stack">
      <span className="label">{label}</span>
      <Input value={fields[key]} placeholder={placeholder} onChange={(e) => setFields({ ...fields, [key]: e.target.value })} disabled={busy} />
    </label>
  );
  return (
    <Dialog open onOpenChange={(open) => (!open && !busy ? onClose() : undefined)}>
      <DialogContent title={t('title')}>
        <form
          className="dialog-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (fields.name.trim() === '') return;
            setBusy(true);
            api.createKartProfile(fields).then(onCreated, (err: unknown) => {
              setBusy(false);
              setError(err instanceof Error ? err.message : String(err));
            });
          }}
        >
          {field('name', t('name'), t('namePlaceholder'))}
          {field('chassis', t('chassis'), t('chassisPlaceholder'))}
          {field('engine', t('engine'), t('enginePlaceholder'))}
          {field('class', t('class'), t('classPlaceholder'))}
          {field('notes', t('notes'), t('notesPlaceholder'))}
          {error ? (
            <p className="dialog-error" role="alert">
              {error}
            </p>
          ) : null}
          <div className="dialog-actions">
            <Button variant="outline" onClick={onClose} disabled={busy}>
              {t('cancel')}
            </Button>
            <Button type="submit" disabled={busy || fields.name.trim() === ''}>
              {busy ? t('creating') : t('create')}
            </Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}
