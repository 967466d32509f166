// The screens by route, each a module loaded when its route is first shown, inside a failure
// guard and a loading state.
import { Component, Suspense, lazy, type ComponentType, type ErrorInfo, type LazyExoticComponent, type ReactNode } from 'react';
import { useT } from '@/lib/i18n/provider';
import type { RouteMatch, RouteName } from './routes';
import { reportFrontendError } from './error-reporter';
import { Link } from './link';

export interface ScreenProps {
  match: RouteMatch | null;
}

type Screen = LazyExoticComponent<ComponentType<ScreenProps>>;

const notHere: Screen = lazy(() => import('@/screens/not-here'));

// The routes whose screens are built so far; every other route shows the not-here screen.
const SCREENS: Partial<Record<RouteName, Screen>> = {
  library: lazy(() => import('@/screens/library')),
  sessions: lazy(() => import('@/screens/sessions')),
  session: lazy(() => import('@/screens/session')),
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

export function ScreenHost({ match }: ScreenProps) {
  const Screen = screenFor(match);
  return (
    <FailureGuard fallback={(error, reset) => <ScreenFailure error={error} reset={reset} />}>
      <Suspense fallback={<LoadingBar />}>
        <Screen match={match} />
      </Suspense>
    </FailureGuard>
  );
}
