// The library's recordings, each with the sessions it is linked to and the way to attach it to
// another session.
import { Link2 } from 'lucide-react';
import { Button } from '@/components/ui/button';
import type { LibrarySessionRow } from '@/lib/backend/types';
import { formatInstant } from '@/lib/dates/times';
import { sessionDisplayName } from '@/lib/format/sessions';
import { useT } from '@/lib/i18n/provider';
import { linkedIds, type RecordingRow } from './attach-model';

export function RecordingsList({ recordings, sessions, onAttach }: { recordings: readonly RecordingRow[]; sessions: readonly LibrarySessionRow[]; onAttach(recording: RecordingRow): void }) {
  const t = useT('attachDialog');
  const byId = new Map(sessions.map((s) => [s.id, s]));
  return (
    <ul className="recordings-list" role="list">
      {recordings.map((r) => {
        const zone = (r.linked_sessions ?? []).find((s) => s.zone)?.zone ?? null;
        const linked = [...linkedIds(r)].map((id) => byId.get(id)).filter((s): s is LibrarySessionRow => !!s);
        return (
          <li key={r.id} className="recordings-row" data-recording={r.id}>
            <span className="num">{r.recorded_at ? formatInstant(r.recorded_at, zone) : ''}</span>
            <span className="truncate">{r.camera_model && r.camera_model !== 'camera' ? r.camera_model : ''}</span>
            <span className="truncate">{linked.length > 0 ? linked.map(sessionDisplayName).join('; ') : <span className="muted">{t('notLinked')}</span>}</span>
            <span>
              {r.on_disk !== false ? (
                <Button variant="outline" size="sm" onClick={() => onAttach(r)}>
                  <Link2 size={14} aria-hidden />
                  {t('attach')}
                </Button>
              ) : null}
            </span>
          </li>
        );
      })}
    </ul>
  );
}
