// The analysis view's dock: the charts in the main column, the video and the map in the side
// column, each switchable (the charts stay on), collapsible and able to fill the dock, with
// movable dividers; one column on a narrow window; the map may float in its own panel.
import { ChevronDown, ChevronUp, Maximize2, Minimize2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { cx } from '@/components/ui/cx';
import { useT } from '@/lib/i18n/provider';
import { mainAt, readDockLayout, readMapDock, sideAt, sideColumn, tierOf, writeDockLayout, writeMapDock, type DockLayout, type DockPanel, type MapDock } from '@/lib/replay/dock-model';
import { readPanelSettings, writePanelSettings } from '@/lib/replay/video-panel-settings';
import { localArea } from '@/lib/storage';
import { FloatFloor, FloatingPanel, useWindowSize } from './floating-panel';

const SURFACE = 'lap-desktop';
export const VIDEO_SURFACE = 'lap-inline';

export interface LapDockProps {
  charts: ReactNode;
  video: ReactNode;
  map: ReactNode;
  mapBadge?: ReactNode;
  // Beside the video panel's title: the video's own actions (its alignment or sync).
  videoActions?: ReactNode;
  // Under the panels on the page's last line, whichever panel fills or scrolls: the transport.
  foot?: ReactNode;
}

function useDockLayout(tier: 'standard' | 'compact') {
  const [layout, setLayout] = useState<DockLayout>(() => readDockLayout(localArea(), SURFACE, tier));
  useEffect(() => setLayout(readDockLayout(localArea(), SURFACE, tier)), [tier]);
  const change = useCallback(
    (next: DockLayout) => {
      setLayout(next);
      writeDockLayout(localArea(), SURFACE, tier, next);
    },
    [tier],
  );
  return [layout, change] as const;
}

export function LapDock({ charts, video, map, mapBadge, videoActions, foot }: LapDockProps) {
  const t = useT('lapPage');
  const tl = useT('pages.lap');
  const win = useWindowSize();
  const tier = tierOf(win.w);
  const [layout, setLayout] = useDockLayout(tier);
  const [videoOn, setVideoOn] = useState(() => readPanelSettings(localArea(), VIDEO_SURFACE).visible);
  const [mapDock, setMapDockState] = useState<MapDock>(() => readMapDock(localArea(), SURFACE));
  const [fill, setFill] = useState<DockPanel | null>(null);
  const dock = useRef<HTMLDivElement | null>(null);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const stackRef = useRef<HTMLDivElement | null>(null);
  const [sideHeight, setSideHeight] = useState(0);
  const sideRef = useRef<HTMLDivElement | null>(null);
  // The side's height is its whole column's, "Scroll up" and "Scroll down" included: those come
  // when the panels overflow and take height from the scrolled part, and a map collapsed by that
  // would end the overflow, drop the buttons and open again without end.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- after every render: the side column comes and goes with the layout, and the observer follows the one there is
  useEffect(() => {
    const el = sideRef.current?.parentElement;
    if (!el) return;
    const ro = new ResizeObserver(() => setSideHeight(el.clientHeight));
    ro.observe(el);
    setSideHeight(el.clientHeight);
    return () => ro.disconnect();
  });

  // The transport on the page's last line: the floating video and map first stand above it.
  const [floor, setFloor] = useState(0);
  const footRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = footRef.current;
    if (!el) return;
    const measure = () => setFloor(Math.max(0, Math.round(window.innerHeight - el.getBoundingClientRect().top)));
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    window.addEventListener('resize', measure);
    measure();
    return () => {
      ro.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [foot]);

  const switchVideo = (on: boolean) => {
    setVideoOn(on);
    writePanelSettings(localArea(), VIDEO_SURFACE, { ...readPanelSettings(localArea(), VIDEO_SURFACE), visible: on });
    if (!on && fill === 'video') setFill(null);
  };
  const setMapDock = (next: MapDock) => {
    setMapDockState(next);
    writeMapDock(localArea(), SURFACE, next);
    if ((!next.visible || next.floating) && fill === 'map') setFill(null);
  };
  const collapse = (panel: DockPanel) => setLayout({ ...layout, collapsed: { ...layout.collapsed, [panel]: !layout.collapsed[panel] } });
  const oneColumn = tier === 'compact';
  const side = sideColumn({ video: videoOn, map: mapDock.visible, mapFloating: mapDock.floating, collapsed: layout.collapsed, height: oneColumn ? 0 : sideHeight });
  const hasSide = side.video || side.map;
  useWheelScrollsColumn(rootRef, stackRef, oneColumn && !fill);

  const drag = (axis: 'x' | 'y') => (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const host = axis === 'x' ? dock.current : sideRef.current;
    if (!host) return;
    e.preventDefault();
    const box = host.getBoundingClientRect();
    let last = layout;
    const move = (ev: PointerEvent) => {
      const at = axis === 'x' ? (ev.clientX - box.left) / Math.max(1, box.width) : (ev.clientY - box.top) / Math.max(1, box.height);
      last = axis === 'x' ? { ...layout, main: mainAt(at) } : { ...layout, side: sideAt(at) };
      setLayout(last);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  const keys = (axis: 'x' | 'y') => (e: React.KeyboardEvent<HTMLDivElement>) => {
    const step = e.shiftKey ? 0.1 : 0.02;
    const dir = e.key === (axis === 'x' ? 'ArrowLeft' : 'ArrowUp') ? -1 : e.key === (axis === 'x' ? 'ArrowRight' : 'ArrowDown') ? 1 : 0;
    if (dir === 0) return;
    e.preventDefault();
    setLayout(axis === 'x' ? { ...layout, main: mainAt(layout.main + dir * step) } : { ...layout, side: sideAt(layout.side + dir * step) });
  };

  const panel = (id: DockPanel, title: string, body: ReactNode, opts: { collapsed: boolean; badge?: ReactNode; extra?: ReactNode; grow?: number }) => {
    const filled = fill === id;
    return (
      <section
        key={id}
        className={cx('card tile lap-dock-panel', opts.collapsed && !filled && 'collapsed', filled && 'filled')}
        aria-label={title}
        data-panel={id}
        data-collapsed={opts.collapsed && !filled ? 'true' : 'false'}
        style={opts.grow !== undefined && !opts.collapsed && !oneColumn && !filled ? { flex: `${opts.grow} 1 0` } : undefined}
      >
        <DockHead>
          <h3 className="tile-title">{title}</h3>
          {opts.badge}
          <span className="spacer" />
          {opts.extra ? <div className="lap-dock-extra">{opts.extra}</div> : null}
          {filled ? null : (
            <button type="button" className="icon-button" aria-expanded={!opts.collapsed} aria-label={opts.collapsed ? t('expand', { panel: title }) : t('collapse', { panel: title })} title={opts.collapsed ? t('expand', { panel: title }) : t('collapse', { panel: title })} onClick={() => collapse(id)}>
              {opts.collapsed ? <ChevronDown size={14} aria-hidden /> : <ChevronUp size={14} aria-hidden />}
            </button>
          )}
          <button type="button" className="icon-button" aria-pressed={filled} aria-label={filled ? t('restore') : t('fill', { panel: title })} title={filled ? t('restore') : t('fill', { panel: title })} onClick={() => setFill(filled ? null : id)}>
            {filled ? <Minimize2 size={14} aria-hidden /> : <Maximize2 size={14} aria-hidden />}
          </button>
        </DockHead>
        {opts.collapsed && !filled ? null : <div className="lap-dock-body">{body}</div>}
      </section>
    );
  };

  const mapFloat = (
    <button type="button" className="btn btn-ghost btn-size-sm" onClick={() => setMapDock({ ...mapDock, floating: true })}>
      {t('float')}
    </button>
  );
  const chartsPanel = panel('charts', tl('charts'), charts, { collapsed: layout.collapsed.charts });
  const videoPanel = side.video ? panel('video', t('video'), video, { collapsed: layout.collapsed.video, extra: videoActions, grow: side.shared ? layout.side : 1 }) : null;
  const mapPanel = side.map ? panel('map', tl('map'), map, { collapsed: side.mapCollapsed, badge: mapBadge, extra: mapFloat, grow: side.shared ? 1 - layout.side : 1 }) : null;

  let body: ReactNode;
  if (fill) {
    body = <div className="lap-dock-fill">{fill === 'charts' ? chartsPanel : fill === 'video' ? videoPanel : mapPanel}</div>;
  } else if (oneColumn) {
    body = (
      <ScrollColumn className="lap-dock-column one" label={tl('charts')} innerRef={stackRef} steady>
        {chartsPanel}
        {videoPanel}
        {mapPanel}
      </ScrollColumn>
    );
  } else {
    body = (
      <div className="lap-dock-columns" ref={dock} style={{ gridTemplateColumns: hasSide ? columnsOf(layout.main, 8) : 'minmax(0, 1fr)' }}>
        <ScrollColumn className="lap-dock-column main" label={tl('charts')}>
          {chartsPanel}
        </ScrollColumn>
        {hasSide ? (
          <>
            <div className="lap-dock-divider vertical" role="separator" aria-orientation="vertical" aria-label={t('resizeMain')} aria-valuenow={Math.round(layout.main * 100)} aria-valuemin={30} aria-valuemax={82} tabIndex={0} onPointerDown={drag('x')} onKeyDown={keys('x')} />
            <ScrollColumn className="lap-dock-column side" label={t('video')} innerRef={sideRef}>
              {videoPanel}
              {side.shared ? (
                <div className="lap-dock-divider horizontal" role="separator" aria-orientation="horizontal" aria-label={t('resizeSide')} aria-valuenow={Math.round(layout.side * 100)} aria-valuemin={20} aria-valuemax={80} tabIndex={0} onPointerDown={drag('y')} onKeyDown={keys('y')} />
              ) : null}
              {mapPanel}
            </ScrollColumn>
          </>
        ) : null}
      </div>
    );
  }

  return (
    <FloatFloor.Provider value={floor}>
    <div className={cx('lap-dock', oneColumn && 'one-column', fill && 'filling')} data-tier={tier} ref={rootRef}>
      <div className="lap-dock-switches" role="group" aria-label={t('panels')}>
        <button type="button" className="chip" aria-pressed={videoOn} onClick={() => switchVideo(!videoOn)}>
          {t('video')}
        </button>
        <button type="button" className="chip" aria-pressed={mapDock.visible} onClick={() => setMapDock({ ...mapDock, visible: !mapDock.visible })}>
          {tl('map')}
        </button>
      </div>
      {body}
      {foot ? (
        <div className="lap-dock-foot" ref={footRef}>
          {foot}
        </div>
      ) : null}
      {mapDock.visible && mapDock.floating ? (
        <FloatingPanel storageKey="lapMap" title={tl('map')} onDock={() => setMapDock({ ...mapDock, floating: false })}>
          {map}
        </FloatingPanel>
      ) : null}
    </div>
    </FloatFloor.Provider>
  );
}

// A panel's head on one line where it fits; else its extra controls (the video's actions, the
// map's Float) take a line of their own under the title and the panel's buttons, which keep the
// first line whole.
function DockHead({ children }: { children: ReactNode }) {
  const ref = useRef<HTMLElement | null>(null);
  const [full, setFull] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const gapOf = (e: Element) => parseFloat(getComputedStyle(e).columnGap) || 0;
    // What each item takes on one line: the extra controls their own widths, the spacer nothing.
    const width = (c: HTMLElement): number => {
      if (c.classList.contains('spacer')) return 0;
      if (!c.classList.contains('lap-dock-extra')) return c.getBoundingClientRect().width;
      const kids = [...c.children];
      return kids.reduce((w, k) => w + k.getBoundingClientRect().width, 0) + gapOf(c) * Math.max(0, kids.length - 1);
    };
    const check = () => {
      const items = [...el.children] as HTMLElement[];
      const style = getComputedStyle(el);
      const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const need = items.reduce((w, c) => w + width(c), 0) + gapOf(el) * Math.max(0, items.length - 1);
      setFull(need > room + 0.5);
    };
    const sizes = new ResizeObserver(check);
    sizes.observe(el);
    for (const c of el.querySelectorAll(':scope > *, :scope > .lap-dock-extra > *')) sizes.observe(c);
    check();
    return () => sizes.disconnect();
  });
  return (
    <header className="tile-head lap-dock-head" ref={ref} data-full={full ? 'true' : undefined}>
      {children}
    </header>
  );
}

// Two columns on either side of a divider, the first taking `share` of the width. The shares are
// whole thousands of fr: WebKit leaves part of the row empty when the flex factors are fractions.
export function columnsOf(share: number, dividerPx: number): string {
  const first = Math.round(share * 1000);
  return `minmax(0, ${first}fr) ${dividerPx}px minmax(0, ${1000 - first}fr)`;
}

// Where "Scroll down" (dir 1) or "Scroll up" (-1) takes the column: the top of the next panel
// cut by the column's lower (upper) edge, so that it shows whole; null when that panel is taller
// than the column, which then moves by part of what it shows.
export function panelStep(column: HTMLElement, dir: number): number | null {
  const view = column.getBoundingClientRect();
  const panels = Array.from(column.children).filter((c) => c.getBoundingClientRect().height > 0);
  const cut = dir > 0 ? panels.find((c) => c.getBoundingClientRect().bottom > view.bottom + 1) : panels.reverse().find((c) => c.getBoundingClientRect().top < view.top - 1);
  if (!cut) return null;
  const r = cut.getBoundingClientRect();
  if (r.height > column.clientHeight) return null;
  return Math.floor(column.scrollTop + r.top - view.top);
}

// The wheel over the stacked screen scrolls its one column first, wherever it does not zoom a
// chart (with Ctrl or Cmd) or move a floating panel's own content; once the column has no more
// to show that way the event goes on as usual.
function useWheelScrollsColumn(root: React.RefObject<HTMLElement | null>, column: React.RefObject<HTMLElement | null>, on: boolean) {
  useEffect(() => {
    const host = root.current?.parentElement;
    if (!on || !host) return;
    const wheel = (e: WheelEvent) => {
      const c = column.current;
      if (!c || e.ctrlKey || e.metaKey || e.defaultPrevented || Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
      if (e.target instanceof Element && e.target.closest('.floating-panel, .replay-video-panel.floating, [role="dialog"], [role="listbox"], [role="menu"]')) return;
      const dy = e.deltaMode === 1 ? e.deltaY * 16 : e.deltaMode === 2 ? e.deltaY * c.clientHeight : e.deltaY;
      const room = dy > 0 ? c.scrollHeight - c.clientHeight - c.scrollTop : c.scrollTop;
      if (room < 1) return;
      e.preventDefault();
      c.scrollBy({ top: dy });
    };
    host.addEventListener('wheel', wheel, { passive: false });
    return () => host.removeEventListener('wheel', wheel);
  }, [root, column, on]);
}

// A dock column that offers "Scroll up" and "Scroll down" while its content overflows, each
// bringing the next panel whole into view.
// A steady column keeps both buttons' room while either is hidden, so that the column does not
// change its height, and its panels theirs, under a panel just scrolled to.
function ScrollColumn({ className, label, children, innerRef, steady = false }: { className: string; label: string; children: ReactNode; innerRef?: React.MutableRefObject<HTMLDivElement | null>; steady?: boolean }) {
  const t = useT('lapPage');
  const el = useRef<HTMLDivElement | null>(null);
  const [over, setOver] = useState({ up: false, down: false });
  const measure = useCallback(() => {
    const e = el.current;
    if (!e) return;
    const up = e.scrollTop > 1;
    const down = e.scrollTop + e.clientHeight < e.scrollHeight - 1;
    setOver((o) => (o.up === up && o.down === down ? o : { up, down }));
  }, []);
  useEffect(() => {
    const e = el.current;
    if (!e) return;
    const ro = new ResizeObserver(measure);
    ro.observe(e);
    for (const c of Array.from(e.children)) ro.observe(c);
    measure();
    return () => ro.disconnect();
  });
  const by = (dir: number) => {
    const e = el.current;
    if (!e) return;
    const to = panelStep(e, dir);
    e.scrollTo({ top: to ?? e.scrollTop + dir * 0.6 * e.clientHeight, behavior: 'smooth' });
  };
  return (
    <div className="lap-dock-column-wrap">
      {over.up || steady ? (
        <button type="button" className="btn btn-ghost btn-size-sm lap-dock-scroll up" hidden={!over.up} onClick={() => by(-1)}>
          {t('scrollUp')}
        </button>
      ) : null}
      <div
        className={className}
        aria-label={label}
        ref={(e) => {
          el.current = e;
          if (innerRef) innerRef.current = e;
        }}
        onScroll={measure}
      >
        {children}
      </div>
      {over.down || steady ? (
        <button type="button" className="btn btn-ghost btn-size-sm lap-dock-scroll down" hidden={!over.down} onClick={() => by(1)}>
          {t('scrollDown')}
        </button>
      ) : null}
    </div>
  );
}
