// The "Session Telemetry" section of the session page: every channel of the whole session on
// an elapsed-time axis, with lap lines, thirds presets and the clock time of day.
import { ChevronDown, ChevronRight } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { ChannelChips, LazyTelemetryChart } from '@/components/charts/lazy-chart';
import { POSITION_CHANNELS, channelDisplays, defaultChannels, elapsedTickStep, lapThirds, type Window } from '@/components/charts/model';
import { pagesApi } from '@/lib/backend/pages-api';
import { formatClock, clockOf } from '@/lib/dates/times';
import { formatElapsed } from '@/lib/format/numbers';
import { lapLabels } from '@/lib/format/sessions';
import { useT, useWordedMemo } from '@/lib/i18n/provider';
import { clockAt } from './telemetry-model';

interface Point {
  elapsed_s: number;
  channels?: Record<string, number | null>;
}
interface TelemetryLap {
  lap_number: number;
  lap_type?: string | null;
  start_index: number;
  end_index: number;
}
interface Answer {
  data: Point[];
  laps: TelemetryLap[];
}

type Load = { state: 'idle' } | { state: 'loading' } | { state: 'failed'; message: string } | { state: 'ready'; answer: Answer };

export function SessionTelemetrySection({ sessionId, sessionTime }: { sessionId: string; sessionTime: string | null | undefined }) {
  const t = useT('pages.charts');
  const [open, setOpen] = useState(true);
  const [load, setLoad] = useState<Load>({ state: 'idle' });
  useEffect(() => {
    if (!open || load.state !== 'idle') return;
    setLoad({ state: 'loading' });
    pagesApi.sessionTelemetry(sessionId).then(
      (a) => {
        const answer = a as Partial<Answer> | null;
        setLoad({ state: 'ready', answer: { data: Array.isArray(answer?.data) ? answer.data : [], laps: Array.isArray(answer?.laps) ? answer.laps : [] } });
      },
      (e: unknown) => setLoad({ state: 'failed', message: e instanceof Error && e.message !== '' ? e.message : 'Failed to load telemetry' }),
    );
  }, [open, load.state, sessionId]);

  return (
    <section className="card tile telemetry-section" aria-labelledby="session-telemetry-title">
      <header className="tile-head">
        <button type="button" className="section-toggle" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          {open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
          <h3 className="tile-title" id="session-telemetry-title">
            {t('sessionTitle')}
          </h3>
        </button>
      </header>
      {!open ? null : load.state === 'ready' ? (
        <SessionChart answer={load.answer} sessionTime={sessionTime} />
      ) : load.state === 'failed' ? (
        <p className="screen-error" role="alert">
          {load.message}
        </p>
      ) : (
        <p className="muted">{t('loading')}</p>
      )}
    </section>
  );
}

function SessionChart({ answer, sessionTime }: { answer: Answer; sessionTime: string | null | undefined }) {
  const t = useT('pages.charts');
  const keys = useMemo(() => {
    const seen = new Set<string>();
    for (const p of answer.data) for (const k of Object.keys(p.channels ?? {})) if (!POSITION_CHANNELS.has(k)) seen.add(k);
    return [...seen].sort();
  }, [answer.data]);
  const displays = useWordedMemo(() => channelDisplays(keys.map((key) => ({ key })), false), [keys]);
  const [chosen, setChosen] = useState<string[]>(() => defaultChannels(keys.map((key) => ({ key })), 3));
  const [view, setView] = useState<Window | null>(null);
  const xs = useMemo(() => answer.data.map((p) => p.elapsed_s), [answer.data]);
  const panels = useMemo(
    () =>
      displays
        .filter((d) => chosen.includes(d.key))
        .map((display) => ({ display, values: answer.data.map((p) => (typeof p.channels?.[display.key] === 'number' ? (p.channels[display.key] as number) : null)) })),
    [displays, chosen, answer.data],
  );
  const duration = xs.length > 0 ? xs[xs.length - 1]! : 0;
  const start = clockOf(sessionTime ?? null);
  const clock = (x: number) => (start ? formatClock(clockAt(start, x)) : null);
  // Lap lines and labels are drawn up to 80 laps; more would only be noise.
  const { markers, chartLabels } = useWordedMemo(() => {
    if (answer.laps.length > 80) return { markers: [], chartLabels: [] };
    const labels = lapLabels(answer.laps);
    return {
      markers: answer.laps.slice(1).map((l) => ({ x: xs[l.start_index] ?? 0, color: 'rgba(136,136,136,0.6)' })),
      chartLabels: answer.laps.flatMap((l, i) => {
        const text = labels[i]?.short;
        if (!text) return [];
        const a = xs[l.start_index] ?? 0;
        const b = xs[l.end_index] ?? a;
        return [{ x: (a + b) / 2, text, color: '#888' }];
      }),
    };
  }, [answer.laps, xs]);
  const thirds = lapThirds(answer.laps.length);
  const presetOf = (first: number, last: number): Window => [xs[answer.laps[first]!.start_index] ?? 0, xs[answer.laps[last]!.end_index] ?? duration];

  if (keys.length === 0) return <p className="muted">{t('noTelemetry')}</p>;
  return (
    <div className="chart-block">
      <ChannelChips channels={displays} chosen={chosen} onToggle={(k) => setChosen((c) => (c.includes(k) ? c.filter((x) => x !== k) : keys.filter((x) => x === k || c.includes(x))))} />
      <div className="chart-presets" role="group" aria-label={t('range')}>
        <button type="button" className="chip" aria-pressed={view === null} onClick={() => setView(null)}>
          {t('full')}
        </button>
        {thirds.map(([a, b], i) => (
          <button key={i} type="button" className="chip" onClick={() => setView(presetOf(a, b))}>
            {t(`thirds.${i}`)}
          </button>
        ))}
      </div>
      {panels.length === 0 ? (
        <p className="muted">{t('selectChannels')}</p>
      ) : (
        <LazyTelemetryChart
          xs={xs}
          panels={panels}
          xTitle={t('elapsed')}
          xTickStep={elapsedTickStep(duration)}
          xTickLabel={(x) => {
            const c = start ? formatClock(clockAt(start, x)) : null;
            return c ? `${formatElapsed(x)}\n${c}` : formatElapsed(x);
          }}
          cursorLabel={(x) => [formatElapsed(Math.round(x)), clock(x)].filter(Boolean).join(' · ')}
          markers={markers}
          labels={chartLabels}
          view={view}
          onView={setView}
        />
      )}
    </div>
  );
}
