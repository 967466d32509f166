// The Settings screen: this computer's text size, theme, map lines and timeline gap, the
// account's language and formats, the tyre makes of the set-up sheets, the legal pages and the
// releases of the app and the server. Every choice applies when it is made.
import { AlertTriangle, Check } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { ChromeTitle, reloadPage } from '@/frame/frame-context';
import { Link } from '@/frame/link';
import { THEMES, THEME_KEY, THEME_SWATCHES, TEXT_SIZES, applyTheme, storedTheme, watchTheme, type Theme } from '@/frame/page-settings';
import type { ScreenProps } from '@/frame/screen-props';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { Segmented } from '@/components/ui/segmented';
import { errorText, invoke } from '@/lib/backend/commands';
import { pagesApi } from '@/lib/backend/pages-api';
import { refusalText } from '@/lib/i18n/refusal-text';
import { useServerCompat } from '@/lib/backend/status';
import { transport } from '@/lib/backend/transport';
import type { DateFormat, TimeFormat } from '@/lib/backend/types';
import { FRONTEND_COMMIT } from '@/lib/build-commit';
import { formatDate, todayIso } from '@/lib/dates/dates';
import { DATE_FORMATS, TIME_FORMATS } from '@/lib/i18n/display-formats';
import { readLapGap, writeLapGap, type LapGap } from '@/lib/format/lap-gap';
import { LAP_WIDTHS, LAP_WIDTH_KEY, SESSION_OPACITIES, SESSION_OPACITY_KEY, readLineSettings, writeLineSetting } from '@/lib/map/strokes';
import { AUTONYMS, LANGUAGES, type Language } from '@/lib/i18n/catalogue';
import { useFormats, useLanguage, useSwitchLanguage, useT } from '@/lib/i18n/provider';
import { writeText } from '@/lib/storage';
import {
  appVersionText,
  backSession,
  chooseTextSize,
  compatWarning,
  dateExample,
  formatsExample,
  makeTooLong,
  minimum,
  normaliseMake,
  readMakes,
  readTextSize,
  sameMake,
  serverRelease,
  timeExample,
  type AppVersionAnswer,
  type Release,
  type TextSize,
} from './model';

export const LEGAL_BASE = 'https://velmora.app/green/legal';
const LEGAL_PAGES = ['notice', 'privacy', 'terms'] as const;
const SAVE_FAILED = 'Failed to save the tyre makes';

function Section({ title, children, sectionRef }: { title: string; children: ReactNode; sectionRef?: (el: HTMLElement | null) => void }) {
  return (
    <section className="settings-section" ref={sectionRef} aria-label={title}>
      <h2 className="settings-section-title">{title}</h2>
      {children}
    </section>
  );
}

function Row({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row-text">
        <span className="settings-label">{label}</span>
        {hint ? <span className="settings-hint">{hint}</span> : null}
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

function useAppVersion(): AppVersionAnswer | null {
  const [v, setV] = useState<AppVersionAnswer | null>(null);
  useEffect(() => {
    let live = true;
    invoke<AppVersionAnswer>('app_version').then(
      (a) => live && a && typeof a === 'object' && typeof a.version === 'string' && setV(a),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return v;
}

function useLegalAcceptance(): string | null {
  const [at, setAt] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invoke<{ auth_state?: unknown; legal_accepted_at?: unknown }>('cloud_status').then(
      (s) => {
        if (live && s?.auth_state === 'signed_in' && typeof s.legal_accepted_at === 'string') setAt(s.legal_accepted_at);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return at;
}

// Keeps the tyre makes at the top of the view while the page above them settles, until two
// seconds passed or the user does anything. The page below them may be too short to bring
// them up before their list is there: once it has loaded (or failed) they are brought up
// again, and the two seconds count from then. Anything the user does ends it for good.
function useScrollIntoView(target: HTMLElement | null, on: boolean, listed: boolean) {
  const stopped = useRef(false);
  useLayoutEffect(() => {
    if (!on || !target || stopped.current) return;
    const scroll = () => target.scrollIntoView({ block: 'start' });
    scroll();
    const observer = new ResizeObserver(scroll);
    const screen = target.parentElement;
    if (screen) for (const child of Array.from(screen.children)) {
      if (child === target) break;
      observer.observe(child);
    }
    const end = () => {
      observer.disconnect();
      clearTimeout(timer);
      for (const name of ['wheel', 'touchstart', 'keydown', 'mousedown'] as const) window.removeEventListener(name, byUser, true);
    };
    const byUser = () => {
      stopped.current = true;
      end();
    };
    const timer = setTimeout(end, 2000);
    for (const name of ['wheel', 'touchstart', 'keydown', 'mousedown'] as const) window.addEventListener(name, byUser, { capture: true, passive: true });
    return end;
  }, [target, on, listed]);
}

function TyreMakes({ t, sectionRef, onListed }: { t: (k: string, a?: Record<string, string | number>) => string; sectionRef(el: HTMLElement | null): void; onListed(): void }) {
  const [makes, setMakes] = useState<string[] | null | 'failed'>(null);
  const listed = makes !== null;
  useEffect(() => {
    if (listed) onListed();
  }, [listed, onListed]);
  const [name, setName] = useState('');
  const [pending, setPending] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const load = () => {
    setMakes(null);
    pagesApi.tireMakes().then(
      (a) => setMakes(readMakes(a) ?? 'failed'),
      () => setMakes('failed'),
    );
  };
  useEffect(load, []);

  const send = async (make: string, listed: boolean) => {
    setPending(true);
    setMessage(null);
    try {
      const next = readMakes(await pagesApi.listTireMake(make, listed));
      if (next) setMakes(next);
      return true;
    } catch (e) {
      // The route's own sentence when it gave one; the client's generic failure has none.
      const text = errorText(e);
      setMessage(text && text !== SAVE_FAILED ? refusalText(text) : t('tyres.notSaved'));
      return false;
    } finally {
      setPending(false);
    }
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (name.trim() === '' || pending) return;
    const make = normaliseMake(name);
    if (makeTooLong(make)) {
      setMessage(t('tyres.tooLong'));
      return;
    }
    setMessage(null);
    if (Array.isArray(makes) && makes.some((m) => sameMake(m, make))) {
      setName('');
      return;
    }
    if (await send(make, true)) setName('');
  };

  return (
    <Section title={t('tyres.title')} sectionRef={sectionRef}>
      <p className="settings-hint">{t('tyres.intro')}</p>
      {makes === null ? <p className="muted">…</p> : null}
      {makes === 'failed' ? (
        <p className="screen-error" role="alert">
          {t('tyres.loadFailed')}{' '}
          <Button variant="link" size="sm" onClick={load}>
            {t('tyres.retry')}
          </Button>
        </p>
      ) : null}
      {Array.isArray(makes) ? (
        <>
          <form className="settings-make-form" onSubmit={(e) => void submit(e)}>
            <Input value={name} maxLength={1000} placeholder={t('tyres.add')} aria-label={t('tyres.add')} onChange={(e) => setName(e.target.value)} />
            <Button type="submit" variant="outline" disabled={pending}>
              {t('tyres.addButton')}
            </Button>
          </form>
          {message ? (
            <p className="screen-error selectable" role="alert">
              {message}
            </p>
          ) : null}
          {makes.length === 0 ? (
            <p className="muted">{t('tyres.empty')}</p>
          ) : (
            <ul className="settings-makes">
              {makes.map((m) => (
                <li key={m} className="settings-make">
                  <span className="selectable">{m}</span>
                  <Button variant="ghost" size="sm" disabled={pending} aria-label={t('tyres.removeLabel', { name: m })} onClick={() => void send(m, false)}>
                    {t('tyres.remove')}
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </>
      ) : null}
    </Section>
  );
}

function releaseText(r: Release, t: (k: string, a?: Record<string, string>) => string, laterOf: boolean): string {
  switch (r.kind) {
    case 'loading':
      return '-';
    case 'none':
      return laterOf ? t('version.anyRelease') : t('version.noRelease');
    case 'unknown':
      return t('version.unknown');
    case 'release':
      return laterOf ? t('version.orLater', { release: r.release }) : r.release;
  }
}

export default function SettingsScreen({ match: _match }: ScreenProps) {
  const t = useT('shell.settings');
  const language = useLanguage();
  const switchLanguage = useSwitchLanguage();
  const formats = useFormats();
  const [textSize, setTextSize] = useState<TextSize>(readTextSize);
  const [theme, setTheme] = useState<Theme>(storedTheme);
  useEffect(() => watchTheme(setTheme), []);
  const [lines, setLines] = useState(readLineSettings);
  const [gap, setGap] = useState<LapGap>(readLapGap);
  const [choosing, setChoosing] = useState(false);
  const [choiceFailed, setChoiceFailed] = useState(false);
  const [tyres, setTyres] = useState<HTMLElement | null>(null);
  const [tyresListed, setTyresListed] = useState(false);
  const onTyresListed = useCallback(() => setTyresListed(true), []);
  const compat = useServerCompat();
  const version = useAppVersion();
  const accepted = useLegalAcceptance();
  const choosingRef = useRef(false);
  const query = typeof window === 'undefined' ? '' : (window.location.hash.split('?')[1] ?? '');
  const back = backSession(query);
  useScrollIntoView(tyres, back !== null, tyresListed);
  const today = todayIso();
  const desktop = transport().kind === 'webview';

  const choose = async (cmd: 'choose_language' | 'choose_formats', args: Record<string, unknown>) => {
    if (choosingRef.current) return;
    choosingRef.current = true;
    setChoosing(true);
    setChoiceFailed(false);
    try {
      await invoke(cmd, args);
      if (cmd === 'choose_language' && (args.language === 'en' || args.language === 'es')) {
        // The texts change in place; the screen stays where it is.
        switchLanguage(args.language);
        choosingRef.current = false;
        setChoosing(false);
      } else reloadPage();
    } catch {
      setChoiceFailed(true);
      choosingRef.current = false;
      setChoosing(false);
    }
  };

  const server = serverRelease(compat);
  const warning = compatWarning(compat, version?.version ?? null);

  return (
    <div className="screen settings-screen">
      <ChromeTitle>{t('title')}</ChromeTitle>

      <Section title={t('appearance.title')}>
        <Row label={t('appearance.textSize')}>
          <Segmented
            label={t('appearance.textSize')}
            options={TEXT_SIZES.map((s) => ({ value: s, label: `${s}%` }))}
            value={textSize}
            onChange={(s) => {
              chooseTextSize(s);
              setTextSize(s);
            }}
          />
        </Row>
        <Row label={t('appearance.theme')}>
          <div className="settings-themes" role="radiogroup" aria-label={t('appearance.theme')}>
            {THEMES.map((th) => (
              <button
                key={th}
                type="button"
                role="radio"
                aria-checked={theme === th}
                className="settings-theme"
                data-state={theme === th ? 'on' : 'off'}
                onClick={() => {
                  applyTheme(th);
                  writeText(THEME_KEY, th);
                  setTheme(th);
                }}
              >
                <span className="settings-swatch" style={{ background: THEME_SWATCHES[th] }} aria-hidden />
                <span>{t(`appearance.themes.${th}`)}</span>
                {theme === th ? <Check size={12} aria-hidden /> : null}
              </button>
            ))}
          </div>
        </Row>
      </Section>

      <Section title={t('region.title')}>
        <Row label={t('region.language')} hint={t('region.languageHint')}>
          <Segmented<Language>
            label={t('region.language')}
            options={LANGUAGES.map((l) => ({ value: l, label: AUTONYMS[l], disabled: choosing }))}
            value={language}
            onChange={(l) => (l === language ? undefined : void choose('choose_language', { language: l }))}
          />
        </Row>
        <Row label={t('region.dateFormat')} hint={t('region.dateFormatHint')}>
          <Segmented<DateFormat>
            label={t('region.dateFormat')}
            options={DATE_FORMATS.map((f) => ({ value: f, label: dateExample(f, today), disabled: choosing }))}
            value={formats.dateFormat}
            onChange={(f) => (f === formats.dateFormat ? undefined : void choose('choose_formats', { dateFormat: f }))}
          />
        </Row>
        <Row label={t('region.timeFormat')} hint={t('region.timeFormatHint', { example: formatsExample(formats, language, today) })}>
          <Segmented<TimeFormat>
            label={t('region.timeFormat')}
            options={TIME_FORMATS.map((f) => ({ value: f, label: timeExample(f, language), disabled: choosing }))}
            value={formats.timeFormat}
            onChange={(f) => (f === formats.timeFormat ? undefined : void choose('choose_formats', { timeFormat: f }))}
          />
        </Row>
        {choiceFailed ? (
          <p className="screen-error" role="alert">
            {t('region.notSaved')}
          </p>
        ) : null}
      </Section>

      <Section title={t('map.title')}>
        <Row label={t('map.sessionLine')} hint={t('map.sessionLineHint')}>
          <Segmented
            label={t('map.sessionLine')}
            options={SESSION_OPACITIES.map((v) => ({ value: v, label: `${v}%` }))}
            value={lines.sessionOpacity}
            onChange={(v) => {
              writeLineSetting(SESSION_OPACITY_KEY, v);
              setLines(readLineSettings());
            }}
          />
        </Row>
        <Row label={t('map.lapWidth')} hint={t('map.lapWidthHint')}>
          <Segmented
            label={t('map.lapWidth')}
            options={LAP_WIDTHS.map((v) => ({ value: v, label: `${v} px` }))}
            value={lines.lapWidth}
            onChange={(v) => {
              writeLineSetting(LAP_WIDTH_KEY, v);
              setLines(readLineSettings());
            }}
          />
        </Row>
      </Section>

      <Section title={t('timeline.title')}>
        <Row label={t('timeline.gap')} hint={t('timeline.gapHint')}>
          <Segmented<LapGap>
            label={t('timeline.gap')}
            options={[
              { value: 'narrow', label: t('timeline.narrow') },
              { value: 'wide', label: t('timeline.wide') },
            ]}
            value={gap}
            onChange={(g) => {
              writeLapGap(g);
              setGap(g);
            }}
          />
        </Row>
      </Section>

      {back ? (
        <Link to={`/sessions/${back}`} className="settings-back">
          {`< ${t('backToSession')}`}
        </Link>
      ) : null}
      <TyreMakes t={t} sectionRef={setTyres} onListed={onTyresListed} />

      <Section title={t('legal.title')}>
        <div className="settings-legal">
          {LEGAL_PAGES.map((page) => (
            <a
              key={page}
              href={`${LEGAL_BASE}/${page}`}
              target="_blank"
              rel="noreferrer"
              onClick={(e) => {
                if (!desktop) return;
                e.preventDefault();
                invoke('open_legal_page', { page }).catch(() => {});
              }}
            >
              {t(`legal.${page}`)}
            </a>
          ))}
        </div>
        {accepted ? <p className="settings-hint">{t('legal.accepted', { date: formatDate(accepted.slice(0, 10)) })}</p> : null}
      </Section>

      <Section title={t('version.title')}>
        <dl className="settings-versions">
          <dt>{t('version.app')}</dt>
          <dd className="mono selectable">{appVersionText(version, FRONTEND_COMMIT)}</dd>
          <dt>{t('version.server')}</dt>
          <dd className="mono selectable">{releaseText(server, t, false)}</dd>
          <dt>{t('version.needsServer')}</dt>
          <dd className="mono">{releaseText(minimum(compat?.minRelease, !compat), t, true)}</dd>
          <dt>{t('version.serverNeedsApp')}</dt>
          <dd className="mono">{releaseText(minimum(compat?.minDesktop, !compat), t, true)}</dd>
        </dl>
        {warning ? (
          <p className="settings-warning" role="alert">
            <AlertTriangle size={14} aria-hidden />
            {warning.kind === 'appTooOld' ? t('version.appTooOld', { app: warning.app, min: warning.min }) : t('version.serverTooOld', { server: warning.server, min: warning.min })}
          </p>
        ) : null}
      </Section>
    </div>
  );
}
