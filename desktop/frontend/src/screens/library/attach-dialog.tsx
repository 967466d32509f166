// "Attach this video to a session": the sessions that the recording may belong to, those
// whose time fits first, each opening the align screen for that pair.
import { useEffect, useMemo, useState } from 'react';
import { useRouter } from '@/frame/router';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { errorText, invoke } from '@/lib/backend/commands';
import { refusalText } from '@/lib/i18n/refusal-text';
import { formatLapTime } from '@/lib/format/numbers';
import { sessionDisplayName, type SessionStart } from '@/lib/format/sessions';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { alignPath, attachEntries, attachStart, linkedIds, recordingDay, type AttachSession, type RecordingRow } from './attach-model';

export function AttachDialog({ recording, sessions, starts, onClose }: { recording: RecordingRow; sessions: readonly AttachSession[]; starts: ReadonlyMap<string, SessionStart>; onClose(): void }) {
  const t = useT('attachDialog');
  const router = useRouter();
  const [candidates, setCandidates] = useState<AttachSession[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    invoke<unknown>('candidate_sessions', { recordingId: recording.id }).then(
      (list) => {
        if (live) setCandidates(Array.isArray(list) ? (list as AttachSession[]).filter((c) => c && typeof c.id === 'string') : []);
      },
      (e: unknown) => {
        if (live) setError(refusalText(errorText(e)));
      },
    );
    return () => {
      live = false;
    };
  }, [recording.id]);

  const entries = useMemo(
    () => (candidates === null ? null : attachEntries(candidates, sessions, linkedIds(recording), recordingDay(recording))),
    [candidates, sessions, recording],
  );

  return (
    <Dialog open onOpenChange={(open) => (open ? undefined : onClose())}>
      <DialogContent title={t('title')} className="attach-dialog">
        {error !== null ? (
          <p className="screen-error selectable" role="alert">
            {t('failed', { error })}
          </p>
        ) : entries === null ? (
          <p className="muted">{t('loading')}</p>
        ) : entries.length === 0 ? (
          <p className="empty-state">{t('empty')}</p>
        ) : (
          <ul className="attach-list" role="list">
            {entries.map(({ session, sameDay }) => (
              <li key={session.id}>
                <button type="button" className="attach-entry" data-session={session.id} onClick={() => router.navigate(alignPath(recording.id, session.id))}>
                  <span className="attach-entry-name">
                    <span className="truncate">{sessionDisplayName(session, attachStart(session, starts))}</span>
                    {sameDay ? <Badge variant="outline">{t('sameDay')}</Badge> : null}
                  </span>
                  <span className="attach-entry-pilot truncate">{session.pilot || t('unknownDriver')}</span>
                  <span className="attach-entry-laps num">{t('laps', counted(session.lap_count))}</span>
                  <span className="attach-entry-best num">{formatLapTime(session.best_lap_time_ms)}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="dialog-actions">
          <Button variant="outline" onClick={onClose}>
            {t('cancel')}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
