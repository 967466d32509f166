// The navigation rail: the product's mark, the screens, and Settings and Trash at its foot.
import * as Tooltip from '@radix-ui/react-tooltip';
import {
  BookOpenText,
  CloudSun,
  Cloud,
  GitCompareArrows,
  HardDriveDownload,
  LayoutDashboard,
  Library,
  ListChecks,
  Route,
  Settings,
  Trash2,
  Users,
  Gauge,
  type LucideIcon,
} from 'lucide-react';
import { useRef, type KeyboardEvent, type PointerEvent, type ReactElement } from 'react';
import { useT } from '@/lib/i18n/provider';
import { cx } from '@/components/ui/cx';
import { Link } from '@/frame/link';
import { RAIL_MAX, RAIL_MIN } from '@/frame/page-settings';
import type { RouteName } from '@/frame/routes';
import { Mark, Wordmark } from './brand';

interface Entry {
  key: string;
  path: string;
  icon: LucideIcon;
  routes: readonly RouteName[];
  hidden?: boolean;
  groupStart?: boolean;
}

export const RAIL_ENTRIES: readonly Entry[] = [
  { key: 'dashboard', path: '/', icon: LayoutDashboard, routes: ['dashboard'] },
  { key: 'sessions', path: '/sessions', icon: ListChecks, routes: ['sessions', 'session', 'lap', 'replay'] },
  { key: 'trackLog', path: '/sessions/day', icon: BookOpenText, routes: ['trackDay'] },
  { key: 'tracks', path: '/tracks', icon: Route, routes: ['tracks', 'track'] },
  { key: 'weather', path: '/weather', icon: CloudSun, routes: ['weather'] },
  { key: 'compare', path: '/compare', icon: GitCompareArrows, routes: ['compare'] },
  { key: 'karts', path: '/kart-profiles', icon: Gauge, routes: ['kartProfiles'] },
  { key: 'drivers', path: '/drivers', icon: Users, routes: ['drivers', 'driver'] },
  // Defined for the web application; this computer has no route for it.
  { key: 'health', path: '/health', icon: Gauge, routes: [], hidden: true },
  { key: 'library', path: '/library', icon: Library, routes: ['library'], groupStart: true },
  { key: 'devices', path: '/devices', icon: HardDriveDownload, routes: ['devices'] },
  { key: 'cloud', path: '/cloud', icon: Cloud, routes: ['cloud'] },
];

function Tip({ show, label, children }: { show: boolean; label: string; children: ReactElement }) {
  if (!show) return children;
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content side="right" sideOffset={8} className="tooltip fade-in">
          {label}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

export interface RailProps {
  collapsed: boolean;
  width: number;
  route: RouteName | null;
  onWidth(width: number, store: boolean): void;
  peek?: boolean;
  onLeave?(): void;
}

export function RailEntries({ collapsed, route }: { collapsed: boolean; route: RouteName | null }) {
  const t = useT('navigation.entries');
  return (
    <ul className="rail-list" role="list">
      {RAIL_ENTRIES.filter((e) => !e.hidden).map((e) => {
        const active = route !== null && e.routes.includes(route);
        const Icon = e.icon;
        return (
          <li key={e.key} className={cx(e.groupStart && 'rail-group-start')}>
            <Tip show={collapsed} label={t(e.key)}>
              <Link to={e.path} className={cx('rail-item', active && 'rail-item-active')} aria-current={active ? 'page' : undefined} aria-label={collapsed ? t(e.key) : undefined}>
                <Icon size={17} strokeWidth={1.75} aria-hidden className="rail-icon" />
                {collapsed ? null : <span className="rail-label">{t(e.key)}</span>}
              </Link>
            </Tip>
          </li>
        );
      })}
    </ul>
  );
}

export function RailFoot({ collapsed, route }: { collapsed: boolean; route: RouteName | null }) {
  const t = useT('desktop.windowRow');
  return (
    <div className={cx('rail-foot', collapsed && 'rail-foot-collapsed')}>
      <Tip show label={t('settings')}>
        <Link to="/settings" className={cx('rail-foot-link', route === 'settings' && 'rail-item-active')} aria-label={t('settings')}>
          <Settings size={16} strokeWidth={1.75} aria-hidden />
        </Link>
      </Tip>
      <Tip show label={t('trash')}>
        <Link to="/trash" className={cx('rail-foot-link', route === 'trash' && 'rail-item-active')} aria-label={t('trash')}>
          <Trash2 size={16} strokeWidth={1.75} aria-hidden />
        </Link>
      </Tip>
    </div>
  );
}

export function Rail({ collapsed, width, route, onWidth }: RailProps) {
  const t = useT('desktop.windowRow');
  const drag = useRef<{ startX: number; startWidth: number; width: number } | null>(null);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { startX: e.clientX, startWidth: width, width };
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    d.width = Math.round(Math.min(RAIL_MAX, Math.max(RAIL_MIN, d.startWidth + e.clientX - d.startX)));
    onWidth(d.width, false);
  };
  const onPointerUp = () => {
    const d = drag.current;
    drag.current = null;
    if (d) onWidth(d.width, true);
  };
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const next =
      e.key === 'ArrowLeft' ? width - 16 : e.key === 'ArrowRight' ? width + 16 : e.key === 'Home' ? RAIL_MIN : e.key === 'End' ? RAIL_MAX : null;
    if (next === null) return;
    e.preventDefault();
    onWidth(Math.min(RAIL_MAX, Math.max(RAIL_MIN, next)), true);
  };

  return (
    <nav className={cx('rail chrome-fixed', collapsed && 'rail-collapsed')} data-drag-region>
      <div className="rail-strip" />
      <div className="rail-brand" title="Velmora">
        {collapsed ? <Mark /> : <Wordmark />}
      </div>
      <div className="rail-scroll">
        <RailEntries collapsed={collapsed} route={route} />
      </div>
      <RailFoot collapsed={collapsed} route={route} />
      {collapsed ? null : (
        <div
          className="rail-divider"
          role="separator"
          aria-orientation="vertical"
          aria-label={t('resizeRail')}
          aria-valuemin={RAIL_MIN}
          aria-valuemax={RAIL_MAX}
          aria-valuenow={width}
          tabIndex={0}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerUp}
          onKeyDown={onKey}
        />
      )}
    </nav>
  );
}

// The rail laid over the page while the pointer rests on a collapsed rail's button.
export function RailPeek({ route, onLeave }: { route: RouteName | null; onLeave(): void }) {
  return (
    <div className="rail-peek chrome-fixed panel" data-drag-region onPointerLeave={onLeave}>
      <div className="rail-strip" />
      <div className="rail-brand" title="Velmora">
        <Wordmark />
      </div>
      <div className="rail-scroll">
        <RailEntries collapsed={false} route={route} />
      </div>
      <RailFoot collapsed={false} route={route} />
    </div>
  );
}
