// The session's videos: one card per linked recording with sync, unlink and delete, the
// dialog that adds a video from the library, and the small button among the page's controls.
import { useEffect, useState } from 'react';
import { useRouter } from '@/frame/router';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { errorText, invoke } from '@/lib/backend/commands';
import { ReplayVideoUnavailableError } from '@/lib/backend/errors';
import { library } from '@/lib/backend/library';
import { readSessionVideo, sessionVideoChanged, useSessionVideoVersion } from '@/lib/backend/session-video';
import type { LibraryFacts } from '@/lib/backend/types';
import { formatInstant, zonedParts, zoneLabel } from '@/lib/dates/times';
import { useT } from '@/lib/i18n/provider';
import { VideoConfirmDialog, type VideoDialog } from '@/components/video/dialogs';
import { ChooserRow } from '@/components/video/chooser-row';
import { linkedSessionFacts, linkedSessionName, recordingZone } from '@/components/video/linked-sessions';
import { choiceForSession, fileState, usePictureSets, VideoPicture } from '@/components/video/pictures';
import { cameraInSentence, cameraName, lengthText, sizeText } from '@/lib/video-import/model';
import { isSynced, rememberedVideo, useSessionLinks, type SessionLink } from './video-links';

const alignPath = (recording: string, session: string) => `/recordings/${encodeURIComponent(recording)}/align?session=${encodeURIComponent(session)}`;

// The recording's time as every list of recordings writes it: date, clock and the zone's short
// name, in the zone of the session it is seen from.
function timeIn(instant: string | null | undefined, zone: string | null | undefined): string | null {
  if (!instant || Number.isNaN(Date.parse(instant))) return null;
  return `${formatInstant(instant, zone ?? null)} ${zoneLabel(instant, zone ?? null)}`;
}

type Served = 'reading' | 'served' | 'none' | { reason: string };

// Asked only while the session has a confirmed link: the route answers 404 for every
// other session.
function useServedVideo(sessionId: string, confirmedCount: number): Served {
  const [served, setServed] = useState<Served>('reading');
  const version = useSessionVideoVersion(sessionId);
  useEffect(() => {
    if (confirmedCount === 0) {
      setServed('none');
      return;
    }
    let live = true;
    setServed('reading');
    readSessionVideo(sessionId).then(
      (v) => live && setServed(v ? 'served' : 'none'),
      (e: unknown) => live && setServed(e instanceof ReplayVideoUnavailableError ? { reason: e.reason } : { reason: 'failed' }),
    );
    return () => {
      live = false;
    };
  }, [sessionId, confirmedCount, version]);
  return served;
}

export interface SessionVideoAreaProps {
  sessionId: string;
  sessionDate?: string | null;
  zone?: string | null;
  // The add dialog is the page's, so that the page's video button opens it too.
  adding: boolean;
  onAdding(open: boolean): void;
}

export function SessionVideoArea({ sessionId, sessionDate, zone, adding, onAdding }: SessionVideoAreaProps) {
  const t = useT('desktop.videoArea');
  const a = useT('desktop.videoActions');
  const errors = useT('api.errors');
  const router = useRouter();
  const links = useSessionLinks(sessionId);
  const [facts, setFacts] = useState<LibraryFacts | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [asking, setAsking] = useState<{ kind: 'unlink' | 'delete'; link: SessionLink } | null>(null);
  const [busy, setBusy] = useState(false);
  const list = links.state === 'ready' ? links.links : [];
  const served = useServedVideo(sessionId, list.filter((l) => l.confirmed).length);
  useEffect(() => {
    library.info().then(setFacts, () => undefined);
  }, []);

  const reachable = facts?.video_reachable !== false;
  // Pictures of every link; a missing beginning picture is taken only where the files can be read.
  const pictures = usePictureSets(
    list.map((l) => l.recording.id),
    list.filter((l) => l.recording.on_disk && reachable).map((l) => l.recording.id),
  );
  // This session's zone as the recordings' links know it, for recordings not linked yet.
  const sessionZone = list.map((l) => recordingZone(linkedSessionFacts(l.recording.linked_sessions), sessionId)).find((z) => z) ?? zone ?? null;
  const where = (l: SessionLink) =>
    !l.recording.on_disk ? t('filesDeleted') : !reachable ? t('driveMissing') : facts?.video_volume_name && !facts.video_on_boot_volume ? t('onDrive', { drive: facts.video_volume_name }) : t('onVideoDrive');
  const watchable = list.some((l) => l.confirmed && l.recording.on_disk) && (served === 'served' || served === 'reading');
  const cannotPlay =
    typeof served === 'object' && list.some((l) => l.confirmed)
      ? served.reason === 'not_on_computer'
        ? errors('replayNotOnComputer')
        : served.reason === 'sync_points_out_of_order'
          ? errors('replaySyncPointsOutOfOrder')
          : errors('replayFailed')
      : null;

  // A deleted recording may be linked to other sessions too: all of them read again.
  const act = async (work: () => Promise<unknown>, changed: string | null) => {
    setBusy(true);
    setActionError(null);
    try {
      await work();
    } catch (e) {
      setActionError(errorText(e));
    } finally {
      setBusy(false);
      sessionVideoChanged(changed);
    }
  };

  return (
    <section className="card tile session-video-area" aria-labelledby="session-video-title">
      <header className="tile-header">
        <h3 id="session-video-title">{t('title')}</h3>
        {list.length > 0 || links.state === 'failed' ? (
          <div className="row-actions">
            {watchable ? (
              <Button size="sm" onClick={() => router.navigate(`/sessions/${encodeURIComponent(sessionId)}/replay?scope=session&view=split`)}>
                {a('watch')}
              </Button>
            ) : null}
            <Button size="sm" variant="outline" onClick={() => onAdding(true)}>
              {a('addVideo')}
            </Button>
          </div>
        ) : null}
      </header>
      {links.state === 'failed' ? <p role="alert">{t('readFailed', { error: links.error })}</p> : null}
      {actionError ? <p role="alert">{actionError}</p> : null}
      {cannotPlay ? <p className="muted">{cannotPlay}</p> : null}
      {links.state === 'ready' && list.length === 0 ? (
        <div>
          <p className="muted">{t('empty')}</p>
          <Button size="sm" variant="outline" onClick={() => onAdding(true)}>
            {a('addVideo')}
          </Button>
        </div>
      ) : null}
      <div className="video-cards">
        {list.map((l) => {
          const r = l.recording;
          const playable = r.on_disk && reachable;
          return (
            <article key={r.id} className="video-card" data-recording={r.id}>
              <VideoPicture
                choice={choiceForSession(pictures.get(r.id), r.id, sessionId, isSynced(l), fileState(r.on_disk, reachable))}
                camera={cameraInSentence(r.camera_model)}
                size="card"
              />
              <div>
                <strong>{cameraName(r.camera_model)}</strong>
                {/* Two recordings of one camera may share their length and, undated, their time:
                    the first chapter's file name tells them apart. */}
                {r.chapter_names?.[0] ? (
                  <span className="video-card-file selectable" title={r.chapter_names.join(', ')}>
                    {r.chapter_names[0]}
                  </span>
                ) : null}
                <p className="muted small">
                  {[timeIn(r.recorded_at, recordingZone(linkedSessionFacts(r.linked_sessions), sessionId) ?? sessionZone) ?? t('unknown'), lengthText(r.duration_s), sizeText(r.size_bytes), where(l), isSynced(l) ? t('synced') : t('notSynced')].join(' · ')}
                </p>
                <div className="row-actions">
                  {playable ? (
                    <Button size="sm" variant="outline" disabled={busy} onClick={() => router.navigate(alignPath(r.id, sessionId))}>
                      {l.confirmed ? a('editVideo') : a('syncVideo')}
                    </Button>
                  ) : null}
                  <Button size="sm" variant="ghost" disabled={busy} onClick={() => setAsking({ kind: 'unlink', link: l })}>
                    {a('unlink')}
                  </Button>
                  {playable ? (
                    <Button size="sm" variant="ghost" disabled={busy} onClick={() => setAsking({ kind: 'delete', link: l })}>
                      {a('deleteFiles')}
                    </Button>
                  ) : null}
                </div>
              </div>
            </article>
          );
        })}
      </div>
      {adding ? <AddVideoDialog sessionId={sessionId} sessionDate={sessionDate ?? null} zone={sessionZone} onClose={() => onAdding(false)} /> : null}
      <VideoConfirmDialog
        dialog={asking ? videoDialog(asking, sessionId, facts?.video_volume_name && !facts.video_on_boot_volume ? facts.video_volume_name : null) : null}
        busy={busy}
        onCancel={() => setAsking(null)}
        onConfirm={() => {
          if (!asking) return;
          const { kind, link } = asking;
          setAsking(null);
          void act(
            () => (kind === 'unlink' ? invoke('unlink_alignment', { recordingId: link.recording.id, sessionId }) : invoke('remove_video', { recordingId: link.recording.id, forget: false })),
            kind === 'unlink' ? sessionId : null,
          );
        }}
      />
    </section>
  );
}

// The shared dialog of an action on a link: the delete dialog names the chapter files, the
// drive and the other sessions the video is linked to.
function videoDialog(asking: { kind: 'unlink' | 'delete'; link: SessionLink }, sessionId: string, drive: string | null): VideoDialog {
  if (asking.kind === 'unlink') return { kind: 'unlink' };
  const r = asking.link.recording;
  const others = linkedSessionFacts(r.linked_sessions)
    .filter((x) => x.session_id !== sessionId)
    .map(linkedSessionName);
  return { kind: 'deleteFiles', camera: cameraInSentence(r.camera_model), files: r.chapter_names ?? [], drive, otherSessions: others };
}

interface LibraryRecording {
  id: string;
  camera_model?: string | null;
  recorded_at?: string | null;
  duration_s: number;
  size_bytes: number;
  linked_sessions?: unknown[];
}

function AddVideoDialog({ sessionId, sessionDate, zone, onClose }: { sessionId: string; sessionDate: string | null; zone: string | null; onClose(): void }) {
  const t = useT('desktop.addVideoDialog');
  const router = useRouter();
  const [rows, setRows] = useState<LibraryRecording[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    invoke<LibraryRecording[]>('recordings_for_session', { sessionId }).then(
      (r) => setRows(Array.isArray(r) ? r : []),
      (e: unknown) => setError(errorText(e)),
    );
  }, [sessionId]);
  return (
    <Dialog open onOpenChange={(open) => (!open ? onClose() : undefined)}>
      {/* Wide enough for the chooser rows' columns. */}
      <DialogContent title={t('title')} style={{ width: 'min(46rem, calc(100vw - 2rem))' }}>
        {error ? <p role="alert">{t('readFailed', { error })}</p> : null}
        {rows && rows.length === 0 ? <p>{t('empty')}</p> : null}
        {rows && rows.length > 0 ? (
          <ul className="plain-list video-chooser">
            {rows.map((r) => {
              const shownIn = recordingZone(linkedSessionFacts(r.linked_sessions), sessionId) ?? zone;
              const day = r.recorded_at ? zonedParts(r.recorded_at, shownIn)?.date : null;
              return (
                <li key={r.id}>
                  <ChooserRow
                    name={cameraName(r.camera_model)}
                    detail={timeIn(r.recorded_at, shownIn) ?? t('unknown')}
                    fullDateDetail
                    length={lengthText(r.duration_s)}
                    size={sizeText(r.size_bytes)}
                    sameDay={!!day && !!sessionDate && day === sessionDate}
                    onChoose={() => router.navigate(alignPath(r.id, sessionId))}
                  />
                </li>
              );
            })}
          </ul>
        ) : null}
        <div className="dialog-actions">
          {/* With nothing to choose, the import is the way on, not the other way. */}
          <Button variant={rows && rows.length === 0 ? 'default' : 'outline'} onClick={() => router.navigate(`/import-video?session=${encodeURIComponent(sessionId)}`)}>
            {rows && rows.length === 0 ? t('importFiles') : t('importInstead')}
          </Button>
          <Button variant="ghost" onClick={onClose}>
            {t('cancel')}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}

// Before the links are read the button follows the remembered state; once read, the links.
export function SessionVideoControls({ sessionId, onAdd }: { sessionId: string; onAdd(): void }) {
  const a = useT('desktop.videoActions');
  const router = useRouter();
  const links = useSessionLinks(sessionId);
  if (links.state !== 'ready') {
    const remembered = rememberedVideo(sessionId);
    if (remembered === 'none')
      return (
        <Button size="sm" variant="outline" onClick={onAdd}>
          {a('addVideo')}
        </Button>
      );
    return (
      <Button size="sm" variant="outline" aria-disabled tabIndex={-1}>
        {remembered === 'aligned' ? a('editVideo') : remembered === 'linked' ? a('syncVideo') : a('video')}
      </Button>
    );
  }
  const confirmed = links.links.find((l) => l.confirmed);
  const first = links.links[0];
  if (!first)
    return (
      <Button size="sm" variant="outline" onClick={onAdd}>
        {a('addVideo')}
      </Button>
    );
  const target = confirmed ?? first;
  return (
    <Button size="sm" variant="outline" onClick={() => router.navigate(alignPath(target.recording.id, sessionId))}>
      {confirmed ? a('editVideo') : a('syncVideo')}
    </Button>
  );
}
