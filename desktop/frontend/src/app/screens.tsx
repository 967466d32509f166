// The screens by route, each a module loaded when its route is first shown, inside a failure
// guard and a loading state.
import { Component, useEffect, useReducer, type ComponentType, type ErrorInfo, type ReactNode } from 'react';
import { Link } from '@/frame/link';
import type { RouteMatch, RouteName } from '@/frame/routes';
import type { ScreenProps } from '@/frame/screen-props';
import { useT } from '@/lib/i18n/provider';
import { reportFrontendError } from './error-reporter';

// A screen's module, loaded once on first use. The loading state is the host's own rather than
// a suspense boundary's: React holds a boundary's content back for up to 300 ms after its
// fallback showed, which a user would see on every screen's first opening.
interface Screen {
  load(): Promise<{ default: ComponentType<ScreenProps> }>;
  component: ComponentType<ScreenProps> | null;
  error: Error | null;
  pending: Promise<void> | null;
}

function screen(load: Screen['load']): Screen {
  return { load, component: null, error: null, pending: null };
}

function loadScreen(s: Screen): Promise<void> {
  s.pending ??= s.load().then(
    (module) => {
      s.component = module.default;
    },
    (e: unknown) => {
      s.error = e instanceof Error ? e : new Error(String(e));
    },
  );
  return s.pending;
}

const notHere = screen(() => import('@/screens/not-here'));

// The routes whose screens are built so far; every other route shows the not-here screen.
const SCREENS: Partial<Record<RouteName, Screen>> = {
  library: screen(() => import('@/screens/library')),
  sessions: screen(() => import('@/screens/sessions')),
  session: screen(() => import('@/screens/session')),
  compare: screen(() => import('@/screens/compare')),
  trackDay: screen(() => import('@/screens/track-log')),
  trash: screen(() => import('@/screens/trash')),
  replay: screen(() => import('@/screens/replay')),
  lap: screen(() => import('@/screens/lap')),
  weather: screen(() => import('@/screens/weather')),
  dashboard: screen(() => import('@/screens/dashboard')),
  tracks: screen(() => import('@/screens/tracks')),
  track: screen(() => import('@/screens/track')),
  align: screen(() => import('@/screens/align')),
  videoImport: screen(() => import('@/screens/video-import')),
  drivers: screen(() => import('@/screens/drivers')),
  driver: screen(() => import('@/screens/drivers/driver-page')),
  kartProfiles: screen(() => import('@/screens/kart-profiles')),
  devices: screen(() => import('@/screens/devices')),
  settings: screen(() => import('@/screens/settings')),
  cloud: screen(() => import('@/screens/cloud')),
};

export function screenFor(match: RouteMatch | null): Screen {
  return (match && SCREENS[match.name]) ?? notHere;
}

export function LoadingBar() {
  const t = useT('desktop.windowRow');
  return (
    <div className="loading-bar delayed pulsing" role="progressbar" aria-label={t('loading')}>
      <span className="loading-bar-fill" />
    </div>
  );
}

interface GuardProps {
  children: ReactNode;
  fallback(error: Error, reset: () => void): ReactNode;
}

class FailureGuard extends Component<GuardProps, { error: Error | null }> {
  override state: { error: Error | null } = { error: null };

  static getDerivedStateFromError(error: unknown): { error: Error } {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    reportFrontendError('render', error instanceof Error ? error.message : String(error), info.componentStack ?? null);
    console.error('A screen failed to render.');
  }

  override render(): ReactNode {
    return this.state.error ? this.props.fallback(this.state.error, () => this.setState({ error: null })) : this.props.children;
  }
}

function ScreenFailure({ error, reset }: { error: Error; reset(): void }) {
  const t = useT('desktop.screenFailure');
  return (
    <div className="screen-message" role="alert">
      <h2 className="screen-message-title">{t('title')}</h2>
      <p className="screen-message-detail mono selectable">{error.message}</p>
      <Link to="/library" className="btn btn-outline btn-size-default" onClick={reset}>
        {t('back')}
      </Link>
    </div>
  );
}

function LoadedScreen({ screen: s, match }: { screen: Screen; match: RouteMatch | null }) {
  const [, loaded] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    if (s.component || s.error) return;
    let live = true;
    void loadScreen(s).then(() => {
      if (live) loaded();
    });
    return () => {
      live = false;
    };
  }, [s]);
  // A module that failed to load is the failure guard's to show.
  if (s.error) throw s.error;
  const Loaded = s.component;
  return Loaded ? <Loaded match={match} /> : <LoadingBar />;
}

export function ScreenHost({ match }: ScreenProps) {
  return (
    <FailureGuard fallback={(error, reset) => <ScreenFailure error={error} reset={reset} />}>
      <LoadedScreen screen={screenFor(match)} match={match} />
    </FailureGuard>
  );
}
