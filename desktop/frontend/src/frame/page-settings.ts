// Page-local settings kept in the web view's storage.
import { readIntInRange, readJson, readOneOf, readText, writeText } from '@/lib/storage';
import type { ScreenKind } from './routes';

export const THEMES = ['dark', 'midnight', 'paper', 'daylight', 'slate'] as const;
export type Theme = (typeof THEMES)[number];
export const THEME_SWATCHES: Record<Theme, string> = {
  dark: '#0a0a0a',
  midnight: '#0a0f1a',
  paper: '#f5f0e8',
  daylight: '#fafafa',
  slate: '#e8eaed',
};

export const TEXT_SIZES = ['90', '100', '110', '125', '150'] as const;

export const THEME_KEY = 'velmora-theme';
export const TEXT_SIZE_KEY = 'velmora.textSize';
export const RAIL_COLLAPSED_KEY = 'velmora:desktop-sidebar-collapsed';
export const RAIL_WIDTH_KEY = 'velmora:desktop-sidebar-width';
export const RIGHT_WIDTHS_KEY = 'velmora.rightArea.widths';
export const rightOpenKey = (kind: ScreenKind) => `velmora.rightArea.open.${kind}`;

export const RAIL_MIN = 176;
export const RAIL_MAX = 320;
export const COLUMN_MIN = 200;
export const COLUMN_MAX = 480;

export function storedTheme(): Theme {
  return readOneOf(THEME_KEY, THEMES, 'dark');
}

export function applyTheme(theme: Theme): void {
  document.documentElement.setAttribute('data-theme', theme);
}

// Calls `onChange` whenever the page's theme changes, from any control that sets it; the
// release stops watching.
export function watchTheme(onChange: (theme: Theme) => void): () => void {
  const root = document.documentElement;
  const observer = new MutationObserver(() => {
    const value = root.getAttribute('data-theme');
    if ((THEMES as readonly string[]).includes(value ?? '')) onChange(value as Theme);
  });
  observer.observe(root, { attributes: true, attributeFilter: ['data-theme'] });
  return () => observer.disconnect();
}

export function storedTextSize(): string {
  return readOneOf(TEXT_SIZE_KEY, TEXT_SIZES, '100');
}

export function storedRailCollapsed(): boolean {
  return readText(RAIL_COLLAPSED_KEY) === '1';
}

export function storeRailCollapsed(collapsed: boolean): void {
  writeText(RAIL_COLLAPSED_KEY, collapsed ? '1' : '0');
}

export function storedRailWidth(): number {
  return readIntInRange(RAIL_WIDTH_KEY, RAIL_MIN, RAIL_MAX, RAIL_MIN);
}

export function storeRailWidth(width: number): void {
  writeText(RAIL_WIDTH_KEY, String(width));
}

export const PANEL_IDS = ['laps', 'sectors', 'assistant', 'summary', 'corners', 'health'] as const;
export type PanelId = (typeof PANEL_IDS)[number];

// In the order they were opened: in a narrow window the column opened last is the one shown.
export function storedOpenPanels(kind: ScreenKind): PanelId[] {
  const value = readJson(rightOpenKey(kind));
  if (!Array.isArray(value)) return [];
  return [...new Set(value.filter((id): id is PanelId => (PANEL_IDS as readonly unknown[]).includes(id)))];
}

export function storeOpenPanels(kind: ScreenKind, open: readonly PanelId[]): void {
  writeText(rightOpenKey(kind), JSON.stringify(open));
}

export interface ColumnWidths {
  a: number;
  b: number;
}

const inColumnRange = (v: unknown, fallback: number) =>
  typeof v === 'number' && Number.isFinite(v) && v >= COLUMN_MIN && v <= COLUMN_MAX ? v : fallback;

export function storedColumnWidths(): ColumnWidths {
  const value = readJson(RIGHT_WIDTHS_KEY) as Partial<ColumnWidths> | undefined;
  return { a: inColumnRange(value?.a, 300), b: inColumnRange(value?.b, 300) };
}

export function storeColumnWidths(widths: ColumnWidths): void {
  writeText(RIGHT_WIDTHS_KEY, JSON.stringify(widths));
}

export const TUTORIAL_KEY = 'velmora_tutorial_state';

export interface TutorialState {
  isDemoMode: boolean;
  tourActive: boolean;
  currentPhase: number;
  currentStep: number;
  completed: boolean;
}

export const TUTORIAL_DEFAULT: TutorialState = { isDemoMode: false, tourActive: false, currentPhase: 1, currentStep: 0, completed: false };

export function storedTutorial(): TutorialState {
  const v = readJson(TUTORIAL_KEY) as Partial<TutorialState> | undefined;
  if (!v || typeof v !== 'object') return { ...TUTORIAL_DEFAULT };
  const phase = Number.isInteger(v.currentPhase) && v.currentPhase! >= 1 && v.currentPhase! <= 5 ? v.currentPhase! : 1;
  return {
    isDemoMode: v.isDemoMode === true,
    tourActive: v.tourActive === true,
    currentPhase: phase,
    currentStep: Number.isInteger(v.currentStep) && v.currentStep! >= 0 ? v.currentStep! : 0,
    completed: v.completed === true,
  };
}

export function storeTutorial(state: TutorialState): void {
  writeText(TUTORIAL_KEY, JSON.stringify(state));
}
