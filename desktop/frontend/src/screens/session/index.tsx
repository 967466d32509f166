// The session page: one session of the library with its header, facts, lap times, track map,
// kart and engine figures and the laps table; it also fills the "laps" panel of the window.
import { Activity, ArrowLeft, BarChart3, Loader2, Play, PlayCircle } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ChromeControls, ChromeTitle, PanelSlot } from '@/frame/frame-context';
import { Link } from '@/frame/link';
import { useRouter } from '@/frame/router';
import type { ScreenProps } from '@/frame/screen-props';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { cx } from '@/components/ui/cx';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { MoreActionsMenu } from '@/components/ui/menu';
import { Select } from '@/components/ui/select';
import { api } from '@/lib/backend/api-client';
import { SessionChangedError, SessionNotFoundError } from '@/lib/backend/errors';
import { useCloudReach } from '@/lib/backend/status';
import type { BestSector, KnownTrack, SessionDetail, SessionDetailLap, SessionFeatures, SessionPeaks, SessionSectors } from '@/lib/backend/types';
import { formatDate } from '@/lib/dates/dates';
import { formatDuration, formatLapTime, formatSectorTime, formatWhole } from '@/lib/format/numbers';
import { fixedText } from '@/lib/format/locale-numbers';
import { notRealTimeSentence, sessionDisplayName, startKnownToTheSecond, trackLabel } from '@/lib/format/sessions';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { HealthPanel, SessionSummaryPanel } from '@/components/analysis/panels';
import { timeLine, type SessionClock } from './clock';
import { useContextClock } from '@/lib/format/session-clock';
import { videoClockFrom } from '@/components/video/linked-sessions';
import { useSessionLinks } from './video-links';
import { LapTimesTile } from './lap-times';
import { bestLap, bestSectorsFrom, lapRows, nextTryIn, withSectorTimes } from './laps';
import { LapsTable, lapName } from './laps-table';
import { MetaBar } from './meta-bar';
import { SetupSheet } from './setup/setup-sheet';
import { SessionTelemetrySection } from './telemetry-section';
import { SessionVideoArea, SessionVideoControls } from './video-area';
import { zonedParts, zoneForOffset } from '@/lib/dates/times';
import { TrackMapTile } from './track-map';

const POLL_MS = 1500;
const POLL_LIMIT_MS = 60_000;

type Load = { state: 'loading' } | { state: 'missing' } | { state: 'failed'; message: string } | { state: 'ready'; session: SessionDetail };

const GUESSED_NAME_STATES = new Set(['osm_pending', 'osm_gave_up', 'osm_no_match']);

export default function SessionPage({ match }: ScreenProps) {
  const id = match?.params.id ?? '';
  const t = useT('sessions.page');
  const router = useRouter();
  const from = new URLSearchParams(router.location.query).get('from');
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const request = useRef(0);

  const read = useCallback(() => {
    const n = ++request.current;
    return api.getSession<SessionDetail>(id).then(
      (session) => {
        if (n === request.current) setLoad({ state: 'ready', session });
        return session;
      },
      (e: unknown) => {
        if (n !== request.current) return null;
        if (e instanceof SessionNotFoundError) setLoad({ state: 'missing' });
        else setLoad({ state: 'failed', message: e instanceof Error ? e.message : String(e) });
        return null;
      },
    );
  }, [id]);

  useEffect(() => {
    // Every opening reads the drivers afresh.
    api.forgetDrivers();
    setLoad({ state: 'loading' });
    void read();
  }, [read]);

  const back =
    from === 'health' ? { to: '/health', text: t('backHealth') } : from === 'compare' ? { to: '/compare', text: t('backCompare') } : { to: '/sessions', text: t('backSessions') };

  if (load.state === 'loading') {
    return (
      <div className="screen screen-loading" role="progressbar" aria-label={t('failedImport.title')}>
        <Loader2 size={18} className="spin" aria-hidden />
      </div>
    );
  }
  if (load.state === 'missing' || load.state === 'failed') {
    return (
      <div className="screen-message" role="alert">
        <h2 className="screen-message-title">{load.state === 'missing' ? t('notFound') : load.message}</h2>
        <Link to={back.to} className="btn btn-outline btn-size-default">
          <ArrowLeft size={14} aria-hidden />
          {back.text}
        </Link>
      </div>
    );
  }
  return <SessionContent key={load.session.id} initial={load.session} reread={read} />;
}

function SessionContent({ initial, reread }: { initial: SessionDetail; reread(): Promise<SessionDetail | null> }) {
  const t = useT('sessions.page');
  const router = useRouter();
  const [session, setSession] = useState(initial);
  const [sectors, setSectors] = useState<SessionSectors | null>(null);
  const [sectorsLoaded, setSectorsLoaded] = useState(false);
  const [deleting, setDeleting] = useState<null | { phase: 'ask' | 'changed' | 'trash' | 'failed'; message?: string }>(null);
  const [addingVideo, setAddingVideo] = useState(() => new URLSearchParams(router.location.query).get('addVideo') === '1');
  useEffect(() => setSession(initial), [initial]);
  const patch = useCallback((p: Partial<SessionDetail>) => setSession((s) => ({ ...s, ...p })), []);

  // Best sectors are worked out from the sectors route when the session has a track but none.
  useEffect(() => {
    if (!session.track_id || session.best_sectors.length > 0) {
      setSectorsLoaded(true);
      return;
    }
    let live = true;
    api.sessionSectors(session.id).then(
      (s) => {
        if (live) {
          setSectors(s && Array.isArray(s.laps) ? s : null);
          setSectorsLoaded(true);
        }
      },
      () => live && setSectorsLoaded(true),
    );
    return () => {
      live = false;
    };
  }, [session.id, session.track_id, session.best_sectors.length]);

  const bestSectors: BestSector[] = useMemo(() => (session.best_sectors.length > 0 ? session.best_sectors : sectors ? bestSectorsFrom(sectors) : []), [session.best_sectors, sectors]);
  const laps: SessionDetailLap[] = useMemo(
    () => (session.best_sectors.length === 0 && sectors ? withSectorTimes(session.laps, sectors, bestSectors) : session.laps),
    [session.laps, session.best_sectors.length, sectors, bestSectors],
  );

  // The session's clock: the comparison context's, else the one its videos are written on; without
  // either the header keeps the track offset the session carries.
  const contextClock = useContextClock(session);
  const links = useSessionLinks(session.id);
  const clock = contextClock ?? (links.state === 'ready' ? videoClockFrom(links.links, session.id) : null);
  const displayName = sessionDisplayName(session, clock);
  const pending = session.import_status === 'pending';
  const failed = session.import_status === 'failed';

  const confirmDelete = async () => {
    try {
      await api.deleteSession(session.id, session.sync_revision ?? null);
      router.navigate('/sessions');
    } catch (e) {
      if (e instanceof SessionChangedError) setDeleting({ phase: 'changed', message: e.message });
      else if (e instanceof SessionNotFoundError) setDeleting({ phase: 'trash' });
      else {
        const sentence = e instanceof Error && e.message !== 'Failed to delete session' ? e.message : undefined;
        setDeleting({ phase: 'failed', ...(sentence ? { message: sentence } : {}) });
      }
    }
  };
  const reloadForDelete = async () => {
    try {
      const s = await api.getSession<SessionDetail>(session.id);
      setSession(s);
      setDeleting({ phase: 'ask' });
    } catch (e) {
      if (e instanceof SessionNotFoundError) setDeleting({ phase: 'trash' });
      else setDeleting({ phase: 'failed', message: t('deleteDialog.reloadFailed') });
    }
  };

  return (
    <div className="screen session-screen">
      <ChromeTitle>{displayName}</ChromeTitle>
      {pending ? (
        <PendingImport session={session} reread={reread} />
      ) : failed ? (
        <FailedImport session={session} onPending={() => patch({ import_status: 'pending' })} onDelete={() => setDeleting({ phase: 'ask' })} />
      ) : (
        <>
          <SessionHeader session={session} displayName={displayName} clock={clock} onTrackChanged={patch} reread={reread} onDelete={() => setDeleting({ phase: 'ask' })} />
          <MetaBar session={session} clockSentence={clockSentence(session, displayName)} onChanged={patch} onReload={() => void reread()} />
          <div className="session-tiles">
            <div className="session-column">
              <LapTimesTile session={session} laps={laps} bestSectors={bestSectors} sectorsLoaded={sectorsLoaded} />
              <SetupSheet sessionId={session.id} klass={session.class} />
            </div>
            <TrackMapTile trackId={session.track_id} />
          </div>
          <ChromeControls>
            <SessionVideoControls sessionId={session.id} onAdd={() => setAddingVideo(true)} />
          </ChromeControls>
          <KartEngine sessionId={session.id} />
          <SessionVideoArea
            sessionId={session.id}
            sessionDate={session.session_date}
            zone={session.utc_offset_minutes === null ? null : zoneForOffset(session.utc_offset_minutes)}
            adding={addingVideo}
            onAdding={setAddingVideo}
          />
          <SessionTelemetrySection sessionId={session.id} sessionTime={session.session_time} />
          <LapsTable
            session={session}
            laps={laps}
            sectorCount={bestSectors.length}
            onLapChanged={(lap) => patch({ laps: session.laps.map((l) => (l.id === lap.id ? lap : l)) })}
          />
          <PanelSlot id="laps">
            <LapsPanel session={session} laps={laps} />
          </PanelSlot>
          <PanelSlot id="summary">
            <SessionSummaryPanel sessionId={session.id} />
          </PanelSlot>
          <PanelSlot id="health">
            <HealthPanel sessionId={session.id} />
          </PanelSlot>
        </>
      )}
      {deleting ? <DeleteSessionDialog state={deleting} onClose={() => setDeleting(null)} onConfirm={() => void confirmDelete()} onReload={() => void reloadForDelete()} /> : null}
    </div>
  );
}

function clockSentence(session: SessionDetail, displayName: string): string | null {
  const known = startKnownToTheSecond({ fidelity: session.time_sync_fidelity ?? null, sync_offset_known: typeof session.sync_offset_ms === 'number' });
  return known ? null : notRealTimeSentence(session.driver_name, displayName);
}

const CUSTOM = '__custom__';

function SessionHeader({
  session,
  displayName,
  clock,
  onTrackChanged,
  reread,
  onDelete,
}: {
  session: SessionDetail;
  displayName: string;
  clock: SessionClock | null;
  onTrackChanged(p: Partial<SessionDetail>): void;
  reread(): Promise<SessionDetail | null>;
  onDelete(): void;
}) {
  const t = useT('sessions.page');
  const th = useT('sessions.page.header');
  const ts = useT('sessions.page.trackSelect');
  const tm = useT('sessions.detail');
  const router = useRouter();
  const [mine, setMine] = useState<KnownTrack[]>([]);
  const [custom, setCustom] = useState(false);
  const [updated, setUpdated] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    api.myTracks().then(
      (list) => setMine(Array.isArray(list) ? list : []),
      () => setMine([]),
    );
  }, []);
  useEffect(() => {
    if (session.track_name_state !== 'osm_pending') return;
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, [session.track_name_state]);
  useEffect(() => {
    if (updated === null) return;
    const timer = setTimeout(() => setUpdated(null), 4000);
    return () => clearTimeout(timer);
  }, [updated]);

  const label = trackLabel(session);
  const current = session.track_id ?? '__current__';
  const options = [
    { value: current, label: label || session.track_name },
    ...mine.filter((m) => m.id !== session.track_id).map((m) => ({ value: m.id, label: m.name })),
    { value: CUSTOM, label: ts('custom') },
  ];
  const change = async (body: { track_id: string } | { track_name: string }) => {
    const before = { track_id: session.track_id, track_name: session.track_name, track_short_name: session.track_short_name, track_city: session.track_city, track_name_state: session.track_name_state };
    setError(null);
    try {
      const answer = await api.setSessionTrack(session.id, body);
      onTrackChanged({ track_id: answer.track_id, track_name: answer.track_name, track_short_name: null, track_city: null, track_name_state: null });
      if (answer.sessions_updated > 0) setUpdated(answer.sessions_updated);
      void reread();
      return true;
    } catch (e) {
      onTrackChanged(before);
      setError(ts('failed', { error: e instanceof Error ? e.message : String(e) }));
      return false;
    }
  };

  const best = bestLap(session.laps);
  const duration = typeof session.duration_secs === 'number' && session.duration_secs > 0 ? th('duration', { duration: formatDuration(session.duration_secs) }) : '';
  const times = timeLine(session, clock);
  const timeText = [formatDate((clock && zonedParts(clock.start, clock.zone)?.date) || session.session_date), times.range, times.zone].filter((p) => p !== '').join(' ');
  const guessedName =
    GUESSED_NAME_STATES.has(session.track_name_state ?? '') && session.track_name !== '' && session.track_name !== 'Unnamed track';
  const wait = session.track_osm_next_try_at ? nextTryIn(session.track_osm_next_try_at, now) : { kind: 'past' as const };
  const waitText =
    wait.kind === 'underMinute' ? th('underMinute') : wait.kind === 'minutes' ? th('minutes', counted(wait.n)) : wait.kind === 'hours' ? th('hours', counted(wait.n)) : wait.kind === 'days' ? th('days', counted(wait.n)) : null;
  const nameLine =
    session.track_name_state === 'osm_pending' && waitText
      ? th('osmPending', { wait: waitText })
      : session.track_name_state === 'osm_pending' || session.track_name_state === 'osm_gave_up'
        ? th('osmGaveUp')
        : session.track_name_state === 'osm_no_match'
          ? th('osmNoMatch')
          : null;

  return (
    <header className="session-header">
      <div className="session-title-row">
        <div className="session-title">
          <Select
            label={ts('label')}
            value={current}
            options={options}
            className="track-select"
            onChange={(v) => {
              if (v === CUSTOM) setCustom(true);
              else if (v !== current) void change({ track_id: v });
            }}
          />
          {guessedName ? <Badge variant="secondary">{th('deviceName')}</Badge> : null}
          {!session.track_id ? (
            <Badge variant="default" title={th('needsTrackHint')}>
              {th('needsTrack')}
            </Badge>
          ) : (
            <Link to={`/tracks/${encodeURIComponent(session.track_id)}`} className="btn btn-ghost btn-size-sm">
              {th('trackLink')}
            </Link>
          )}
          {updated !== null ? <span className="muted fade-in">{ts('updated', counted(updated))}</span> : null}
        </div>
        <div className="session-actions">
          {best ? (
            <>
              <Button variant="outline" size="sm" onClick={() => router.navigate(`/sessions/${encodeURIComponent(session.id)}/laps/${encodeURIComponent(best.id)}?scope=session`)}>
                <PlayCircle size={14} aria-hidden />
                {t('replayFull')}
              </Button>
              <Button variant="outline" size="sm" onClick={() => router.navigate(`/sessions/${encodeURIComponent(session.id)}/laps/${encodeURIComponent(best.id)}`)}>
                <Play size={14} aria-hidden />
                {t('replayBest')}
              </Button>
              <Button variant="outline" size="sm" onClick={() => router.navigate(`/sessions/${encodeURIComponent(session.id)}/laps/${encodeURIComponent(best.id)}?view=analysis`)}>
                <BarChart3 size={14} aria-hidden />
                {t('analytics')}
              </Button>
            </>
          ) : null}
          <MoreActionsMenu label={tm('moreActions')} entries={[{ id: 'delete', label: t('delete'), destructive: true, onSelect: onDelete }]} />
        </div>
      </div>
      <div className="session-subtitle">
        <span className="session-name truncate" title={session.name}>
          {displayName}
        </span>
        <span className="muted num">
          {timeText}
          {duration}
        </span>
      </div>
      {nameLine ? <p className="muted name-state">{nameLine}</p> : null}
      {error ? (
        <p className="notice" role="alert">
          {error}
        </p>
      ) : null}
      {custom ? <CustomTrackDialog onClose={() => setCustom(false)} onSave={(name) => change({ track_name: name })} /> : null}
    </header>
  );
}

function CustomTrackDialog({ onClose, onSave }: { onClose(): void; onSave(name: string): Promise<boolean> }) {
  const t = useT('sessions.page.trackSelect');
  const [name, setName] = useState('');
  const [saving, setSaving] = useState(false);
  // Signed out, only the name is kept here: the track itself is made in the cloud.
  const signedOut = useCloudReach() === 'signed_out';
  const save = () => {
    if (name.trim() === '' || saving) return;
    setSaving(true);
    void onSave(name.trim()).then((ok) => {
      setSaving(false);
      if (ok) onClose();
    });
  };
  return (
    <Dialog open onOpenChange={(open) => (!open && !saving ? onClose() : undefined)}>
      <DialogContent title={t('dialogTitle')}>
        <form
          className="dialog-form"
          onSubmit={(e) => {
            e.preventDefault();
            save();
          }}
        >
          <label className="field-stack">
            <span className="label">{t('field')}</span>
            <Input value={name} placeholder={t('placeholder')} onChange={(e) => setName(e.target.value)} autoFocus disabled={saving} />
          </label>
          <p className="muted">{saving ? t('saving') : t('help')}</p>
          {signedOut && !saving ? <p className="muted">{t('withoutAccount')}</p> : null}
          <div className="dialog-actions">
            <Button variant="outline" onClick={onClose} disabled={saving}>
              {t('cancel')}
            </Button>
            <Button type="submit" disabled={saving || name.trim() === ''}>
              {saving ? t('savingButton') : t('save')}
            </Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}

function PendingImport({ session, reread }: { session: SessionDetail; reread(): Promise<SessionDetail | null> }) {
  const t = useT('sessions.page.pending');
  const [slow, setSlow] = useState(false);
  const [round, setRound] = useState(0);
  useEffect(() => {
    if (slow) return;
    const started = Date.now();
    const timer = setInterval(() => {
      if (Date.now() - started >= POLL_LIMIT_MS) {
        setSlow(true);
        clearInterval(timer);
        return;
      }
      void reread();
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [slow, round, reread]);
  return (
    <div className="session-pending">
      <h2 className="screen-heading">{trackLabel(session)}</h2>
      <dl className="facts">
        <dt>{t('session')}</dt>
        <dd>{sessionDisplayName(session)}</dd>
        <dt>{t('date')}</dt>
        <dd>{formatDate(session.session_date)}</dd>
        <dt>{t('pilot')}</dt>
        <dd>{session.driver_name ?? '—'}</dd>
      </dl>
      <div className="screen-message">
        {!slow ? <Loader2 size={20} className="spin" aria-hidden /> : <Activity size={20} aria-hidden />}
        <h3 className="screen-message-title">{slow ? t('slowTitle') : t('title')}</h3>
        <p className="screen-message-body">{slow ? t('slowText') : t('text')}</p>
        {slow ? (
          <Button
            variant="outline"
            onClick={() => {
              setSlow(false);
              setRound((r) => r + 1);
            }}
          >
            {t('keepWatching')}
          </Button>
        ) : null}
      </div>
    </div>
  );
}

function FailedImport({ session, onPending, onDelete }: { session: SessionDetail; onPending(): void; onDelete(): void }) {
  const t = useT('sessions.page.failedImport');
  const [error, setError] = useState<string | null>(null);
  const canRetry = session.import_retry_can_help === true;
  return (
    <div className="screen-message" role="alert">
      <h2 className="screen-message-title">{t('title')}</h2>
      <p className="screen-message-detail selectable">{session.import_error ?? t('defaultError')}</p>
      {!canRetry ? <p className="screen-message-body">{t('release')}</p> : null}
      {error ? <p className="notice">{error}</p> : null}
      <div className="dialog-actions">
        {canRetry ? (
          <Button
            onClick={() =>
              api.retryImport(session.id).then(onPending, (e: unknown) => setError(e instanceof Error && e.message !== '' ? e.message : t('retryFailed')))
            }
          >
            {t('retry')}
          </Button>
        ) : null}
        <Button variant="destructive" onClick={onDelete}>
          {t('delete')}
        </Button>
      </div>
    </div>
  );
}

function KartEngine({ sessionId }: { sessionId: string }) {
  const t = useT('sessions.page.kartEngine');
  const [peaks, setPeaks] = useState<SessionPeaks | null>(null);
  const [features, setFeatures] = useState<SessionFeatures | null>(null);
  useEffect(() => {
    let live = true;
    api.sessionPeaks(sessionId).then((p) => live && setPeaks(p), () => live && setPeaks(null));
    api.sessionFeatures(sessionId).then((f) => live && setFeatures(f), () => live && setFeatures(null));
    return () => {
      live = false;
    };
  }, [sessionId]);
  if (!peaks || !((peaks.racing_lap_count ?? 0) > 0)) return null;
  const range = (a: number | null | undefined, b: number | null | undefined) => `${formatWhole(a)}-${formatWhole(b)}`;
  const slope = features?.egt_trend_slope;
  const items: { label: string; value: string; note: string }[] = [];
  if (peaks.rpm_min != null || peaks.rpm_max != null) items.push({ label: t('rpm'), value: `${range(peaks.rpm_min, peaks.rpm_max)} rpm`, note: t('raceLaps') });
  if (peaks.speed_max != null) items.push({ label: t('topSpeed'), value: `${fixedText(peaks.speed_max, 1)} km/h`, note: t('raceLaps') });
  if (peaks.egt_min != null || peaks.egt_max != null)
    items.push({
      label: t('egt'),
      value: `${range(peaks.egt_min, peaks.egt_max)} °C`,
      note: typeof features?.egt_session_avg === 'number' ? t('raceLapsMean', { avg: formatWhole(features.egt_session_avg) }) : t('raceLaps'),
    });
  if (typeof slope === 'number' && Number.isFinite(slope))
    items.push({
      label: t('egtTrend'),
      value: Math.abs(slope) < 0.05 ? t('stable') : `${slope > 0 ? '+' : '-'}${fixedText(Math.abs(slope), 1)} °C/lap`,
      note: Math.abs(slope) < 0.05 ? t('raceLaps') : slope > 0 ? t('rising') : t('falling'),
    });
  if (peaks.water_min != null || peaks.water_max != null) items.push({ label: t('water'), value: `${range(peaks.water_min, peaks.water_max)} °C`, note: t('raceLaps') });
  return (
    <section className="card tile" aria-labelledby="kart-engine-title">
      <header className="tile-head">
        <h3 className="tile-title" id="kart-engine-title">
          {t('title')}
        </h3>
      </header>
      <dl className="figures">
        {items.map((i) => (
          <div key={i.label} className="figure">
            <dt>{i.label}</dt>
            <dd className="num">{i.value}</dd>
            <dd className="muted">{i.note}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

function LapsPanel({ session, laps }: { session: SessionDetail; laps: SessionDetailLap[] }) {
  const t = useT('sessions.page.laps');
  const tl = useT('sessions.page.lapTimes');
  const router = useRouter();
  const rows = lapRows(laps, session.best_lap_id, 0);
  if (laps.length === 0) return <p className="empty-state panel-empty">{t('none')}</p>;
  return (
    <ul className="laps-panel" role="list">
      {rows.map((row) => (
        <li key={row.lap.id}>
          <button type="button" className={cx('laps-panel-row', !row.timed && 'row-untimed')} onClick={() => router.navigate(`/sessions/${encodeURIComponent(session.id)}/laps/${encodeURIComponent(row.lap.id)}`)}>
            <span className="laps-panel-name">{row.label.kind === 'race' ? tl('lapN', { n: row.label.n }) : lapName(row, t, tl)}</span>
            <span className={cx('num', row.isBestTime && 'timing-best')}>{formatLapTime(row.lap.lap_time_ms)}</span>
            {row.isBest ? <Badge variant="default">{t('best')}</Badge> : <span />}
            <span className="laps-panel-splits num">
              {(row.lap.sector_times ?? []).map((s) => (
                <span key={s.sector_number} className={cx(s.is_best && 'timing-best')}>
                  S{s.sector_number} {formatSectorTime(s.time_ms)}
                </span>
              ))}
            </span>
          </button>
        </li>
      ))}
    </ul>
  );
}

function DeleteSessionDialog({ state, onClose, onConfirm, onReload }: { state: { phase: 'ask' | 'changed' | 'trash' | 'failed'; message?: string }; onClose(): void; onConfirm(): void; onReload(): void }) {
  const t = useT('sessions.list.deleteDialog');
  const td = useT('sessions.page.deleteDialog');
  const router = useRouter();
  return (
    <Dialog open onOpenChange={(open) => (!open ? onClose() : undefined)}>
      <DialogContent title={t('title')} description={state.phase === 'trash' ? td('trash') : t('text')}>
        {state.phase === 'changed' || state.phase === 'failed' ? (
          <p className="dialog-error" role="alert">
            {state.message ?? (state.phase === 'changed' ? t('changed') : t('failed'))}
          </p>
        ) : null}
        <div className="dialog-actions">
          {state.phase === 'trash' ? (
            <Button variant="outline" onClick={() => router.navigate('/sessions')}>
              {td('backToSessions')}
            </Button>
          ) : (
            <>
              <Button variant="outline" onClick={onClose}>
                {t('cancel')}
              </Button>
              {state.phase === 'changed' ? (
                <Button onClick={onReload}>{t('reload')}</Button>
              ) : (
                <Button variant="destructive" onClick={onConfirm}>
                  {t('confirm')}
                </Button>
              )}
            </>
          )}
        </div>
      </DialogContent>
    </Dialog>
  );
}
