// The analysis dock's remembered layout: which panels are collapsed, where the dividers stand,
// and whether the map shows and floats. A stored value that does not read as expected takes
// its default, field by field, so a bad value never breaks the page.
import { readAcceptedJson, writeJsonTo } from '@/lib/storage';

export type DockPanel = 'charts' | 'video' | 'map';
export type Tier = 'standard' | 'compact';

export interface DockLayout {
  collapsed: Record<DockPanel, boolean>;
  // The main column's share of the dock's width.
  main: number;
  // The video's share of the side column's height when it holds the video and the map.
  side: number;
}

export const DOCK_DEFAULTS: DockLayout = { collapsed: { charts: false, video: false, map: false }, main: 0.55, side: 0.5 };
export const MAIN_RANGE = [0.3, 0.82] as const;
export const SIDE_RANGE = [0.2, 0.8] as const;
// Dividers are kept only inside this range.
const STORED_RANGE = [0.1, 0.9] as const;
// Below this window width the dock stacks its panels in one column.
export const ONE_COLUMN_BELOW = 1100;
// A side column shorter than this shows the map collapsed under the video.
export const SIDE_SHARED_MIN = 420;

export const panelsKey = (surface: string, tier: Tier) => `velmora.panels.${surface}.${tier}`;
export const mapDockKey = (surface: string) => `velmora.mapDock.${surface}.map`;

export const tierOf = (width: number): Tier => (width < ONE_COLUMN_BELOW ? 'compact' : 'standard');

const clamp = (v: number, [lo, hi]: readonly [number, number]) => Math.min(hi, Math.max(lo, v));
const divider = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) && v >= STORED_RANGE[0] && v <= STORED_RANGE[1] ? v : fallback);
const flag = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback);

export function acceptDockLayout(value: unknown): DockLayout {
  const v = value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const c = v.collapsed && typeof v.collapsed === 'object' ? (v.collapsed as Record<string, unknown>) : {};
  const d = DOCK_DEFAULTS;
  return {
    collapsed: { charts: flag(c.charts, d.collapsed.charts), video: flag(c.video, d.collapsed.video), map: flag(c.map, d.collapsed.map) },
    main: clamp(divider(v.main, d.main), MAIN_RANGE),
    side: clamp(divider(v.side, d.side), SIDE_RANGE),
  };
}

export function readDockLayout(storage: Pick<Storage, 'getItem'> | null, surface: string, tier: Tier): DockLayout {
  return readAcceptedJson(storage, panelsKey(surface, tier), acceptDockLayout);
}

export function writeDockLayout(storage: Pick<Storage, 'setItem'> | null, surface: string, tier: Tier, layout: DockLayout): void {
  writeJsonTo(storage, panelsKey(surface, tier), { collapsed: layout.collapsed, main: clamp(layout.main, MAIN_RANGE), side: clamp(layout.side, SIDE_RANGE) });
}

export interface MapDock {
  visible: boolean;
  floating: boolean;
}

export const MAP_DOCK_DEFAULTS: MapDock = { visible: true, floating: false };

export function acceptMapDock(value: unknown): MapDock {
  const v = value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  return { visible: flag(v.visible, MAP_DOCK_DEFAULTS.visible), floating: flag(v.floating, MAP_DOCK_DEFAULTS.floating) };
}

export function readMapDock(storage: Pick<Storage, 'getItem'> | null, surface: string): MapDock {
  return readAcceptedJson(storage, mapDockKey(surface), acceptMapDock);
}

export function writeMapDock(storage: Pick<Storage, 'setItem'> | null, surface: string, dock: MapDock): void {
  writeJsonTo(storage, mapDockKey(surface), dock);
}

// A divider dragged to `at` (0..1 of the column) is held inside its range.
export const mainAt = (at: number) => clamp(at, MAIN_RANGE);
export const sideAt = (at: number) => clamp(at, SIDE_RANGE);

// What the side column shows: the video and the map each when switched on and docked; the map
// is collapsed when it has to share a column shorter than SIDE_SHARED_MIN.
export function sideColumn(input: { video: boolean; map: boolean; mapFloating: boolean; collapsed: Record<DockPanel, boolean>; height: number }): { video: boolean; map: boolean; mapCollapsed: boolean; shared: boolean } {
  const map = input.map && !input.mapFloating;
  const shared = input.video && map;
  const mapCollapsed = input.collapsed.map || (shared && !input.collapsed.video && input.height > 0 && input.height < SIDE_SHARED_MIN);
  return { video: input.video, map, mapCollapsed, shared: shared && !mapCollapsed && !input.collapsed.video };
}
