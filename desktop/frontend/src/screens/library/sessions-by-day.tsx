// The library's sessions by day, and inside a day by driver.
import { Play } from 'lucide-react';
import { useMemo } from 'react';
import { Link } from '@/frame/link';
import { Badge } from '@/components/ui/badge';
import type { LibrarySessionRow, SyncState } from '@/lib/backend/types';
import { parseIso } from '@/lib/dates/dates';
import { longDate } from '@/lib/dates/times';
import { formatLapTime } from '@/lib/format/numbers';
import { sessionDisplayName, type SessionStart } from '@/lib/format/sessions';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { groupByDayAndDriver } from './model';

const STATE_BADGE: Record<SyncState, 'secondary' | 'outline' | 'default' | 'destructive'> = {
  pending: 'secondary',
  uploaded: 'outline',
  duplicate: 'outline',
  needs_review: 'default',
  failed: 'destructive',
};

function dayHeading(date: string): string {
  return parseIso(date) ? longDate(date) : date;
}

export function SessionsByDay({ rows, starts }: { rows: readonly LibrarySessionRow[]; starts: ReadonlyMap<string, SessionStart> }) {
  const t = useT('library');
  const days = useMemo(() => groupByDayAndDriver(rows), [rows]);
  return (
    <div className="library-days">
      {days.map((day) => (
        <section key={day.date} className="library-day" aria-label={dayHeading(day.date)}>
          <h4 className="library-day-title">{dayHeading(day.date)}</h4>
          {day.drivers.map((group) => (
            <div key={group.pilot ?? ''} className="library-driver">
              <h5 className="library-driver-title truncate">{group.pilot ?? t('unknownDriver')}</h5>
              <ul className="library-rows" role="list">
                {group.sessions.map((row) => (
                  <SessionLine key={row.id} row={row} start={starts.get(row.id) ?? null} />
                ))}
              </ul>
            </div>
          ))}
        </section>
      ))}
    </div>
  );
}

function SessionLine({ row, start }: { row: LibrarySessionRow; start: SessionStart | null }) {
  const t = useT('library');
  const state = (STATE_BADGE as Record<string, (typeof STATE_BADGE)[SyncState]>)[row.sync_state] ?? 'secondary';
  return (
    <li className="library-row">
      <Link to={`/sessions/${encodeURIComponent(row.id)}`} className="library-row-link" title={row.name}>
        <span className="library-row-name truncate">{sessionDisplayName(row, start)}</span>
        <span className="library-row-laps num">{t('laps', counted(row.lap_count))}</span>
        <span className="library-row-best num">{formatLapTime(row.best_lap_time_ms)}</span>
        <span className="library-row-badges">
          <Badge variant={state}>{t(`state.${row.sync_state}`)}</Badge>
          {row.video === 'full' ? <Badge variant="outline">{t('coverageFull')}</Badge> : null}
          {row.video === 'partial' ? <Badge variant="secondary">{t('coveragePartial')}</Badge> : null}
        </span>
      </Link>
      {row.video === 'full' || row.video === 'partial' ? (
        <Link to={`/sessions/${encodeURIComponent(row.id)}/replay`} className="btn btn-ghost btn-size-sm library-row-watch">
          <Play size={13} aria-hidden />
          {t('watch')}
        </Link>
      ) : (
        <span className="library-row-watch" aria-hidden />
      )}
    </li>
  );
}
