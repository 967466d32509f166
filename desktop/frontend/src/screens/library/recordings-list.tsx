// The library's recordings as a table: the picture, when and how long, the size and camera, the
// sessions each is linked to, where its files are, and the ways to attach it, delete its files
// or forget it. Columns give way one by one when the table is narrow.
import { Link2 } from 'lucide-react';
import { useState, type CSSProperties } from 'react';
import { Button } from '@/components/ui/button';
import { MoreActionsMenu, type MenuEntry } from '@/components/ui/menu';
import { VideoConfirmDialog, type VideoDialog } from '@/components/video/dialogs';
import { linkedSessionFacts, linkedSessionName } from '@/components/video/linked-sessions';
import { choiceForLibrary, fileState, usePictureSets, VideoPicture, type FileState } from '@/components/video/pictures';
import { errorText, invoke } from '@/lib/backend/commands';
import type { LibraryFacts } from '@/lib/backend/types';
import { formatInstant, zoneLabel } from '@/lib/dates/times';
import { useElementWidth } from '@/lib/element-width';
import { useT } from '@/lib/i18n/provider';
import { remPixels } from '@/lib/text-scale';
import { cameraInSentence, lengthText, sizeText } from '@/lib/video-import/model';
import type { RecordingRow } from './attach-model';
import { columnTemplate, recordingColumns, TABLE_GAP_REM, TABLE_PAD_REM } from './recordings-layout';

type Asking = { kind: 'deleteFiles' | 'forget'; recording: RecordingRow };

export interface RecordingsListProps {
  recordings: readonly RecordingRow[];
  facts: LibraryFacts | null;
  // A video move runs: the destructive entries wait for it.
  moving: boolean;
  onAttach(recording: RecordingRow): void;
  // After a removal, failed or not: the sessions and recordings are read again.
  onChanged(error: string | null): void;
}

export function RecordingsList({ recordings, facts, moving, onAttach, onChanged }: RecordingsListProps) {
  const t = useT('library.recordings');
  const ta = useT('attachDialog');
  const tv = useT('desktop.videoArea');
  const a = useT('desktop.videoActions');
  const tm = useT('sessions.detail');
  const [asking, setAsking] = useState<Asking | null>(null);
  const [busy, setBusy] = useState(false);
  const [ref, width] = useElementWidth(Number.POSITIVE_INFINITY);

  const reachable = facts?.video_reachable !== false;
  const fileOf = (r: RecordingRow): FileState => fileState(r.on_disk !== false, reachable);
  const present = (r: RecordingRow) => fileOf(r) === 'on_disk';
  // Pictures only for files that can be read.
  const pictures = usePictureSets(recordings.filter(present).map((r) => r.id));
  const filesNeeded = recordings.some((r) => !present(r));
  const camera = (r: RecordingRow) => (r.camera_model && r.camera_model !== 'camera' ? r.camera_model : '');
  const columns = recordingColumns(width, remPixels(), filesNeeded, recordings.some((r) => camera(r) !== ''));
  const grid: CSSProperties = { gridTemplateColumns: columnTemplate(columns), columnGap: `${TABLE_GAP_REM}rem`, paddingInline: `${TABLE_PAD_REM}rem` };
  const drive = facts?.video_volume_name && !facts.video_on_boot_volume ? facts.video_volume_name : null;

  const dialog = (q: Asking): VideoDialog => {
    const names = linkedSessionFacts(q.recording.linked_sessions).map(linkedSessionName);
    const cameraName = cameraInSentence(q.recording.camera_model);
    return q.kind === 'forget'
      ? { kind: 'forget', camera: cameraName, sessions: names }
      : { kind: 'deleteFiles', camera: cameraName, files: q.recording.chapter_names ?? [], drive, otherSessions: names };
  };

  const remove = async (q: Asking) => {
    setBusy(true);
    let error: string | null = null;
    try {
      await invoke('remove_video', { recordingId: q.recording.id, forget: q.kind === 'forget' });
    } catch (e) {
      error = errorText(e);
    } finally {
      setBusy(false);
      setAsking(null);
      onChanged(error);
    }
  };

  return (
    <div ref={ref} className="recordings-table" role="table" aria-label={t('title')}>
      <div className="recordings-head" role="row" style={grid}>
        {/* Named for assistive technology only; an empty cell keeps the grid's first column. */}
        <span role="columnheader" aria-label={t('picture')} />
        <span role="columnheader">{t('recorded')}</span>
        {columns.length ? <span role="columnheader">{t('length')}</span> : null}
        {columns.size ? <span role="columnheader">{t('size')}</span> : null}
        {columns.camera ? <span role="columnheader">{t('camera')}</span> : null}
        <span role="columnheader">{t('linkedTo')}</span>
        {columns.files ? <span role="columnheader">{t('files')}</span> : null}
        <span role="columnheader" aria-label={t('actions')} />
      </div>
      {recordings.map((r) => {
        const linked = linkedSessionFacts(r.linked_sessions);
        const zone = linked.find((s) => s.zone)?.zone ?? null;
        const names = linked.map(linkedSessionName).join('; ');
        const file = fileOf(r);
        const choice = choiceForLibrary(
          pictures.get(r.id),
          r.id,
          linked.map((l) => ({ session_id: l.session_id, synced: l.confirmed === true && (l.anchors ?? 0) > 0 })),
          file,
        );
        const entries: MenuEntry[] = [];
        if (!columns.attachInline && r.on_disk !== false) entries.push({ id: 'attach', label: ta('attach'), onSelect: () => onAttach(r) });
        if (file === 'on_disk')
          entries.push({ id: 'delete', label: a('deleteFiles'), destructive: true, disabled: moving || busy, onSelect: () => setAsking({ kind: 'deleteFiles', recording: r }) });
        entries.push({ id: 'forget', label: a('forget'), destructive: true, disabled: moving || busy, onSelect: () => setAsking({ kind: 'forget', recording: r }) });
        return (
          <div key={r.id} className="recordings-row" role="row" data-recording={r.id} style={grid}>
            <span role="cell">
              <VideoPicture choice={choice} camera={cameraInSentence(r.camera_model)} />
            </span>
            <span role="cell" className="num">
              {r.recorded_at ? `${formatInstant(r.recorded_at, zone)} ${zoneLabel(r.recorded_at, zone)}` : ''}
            </span>
            {columns.length ? (
              <span role="cell" className="num" data-column="length">
                {typeof r.duration_s === 'number' ? lengthText(r.duration_s) : ''}
              </span>
            ) : null}
            {columns.size ? (
              <span role="cell" className="num" data-column="size">
                {typeof r.size_bytes === 'number' ? sizeText(r.size_bytes) : ''}
              </span>
            ) : null}
            {columns.camera ? (
              <span role="cell" className="truncate" data-column="camera">
                {camera(r)}
              </span>
            ) : null}
            <span role="cell" className="truncate" data-column="linked" title={linked.length > 0 ? names : undefined}>
              {linked.length > 0 ? names : <span className="muted">{ta('notLinked')}</span>}
            </span>
            {columns.files ? (
              <span role="cell" className="muted" data-column="files">
                {file === 'deleted' ? tv('filesDeleted') : file === 'drive_not_connected' ? tv('driveMissing') : ''}
              </span>
            ) : null}
            <span role="cell" className="row-actions">
              {columns.attachInline && r.on_disk !== false ? (
                <Button variant="outline" size="sm" onClick={() => onAttach(r)}>
                  <Link2 size={14} aria-hidden />
                  {ta('attach')}
                </Button>
              ) : null}
              <MoreActionsMenu label={tm('moreActions')} entries={entries} />
            </span>
          </div>
        );
      })}
      <VideoConfirmDialog dialog={asking ? dialog(asking) : null} busy={busy} onCancel={() => setAsking(null)} onConfirm={() => asking && void remove(asking)} />
    </div>
  );
}
