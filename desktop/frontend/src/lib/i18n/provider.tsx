// Makes the page's language and display formats current for everything beneath it.
import { createContext, useCallback, useContext, useMemo, useState, type DependencyList, type ReactNode } from 'react';
import type { DisplayFormats } from '../backend/types';
import { DEFAULT_FORMATS, setCurrentFormats } from './display-formats';
import { currentCatalogue, setCurrentLanguage, type Language, type Translator } from './catalogue';

interface I18n {
  language: Language;
  formats: DisplayFormats;
  switchLanguage(language: Language): void;
}

const I18nContext = createContext<I18n>({ language: 'en', formats: DEFAULT_FORMATS, switchLanguage() {} });

// The language given at start-up until the user switches it: a switch re-renders the texts
// and leaves every screen where it is. `onSwitch` hears of each switch as it is made.
export function I18nProvider({
  language: initial,
  formats,
  onSwitch,
  children,
}: {
  language: Language;
  formats: DisplayFormats | null;
  onSwitch?: (language: Language) => void;
  children: ReactNode;
}) {
  const [switched, setSwitched] = useState<Language | null>(null);
  const language = switched ?? initial;
  const switchLanguage = useCallback(
    (next: Language) => {
      setSwitched(next);
      onSwitch?.(next);
    },
    [onSwitch],
  );
  const value = useMemo(() => {
    const f = formats ?? DEFAULT_FORMATS;
    // The catalogue and the date helpers read these outside React too, so set them first.
    setCurrentLanguage(language);
    setCurrentFormats(f, language);
    if (typeof document !== 'undefined') document.documentElement.lang = language;
    return { language, formats: f, switchLanguage };
  }, [language, formats, switchLanguage]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useLanguage(): Language {
  return useContext(I18nContext).language;
}

export function useSwitchLanguage(): (language: Language) => void {
  return useContext(I18nContext).switchLanguage;
}

export function useFormats(): DisplayFormats {
  return useContext(I18nContext).formats;
}

// The translator for the messages below a namespace or group path.
export function useT(prefix: string): Translator {
  const { language } = useContext(I18nContext);
  return useMemo(() => {
    const catalogue = currentCatalogue();
    return catalogue.scope(prefix);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the catalogue follows the language, which the provider set before its children render
  }, [prefix, language]);
}

// A memo of words made from data, made again when the page's language switches: the helpers that
// word channels, laps and sessions read the page's catalogue, which React does not see as an
// input of the memo, so after a switch in place the memo reads as a fresh start in the new
// language would. The lint checks `deps` as it checks a memo's.
export function useWordedMemo<T>(make: () => T, deps: DependencyList): T {
  const { language } = useContext(I18nContext);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the caller's deps, checked where it calls, and the language its words are read in
  return useMemo(make, [language, ...deps]);
}
