// The chart column of the comparison: the delta chart against the reference lap and one chart
// per chosen channel, all on one x axis that pans and zooms together, with the hover cursor,
// the segment (Shift+drag), sector lines and section chips.
import { decimalPoint, numberText, tickText } from '@/lib/format/locale-numbers';
import { unitText } from '@/components/charts/model';
import * as Popover from '@radix-ui/react-popover';
import { Info, X } from 'lucide-react';
import { flushSync } from 'react-dom';
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type PointerEvent, type ReactNode } from 'react';
import {
  channelValueAt,
  clampWindow,
  deltaOver,
  effectiveDeltaMode,
  finishSegment,
  followWindow,
  isDoublePress,
  isFullView,
  isPlainClick,
  playheadShown,
  rateSeries,
  sameRange,
  sectorColourOf,
  sections as sectionsOf,
  thumbOf,
  xAtPixel,
  zoomWindow,
  DOUBLE_PRESS_MS,
  DRAG_START_PX,
  FOLLOW_THROTTLE_MS,
  type Crossing,
  type DeltaMode,
  type Range,
} from './chart-model';
import { richText } from '@/components/rich-text';
import { useT } from '@/lib/i18n/provider';
import { useCursor, type CursorStore } from './cursor';
import { usePlayhead, type PlayheadLink } from './playhead';
import { ChannelMenu } from '@/components/replay/channel-menu';
import {
  axisValue,
  lapColour,
  maxX as maxXOf,
  nearestDelta,
  signedSeconds,
  type AlignBy,
  type CompareChannel,
  type CompareDelta,
  type CompareLap,
  type CompareTelemetry,
  type DeltaPoint,
} from './model';
import { channelColumns, deltaColumns, linePath, valueRange, type SeriesColumns } from './plot-path';

const MARGIN_LEFT = 60;
const MARGIN_RIGHT = 16;
const CURSOR_CLEAR_MS = 150;
const PAN_BAR_MS = 33;
const CURSOR_COLOUR = '#fbbf24';
const NO_SECTIONS: readonly (Range & { label?: string })[] = [];
// Where the column can be measured, the plots start unmeasured (width 0) and draw their traces
// only once they have their real width, so ten laps are not built twice on the first render.
const MEASURED = typeof ResizeObserver !== 'undefined';
const IS_MAC = typeof navigator !== 'undefined' && /Mac/i.test(navigator.platform);

export interface ChartsProps {
  telemetry: CompareTelemetry;
  delta: CompareDelta | null;
  colours: ReadonlyMap<string, string>;
  hidden: ReadonlySet<string>;
  channels: readonly string[];
  labels: ReadonlyMap<string, string>;
  crossings: readonly Crossing[];
  segment: Range | null;
  deltaMode: DeltaMode;
  alignBy: AlignBy;
  cursor: CursorStore;
  onSegment(range: Range | null): void;
  onDeltaMode(mode: DeltaMode): void;
  onAlign(align: AlignBy): void;
  onToggleChannel(key: string): void;
  // The video workspace's playhead; the charts draw it and seek through it.
  playhead?: PlayheadLink;
}

interface Series {
  id: string;
  colour: string;
  label: string;
  columns: SeriesColumns;
}

export function ComparisonCharts(props: ChartsProps) {
  const { telemetry, delta, colours, hidden, labels, segment, cursor: cursorStore, onSegment } = props;
  const onCursor = cursorStore.set;
  const alignBy = telemetry.align_by;
  const maxX = maxXOf(telemetry);
  const mode = effectiveDeltaMode(props.deltaMode, alignBy);
  const [view, setView] = useState<Range | null>(null);
  const [width, setWidth] = useState(MEASURED ? 0 : 800);
  const [hintOpen, setHintOpen] = useState(true);
  const th = useT('compare.chartHelp');
  const column = useRef<HTMLDivElement>(null);
  const clearTimer = useRef<number | undefined>(undefined);
  const frame = useRef<number | undefined>(undefined);
  const pointerX = useRef<number | null>(null);
  const window_ = useMemo(() => clampWindow(view ?? { start: 0, end: maxX }, maxX), [view, maxX]);
  const full = isFullView(view, maxX);

  // A new axis or new data starts from the full view.
  useEffect(() => setView(null), [telemetry.align_by, maxX]);

  useLayoutEffect(() => {
    const el = column.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setWidth(Math.max(200, Math.floor(el.clientWidth))));
    observer.observe(el);
    setWidth(Math.max(200, Math.floor(el.clientWidth)));
    return () => observer.disconnect();
  }, []);

  const plotWidth = Math.max(1, width - MARGIN_LEFT - MARGIN_RIGHT);
  const toX = useCallback((x: number) => MARGIN_LEFT + ((x - window_.start) / Math.max(1e-9, window_.end - window_.start)) * plotWidth, [window_.start, window_.end, plotWidth]);
  const fromClient = useCallback(
    (clientX: number, box: DOMRect) => {
      const scale = box.width / width || 1;
      return xAtPixel((clientX - box.left) / scale - MARGIN_LEFT, window_, plotWidth, maxX);
    },
    [width, window_, plotWidth, maxX],
  );

  // Ctrl+wheel zooms every chart around the pointer; the listener must be able to cancel the
  // page scroll, so it is not passive.
  const viewRef = useRef(view);
  viewRef.current = view;
  useEffect(() => {
    const el = column.current;
    if (!el) return;
    const onWheel = (event: WheelEvent) => {
      if (!(IS_MAC ? event.metaKey : event.ctrlKey)) return;
      const svg = (event.target as Element | null)?.closest?.('svg.compare-plot');
      if (!svg) return;
      event.preventDefault();
      const x = fromClient(event.clientX, svg.getBoundingClientRect());
      setView(zoomWindow(viewRef.current, maxX, x, event.deltaY));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [fromClient, maxX]);

  const hover = useCallback(
    (clientX: number, box: DOMRect) => {
      const x = fromClient(clientX, box);
      window.clearTimeout(clearTimer.current);
      pointerX.current = x;
      // One cursor move per frame, however fast the pointer reports.
      if (frame.current !== undefined) return;
      frame.current = requestAnimationFrame(() => {
        frame.current = undefined;
        // Drawn in this very frame, so the cursor never trails the pointer by a frame.
        flushSync(() => onCursor(pointerX.current));
      });
    },
    [fromClient, onCursor],
  );
  const leave = useCallback(() => {
    window.clearTimeout(clearTimer.current);
    clearTimer.current = window.setTimeout(() => onCursor(null), CURSOR_CLEAR_MS);
  }, [onCursor]);
  useEffect(
    () => () => {
      window.clearTimeout(clearTimer.current);
      if (frame.current !== undefined) cancelAnimationFrame(frame.current);
    },
    [],
  );

  // Drag pans; Shift+drag on the delta chart draws the segment.
  const drag = useRef<{
    kind: 'pan' | 'segment';
    startClient: number;
    startX: number;
    view: Range;
    box: DOMRect;
    press: { button: number; shiftKey: boolean; ctrlKey: boolean; clientX: number; clientY: number };
    plot: Element;
  } | null>(null);
  const [draftSegment, setDraftSegment] = useState<Range | null>(null);
  const playhead = props.playhead;
  const hasPlayhead = useSyncExternalStore(playhead?.subscribe ?? noSubscribe, () => playhead?.get() != null, () => false);
  const segmentLocked = useSyncExternalStore(playhead?.subscribe ?? noSubscribe, () => playhead?.get()?.locked === true, () => false);
  // The last seek made by a click on a plot, so that a double-click right after it undoes it.
  const clickSeek = useRef<{ atMs: number; plot: Element; previous: number | null } | null>(null);
  const [playheadResting, setPlayheadResting] = useState(false);
  const restTimer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(restTimer.current), []);
  const onPointerDown = (event: PointerEvent<SVGSVGElement>, allowSegment: boolean) => {
    if (event.button !== 0) return;
    const box = event.currentTarget.getBoundingClientRect();
    const x = fromClient(event.clientX, box);
    if (event.shiftKey && (!allowSegment || segmentLocked)) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const press = { button: event.button, shiftKey: event.shiftKey, ctrlKey: event.ctrlKey, clientX: event.clientX, clientY: event.clientY };
    drag.current = { kind: event.shiftKey ? 'segment' : 'pan', startClient: event.clientX, startX: x, view: window_, box, press, plot: event.currentTarget };
    if (event.shiftKey) setDraftSegment({ start: x, end: x });
  };
  const clickToSeek = (d: NonNullable<typeof drag.current>, event: PointerEvent<SVGSVGElement>) => {
    const state = playhead?.get();
    if (!playhead || !state || state.disabled || !isPlainClick(d.press, event)) return;
    const now = performance.now();
    const last = clickSeek.current;
    // The second click of a double-click keeps the position from before the first.
    const previous = last && last.plot === d.plot && now - last.atMs <= DOUBLE_PRESS_MS ? last.previous : state.position;
    playhead.seek(fromClient(event.clientX, event.currentTarget.getBoundingClientRect()));
    clickSeek.current = { atMs: now, plot: d.plot, previous };
    // The playhead has just jumped under the pointer: a second click must reach the plot.
    setPlayheadResting(true);
    window.clearTimeout(restTimer.current);
    restTimer.current = window.setTimeout(() => setPlayheadResting(false), DOUBLE_PRESS_MS);
  };
  const onDoubleClick = (event: React.MouseEvent<SVGSVGElement>) => {
    const last = clickSeek.current;
    if (playhead && last && last.plot === event.currentTarget && performance.now() - last.atMs <= DOUBLE_PRESS_MS * 2 && last.previous !== null) playhead.seek(last.previous);
    clickSeek.current = null;
    setView(null);
  };
  const onPointerMove = (event: PointerEvent<SVGSVGElement>) => {
    const d = drag.current;
    const box = event.currentTarget.getBoundingClientRect();
    if (!d) {
      hover(event.clientX, box);
      return;
    }
    if (d.kind === 'segment') {
      setDraftSegment({ start: d.startX, end: fromClient(event.clientX, box) });
      hover(event.clientX, box);
      return;
    }
    const scale = box.width / width;
    const dx = ((event.clientX - d.startClient) / scale / plotWidth) * (d.view.end - d.view.start);
    if (dx !== 0 && !isFullView(d.view, maxX)) setView(clampWindow({ start: d.view.start - dx, end: d.view.end - dx }, maxX));
  };
  const onPointerUp = (event: PointerEvent<SVGSVGElement>) => {
    const d = drag.current;
    drag.current = null;
    if (d && d.kind === 'pan') clickToSeek(d, event);
    if (!d || d.kind !== 'segment') return;
    const end = fromClient(event.clientX, event.currentTarget.getBoundingClientRect());
    setDraftSegment(null);
    onSegment(finishSegment({ start: d.startX, end }, maxX, alignBy));
  };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // A dialog over the screen takes Escape for itself.
      if (event.key !== 'Escape' || !segment || segmentLocked || event.defaultPrevented || document.querySelector('[role="dialog"]')) return;
      onSegment(null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [segment, onSegment, segmentLocked]);

  const shownSegment = draftSegment
    ? { start: Math.min(draftSegment.start, draftSegment.end), end: Math.max(draftSegment.start, draftSegment.end) }
    : segment;

  const deltaSeries: (Series & { points: readonly DeltaPoint[] })[] = useMemo(
    () =>
      (delta?.deltas ?? [])
        .filter((d) => !hidden.has(d.lap_id))
        .map((d) => {
          const points = mode === 'rate' ? rateSeries(d.points) : d.points;
          return { id: d.lap_id, colour: colours.get(d.lap_id) ?? lapColour(0), label: labels.get(d.lap_id) ?? '', points, columns: deltaColumns(points) };
        }),
    [delta, hidden, colours, labels, mode],
  );
  const visibleLaps = useMemo(() => telemetry.laps.filter((l) => !hidden.has(l.lap_id)), [telemetry, hidden]);
  const axes = useMemo(() => new Map(telemetry.laps.map((l) => [l.lap_id, l.data.map((p) => axisValue(p, alignBy))])), [telemetry, alignBy]);
  const shownChannels = telemetry.common_channels.filter((c) => props.channels.includes(c.key));
  const hasDelta = (delta?.deltas.length ?? 0) > 0;
  const sectionList = useMemo(() => sectionsOf(props.crossings, maxX), [props.crossings, maxX]);
  const unit = alignBy === 'distance' ? 'm' : 's';

  const zoomTo = (range: Range) => setView(isFullView(range, maxX) ? null : clampWindow(range, maxX));
  const shared = {
    width,
    toX,
    window: window_,
    cursor: props.cursor,
    crossings: props.crossings,
    segment: shownSegment,
    onPointerMove,
    onPointerUp,
    onLeave: leave,
    onDoubleClick,
    playhead: hasPlayhead ? playhead : undefined,
  };
  const handle = hasPlayhead && playhead
    ? { link: playhead, maxX, unit, resting: playheadResting, fromClient, onFull: () => setView(null) }
    : undefined;

  // A zoomed view follows the playhead: it moves when the playhead leaves it, or passes the
  // middle while the video plays; at most once per 100 ms while playing.
  const follow = useRef({ at: 0, throttled: false, dragging: false });
  const followInputs = useRef({ maxX, plotWidth, segment });
  followInputs.current = { maxX, plotWidth, segment };
  useEffect(() => {
    if (!playhead) return;
    const onChange = () => {
      const state = playhead.get();
      const w = viewRef.current;
      if (!state || state.position === null || w === null || follow.current.dragging) return;
      const now = performance.now();
      const playing = state.playing || follow.current.throttled;
      if (state.playing && now - follow.current.at < FOLLOW_THROTTLE_MS) {
        follow.current.throttled = true;
        return;
      }
      const inputs = followInputs.current;
      const next = followWindow({ position: state.position, window: clampWindow(w, inputs.maxX), maxX: inputs.maxX, plotWidth: inputs.plotWidth, playing, sectionLoop: state.section, segment: inputs.segment });
      follow.current.throttled = false;
      if (!next) return;
      follow.current.at = now;
      setView(isFullView(next, inputs.maxX) ? null : next);
    };
    return playhead.subscribe(onChange);
  }, [playhead]);

  return (
    <div className="compare-charts" ref={column}>
      <ChartControls {...props} hasDelta={hasDelta} mode={mode} shownChannels={shownChannels} />
      {segment ? <SegmentPanel segment={segment} unit={unit} deltas={delta} hidden={hidden} colours={colours} labels={labels} locked={segmentLocked} onClear={() => onSegment(null)} /> : null}
      {hasDelta ? (
        <>
          <Plot
            {...shared}
            kind="delta"
            title={mode === 'rate' ? th('rateTitle') : th('deltaTitle')}
            height={156}
            marginTop={36}
            marginBottom={24}
            series={deltaSeries}
            mode={mode}
            showXTicks
            sectorLabels={sectionList}
            pill={(x) => `${decimalPoint(x.toFixed(1))} ${unit}`}
            handle={handle ? { ...handle, follow } : undefined}
            onPointerDown={(e) => onPointerDown(e, true)}
            cursorRows={(x) =>
              deltaSeries.flatMap((s) => {
                const v = nearestDelta(s.points, x);
                return v === null ? [] : [{ id: s.id, colour: s.colour, label: s.label, value: `${signedSeconds(v)} ${mode === 'rate' ? 's/100m' : 's'}` }];
              })
            }
          />
          <PanBar window={window_} maxX={maxX} full={full} onWindow={(w) => setView(isFullView(w, maxX) ? null : w)} />
          {sectionList.length >= 2 ? (
            <SectionChips sections={sectionList} segment={segment} deltas={delta} hidden={hidden} colours={colours} onReset={() => (onSegment(null), setView(null))} onChoose={(s) => (onSegment({ start: s.start, end: s.end }), zoomTo(s))} />
          ) : null}
        </>
      ) : null}
      {shownChannels.map((c, i) => (
        <ChannelPlot
          key={c.key}
          shared={shared}
          channel={c}
          laps={visibleLaps}
          axes={axes}
          alignBy={alignBy}
          colours={colours}
          labels={labels}
          last={i === shownChannels.length - 1}
          sectorLabels={i === 0 && !hasDelta ? sectionList : NO_SECTIONS}
          handle={i === 0 && !hasDelta && handle ? { ...handle, follow } : undefined}
          onPointerDown={(e) => onPointerDown(e, false)}
        />
      ))}
      <p className="compare-axis-title">{alignBy === 'distance' ? th('axisDistance') : th('axisTime')}</p>
      {hintOpen ? (
        <p className="compare-hint">
          {[th('pan'), th('segment'), th('zoom', { key: IS_MAC ? '⌘' : 'Ctrl' }), th('reset')].join(' | ')}{' '}
          <button type="button" className="link-button" aria-label={th('foldHint')} onClick={() => setHintOpen(false)}>
            <X size={12} aria-hidden />
          </button>
        </p>
      ) : (
        <button type="button" className="compare-hint-button" onClick={() => setHintOpen(true)}>
          {th('controls')}
        </button>
      )}
    </div>
  );
}

interface ChannelPlotProps {
  shared: Omit<PlotProps, 'kind' | 'title' | 'height' | 'marginTop' | 'marginBottom' | 'series' | 'cursorRows' | 'onPointerDown' | 'sectorLabels' | 'handle'>;
  handle?: HandleProps | undefined;
  channel: CompareChannel;
  laps: readonly CompareLap[];
  axes: ReadonlyMap<string, number[]>;
  alignBy: AlignBy;
  colours: ReadonlyMap<string, string>;
  labels: ReadonlyMap<string, string>;
  last: boolean;
  sectorLabels: readonly (Range & { label?: string })[];
  onPointerDown(event: PointerEvent<SVGSVGElement>): void;
}

function ChannelPlot({ shared, channel, laps, axes, alignBy, colours, labels, last, sectorLabels, onPointerDown, handle }: ChannelPlotProps) {
  const series = useMemo(
    () =>
      laps.map((lap) => ({
        id: lap.lap_id,
        colour: colours.get(lap.lap_id) ?? lapColour(0),
        label: labels.get(lap.lap_id) ?? '',
        columns: channelColumns(lap.data, channel.key, alignBy),
      })),
    [laps, colours, labels, channel.key, alignBy],
  );
  return (
    <Plot
      {...shared}
      kind="channel"
      title={channel.unit ? `${channel.label} (${unitText(channel.unit)})` : channel.label}
      height={160}
      marginTop={sectorLabels.length ? 20 : 8}
      marginBottom={last ? 32 : 8}
      series={series}
      showXTicks={last}
      sectorLabels={sectorLabels}
      onPointerDown={onPointerDown}
      handle={handle}
      cursorRows={(x) =>
        laps.flatMap((lap) => {
          const v = channelValueAt(lap, axes.get(lap.lap_id) ?? [], channel.key, x);
          return v === null
            ? []
            : [{ id: lap.lap_id, colour: colours.get(lap.lap_id) ?? lapColour(0), label: labels.get(lap.lap_id) ?? '', value: `${decimalPoint(v.toFixed(1))}${channel.unit ? ` ${unitText(channel.unit)}` : ''}` }];
        })
      }
    />
  );
}

interface CursorRow {
  id: string;
  colour: string;
  label: string;
  value: string;
}

interface PlotProps {
  kind: 'delta' | 'channel';
  title: string;
  width: number;
  height: number;
  marginTop: number;
  marginBottom: number;
  series: readonly Series[];
  mode?: DeltaMode;
  window: Range;
  toX(x: number): number;
  cursor: CursorStore;
  crossings: readonly Crossing[];
  segment: Range | null;
  showXTicks?: boolean;
  sectorLabels: readonly (Range & { label?: string })[];
  pill?: (x: number) => string;
  cursorRows(x: number): CursorRow[];
  onPointerDown(event: PointerEvent<SVGSVGElement>): void;
  onPointerMove(event: PointerEvent<SVGSVGElement>): void;
  onPointerUp(event: PointerEvent<SVGSVGElement>): void;
  onLeave(): void;
  onDoubleClick(event: React.MouseEvent<SVGSVGElement>): void;
  playhead?: PlayheadLink | undefined;
  handle?: HandleProps | undefined;
}

interface HandleProps {
  link: PlayheadLink;
  maxX: number;
  unit: string;
  // Pointer events pass through the playhead for a moment after a click seek.
  resting: boolean;
  fromClient(clientX: number, box: DOMRect): number;
  onFull(): void;
  follow: { current: { dragging: boolean } };
}

const noSubscribe = () => () => undefined;

function ticks(lo: number, hi: number, count: number): number[] {
  const span = hi - lo;
  if (!(span > 0)) return [lo];
  const raw = span / count;
  const magnitude = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * magnitude).find((s) => span / s <= count) ?? 10 * magnitude;
  const out: number[] = [];
  for (let v = Math.ceil(lo / step) * step; v <= hi + 1e-9; v += step) out.push(Math.abs(v) < 1e-12 ? 0 : v);
  return out;
}

// The paths and axes depend on the data and the view window only; the cursor is drawn on top
// without rebuilding them.
const PlotBody = memo(function PlotBody(props: Omit<PlotProps, 'cursor' | 'cursorRows' | 'pill' | 'segment' | 'onPointerDown' | 'onPointerMove' | 'onPointerUp' | 'onLeave' | 'onDoubleClick' | 'playhead' | 'handle'>) {
  const t = useT('compare.charts');
  const { kind, width, height, series, window: w, toX, mode } = props;
  const margins = { top: props.marginTop, bottom: props.marginBottom };
  const { yLo, yHi, paths } = useMemo(() => {
    const range = valueRange(series, w.start, w.end);
    let lo = range?.lo ?? 0;
    let hi = range?.hi ?? 1;
    if (kind === 'delta') {
      lo = Math.min(lo, 0);
      hi = Math.max(hi, 0);
      // Hundredths are the axis's finest step: a nearly flat delta still gets readable ticks.
      const short = 0.1 - (hi - lo);
      if (short > 0) ((lo -= short / 2), (hi += short / 2));
    }
    if (hi === lo) ((hi = lo + 0.5), (lo -= 0.5));
    const pad = (hi - lo) * 0.05;
    lo -= pad;
    hi += pad;
    const sy = (y: number) => margins.top + (1 - (y - lo) / (hi - lo)) * (height - margins.top - margins.bottom);
    // Only the points in view and their neighbours, so a zoomed chart stays light.
    const scale = { start: w.start, end: w.end, toX, toY: sy };
    const built = width === 0 ? [] : series.map((s) => ({ id: s.id, colour: s.colour, line: linePath(s.columns, scale) }));
    return { yLo: lo, yHi: hi, paths: built };
  }, [series, w.start, w.end, toX, width, height, margins.top, margins.bottom, kind]);
  const sy = (y: number) => margins.top + (1 - (y - yLo) / (yHi - yLo)) * (height - margins.top - margins.bottom);
  const zeroY = sy(0);
  const right = width - MARGIN_RIGHT;
  const clipId = `clip-${kind}-${props.title.replace(/[^a-z0-9]/gi, '')}`;
  const positive = mode === 'rate' ? 'rgba(34,197,94,0.15)' : 'rgba(239,68,68,0.15)';
  const negative = mode === 'rate' ? 'rgba(239,68,68,0.15)' : 'rgba(34,197,94,0.15)';
  const xTicks = ticks(w.start, w.end, Math.max(2, Math.floor((width - 76) / 90)));
  const yTicks = ticks(yLo, yHi, 4);
  return (
    <g>
      <defs>
        <clipPath id={clipId}>
          <rect x={MARGIN_LEFT} y={margins.top} width={Math.max(0, right - MARGIN_LEFT)} height={Math.max(0, height - margins.top - margins.bottom)} />
        </clipPath>
        {kind === 'delta' ? (
          <>
            <clipPath id={`${clipId}-pos`}>
              <rect x={MARGIN_LEFT} y={margins.top} width={Math.max(0, right - MARGIN_LEFT)} height={Math.max(0, zeroY - margins.top)} />
            </clipPath>
            <clipPath id={`${clipId}-neg`}>
              <rect x={MARGIN_LEFT} y={zeroY} width={Math.max(0, right - MARGIN_LEFT)} height={Math.max(0, height - margins.bottom - zeroY)} />
            </clipPath>
          </>
        ) : null}
      </defs>
      {yTicks.map((v) => (
        <g key={`y${v}`} className="compare-grid">
          <line x1={MARGIN_LEFT} x2={right} y1={sy(v)} y2={sy(v)} />
          <text x={MARGIN_LEFT - 4} y={sy(v) + 3} textAnchor="end">
            {kind === 'delta' ? numberText(Math.abs(v) < 0.005 ? 0 : v, { min: 2, max: 2 }) : tickText(v)}
          </text>
        </g>
      ))}
      {xTicks.map((v) => (
        <g key={`x${v}`} className="compare-grid">
          <line x1={toX(v)} x2={toX(v)} y1={margins.top} y2={height - margins.bottom} />
          {props.showXTicks ? (
            <text x={toX(v)} y={height - margins.bottom + 12} textAnchor="middle">
              {tickText(v)}
            </text>
          ) : null}
        </g>
      ))}
      <text className="compare-y-title" transform={`translate(12 ${(margins.top + height - margins.bottom) / 2}) rotate(-90)`} textAnchor="middle">
        {props.title}
      </text>
      <g clipPath={`url(#${clipId})`}>
        {kind === 'delta' ? (
          <line className="compare-zero" x1={MARGIN_LEFT} x2={right} y1={zeroY} y2={zeroY} strokeDasharray="4 4" />
        ) : null}
        {props.crossings.map((c) => (
          <line
            key={c.label}
            x1={toX(c.position)}
            x2={toX(c.position)}
            y1={margins.top}
            y2={height - margins.bottom}
            stroke={sectorColourOf(c.sector)}
            strokeWidth={kind === 'delta' ? 1.5 : 1}
            strokeDasharray="4 3"
          />
        ))}
        {kind === 'delta'
          ? paths.map((p) =>
              p.line ? (
                <g key={`area-${p.id}`}>
                  <path d={`${p.line}V${zeroY.toFixed(1)}H${p.line.slice(1, p.line.indexOf(','))}Z`} fill={positive} clipPath={`url(#${clipId}-pos)`} />
                  <path d={`${p.line}V${zeroY.toFixed(1)}H${p.line.slice(1, p.line.indexOf(','))}Z`} fill={negative} clipPath={`url(#${clipId}-neg)`} />
                </g>
              ) : null,
            )
          : null}
        {paths.map((p) => (
          <path key={p.id} className="compare-line" data-lap={p.id} d={p.line} fill="none" stroke={p.colour} strokeWidth={1.5} />
        ))}
      </g>
      {kind === 'delta' ? (
        <>
          <text className="compare-corner" x={MARGIN_LEFT + 4} y={margins.top + 10} style={{ fill: mode === 'rate' ? 'rgba(34,197,94,0.6)' : 'rgba(239,68,68,0.6)' }}>
            {mode === 'rate' ? t('gaining') : t('behind')}
          </text>
          <text className="compare-corner" x={MARGIN_LEFT + 4} y={height - margins.bottom - 4} style={{ fill: mode === 'rate' ? 'rgba(239,68,68,0.6)' : 'rgba(34,197,94,0.6)' }}>
            {mode === 'rate' ? t('losing') : t('ahead')}
          </text>
        </>
      ) : null}
      {props.sectorLabels.map((s, i) => {
        const mid = (s.start + s.end) / 2;
        if (mid < w.start || mid > w.end) return null;
        return (
          <text key={`s${i}`} className="compare-sector-label" x={toX(mid)} y={margins.top - 6} textAnchor="middle" style={{ fill: sectorColourOf(i + 1) }}>
            {s.label ?? `S${i + 1}`}
          </text>
        );
      })}
    </g>
  );
});

function Plot(props: PlotProps) {
  const { width, height, toX, segment, window: w } = props;
  const margins = { top: props.marginTop, bottom: props.marginBottom };
  const right = width - MARGIN_RIGHT;
  return (
    <figure className={`compare-chart compare-chart-${props.kind}`} aria-label={props.title}>
      <svg
        className="compare-plot"
        width={width}
        height={height}
        viewBox={`0 0 ${width} ${height}`}
        onPointerDown={props.onPointerDown}
        onPointerMove={props.onPointerMove}
        onPointerUp={props.onPointerUp}
        onPointerLeave={props.onLeave}
        onDoubleClick={props.onDoubleClick}
      >
        <PlotBody
          kind={props.kind}
          title={props.title}
          width={width}
          height={height}
          marginTop={props.marginTop}
          marginBottom={props.marginBottom}
          series={props.series}
          mode={props.mode}
          window={w}
          toX={toX}
          crossings={props.crossings}
          showXTicks={props.showXTicks}
          sectorLabels={props.sectorLabels}
        />
        {segment && segment.end >= w.start && segment.start <= w.end ? (
          <rect
            className="compare-segment-band"
            x={Math.max(MARGIN_LEFT, toX(segment.start))}
            width={Math.max(0, Math.min(right, toX(segment.end)) - Math.max(MARGIN_LEFT, toX(segment.start)))}
            y={margins.top}
            height={height - margins.top - margins.bottom}
            fill="rgba(251,191,36,0.10)"
            stroke="rgba(251,191,36,0.5)"
            strokeWidth={1}
          />
        ) : null}
        <CursorLine cursor={props.cursor} toX={toX} window={w} top={margins.top} bottom={height - margins.bottom} />
        {props.playhead && !props.handle ? <PlayheadLine link={props.playhead} toX={toX} window={w} plotWidth={width - MARGIN_LEFT - MARGIN_RIGHT} top={margins.top} bottom={height - margins.bottom} /> : null}
      </svg>
      {props.handle ? <PlayheadHandle {...props.handle} toX={toX} window={w} plotWidth={width - MARGIN_LEFT - MARGIN_RIGHT} top={margins.top} bottom={height - margins.bottom} /> : null}
      <CursorLabels cursor={props.cursor} toX={toX} window={w} width={width} height={height} pill={props.pill} rows={props.cursorRows} />
    </figure>
  );
}

function PlayheadLine({ link, toX, window: w, plotWidth, top, bottom }: { link: PlayheadLink; toX(x: number): number; window: Range; plotWidth: number; top: number; bottom: number }) {
  const state = usePlayhead(link);
  const x = state?.position ?? null;
  if (x === null || !playheadShown(x, w, plotWidth)) return null;
  const at = toX(x);
  return <line className="compare-playhead-line" x1={at} x2={at} y1={top} y2={bottom} />;
}

// The draggable playhead: a slider over the first chart. A drag from 8 px on seeks to the x
// under the pointer; two quick presses return the charts to the full view; the arrows step a
// video frame, Home and End go to the ends.
function PlayheadHandle(props: HandleProps & { toX(x: number): number; window: Range; plotWidth: number; top: number; bottom: number }) {
  const { link, maxX, unit, toX, window: w, plotWidth } = props;
  const t = useT('compare.charts');
  const state = usePlayhead(link);
  const press = useRef<{ clientX: number; clientY: number; atMs: number; dragging: boolean } | null>(null);
  const lastPress = useRef<{ clientX: number; clientY: number; atMs: number } | null>(null);
  const x = state?.position ?? null;
  if (!state) return null;
  const shown = x !== null && playheadShown(x, w, plotWidth);
  const plotBox = (el: Element) => el.parentElement?.querySelector('svg.compare-plot')?.getBoundingClientRect() ?? null;
  const value = x ?? 0;
  return (
    <div
      className="compare-playhead"
      role="slider"
      tabIndex={0}
      aria-label={t('playhead')}
      aria-valuemin={0}
      aria-valuemax={maxX}
      aria-valuenow={value}
      aria-valuetext={`${decimalPoint(value.toFixed(1))} ${unit}`}
      aria-disabled={state.disabled || undefined}
      data-own-keys=""
      style={{ left: shown ? toX(value) : -9999, top: props.top, height: Math.max(0, props.bottom - props.top), pointerEvents: props.resting || state.disabled ? 'none' : undefined, visibility: shown ? undefined : 'hidden' }}
      onPointerDown={(e) => {
        if (e.button !== 0 || state.disabled) return;
        e.stopPropagation();
        e.currentTarget.setPointerCapture?.(e.pointerId);
        const now = performance.now();
        const at = { clientX: e.clientX, clientY: e.clientY, atMs: now };
        if (isDoublePress(lastPress.current, at)) {
          lastPress.current = null;
          props.onFull();
        } else lastPress.current = at;
        press.current = { ...at, dragging: false };
      }}
      onPointerMove={(e) => {
        const p = press.current;
        if (!p) return;
        if (!p.dragging && Math.hypot(e.clientX - p.clientX, e.clientY - p.clientY) < DRAG_START_PX) return;
        p.dragging = true;
        props.follow.current.dragging = true;
        const box = plotBox(e.currentTarget);
        if (box) link.seek(props.fromClient(e.clientX, box));
      }}
      onPointerUp={() => {
        press.current = null;
        props.follow.current.dragging = false;
      }}
      onPointerCancel={() => {
        press.current = null;
        props.follow.current.dragging = false;
      }}
      onKeyDown={(e) => {
        if (e.altKey || e.metaKey || e.ctrlKey) return;
        if (e.key === 'ArrowLeft') link.step(-1);
        else if (e.key === 'ArrowRight') link.step(1);
        else if (e.key === 'Home') link.seek(0);
        else if (e.key === 'End') link.seek(maxX);
        else return;
        e.preventDefault();
        e.stopPropagation();
      }}
    />
  );
}

function cursorPosition(x: number | null, w: Range, toX: (x: number) => number): number | null {
  return x === null || x < w.start || x > w.end ? null : toX(x);
}

function CursorLine({ cursor, toX, window: w, top, bottom }: { cursor: CursorStore; toX(x: number): number; window: Range; top: number; bottom: number }) {
  const at = cursorPosition(useCursor(cursor), w, toX);
  return at === null ? null : <line className="compare-cursor" x1={at} x2={at} y1={top} y2={bottom} stroke={CURSOR_COLOUR} opacity={0.7} />;
}

function CursorLabels(props: {
  cursor: CursorStore;
  toX(x: number): number;
  window: Range;
  width: number;
  height: number;
  pill?: (x: number) => string;
  rows(x: number): CursorRow[];
}) {
  const x = useCursor(props.cursor);
  const at = cursorPosition(x, props.window, props.toX);
  if (at === null || x === null) return null;
  const rows = props.rows(x);
  const leftSide = at > props.width * 0.6;
  return (
    <>
      {props.pill ? (
        <span className="compare-pill" style={{ left: at }}>
          {props.pill(x)}
        </span>
      ) : null}
      {rows.length > 0 ? (
        <ul className="compare-cursor-box" style={leftSide ? { right: props.width - at + 8, top: props.height / 2 } : { left: at + 8, top: props.height / 2 }}>
          {rows.map((r) => (
            <li key={r.id} data-lap={r.id}>
              <span className="swatch" style={{ background: r.colour }} /> {r.label ? <span className="muted">{r.label}</span> : null} <span className="mono">{r.value}</span>
            </li>
          ))}
        </ul>
      ) : null}
    </>
  );
}

function PanBar({ window: w, maxX, full, onWindow }: { window: Range; maxX: number; full: boolean; onWindow(w: Range): void }) {
  const bar = useRef<HTMLDivElement>(null);
  const drag = useRef<{ startClient: number; start: Range; last: number } | null>(null);
  if (full || maxX <= 0 || (w.end - w.start) / maxX >= 0.99) return null;
  const thumb = thumbOf(w, maxX);
  const widthOf = () => bar.current?.getBoundingClientRect().width ?? 1;
  const moveBy = (clientX: number) => {
    const d = drag.current;
    if (!d) return null;
    const dx = ((clientX - d.startClient) / widthOf()) * maxX;
    return clampWindow({ start: d.start.start + dx, end: d.start.end + dx }, maxX);
  };
  return (
    <div
      className="compare-panbar"
      ref={bar}
      style={{ marginLeft: MARGIN_LEFT, marginRight: MARGIN_RIGHT }}
      onPointerDown={(event) => {
        const box = event.currentTarget.getBoundingClientRect();
        const at = ((event.clientX - box.left) / box.width) * maxX;
        if (!(event.target as Element).classList.contains('compare-panbar-thumb')) {
          const half = (w.end - w.start) / 2;
          onWindow(clampWindow({ start: at - half, end: at + half }, maxX));
          return;
        }
        event.currentTarget.setPointerCapture?.(event.pointerId);
        drag.current = { startClient: event.clientX, start: w, last: 0 };
      }}
      onPointerMove={(event) => {
        const d = drag.current;
        if (!d) return;
        const next = moveBy(event.clientX);
        const now = performance.now();
        // At most one update every 33 ms while dragging.
        if (next && now - d.last >= PAN_BAR_MS) {
          d.last = now;
          onWindow(next);
        }
      }}
      onPointerUp={(event) => {
        const next = moveBy(event.clientX);
        drag.current = null;
        if (next) onWindow(next);
      }}
    >
      <div className="compare-panbar-thumb" style={{ left: `${thumb.left * 100}%`, width: `max(${thumb.width * 100}%, 20px)` }} />
    </div>
  );
}

// Coloured by the value as shown, so "+0.000" never reads as a loss or a gain.
function coloured(value: number): string {
  const shown = Number(value.toFixed(3));
  return shown > 0 ? 'behind' : shown < 0 ? 'ahead' : 'even';
}

function SegmentPanel(props: {
  segment: Range;
  unit: string;
  deltas: CompareDelta | null;
  hidden: ReadonlySet<string>;
  colours: ReadonlyMap<string, string>;
  labels: ReadonlyMap<string, string>;
  locked: boolean;
  onClear(): void;
}) {
  const { segment } = props;
  return (
    <div className="compare-segment">
      <strong>
        Segment {Math.round(segment.start)} - {Math.round(segment.end)} {props.unit}
      </strong>
      {(props.deltas?.deltas ?? [])
        .filter((d) => !props.hidden.has(d.lap_id))
        .map((d) => {
          const v = deltaOver(d.points, segment);
          if (v === null) return null;
          return (
            <span key={d.lap_id} className="compare-segment-lap">
              <span className="dot" style={{ background: props.colours.get(d.lap_id) }} /> {props.labels.get(d.lap_id) ?? ''}:{' '}
              <span className={`gap ${coloured(v)}`}>{signedSeconds(v)}s</span>
            </span>
          );
        })}
      <button type="button" className="icon-button" title="Clear segment (Esc)" aria-label="Clear segment" disabled={props.locked} onClick={props.onClear}>
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}

function SectionChips(props: {
  sections: readonly (Range & { label: string })[];
  segment: Range | null;
  deltas: CompareDelta | null;
  hidden: ReadonlySet<string>;
  colours: ReadonlyMap<string, string>;
  onReset(): void;
  onChoose(section: Range & { label: string }): void;
}) {
  const t = useT('compare.charts');
  const deltas = (props.deltas?.deltas ?? []).filter((d) => !props.hidden.has(d.lap_id));
  return (
    <div className="compare-chips" role="group" aria-label={t('sections')}>
      <button type="button" className="chip" onClick={props.onReset}>
        {t('reset')}
      </button>
      {props.sections.map((s) => (
        <button key={s.label} type="button" className="chip" aria-pressed={sameRange(props.segment, s)} onClick={() => props.onChoose(s)}>
          {s.label}
          {deltas.map((d) => {
            const v = deltaOver(d.points, s);
            return v === null ? null : (
              <span key={d.lap_id} className="chip-lap">
                <span className="dot" style={{ background: props.colours.get(d.lap_id) }} />
                <span className={`gap ${coloured(v)}`}>{signedSeconds(v)}</span>
              </span>
            );
          })}
        </button>
      ))}
    </div>
  );
}

function ChartControls(props: ChartsProps & { hasDelta: boolean; mode: DeltaMode; shownChannels: readonly CompareChannel[] }) {
  const t = useT('compare.charts');
  const th = useT('compare.chartHelp');
  const aligned = props.telemetry.align_by === 'distance';
  return (
    <div className="compare-controls">
      <span className="tag">{t('xAxis')}</span>
      <div className="segmented segmented-sm" role="group" aria-label={th('xAxisGroup')}>
        {(['distance', 'time'] as const).map((a) => (
          <button key={a} type="button" aria-pressed={props.alignBy === a} data-state={props.alignBy === a ? 'on' : 'off'} onClick={() => props.onAlign(a)}>
            {a === 'distance' ? t('distance') : t('time')}
          </button>
        ))}
      </div>
      <AxisInfo />
      {props.hasDelta ? (
        <>
          <span className="tag">{t('delta')}</span>
          <div className="segmented segmented-sm" role="group" aria-label={th('deltaGroup')}>
            {(['cumulative', 'rate'] as const).map((m) => (
              <button
                key={m}
                type="button"
                aria-pressed={props.mode === m}
                data-state={props.mode === m ? 'on' : 'off'}
                disabled={!aligned}
                title={aligned ? undefined : t('rateNeedsDistance')}
                onClick={() => props.onDeltaMode(m)}
              >
                {m === 'cumulative' ? t('cumulative') : t('rate')}
              </button>
            ))}
          </div>
        </>
      ) : null}
      <ChannelChooser channels={props.telemetry.common_channels} enabled={props.channels} onToggle={props.onToggleChannel} />
    </div>
  );
}

function AxisInfo() {
  const th = useT('compare.chartHelp');
  const b = (text: string): ReactNode => <strong>{text}</strong>;
  const distance = b(th('distance'));
  const time = b(th('time'));
  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <button type="button" className="icon-button" aria-label={th('about')}>
          <Info size={14} aria-hidden />
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="popover surface compare-axis-info" sideOffset={6} align="start">
          <h4>{th('aboutTitle')}</h4>
          <p>{th('same')}</p>
          <p>{richText(th, 'distanceLine', { distance })}</p>
          <p>{richText(th, 'timeLine', { time })}</p>
          <details>
            <summary>{th('whenToUse')}</summary>
            <p>{richText(th, 'distanceUse', { distance, where: b(th('where')) })}</p>
            <p>{richText(th, 'timeUse', { time, when: b(th('when')) })}</p>
            <p>{th('deltaAlways')}</p>
            <p>{th('mapDots')}</p>
          </details>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

function ChannelChooser({ channels, enabled, onToggle }: { channels: readonly CompareChannel[]; enabled: readonly string[]; onToggle(key: string): void }) {
  return <ChannelMenu channels={channels} enabled={enabled} onToggle={onToggle} className="btn btn-outline btn-size-sm compare-channels-button" />;
}
