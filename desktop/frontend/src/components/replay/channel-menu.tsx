// The "Channels" button and its menu of check items; choosing an item toggles the channel and
// keeps the menu open.
import { Check, ChevronDown } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useT } from '@/lib/i18n/provider';
import { channelMenuPlacement, menuFocusStep, type MenuPlacement } from '@/lib/replay/channel-menu';

export interface ChannelItem {
  key: string;
  label: string;
  detail?: string | null;
}

export function ChannelMenu({ channels, enabled, onToggle, className }: { channels: readonly ChannelItem[]; enabled: readonly string[]; onToggle(key: string): void; className?: string }) {
  const t = useT('compare.charts');
  const tt = useT('desktop.transport');
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<MenuPlacement | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const focusFirst = useRef(false);
  const count = channels.filter((c) => enabled.includes(c.key)).length;

  const items = () => Array.from(menu.current?.querySelectorAll<HTMLElement>('[role="menuitemcheckbox"]') ?? []);
  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };

  useLayoutEffect(() => {
    if (!open) return;
    const follow = () => {
      const r = button.current?.getBoundingClientRect();
      if (r) setPlace(channelMenuPlacement(r, window.innerWidth, window.innerHeight));
    };
    follow();
    window.addEventListener('resize', follow);
    window.addEventListener('scroll', follow, true);
    return () => {
      window.removeEventListener('resize', follow);
      window.removeEventListener('scroll', follow, true);
    };
  }, [open]);

  useEffect(() => {
    if (!open || !place) return;
    if (focusFirst.current) {
      focusFirst.current = false;
      items()[0]?.focus();
    }
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: PointerEvent) => {
      const t = e.target as Node;
      if (!menu.current?.contains(t) && !button.current?.contains(t)) setOpen(false);
    };
    document.addEventListener('pointerdown', onPress, true);
    return () => document.removeEventListener('pointerdown', onPress, true);
  }, [open]);

  const onMenuKey = (e: React.KeyboardEvent) => {
    const list = items();
    const at = list.indexOf(document.activeElement as HTMLElement);
    const next = menuFocusStep(e.key, at, list.length);
    if (next !== null) {
      list[next]?.focus();
      e.preventDefault();
    } else if (e.key === 'Escape') {
      close(true);
      e.preventDefault();
    } else if (e.key === 'Tab') {
      close(true);
      e.preventDefault();
    }
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        className={className ?? 'btn btn-outline btn-size-sm'}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown' && !open) {
            focusFirst.current = true;
            setOpen(true);
            e.preventDefault();
          } else if (e.key === 'Tab' && open) setOpen(false);
        }}
      >
        {t('channels', { countText: String(count) })} <ChevronDown size={12} aria-hidden />
      </button>
      {open && place
        ? createPortal(
            <div
              ref={menu}
              role="menu"
              aria-label={tt('channelMenu')}
              className="menu popover surface channel-menu"
              style={{ position: 'fixed', left: place.left, width: place.width, maxHeight: place.maxHeight, overflowY: 'auto', ...(place.top !== null ? { top: place.top } : { bottom: place.bottom ?? 8 }) }}
              onKeyDown={onMenuKey}
            >
              {channels.map((c) => {
                const on = enabled.includes(c.key);
                return (
                  <div key={c.key} role="menuitemcheckbox" aria-checked={on} tabIndex={-1} className="menu-item" onClick={() => onToggle(c.key)} onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ' ? (e.preventDefault(), onToggle(c.key)) : undefined)}>
                    <span className="menu-text">{c.label}</span>
                    {c.detail ? <span className="muted small">{c.detail}</span> : null}
                    {on ? <Check className="menu-check" size={14} aria-hidden /> : null}
                  </div>
                );
              })}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}
