// The Kart Profiles page: the library's kart profiles in a table, created, edited and deleted
// here.
import { useCallback, useEffect, useState } from 'react';
import { formatDate } from '@/lib/dates/dates';
import { useT } from '@/lib/i18n/provider';
import { Button } from '@/components/ui/button';
import { RowActions } from '@/components/people/row-actions';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { SignInNotice } from '@/components/account/sign-in-notice';
import { Input } from '@/components/ui/input';
import type { ScreenProps } from '@/frame/screen-props';
import { kartProfileBody, librarySentence, localDayOf } from '@/lib/drivers/model';
import { failureText, people, type KartProfileRow } from '@/lib/backend/people';

type Fields = Record<'name' | 'chassis' | 'engine' | 'class' | 'notes', string>;

function fieldsOf(p: KartProfileRow | null): Fields {
  return { name: p?.name ?? '', chassis: p?.chassis ?? '', engine: p?.engine ?? '', class: p?.class ?? '', notes: p?.notes ?? '' };
}

export default function KartProfilesScreen(_: ScreenProps) {
  const t = useT('people.karts');
  const c = useT('people.common');
  const [profiles, setProfiles] = useState<KartProfileRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ profile: KartProfileRow | null } | null>(null);
  const [deleting, setDeleting] = useState<KartProfileRow | null>(null);

  const load = useCallback(() => {
    people.kartProfiles().then(
      (list) => {
        setProfiles(Array.isArray(list) ? list : []);
        setError(null);
      },
      (e: unknown) => setError(failureText(e, t('loadFailed'))),
    );
  }, [t]);
  useEffect(load, [load]);

  const cell = (v: string | null | undefined) => (v && v.trim() !== '' ? v : c('dash'));
  return (
    <section className="people-page" aria-label={t('title')}>
      <header className="people-header">
        <h1>{t('title')}</h1>
        <span className="people-header-gap" />
        <Button onClick={() => setEditing({ profile: null })}>{t('newProfile')}</Button>
      </header>
      {error ? (
        <p className="screen-error-block" role="alert">
          {error}
        </p>
      ) : profiles === null ? (
        <p className="screen-loading">{c('loading')}</p>
      ) : profiles.length === 0 ? (
        <p className="empty-state">{t('empty')}</p>
      ) : (
        <table className="people-table">
          <thead>
            <tr>
              <th>{t('colName')}</th>
              <th>{t('colChassis')}</th>
              <th>{t('colEngine')}</th>
              <th>{t('colClass')}</th>
              <th>{t('colCreated')}</th>
              <th aria-hidden />
            </tr>
          </thead>
          <tbody>
            {profiles.map((p) => {
              const created = localDayOf(p.created_at);
              return (
                <tr key={p.id} className="people-row">
                  <td>{cell(p.name)}</td>
                  <td>{cell(p.chassis)}</td>
                  <td>{cell(p.engine)}</td>
                  <td>{cell(p.class)}</td>
                  <td>{created ? formatDate(created) : c('dash')}</td>
                  <RowActions
                    editLabel={t('editProfile', { name: p.name })}
                    deleteLabel={t('deleteProfileOf', { name: p.name })}
                    onEdit={() => setEditing({ profile: p })}
                    onDelete={() => setDeleting(p)}
                  />
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {editing ? (
        <KartDialog
          profile={editing.profile}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            load();
          }}
        />
      ) : null}
      {deleting ? (
        <DeleteKartDialog
          profile={deleting}
          onClose={() => setDeleting(null)}
          onDeleted={() => {
            setDeleting(null);
            load();
          }}
        />
      ) : null}
    </section>
  );
}

function KartDialog({ profile, onClose, onSaved }: { profile: KartProfileRow | null; onClose(): void; onSaved(): void }) {
  const t = useT('people.karts');
  const c = useT('people.common');
  const [fields, setFields] = useState<Fields>(() => fieldsOf(profile));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const lib = useT('people.library');
  const isNew = profile === null;
  const title = isNew ? t('newTitle') : t('editTitle');
  const field = (key: keyof Fields, label: string, placeholder: string) => (
    <label className="field-stack">
      <span className="label">{label}</span>
      {key === 'notes' ? (
        <textarea className="input people-bio" value={fields.notes} placeholder={placeholder} onChange={(e) => setFields({ ...fields, notes: e.target.value })} disabled={busy} />
      ) : (
        <Input value={fields[key]} placeholder={placeholder} onChange={(e) => setFields({ ...fields, [key]: e.target.value })} disabled={busy} />
      )}
    </label>
  );
  const save = () => {
    setBusy(true);
    setError(null);
    const body = kartProfileBody(fields);
    const write = profile ? people.patchKartProfile(profile.id, body) : people.createKartProfile(body);
    write.then(onSaved, (e: unknown) => {
      setBusy(false);
      setError(librarySentence(failureText(e, t('saveFailed')), lib));
    });
  };
  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent title={title} closeLabel={c('close')}>
        <form
          className="dialog-form"
          aria-label={title}
          onSubmit={(e) => {
            e.preventDefault();
            if (fields.name.trim() !== '' && !busy) save();
          }}
        >
          {isNew ? <SignInNotice sentence={lib('signInKarts')} /> : null}
          {field('name', t('name'), t('namePlaceholder'))}
          {field('chassis', t('chassis'), t('chassisPlaceholder'))}
          {field('engine', t('engine'), t('enginePlaceholder'))}
          {field('class', t('class'), t('classPlaceholder'))}
          {field('notes', t('notes'), t('notesPlaceholder'))}
          {error ? <p className="dialog-error" role="alert">{error}</p> : null}
          <div className="dialog-actions">
            <Button variant="outline" onClick={onClose} disabled={busy}>
              {c('cancel')}
            </Button>
            <Button type="submit" disabled={busy || fields.name.trim() === ''}>
              {busy ? c('saving') : isNew ? c('create') : c('save')}
            </Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}

function DeleteKartDialog({ profile, onClose, onDeleted }: { profile: KartProfileRow; onClose(): void; onDeleted(): void }) {
  const t = useT('people.karts');
  const c = useT('people.common');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent title={t('deleteProfile')} description={t('deleteAsk')} role="alertdialog">
        {error ? <p className="dialog-error" role="alert">{error}</p> : null}
        <div className="dialog-actions">
          <Button variant="outline" onClick={onClose} disabled={busy}>
            {c('cancel')}
          </Button>
          <Button
            variant="destructive"
            disabled={busy}
            onClick={() => {
              setBusy(true);
              people.deleteKartProfile(profile.id).then(onDeleted, (e: unknown) => {
                setBusy(false);
                setError(failureText(e, t('deleteFailed')));
              });
            }}
          >
            {busy ? c('deleting') : c('delete')}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
