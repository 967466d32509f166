// The shared confirmation dialogs of the video screens: unlink, unlink and save, delete the
// video files, forget the video. The cancel button takes the focus first.
import { Fragment, useRef, type ReactNode } from 'react';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { useT } from '@/lib/i18n/provider';
import type { Translator } from '@/lib/i18n/catalogue';

export type VideoDialog =
  | { kind: 'unlink' }
  | { kind: 'unlinkAndSave' }
  | { kind: 'deleteFiles'; camera: string; files: string[]; drive: string | null; otherSessions: string[] }
  | { kind: 'forget'; camera: string; sessions: string[] };

export interface VideoDialogText {
  title: string;
  sentences: ReactNode[];
  confirm: string;
  destructive: boolean;
}

// "{other}" as the bold word.
function withBoldOther(t: Translator, key: string): ReactNode {
  const marker = '\u0001';
  const text = t(key, { other: marker });
  const [before, after] = text.split(marker);
  if (after === undefined) return text;
  return (
    <Fragment>
      {before}
      <strong>{t('other')}</strong>
      {after}
    </Fragment>
  );
}

export function dialogText(t: Translator, d: VideoDialog, lists?: { remove?: string; remain?: string }): VideoDialogText {
  let out: VideoDialogText;
  switch (d.kind) {
    case 'unlink':
      out = { title: t('unlinkTitle'), sentences: [t('unlinkLink'), withBoldOther(t, 'unlinkKeep')], confirm: t('unlink'), destructive: false };
      break;
    case 'unlinkAndSave':
      out = { title: t('unlinkTitle'), sentences: [t('unlinkSaveLink'), withBoldOther(t, 'unlinkSaveKeep')], confirm: t('unlinkSave'), destructive: false };
      break;
    case 'deleteFiles': {
      const one = d.files.length === 1;
      const files = d.files.join(', ');
      const first = d.drive
        ? one
          ? t('deleteOneOnDrive', { drive: d.drive, file: files })
          : t('deleteManyOnDrive', { drive: d.drive, files })
        : one
          ? t('deleteOne', { file: files })
          : t('deleteMany', { files });
      const sentences: ReactNode[] = [first, t('deleteKeep')];
      if (d.otherSessions.length > 0) sentences.push(t('deleteAlsoLinked', { sessions: d.otherSessions.join('; ') }));
      sentences.push(one ? t('copyOne') : t('copyMany'));
      out = { title: t('deleteTitle', { camera: d.camera }), sentences, confirm: t('deleteFiles'), destructive: true };
      break;
    }
    case 'forget':
      out = {
        title: t('forgetTitle', { camera: d.camera }),
        sentences: [d.sessions.length > 0 ? t('forgetLinked', { sessions: d.sessions.join('; ') }) : t('forgetUnlinked'), t('forgetAgain')],
        confirm: t('forget'),
        destructive: true,
      };
      break;
  }
  if (lists?.remove) out.sentences.push(t('removeList', { list: lists.remove }));
  if (lists?.remain) out.sentences.push(t('remainList', { list: lists.remain }));
  return out;
}

export function VideoConfirmDialog({
  dialog,
  onConfirm,
  onCancel,
  busy = false,
  lists,
}: {
  dialog: VideoDialog | null;
  onConfirm(): void;
  onCancel(): void;
  busy?: boolean;
  lists?: { remove?: string; remain?: string };
}) {
  const t = useT('desktop.videoActions');
  const cancelRef = useRef<HTMLButtonElement | null>(null);
  const text = dialog ? dialogText(t, dialog, lists) : null;
  return (
    <Dialog open={dialog !== null} onOpenChange={(open) => (open ? undefined : onCancel())}>
      {text ? (
        <DialogContent
          title={text.title}
          className="video-confirm-dialog"
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            cancelRef.current?.focus();
          }}
        >
          {text.sentences.map((s, i) => (
            <p key={i} className="dialog-sentence">
              {s}
            </p>
          ))}
          <div className="dialog-actions">
            <Button ref={cancelRef} variant="outline" onClick={onCancel} disabled={busy}>
              {t('cancel')}
            </Button>
            <Button variant={text.destructive ? 'destructive' : 'default'} onClick={onConfirm} disabled={busy}>
              {text.confirm}
            </Button>
          </div>
        </DialogContent>
      ) : null}
    </Dialog>
  );
}
