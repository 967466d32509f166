// The application frame: always on screen, it owns the routes, the rail, the chrome, the
// right-hand columns and the page area; it switches the language in place and reloads the page
// when the formats change.
import * as Tooltip from '@radix-ui/react-tooltip';
import { StrictMode, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { createRoot } from 'react-dom/client';
import { FrameContext, reloadPage, useHolders, type FrameApi } from '@/frame/frame-context';
import {
  storeColumnWidths,
  storeOpenPanels,
  storeRailCollapsed,
  storeRailWidth,
  storedColumnWidths,
  storedOpenPanels,
  storedRailCollapsed,
  storedRailWidth,
  storedTheme,
  storedTutorial,
  watchTheme,
  storeTutorial,
  type ColumnWidths,
  type PanelId,
  type Theme,
} from '@/frame/page-settings';
import { RouterProvider, useRouter } from '@/frame/router';
import { entranceKey, screenKind } from '@/frame/routes';
import { invoke, useEvent } from '@/lib/backend/commands';
import { transport } from '@/lib/backend/transport';
import type { DisplayFormats } from '@/lib/backend/types';
import { readDisplayFormats } from '@/lib/i18n/display-formats';
import { chooseLanguage, type Language } from '@/lib/i18n/catalogue';
import { I18nProvider, useFormats, useLanguage, useSwitchLanguage } from '@/lib/i18n/provider';
import { ChromeRow, NavCluster } from './chrome';
import { Rail, RailPeek } from './rail';
import { PAGE_MIN_REM, PANELS, RightColumns, availablePanels, columnGivingWay, columnLiesOver, openSetForKind } from './right-area';
import { ScreenHost } from './screens';
import { TitleTips } from './title-tips';
import { useHistoryInput } from './use-history-input';
import { installDragRegions } from './window-actions';
import { AssistantPanel } from '@/components/assistant/panel';
import { AgeQuestion } from './age-question';
import { PageReopenedNotice } from './page-reopened';

const NARROW = 959;

function languageOf(payload: unknown): unknown {
  if (payload && typeof payload === 'object') return (payload as { language?: unknown; choice?: unknown }).language ?? (payload as { choice?: unknown }).choice;
  return payload;
}

function preferredLanguages(): readonly string[] {
  return typeof navigator === 'undefined' ? [] : (navigator.languages ?? [navigator.language]);
}

// Switches to a language the back end announces when it is not the page's, and reloads for
// other formats, also for a change made while the page was starting (read back once the
// registration holds).
function useFollowChanges(language: Language, formats: DisplayFormats) {
  const switchLanguage = useSwitchLanguage();
  const announced = (value: unknown) => chooseLanguage(languageOf(value), preferredLanguages());
  const formatsDiffer = (value: unknown) => {
    const f = readDisplayFormats(value);
    return f.dateFormat !== formats.dateFormat || f.timeFormat !== formats.timeFormat;
  };
  useEvent(
    'language-changed',
    (payload) => {
      if (announced(payload) !== language) switchLanguage(announced(payload));
    },
    () => {
      invoke<{ choice?: unknown }>('language_state').then(
        (state) => {
          if (state && typeof state === 'object' && typeof state.choice === 'string' && announced(state.choice) !== language) switchLanguage(announced(state.choice));
        },
        () => {},
      );
    },
  );
  useEvent(
    'formats-changed',
    (payload) => {
      if (payload && typeof payload === 'object' && formatsDiffer(payload)) reloadPage();
    },
    () => {
      invoke('formats_state').then(
        (state) => {
          if (state && typeof state === 'object' && formatsDiffer(state)) reloadPage();
        },
        () => {},
      );
    },
  );
}

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return width;
}

// The page area's width and the page's least readable width, both in pixels; measured before
// the first paint, so a column that must give way never shows for a frame, and again when the
// window, the rail or the interface text size changes.
function usePageRoom(area: RefObject<HTMLElement | null>): { room: number; pageMin: number } {
  const [room, setRoom] = useState(0);
  const [rem, setRem] = useState(16);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const root = document.documentElement;
    const measure = () => {
      setRoom(el.getBoundingClientRect().width);
      setRem(parseFloat(getComputedStyle(root).fontSize) || 16);
    };
    measure();
    const sizes = new ResizeObserver(measure);
    sizes.observe(el);
    const text = new MutationObserver(measure);
    text.observe(root, { attributes: true, attributeFilter: ['data-text-size'] });
    return () => {
      sizes.disconnect();
      text.disconnect();
    };
  }, [area]);
  return { room, pageMin: PAGE_MIN_REM * rem };
}

function useTutorialQuery() {
  const { location } = useRouter();
  useEffect(() => {
    if (new URLSearchParams(location.query).get('demo') === 'true') {
      const state = storedTutorial();
      if (!state.isDemoMode) storeTutorial({ ...state, isDemoMode: true });
    }
  }, [location.query]);
}

function Frame() {
  const language = useLanguage();
  const formats = useFormats();
  const router = useRouter();
  const route = router.match?.name ?? null;
  const kind = screenKind(route);
  const platform = transport().platform;
  const onMac = platform === 'macos';
  const width = useWindowWidth();

  const [theme, setTheme] = useState<Theme>(storedTheme);
  const [railStored, setRailStored] = useState(storedRailCollapsed);
  const [railWidth, setRailWidth] = useState(storedRailWidth);
  const [peek, setPeek] = useState(false);
  const collapsed = railStored || width <= NARROW;

  const [openByKind, setOpenByKind] = useState<{ kind: typeof kind; open: PanelId[] }>(() => ({ kind, open: storedOpenPanels(kind) }));
  const [widths, setWidths] = useState<ColumnWidths>(storedColumnWidths);
  const [closing, setClosing] = useState<Set<'a' | 'b'>>(new Set());
  const lastShown = useRef<Record<'a' | 'b', PanelId[]>>({ a: [], b: [] });
  const [registered, setRegistered] = useState<Map<PanelId, number>>(new Map());
  const [slots, setSlots] = useState<Partial<Record<PanelId, HTMLElement | null>>>({});
  const [titleSlot, setTitleSlot] = useState<HTMLDivElement | null>(null);
  const [controlsSlot, setControlsSlot] = useState<HTMLDivElement | null>(null);
  const [immersiveCount, holdImmersive] = useHolders();
  const immersive = immersiveCount > 0;

  useFollowChanges(language, formats);
  useHistoryInput(router);
  useTutorialQuery();
  useEffect(() => installDragRegions(), []);
  useEffect(() => watchTheme(setTheme), []);

  // A change of screen kind loads that kind's stored panels, keeping those it also offers.
  useEffect(() => {
    setOpenByKind((current) => {
      if (current.kind === kind) return current;
      const merged = [...new Set([...storedOpenPanels(kind), ...openSetForKind(current.open, kind)])];
      storeOpenPanels(kind, merged);
      return { kind, open: merged };
    });
  }, [kind]);
  const open = openByKind.kind === kind ? openByKind.open : storedOpenPanels(kind);

  const registeredSet = useMemo(() => new Set([...registered.entries()].filter(([, n]) => n > 0).map(([id]) => id)), [registered]);
  const available = useMemo(() => availablePanels(kind, registeredSet), [kind, registeredSet]);

  // In a narrow page area one column gives way to the page: its panels stay open, out of sight
  // and unpressed in the chrome, until there is room again or its button is pressed. A column
  // that alone would still squeeze the page lies over it instead.
  const areaRef = useRef<HTMLDivElement>(null);
  const { room, pageMin } = usePageRoom(areaRef);
  const givesWay = columnGivingWay(open, available, widths, room, pageMin);
  const shownOpen = givesWay ? open.filter((id) => PANELS.find((p) => p.id === id)?.column !== givesWay) : open;
  const over = columnLiesOver(shownOpen, available, widths, room, pageMin);

  for (const c of ['a', 'b'] as const) {
    const shown = PANELS.filter((p) => p.column === c && shownOpen.includes(p.id) && available.has(p.id)).map((p) => p.id);
    if (shown.length > 0) lastShown.current[c] = shown;
  }

  const setOpen = (next: PanelId[]) => {
    storeOpenPanels(kind, next);
    setOpenByKind({ kind, open: next });
  };

  const toggle = (id: PanelId) => {
    const info = PANELS.find((p) => p.id === id)!;
    if (open.includes(id) && available.has(id) && !shownOpen.includes(id)) {
      // A panel whose column gave way comes back as the one opened last: the other column
      // gives way in its place.
      setOpen([...open.filter((p) => p !== id), id]);
    } else if (open.includes(id) && available.has(id)) {
      const rest = open.filter((p) => p !== id);
      const columnLeft = PANELS.some((p) => p.column === info.column && rest.includes(p.id) && available.has(p.id));
      // The column that gave way takes the room at once, so the closing one does not fade
      // beside it.
      if (!columnLeft && !givesWay) {
        setClosing((s) => new Set(s).add(info.column));
        setTimeout(
          () =>
            setClosing((s) => {
              const n = new Set(s);
              n.delete(info.column);
              return n;
            }),
          120,
        );
      }
      setOpen(rest);
    } else if (available.has(id)) {
      setOpen([...open.filter((p) => p !== id), id]);
    }
  };

  // One stable ref callback per panel, so React does not detach and attach the slot on
  // every render.
  const slotRefs = useMemo(() => {
    const refs = {} as Record<PanelId, (el: HTMLElement | null) => void>;
    for (const p of PANELS) refs[p.id] = (el) => setSlots((s) => (s[p.id] === el ? s : { ...s, [p.id]: el }));
    return refs;
  }, []);
  const slotRef = useCallback((id: PanelId) => slotRefs[id], [slotRefs]);

  const frameApi = useMemo<FrameApi>(
    () => ({
      titleSlot,
      controlsSlot,
      panelSlots: slots,
      registerPanel: (id) => {
        setRegistered((m) => new Map(m).set(id, (m.get(id) ?? 0) + 1));
        return () => setRegistered((m) => new Map(m).set(id, Math.max(0, (m.get(id) ?? 1) - 1)));
      },
      holdImmersive,
    }),
    [titleSlot, controlsSlot, slots, holdImmersive],
  );

  // Ctrl+, (Cmd+, on macOS) opens Settings.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = onMac ? e.metaKey : e.ctrlKey;
      if (e.key === ',' && mod && !e.shiftKey && !e.altKey && !e.repeat && route !== 'settings') {
        e.preventDefault();
        router.navigate('/settings');
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onMac, route, router]);

  const railPx = collapsed ? null : railWidth;
  const inset = collapsed ? (onMac ? 128 : 64) : 12;
  const windowControls = platform !== 'macos';

  return (
    <FrameContext.Provider value={frameApi}>
      <AssistantPanel path={router.location.path} />
      <AgeQuestion />
      <div className="frame" data-platform={platform} data-rail={collapsed ? 'collapsed' : 'expanded'} style={railPx ? { ['--rail-width' as string]: `${railPx}px` } : undefined}>
        {/* The system web view draws titles itself on macOS only. */}
        {onMac ? null : <TitleTips />}
        <Rail
          collapsed={collapsed}
          width={railWidth}
          route={route}
          onWidth={(w, store) => {
            setRailWidth(w);
            if (store) storeRailWidth(w);
          }}
        />
        <NavCluster
          left={onMac ? 72 : 8}
          collapsed={collapsed}
          onCollapse={() => {
            setPeek(false);
            const next = !collapsed;
            setRailStored(next);
            storeRailCollapsed(next);
          }}
          onPeek={() => setPeek(true)}
        />
        {peek && collapsed ? <RailPeek route={route} onLeave={() => setPeek(false)} /> : null}
        <div className="main">
          <ChromeRow
            inset={inset}
            onMac={onMac}
            immersive={immersive}
            open={shownOpen}
            available={available}
            onToggle={toggle}
            theme={theme}
            onTheme={setTheme}
            titleRef={setTitleSlot}
            controlsRef={setControlsSlot}
            windowControls={windowControls}
          />
          <div className="page-area" ref={areaRef}>
            <main className="page page-in" key={entranceKey(router.location.path)}>
              <ScreenHost match={router.match} />
            </main>
            <PageReopenedNotice />
            {immersive ? null : (
              <RightColumns
                open={shownOpen}
                available={available}
                widths={widths}
                room={room}
                pageMin={pageMin}
                over={over}
                closing={closing}
                lastShown={lastShown.current}
                onWidths={(w, store) => {
                  setWidths(w);
                  if (store) storeColumnWidths(w);
                }}
                onClose={toggle}
                slotRef={slotRef}
              />
            )}
          </div>
        </div>
      </div>
    </FrameContext.Provider>
  );
}

// The back end hears of the language the page shows, at start-up and after every switch in
// place: the cloud's requests and messages follow it.
function tellLanguage(language: Language): void {
  void invoke('report_language', { language }).catch(() => {});
}

// The entry point of the frame module: renders the frame into the root element.
export function mount(root: HTMLElement, language: string | null, formats: DisplayFormats | null): void {
  const chosen = chooseLanguage(language, preferredLanguages());
  document.documentElement.lang = chosen;
  const shown = formats ?? readDisplayFormats(null);
  createRoot(root).render(
    <StrictMode>
      <I18nProvider language={chosen} formats={shown} onSwitch={tellLanguage}>
        <Tooltip.Provider delayDuration={350} skipDelayDuration={150}>
          <RouterProvider>
            <Frame />
          </RouterProvider>
        </Tooltip.Provider>
      </I18nProvider>
    </StrictMode>,
  );
  tellLanguage(chosen);
}
