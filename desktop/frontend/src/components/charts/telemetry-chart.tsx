// A stack of telemetry panels on one shared x axis: a hover cursor that reads every panel,
// Ctrl+wheel zoom, drag to pan, double-click to reset, a pan bar and the controls hint.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { useEffect, useRef, useState } from 'react';
import { Button } from '@/components/ui/button';
import { fittingLabels, panBy, panelTitle, rightPadding, RIGHT_PAD_PX, timeAxisHeight, VALUE_AXIS_PX, valueAxisWidth, visibleTickStep, zoomAround, clampWindow, type ChannelDisplay, type Glitches, type Window } from './model';
import { fixedText, tickText } from '@/lib/format/locale-numbers';
import { useT } from '@/lib/i18n/provider';
import { remPixels } from '@/lib/text-scale';

export interface ChartPanel {
  display: ChannelDisplay;
  values: (number | null)[];
  glitches?: Glitches;
}

export interface ChartMarker {
  x: number;
  color: string;
  dash?: number[];
}

export interface ChartLabel {
  x: number;
  text: string;
  color: string;
}

export interface TelemetryChartProps {
  xs: number[];
  panels: ChartPanel[];
  xTitle: string;
  xTickStep?: number;
  xTickLabel?(x: number): string;
  cursorLabel(x: number): string;
  markers?: ChartMarker[];
  labels?: ChartLabel[];
  shade?: Window | null;
  hoverX?: number | null;
  // The replay's playback time on the x axis: a line that moves with the clock.
  playheadX?: number | null;
  // The x under the pointer as it moves over the panels, null when it leaves.
  onHover?(x: number | null): void;
  view: Window | null;
  onView(view: Window | null): void;
}

const PANEL_PX = 150;
const HOVER_COLOUR = '#fbbf24';

// The playhead is a line over each panel moved by its style: a clock tick redraws no plot.
function placePlayhead(u: uPlot, x: number | null | undefined): void {
  const line = u.over.querySelector<HTMLDivElement>('.chart-playhead');
  if (!line) return;
  if (typeof x !== 'number' || !Number.isFinite(x)) {
    line.style.display = 'none';
    return;
  }
  const min = u.scales.x.min ?? 0;
  const max = u.scales.x.max ?? 0;
  const left = u.valToPos(x, 'x');
  line.style.display = x < min || x > max ? 'none' : 'block';
  line.style.transform = `translateX(${left.toFixed(1)}px)`;
}

// The width of a label in the charts' font, in CSS pixels.
function labelMeasure(font: string): (text: string) => number {
  const ctx = typeof document !== 'undefined' ? document.createElement('canvas').getContext('2d') : null;
  if (!ctx) return (text) => text.length * 8;
  ctx.font = font;
  return (text) => ctx.measureText(text).width;
}

function textScale(): number {
  return remPixels() / 16;
}

// uPlot's boxes are in canvas pixels.
function devicePixelRatioOf(): number {
  return typeof window !== 'undefined' && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
}

function cssVar(name: string, fallback: string): string {
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v === '' ? fallback : v;
}

function formatValue(v: number | null | undefined): string {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '-';
  return Math.abs(v) >= 100 ? String(Math.round(v)) : fixedText(v, 1);
}

// The value at x between the nearest samples that carry one.
function valueAt(xs: readonly number[], ys: readonly (number | null)[], x: number): number | null {
  let lo = 0;
  let hi = xs.length - 1;
  if (hi < 0) return null;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (xs[mid]! < x) lo = mid + 1;
    else hi = mid;
  }
  let after = lo;
  while (after < xs.length && after < lo + 256 && (ys[after] === null || ys[after] === undefined)) after++;
  let before = lo - 1;
  while (before >= 0 && before > lo - 256 && (ys[before] === null || ys[before] === undefined)) before--;
  const a = before >= 0 ? ys[before] : null;
  const b = after < xs.length ? ys[after] : null;
  if (typeof a === 'number' && typeof b === 'number') {
    const xa = xs[before]!;
    const xb = xs[after]!;
    return xb === xa ? b : a + ((b - a) * (x - xa)) / (xb - xa);
  }
  return typeof b === 'number' ? b : typeof a === 'number' ? a : null;
}

export function TelemetryChart(props: TelemetryChartProps) {
  const th = useT('compare.chartHelp');
  const host = useRef<HTMLDivElement | null>(null);
  const plots = useRef<uPlot[]>([]);
  const valueEls = useRef<(HTMLSpanElement | null)[]>([]);
  const cursorEl = useRef<HTMLDivElement | null>(null);
  const live = useRef(props);
  live.current = props;
  const [width, setWidth] = useState(0);
  const [hintFolded, setHintFolded] = useState(false);
  const maxX = props.xs.length > 0 ? Math.max(0, props.xs[props.xs.length - 1]!) : 0;
  const maxRef = useRef(maxX);
  maxRef.current = maxX;

  useEffect(() => {
    const el = host.current;
    if (!el) return;
    const obs = new ResizeObserver((e) => setWidth(Math.floor(e[0]?.contentRect.width ?? 0)));
    obs.observe(el);
    setWidth(Math.floor(el.clientWidth));
    return () => obs.disconnect();
  }, []);

  // The plots are rebuilt when their data change, not on a zoom or a hover.
  useEffect(() => {
    const el = host.current;
    if (!el || width <= 0 || props.panels.length === 0) return;
    const scale = textScale();
    const font = `${Math.round(12 * scale)}px Hack, monospace`;
    const fg = cssVar('--muted-foreground', '#888');
    const grid = cssVar('--border', '#252525');
    const sync = uPlot.sync(`telemetry-${Math.random().toString(36).slice(2)}`);
    const slots = Array.from(el.querySelectorAll<HTMLDivElement>('.chart-plot'));
    const made: uPlot[] = [];
    // The axes make room for their labels at the text size: the value axes for their widest
    // label, the plots' right edge for half the widest time label, which stands centred on the
    // last tick. One room for every panel, so that the panels' plots stay one above the other: a
    // panel whose labels need more widens them all.
    const measure = labelMeasure(font);
    const fontPx = Math.round(12 * scale);
    const room = { axis: VALUE_AXIS_PX, right: RIGHT_PAD_PX, pending: false, built: true };
    // The pan bar under the panels starts where their plots start.
    const chart = el.parentElement ?? el;
    const grow = (key: 'axis' | 'right', need: number) => {
      if (need <= room[key]) return;
      room[key] = need;
      if (room.pending) return;
      room.pending = true;
      queueMicrotask(() => {
        room.pending = false;
        if (!room.built) return;
        chart.style.setProperty('--chart-axis', `${room.axis}px`);
        for (const p of made) p.redraw(false, true);
      });
    };
    chart.style.setProperty('--chart-axis', `${room.axis}px`);
    const timeLines = Math.max(1, ...[0, maxRef.current].map((v) => (live.current.xTickLabel?.(v) ?? '').split('\n').length));
    const timeAxisPx = timeAxisHeight(fontPx, timeLines);
    // The top value label stands centred on the plot's top edge: half of it lies above.
    const topPad = Math.max(6, Math.ceil(fontPx * 0.4) + 1);
    props.panels.forEach((panel, i) => {
      const last = i === props.panels.length - 1;
      const first = i === 0;
      const opts: uPlot.Options = {
        width,
        height: PANEL_PX + (last ? timeAxisPx : 0),
        legend: { show: false },
        // One right padding keeps every panel's plot the same width, so the panels line up.
        padding: [topPad, () => room.right, 0, 0],
        cursor: {
          sync: { key: sync.key, setSeries: false },
          drag: { x: false, y: false, setScale: false },
          points: { show: false },
          y: false,
        },
        select: { show: false, left: 0, top: 0, width: 0, height: 0 },
        scales: {
          x: { time: false, range: () => live.current.view ?? [0, maxRef.current] },
          y: panel.glitches?.range ? { range: () => panel.glitches!.range! } : { auto: true },
        },
        series: [{}, { stroke: panel.display.color, width: 1.5, spanGaps: true, points: { show: false } }],
        axes: [
          {
            show: true,
            size: last
              ? (_u, values) => {
                  grow('right', rightPadding(values ?? [], measure));
                  return timeAxisPx;
                }
              : 0,
            stroke: fg,
            font,
            grid: { stroke: grid, width: 1 },
            ticks: { show: last },
            ...(last ? { label: '' } : {}),
            splits: (u, _ax, min, max) => {
              const full = live.current.xTickStep;
              if (!full) return [];
              // A zoomed window gets ticks of its own span, not the whole session's.
              const step = visibleTickStep(full, maxRef.current, max - min, u.bbox.width / devicePixelRatioOf());
              const out: number[] = [];
              for (let v = Math.ceil(min / step) * step; v <= max + 1e-9; v += step) out.push(v);
              return out;
            },
            values: (_u, splits) => (last ? splits.map((v) => live.current.xTickLabel?.(v) ?? String(v)) : splits.map(() => '')),
          },
          // Ticks in the interface language's number format, whatever the web view's locale.
          { stroke: fg, font, size: (_u, values) => {
              grow('axis', valueAxisWidth(values ?? [], measure));
              return room.axis;
            }, grid: { stroke: grid, width: 1 }, values: (_u, splits, _axis, _space, incr) => splits.map((v) => tickText(v, incr)) },
        ],
        hooks: {
          ready: [
            (u) => {
              const line = document.createElement('div');
              line.className = 'chart-playhead';
              line.setAttribute('aria-hidden', 'true');
              u.over.appendChild(line);
              placePlayhead(u, live.current.playheadX);
            },
          ],
          setScale: [(u) => placePlayhead(u, live.current.playheadX)],
          draw: [
            (u) => {
              const ctx = u.ctx;
              const { left, top, width: w, height: h } = u.bbox;
              const p = live.current;
              const px = (x: number) => u.valToPos(x, 'x', true);
              ctx.save();
              ctx.beginPath();
              ctx.rect(left, top, w, h);
              ctx.clip();
              if (p.shade) {
                const x0 = px(Math.min(p.shade[0], p.shade[1]));
                const bw = Math.abs(px(p.shade[1]) - px(p.shade[0]));
                // An empty stretch draws nothing, not a lone border line.
                if (bw > 0) {
                  ctx.fillStyle = 'rgba(251,191,36,0.10)';
                  ctx.fillRect(x0, top, bw, h);
                  ctx.strokeStyle = 'rgba(251,191,36,0.5)';
                  ctx.lineWidth = 1;
                  ctx.setLineDash([]);
                  ctx.strokeRect(x0 + 0.5, top + 0.5, Math.max(0, bw - 1), Math.max(0, h - 1));
                }
              }
              for (const m of p.markers ?? []) {
                ctx.strokeStyle = m.color;
                ctx.lineWidth = 1;
                ctx.setLineDash(m.dash ?? [4, 4]);
                ctx.beginPath();
                ctx.moveTo(px(m.x), top);
                ctx.lineTo(px(m.x), top + h);
                ctx.stroke();
              }
              ctx.setLineDash([]);
              if (first) {
                ctx.font = font;
                ctx.textAlign = 'center';
                ctx.textBaseline = 'top';
                const labels = p.labels ?? [];
                const items = labels.map((l) => ({ center: px(l.x), width: ctx.measureText(l.text).width }));
                for (const k of fittingLabels(items, left, left + w)) {
                  const l = labels[k]!;
                  ctx.fillStyle = l.color;
                  ctx.fillText(l.text, items[k]!.center, top + 2);
                }
              }
              for (const g of panel.glitches?.marks ?? []) {
                ctx.fillStyle = HOVER_COLOUR;
                ctx.font = font;
                ctx.textAlign = 'center';
                ctx.textBaseline = g.above ? 'top' : 'bottom';
                ctx.fillText(g.above ? '▲' : '▼', px(g.x), g.above ? top + 1 : top + h - 1);
              }
              if (typeof p.hoverX === 'number') {
                ctx.strokeStyle = HOVER_COLOUR;
                ctx.lineWidth = 1.5;
                ctx.setLineDash([2, 3]);
                ctx.beginPath();
                ctx.moveTo(px(p.hoverX), top);
                ctx.lineTo(px(p.hoverX), top + h);
                ctx.stroke();
              }
              ctx.restore();
              if (last && typeof performance !== 'undefined') performance.mark('telemetry-chart-drawn');
            },
          ],
          setCursor: [
            (u) => {
              const idx = u.cursor.left;
              const x = typeof idx === 'number' && idx >= 0 ? u.posToVal(idx, 'x') : null;
              const p = live.current;
              const valueEl = valueEls.current[i];
              if (valueEl) valueEl.textContent = x === null ? '' : `${formatValue(valueAt(p.xs, panel.values, x))}`;
              if (first) p.onHover?.(x);
              if (first && cursorEl.current) {
                cursorEl.current.textContent = x === null ? '' : p.cursorLabel(x);
                cursorEl.current.style.left = `${idx ?? 0}px`;
                cursorEl.current.style.visibility = x === null ? 'hidden' : 'visible';
              }
            },
          ],
        },
      };
      const slot = slots[i];
      if (!slot) return;
      const plot = new uPlot(opts, [props.xs, panel.values] as unknown as uPlot.AlignedData, slot);
      sync.sub(plot);
      made.push(plot);
    });
    plots.current = made;
    return () => {
      room.built = false;
      for (const p of made) {
        sync.unsub(p);
        p.destroy();
      }
      plots.current = [];
    };
  }, [props.xs, props.panels, width]);

  // A zoom, a marker change or a hover from the map redraws without rebuilding.
  useEffect(() => {
    const [min, max] = props.view ?? [0, maxX];
    for (const p of plots.current) {
      p.batch(() => p.setScale('x', { min, max }));
    }
  }, [props.view, maxX]);
  useEffect(() => {
    for (const p of plots.current) p.redraw(false, false);
  }, [props.hoverX, props.shade, props.markers, props.labels]);

  useEffect(() => {
    for (const p of plots.current) placePlayhead(p, props.playheadX);
  }, [props.playheadX, props.xs, props.panels, width]);

  // Wheel zoom needs a listener that is not passive, or the page scrolls too.
  useEffect(() => {
    const el = host.current;
    if (!el) return;
    const wheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      const plot = plots.current[0];
      if (!plot) return;
      e.preventDefault();
      const over = plot.over.getBoundingClientRect();
      const at = plot.posToVal(Math.min(Math.max(e.clientX - over.left, 0), over.width), 'x');
      live.current.onView(zoomAround(live.current.view, maxRef.current, at, e.deltaY));
    };
    el.addEventListener('wheel', wheel, { passive: false });
    return () => el.removeEventListener('wheel', wheel);
  }, []);

  const drag = useRef<{ x: number; view: Window } | null>(null);
  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0 || !live.current.view) return;
    drag.current = { x: e.clientX, view: live.current.view };
    (e.target as Element).setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    const plot = plots.current[0];
    if (!d || !plot) return;
    const perPx = (d.view[1] - d.view[0]) / Math.max(1, plot.over.clientWidth);
    live.current.onView(panBy(d.view, maxRef.current, -(e.clientX - d.x) * perPx));
  };
  const onPointerUp = () => {
    drag.current = null;
  };

  const view = props.view;
  const showBar = view !== null && maxX > 0 && (view[1] - view[0]) / maxX < 0.99;
  return (
    <div className="telemetry-chart" data-playhead={typeof props.playheadX === 'number' ? props.playheadX.toFixed(2) : undefined} data-view={view ? `${view[0].toFixed(2)},${view[1].toFixed(2)}` : undefined}>
      <div className="chart-stack" ref={host} onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp} onDoubleClick={() => props.onView(null)}>
        <div className="chart-cursor-label num" ref={cursorEl} aria-hidden />
        {props.panels.map((panel, i) => (
          <div key={panel.display.key} className="chart-panel">
            <div className="chart-panel-head">
              <span className="chart-panel-title" style={{ color: panel.display.color }}>
                {panelTitle(panel.display)}
              </span>
              <span className="chart-panel-value num" ref={(e) => void (valueEls.current[i] = e)} />
              {panel.glitches?.note ? <span className="chart-panel-note">{panel.glitches.note}</span> : null}
            </div>
            <div className="chart-plot" />
          </div>
        ))}
        {props.panels.length > 0 ? <div className="chart-x-title muted">{props.xTitle}</div> : null}
      </div>
      {showBar && view ? <PanBar view={view} maxX={maxX} onView={props.onView} /> : null}
      <div className="chart-hint muted">
        {hintFolded ? (
          <Button variant="ghost" size="sm" onClick={() => setHintFolded(false)}>
            {th('controls')}
          </Button>
        ) : (
          <button type="button" className="chart-hint-text" onClick={() => setHintFolded(true)}>
            {[th('pan'), th('zoom', { key: 'Ctrl' }), th('reset')].join(' | ')}
          </button>
        )}
      </div>
    </div>
  );
}

function PanBar({ view, maxX, onView }: { view: Window; maxX: number; onView(v: Window | null): void }) {
  const bar = useRef<HTMLDivElement | null>(null);
  const drag = useRef<{ x: number; view: Window } | null>(null);
  const last = useRef(0);
  const widthFrac = Math.max((view[1] - view[0]) / maxX, 0.02);
  const leftFrac = Math.min(view[0] / maxX, 1 - widthFrac);
  const move = (e: React.PointerEvent, final: boolean) => {
    const d = drag.current;
    const el = bar.current;
    if (!d || !el) return;
    const now = performance.now();
    if (!final && now - last.current < 33) return;
    last.current = now;
    onView(panBy(d.view, maxX, ((e.clientX - d.x) / el.clientWidth) * maxX));
  };
  return (
    <div
      className="chart-pan-bar"
      ref={bar}
      onPointerDown={(e) => {
        const el = bar.current;
        if (!el || (e.target as Element).classList.contains('chart-pan-thumb')) return;
        const at = ((e.clientX - el.getBoundingClientRect().left) / el.clientWidth) * maxX;
        const w = view[1] - view[0];
        onView(clampWindow([at - w / 2, at + w / 2], maxX));
      }}
    >
      <div
        className="chart-pan-thumb"
        style={{ left: `${leftFrac * 100}%`, width: `max(${widthFrac * 100}%, 20px)` }}
        onPointerDown={(e) => {
          drag.current = { x: e.clientX, view };
          (e.target as Element).setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => move(e, false)}
        onPointerUp={(e) => {
          move(e, true);
          drag.current = null;
        }}
      />
    </div>
  );
}
