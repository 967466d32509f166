// The Compare screen: the laps of the route query over each other, the delta of each against
// the reference lap, one chart per channel on the same axis, and the laps' traces on a map,
// with one hover cursor shared by the charts and the map.
import { Eye, EyeOff, Loader2, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent } from 'react';
import { ChromeTitle } from '@/app/frame-context';
import { useRouter } from '@/app/router';
import type { ScreenProps } from '@/app/screens';
import { api } from '@/lib/backend/api-client';
import { formatLapTime } from '@/lib/format/numbers';
import {
  axisValue,
  defaultChannels,
  deltaAt,
  driverTag,
  lapColour,
  lapsFromQuery,
  maxX,
  nearestDelta,
  nearestSample,
  referenceOf,
  signedSeconds,
  type AlignBy,
  type CompareDelta,
  type CompareLap,
  type CompareTelemetry,
} from './model';

const CHART_WIDTH = 800;
const MARGIN_LEFT = 60;
const MARGIN_RIGHT = 16;
const CURSOR_CLEAR_MS = 150;

interface Loaded {
  telemetry: CompareTelemetry;
  delta: CompareDelta | null;
}

export default function CompareScreen(_props: ScreenProps) {
  const router = useRouter();
  const query = new URLSearchParams(router.location.query);
  const trackId = query.get('track_id');
  const lapsText = query.get('laps');
  const laps = useMemo(() => lapsFromQuery(lapsText), [lapsText]);
  const [alignBy, setAlignBy] = useState<AlignBy>('distance');
  const [chosenReference, setChosenReference] = useState<string | null>(null);
  const reference = referenceOf(laps, chosenReference);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const [channels, setChannels] = useState<string[] | null>(null);
  const [cursor, setCursor] = useState<number | null>(null);
  const latestRequest = useRef(0);
  const lastAlign = useRef<AlignBy | null>(null);

  useEffect(() => {
    if (!trackId || laps.length === 0 || !reference) return;
    const request = ++latestRequest.current;
    setLoading(true);
    const lapIds = laps.join(',');
    const telemetry = api.json<CompareTelemetry>('/compare/telemetry', 'Failed to load', {
      query: { lap_ids: lapIds, align_by: alignBy, reference },
    });
    const delta =
      laps.length >= 2
        ? api.json<CompareDelta>('/compare/delta', 'Failed to load', { query: { lap_ids: lapIds, reference, align_by: alignBy } })
        : Promise.resolve(null);
    Promise.all([telemetry, delta]).then(
      ([t, d]) => {
        if (request !== latestRequest.current) return;
        // A new axis makes the old cursor position meaningless.
        if (lastAlign.current !== null && lastAlign.current !== t.align_by) setCursor(null);
        lastAlign.current = t.align_by;
        setLoaded({ telemetry: t, delta: d });
        setChannels((current) => current ?? defaultChannels(t.common_channels));
        setError(null);
        setLoading(false);
      },
      (e: unknown) => {
        if (request !== latestRequest.current) return;
        setError(e instanceof Error && e.message ? e.message : 'Failed to load');
        setLoading(false);
      },
    );
  }, [trackId, laps, alignBy, reference]);

  const replaceLaps = useCallback(
    (next: string[]) => {
      const q = new URLSearchParams(router.location.query);
      if (next.length > 0) q.set('laps', next.join(','));
      else q.delete('laps');
      router.navigate(`/compare?${q.toString()}`, { replace: true });
    },
    [router],
  );

  const title = <ChromeTitle>Compare</ChromeTitle>;
  if (!trackId || laps.length === 0) {
    return (
      <section className="compare-screen">
        {title}
        <h2>Lap Comparison</h2>
        <p className="compare-empty">No laps selected. Click &apos;Add Laps&apos; to start.</p>
      </section>
    );
  }

  const shownLaps = loaded?.telemetry.laps.filter((l) => laps.includes(l.lap_id)) ?? [];
  const state = error && !loaded ? 'error' : shownLaps.length === 0 && loading ? 'loading' : loaded ? (shownLaps.length ? 'ready' : 'empty') : 'loading';

  return (
    <section className="compare-screen">
      {title}
      <header className="compare-header">
        <h2>Lap Comparison</h2>
        {state === 'ready' && loading ? <Loader2 className="spin" aria-label="Refreshing" size={14} /> : null}
        <div className="compare-axis" role="group" aria-label="x-axis">
          {(['distance', 'time'] as const).map((a) => (
            <button key={a} type="button" aria-pressed={alignBy === a} onClick={() => setAlignBy(a)}>
              {a === 'distance' ? 'Distance' : 'Time'}
            </button>
          ))}
        </div>
      </header>
      {state === 'loading' ? <Loader2 className="spin" role="progressbar" aria-label="Loading" /> : null}
      {state === 'error' ? <p role="alert">{error}</p> : null}
      {state === 'empty' ? <p className="compare-empty">Select at least one lap.</p> : null}
      {state === 'ready' && loaded ? (
        <ComparisonBody
          loaded={loaded}
          laps={laps}
          reference={reference}
          hidden={hidden}
          channels={channels ?? []}
          cursor={cursor}
          onCursor={setCursor}
          onReference={setChosenReference}
          onToggleHidden={(id) =>
            setHidden((h) => {
              const next = new Set(h);
              if (next.has(id)) next.delete(id);
              else next.add(id);
              return next;
            })
          }
          onRemove={(id) => {
            setHidden((h) => {
              const next = new Set(h);
              next.delete(id);
              return next;
            });
            replaceLaps(laps.filter((l) => l !== id));
          }}
        />
      ) : null}
    </section>
  );
}

interface BodyProps {
  loaded: Loaded;
  laps: readonly string[];
  reference: string | null;
  hidden: ReadonlySet<string>;
  channels: readonly string[];
  cursor: number | null;
  onCursor(x: number | null): void;
  onReference(id: string): void;
  onToggleHidden(id: string): void;
  onRemove(id: string): void;
}

function ComparisonBody(props: BodyProps) {
  const { loaded, reference, hidden, cursor, onCursor } = props;
  const { telemetry, delta } = loaded;
  const alignBy = telemetry.align_by;
  const axisMax = maxX(telemetry);
  // Colours follow the answer's order, whatever is hidden.
  const colours = useMemo(() => new Map(telemetry.laps.map((l, i) => [l.lap_id, lapColour(i)])), [telemetry]);
  const visible = telemetry.laps.filter((l) => !hidden.has(l.lap_id));
  const clearTimer = useRef<number | undefined>(undefined);
  const frame = useRef<number | undefined>(undefined);

  const hover = useCallback(
    (event: PointerEvent<SVGSVGElement>) => {
      const box = event.currentTarget.getBoundingClientRect();
      const plot = box.width * ((CHART_WIDTH - MARGIN_LEFT - MARGIN_RIGHT) / CHART_WIDTH);
      const left = box.left + box.width * (MARGIN_LEFT / CHART_WIDTH);
      const x = Math.min(axisMax, Math.max(0, ((event.clientX - left) / plot) * axisMax));
      window.clearTimeout(clearTimer.current);
      // One cursor move per frame, however fast the pointer reports.
      if (frame.current !== undefined) cancelAnimationFrame(frame.current);
      frame.current = requestAnimationFrame(() => {
        frame.current = undefined;
        onCursor(x);
      });
    },
    [axisMax, onCursor],
  );
  const leave = useCallback(() => {
    window.clearTimeout(clearTimer.current);
    clearTimer.current = window.setTimeout(() => onCursor(null), CURSOR_CLEAR_MS);
  }, [onCursor]);

  const shownChannels = telemetry.common_channels.filter((c) => props.channels.includes(c.key));
  const deltas = (delta?.deltas ?? []).filter((d) => !hidden.has(d.lap_id));

  return (
    <div className="compare-body">
      <ul className="compare-legend">
        {telemetry.laps.map((lap) => {
          const d = delta?.deltas.find((x) => x.lap_id === lap.lap_id);
          const gap = cursor !== null && d ? nearestDelta(d.points, cursor) : null;
          return (
            <li key={lap.lap_id} className={hidden.has(lap.lap_id) ? 'dimmed' : undefined} data-lap={lap.lap_id}>
              <span className="swatch" style={{ background: colours.get(lap.lap_id) }} />
              <span title={driverTitle(lap)}>{driverTag(lap)}</span> <span>{lap.session_date}</span>{' '}
              <span className="mono">L{lap.lap_number}</span> <span>{formatLapTime(lap.lap_time_ms)}</span>
              {gap !== null ? (
                <span className={gap < 0 ? 'gap ahead' : 'gap behind'} title="Gap to the reference at this point on track">
                  {signedSeconds(gap)}
                </span>
              ) : null}
              <button type="button" title="Set as reference lap" aria-pressed={lap.lap_id === reference} onClick={() => props.onReference(lap.lap_id)}>
                REF
              </button>
              <button type="button" title={hidden.has(lap.lap_id) ? 'Show lap' : 'Hide lap'} onClick={() => props.onToggleHidden(lap.lap_id)}>
                {hidden.has(lap.lap_id) ? <EyeOff size={14} /> : <Eye size={14} />}
              </button>
              <button type="button" title="Remove lap" onClick={() => props.onRemove(lap.lap_id)}>
                <X size={14} />
              </button>
            </li>
          );
        })}
      </ul>
      <div className="compare-panels">
        <div className="compare-charts-panel">
          {deltas.length > 0 ? (
            <Chart
              label="Delta (s)"
              height={156}
              axisMax={axisMax}
              cursor={cursor}
              onHover={hover}
              onLeave={leave}
              series={deltas.map((d) => ({
                id: d.lap_id,
                colour: colours.get(d.lap_id) ?? lapColour(0),
                points: d.points.map((p) => [p.position, p.delta_seconds] as const),
              }))}
              cursorValue={(id) => {
                const d = deltas.find((x) => x.lap_id === id);
                const v = d && cursor !== null ? deltaAt(d.points, cursor) : null;
                return v === null || v === undefined ? null : `${signedSeconds(v)} s`;
              }}
              zeroLine
            />
          ) : null}
          {shownChannels.map((c) => (
            <Chart
              key={c.key}
              label={c.unit ? `${c.label} (${c.unit})` : c.label}
              height={160}
              axisMax={axisMax}
              cursor={cursor}
              onHover={hover}
              onLeave={leave}
              series={visible.map((lap) => ({
                id: lap.lap_id,
                colour: colours.get(lap.lap_id) ?? lapColour(0),
                points: lap.data.flatMap((p) => {
                  const v = p.channels[c.key];
                  return typeof v === 'number' ? [[axisValue(p, alignBy), v] as const] : [];
                }),
              }))}
              cursorValue={(id) => {
                const lap = visible.find((l) => l.lap_id === id);
                const v = lap && cursor !== null ? nearestSample(lap, alignBy, cursor)?.channels[c.key] : null;
                return typeof v === 'number' ? `${v.toFixed(1)}${c.unit ? ` ${c.unit}` : ''}` : null;
              }}
            />
          ))}
          <p className="compare-axis-title">{alignBy === 'distance' ? 'Distance (m)' : 'Elapsed Time (s)'}</p>
        </div>
        <div className="compare-map-panel">
          <CompareMap laps={visible} colours={colours} alignBy={alignBy} cursor={cursor} />
        </div>
      </div>
    </div>
  );
}

function driverTitle(lap: CompareLap): string {
  const name = lap.driver_name ?? '';
  const short = lap.driver_short_name ?? '';
  return short && name && short !== name ? `Driver: ${name} (${short})` : `Driver: ${name || short}`;
}

interface Series {
  id: string;
  colour: string;
  points: readonly (readonly [number, number])[];
}

interface ChartProps {
  label: string;
  height: number;
  axisMax: number;
  cursor: number | null;
  series: Series[];
  zeroLine?: boolean;
  onHover(event: PointerEvent<SVGSVGElement>): void;
  onLeave(): void;
  cursorValue(id: string): string | null;
}

function Chart(props: ChartProps) {
  const { height, axisMax, series } = props;
  // The paths depend on the data only; the cursor moves without rebuilding them.
  const { paths, yMin, yMax } = useMemo(() => {
    let lo = Infinity;
    let hi = -Infinity;
    for (const s of series) for (const [, y] of s.points) if (Number.isFinite(y)) ((lo = Math.min(lo, y)), (hi = Math.max(hi, y)));
    if (!Number.isFinite(lo)) ((lo = 0), (hi = 1));
    if (props.zeroLine) ((lo = Math.min(lo, 0)), (hi = Math.max(hi, 0)));
    if (hi === lo) hi = lo + 1;
    const sx = (x: number) => MARGIN_LEFT + (axisMax > 0 ? (x / axisMax) * (CHART_WIDTH - MARGIN_LEFT - MARGIN_RIGHT) : 0);
    const sy = (y: number) => 8 + (1 - (y - lo) / (hi - lo)) * (height - 16);
    const built = series.map((s) => ({
      id: s.id,
      colour: s.colour,
      d: s.points
        .filter(([, y]) => Number.isFinite(y))
        .map(([x, y], i) => `${i ? 'L' : 'M'}${sx(x).toFixed(1)},${sy(y).toFixed(1)}`)
        .join(''),
    }));
    return { paths: built, yMin: lo, yMax: hi };
  }, [series, axisMax, height, props.zeroLine]);
  const cursorX =
    props.cursor === null || axisMax <= 0 ? null : MARGIN_LEFT + (props.cursor / axisMax) * (CHART_WIDTH - MARGIN_LEFT - MARGIN_RIGHT);
  const zeroY = 8 + (1 - (0 - yMin) / (yMax - yMin)) * (height - 16);
  const rows = props.cursor === null ? [] : series.flatMap((s) => {
    const v = props.cursorValue(s.id);
    return v === null ? [] : [{ id: s.id, colour: s.colour, v }];
  });
  return (
    <figure className="compare-chart" aria-label={props.label}>
      <figcaption>{props.label}</figcaption>
      <svg viewBox={`0 0 ${CHART_WIDTH} ${height}`} width="100%" height={height} onPointerMove={props.onHover} onPointerLeave={props.onLeave}>
        {props.zeroLine ? <line x1={MARGIN_LEFT} x2={CHART_WIDTH - MARGIN_RIGHT} y1={zeroY} y2={zeroY} stroke="currentColor" strokeDasharray="4 4" opacity={0.4} /> : null}
        {paths.map((p) => (
          <path key={p.id} d={p.d} fill="none" stroke={p.colour} strokeWidth={1.5} />
        ))}
        {cursorX !== null ? <line className="compare-cursor" x1={cursorX} x2={cursorX} y1={0} y2={height} stroke="#fbbf24" opacity={0.7} /> : null}
      </svg>
      {rows.length > 0 ? (
        <ul className="compare-cursor-box">
          {rows.map((r) => (
            <li key={r.id}>
              <span className="swatch" style={{ background: r.colour }} /> {r.v}
            </li>
          ))}
        </ul>
      ) : null}
    </figure>
  );
}

interface MapProps {
  laps: readonly CompareLap[];
  colours: ReadonlyMap<string, string>;
  alignBy: AlignBy;
  cursor: number | null;
}

const MAP_SIZE = 300;

function CompareMap({ laps, colours, alignBy, cursor }: MapProps) {
  const projection = useMemo(() => {
    let minLat = Infinity;
    let maxLat = -Infinity;
    let minLon = Infinity;
    let maxLon = -Infinity;
    for (const lap of laps)
      for (const p of lap.data)
        if (p.gps_lat !== null && p.gps_lon !== null) {
          minLat = Math.min(minLat, p.gps_lat);
          maxLat = Math.max(maxLat, p.gps_lat);
          minLon = Math.min(minLon, p.gps_lon);
          maxLon = Math.max(maxLon, p.gps_lon);
        }
    if (!Number.isFinite(minLat)) return null;
    const cos = Math.cos((((minLat + maxLat) / 2) * Math.PI) / 180);
    const span = Math.max((maxLat - minLat) || 1e-6, ((maxLon - minLon) || 1e-6) * cos);
    const scale = (MAP_SIZE - 20) / span;
    return (lat: number, lon: number) => [10 + (lon - minLon) * cos * scale, MAP_SIZE - 10 - (lat - minLat) * scale] as const;
  }, [laps]);
  const traces = useMemo(
    () =>
      projection
        ? laps.map((lap) => ({
            id: lap.lap_id,
            d: lap.data
              .filter((p) => p.gps_lat !== null && p.gps_lon !== null)
              .map((p, i) => {
                const [x, y] = projection(p.gps_lat as number, p.gps_lon as number);
                return `${i ? 'L' : 'M'}${x.toFixed(1)},${y.toFixed(1)}`;
              })
              .join(''),
          }))
        : [],
    [laps, projection],
  );
  if (!projection) return <p className="compare-empty">No GPS data available</p>;
  return (
    <svg viewBox={`0 0 ${MAP_SIZE} ${MAP_SIZE}`} width="100%" role="img" aria-label="Selected lap GPS traces">
      {traces.map((t) => (
        <path key={t.id} d={t.d} fill="none" stroke={colours.get(t.id)} strokeWidth={2} />
      ))}
      {cursor !== null
        ? laps.map((lap) => {
            const p = nearestSample(lap, alignBy, cursor);
            if (!p || p.gps_lat === null || p.gps_lon === null) return null;
            const [x, y] = projection(p.gps_lat, p.gps_lon);
            return <circle key={lap.lap_id} className="compare-marker" cx={x} cy={y} r={5} fill={colours.get(lap.lap_id)} stroke="#fff" strokeWidth={2} />;
          })
        : null}
    </svg>
  );
}
