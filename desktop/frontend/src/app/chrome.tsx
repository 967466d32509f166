// The window chrome: the 40-pixel row under the transparent title bar, and the window controls
// where the platform draws none of its own.
import { ChevronDown, ListOrdered, Minus, PanelLeftClose, PanelLeftOpen, Sparkles, Square, SplitSquareHorizontal, X, MessageSquareText, ArrowLeft, ArrowRight } from 'lucide-react';
import type { Ref } from 'react';
import { Menu } from '@/components/ui/menu';
import { cx } from '@/components/ui/cx';
import { useT } from '@/lib/i18n/provider';
import { LanguageMenu, ThemeMenu } from './menus';
import type { PanelId, Theme } from './page-settings';
import { StatusBlock } from './status-block';
import { windowAction } from './window-actions';
import { useRouter } from './router';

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

export function ChromeRow(props: ChromeRowProps) {
  const t = useT('desktop.windowRow');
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
    <header className="chrome chrome-fixed" data-drag-region style={{ paddingLeft: props.inset }}>
      {props.immersive ? null : <StatusBlock onMac={props.onMac} />}
      <div className="chrome-title" ref={props.titleRef} />
      <div className="chrome-controls" ref={props.controlsRef} />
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
