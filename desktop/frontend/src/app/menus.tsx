// The theme and language menus of the chrome row.
import { Languages, Palette } from 'lucide-react';
import { useState } from 'react';
import { invoke, errorText } from '@/lib/backend/commands';
import { AUTONYMS, LANGUAGES, type Language } from '@/lib/i18n/catalogue';
import { useLanguage, useSwitchLanguage, useT } from '@/lib/i18n/provider';
import { Menu } from '@/components/ui/menu';
import { writeText } from '@/lib/storage';
import { applyTheme, THEME_KEY, THEME_SWATCHES, THEMES, type Theme } from '@/frame/page-settings';

export function ThemeMenu({ theme, onTheme }: { theme: Theme; onTheme(theme: Theme): void }) {
  const t = useT('desktop.windowRow');
  const name = t(`themes.${theme}`);
  return (
    <Menu
      label={t('theme')}
      trigger={
        <button type="button" className="chrome-button" aria-label={t('themeButton', { theme: name })} title={t('themeButton', { theme: name })}>
          <Palette size={15} strokeWidth={1.75} aria-hidden />
        </button>
      }
      entries={THEMES.map((id) => ({
        id,
        label: t(`themes.${id}`),
        icon: <span className="theme-swatch" style={{ background: THEME_SWATCHES[id] }} aria-hidden />,
        checked: id === theme,
        onSelect: () => {
          applyTheme(id);
          writeText(THEME_KEY, id);
          onTheme(id);
        },
      }))}
    />
  );
}

export function LanguageMenu() {
  const t = useT('language.menu');
  const language = useLanguage();
  const switchLanguage = useSwitchLanguage();
  const [open, setOpen] = useState(false);
  const [failed, setFailed] = useState(false);
  const choose = (next: Language) => {
    if (next === language) {
      setOpen(false);
      return;
    }
    setFailed(false);
    invoke('choose_language', { language: next }).then(
      () => {
        setOpen(false);
        switchLanguage(next);
      },
      (error: unknown) => {
        console.warn(errorText(error));
        setFailed(true);
      },
    );
  };
  return (
    <Menu
      label={t('title')}
      open={open}
      onOpenChange={(o) => {
        setOpen(o);
        if (!o) setFailed(false);
      }}
      trigger={
        <button type="button" className="chrome-button chrome-button-text" aria-label={t('button', { autonym: AUTONYMS[language] })} title={t('button', { autonym: AUTONYMS[language] })}>
          <Languages size={15} strokeWidth={1.75} aria-hidden />
          <span className="mono">{language.toUpperCase()}</span>
        </button>
      }
      entries={LANGUAGES.map((code) => ({
        id: code,
        label: AUTONYMS[code],
        hint: undefined,
        icon: <span className="menu-code mono">{code.toUpperCase()}</span>,
        checked: code === language,
        keepOpen: true,
        onSelect: () => choose(code),
      }))}
      footer={failed ? <div className="menu-error" role="alert">{t('failed')}</div> : null}
    />
  );
}
