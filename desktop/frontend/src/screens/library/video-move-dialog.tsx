// The confirmation of a video folder change: a switch to a new folder, or a move of the videos.
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import type { VideoMovePlan } from '@/lib/backend/types';
import { useT } from '@/lib/i18n/provider';
import { planTitle } from './model';

export function VideoMoveDialog({ plan, onCancel, onConfirm }: { plan: VideoMovePlan; onCancel(): void; onConfirm(): void }) {
  const t = useT('library.videos');
  // The title's words and the count it shares with the move's notice sit one level up.
  const tl = useT('library');
  const switching = plan.kind === 'switch';
  return (
    <Dialog open onOpenChange={(open) => (!open ? onCancel() : undefined)}>
      <DialogContent title={planTitle(plan, tl)}>
        <div className="dialog-body">
          {switching ? (
            <>
              <p>{t('switchUnreachable', { from: plan.from })}</p>
              <p>{t('switchFromNow')}</p>
            </>
          ) : (
            <>
              <p>{plan.same_drive ? t('sameDrive') : t('copyCheck')}</p>
              <dl className="facts">
                {plan.files > 0 ? (
                  <>
                    <dt>{t('removes')}</dt>
                    <dd>{t('removesWhat', { from: plan.from })}</dd>
                  </>
                ) : null}
                <dt>{t('remains')}</dt>
                <dd>{t('remainsWhat')}</dd>
              </dl>
            </>
          )}
        </div>
        <div className="dialog-actions">
          <Button variant="outline" onClick={onCancel}>
            {t('cancel')}
          </Button>
          <Button onClick={onConfirm}>{switching ? t('useFolder') : t('moveVideos')}</Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
