// The laps table: every lap with its time, delta, top speed, sectors and role; up to four timed
// laps can be ticked for a comparison.
import { CircleAlert, Flag, FlagTriangleRight } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useRouter } from '@/frame/router';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import { cx } from '@/components/ui/cx';
import { Select } from '@/components/ui/select';
import { Surface } from '@/components/ui/surface';
import { api } from '@/lib/backend/api-client';
import { pagesApi } from '@/lib/backend/pages-api';
import type { SessionDetail, SessionDetailLap } from '@/lib/backend/types';
import { formatDelta, formatLapTime, formatSectorTime, formatSpeedKmh } from '@/lib/format/numbers';
import { LAP_ROLES } from '@/lib/format/sessions';
import { counted, type Translator } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { lapRows, toggleTicked, type LapRow } from './laps';

const REASONS = new Set(['near_line', 'crawl_threshold', 'fragment_threshold']);

export function reasonText(reason: string | null, t: Translator): string {
  if (reason === null || reason === '') return t('reasons.none');
  return REASONS.has(reason) ? t(`reasons.${reason}`) : t('reasons.other');
}

export function lapName(row: Pick<LapRow, 'label'>, t: Translator, tl: Translator): string {
  if (row.label.kind === 'race') return String(row.label.n);
  if (row.label.kind === 'role') return t(`longRoles.${row.label.role}`);
  return tl('lapN', { n: row.label.n });
}

// Each lap's top speed from its statistics (the session's read leaves it out), read in
// parallel; a lap whose read fails or gives none has no value.
function useTopSpeeds(laps: readonly SessionDetailLap[]): Record<string, number> {
  const [speeds, setSpeeds] = useState<Record<string, number>>({});
  const key = laps.map((l) => l.id).join(',');
  useEffect(() => {
    let live = true;
    for (const id of key === '' ? [] : key.split(',')) {
      pagesApi.lapStats(id).then(
        (s) => {
          const v = (s as { top_speed_kmh?: unknown } | null)?.top_speed_kmh;
          if (live && typeof v === 'number' && Number.isFinite(v)) setSpeeds((all) => ({ ...all, [id]: v }));
        },
        () => undefined,
      );
    }
    return () => {
      live = false;
    };
  }, [key]);
  return speeds;
}

export function LapsTable({ session, laps, sectorCount, onLapChanged }: { session: SessionDetail; laps: SessionDetailLap[]; sectorCount: number; onLapChanged(lap: SessionDetailLap): void }) {
  const t = useT('sessions.page.laps');
  const tl = useT('sessions.page.lapTimes');
  const router = useRouter();
  const [ticked, setTicked] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const rows = lapRows(laps, session.best_lap_id, sectorCount);
  const topSpeeds = useTopSpeeds(laps);
  const topSpeedOf = (lap: SessionDetailLap) => (typeof lap.top_speed_kmh === 'number' ? lap.top_speed_kmh : (topSpeeds[lap.id] ?? null));
  // The column only where some lap has a top speed: a session without GPS speed has none.
  const speedColumn = laps.some((l) => topSpeedOf(l) !== null);
  const open = (lap: SessionDetailLap) => router.navigate(`/sessions/${encodeURIComponent(session.id)}/laps/${encodeURIComponent(lap.id)}`);

  const setRole = (lap: SessionDetailLap, role: string) => {
    const before = lap;
    onLapChanged({ ...lap, lap_type: role, needs_check: false });
    setError(null);
    api.setLapType(session.id, lap.id, role).catch((e: unknown) => {
      onLapChanged(before);
      setError(t('notSaved', { error: e instanceof Error ? e.message : String(e) }));
    });
  };
  const confirm = (lap: SessionDetailLap) => {
    setError(null);
    api.confirmLapRole(session.id, lap.id).then(
      () => onLapChanged({ ...lap, needs_check: false }),
      (e: unknown) => setError(t('notSaved', { error: e instanceof Error ? e.message : String(e) })),
    );
  };

  return (
    <section className="card tile laps-tile" aria-labelledby="laps-title">
      <header className="tile-head">
        <h3 className="tile-title" id="laps-title">
          {t('title')}
        </h3>
        <span className="tile-sub">
          <span className="legend-dot" aria-hidden />
          {t('legend')}
        </span>
      </header>
      {session.lap_cut_source === 'track_line' ? <p className="muted tile-note">{t('trackLine')}</p> : null}
      {error ? (
        <p className="notice" role="alert">
          {error}
        </p>
      ) : null}
      {laps.length === 0 ? (
        <p className="empty-state">{t('none')}</p>
      ) : (
        <div className="laps-scroll">
          <table className="laps-table">
            <thead>
              <tr>
                <th className="col-select" />
                <th>{t('lap')}</th>
                <th className="num-col">{t('time')}</th>
                <th className="num-col">{t('delta')}</th>
                {speedColumn ? <th className="num-col">{t('topSpeed')}</th> : null}
                {Array.from({ length: sectorCount }, (_, i) => (
                  <th key={i} className="num-col">
                    {tl('sector', { n: i + 1 })}
                  </th>
                ))}
                <th>{t('role')}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => {
                const lap = row.lap;
                const name = lapName(row, t, tl);
                return (
                  <tr key={lap.id} className={cx('lap-row', !row.timed && 'row-untimed', row.timed && 'row-clickable')} onClick={() => (row.timed ? open(lap) : undefined)}>
                    <td className="col-select" onClick={(e) => e.stopPropagation()}>
                      <Checkbox
                        checked={ticked.includes(lap.id)}
                        disabled={!row.timed || (!ticked.includes(lap.id) && ticked.length >= 4)}
                        aria-label={t('tick', { lap: name })}
                        onCheckedChange={() => setTicked((x) => toggleTicked(x, lap))}
                      />
                    </td>
                    <td>
                      <span className="lap-name">
                      <span className="lap-label">{name}</span>
                      {row.isBest ? <Badge variant="default">{t('best')}</Badge> : null}
                      {row.dnf ? <Badge variant="destructive">{t('dnf')}</Badge> : null}
                      {row.green ? (
                        <span className="flag flag-green" title={t('green')} aria-label={t('green')}>
                          <Flag size={13} aria-hidden />
                        </span>
                      ) : null}
                      {row.checkered ? (
                        <span className="flag flag-checkered" title={t('checkered')} aria-label={t('checkered')}>
                          <FlagTriangleRight size={13} aria-hidden />
                        </span>
                      ) : null}
                      {lap.needs_check ? (
                        <span className="flag flag-check" title={reasonText(lap.role_uncertain_reason, t)} aria-label={reasonText(lap.role_uncertain_reason, t)}>
                          <CircleAlert size={13} aria-hidden />
                        </span>
                      ) : null}
                      </span>
                    </td>
                    <td className={cx('num-col num', row.isBestTime && 'timing-best')}>{formatLapTime(lap.lap_time_ms)}</td>
                    <td className="num-col num muted">{row.delta === null ? '' : row.delta === 0 ? '-' : `+${formatDelta(row.delta)}`}</td>
                    {speedColumn ? <td className="num-col num">{topSpeedOf(lap) === null ? '' : formatSpeedKmh(topSpeedOf(lap)!)}</td> : null}
                    {row.sectors.map((s, i) => (
                      <td key={i} className="num-col num">
                        {s ? (
                          <>
                            <span className={cx(s.is_best && lap.lap_type === 'racing' && 'timing-best')}>{formatSectorTime(s.time_ms)}</span>
                            {s.delta_to_best_ms ? <span className="sector-delta">+{formatDelta(s.delta_to_best_ms)}</span> : null}
                          </>
                        ) : (
                          '-'
                        )}
                      </td>
                    ))}
                    <td onClick={(e) => e.stopPropagation()}>
                      <span className="col-role">
                      <Select
                        label={t('role')}
                        value={lap.lap_type}
                        options={Object.keys(LAP_ROLES).map((r) => ({ value: r, label: t(`roles.${r}`) }))}
                        onChange={(v) => setRole(lap, v)}
                        className="select-compact"
                      />
                      {lap.needs_check ? (
                        <Button variant="outline" size="sm" onClick={() => confirm(lap)}>
                          {t('confirm')}
                        </Button>
                      ) : null}
                      </span>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
      {ticked.length > 0 ? (
        <Surface floating className="compare-bar" role="region" aria-label={t('ticked', counted(ticked.length))}>
          <span>{t('ticked', counted(ticked.length))}</span>
          <Button variant="ghost" size="sm" onClick={() => setTicked([])}>
            {t('clear')}
          </Button>
          <Button
            size="sm"
            disabled={ticked.length < 2 || !session.track_id}
            title={session.track_id ? undefined : t('compareHint')}
            onClick={() => router.navigate(`/compare?track_id=${encodeURIComponent(session.track_id ?? '')}&laps=${ticked.map(encodeURIComponent).join(',')}`)}
          >
            {t('compare')}
          </Button>
        </Surface>
      ) : null}
    </section>
  );
}
