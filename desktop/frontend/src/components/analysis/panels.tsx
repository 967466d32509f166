// The analysis panels of the session and lap pages: summaries, kart health, anomalies and
// coaching tips, all asked of the cloud through the local API; the panels only ask and show.
import { fixedText } from '@/lib/format/locale-numbers';
import { AlertCircle, AlertTriangle, Info, RefreshCw, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { ALERT_COLOURS, STATUS_COLOURS, TIP_TYPES, categoryLabel, coachingError, formatGain, panelError, sortAlerts, sortTips, type Alert, type PanelError, type Tip } from '@/lib/analysis/model';
import { ApiCodeError } from '@/lib/backend/errors';
import { pagesApi } from '@/lib/backend/pages-api';
import { formatLapTime, roundHalfAway } from '@/lib/format/numbers';
import { counted } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';

type Ask<T> = { state: 'idle' } | { state: 'loading' } | { state: 'failed'; error: PanelError } | { state: 'ready'; value: T };

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function useAsk<T>(ask: () => Promise<unknown>, onEntry: boolean, readError: (e: unknown) => PanelError = (e) => panelError(message(e))): [Ask<T>, () => void] {
  const [state, setState] = useState<Ask<T>>(onEntry ? { state: 'loading' } : { state: 'idle' });
  const n = useRef(0);
  const run = useCallback(() => {
    const mine = ++n.current;
    setState({ state: 'loading' });
    ask().then(
      (value) => mine === n.current && setState({ state: 'ready', value: (value ?? {}) as T }),
      (e: unknown) => mine === n.current && setState({ state: 'failed', error: readError(e) }),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the ask changes with its id only; the error reader, new on every render, is the same rule each time
  }, [ask]);
  useEffect(() => {
    if (onEntry) run();
    return () => {
      // eslint-disable-next-line react-hooks/exhaustive-deps -- the counter is read as it is at the cleanup: raising it drops the answer still on its way
      n.current++;
    };
  }, [run, onEntry]);
  return [state, run];
}

function Placeholder() {
  return (
    <div className="panel-placeholder" aria-hidden>
      <span className="pulsing" />
      <span className="pulsing" />
      <span className="pulsing" />
    </div>
  );
}

export function PanelFailure({ error, retry }: { error: PanelError; retry?: () => void }) {
  const t = useT('pages.analysis');
  if (error.kind === 'apiKey') return <p className="muted panel-text">{t('apiKey')}</p>;
  if (error.kind === 'cloud') return <p className="muted panel-text">{t(`cloud.${error.key}`)}</p>;
  return (
    <div className="panel-error" role="alert">
      <AlertCircle size={14} aria-hidden />
      <span>{error.message}</span>
      {retry ? (
        <Button variant="outline" size="sm" onClick={retry}>
          {t('retry')}
        </Button>
      ) : null}
    </div>
  );
}

function PanelCard({ title, children, framed }: { title: string; children: ReactNode; framed?: boolean }) {
  return framed ? (
    <section className="card tile analysis-card">
      <h3 className="tile-title">{title}</h3>
      {children}
    </section>
  ) : (
    <section className="analysis-panel" aria-label={title}>
      {children}
    </section>
  );
}

interface SessionSummary {
  cached?: boolean;
  laps_analyzed?: number;
  cross_sessions_checked?: number;
  short_summary?: string;
  detailed?: {
    best_lap?: { lap_number?: number; time_formatted?: string } | null;
    consistency?: { assessment?: string; racing_lap_count?: number; mean_time_ms?: number; stddev_ms?: number; spread_ms?: number } | null;
    outliers?: { lap_number?: number; time_ms?: number; reason?: string }[];
    progression?: string | null;
    cross_session?: { same_day_comparison?: string | null; recent_comparison?: string | null } | null;
    key_measurements?: { max_speed_kmh?: number | null; max_speed_lap?: number | null; max_rpm?: number | null; max_water_temp_c?: number | null; max_egt_c?: number | null } | null;
    setup_insights?: string[];
    conditions?: string | null;
  };
}

const seconds3 = (ms: number | undefined) => (typeof ms === 'number' && Number.isFinite(ms) ? `${fixedText(ms / 1000, 3)}s` : '-');
const one = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? fixedText(v, 1) : null);

export function SessionSummaryPanel({ sessionId, framed }: { sessionId: string; framed?: boolean }) {
  const t = useT('pages.analysis');
  const ask = useCallback(() => pagesApi.sessionSummary(sessionId), [sessionId]);
  const [state, run] = useAsk<SessionSummary>(ask, true);
  const [open, setOpen] = useState(false);
  return (
    <PanelCard title={t('sessionSummary')} framed={framed}>
      {state.state === 'loading' || state.state === 'idle' ? (
        <Placeholder />
      ) : state.state === 'failed' ? (
        <PanelFailure error={state.error} retry={run} />
      ) : (
        <div className="panel-body">
          <div className="panel-badges">
            {state.value.cached ? <Badge variant="secondary">{t('cached')}</Badge> : null}
            {typeof state.value.laps_analyzed === 'number' ? <span className="muted">{t('laps', counted(state.value.laps_analyzed))}</span> : null}
            {(state.value.cross_sessions_checked ?? 0) > 0 ? <span className="muted">{t('sessionsCompared', counted(state.value.cross_sessions_checked!))}</span> : null}
          </div>
          <p className="panel-text">{state.value.short_summary}</p>
          <Button variant="ghost" size="sm" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
            {open ? t('collapse') : t('expand')}
          </Button>
          {open ? <SummaryDetails d={state.value.detailed ?? {}} /> : null}
          <Button variant="outline" size="sm" onClick={run}>
            <RefreshCw size={12} aria-hidden />
            {t('refresh')}
          </Button>
        </div>
      )}
    </PanelCard>
  );
}

function SummaryDetails({ d }: { d: NonNullable<SessionSummary['detailed']> }) {
  const t = useT('pages.analysis');
  const km = d.key_measurements;
  const measures = [
    one(km?.max_speed_kmh) ? `${t('maxSpeed', { speed: one(km?.max_speed_kmh)! })}${typeof km?.max_speed_lap === 'number' ? ` (L${km.max_speed_lap})` : ''}` : null,
    typeof km?.max_rpm === 'number' ? `${t('maxRpm')}${roundHalfAway(km.max_rpm)}` : null,
    one(km?.max_water_temp_c) ? t('maxWater', { temp: one(km?.max_water_temp_c)! }) : null,
    one(km?.max_egt_c) ? t('maxEgt', { temp: one(km?.max_egt_c)! }) : null,
  ].filter((x): x is string => x !== null);
  return (
    <div className="panel-sections">
      {d.best_lap ? (
        <section>
          <h4>{t('bestLap')}</h4>
          <p>
            {t('lapN', { n: d.best_lap.lap_number ?? '' })} — {d.best_lap.time_formatted}
          </p>
        </section>
      ) : null}
      {d.consistency ? (
        <section>
          <h4>{t('consistency')}</h4>
          <p>{d.consistency.assessment}</p>
          <p className="muted num">
            {t('racingLaps', counted(d.consistency.racing_lap_count ?? 0))} · {t('mean')}
            {formatLapTime(d.consistency.mean_time_ms)} · {t('stddev')}
            {seconds3(d.consistency.stddev_ms)} · {t('spread')}
            {seconds3(d.consistency.spread_ms)}
          </p>
        </section>
      ) : null}
      {d.outliers && d.outliers.length > 0 ? (
        <section>
          <h4>{t('outliers')}</h4>
          <ul>
            {d.outliers.map((o, i) => (
              <li key={i}>
                {t('lapN', { n: o.lap_number ?? '' })} ({formatLapTime(o.time_ms)}) — {o.reason}
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      {d.progression ? (
        <section>
          <h4>{t('progression')}</h4>
          <p>{d.progression}</p>
        </section>
      ) : null}
      {d.cross_session ? (
        <section>
          <h4>{t('otherSessions')}</h4>
          {d.cross_session.same_day_comparison ? <p>{d.cross_session.same_day_comparison}</p> : null}
          {d.cross_session.recent_comparison ? <p>{d.cross_session.recent_comparison}</p> : null}
        </section>
      ) : null}
      {measures.length > 0 ? (
        <section>
          <h4>{t('keyMeasurements')}</h4>
          <ul>
            {measures.map((m) => (
              <li key={m}>{m}</li>
            ))}
          </ul>
        </section>
      ) : null}
      {d.setup_insights && d.setup_insights.length > 0 ? (
        <section>
          <h4>{t('setupInsights')}</h4>
          <ul>
            {d.setup_insights.map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </ul>
        </section>
      ) : null}
      {d.conditions ? (
        <section>
          <h4>{t('conditions')}</h4>
          <p>{d.conditions}</p>
        </section>
      ) : null}
    </div>
  );
}

interface LapSummary {
  cached?: boolean;
  summary?: {
    summary?: string;
    performance_rank?: string | number | null;
    delta_to_best?: string | number | null;
    sector_analysis?: { sector_number?: number; time_formatted?: string; delta_to_best?: string | number | null; observation?: string }[];
    driving_observations?: string | string[] | null;
    cross_session?: string | null;
    improvement_areas?: string | string[] | null;
  };
}

const listOf = (v: string | string[] | null | undefined) => (Array.isArray(v) ? v : typeof v === 'string' && v !== '' ? [v] : []);

export function LapSummaryPanel({ lapId, framed }: { lapId: string; framed?: boolean }) {
  const t = useT('pages.analysis');
  const ask = useCallback(() => pagesApi.lapSummary(lapId), [lapId]);
  const [state, run] = useAsk<LapSummary>(ask, true);
  const [open, setOpen] = useState(false);
  const s = state.state === 'ready' ? (state.value.summary ?? {}) : {};
  return (
    <PanelCard title={t('lapSummary')} framed={framed}>
      {state.state === 'loading' || state.state === 'idle' ? (
        <Placeholder />
      ) : state.state === 'failed' ? (
        <PanelFailure error={state.error} retry={run} />
      ) : (
        <div className="panel-body">
          <div className="panel-badges">
            {state.value.cached ? <Badge variant="secondary">{t('cached')}</Badge> : null}
            {s.performance_rank != null ? <Badge variant="outline">{String(s.performance_rank)}</Badge> : null}
            {s.delta_to_best != null ? <Badge variant="outline">{String(s.delta_to_best)}</Badge> : null}
          </div>
          <p className="panel-text">{s.summary}</p>
          <Button variant="ghost" size="sm" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
            {open ? t('collapse') : t('expand')}
          </Button>
          {open ? (
            <div className="panel-sections">
              {s.sector_analysis && s.sector_analysis.length > 0 ? (
                <section>
                  <h4>{t('sectorAnalysis')}</h4>
                  <ul>
                    {s.sector_analysis.map((x, i) => (
                      <li key={i}>
                        <strong>S{x.sector_number}</strong> {x.time_formatted} {x.delta_to_best != null ? String(x.delta_to_best) : ''} {x.observation}
                      </li>
                    ))}
                  </ul>
                </section>
              ) : null}
              {[
                ['drivingObservations', listOf(s.driving_observations)],
                ['otherSessions', listOf(s.cross_session)],
                ['improvementAreas', listOf(s.improvement_areas)],
              ].map(([key, items]) =>
                (items as string[]).length > 0 ? (
                  <section key={key as string}>
                    <h4>{t(key as string)}</h4>
                    <ul>
                      {(items as string[]).map((x, i) => (
                        <li key={i}>{x}</li>
                      ))}
                    </ul>
                  </section>
                ) : null,
              )}
            </div>
          ) : null}
          <Button variant="outline" size="sm" onClick={run}>
            <RefreshCw size={12} aria-hidden />
            {t('refresh')}
          </Button>
        </div>
      )}
    </PanelCard>
  );
}

interface Health {
  cached?: boolean;
  overall_status?: string;
  laps_analyzed?: number;
  channels_analyzed?: string[];
  summary?: string;
  systems?: { system?: string; status?: string; findings?: string | string[] }[];
  recommendations?: string[];
}

// The cloud names statuses and alert levels by their values; the page shows them in its
// language, and a value it does not know as it came.
function StatusBadge({ status }: { status: string | undefined }) {
  const t = useT('pages.analysis');
  const colour = STATUS_COLOURS[status ?? ''] ?? '#888';
  return (
    <span className="status-badge" style={{ borderColor: colour, color: colour }}>
      {status && Object.hasOwn(STATUS_COLOURS, status) ? t(`statuses.${status}`) : status}
    </span>
  );
}

export function HealthPanel({ sessionId, framed }: { sessionId: string; framed?: boolean }) {
  const t = useT('pages.analysis');
  const ask = useCallback(() => pagesApi.healthAnalysis(sessionId), [sessionId]);
  const [state, run] = useAsk<Health>(ask, false);
  return (
    <div className="analysis-stack">
      <PanelCard title={t('health')} framed={framed}>
        {state.state === 'idle' ? (
          <div className="panel-body">
            <p className="muted panel-text">{t('healthIntro')}</p>
            <Button variant="outline" size="sm" onClick={run}>
              {t('analyze')}
            </Button>
          </div>
        ) : state.state === 'loading' ? (
          <Placeholder />
        ) : state.state === 'failed' ? (
          <PanelFailure error={state.error} retry={run} />
        ) : (
          <div className="panel-body">
            <div className="panel-badges">
              {state.value.cached ? <Badge variant="secondary">{t('cached')}</Badge> : null}
              <StatusBadge status={state.value.overall_status} />
              <span className="muted">{t('lapsAnalyzed', counted(state.value.laps_analyzed ?? 0))}</span>
              <span className="muted">{t('channels', counted(state.value.channels_analyzed?.length ?? 0))}</span>
            </div>
            <p className="panel-text">{state.value.summary}</p>
            {(state.value.systems ?? []).map((s, i) => (
              <div key={i} className="health-system">
                <strong>{s.system}</strong> <StatusBadge status={s.status} />
                <ul>
                  {listOf(s.findings).map((f, j) => (
                    <li key={j}>{f}</li>
                  ))}
                </ul>
              </div>
            ))}
            {state.value.recommendations && state.value.recommendations.length > 0 ? (
              <section>
                <h4>{t('recommendations')}</h4>
                <ul>
                  {state.value.recommendations.map((r, i) => (
                    <li key={i}>{r}</li>
                  ))}
                </ul>
              </section>
            ) : null}
            <Button variant="outline" size="sm" onClick={run}>
              {t('reanalyze')}
            </Button>
          </div>
        )}
      </PanelCard>
      <AnomaliesPanel sessionId={sessionId} framed={framed} />
    </div>
  );
}

const ALERT_ICONS: Record<string, typeof AlertCircle> = { critical: AlertCircle, action: AlertTriangle, watch: AlertTriangle, info: Info };

export function AnomaliesPanel({ sessionId, framed }: { sessionId: string; framed?: boolean }) {
  const t = useT('pages.analysis');
  const ask = useCallback(() => pagesApi.anomalies(sessionId), [sessionId]);
  const [state, run] = useAsk<{ alerts?: Alert[] }>(ask, true, (e) => panelError(message(e), false));
  const [gone, setGone] = useState<string[]>([]);
  const alerts = state.state === 'ready' ? sortAlerts((state.value.alerts ?? []).filter((a) => !gone.includes(a.id))) : [];
  return (
    <PanelCard title={t('anomalies')} framed={framed}>
      {state.state === 'loading' || state.state === 'idle' ? (
        <Placeholder />
      ) : state.state === 'failed' ? (
        <PanelFailure error={state.error} retry={run} />
      ) : alerts.length === 0 ? (
        <p className="muted panel-text">{t('noAnomalies')}</p>
      ) : (
        <div className="panel-body">
          <Badge variant="default">{t('alerts', counted(alerts.length))}</Badge>
          <ul className="alert-list">
            {alerts.map((a) => {
              const Icon = ALERT_ICONS[a.alert_level] ?? Info;
              const colour = ALERT_COLOURS[a.alert_level] ?? '#888';
              return (
                <li key={a.id} className="alert-row" style={{ borderLeftColor: colour }}>
                  <div className="alert-head">
                    <Icon size={14} aria-hidden style={{ color: colour }} />
                    <span className="alert-level" style={{ color: colour }}>
                      {Object.hasOwn(ALERT_COLOURS, a.alert_level) ? t(`alertLevels.${a.alert_level}`) : a.alert_level}
                    </span>
                    <strong>{a.title}</strong>
                    <Button variant="ghost" size="icon" aria-label={t('dismiss')} title={t('dismiss')} onClick={() => pagesApi.dismissAnomaly(a.id).then(() => setGone((g) => [...g, a.id]), () => {})}>
                      <X size={12} aria-hidden />
                    </Button>
                  </div>
                  <p>{a.description}</p>
                  <p className="muted">
                    {typeof a.confidence === 'number' ? `${Math.round(a.confidence * 100)}%` : ''} {t('confidence')} · {categoryLabel(a.category, t)}
                  </p>
                </li>
              );
            })}
          </ul>
        </div>
      )}
    </PanelCard>
  );
}

interface Coaching {
  cached?: boolean;
  corners_detected?: number;
  total_time_delta_ms?: number;
  top_improvement_corners?: string[];
  tips?: Tip[];
}

export function CoachingPanel({ lapId, framed, onTips, onHover }: { lapId: string; framed?: boolean; onTips?(tips: Tip[]): void; onHover?(cornerId: string | null): void }) {
  const t = useT('pages.analysis');
  const ask = useCallback(() => pagesApi.coaching(lapId), [lapId]);
  const [state, run] = useAsk<Coaching>(ask, true, (e) => coachingError(e instanceof ApiCodeError ? e.status : null, e instanceof ApiCodeError ? e.message : null));
  const tips = state.state === 'ready' ? sortTips(state.value.tips ?? [], state.value.top_improvement_corners ?? []) : [];
  const tipsKey = tips.map((x) => x.corner_id).join(',');
  useEffect(() => {
    onTips?.(tips);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a new list of tips is news
  }, [tipsKey]);
  const row = (tip: Tip, i: number) => {
    const [label, colour] = TIP_TYPES[tip.tip_type ?? ''] ?? TIP_TYPES.general!;
    const ms = typeof tip.time_delta_ms === 'number' ? Math.abs(tip.time_delta_ms) : 0;
    return (
      <li key={i} className="tip-row" onMouseEnter={() => onHover?.(tip.corner_id ?? null)} onMouseLeave={() => onHover?.(null)}>
        <div className="tip-head">
          <strong>{tip.corner_name || t('general')}</strong>
          <span className="tip-type" style={{ color: colour, borderColor: colour }}>
            {t(`tipTypes.${tip.tip_type && TIP_TYPES[tip.tip_type] ? tip.tip_type : 'general'}`) || label}
          </span>
          {ms > 0 ? (
            <span className="num muted">
              {formatGain(ms)}
              {t('potential')}
            </span>
          ) : null}
        </div>
        <p>{tip.description}</p>
      </li>
    );
  };
  return (
    <PanelCard title={t('coaching')} framed={framed}>
      {state.state === 'loading' || state.state === 'idle' ? (
        <Placeholder />
      ) : state.state === 'failed' ? (
        <PanelFailure error={state.error} retry={run} />
      ) : tips.length === 0 ? (
        <p className="muted panel-text">{t('noTips')}</p>
      ) : (
        <div className="panel-body">
          <p className="muted">
            {t('cornersDetected', counted(state.value.corners_detected ?? 0))}
            {(state.value.total_time_delta_ms ?? 0) > 0 ? ` · ${t('potentialGain')}${formatGain(state.value.total_time_delta_ms!)}` : ''}
          </p>
          <h4>{t('topAreas')}</h4>
          <ul className="tip-list">{tips.slice(0, 3).map(row)}</ul>
          {tips.length > 3 ? (
            <>
              <h4>{t('otherTips')}</h4>
              <ul className="tip-list">{tips.slice(3).map((tip, i) => row(tip, i + 3))}</ul>
            </>
          ) : null}
        </div>
      )}
    </PanelCard>
  );
}
