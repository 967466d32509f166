// The Library screen: the library as files on disk. Imports logger files, shows the drive of
// the library folder, moves the library and video folders, lists the sessions by day and
// driver, and keeps the place of the recordings.
import { FolderInput, FolderOpen, HardDrive, Upload, Video } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { ChromeTitle } from '@/frame/frame-context';
import { useRouter } from '@/frame/router';
import { Button } from '@/components/ui/button';
import { cx } from '@/components/ui/cx';
import { errorText, useEvent } from '@/lib/backend/commands';
import { useFileDrop } from '@/lib/backend/file-drop';
import { isMissingCommand, library } from '@/lib/backend/library';
import type { ImportReport, LibraryFacts, LibrarySessionRow, VideoDirChange, VideoMovePlan, VideoMoveProgress } from '@/lib/backend/types';
import { todayIso } from '@/lib/dates/dates';
import { counted } from '@/lib/i18n/catalogue';
import { refusalText } from '@/lib/i18n/refusal-text';
import { useT } from '@/lib/i18n/provider';
import { richText } from '@/components/rich-text';
import { DriverPrompt } from '@/components/people/driver-prompt';
import { driveSize, importNotice, importedSerials, moveProgressText, moveTimeLeft, movedNotice, sessionsOfSerial, usedPercent } from './model';
import { SessionsByDay } from './sessions-by-day';
import { VideoMoveDialog } from './video-move-dialog';
import { AttachDialog } from './attach-dialog';
import { recordingRows, type RecordingRow } from './attach-model';
import { linkedStarts } from '@/components/video/linked-sessions';
import { RecordingsList } from './recordings-list';

interface MoveState {
  progress: VideoMoveProgress | null;
  startedAt: number;
}

interface PromptQueue {
  serials: string[];
  reports: ImportReport[];
}

export default function LibraryScreen() {
  const t = useT('library');
  const router = useRouter();
  const [rows, setRows] = useState<LibrarySessionRow[] | null>(null);
  const [facts, setFacts] = useState<LibraryFacts | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [recordings, setRecordings] = useState<unknown[]>([]);
  const [recordingsError, setRecordingsError] = useState<string | null>(null);
  // A session with a video is written on the clock of its video's time, as the recordings are.
  const starts = useMemo(() => linkedStarts(recordingRows(recordings)), [recordings]);
  const [attaching, setAttaching] = useState<RecordingRow | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [importing, setImporting] = useState(false);
  const [prompts, setPrompts] = useState<PromptQueue | null>(null);
  const [plan, setPlan] = useState<VideoMovePlan | null>(null);
  const [move, setMove] = useState<MoveState | null>(null);
  const [ownMove, setOwnMove] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const live = useRef(true);
  const autoImport = useRef(new URLSearchParams(router.location.query).get('import') === 'files');

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const readLibrary = useCallback(() => {
    return Promise.all([library.listSessions(), library.info()]).then(
      ([sessions, info]) => {
        if (!live.current) return;
        setRows(Array.isArray(sessions) ? sessions : []);
        setFacts(info);
        setReadError(null);
      },
      (e: unknown) => {
        if (live.current) setReadError(refusalText(errorText(e)));
      },
    );
  }, []);

  const readRecordings = useCallback(() => {
    library.listRecordings().then(
      (list) => {
        if (!live.current) return;
        setRecordings(Array.isArray(list) ? list : []);
        setRecordingsError(null);
      },
      (e: unknown) => {
        if (!live.current) return;
        const text = errorText(e);
        // A build without the video commands simply has no recordings yet.
        if (isMissingCommand(text, 'list_recordings_cmd')) {
          setRecordings([]);
          setRecordingsError(null);
        } else setRecordingsError(refusalText(text));
      },
    );
  }, []);

  useEffect(() => {
    void readLibrary();
    readRecordings();
  }, [readLibrary, readRecordings]);

  useEffect(() => {
    if (autoImport.current) router.navigate('/library', { replace: true });
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- only once, on entry

  useEvent('video-drive-status', () => void readLibrary());

  useEvent<VideoMoveProgress>('video-move-progress', (p) => {
    if (!p || typeof p !== 'object') return;
    if (p.phase === 'finished') {
      setMove(null);
      if (!ownMove) {
        if (p.result) setNotice(movedNotice(p.result, t));
        else if (p.error) setNotice(refusalText(p.error));
        void readLibrary();
        readRecordings();
      }
      return;
    }
    setMove((m) => ({ progress: p, startedAt: m?.startedAt ?? Date.now() }));
  });

  // The time left is worked out again every second while a move runs.
  useEffect(() => {
    if (!move) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [move]);

  const reachable = facts?.reachable ?? true;
  const moving = move !== null || ownMove;

  const runImport = useCallback(
    async (paths: string[]) => {
      if (paths.length === 0) return;
      setImporting(true);
      let reports: ImportReport[];
      try {
        reports = await library.importPaths(paths, null);
      } catch (e) {
        if (live.current) {
          setNotice(refusalText(errorText(e)));
          setImporting(false);
        }
        return;
      }
      if (!live.current) return;
      const summary = importNotice(reports, t);
      setNotice(summary);
      setImporting(false);
      await readLibrary();
      const today = todayIso();
      const queued: string[] = [];
      try {
        for (const serial of importedSerials(reports)) {
          const assignment = await library.deviceAssignment(serial, today);
          if (!assignment) queued.push(serial);
        }
      } catch (e) {
        if (live.current) setNotice(`${summary} ${refusalText(errorText(e))}`);
        return;
      }
      if (live.current && queued.length > 0) setPrompts({ serials: queued, reports });
    },
    [readLibrary, t],
  );

  const startImport = useCallback(async () => {
    let paths: string[];
    try {
      paths = await library.pickFiles();
    } catch (e) {
      setNotice(refusalText(errorText(e)));
      return;
    }
    if (Array.isArray(paths) && paths.length > 0) await runImport(paths);
  }, [runImport]);

  // "?import=files" starts one import once the library folder is known to be reachable.
  useEffect(() => {
    if (!autoImport.current || !facts) return;
    autoImport.current = false;
    if (facts.reachable) void startImport();
  }, [facts, startImport]);

  useFileDrop({
    onDrop: (paths) => {
      setDragging(false);
      if (!importing && reachable) void runImport(paths);
    },
    onEnter: () => setDragging(true),
    onLeave: () => setDragging(false),
  });

  const nextPrompt = () => {
    setPrompts((q) => (q && q.serials.length > 1 ? { ...q, serials: q.serials.slice(1) } : null));
    void readLibrary();
  };

  const savePrompt = async (name: string) => {
    if (!prompts) return;
    const serial = prompts.serials[0]!;
    try {
      await library.setDeviceAssignment(serial, name, todayIso());
      for (const id of sessionsOfSerial(prompts.reports, serial)) await library.setSessionPilot(id, name);
    } catch (e) {
      setNotice(refusalText(errorText(e)));
    }
    nextPrompt();
  };

  const changeLibraryFolder = async () => {
    try {
      const path = await library.pickFolder();
      if (!path || !facts) return;
      // A folder the change would refuse is refused before the user is asked to move anything.
      await library.checkLibraryDir(path);
      if (!window.confirm(t('drive.moveConfirm', { ...counted(facts.session_count), path }))) return;
      const change = await library.setLibraryDir(path);
      setNotice(
        change.moved === null
          ? t('drive.movedNothing', { dir: change.info.library_dir })
          : t('drive.moved', { dir: change.info.library_dir, ...counted(change.moved) }),
      );
      setFacts(change.info);
      await readLibrary();
    } catch (e) {
      setNotice(refusalText(errorText(e)));
    }
  };

  const changeVideoFolder = async () => {
    try {
      const path = await library.pickFolder();
      if (!path) return;
      const next = await library.planVideoMove(path);
      if (next.kind === 'same') {
        setNotice(t('videos.alreadyFolder', { dir: next.target }));
        return;
      }
      setPlan(next);
    } catch (e) {
      setNotice(refusalText(errorText(e)));
    }
  };

  const confirmVideoMove = async (target: string) => {
    setPlan(null);
    setOwnMove(true);
    try {
      const change: VideoDirChange = await library.setVideoDir(target);
      if (!live.current) return;
      setNotice(movedNotice(change, t));
      setFacts(change.info);
    } catch (e) {
      if (live.current) setNotice(refusalText(errorText(e)));
    } finally {
      if (live.current) {
        setOwnMove(false);
        readRecordings();
      }
    }
  };

  const onDragOver = (e: DragEvent) => {
    // Keeps the web view from opening a dropped file as a page; the paths come from the shell.
    if (e.dataTransfer.types.includes('Files')) e.preventDefault();
  };

  return (
    <div className={cx('screen library-screen', dragging && 'library-dragging')} onDragOver={onDragOver} onDrop={(e) => e.preventDefault()}>
      <ChromeTitle>{t('title')}</ChromeTitle>
      <div className="screen-head">
        <h2 className="screen-heading">{t('title')}</h2>
        <div className="screen-actions">
          <Button variant="outline" disabled={moving || !reachable || facts?.video_reachable === false} onClick={() => router.navigate('/import-video')}>
            <Video size={15} aria-hidden />
            {t('importVideo')}
          </Button>
          <Button disabled={importing || !reachable} onClick={() => void startImport()}>
            <Upload size={15} aria-hidden />
            {importing ? t('importing') : t('importFiles')}
          </Button>
        </div>
      </div>
      {notice ? (
        <p className="notice screen-notice selectable" role="status">
          {notice}
        </p>
      ) : null}
      {dragging ? <div className="drop-hint">{t('dropHint')}</div> : null}
      {readError ? (
        <p className="screen-error selectable" role="alert">
          {t('readFailed', { error: readError })}
        </p>
      ) : null}

      {facts ? (
        <div className="library-panels">
          <LibraryDrivePanel facts={facts} onChange={() => void changeLibraryFolder()} />
          <VideoFolderPanel facts={facts} move={move} moving={moving} now={now} onChange={() => void changeVideoFolder()} onCancel={() => void library.cancelVideoMove().catch((e: unknown) => setNotice(refusalText(errorText(e))))} />
        </div>
      ) : null}

      <section className="library-section" aria-labelledby="library-sessions-title">
        <h3 className="section-title" id="library-sessions-title">
          {t('sessionsTitle')}
        </h3>
        {rows === null ? null : rows.length === 0 && !readError ? <p className="empty-state">{t('noSessions')}</p> : <SessionsByDay rows={rows} starts={starts} />}
      </section>

      {recordingsError || recordings.length > 0 ? (
        <section className="library-section" aria-labelledby="library-recordings-title">
          <h3 className="section-title" id="library-recordings-title">
            {t('recordings.title')}
          </h3>
          {recordingsError ? (
            <p className="screen-error selectable" role="alert">
              {t('recordings.failed', { error: recordingsError })}
            </p>
          ) : null}
          {recordings.length > 0 ? (
            <RecordingsList
              recordings={recordingRows(recordings)}
              facts={facts}
              moving={moving}
              onAttach={setAttaching}
              onChanged={(error) => {
                if (error) setNotice(refusalText(error));
                void readLibrary();
                readRecordings();
              }}
            />
          ) : null}
        </section>
      ) : null}
      {attaching ? <AttachDialog recording={attaching} sessions={rows ?? []} starts={starts} onClose={() => setAttaching(null)} /> : null}

      {prompts ? (
        <DriverPrompt key={prompts.serials[0]} serial={prompts.serials[0]!} label={t('prompt.mychron')} onSave={savePrompt} onSkip={nextPrompt} />
      ) : null}
      {plan ? <VideoMoveDialog plan={plan} onCancel={() => setPlan(null)} onConfirm={() => void confirmVideoMove(plan.target)} /> : null}
    </div>
  );
}

function LibraryDrivePanel({ facts, onChange }: { facts: LibraryFacts; onChange(): void }) {
  const t = useT('library.drive');
  const used = facts.reachable ? usedPercent(facts.free_bytes, facts.total_bytes) : null;
  return (
    <section className="card library-panel" aria-labelledby="library-drive-title">
      <h3 className="panel-heading" id="library-drive-title">
        <HardDrive size={15} aria-hidden />
        {t('title')}
      </h3>
      {facts.reachable ? (
        <>
          {used !== null ? (
            <div className="usage-bar" role="meter" aria-label={t('usage')} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(used)}>
              <span className={cx('usage-bar-fill', facts.free_bytes < facts.reserve_bytes && 'usage-bar-full')} style={{ width: `${used}%` }} />
            </div>
          ) : null}
          <p className="panel-line">
            {facts.total_bytes > 0
              ? t('freeOfTotal', { free: driveSize(facts.free_bytes), total: driveSize(facts.total_bytes) })
              : t('free', { free: driveSize(facts.free_bytes) })}
          </p>
          {facts.free_bytes < facts.reserve_bytes ? (
            <p className="panel-warning" role="alert">
              {t('almostFull', { reserve: Math.round(facts.reserve_bytes / 1e9) })}
            </p>
          ) : null}
        </>
      ) : (
        <p className="panel-warning" role="alert">
          {t('notReachable', { dir: facts.library_dir })}
        </p>
      )}
      <div className="panel-folder">
        <span className="panel-path selectable" title={facts.library_dir}>
          {richText(t, 'folder', { dir: <span className="panel-path-dir"><bdi dir="ltr">{facts.library_dir}</bdi></span> })}
        </span>
        <Button variant="outline" size="sm" onClick={onChange}>
          <FolderOpen size={14} aria-hidden />
          {facts.reachable ? t('change') : t('chooseAnother')}
        </Button>
      </div>
    </section>
  );
}

function VideoFolderPanel({ facts, move, moving, now, onChange, onCancel }: { facts: LibraryFacts; move: MoveState | null; moving: boolean; now: number; onChange(): void; onCancel(): void }) {
  const t = useT('library.videos');
  const p = move?.progress ?? null;
  const checking = p?.phase === 'checking';
  const done = p ? (checking ? p.check_done : p.bytes_done) : 0;
  const total = p ? (checking ? p.check_total : p.bytes_total) : 0;
  const left = p && move ? moveTimeLeft(p.bytes_done, p.bytes_total, now - move.startedAt) : { kind: 'none' as const };
  return (
    <section className="card library-panel" aria-labelledby="library-video-title">
      <h3 className="panel-heading" id="library-video-title">
        <FolderInput size={15} aria-hidden />
        {t('title')}
      </h3>
      {!facts.video_reachable ? (
        <p className="panel-warning" role="alert">
          {t('notReachable', { dir: facts.video_dir })}
        </p>
      ) : null}
      {p ? (
        <div className="move-progress">
          <p className="panel-line">{moveProgressText(checking ? 'checking' : 'moving', done, total, t)}</p>
          <div className="usage-bar" role="progressbar" aria-label={t('progress')} aria-valuemin={0} aria-valuemax={100} aria-valuenow={p.bytes_total > 0 ? Math.round((p.bytes_done / p.bytes_total) * 100) : 0}>
            <span className="usage-bar-fill usage-bar-move" style={{ width: `${p.bytes_total > 0 ? Math.min(100, (p.bytes_done / p.bytes_total) * 100) : 0}%` }} />
          </div>
          <div className="move-foot">
            <span className="panel-muted">{left.kind === 'underMinute' ? t('underMinute') : left.kind === 'minutes' ? t('minutes', counted(left.minutes)) : ''}</span>
            <Button variant="outline" size="sm" onClick={onCancel}>
              {t('cancelMove')}
            </Button>
          </div>
        </div>
      ) : null}
      <div className="panel-folder">
        <span className="panel-path selectable" title={facts.video_dir}>
          {richText(t, 'folder', { dir: <span className="panel-path-dir"><bdi dir="ltr">{facts.video_dir}</bdi></span> })}
        </span>
        <Button variant="outline" size="sm" disabled={moving} onClick={onChange}>
          <FolderOpen size={14} aria-hidden />
          {t('change')}
        </Button>
      </div>
    </section>
  );
}
