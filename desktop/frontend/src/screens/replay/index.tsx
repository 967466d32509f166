// The replay opener: turns a link that asks to replay a session into the page of its lap.
import { Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { ChromeTitle } from '@/frame/frame-context';
import { useRouter } from '@/frame/router';
import type { ScreenProps } from '@/frame/screen-props';
import { api } from '@/lib/backend/api-client';
import { useT } from '@/lib/i18n/provider';
import { replayLap, withoutFinalStop, type ReplayLap } from '@/lib/trash/model';

export default function ReplayOpener({ match }: ScreenProps) {
  const id = match?.params.id ?? '';
  const t = useT('pages.replay');
  const router = useRouter();
  const query = new URLSearchParams(router.location.query);
  const asked = query.get('lap');
  const session = query.get('scope') === 'session';
  // A replay asked with its video opens in the view that shows it.
  const view = query.get('view') === 'split' ? '&view=split' : '';
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    api.getSession<{ laps?: ReplayLap[] }>(id).then(
      (s) => {
        if (!live) return;
        const lap = replayLap(Array.isArray(s.laps) ? s.laps : [], asked);
        if (!lap) setProblem(t('noLaps'));
        else router.navigate(`/sessions/${encodeURIComponent(id)}/laps/${encodeURIComponent(lap.id)}${session ? `?scope=session${view}` : ''}`, { replace: true });
      },
      (e: unknown) => live && setProblem(t('failed', { error: withoutFinalStop(e instanceof Error ? e.message : String(e)) })),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the address is read once, when the opener starts
  }, [id]);

  return (
    <div className="screen">
      <ChromeTitle>{t('title')}</ChromeTitle>
      {problem ? (
        <p className="screen-error" role="alert">
          {problem}
        </p>
      ) : (
        <p className="muted replay-opening">
          <Loader2 size={14} className="spin" aria-hidden /> {t('opening')}
        </p>
      )}
    </div>
  );
}
