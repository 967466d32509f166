// The right-hand panel columns: which panels a screen offers, which are open, their columns.
import { Maximize2, MessageSquareText, SquarePen, X } from 'lucide-react';
import { useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { useGroupRef } from 'react-resizable-panels';
import { ClearConversationButton } from '@/components/assistant/clear-button';
import { Panel, PanelDivider, PanelGroup } from '@/components/ui/resizable';
import { cx } from '@/components/ui/cx';
import { useT } from '@/lib/i18n/provider';
import { COLUMN_MAX, COLUMN_MIN, type ColumnWidths, type PanelId } from '@/frame/page-settings';
import type { ScreenKind } from '@/frame/routes';

export interface PanelInfo {
  id: PanelId;
  column: 'a' | 'b';
  offeredOn: readonly ScreenKind[] | 'all';
  ai: boolean;
}

export const PANELS: readonly PanelInfo[] = [
  { id: 'laps', column: 'a', offeredOn: ['session', 'lap'], ai: false },
  { id: 'sectors', column: 'a', offeredOn: ['lap'], ai: false },
  { id: 'assistant', column: 'b', offeredOn: 'all', ai: false },
  { id: 'summary', column: 'b', offeredOn: ['session', 'lap'], ai: true },
  { id: 'corners', column: 'b', offeredOn: ['lap'], ai: true },
  { id: 'health', column: 'b', offeredOn: ['session', 'lap'], ai: true },
];

export function offered(info: PanelInfo, kind: ScreenKind): boolean {
  return info.offeredOn === 'all' || info.offeredOn.includes(kind);
}

// A panel other than the assistant is available only while the screen has a slot for it.
export function availablePanels(kind: ScreenKind, registered: ReadonlySet<PanelId>): Set<PanelId> {
  const out = new Set<PanelId>();
  for (const p of PANELS) if (offered(p, kind) && (p.id === 'assistant' || registered.has(p.id))) out.add(p.id);
  return out;
}

// On a change of screen kind, the stored set of the new kind, kept to what that kind offers.
export function openSetForKind(stored: readonly PanelId[], kind: ScreenKind): PanelId[] {
  return stored.filter((id) => {
    const info = PANELS.find((p) => p.id === id);
    return info !== undefined && offered(info, kind);
  });
}

// Below this width (in rem of the interface text) a page no longer reads: tiles stack as far
// as they can and their grids start to scroll sideways.
export const PAGE_MIN_REM = 32;
// A column's divider beside it.
const DIVIDER = 6;

function columnsShown(open: readonly PanelId[], available: ReadonlySet<PanelId>): ('a' | 'b')[] {
  return (['a', 'b'] as const).filter((c) => PANELS.some((p) => p.column === c && open.includes(p.id) && available.has(p.id)));
}

// When both columns would leave the page narrower than `pageMin` in a page area of `room`
// pixels, the column that gives way: the one whose panels were opened first (`open` lists them
// in the order they were opened), so the one the driver just opened is the one shown. The page
// keeps the given-way column's panels open and shows it again once there is room.
export function columnGivingWay(open: readonly PanelId[], available: ReadonlySet<PanelId>, widths: ColumnWidths, room: number, pageMin: number): 'a' | 'b' | null {
  if (columnsShown(open, available).length < 2 || room <= 0) return null;
  if (room - (widths.a + DIVIDER) - (widths.b + DIVIDER) >= pageMin) return null;
  const last = (c: 'a' | 'b') => Math.max(...open.map((id, i) => (PANELS.find((p) => p.id === id)?.column === c && available.has(id) ? i : -1)));
  return last('a') < last('b') ? 'a' : 'b';
}

// Whether the one column left lies over the page rather than beside it: beside it, it would
// leave the page narrower than `pageMin` (a small window at a large text size).
export function columnLiesOver(open: readonly PanelId[], available: ReadonlySet<PanelId>, widths: ColumnWidths, room: number, pageMin: number): boolean {
  const shown = columnsShown(open, available);
  return shown.length === 1 && room > 0 && room - (widths[shown[0]!] + DIVIDER) < pageMin;
}

// The widest a column may be dragged to: the page beside it keeps `pageMin` pixels, never less
// than the least width a column has.
export function columnMaxWidth(column: 'a' | 'b', shown: readonly ('a' | 'b')[], widths: ColumnWidths, room: number, pageMin: number, over = false): number {
  if (room <= 0) return COLUMN_MAX;
  // Over the page, a column takes no room from it.
  if (over) return Math.max(COLUMN_MIN, Math.min(COLUMN_MAX, Math.floor(room - DIVIDER)));
  const others = shown.filter((c) => c !== column).reduce((sum, c) => sum + widths[c] + DIVIDER, 0);
  return Math.max(COLUMN_MIN, Math.min(COLUMN_MAX, Math.floor(room - pageMin - others - DIVIDER)));
}

// Sizes when one panel of n is expanded: that one takes what the others leave at 20% each.
export function expandedLayout(ids: readonly string[], expanded: string): Record<string, number> {
  const layout: Record<string, number> = {};
  const big = Math.max(20, 100 - 20 * (ids.length - 1));
  for (const id of ids) layout[id] = id === expanded ? big : 20;
  return layout;
}

export function equalLayout(ids: readonly string[]): Record<string, number> {
  const layout: Record<string, number> = {};
  for (const id of ids) layout[id] = 100 / ids.length;
  return layout;
}

interface ColumnProps {
  ids: PanelId[];
  width: number;
  closing: boolean;
  over: boolean;
  onClose(id: PanelId): void;
  slotRef(id: PanelId): (el: HTMLElement | null) => void;
}

function Column({ ids, width, closing, over, onClose, slotRef }: ColumnProps) {
  const t = useT('desktop.windowRow');
  const ta = useT('desktop.assistant');
  const groupRef = useGroupRef();
  const [expanded, setExpanded] = useState<string | null>(null);
  const toggleExpand = (id: string) => {
    const next = expanded === id ? null : id;
    setExpanded(next);
    groupRef.current?.setLayout(next ? expandedLayout(ids, next) : equalLayout(ids));
  };
  return (
    <aside className={cx('right-column panel', closing && 'right-column-closing', over && 'right-column-over')} style={{ width }} data-state={closing ? 'closing' : 'open'}>
      <PanelGroup orientation="vertical" groupRef={groupRef} key={ids.join(',')}>
        {ids.flatMap((id, i) => {
          const title = t(`panels.${id}`);
          const panel = (
            <Panel key={id} id={id} minSize="20%" defaultSize={`${100 / ids.length}%`} className="right-panel">
              <header className="right-panel-head">
                {id === 'assistant' ? (
                  <>
                    <MessageSquareText size={14} strokeWidth={1.75} aria-hidden />
                    <span className="right-panel-title">{ta('title')}</span>
                    <span role="tablist" className="right-panel-tabs">
                      <span role="tab" aria-selected="true" className="right-panel-tab">
                        {ta('chat')}
                      </span>
                    </span>
                    <span className="right-panel-spacer" />
                    <button type="button" className="chrome-button chrome-button-small" disabled aria-label={ta('newConversation')} title={ta('newConversation')}>
                      <SquarePen size={12} aria-hidden />
                    </button>
                    <ClearConversationButton label={ta('clearConversation')} />
                  </>
                ) : (
                  <span className="right-panel-title">{title}</span>
                )}
                {id === 'assistant' ? null : <span className="right-panel-spacer" />}
                {ids.length > 1 ? (
                  <button
                    type="button"
                    className="chrome-button chrome-button-small"
                    aria-label={expanded === id ? t('restorePanels') : t('expandPanel', { panel: title })}
                    title={expanded === id ? t('restorePanels') : t('expandPanel', { panel: title })}
                    onClick={() => toggleExpand(id)}
                  >
                    <Maximize2 size={12} aria-hidden />
                  </button>
                ) : null}
                <button
                  type="button"
                  className="chrome-button chrome-button-small"
                  aria-label={id === 'assistant' ? ta('close') : t('closePanel', { panel: title })}
                  title={id === 'assistant' ? ta('close') : t('closePanel', { panel: title })}
                  onClick={() => onClose(id)}
                >
                  <X size={13} aria-hidden />
                </button>
              </header>
              <div className="right-panel-body" ref={slotRef(id)} />
            </Panel>
          );
          return i === 0 ? [panel] : [<PanelDivider key={`${id}-divider`} className="right-panel-divider" />, panel];
        })}
      </PanelGroup>
    </aside>
  );
}

export function ColumnDivider({ width, max, over = false, onWidth }: { width: number; max: number; over?: boolean; onWidth(width: number, store: boolean): void }) {
  const t = useT('desktop.windowRow');
  const drag = useRef<{ x: number; start: number; width: number } | null>(null);
  const clamp = (w: number) => Math.round(Math.min(max, Math.max(COLUMN_MIN, w)));
  return (
    <div
      className={cx('column-divider', over && 'column-divider-over')}
      style={over ? { right: width } : undefined}
      role="separator"
      aria-orientation="vertical"
      aria-label={t('resizeColumn')}
      aria-valuemin={COLUMN_MIN}
      aria-valuemax={max}
      aria-valuenow={width}
      tabIndex={0}
      onPointerDown={(e: PointerEvent<HTMLDivElement>) => {
        e.preventDefault();
        e.currentTarget.setPointerCapture(e.pointerId);
        drag.current = { x: e.clientX, start: width, width };
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d) return;
        // The column lies right of its divider: dragging left widens it.
        d.width = clamp(d.start - (e.clientX - d.x));
        onWidth(d.width, false);
      }}
      onPointerUp={() => {
        const d = drag.current;
        drag.current = null;
        if (d) onWidth(d.width, true);
      }}
      onKeyDown={(e: KeyboardEvent<HTMLDivElement>) => {
        const next = e.key === 'ArrowLeft' ? width + 16 : e.key === 'ArrowRight' ? width - 16 : e.key === 'Home' ? COLUMN_MIN : e.key === 'End' ? max : null;
        if (next === null) return;
        e.preventDefault();
        onWidth(clamp(next), true);
      }}
    />
  );
}

export interface RightColumnsProps {
  open: readonly PanelId[];
  available: ReadonlySet<PanelId>;
  widths: ColumnWidths;
  closing: ReadonlySet<'a' | 'b'>;
  onWidths(w: ColumnWidths, store: boolean): void;
  onClose(id: PanelId): void;
  slotRef(id: PanelId): (el: HTMLElement | null) => void;
  lastShown: Record<'a' | 'b', PanelId[]>;
  // The page area's width and the page's least width, in pixels.
  room: number;
  pageMin: number;
  // The one column shown lies over the page.
  over: boolean;
}

export function RightColumns({ open, available, widths, closing, onWidths, onClose, slotRef, lastShown, room, pageMin, over }: RightColumnsProps) {
  const columns: ('a' | 'b')[] = ['a', 'b'];
  const present = columnsShown(open, available);
  return (
    <>
      {columns.map((c) => {
        const shown = PANELS.filter((p) => p.column === c && open.includes(p.id) && available.has(p.id)).map((p) => p.id);
        const ids = shown.length > 0 ? shown : closing.has(c) ? lastShown[c] : [];
        if (ids.length === 0) return null;
        return [
          <ColumnDivider key={`${c}-divider`} width={widths[c]} max={columnMaxWidth(c, present, widths, room, pageMin, over)} over={over} onWidth={(w, store) => onWidths({ ...widths, [c]: w }, store)} />,
          <Column key={c} ids={ids} width={widths[c]} closing={shown.length === 0} over={over} onClose={onClose} slotRef={slotRef} />,
        ];
      })}
    </>
  );
}
