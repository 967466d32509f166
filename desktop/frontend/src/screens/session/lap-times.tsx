// The lap-times tile: lap counts, the best lap, the theoretical best, the sector grid and the
// laps near the best.
import { useEffect, useState } from 'react';
import { Segmented } from '@/components/ui/segmented';
import { api } from '@/lib/backend/api-client';
import type { BestSector, SessionDetail, SessionDetailLap, TheoreticalBest } from '@/lib/backend/types';
import { formatLapTime, formatSectorTime, formatShortfall, formatSignedDelta } from '@/lib/format/numbers';
import { lapLabels } from '@/lib/format/sessions';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { sectorColour } from '@/lib/map/track-outline';
import { bestLap, lapCounts, nearBest, raceNumberOf } from './laps';

const NOT_ENOUGH = 'Not enough data to compute theoretical best (some sectors have no valid times)';

type Scope = 'session' | 'all';

export function LapTimesTile({ session, laps, bestSectors, sectorsLoaded }: { session: SessionDetail; laps: SessionDetailLap[]; bestSectors: BestSector[]; sectorsLoaded: boolean }) {
  const t = useT('sessions.page.lapTimes');
  const tl = useT('sessions.page.laps');
  const counts = lapCounts(laps);
  const best = bestLap(laps);
  const parts = [
    counts.race > 0 ? t('race', counted(counts.race)) : null,
    counts.out > 0 ? t('out', counted(counts.out)) : null,
    counts.in > 0 ? t('in', counted(counts.in)) : null,
  ].filter((p): p is string => p !== null);
  const heading = `${t('count', counted(counts.total))}${parts.length > 0 ? `: ${parts.join(', ')}` : ''}`;
  const labels = lapLabels(laps);
  const nameOf = (lapId: string): string => {
    const i = laps.findIndex((l) => l.id === lapId);
    if (i < 0) return '';
    const n = labels[i]!.raceNumber;
    if (n !== null) return t('lapN', { n });
    const role = laps[i]!.lap_type;
    return role === 'out_lap' || role === 'in_lap' || role === 'formation' ? tl(`longRoles.${role}`) : t('lapN', { n: laps[i]!.lap_number });
  };
  const shortOf = (lapId: string): string => {
    const i = laps.findIndex((l) => l.id === lapId);
    if (i < 0) return '';
    const n = labels[i]!.raceNumber;
    // The charts' own short label, so a sector's lap reads the same in both places.
    return n !== null ? (labels[i]!.short ?? nameOf(lapId)) : nameOf(lapId);
  };

  let note = t('bestNote');
  if (best) {
    const n = raceNumberOf(laps, best.id);
    note = n !== null ? t('bestNoteLap', { n }) : t('bestNoteRole', { role: nameOf(best.id) });
  }
  const near = nearBest(laps);
  const bestRow = best ? new Map((best.sector_times ?? []).map((s) => [s.sector_number, s.time_ms])) : new Map<number, number>();
  const showTheoretical = session.track_id !== null && bestSectors.length > 0 && best !== null;

  return (
    <section className="card tile lap-times" aria-labelledby="lap-times-title">
      <header className="tile-head">
        <h3 className="tile-title" id="lap-times-title">
          {t('title')}
        </h3>
        <span className="tile-sub">{heading}</span>
      </header>
      {!best ? (
        <p className="empty-state">{t('noTimed')}</p>
      ) : (
        <>
          <div className="best-lap">
            <span className="best-lap-label">{t('best')}</span>
            <span className="best-lap-time num">{formatLapTime(best.lap_time_ms)}</span>
            <span className="muted">{note}</span>
          </div>
          {showTheoretical ? <TheoreticalBestLine session={session} /> : null}
          {bestSectors.length > 0 ? (
            <div className="sector-grid-wrap">
              <table className="sector-grid">
                <thead>
                  <tr>
                    <th />
                    {bestSectors.map((s, i) => (
                      <th key={s.sector_number} className="num" style={{ color: sectorColour(i) }}>
                        {t('sector', { n: s.sector_number })}
                      </th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  <tr>
                    <th scope="row">{nameOf(best.id)}</th>
                    {bestSectors.map((s) => {
                      const v = bestRow.get(s.sector_number);
                      return (
                        <td key={s.sector_number} className={v !== undefined && v === s.time_ms ? 'num timing-best' : 'num'}>
                          {v !== undefined ? formatSectorTime(v) : '-'}
                        </td>
                      );
                    })}
                  </tr>
                  <tr>
                    <th scope="row">{t('bestSectors')}</th>
                    {bestSectors.map((s) => (
                      <td key={s.sector_number} className="num">
                        <span className="timing-best">{formatSectorTime(s.time_ms)}</span> <span className="muted">{shortOf(s.lap_id)}</span>
                      </td>
                    ))}
                  </tr>
                  <tr>
                    <th scope="row">{t('gap')}</th>
                    {bestSectors.map((s) => {
                      const v = bestRow.get(s.sector_number);
                      return (
                        <td key={s.sector_number} className="num muted">
                          {v !== undefined ? formatSignedDelta(v - s.time_ms) : '-'}
                        </td>
                      );
                    })}
                  </tr>
                </tbody>
              </table>
            </div>
          ) : session.track_id && sectorsLoaded ? (
            <p className="muted tile-note">{t('noSectors')}</p>
          ) : null}
          <p className="muted tile-note">{t('nearBest', { near: String(near.near), ...counted(near.timed) })}</p>
        </>
      )}
    </section>
  );
}

function TheoreticalBestLine({ session }: { session: SessionDetail }) {
  const t = useT('sessions.page.lapTimes');
  const [scope, setScope] = useState<Scope>('session');
  const [answer, setAnswer] = useState<{ scope: Scope; value: TheoreticalBest | null; error: string | null } | null>(null);
  useEffect(() => {
    let live = true;
    const read = scope === 'session' ? api.sessionTheoreticalBest(session.id) : api.trackTheoreticalBest(session.track_id!);
    read.then(
      (value) => live && setAnswer({ scope, value, error: null }),
      (e: unknown) => {
        if (!live) return;
        const text = e instanceof Error ? e.message : String(e);
        setAnswer({ scope, value: null, error: scope === 'all' ? t('needsCloud') : text === NOT_ENOUGH ? t('notEnough') : t('notAvailable') });
      },
    );
    return () => {
      live = false;
    };
  }, [scope, session.id, session.track_id, t]);
  const current = answer?.scope === scope ? answer : null;
  const v = current?.value;
  return (
    <div className="theoretical">
      <span className="best-lap-label">{t('theoretical')}</span>
      <Segmented
        size="xs"
        label={t('scope')}
        value={scope}
        options={[
          { value: 'session', label: t('scopeSession') },
          { value: 'all', label: t('scopeAll') },
        ]}
        onChange={(v) => setScope(v as Scope)}
      />
      {current?.error ? (
        <span className="muted">{current.error}</span>
      ) : v && typeof v.theoretical_time_ms === 'number' ? (
        <>
          <span className="num theoretical-time">{formatLapTime(v.theoretical_time_ms)}</span>
          {typeof v.gap_ms === 'number' ? <span className="muted num">{t('vsActual', { delta: formatShortfall(Math.abs(v.gap_ms)) })}</span> : null}
        </>
      ) : null}
    </div>
  );
}
