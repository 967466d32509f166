// The window chrome: the 40-pixel row under the transparent title bar, and the window controls
// where the platform draws none of its own.
import { ChevronDown, ListOrdered, Minus, PanelLeftClose, PanelLeftOpen, Sparkles, Square, SplitSquareHorizontal, X, MessageSquareText, ArrowLeft, ArrowRight } from 'lucide-react';
import { useCallback, useLayoutEffect, useState, type Ref } from 'react';
import { Menu } from '@/components/ui/menu';
import { cx } from '@/components/ui/cx';
import { useT } from '@/lib/i18n/provider';
import type { PanelId, Theme } from '@/frame/page-settings';
import { useRouter } from '@/frame/router';
import { LanguageMenu, ThemeMenu } from './menus';
import { StatusBlock } from './status-block';
import { windowAction } from './window-actions';

export interface ChromeRowProps {
  inset: number;
  onMac: boolean;
  immersive: boolean;
  open: readonly PanelId[];
  available: ReadonlySet<PanelId>;
  onToggle(id: PanelId): void;
  theme: Theme;
  onTheme(theme: Theme): void;
  titleRef: Ref<HTMLDivElement>;
  controlsRef: Ref<HTMLDivElement>;
  windowControls: boolean;
}

// The room the title keeps beside a screen's controls before they move to a second row.
const TITLE_KEEP_PX = 160;

function contentWidth(el: HTMLElement): number {
  const items = [...el.children] as HTMLElement[];
  const gap = parseFloat(getComputedStyle(el).columnGap) || 0;
  return items.reduce((w, c) => w + c.getBoundingClientRect().width, 0) + gap * Math.max(0, items.length - 1);
}

// Whether the screen's controls fit on the chrome row beside everything else on it: their own
// widths (they never shrink) against what the other items leave, the title keeping its room.
function controlsFit(header: HTMLElement, controls: HTMLElement): boolean {
  const items = [...controls.children] as HTMLElement[];
  if (items.length === 0) return true;
  const gap = parseFloat(getComputedStyle(controls).columnGap) || 0;
  const need = items.reduce((w, el) => w + el.getBoundingClientRect().width, 0) + gap * (items.length - 1);
  const style = getComputedStyle(header);
  const between = parseFloat(style.columnGap) || 0;
  let room = header.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  for (const child of [...header.children] as HTMLElement[]) {
    if (child === controls) continue;
    room -= between;
    if (child.classList.contains('chrome-title')) {
      const title = child.firstElementChild as HTMLElement | null;
      room -= Math.min(title ? title.scrollWidth : 0, TITLE_KEEP_PX);
    } else if (child.classList.contains('status-block')) {
      // The status gives up its spare room before the controls move.
      room -= contentWidth(child);
    } else {
      room -= child.getBoundingClientRect().width;
    }
  }
  return need <= room + 0.5;
}

// Puts the screen's controls on a second chrome row while they do not fit on the first, and
// tells the page how tall the chrome is (the screens that cover the page start below it).
function useChromeWrap(): { header: (el: HTMLElement | null) => void; controls: (el: HTMLElement | null) => void; wrapped: boolean } {
  const [header, setHeader] = useState<HTMLElement | null>(null);
  const [controls, setControls] = useState<HTMLElement | null>(null);
  const [wrapped, setWrapped] = useState(false);
  useLayoutEffect(() => {
    if (!header || !controls) return;
    const check = () => setWrapped(!controlsFit(header, controls));
    const sizes = new ResizeObserver(check);
    const watch = () => {
      sizes.disconnect();
      sizes.observe(header);
      for (const el of header.children) sizes.observe(el);
      for (const el of controls.children) sizes.observe(el);
    };
    const changes = new MutationObserver(() => {
      watch();
      check();
    });
    changes.observe(controls, { childList: true, subtree: true, characterData: true });
    changes.observe(header, { childList: true });
    watch();
    check();
    return () => {
      sizes.disconnect();
      changes.disconnect();
    };
  }, [header, controls]);
  useLayoutEffect(() => {
    if (!header) return;
    const root = document.documentElement;
    const tell = () => root.style.setProperty('--chrome-height', `${header.offsetHeight}px`);
    const sizes = new ResizeObserver(tell);
    sizes.observe(header);
    tell();
    return () => sizes.disconnect();
  }, [header]);
  return { header: setHeader, controls: setControls, wrapped };
}

export function ChromeRow(props: ChromeRowProps) {
  const t = useT('desktop.windowRow');
  const wrap = useChromeWrap();
  const { controlsRef } = props;
  const wrapControls = wrap.controls;
  const controls = useCallback(
    (el: HTMLDivElement | null) => {
      wrapControls(el);
      if (typeof controlsRef === 'function') controlsRef(el);
      else if (controlsRef) (controlsRef as { current: HTMLDivElement | null }).current = el;
    },
    [wrapControls, controlsRef],
  );
  const panelButton = (id: PanelId, Icon: typeof ListOrdered) => (
    <button
      type="button"
      className={cx('chrome-button', props.open.includes(id) && props.available.has(id) && 'chrome-button-on')}
      disabled={!props.available.has(id)}
      aria-pressed={props.open.includes(id) && props.available.has(id)}
      aria-label={t(`panels.${id}`)}
      title={t(`panels.${id}`)}
      onClick={() => props.onToggle(id)}
    >
      <Icon size={15} strokeWidth={1.75} aria-hidden />
    </button>
  );
  const aiIds: PanelId[] = ['summary', 'corners', 'health'];
  return (
    <header className="chrome chrome-fixed" data-drag-region data-wrapped={wrap.wrapped ? 'true' : undefined} style={{ paddingLeft: props.inset }} ref={wrap.header}>
      {props.immersive ? null : <StatusBlock onMac={props.onMac} />}
      <div className="chrome-title" ref={props.titleRef} />
      <div className="chrome-controls" ref={controls} />
      {props.immersive ? null : (
        <div className="chrome-right">
          {panelButton('laps', ListOrdered)}
          {panelButton('sectors', SplitSquareHorizontal)}
          {panelButton('assistant', MessageSquareText)}
          <Menu
            label={t('aiMenu')}
            trigger={
              <button type="button" className="chrome-button chrome-button-text" aria-label={t('aiMenu')}>
                <Sparkles size={14} strokeWidth={1.75} aria-hidden />
                <span>{t('aiMenu')}</span>
                <ChevronDown size={12} aria-hidden />
              </button>
            }
            entries={aiIds.map((id) => ({
              id,
              label: t(`panels.${id}`),
              hint: t(`panelHints.${id}`),
              disabled: !props.available.has(id),
              checked: props.open.includes(id) && props.available.has(id),
              onSelect: () => props.onToggle(id),
            }))}
          />
          <span className="chrome-separator" aria-hidden />
          <ThemeMenu theme={props.theme} onTheme={props.onTheme} />
          <LanguageMenu />
        </div>
      )}
      {props.windowControls ? <WindowControls /> : null}
    </header>
  );
}

function WindowControls() {
  const t = useT('desktop.windowRow');
  return (
    <div className="window-controls">
      <button type="button" className="window-control" aria-label={t('minimize')} title={t('minimize')} onClick={() => windowAction('minimize')}>
        <Minus size={15} strokeWidth={1.5} aria-hidden />
      </button>
      <button type="button" className="window-control" aria-label={t('maximize')} title={t('maximize')} onClick={() => windowAction('toggle_maximize')}>
        <Square size={12} strokeWidth={1.5} aria-hidden />
      </button>
      <button type="button" className="window-control window-control-close" aria-label={t('close')} title={t('close')} onClick={() => windowAction('close')}>
        <X size={16} strokeWidth={1.5} aria-hidden />
      </button>
    </div>
  );
}

// Back, forward and the rail's collapse button, at the window's top-left corner.
export function NavCluster({ left, collapsed, onCollapse, onPeek }: { left: number; collapsed: boolean; onCollapse(): void; onPeek(): void }) {
  const t = useT('desktop.windowRow');
  const router = useRouter();
  return (
    <div className="nav-cluster chrome-fixed" style={{ left }}>
      <button type="button" className="chrome-button" aria-label={t('back')} title={t('back')} disabled={!router.canGoBack} onClick={router.back}>
        <ArrowLeft size={15} strokeWidth={1.75} aria-hidden />
      </button>
      <button type="button" className="chrome-button" aria-label={t('forward')} title={t('forward')} disabled={!router.canGoForward} onClick={router.forward}>
        <ArrowRight size={15} strokeWidth={1.75} aria-hidden />
      </button>
      <button
        type="button"
        className="chrome-button"
        aria-label={collapsed ? t('expandRail') : t('collapseRail')}
        title={collapsed ? t('expandRail') : t('collapseRail')}
        onClick={onCollapse}
        onPointerEnter={collapsed ? onPeek : undefined}
      >
        {collapsed ? <PanelLeftOpen size={15} strokeWidth={1.75} aria-hidden /> : <PanelLeftClose size={15} strokeWidth={1.75} aria-hidden />}
      </button>
    </div>
  );
}
