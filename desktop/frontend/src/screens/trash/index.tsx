// The trash page: the deleted sessions, each restored with one button.
import { Loader2, RotateCcw } from 'lucide-react';
import { useEffect, useState } from 'react';
import { ChromeTitle } from '@/frame/frame-context';
import { Link } from '@/frame/link';
import type { ScreenProps } from '@/frame/screen-props';
import { Button } from '@/components/ui/button';
import { pagesApi } from '@/lib/backend/pages-api';
import { formatDate } from '@/lib/dates/dates';
import { formatClock, zonedParts } from '@/lib/dates/times';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { daysLeft, readTrash, trashName, type RestoreAnswer, type TrashAnswer, type TrashedSession } from '@/lib/trash/model';

type Load = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; trash: TrashAnswer };
type Outcome = { kind: 'twin'; aliasOf: string; twin: string | null } | { kind: 'failed' };

function deletedLine(s: TrashedSession, t: (k: string, a?: Record<string, string | number>) => string): string {
  const parts: string[] = [];
  const at = s.deleted_at ? zonedParts(s.deleted_at) : null;
  if (at) parts.push(t('deleted', { date: formatDate(at.date), time: formatClock(at.hm) }));
  const left = daysLeft(s.days_left);
  if (left !== null) parts.push(t('daysLeft', counted(left)));
  return parts.join(' · ');
}

export default function TrashPage(_: ScreenProps) {
  const t = useT('pages.trash');
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [running, setRunning] = useState<string | null>(null);
  const [outcomes, setOutcomes] = useState<Record<string, Outcome>>({});
  const [restored, setRestored] = useState<{ id: string; name: string } | null>(null);

  useEffect(() => {
    let live = true;
    pagesApi.trash().then(
      (answer) => live && setLoad({ state: 'ready', trash: readTrash(answer) }),
      () => live && setLoad({ state: 'failed' }),
    );
    return () => {
      live = false;
    };
  }, []);

  const restore = async (s: TrashedSession) => {
    setRunning(s.id);
    const { [s.id]: _, ...rest } = outcomes;
    setOutcomes(rest);
    try {
      const answer = (await pagesApi.restore(s.id)) as RestoreAnswer | null;
      if (answer?.outcome === 'restored') {
        setRestored({ id: answer.id ?? s.id, name: trashName(s) ?? t('thisSession') });
        setLoad((l) => (l.state === 'ready' ? { state: 'ready', trash: { ...l.trash, sessions: l.trash.sessions.filter((x) => x.id !== s.id) } } : l));
      } else if (answer && typeof answer.alias_of === 'string') {
        setOutcomes((o) => ({ ...o, [s.id]: { kind: 'twin', aliasOf: answer.alias_of as string, twin: answer.twin ? (trashName(answer.twin) ?? t('thisSession')) : null } }));
      } else {
        setOutcomes((o) => ({ ...o, [s.id]: { kind: 'failed' } }));
      }
    } catch {
      setOutcomes((o) => ({ ...o, [s.id]: { kind: 'failed' } }));
    } finally {
      setRunning(null);
    }
  };

  return (
    <div className="screen trash-screen">
      <ChromeTitle>{t('title')}</ChromeTitle>
      {load.state === 'loading' ? (
        <div className="screen-loading" role="progressbar" aria-label={t('title')}>
          <Loader2 size={18} className="spin" aria-hidden />
        </div>
      ) : load.state === 'failed' ? (
        <p className="screen-error" role="alert">
          {t('loadFailed')}
        </p>
      ) : (
        <>
          <p className="muted">{load.trash.purge_enabled ? t('purgeOn') : t('purgeOff')}</p>
          {restored ? (
            <p className="screen-notice" role="status">
              {t('restored', { name: restored.name })}{' '}
              <Link to={`/sessions/${encodeURIComponent(restored.id)}`}>{t('open')}</Link>
            </p>
          ) : null}
          {load.trash.sessions.length === 0 ? (
            <p className="empty-state">{t('empty')}</p>
          ) : (
            <ul className="trash-list card" aria-label={t('listLabel')}>
              {load.trash.sessions.map((s) => {
                const outcome = outcomes[s.id];
                return (
                  <li key={s.id} className="trash-row">
                    <div className="trash-row-text">
                      <span className="trash-name">{trashName(s) ?? t('thisSession')}</span>
                      <span className="muted num">{deletedLine(s, t)}</span>
                      {outcome?.kind === 'twin' ? (
                        <span className="trash-outcome">
                          {outcome.twin ? t('twin', { name: outcome.twin }) : t('twinUnnamed')}{' '}
                          <Link to={`/sessions/${encodeURIComponent(outcome.aliasOf)}`}>{t('open')}</Link>
                        </span>
                      ) : outcome?.kind === 'failed' ? (
                        <span className="screen-error" role="alert">
                          {t('restoreFailed')}
                        </span>
                      ) : null}
                    </div>
                    <Button variant="outline" size="sm" disabled={running !== null} onClick={() => void restore(s)}>
                      {running === s.id ? <Loader2 size={14} className="spin" aria-hidden /> : <RotateCcw size={14} aria-hidden />}
                      {t('restore')}
                    </Button>
                  </li>
                );
              })}
            </ul>
          )}
        </>
      )}
    </div>
  );
}
