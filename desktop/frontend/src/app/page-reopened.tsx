// The frame's word after the window opened the page again because the page had stopped: the
// window tells the new page once, as it starts, and the page says so in one sentence.
import { X } from 'lucide-react';
import { useState } from 'react';
import { useT } from '@/lib/i18n/provider';

export type Reopened = 'reopened' | 'stoppedAgain';

// What the window told this page; nothing on an ordinary load.
export function reopenedBy(win: { __VELMORA_REOPENED__?: unknown } | undefined): Reopened | null {
  const told = win?.__VELMORA_REOPENED__;
  if (told === 'reopened') return 'reopened';
  if (told === 'stopped-again') return 'stoppedAgain';
  return null;
}

export function PageReopenedNotice() {
  const t = useT('desktop.pageReopened');
  const [told, setTold] = useState(() => reopenedBy(typeof window === 'undefined' ? undefined : (window as { __VELMORA_REOPENED__?: unknown })));
  if (!told) return null;
  return (
    <div className="notice page-reopened" role="status">
      <p className="page-reopened-text selectable">{told === 'reopened' ? t('reopened') : t('stoppedAgain')}</p>
      <button type="button" className="page-reopened-close" aria-label={t('close')} title={t('close')} onClick={() => setTold(null)}>
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}
