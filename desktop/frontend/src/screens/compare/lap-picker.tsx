// The "Add laps" dialog: the track's sessions with their eligible laps, filters over them, and
// the laps chosen so far. Additions go straight into the comparison's query, so they are kept
// when the dialog closes.
import { decimalPoint } from '@/lib/format/locale-numbers';
import { Loader2, Star } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { MultiSelect } from '@/components/ui/multi-select';
import { api } from '@/lib/backend/api-client';
import { counted } from '@/lib/i18n/catalogue';
import { library } from '@/lib/backend/library';
import type { SessionListEntry, SessionListPage, SessionVideoStatus } from '@/lib/backend/types';
import { formatDate } from '@/lib/dates/dates';
import { displayTime } from '@/lib/dates/times';
import { formatLapTime } from '@/lib/format/numbers';
import { classLabel, RACING_CLASSES, SESSION_TYPES, sessionDisplayName, sessionType, trackLabel } from '@/lib/format/sessions';
import { useT, useWordedMemo } from '@/lib/i18n/provider';
import { MAX_LAPS } from './model';
import {
  addLap,
  anyFilter,
  driverOf,
  fastest,
  firstSession,
  matches,
  NO_FILTERS,
  optionValues,
  UNASSIGNED,
  videoClass,
  type CompareSession,
  type Filters,
  type PickerRow,
  type VideoClass,
} from './picker-model';

const VIDEO_TEXT: Record<VideoClass, string> = {
  none: 'videoNone',
  needsAlignment: 'videoNeedsAlignment',
  full: 'videoFull',
  incomplete: 'videoIncomplete',
  unknownCoverage: 'videoUnknownCoverage',
  loading: 'videoLoading',
  unavailable: 'videoUnavailable',
};

export interface LapPickerProps {
  open: boolean;
  trackId: string;
  laps: readonly string[];
  onLaps(laps: string[]): void;
  onClose(): void;
}

type Sessions = { state: 'loading' } | { state: 'failed'; message: string } | { state: 'ready'; sessions: CompareSession[] };

async function allOverviews(trackId: string): Promise<SessionListEntry[]> {
  const out: SessionListEntry[] = [];
  for (let page = 1; page < 1000; page += 1) {
    const answer = await api.json<SessionListPage>('/sessions', 'Failed to fetch sessions', {
      query: { track_id: trackId, include_archived: 'true', page: String(page), per_page: '500' },
    });
    out.push(...(answer.sessions ?? []));
    if (!answer.pagination || page >= answer.pagination.total_pages) break;
  }
  return out;
}

export function LapPicker({ open, trackId, laps, onLaps, onClose }: LapPickerProps) {
  const t = useT('compare.lapPicker');
  const [sessions, setSessions] = useState<Sessions>({ state: 'loading' });
  const [overviews, setOverviews] = useState<Map<string, SessionListEntry> | 'loading' | 'failed'>('loading');
  const [statuses, setStatuses] = useState<Map<string, SessionVideoStatus> | null | undefined>(undefined);
  const [chosen, setChosen] = useState<string | null>(null);
  const [filters, setFilters] = useState<Filters>(NO_FILTERS);
  const existing = useRef<ReadonlySet<string>>(new Set());
  const chosenButton = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    existing.current = new Set(laps);
    let live = true;
    setSessions({ state: 'loading' });
    setOverviews('loading');
    setStatuses(undefined);
    api.jsonWithCode<{ sessions: CompareSession[] }>('/compare/sessions', t('failed'), { query: { track_id: trackId } }).then(
      (a) => {
        if (!live) return;
        const list = Array.isArray(a?.sessions) ? a.sessions : [];
        setSessions({ state: 'ready', sessions: list });
        setChosen((c) => (c && list.some((s) => s.id === c) ? c : firstSession(list, laps)));
      },
      (e: unknown) => live && setSessions({ state: 'failed', message: e instanceof Error && e.message ? e.message : t('failed') }),
    );
    allOverviews(trackId).then(
      (list) => live && setOverviews(new Map(list.map((s) => [s.id, s]))),
      () => live && setOverviews('failed'),
    );
    library.sessionVideoStatuses().then(
      (list) => live && setStatuses(new Map((Array.isArray(list) ? list : []).map((s) => [s.session_id, s]))),
      () => live && setStatuses(null),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the reads are made once per opening
  }, [open, trackId]);

  const overviewMap = overviews instanceof Map ? overviews : null;
  const rows: PickerRow[] = useWordedMemo(
    () =>
      sessions.state === 'ready'
        ? sessions.sessions.map((s) => ({
            session: s,
            driver: driverOf(s, overviewMap?.get(s.id)),
            title: sessionDisplayName({ ...s, session_date: s.date ?? '', name: s.name }),
            video: videoClass(statuses, s.id),
          }))
        : [],
    [sessions, overviewMap, statuses],
  );
  const visible = rows.filter((r) => matches(r, filters));
  const chosenRow = rows.find((r) => r.session.id === chosen) ?? null;
  const full = laps.length >= MAX_LAPS;
  const add = (id: string) => onLaps(addLap(laps, id));
  const lapInfo = useMemo(() => {
    const m = new Map<string, { row: PickerRow; lap: number; time: number | null }>();
    for (const r of rows) r.session.racing_laps.forEach((l, i) => m.set(l.id, { row: r, lap: i + 1, time: l.lap_time_ms }));
    return m;
  }, [rows]);
  const trackName = sessions.state === 'ready' && sessions.sessions[0] ? trackLabel(sessions.sessions[0]) || t('currentTrack') : t('currentTrack');

  const label = (v: string) => (v === UNASSIGNED ? t('unassigned') : v);
  const select = (key: keyof Omit<Filters, 'search'>, all: string, clear: string, values: string[], show: (v: string) => string) => (
    <MultiSelect
      inDialog
      options={values.map((v) => ({ value: v, label: show(v) }))}
      value={filters[key] as string[]}
      onChange={(v) => setFilters((f) => ({ ...f, [key]: v }))}
      allLabel={t(all)}
      selectedLabel={(n) => t('selectedCount', counted(n))}
      noOptionsLabel={t('noOptions')}
      clearLabel={t(clear)}
    />
  );

  return (
    <Dialog open={open} onOpenChange={(o) => (o ? undefined : onClose())}>
      <DialogContent
        className="compare-picker"
        title={t('title')}
        description={t('description', { track: trackName })}
        closeLabel={t('close')}
        onEscapeKeyDown={(e) => {
          // An open list box inside takes Escape for itself.
          if (document.querySelector('.multi-select[data-state="open"]')) e.preventDefault();
        }}
      >
        {overviews === 'loading' ? <p className="muted">{t('overviewLoading')}</p> : null}
        {overviews === 'failed' ? <p className="muted">{t('overviewFailed')}</p> : null}
        <div className="compare-picker-filters">
          <Input aria-label={t('searchLabel')} placeholder={t('searchPlaceholder')} value={filters.search} onChange={(e) => setFilters((f) => ({ ...f, search: e.target.value }))} />
          {select('drivers', 'allDrivers', 'clearDrivers', optionValues(rows.map((r) => r.driver)), label)}
          {select('types', 'allTypes', 'clearTypes', optionValues(rows.map((r) => r.session.session_type), SESSION_TYPES.map((x) => x.value)), (v) => (v === UNASSIGNED ? t('unassigned') : sessionType(v).label))}
          {select('classes', 'allClasses', 'clearClasses', optionValues(rows.map((r) => r.session.class), RACING_CLASSES.map((x) => x.value)), (v) => (v === UNASSIGNED ? t('unassigned') : classLabel(v)))}
          {select('video', 'allVideo', 'clearVideo', optionValues(rows.map((r) => (r.video === 'loading' ? null : r.video))).filter((v) => v !== UNASSIGNED), (v) => t(VIDEO_TEXT[v as VideoClass]))}
          {anyFilter(filters) ? (
            <Button variant="ghost" size="sm" onClick={() => setFilters(NO_FILTERS)}>
              {t('clearFilters')}
            </Button>
          ) : null}
          <span className="muted" aria-live="polite">
            {t('visibleCount', { visible: visible.length, ...counted(rows.length) })}
          </span>
        </div>
        <div className="compare-picker-body">
          <div className="compare-picker-sessions">
            {sessions.state === 'loading' ? (
              <p role="status">
                <Loader2 className="spin" size={14} aria-hidden /> {t('loading')}
              </p>
            ) : null}
            {sessions.state === 'failed' ? <p role="alert">{sessions.message}</p> : null}
            {sessions.state === 'ready' && rows.length === 0 ? <p>{t('noSessions')}</p> : null}
            {sessions.state === 'ready' && rows.length > 0 && visible.length === 0 ? <p>{t('noMatch')}</p> : null}
            {visible.length > 0 ? (
              <table className="compare-picker-table">
                <thead>
                  <tr>
                    <th>{t('columnSession')}</th>
                    <th>{t('columnEquipment')}</th>
                    <th>{t('columnVideo')}</th>
                    <th>{t('columnLaps')}</th>
                  </tr>
                </thead>
                <tbody>
                  {visible.map((r) => (
                    <SessionRow key={r.session.id} row={r} chosen={r.session.id === chosen} laps={laps} full={full} overview={overviewMap?.get(r.session.id)} statuses={statuses} onChoose={() => setChosen(r.session.id)} onAdd={add} />
                  ))}
                </tbody>
              </table>
            ) : null}
          </div>
          {chosenRow ? (
            <div className="compare-picker-laps" ref={chosenButton}>
              <h3>{t('lapsTitle')}</h3>
              <p>
                <strong>{chosenRow.driver || t('unassigned')}</strong> · {whenOf(chosenRow.session) ?? t('timeUnavailable')} · {t('deviceTime')}
              </p>
              <p className="muted">
                {[trackLabel(chosenRow.session), chosenRow.session.kart_profile_name].filter(Boolean).join(' · ')} · {t('eligibleLaps', counted(chosenRow.session.racing_laps.length))} · {t(VIDEO_TEXT[chosenRow.video])}
              </p>
              {!visible.includes(chosenRow) ? (
                <p>
                  {t('hiddenByFilters')}{' '}
                  <Button variant="link" size="sm" onClick={() => setFilters(NO_FILTERS)}>
                    {t('clearFilters')}
                  </Button>
                </p>
              ) : (
                <Button variant="link" size="sm" onClick={() => document.querySelector(`[data-session-row="${CSS.escape(chosenRow.session.id)}"]`)?.scrollIntoView({ block: 'nearest' })}>
                  {t('showSelected')}
                </Button>
              )}
              <ul className="compare-picker-lap-list">
                {chosenRow.session.racing_laps.map((l, i) => {
                  const best = fastest(chosenRow.session.racing_laps);
                  const isBest = l.lap_time_ms !== null && l.lap_time_ms === best;
                  const added = laps.includes(l.id);
                  return (
                    <li key={l.id} data-lap={l.id}>
                      <span>{t('lap', { lap: i + 1 })}</span>
                      {isBest ? <Star size={12} aria-label={t('bestMark')} /> : null}
                      <span className="mono">{formatLapTime(l.lap_time_ms)}</span>
                      <span className="mono muted">{isBest ? t('bestMark') : best !== null && l.lap_time_ms !== null ? `+${decimalPoint(((l.lap_time_ms - best) / 1000).toFixed(3))}` : ''}</span>
                      <Button size="sm" variant={added ? 'ghost' : 'outline'} disabled={added || full} onClick={() => add(l.id)}>
                        {added ? t('addedMark') : t('add')}
                      </Button>
                    </li>
                  );
                })}
              </ul>
            </div>
          ) : null}
        </div>
        <footer className="compare-picker-footer">
          <span>{t('footerCount', { selected: laps.length, max: MAX_LAPS })}</span>
          <details>
            <summary>{t('selectedLaps', counted(laps.length))}</summary>
            <ul className="compare-picker-chips">
              {laps.map((id, i) => {
                const info = lapInfo.get(id);
                const state = existing.current.has(id) ? 'existing' : 'added';
                return (
                  <li key={id} className="chip">
                    {info
                      ? t(state === 'existing' ? 'chipExisting' : 'chipAdded', { driver: info.row.driver || t('unassigned'), lap: info.lap, time: formatLapTime(info.time) })
                      : t(state === 'existing' ? 'chipUnknownExisting' : 'chipUnknownAdded', { lap: i + 1 })}
                  </li>
                );
              })}
            </ul>
          </details>
          {full ? <p role="status">{t('maximum', { max: MAX_LAPS })}</p> : null}
          <Button onClick={onClose}>{t('returnToComparison')}</Button>
        </footer>
      </DialogContent>
    </Dialog>
  );
}

function whenOf(s: CompareSession): string | null {
  const date = s.date ? formatDate(s.date) : '';
  const time = displayTime(s.session_time);
  if (!date && !time) return null;
  return [date, time].filter(Boolean).join(' · ');
}

function SessionRow(props: {
  row: PickerRow;
  chosen: boolean;
  laps: readonly string[];
  full: boolean;
  overview: SessionListEntry | undefined;
  statuses: ReadonlyMap<string, SessionVideoStatus> | null | undefined;
  onChoose(): void;
  onAdd(id: string): void;
}) {
  const t = useT('compare.lapPicker');
  const { row, overview } = props;
  const s = row.session;
  const [file, setFile] = useState<string | null | 'loading' | undefined>(undefined);
  const added = s.racing_laps.filter((l) => props.laps.includes(l.id)).length;
  const bestAdded = !!s.best_lap_id && props.laps.includes(s.best_lap_id);
  const total = overview?.lap_count ?? s.lap_count;
  const status = props.statuses?.get(s.id);
  const type = s.session_type ? sessionType(s.session_type).label : t('typeMissing');
  const driver = row.driver || t('unassigned');
  const when = whenOf(s);
  return (
    <tr data-session-row={s.id} className={props.chosen ? 'chosen' : undefined}>
      <td>
        <button type="button" className="compare-picker-session" aria-label={t('showLaps', { driver, session: row.title, time: when ?? t('timeUnavailable') })} aria-pressed={props.chosen} onClick={props.onChoose}>
          <strong>{driver}</strong>
          <span>{when ?? t('timeUnavailable')}</span>
          <span className="muted">{row.title}</span>
          {props.chosen ? <span className="badge">{t('selectedSession')}</span> : null}
        </button>
        <details
          onToggle={(e) => {
            if (!(e.currentTarget as HTMLDetailsElement).open || file !== undefined) return;
            setFile('loading');
            api.json<{ original_filename?: string | null }>(`/sessions/${encodeURIComponent(s.id)}`, 'Failed to fetch session').then(
              (d) => setFile(d?.original_filename ?? null),
              () => setFile(null),
            );
          }}
        >
          <summary>{t('details')}</summary>
          <dl>
            <dt>{t('detailDriver')}</dt>
            <dd>{driver}</dd>
            <dt>{t('detailTrack')}</dt>
            <dd>{trackLabel(s)}</dd>
            <dt>{t('detailWhen')}</dt>
            <dd>{[when ?? t('timeUnavailable'), t('deviceTime')].join(' · ')}</dd>
            <dt>{t('detailSession')}</dt>
            <dd>{row.title}</dd>
            <dt>{t('detailFile')}</dt>
            <dd>{file === 'loading' ? t('fileLoading') : file || t('fileUnavailable')}</dd>
            <dt>{t('detailKart')}</dt>
            <dd>{s.kart_profile_name || t('kartMissing')}</dd>
          </dl>
        </details>
      </td>
      <td>
        {s.kart_profile_name || t('kartMissing')} · {type}
        {s.label ? ` ${s.label}` : ''} · {s.class ? classLabel(s.class) : t('classMissing')} · {overview?.weather || t('weatherMissing')}
      </td>
      <td>
        <span title={t('videoTitle')}>{t(VIDEO_TEXT[row.video])}</span>
        {status?.kind === 'synced' && status.coverage === 0 ? <span className="muted"> {t('noFlyingLap')}</span> : null}
        {status ? <span className="muted"> {status.on_disk ? t('onComputer') : t('filesMissing')}</span> : null}
      </td>
      <td>
        <ul className="compare-picker-facts">
          <li className="mono">{typeof s.best_lap_time_ms === 'number' ? formatLapTime(s.best_lap_time_ms) : t('bestUnavailable')}</li>
          <li className="muted">{typeof total === 'number' ? t('total', counted(total)) : t('totalUnavailable')}</li>
          <li className="muted">{t('eligible', counted(s.racing_laps.length))}</li>
          <li className="muted">{t('added', counted(added))}</li>
        </ul>
        <Button size="sm" variant="outline" disabled={!s.best_lap_id || bestAdded || props.full} title={bestAdded ? t('bestAdded') : t('addBest', { session: row.title })} onClick={() => s.best_lap_id && props.onAdd(s.best_lap_id)}>
          {t('best')}
        </Button>
      </td>
    </tr>
  );
}
