// The "Full session" scope: the compared laps' sessions on one wall clock. This computer reads
// their clocks and says which sessions cannot take part.
import { useEffect, useState } from 'react';
import { Button } from '@/components/ui/button';
import { api } from '@/lib/backend/api-client';
import { useT } from '@/lib/i18n/provider';
import { FullSessionReplay } from './full-session';
import { contextSessions, replayAvailable, unavailableSentences, type SelectionContext } from './scope-model';

export type ContextState = { state: 'idle' } | { state: 'loading' } | { state: 'failed' } | { state: 'ready'; context: SelectionContext; key: string };

// The selection context, read again whenever the set of compared sessions changes.
export function useSelectionContext(sessionIds: readonly string[]): ContextState {
  const key = contextSessions(sessionIds).join(',');
  const [context, setContext] = useState<ContextState>({ state: 'idle' });
  useEffect(() => {
    if (!key) {
      setContext({ state: 'idle' });
      return;
    }
    let live = true;
    setContext({ state: 'loading' });
    api.json<SelectionContext>('/compare/context', 'Failed to load', { query: { sessions: key } }).then(
      (c) => live && setContext({ state: 'ready', context: c ?? {}, key }),
      () => live && setContext({ state: 'failed' }),
    );
    return () => {
      live = false;
    };
  }, [key]);
  return context;
}

// Available only for the context of the current selection.
export function fullSessionAvailable(context: ContextState, sessionIds: readonly string[]): boolean {
  return context.state === 'ready' && context.key === contextSessions(sessionIds).join(',') && replayAvailable(context.context);
}

export function FullSessionScope(props: {
  context: ContextState;
  sessionIds: readonly string[];
  telemetryLoading: boolean;
  telemetryFailed: boolean;
  onLaps(): void;
  trackId?: string | null;
}) {
  const { context } = props;
  const tf = useT('desktop.fullSession');
  if (props.telemetryLoading || context.state === 'loading' || context.state === 'idle') {
    return <p role="status">{tf('loading')}</p>;
  }
  const available = fullSessionAvailable(context, props.sessionIds);
  if (!available || props.telemetryFailed) {
    const sentences = unavailableSentences(context.state === 'ready' ? context.context : null, props.telemetryFailed || context.state === 'failed', tf);
    return (
      <div role="alert" className="compare-scope-alert">
        {sentences.map((s, i) => (
          <p key={i}>{s}</p>
        ))}
        <Button variant="outline" size="sm" onClick={props.onLaps}>
          {tf('compareInstead')}
        </Button>
      </div>
    );
  }
  return (
    <div className="compare-scope">
      {context.state === 'ready' && (context.context.kind ?? 'selection') === 'selection' ? (
        <p className="muted">{tf('selectionNote')}</p>
      ) : null}
      {context.state === 'ready' ? <FullSessionReplay context={context.context} trackId={props.trackId} onLaps={props.onLaps} /> : null}
    </div>
  );
}
