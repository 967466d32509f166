// The Import video screen: reads a camera card, shows which library sessions each recording
// covers and the free space, copies the kept recordings with progress, and continues to the
// alignment of the new video or back to the library.
import { Loader2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { ChromeTitle } from '@/frame/frame-context';
import { Link } from '@/frame/link';
import { useRouter } from '@/frame/router';
import type { ScreenProps } from '@/frame/screen-props';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { errorText, invoke, useEvent } from '@/lib/backend/commands';
import { sessionVideoChanged } from '@/lib/backend/session-video';
import { useFileDrop } from '@/lib/backend/file-drop';
import { refusalText } from '@/lib/i18n/refusal-text';
import { library } from '@/lib/backend/library';
import type { LibraryFacts } from '@/lib/backend/types';
import { formatDate } from '@/lib/dates/dates';
import { formatClock, formatInstant, zonedParts, zoneLabel } from '@/lib/dates/times';
import { counted, translator } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { sessionDisplayName, trackLabel } from '@/lib/format/sessions';
import { VideoConfirmDialog } from '@/components/video/dialogs';
import { linkedSessionFacts, linkedSessionName } from '@/components/video/linked-sessions';
import { beginningQueue, readPictureSets } from '@/components/video/pictures';
import { DriverPrompt } from '@/components/people/driver-prompt';
import {
  chosenRecording,
  coverage,
  detailsLine,
  IN_LIBRARY,
  initialTicks,
  lengthText,
  outcomeText,
  progressText,
  cameraInSentence,
  cameraName,
  knownModel,
  sizePair,
  skippedText,
  recordingTime,
  shortZone,
  sizeText,
  timeLeftText,
  type Candidate,
  type ImportPlan,
  type OldRecording,
  type Outcome,
  type PlannedRecording,
  type Progress,
} from '@/lib/video-import/model';

type Busy = null | 'planning' | 'importing' | 'leaving' | 'command';

const PICTURE_WAIT_MS = 10_000;

// Queues, ahead of the others, the beginning picture of each recording that has none yet, and
// resolves when they are done (a failure is logged by the queue and counts as done).
async function firstPictures(recordingIds: readonly string[]): Promise<void> {
  if (recordingIds.length === 0) return;
  try {
    const sets = readPictureSets(await invoke('video_pictures', { recordingIds }));
    const missing = sets.filter((s) => s.beginning_url === null).map((s) => s.recording_id);
    if (missing.length > 0) await beginningQueue.request(missing, true);
  } catch {
    // Without the picture sets nothing is known to be missing; the lists take them later.
  }
}

export default function VideoImportScreen({ match: _match }: ScreenProps) {
  const router = useRouter();
  const session = new URLSearchParams(router.location.query).get('session');
  const t = useT('desktop.videoImport');
  const tv = useT('desktop.videoImportTexts');
  const [plan, setPlan] = useState<ImportPlan | null>(null);
  const [planError, setPlanError] = useState<string | null>(null);
  const [facts, setFacts] = useState<LibraryFacts | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const [dragging, setDragging] = useState(false);
  const [removed, setRemoved] = useState<ReadonlySet<string>>(new Set());
  const [ticks, setTicks] = useState<Record<string, string[]>>({});
  const [progress, setProgress] = useState<Record<string, Progress>>({});
  const [outcomes, setOutcomes] = useState<Record<string, Outcome>>({});
  const [importError, setImportError] = useState<string | null>(null);
  const [cancelled, setCancelled] = useState(false);
  const [asking, setAsking] = useState<{ serial: string; keys: string[] } | null>(null);
  // The answer to "Who drives with this camera?": the rows of that camera show it from then on.
  const [answered, setAnswered] = useState<{ serial: string; name: string } | null>(null);
  const [replacing, setReplacing] = useState<PlannedRecording | null>(null);
  const [deleting, setDeleting] = useState<OldRecording | null>(null);
  const started = useRef<number | null>(null);
  const lastPaths = useRef<string[]>([]);
  // The beginning pictures of the recordings this import put in the library, taken ahead of
  // every other picture; the screen waits a little for them before it leaves.
  const pictures = useRef<Promise<void>>(Promise.resolve());

  useEffect(() => {
    library.info().then(setFacts, () => undefined);
  }, []);

  useEvent<Progress>('video-import-progress', (p) => {
    if (p && typeof p.key === 'string') setProgress((m) => ({ ...m, [p.key]: p }));
  });

  const readPlan = async (paths: string[], keepRemoved = false) => {
    if (paths.length === 0) return;
    lastPaths.current = paths;
    setBusy('planning');
    setPlanError(null);
    try {
      const p = await invoke<ImportPlan>('plan_video_import', { pathsIn: paths });
      setPlan(p);
      if (!keepRemoved) setRemoved(new Set());
      setTicks(Object.fromEntries(p.recordings.map((r) => [r.key, initialTicks(r)])));
      setOutcomes({});
      setProgress({});
    } catch (e) {
      setPlanError(refusalText(errorText(e)));
    } finally {
      setBusy(null);
    }
  };

  useFileDrop({
    onDrop: (paths) => {
      setDragging(false);
      if (busy === null && !plan) void readPlan(paths);
    },
    onEnter: () => setDragging(true),
    onLeave: () => setDragging(false),
  });

  const choose = async (cmd: 'pick_video_files' | 'pick_video_folder') => {
    try {
      const picked = await invoke<string[] | string | null>(cmd);
      const paths = Array.isArray(picked) ? picked : typeof picked === 'string' ? [picked] : [];
      await readPlan(paths);
    } catch (e) {
      setPlanError(refusalText(errorText(e)));
    }
  };

  const recordings = plan?.recordings ?? [];
  const kept = recordings.filter((r) => !removed.has(r.key) && !r.held);
  const needed = kept.reduce((s, r) => s + r.size_bytes, 0);
  const free = plan?.free_bytes ?? facts?.free_bytes ?? 0;
  const floor = plan?.floor_bytes ?? facts?.floor_bytes ?? 20e9;
  const noRoom = plan !== null && free - needed < floor;
  const tickCount = kept.reduce((s, r) => s + (ticks[r.key]?.length ?? 0), 0);
  const unknownKept = [...new Set(kept.map((r) => r.camera_serial).filter((s): s is string => !!s && (plan?.unknown_cameras ?? []).includes(s)))];
  const zone = sharedZone(recordings);
  const trackLine = sharedTrack(recordings);
  // The table's headings; a narrow table shows each row as a block, every cell under its own.
  const columns = [t('colCamera'), zone.short ? t('colRecordedZone', { zone: zone.short }) : t('colRecorded'), t('colLength'), t('colSize'), t('colDriver'), t('colSessions'), t('colState')];

  const runImport = async (rows: PlannedRecording[], driverName: string | null, withLinks: boolean) => {
    setBusy('importing');
    setCancelled(false);
    setImportError(null);
    started.current = performance.now();
    setProgress({});
    let done: Outcome[] = [];
    try {
      const links = withLinks ? Object.fromEntries(rows.map((r) => [r.key, ticks[r.key] ?? []])) : {};
      done = await invoke<Outcome[]>('import_video', { pathsIn: rows.flatMap((r) => r.paths), driverName, links });
      sessionVideoChanged(null);
      if (!withLinks && done.length === 0) setImportError(tv('unreadable'));
      setOutcomes((m) => ({ ...m, ...Object.fromEntries(done.map((o) => [o.key, o])) }));
      const arrived = done.flatMap((o) => (IN_LIBRARY.has(o.outcome) && o.recording_id ? [o.recording_id] : []));
      const earlier = pictures.current;
      const now = firstPictures(arrived);
      pictures.current = Promise.all([earlier, now]).then(() => undefined);
    } catch (e) {
      setImportError(refusalText(errorText(e)));
      setBusy(null);
      return;
    }
    const allIn = done.length > 0 && done.every((o) => IN_LIBRARY.has(o.outcome));
    if (allIn && withLinks && !cancelledRef.current) {
      void leave(done);
      return;
    }
    setBusy(null);
  };
  const cancelledRef = useRef(false);
  useEffect(() => {
    cancelledRef.current = cancelled;
  }, [cancelled]);

  const leave = async (done: readonly Outcome[]) => {
    setBusy('leaving');
    await Promise.race([pictures.current, new Promise((r) => setTimeout(r, PICTURE_WAIT_MS))]);
    const id = chosenRecording(recordings, done, session);
    if (session && id) router.navigate(`/recordings/${encodeURIComponent(id)}/align?session=${encodeURIComponent(session)}`);
    else router.navigate('/library');
  };

  const startImport = () => {
    if (unknownKept.length === 1) setAsking({ serial: unknownKept[0]!, keys: kept.map((r) => r.key) });
    else void runImport(kept, null, true);
  };

  const cancel = async () => {
    setCancelled(true);
    cancelledRef.current = true;
    try {
      await invoke('cancel_video_import');
    } catch (e) {
      setImportError(refusalText(errorText(e)));
    }
  };

  const outcomeList = Object.values(outcomes);
  const importing = busy === 'importing';
  const disabled = busy !== null;
  const totalBytes = kept.reduce((s, r) => s + r.size_bytes, 0);
  const doneBytes = kept.reduce((s, r) => s + (outcomes[r.key] && IN_LIBRARY.has(outcomes[r.key]!.outcome) ? r.size_bytes : (progress[r.key]?.bytes_done ?? 0)), 0);
  const touched = kept.filter((r) => progress[r.key] || outcomes[r.key]).length;
  const phase = kept.map((r) => progress[r.key]?.phase).find((p) => p === 'checking') ? 'checking' : 'copying';
  const bytesPair = sizePair(doneBytes, totalBytes);
  const elapsed = started.current === null ? 0 : (performance.now() - started.current) / 1000;

  return (
    <div className={`screen video-import${dragging ? ' dragging' : ''}`}>
      <ChromeTitle>{t('title')}</ChromeTitle>
      <p className="muted">{t('intro')}</p>
      {!plan ? (
        <div className={`card video-drop${dragging ? ' highlighted' : ''}`} data-testid="video-drop">
          {busy === 'planning' ? (
            <p role="status">
              <Loader2 size={14} className="spin" aria-hidden /> {t('reading')}
            </p>
          ) : (
            <>
              <p>{t('drop')}</p>
              <div className="row-actions">
                <Button onClick={() => void choose('pick_video_files')} disabled={disabled}>
                  {t('chooseFiles')}
                </Button>
                <Button variant="outline" onClick={() => void choose('pick_video_folder')} disabled={disabled}>
                  {t('chooseFolder')}
                </Button>
              </div>
            </>
          )}
          {planError ? (
            <p role="alert" className="screen-error">
              {planError}
            </p>
          ) : null}
        </div>
      ) : null}
      {plan || facts ? <p className="muted">{t('freeSpace', { free: sizeText(free), floor: sizeText(floor) })}</p> : null}
      {plan && recordings.length === 0 ? <p>{t('noFiles')}</p> : null}
      {plan && plan.skipped.length > 0 ? (
        <p className="muted">
          {skippedText(plan.skipped, tv)}
        </p>
      ) : null}
      {recordings.length > 0 ? (
        <>
          {unknownKept.length > 1 ? <p>{t('manyCameras')}</p> : null}
          {trackLine ? <p className="muted">{tv('timesIn', { track: trackLine.track, zone: trackLine.zone })}</p> : null}
          <table className="table video-import-table">
            <thead>
              <tr>
                {columns.map((name) => (
                  <th key={name}>{name}</th>
                ))}
                <th aria-label={t('colActions')} />
              </tr>
            </thead>
            <tbody>
              {recordings.map((r) => (
                <RecordingRow
                  key={r.key}
                  r={r}
                  driverName={r.driver_name ?? (answered && r.camera_serial === answered.serial ? answered.name : null)}
                  labels={columns}
                  removed={removed.has(r.key)}
                  zoneShown={!!zone.short}
                  ticks={ticks[r.key] ?? []}
                  onTick={(id, on) => setTicks((m) => ({ ...m, [r.key]: on ? [...(m[r.key] ?? []), id] : (m[r.key] ?? []).filter((x) => x !== id) }))}
                  progress={progress[r.key] ?? null}
                  outcome={outcomes[r.key] ?? null}
                  importing={importing}
                  disabled={disabled}
                  onRemove={() => setRemoved((s) => new Set([...s, r.key]))}
                  onAddBack={() => setRemoved((s) => new Set([...s].filter((k) => k !== r.key)))}
                  onImportAnyway={() => void runImport([r], null, false)}
                  onReplace={() => setReplacing(r)}
                />
              ))}
            </tbody>
          </table>
          {noRoom ? (
            <div className="video-no-room" role="alert">
              <p>
                {facts?.video_volume_name
                  ? t('noRoomNamed', { drive: facts.video_volume_name, free: sizeText(free), needed: sizeText(needed), floor: sizeText(floor) })
                  : t('noRoom', { free: sizeText(free), needed: sizeText(needed), floor: sizeText(floor) })}
              </p>
              <ul>
                {plan!.oldest.map((o) => (
                  <li key={o.id}>
                    {[cameraName(o.camera_model), o.recorded_at ? formatDate(o.recorded_at.slice(0, 10)) : tv('unknownDate'), sizeText(o.size_bytes)].join(', ')}{' '}
                    <Button variant="outline" size="sm" disabled={disabled} onClick={() => setDeleting(o)}>
                      {tv('deleteFiles')}
                    </Button>
                  </li>
                ))}
              </ul>
            </div>
          ) : (
            <div className="row-actions">
              <Button onClick={startImport} disabled={disabled || kept.length === 0}>
                {tv('importCount', { ...counted(kept.length), size: sizeText(needed) })}
              </Button>
              {importing ? (
                <Button variant="outline" onClick={() => void cancel()} disabled={cancelled}>
                  {tv('cancelImport')}
                </Button>
              ) : null}
              {tickCount > 0 ? <span className="muted">{t('links', counted(tickCount))}</span> : null}
            </div>
          )}
          {importing && kept.length > 0 ? (
            <div className="video-import-overall" role="status">
              <p>{tv(phase, { n: String(Math.max(1, touched)), total: String(kept.length), done: bytesPair.done, size: bytesPair.total })}</p>
              <progress max={Math.max(1, totalBytes)} value={doneBytes} aria-label={tv('importProgress')} />
              {timeLeftText(elapsed, doneBytes, totalBytes) ? <p className="muted">{timeLeftText(elapsed, doneBytes, totalBytes)}</p> : null}
            </div>
          ) : null}
          {importError ? (
            <p role="alert" className="screen-error">
              {importError}
            </p>
          ) : null}
          {cancelled && !importing && outcomeList.length > 0 ? (
            <div role="status">
              <p>{tv('cancelled')}</p>
              {kept.map((r) => {
                const o = outcomes[r.key];
                const time = recordingTime(r, zoneOf(r)) ?? tv('thisRecording');
                const sentence = !o || o.outcome === 'not_started' ? tv('notStarted', { time }) : IN_LIBRARY.has(o.outcome) ? tv('isInLibrary', { time }) : tv('notInLibrary', { time });
                return <p key={r.key}>{sentence}</p>;
              })}
            </div>
          ) : null}
          {busy === null && outcomeList.length > 0 && (cancelled || !outcomeList.every((o) => IN_LIBRARY.has(o.outcome))) && outcomeList.some((o) => IN_LIBRARY.has(o.outcome)) ? (
            <Button variant="outline" onClick={() => void leave(outcomeList)}>
              {session ? tv('toAlignment') : tv('toLibrary')}
            </Button>
          ) : null}
        </>
      ) : null}
      {asking ? (
        <DriverPrompt
          serial={asking.serial}
          label={tv('promptCamera')}
          onSave={async (name) => {
            setAnswered({ serial: asking.serial, name });
            setAsking(null);
            await runImport(kept, name, true);
          }}
          onSkip={() => {
            setAsking(null);
            void runImport(kept, null, true);
          }}
        />
      ) : null}
      {replacing ? (
        <ReplaceDialog
          r={replacing}
          onClose={() => setReplacing(null)}
          onReplace={async () => {
            const r = replacing;
            setReplacing(null);
            setBusy('command');
            try {
              const o = await invoke<Outcome | Outcome[]>('replace_video', { recordingId: r.held!.recording_id, paths: r.paths });
              sessionVideoChanged(null);
              const one = Array.isArray(o) ? o[0] : o;
              if (one) setOutcomes((m) => ({ ...m, [r.key]: { ...one, key: r.key } }));
            } catch (e) {
              setImportError(refusalText(errorText(e)));
            } finally {
              setBusy(null);
            }
          }}
        />
      ) : null}
      <VideoConfirmDialog
        dialog={
          deleting
            ? {
                kind: 'deleteFiles',
                camera: cameraInSentence(deleting.camera_model),
                files: deleting.chapter_names ?? [],
                drive: facts?.video_volume_name && !facts.video_on_boot_volume ? facts.video_volume_name : null,
                otherSessions: linkedSessionFacts(deleting.linked_sessions).map(linkedSessionName),
              }
            : null
        }
        busy={busy !== null}
        onCancel={() => setDeleting(null)}
        onConfirm={() => {
          if (!deleting) return;
          const id = deleting.id;
          setDeleting(null);
          void (async () => {
            setBusy('command');
            try {
              await invoke('remove_video', { recordingId: id, forget: false });
              sessionVideoChanged(null);
              setBusy(null);
              await readPlan(lastPaths.current, true);
            } catch (e) {
              setImportError(refusalText(errorText(e)));
              setBusy(null);
            }
          })();
        }}
      />
    </div>
  );
}

const zoneOf = (r: PlannedRecording) => r.candidates[0]?.zone ?? null;

function sharedZone(recordings: readonly PlannedRecording[]): { short: string | null } {
  const shorts = new Set(recordings.map((r) => shortZone(r, zoneOf(r))).filter((z) => z !== ''));
  return { short: shorts.size === 1 && recordings.every((r) => r.recorded_at) ? [...shorts][0]! : null };
}

function sharedTrack(recordings: readonly PlannedRecording[]): { track: string; zone: string } | null {
  const dated = recordings.filter((r) => r.recorded_at);
  if (dated.length === 0) return null;
  const firsts = dated.map((r) => r.candidates[0]);
  if (firsts.some((c) => !c || !c.zone || !(c.track_short_name || c.track_name))) return null;
  const zones = new Set(firsts.map((c) => c!.zone));
  const tracks = new Set(firsts.map((c) => c!.track_short_name || c!.track_name));
  return zones.size === 1 && tracks.size === 1 ? { track: [...tracks][0]!, zone: [...zones][0]! } : null;
}

// The session's name with the date and start time of its matched start in its own zone, and the
// zone's short name: the clock that the coverage and the time range are reckoned on.
function candidateLabel(c: Candidate): string {
  const start = matchedStart(c);
  if (start) return `${[trackLabel(c), formatInstant(start, c.zone ?? null)].filter((p) => p !== '').join(' - ')} ${zoneLabel(start, c.zone ?? null)}`;
  const name = sessionDisplayName({
    name: '',
    session_date: c.session_date ?? '',
    session_time: c.session_time ?? null,
    start_utc: null,
    utc_offset_minutes: null,
    track_name: c.track_name ?? null,
    track_short_name: c.track_short_name ?? null,
    track_city: c.track_city ?? null,
  });
  // The logger's own clock, whose zone is not known, says so beside the recording's time.
  return c.session_time ? translator('desktop.videoImport')('deviceTime', { name }) : name;
}

// The start the matching used (the anchored start where known), else the GPS start.
function matchedStart(c: Pick<Candidate, 'start_utc' | 'gps_start_utc'>): string | null {
  for (const t of [c.start_utc, c.gps_start_utc]) if (t && !Number.isNaN(Date.parse(t))) return t;
  return null;
}

function RecordingRow(props: {
  r: PlannedRecording;
  // The recording's driver: read from the camera, or given to the question for this camera.
  driverName: string | null;
  labels: readonly string[];
  removed: boolean;
  zoneShown: boolean;
  ticks: readonly string[];
  onTick(id: string, on: boolean): void;
  progress: Progress | null;
  outcome: Outcome | null;
  importing: boolean;
  disabled: boolean;
  onRemove(): void;
  onAddBack(): void;
  onImportAnyway(): void;
  onReplace(): void;
}) {
  const { r } = props;
  const t = useT('desktop.videoImport');
  const tv = useT('desktop.videoImportTexts');
  const zone = zoneOf(r);
  const time = recordingTime(r, zone);
  const short = shortZone(r, zone);
  const candidates = r.candidates.filter((c) => c.overlap_s > 0);
  const drivers = candidates.map((c) => c.driver);
  const coverageText = (c: Candidate) => {
    const cov = coverage(c, r.duration_s);
    if (cov.kind === 'all') return t('allOfIt');
    return t(cov.kind === 'first' ? 'firstPart' : cov.kind === 'last' ? 'lastPart' : 'middlePart', { minutes: cov.minutes, total: cov.total });
  };
  let state: string;
  if (props.removed) state = tv('notImported');
  else if (props.outcome) state = outcomeText(props.outcome);
  else if (props.progress) state = progressText(props.progress);
  else if (props.importing && !r.held) state = tv('waiting');
  else if (r.held) state = tv('inLibrary');
  else if (!r.complete) state = tv('fileMissing');
  else state = '';
  const [camera, recorded, length, size, driver, sessions, stateLabel] = props.labels;
  return (
    <tr className={props.removed ? 'removed' : undefined} data-recording={r.key}>
      <td data-label={camera}>{props.removed ? <s>{cameraName(r.camera_model)}</s> : cameraName(r.camera_model)}</td>
      <td data-label={recorded} className="video-import-recorded">
        {time ? `${time}${props.zoneShown || !short ? '' : ` ${short}`}` : tv('unknown')}
        <div className="muted small">{detailsLine(r, zone)}</div>
      </td>
      <td data-label={length} className="num">
        {lengthText(r.duration_s)}
      </td>
      <td data-label={size} className="num">
        {sizeText(r.size_bytes)}
      </td>
      <td data-label={driver}>{props.driverName ?? t('driverNotKnownYet')}</td>
      <td data-label={sessions} className="video-import-sessions">
        {r.held ? (
          r.held.sessions.length > 0 ? (
            <ul className="plain-list">
              {r.held.sessions.map((s) => (
                <li key={s.session_id}>
                  <Link to={`/sessions/${encodeURIComponent(s.session_id)}`}>{candidateLabel({ ...(s as unknown as Candidate), id: s.session_id })}</Link>{' '}
                  <span className="muted">
                    {s.anchors > 0 ? `${t('syncPoints', counted(s.anchors))}${s.confirmed === false ? t('notSaved') : ''}` : t('notSynced')}
                  </span>
                </li>
              ))}
            </ul>
          ) : (
            <>
              {t('notAttached')} <Link to="/library">{t('openLibrary')}</Link>
            </>
          )
        ) : candidates.length === 0 ? (
          t('noSession')
        ) : (
          <ul className="plain-list">
            {candidates.map((c) => {
              const sameDriverElsewhere = drivers.filter((d) => d && d === c.driver).length > 1;
              const label = candidateLabel(c);
              return (
                <li key={c.id}>
                  <label className="check-row">
                    <Checkbox checked={props.ticks.includes(c.id)} disabled={props.disabled || props.removed} onCheckedChange={(on) => props.onTick(c.id, on === true)} aria-label={label} />
                    <span>{label}</span>
                  </label>
                  <div className="muted small">
                    {[c.driver ?? t('driverUnknown'), sameDriverElsewhere && c.device_id ? t('logger', { id: c.device_id }) : null, props.driverName && c.driver && c.driver !== props.driverName ? t('anotherDriver') : null, sessionRange(c), coverageText(c)]
                      .filter(Boolean)
                      .join(' · ')}
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </td>
      <td data-label={state ? stateLabel : undefined} className="video-import-state">
        <span>{state}</span>
        {props.progress && !props.outcome ? <progress max={Math.max(1, props.progress.bytes_total)} value={props.progress.bytes_done} aria-label={tv('progressOf', { name: knownModel(r.camera_model) ?? tv('theRecording') })} /> : null}
      </td>
      <td className="video-import-actions">
        {r.held && !props.outcome ? (
          <div className="row-actions">
            <Button size="sm" variant="outline" disabled={props.disabled} onClick={props.onImportAnyway}>
              {tv('importAnyway')}
            </Button>
            <Button size="sm" variant="outline" disabled={props.disabled} onClick={props.onReplace}>
              {tv('replace')}
            </Button>
          </div>
        ) : !r.held && !props.outcome ? (
          props.removed ? (
            <Button size="sm" variant="ghost" disabled={props.disabled} onClick={props.onAddBack}>
              {tv('addBack')}
            </Button>
          ) : (
            <Button size="sm" variant="ghost" disabled={props.disabled} onClick={props.onRemove}>
              {tv('remove')}
            </Button>
          )
        ) : null}
      </td>
    </tr>
  );
}

// "{start}-{end} {zone}" of a candidate session, in its own zone.
function sessionRange(c: Candidate): string | null {
  const start = matchedStart(c);
  if (!start) return null;
  const a = zonedParts(start, c.zone ?? null);
  const b = zonedParts(Date.parse(start) + c.length_s * 1000, c.zone ?? null);
  if (!a || !b) return null;
  const zone = c.zone ? shortZoneAt(start, c.zone) : '';
  return `${formatClock(a.hm)}-${formatClock(b.hm)}${zone ? ` ${zone}` : ''}`;
}

function shortZoneAt(instant: string, zone: string): string {
  return shortZone({ recorded_at: instant } as PlannedRecording, zone);
}

function ReplaceDialog({ r, onClose, onReplace }: { r: PlannedRecording; onClose(): void; onReplace(): void }) {
  const tv = useT('desktop.videoImportTexts');
  return (
    <Dialog open onOpenChange={(open) => (!open ? onClose() : undefined)}>
      <DialogContent title={tv('replaceTitle')}>
        <p>{tv('replaceSame')}</p>
        <p>{tv('replaceChecks')}</p>
        <p>{tv('replaceCard')}</p>
        <p>{tv('replaceRemoves', { list: r.file_names.map((f) => tv('libraryCopyOf', { file: f })).join(', ') })}</p>
        <p>{tv('replaceKeeps')}</p>
        <div className="dialog-actions">
          <Button variant="outline" onClick={onClose}>
            {tv('cancel')}
          </Button>
          <Button onClick={onReplace}>{tv('replace')}</Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
