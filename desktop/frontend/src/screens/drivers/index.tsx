// The Drivers page: the library's drivers in a table, created, edited and deleted here, and
// made from the pilot labels of the sessions.
import { useCallback, useEffect, useState } from 'react';
import { AlertTriangle } from 'lucide-react';
import { formatDate, todayIso } from '@/lib/dates/dates';
import { useT } from '@/lib/i18n/provider';
import { Button } from '@/components/ui/button';
import { RowActions } from '@/components/people/row-actions';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { Link } from '@/frame/link';
import type { ScreenProps } from '@/frame/screen-props';
import { ageInYears, localDayOf, weightCell, type DriverCard } from '@/lib/drivers/model';
import { nationalityText } from './countries';
import { DriverDialog } from './driver-form';
import { failureText, people } from '@/lib/backend/people';

type Editing = { driver: DriverCard | null } | null;

export default function DriversScreen(_: ScreenProps) {
  const t = useT('people.drivers');
  const c = useT('people.common');
  const [drivers, setDrivers] = useState<DriverCard[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [backfilling, setBackfilling] = useState(false);
  const [editing, setEditing] = useState<Editing>(null);
  const [deleting, setDeleting] = useState<DriverCard | null>(null);

  const load = useCallback(() => {
    people.drivers().then(
      (list) => {
        setDrivers(Array.isArray(list) ? list : []);
        setError(null);
      },
      (e: unknown) => setError(failureText(e, t('loadFailed'))),
    );
  }, [t]);
  useEffect(load, [load]);

  const backfill = () => {
    setBackfilling(true);
    setNotice(null);
    people
      .backfill()
      .then(
        (answer) => setNotice(t('backfilled', { drivers: answer?.drivers ?? 0, driversText: String(answer?.drivers ?? 0), sessions: answer?.sessions_linked ?? 0, sessionsText: String(answer?.sessions_linked ?? 0) })),
        (e: unknown) => setNotice(failureText(e, t('backfillFailed'))),
      )
      .finally(() => {
        setBackfilling(false);
        load();
      });
  };

  const today = todayIso();
  return (
    <section className="people-page" aria-label={t('title')}>
      <header className="people-header">
        <h1>{t('title')}</h1>
        <span className="people-header-gap" />
        <Button variant="outline" onClick={backfill} disabled={backfilling}>
          {t('backfill')}
        </Button>
        <Button onClick={() => setEditing({ driver: null })}>{t('newDriver')}</Button>
      </header>
      {notice ? (
        <p className="people-notice" role="status">
          {notice}
        </p>
      ) : null}
      {error ? (
        <p className="screen-error-block" role="alert">
          {error}
        </p>
      ) : drivers === null ? (
        <p className="screen-loading">{c('loading')}</p>
      ) : drivers.length === 0 ? (
        <p className="empty-state">{t('empty')}</p>
      ) : (
        <table className="people-table">
          <thead>
            <tr>
              <th>{t('colName')}</th>
              <th>{t('colAge')}</th>
              <th>{t('colNationality')}</th>
              <th>{t('colLicense')}</th>
              <th>{t('colWeight')}</th>
              <th>{t('colCreated')}</th>
              <th aria-hidden />
            </tr>
          </thead>
          <tbody>
            {drivers.map((d) => {
              const age = ageInYears(d.date_of_birth);
              const weight = weightCell(d, today);
              const created = localDayOf(d.created_at);
              return (
                <tr key={d.id} className="people-row">
                  <td>
                    <Link to={`/drivers/${encodeURIComponent(d.id)}`} className="people-name-link">
                      {d.short_name ? <span className="people-code">{d.short_name}</span> : null}
                      <span>{d.name}</span>
                    </Link>
                  </td>
                  <td>{age === null ? c('dash') : String(age)}</td>
                  <td>{nationalityText(d.nationalities)}</td>
                  <td>{d.license_type || c('dash')}</td>
                  <td className="people-weight">
                    {weight.kind === 'hidden' ? (
                      t('hidden')
                    ) : weight.kind === 'none' ? (
                      c('dash')
                    ) : (
                      <>
                        {weight.text}
                        {weight.due ? (
                          <span className="people-due" title={t('weightDue')} aria-label={t('weightDue')} role="img">
                            <AlertTriangle size={13} aria-hidden />
                          </span>
                        ) : null}
                      </>
                    )}
                  </td>
                  <td>{created ? formatDate(created) : c('dash')}</td>
                  <RowActions
                    editLabel={t('editDriver', { name: d.name })}
                    deleteLabel={t('deleteDriverOf', { name: d.name })}
                    onEdit={() => setEditing({ driver: d })}
                    onDelete={() => setDeleting(d)}
                  />
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {editing ? (
        <DriverDialog
          driver={editing.driver}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            load();
          }}
        />
      ) : null}
      {deleting ? (
        <DeleteDriverDialog
          driver={deleting}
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

export function DeleteDriverDialog({ driver, onClose, onDeleted }: { driver: DriverCard; onClose(): void; onDeleted(): void }) {
  const t = useT('people.form');
  const c = useT('people.common');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent title={t('deleteDriver')} description={t('deleteAsk')} role="alertdialog">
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
              people.deleteDriver(driver.id).then(onDeleted, (e: unknown) => {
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
