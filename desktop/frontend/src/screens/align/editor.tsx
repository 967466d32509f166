// The Align screen: ties a camera recording to a session's telemetry by sync points, checks the
// predicted crossing pictures, sets the trim marks and saves.
import { ChevronDown, ChevronRight, Loader2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ChromeControls, ChromeTitle } from '@/frame/frame-context';
import { Link } from '@/frame/link';
import { useRouter } from '@/frame/router';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { frameFromUrl, storedFrameNear } from '@/components/video/capture';
import { VideoConfirmDialog } from '@/components/video/dialogs';
import { useVideoDriveReachability } from '@/components/video/drive';
import { stepFrames, type Chapter } from '@/components/video/frames';
import { playerFailureText, type LocalPlayer } from '@/components/video/local-player';
import { pictureVersions, readChapters } from '@/components/video/pictures';
import { pictureUrl } from '@/components/video/video-url';
import { sessionVideoChanged } from '@/lib/backend/session-video';
import { api } from '@/lib/backend/api-client';
import { errorText, invoke } from '@/lib/backend/commands';
import { formatLapTime } from '@/lib/format/numbers';
import { lapLabels } from '@/lib/format/sessions';
import { translator } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { readShift, shifted, type LatLon, type Line } from '@/lib/map/geometry';
import { readText, writeText } from '@/lib/storage';
import { useRecordingShift } from '@/components/map/gps-adjust';
import { CorrectionMap } from './correction/correction-map';
import { CorrectionGuide, type GuideLap, type MapSpot } from './correction/guide';
import { draftsEqual, readDraft, readPreview, rotationOf, shownHeading, withRotation, EMPTY_DRAFT, type CorrectionDraft, type LineCorrectionPreview, type Proposal } from './correction/model';
import { readProposal, useCorrection } from './correction/use-correction';
import { dropOutliers } from '@/lib/map/kart-track';
import { AlignMap } from './map/align-map';
import { AlignPanels } from './panels';
import { cutPictures } from './pictures';
import { openAlignPlayer } from './player';
import {
  anchorsEqual,
  clockPlacement,
  crossings as crossingsOf,
  defaultTrim,
  doubtsFor,
  isDirty,
  methodSentence,
  placeAnchor,
  positionText,
  savePlan,
  sessionClock,
  sessionInUse,
  sessionTimeOf,
  traceText,
  TRACE_LIMIT,
  trimEqual,
  type AlignLap,
  type Candidate,
  type Doubt,
  type EditState,
  type Method,
  type TraceEvent,
  type Trim,
} from './sync';
import type { Anchor } from './timing';

const HELP_KEY = 'velmora.alignmentHelpSeen';
const FRAME_WIDTH = 640;
const PICTURE_WIDTH = 224;
// How long a save waits for crossing pictures still being cut before it takes its own picture.
const PICTURES_WAIT_MS = 60_000;

interface Recording {
  chapters: Chapter[];
  frameRate: number | null;
  trim: Trim;
  length: number;
  alignment: { anchors: Anchor[]; method: Method | null; reliability: unknown; confirmed: boolean } | null;
  missingFiles: boolean;
  // The session's start less the recording's, as the import matched them; none when unknown.
  clockOffset: number | null;
}

// The correction guide's stored draft, its preview and the latest proposal.
interface StoredCorrection {
  draft: CorrectionDraft;
  preview: LineCorrectionPreview | null;
  proposal: Proposal | null;
  error: string | null;
}

interface Session {
  laps: AlignLap[];
  trace: { lat: number; lon: number; elapsed_s: number }[];
  line: Line | null;
  deviceStart: LatLon | null;
  shift: LatLon;
  // The session as read, for the recording's GPS adjustment.
  detail: Record<string, unknown> | null;
}

function num(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

function readMethod(v: unknown): Method | null {
  return v === 'manual' || v === 'gps' || v === 'motion' || v === 'landmark' ? v : null;
}

function readAnchors(v: unknown): Anchor[] {
  return (Array.isArray(v) ? v : []).flatMap((a) => {
    const o = a as Record<string, unknown> | null;
    return o && num(o.video_s) !== null && num(o.elapsed_s) !== null ? [{ video_s: o.video_s as number, elapsed_s: o.elapsed_s as number }] : [];
  });
}

export function readRecording(detail: Record<string, unknown>, sessionId: string): Recording {
  const raw = Array.isArray(detail.chapters) ? (detail.chapters as Record<string, unknown>[]) : [];
  const chapters = readChapters(raw);
  const length = raw.reduce((m, c) => Math.max(m, (num(c.start_s) ?? 0) + (num(c.duration_s) ?? 0)), 0);
  const alignments = (Array.isArray(detail.alignments) ? detail.alignments : []) as Record<string, unknown>[];
  const own = alignments.find((a) => a.session_id === sessionId);
  const trimStart = num(detail.trim_start_s) ?? 0;
  const trimEnd = num(detail.trim_end_s) ?? length;
  return {
    chapters,
    frameRate: num(detail.frame_rate),
    trim: { start_s: trimStart, end_s: trimEnd },
    length,
    alignment: own
      ? { anchors: readAnchors(own.anchors), method: readMethod(own.method), reliability: own.reliability ?? null, confirmed: typeof own.confirmed_at === 'string' }
      : null,
    missingFiles: raw.length > 0 && chapters.length < raw.length,
    clockOffset: num(((Array.isArray(detail.candidates) ? detail.candidates : []) as Record<string, unknown>[]).find((c) => c.id === sessionId)?.offset_s),
  };
}

async function loadCorrection(recordingId: string, sessionId: string): Promise<StoredCorrection> {
  try {
    const c = await invoke<Record<string, unknown>>('get_line_correction', { recordingId, sessionId });
    return { draft: readDraft(c?.draft), preview: readPreview(c?.preview), proposal: readProposal(c?.proposal), error: null };
  } catch (e) {
    return { draft: EMPTY_DRAFT, preview: null, proposal: null, error: errorText(e) };
  }
}

async function loadSession(sessionId: string): Promise<Session> {
  const sid = encodeURIComponent(sessionId);
  const t = translator('desktop.correctionScreen');
  const [detail, gps, facts] = await Promise.all([
    api.jsonWithCode<Record<string, unknown>>(`/sessions/${sid}`, t('sessionFailed')),
    api.jsonWithCode<{ points?: unknown }>(`/sessions/${sid}/gps-track`, t('gpsFailed'), { query: { v: 2 } }),
    invoke<Record<string, unknown>>('alignment_map_facts', { sessionId }).catch(() => null),
  ]);
  const points = (Array.isArray(gps?.points) ? gps.points : []) as Record<string, unknown>[];
  const starts = new Map<number, number>();
  const trace: Session['trace'] = [];
  for (const p of points) {
    const lat = num(p.lat);
    const lon = num(p.lon);
    const lap = num(p.lap_number);
    const t = num(p.elapsed_s);
    if (lap !== null && t !== null && !starts.has(lap)) starts.set(lap, t);
    if (lat !== null && lon !== null && t !== null && lat !== 0 && lon !== 0) trace.push({ lat, lon, elapsed_s: t });
  }
  const laps = ((Array.isArray(detail?.laps) ? detail.laps : []) as Record<string, unknown>[])
    .filter((l) => num(l.lap_number) !== null)
    .map((l) => ({ lap_number: l.lap_number as number, lap_type: typeof l.lap_type === 'string' ? l.lap_type : null, lap_time_ms: num(l.lap_time_ms) }))
    .sort((a, b) => a.lap_number - b.lap_number);
  const labels = lapLabels(laps);
  const sf = facts?.start_finish as Record<string, unknown> | null | undefined;
  const line =
    sf && num(sf.lat) !== null && num(sf.lon) !== null && num(sf.heading_deg) !== null && num(sf.width_m) !== null
      ? { lat: sf.lat as number, lon: sf.lon as number, heading_deg: sf.heading_deg as number, width_m: sf.width_m as number }
      : null;
  const ds = facts?.device_start as Record<string, unknown> | null | undefined;
  return {
    laps: laps.map((l, i) => ({ lap_number: l.lap_number, label: labels[i]!.short ?? labels[i]!.full, start_s: starts.get(l.lap_number) ?? null, lap_time_ms: l.lap_time_ms })),
    // The kart's track without the wild fixes far from the circuit.
    trace: dropOutliers(trace),
    line,
    deviceStart: ds && num(ds.lat) !== null && num(ds.lon) !== null ? { lat: ds.lat as number, lon: ds.lon as number } : null,
    shift: readShift(detail?.gps_offset_lat, detail?.gps_offset_lon),
    detail: detail ?? null,
  };
}

export function AlignEditorScreen({ recordingId, querySession, guide, onGuide }: { recordingId: string; querySession: string | null; guide: boolean; onGuide(open: boolean): void }) {
  const t = useT('desktop.lapSync');
  const [state, setState] = useState<{
    sessionId: string | null;
    recording: Recording | null;
    session: Session | null;
    correction: StoredCorrection | null;
    error: string | null;
    noSession: boolean;
    // The reading the editing state was built from.
    loaded: number;
  }>({
    sessionId: null,
    recording: null,
    session: null,
    correction: null,
    error: null,
    noSession: false,
    loaded: 0,
  });
  // Raised to read the recording and the correction again and start the editing state anew.
  const [generation, setGeneration] = useState(0);
  const [reloaded, setReloaded] = useState<{ resolve(): void; reject(e: unknown): void } | null>(null);
  useEffect(() => {
    let live = true;
    (async () => {
      const detail = await invoke<Record<string, unknown>>('recording_detail', { recordingId });
      const candidates: Candidate[] = ((Array.isArray(detail?.candidates) ? detail.candidates : []) as Record<string, unknown>[]).flatMap((c) =>
        typeof c.id === 'string' ? [{ id: c.id, overlap_s: num(c.overlap_s), same_driver: c.same_driver === true }] : [],
      );
      const alignments = ((Array.isArray(detail?.alignments) ? detail.alignments : []) as Record<string, unknown>[]).flatMap((a) =>
        typeof a.session_id === 'string' ? [{ session_id: a.session_id }] : [],
      );
      const sessionId = sessionInUse(querySession, alignments, candidates);
      if (!sessionId) {
        if (live) setState((s) => ({ ...s, noSession: true }));
        return;
      }
      const recording = readRecording(detail, sessionId);
      const [session, correction] = await Promise.all([loadSession(sessionId), loadCorrection(recordingId, sessionId)]);
      if (live) setState({ sessionId, recording, session, correction, error: null, noSession: false, loaded: generation });
    })().then(
      () => reloaded?.resolve(),
      (e: unknown) => {
        if (live) setState((s) => ({ ...s, error: errorText(e) }));
        reloaded?.reject(e);
      },
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a reload is asked through the generation, which is raised together with the promise to settle
  }, [recordingId, querySession, generation]);
  const reload = useCallback(
    () =>
      new Promise<void>((resolve, reject) => {
        setReloaded({ resolve, reject });
        setGeneration((g) => g + 1);
      }),
    [],
  );

  if (state.noSession) {
    return (
      <section className="screen">
        <ChromeTitle>{t('editor.title')}</ChromeTitle>
        <p className="screen-notice">{t('editor.noSession')}</p>
        <Link to="/library">{t('editor.openLibrary')}</Link>
      </section>
    );
  }
  if (state.error) {
    return (
      <section className="screen">
        <ChromeTitle>{t('editor.title')}</ChromeTitle>
        <p className="screen-error" role="alert">
          {state.error}
        </p>
      </section>
    );
  }
  if (!state.recording || !state.session || !state.sessionId || !state.correction) {
    return (
      <div className="screen-loading" role="progressbar" aria-label={t('editor.loading')}>
        <ChromeTitle>{t('editor.title')}</ChromeTitle>
        <Loader2 size={20} className="spin" aria-hidden />
        {state.recording && state.sessionId ? <p className="muted">The session's laps are loading.</p> : null}
      </div>
    );
  }
  return (
    <Editor
      key={state.loaded}
      recordingId={recordingId}
      sessionId={state.sessionId}
      recording={state.recording}
      session={state.session}
      correction={state.correction}
      guide={guide}
      onGuide={onGuide}
      reload={reload}
    />
  );
}

function startState(recording: Recording, session: Session, draft: CorrectionDraft): EditState {
  const anchors = recording.alignment?.anchors ?? [];
  const whole = { start_s: 0, end_s: recording.length };
  const manual = !trimEqual(recording.trim, whole);
  return {
    anchors,
    trim: manual ? recording.trim : defaultTrim(session.laps, anchors, recording.length),
    trimSource: manual ? 'manual' : 'default',
    method: recording.alignment?.method ?? null,
    reliability: recording.alignment?.reliability ?? null,
    draft,
  };
}

interface Removal {
  lap: number;
  anchor: Anchor;
  method: Method | null;
  reliability: unknown;
}

function useTrace() {
  const events = useRef<TraceEvent[]>([]);
  const dropped = useRef(0);
  const sent = useRef(0);
  const lastSend = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const arm = useCallback(() => {
    sent.current = 0;
  }, []);
  const record = useCallback((kind: string, extra: Record<string, unknown> = {}) => {
    events.current.push({ kind, t: Math.round(performance.now()), ...extra });
    while (events.current.length > TRACE_LIMIT) {
      events.current.shift();
      dropped.current += 1;
    }
    if (timer.current) clearTimeout(timer.current);
    const wait = Math.max(100, 500 - (performance.now() - lastSend.current));
    timer.current = setTimeout(() => {
      if (sent.current >= 4 || events.current.length === 0) return;
      sent.current += 1;
      lastSend.current = performance.now();
      const text = traceText(events.current, dropped.current);
      events.current = [];
      dropped.current = 0;
      void invoke('log_diagnostic', { level: 'debug', text }).catch(() => {});
    }, wait);
  }, []);
  useEffect(() => () => (timer.current ? clearTimeout(timer.current) : undefined), []);
  return useMemo(() => ({ arm, record }), [arm, record]);
}

interface EditorProps {
  recordingId: string;
  sessionId: string;
  recording: Recording;
  session: Session;
  correction: StoredCorrection;
  // The start/finish line correction guide is open in the laps column.
  guide: boolean;
  onGuide(open: boolean): void;
  // Reads the recording and the correction again and builds the editing state from them.
  reload(): Promise<void>;
}

function Editor({ recordingId, sessionId, recording, session, correction: stored, guide, onGuide, reload }: EditorProps) {
  const router = useRouter();
  const t = useT('desktop.lapSync');
  const tg = useT('desktop.alignGps');
  const tc = useT('desktop.correctionScreen');
  const drive = useVideoDriveReachability();
  const laps = session.laps;
  const length = recording.length;
  const first = useMemo(() => startState(recording, session, stored.draft), [recording, session, stored.draft]);
  const [baseline, setBaseline] = useState<EditState>(first);
  const [current, setCurrent] = useState<EditState>(first);
  const [history, setHistory] = useState<EditState[]>([]);
  const [confirmed, setConfirmed] = useState(recording.alignment?.confirmed ?? false);
  const [removals, setRemovals] = useState<Map<number, Removal>>(new Map());
  const [fineTuning, setFineTuning] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [doubt, setDoubt] = useState<{ lap: AlignLap; v: number; doubts: Doubt[] } | null>(null);
  const [unlinkAsk, setUnlinkAsk] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [estimating, setEstimating] = useState(false);
  const [estimateText, setEstimateText] = useState<string[]>([]);
  const [helpOpen, setHelpOpen] = useState(() => readText(HELP_KEY) !== '1');
  const [playerError, setPlayerError] = useState<string | null>(null);
  // Why Play did not start, in the interface language; null while it plays or was not asked.
  const [playFailure, setPlayFailure] = useState<string | null>(null);
  const [time, setTime] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [preview, setPreview] = useState<number | null>(null);
  const [frames, setFrames] = useState<Map<number, string>>(new Map());
  const [picturesRunning, setPicturesRunning] = useState(false);
  const [playerReady, setPlayerReady] = useState(false);
  const [brokenPictures, setBrokenPictures] = useState<Set<string>>(new Set());
  // Whether the paused picture is the one asked for (the correction guide takes evidence only then).
  const [frameSettled, setFrameSettled] = useState(true);
  const [spot, setSpot] = useState<MapSpot | null>(null);
  const editSerial = useRef(0);
  const player = useRef<LocalPlayer | null>(null);
  const box = useRef<HTMLDivElement | null>(null);
  const picturesRef = useRef(false);
  picturesRef.current = picturesRunning;
  // The player's exact paused frames are off while the crossing pictures move it.
  const framesHeld = useRef(false);
  const trace = useTrace();

  const update = useCallback(
    (next: EditState) => {
      editSerial.current += 1;
      setHistory((h) => [...h, current]);
      setCurrent(next.trimSource === 'default' ? { ...next, trim: defaultTrim(laps, next.anchors, length) } : next);
    },
    [current, laps, length],
  );

  // The correction guide's draft is part of the editing state: each change an undoable step.
  const setDraft = useCallback(
    (next: CorrectionDraft) => {
      if (draftsEqual(next, current.draft)) return;
      update({ ...current, draft: next });
    },
    [current, update],
  );
  const correction = useCorrection(recordingId, sessionId, current.draft, { preview: stored.preview, previewDraft: stored.preview ? stored.draft : null, proposal: stored.proposal }, guide);
  useEffect(() => {
    if (guide) trace.arm();
  }, [guide, trace]);

  // --- the player ---
  const hasVideo = recording.chapters.length > 0 && drive.reachable;
  useEffect(() => {
    const container = box.current;
    if (!hasVideo || !container) return;
    let made: LocalPlayer | null = null;
    let live = true;
    openAlignPlayer(container, recording.chapters, recording.frameRate, () => framesHeld.current, {
      playing: (on) => live && setPlaying(on),
      playFailure: (text) => live && setPlayFailure(text),
    }).then(
      (p) => {
        if (!live) return p.destroy();
        made = p;
        player.current = p;
        setPlayerReady(true);
        trace.record('ready');
      },
      (e: unknown) => live && setPlayerError(playerFailureText(e instanceof Error ? e.message : errorText(e))),
    );
    const timer = setInterval(() => {
      if (!player.current) return;
      setTime(player.current.getCurrentTime());
      setFrameSettled(player.current.pausedFrame() === 'shown');
    }, 100);
    const onVisibility = () => trace.record('visibility', { state: document.visibilityState });
    const onFocus = () => {
      trace.record('focus');
      player.current?.showPausedFrame();
    };
    const onBlur = () => trace.record('blur');
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    return () => {
      live = false;
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
      made?.destroy();
      // A player still opening its first chapter is destroyed once it resolves; its element
      // goes now, so two never show at once.
      container.replaceChildren();
      player.current = null;
      setPlayerReady(false);
      setPlayFailure(null);
    };
  }, [hasVideo, recording, trace]);

  const returnFromPreview = useCallback(() => {
    if (preview === null) return false;
    setPreview(null);
    player.current?.seekTo(time);
    return true;
  }, [preview, time]);

  const seek = useCallback(
    (s: number) => {
      returnFromPreview();
      const target = Math.max(0, Math.min(s, length));
      trace.record('seek', { to: Math.round(target * 1000) / 1000 });
      player.current?.seekTo(target);
      setTime(target);
    },
    [length, returnFromPreview, trace],
  );
  const stepFrame = useCallback(
    (n: number) => {
      returnFromPreview();
      const p = player.current;
      if (!p) return;
      if (p.isPlaying()) p.pause();
      seek(stepFrames(recording.chapters, p.getCurrentTime(), n, recording.frameRate));
    },
    [recording, returnFromPreview, seek],
  );
  const toggle = useCallback(() => {
    returnFromPreview();
    const p = player.current;
    if (!p) return;
    if (p.isPlaying()) p.pause();
    else void p.play().catch(() => {});
  }, [returnFromPreview]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      if (target && (target.closest('input, textarea, select, [contenteditable="true"]') !== null)) return;
      if (e.key === ' ') {
        if (target?.closest('button')) return;
        e.preventDefault();
        if (!picturesRunning && !saving) toggle();
        return;
      }
      if ((e.key === ',' || e.key === '.' || e.key === '<' || e.key === '>') && !e.metaKey && !e.ctrlKey) {
        if (picturesRunning || saving) return;
        e.preventDefault();
        const back = e.key === ',' || e.key === '<';
        if (e.shiftKey) seek((player.current?.getCurrentTime() ?? time) + (back ? -1 : 1));
        else stepFrame(back ? -1 : 1);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [picturesRunning, saving, seek, stepFrame, time, toggle]);

  // --- crossings and their pictures ---
  // The sync points, or before the first one the clocks the recording was matched on.
  const placed = useMemo(() => (current.anchors.length > 0 ? current.anchors : clockPlacement(recording.clockOffset)), [current.anchors, recording.clockOffset]);
  const predicted = useMemo(() => crossingsOf(laps, placed, length), [laps, placed, length]);
  const wantedMs = useMemo(() => {
    const list = predicted.flatMap((v, i) => (v === null ? [] : [{ ms: Math.round(v * 1000), label: laps[i]!.label }]));
    list.sort((a, b) => (a.label === fineTuning ? -1 : b.label === fineTuning ? 1 : 0));
    return list.map((x) => x.ms);
  }, [predicted, laps, fineTuning]);
  const wantedKey = wantedMs.join(',');
  useEffect(() => {
    if (wantedMs.length === 0) return;
    let cancelled = false;
    (async () => {
      const urls = await invoke<(string | null)[]>('frame_urls', { recordingId, timesMs: wantedMs });
      if (cancelled) return;
      const known = new Map(frames);
      const missing: number[] = [];
      wantedMs.forEach((ms, i) => {
        const url = Array.isArray(urls) ? urls[i] : null;
        if (typeof url === 'string') known.set(ms, url);
        else if (!known.has(ms)) missing.push(ms);
      });
      setFrames(known);
      const p = player.current;
      if (missing.length === 0 || !p) return;
      setPicturesRunning(true);
      picturesRef.current = true;
      try {
        await cutPictures(
          {
            player: p,
            chapters: recording.chapters,
            frameRate: recording.frameRate,
            holdFrames: (held) => void (framesHeld.current = held),
            cancelled: () => cancelled,
            log: (text) => void invoke('log_diagnostic', { level: 'warn', text }).catch(() => {}),
          },
          missing.map((ms) => ms / 1000),
          FRAME_WIDTH,
          async (tMs, jpeg) => {
            const url = await invoke<string>('save_frame', { recordingId, tMs, jpeg: Array.from(jpeg) });
            if (typeof url === 'string') setFrames((m) => new Map(m).set(tMs, url));
          },
        );
      } catch (e) {
        if (!cancelled) setNotice(errorText(e instanceof Error ? e.message : e));
      } finally {
        picturesRef.current = false;
        setPicturesRunning(false);
      }
    })().catch(() => {});
    return () => {
      cancelled = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the wanted times decide; the known frames are read as they are then
  }, [wantedKey, recordingId, playerReady]);

  // --- syncing a lap ---
  const apply = (lap: AlignLap, v: number) => {
    const placed = placeAnchor(current.anchors, lap, v, laps);
    if (!('anchors' in placed)) return;
    update({ ...current, anchors: placed.anchors, method: 'manual', reliability: null });
    setFineTuning(null);
    setRemovals((m) => {
      const n = new Map(m);
      n.delete(lap.lap_number);
      return n;
    });
  };
  const sync = (lap: AlignLap) => {
    if (picturesRunning) return;
    if (preview !== null) {
      returnFromPreview();
      setNotice(t('previewReturned'));
      return;
    }
    setNotice(null);
    const v = player.current?.getCurrentTime() ?? time;
    const placed = placeAnchor(current.anchors, lap, v, laps);
    if (!('anchors' in placed)) {
      setNotice(placed.otherLap ? t(placed.key, { label: lap.label, other: placed.otherLap }) : t('order'));
      return;
    }
    const doubts = doubtsFor(current.anchors, lap, v, laps, length, fineTuning);
    if (doubts.length > 0) {
      setDoubt({ lap, v, doubts });
      return;
    }
    apply(lap, v);
  };
  const remove = (lap: AlignLap) => {
    const anchor = current.anchors.find((a) => a.elapsed_s === lap.start_s);
    if (!anchor) return;
    setRemovals((m) => new Map(m).set(lap.lap_number, { lap: lap.lap_number, anchor, method: current.method, reliability: current.reliability }));
    update({ ...current, anchors: current.anchors.filter((a) => a !== anchor) });
  };
  const undoRemoval = (lap: AlignLap) => {
    const r = removals.get(lap.lap_number);
    if (!r) return;
    const placed = placeAnchor(current.anchors, lap, r.anchor.video_s, laps);
    if (!('anchors' in placed)) {
      setNotice(placed.otherLap ? t(placed.key, { label: lap.label, other: placed.otherLap }) : t('order'));
      return;
    }
    const before = [...current.anchors, r.anchor];
    let method = current.method;
    let reliability = current.reliability;
    if (anchorsEqual(placed.anchors, before)) {
      method = r.method;
      reliability = r.reliability;
    }
    if (anchorsEqual(placed.anchors, baseline.anchors)) {
      method = baseline.method;
      reliability = baseline.reliability;
    }
    update({ ...current, anchors: placed.anchors, method, reliability });
    setRemovals((m) => {
      const n = new Map(m);
      n.delete(lap.lap_number);
      return n;
    });
  };

  // --- estimate ---
  const estimate = async () => {
    setEstimating(true);
    setEstimateText([]);
    const serial = editSerial.current;
    try {
      const answer = await invoke<Record<string, unknown>>('estimate_alignment', { recordingId, sessionId });
      if (serial !== editSerial.current) return; // a later edit made it irrelevant
      const anchors = readAnchors(answer?.anchors);
      const method = readMethod(answer?.method);
      if (method && anchors.length > 0) {
        editSerial.current += 1;
        setHistory((h) => [...h, current]);
        setCurrent({ ...current, anchors, method, reliability: answer?.reliability ?? null, trim: current.trimSource === 'default' ? defaultTrim(laps, anchors, length) : current.trim });
      }
      const sentences = Array.isArray(answer?.sentences) ? (answer.sentences as unknown[]).filter((s): s is string => typeof s === 'string') : [];
      const rejected = ((answer?.reliability as { rejected?: unknown } | null)?.rejected ?? []) as { sentence?: unknown }[];
      setEstimateText(sentences.length > 0 ? sentences : (Array.isArray(rejected) ? rejected : []).flatMap((r) => (typeof r?.sentence === 'string' ? [r.sentence] : [])));
    } catch (e) {
      setEstimateText([errorText(e)]);
    } finally {
      setEstimating(false);
    }
  };

  // --- save ---
  const dirty = isDirty(current, baseline);
  const canSave = !saving && (dirty || (current.anchors.length > 0 && !confirmed));
  const doSave = async () => {
    setSaving(true);
    setSaveError(null);
    const plan = savePlan(current, baseline, confirmed);
    try {
      if (plan.alignment === 'set') {
        await invoke('set_alignment', { recordingId, sessionId, anchors: current.anchors, method: current.method ?? 'manual', reliability: current.reliability ?? null });
      } else if (plan.alignment === 'unlink') {
        await invoke('unlink_alignment', { recordingId, sessionId });
      }
      if (plan.trim) await invoke('set_trim', { recordingId, startS: plan.trim.start_s, endS: plan.trim.end_s });
      if (plan.confirm) await invoke('confirm_alignment', { recordingId, sessionId });
      if (plan.draft) {
        const answer = await invoke<{ proposal?: unknown }>('save_line_correction', { recordingId, sessionId, draft: current.draft });
        const proposal = readProposal(answer?.proposal);
        if (proposal) correction.setProposal(proposal);
      }
      const nowConfirmed = plan.confirm || (confirmed && plan.alignment !== 'unlink');
      if (current.anchors.length > 0 && nowConfirmed) {
        // The crossing pictures hold the player: the start/finish picture is taken once they
        // are done (it is then often one of them), so the two never move the video together.
        for (let waited = 0; picturesRef.current && waited < PICTURES_WAIT_MS; waited += 100) await new Promise((r) => setTimeout(r, 100));
        await Promise.race([storeStartFinishPicture(), new Promise((r) => setTimeout(r, 5000))]);
      }
      writeText(HELP_KEY, '1');
      setBaseline(current);
      setConfirmed(nowConfirmed);
      // Before the session page shows: it reads the session's videos again.
      sessionVideoChanged(sessionId);
      router.navigate(`/sessions/${encodeURIComponent(sessionId)}`);
    } catch (e) {
      // A step before the failure may have stored something.
      sessionVideoChanged(sessionId);
      setSaveError(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  const storeStartFinishPicture = async () => {
    try {
      const firstAnchor = [...current.anchors].sort((a, b) => a.elapsed_s - b.elapsed_s)[0];
      if (!firstAnchor) return;
      const ms = Math.round(firstAnchor.video_s * 1000);
      const stored = storedFrameNear(frames, ms);
      let jpeg: Uint8Array | null = null;
      if (stored) jpeg = await frameFromUrl(pictureUrl(stored), PICTURE_WIDTH).catch(() => null);
      if (!jpeg && player.current) {
        const run = { player: player.current, chapters: recording.chapters, frameRate: recording.frameRate, holdFrames: (held: boolean) => void (framesHeld.current = held), cancelled: () => false, log: (text: string) => void invoke('log_diagnostic', { level: 'warn', text }).catch(() => {}) };
        await cutPictures(run, [firstAnchor.video_s], PICTURE_WIDTH, (_t, bytes) => void (jpeg = bytes));
      }
      if (!jpeg) throw new Error('no frame');
      await invoke('save_picture', { recordingId, sessionId, jpeg: Array.from(jpeg as Uint8Array) });
      pictureVersions.raise(recordingId, sessionId);
    } catch (e) {
      void invoke('log_diagnostic', { level: 'warn', text: `the start-finish picture was not stored: ${errorText(e instanceof Error ? e.message : e)}` }).catch(() => {});
    }
  };
  const save = () => {
    if (savePlan(current, baseline, confirmed).alignment === 'unlink') setUnlinkAsk(true);
    else void doSave();
  };

  // --- trim marks ---
  const setMark = (which: 'start' | 'end', value: number, release: boolean) => {
    const v = release ? Math.round(value * 10) / 10 : value;
    const trim =
      which === 'start'
        ? { start_s: Math.max(0, Math.min(v, current.trim.end_s - 0.1)), end_s: current.trim.end_s }
        : { start_s: current.trim.start_s, end_s: Math.min(length, Math.max(v, current.trim.start_s + 0.1)) };
    setCurrent((c) => ({ ...c, trim, trimSource: 'manual' }));
    setPreview(which === 'start' ? trim.start_s : trim.end_s);
    player.current?.seekTo(which === 'start' ? trim.start_s : trim.end_s);
  };
  const releaseMark = () => {
    if (!trimEqual(current.trim, history[history.length - 1]?.trim ?? baseline.trim)) setHistory((h) => [...h, current]);
    editSerial.current += 1;
  };
  const markKeys = (which: 'start' | 'end') => (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    const step = (e.shiftKey ? 10 : 1) * (e.key === 'ArrowLeft' ? -1 : 1);
    setMark(which, (which === 'start' ? current.trim.start_s : current.trim.end_s) + step, true);
  };

  const lapsKnown = laps.length > 0;
  const shownTime = preview ?? time;
  // The session time of the video's moment: by the sync points or, before the first, the clock
  // placement.
  const kartTime = useMemo(() => sessionTimeOf(time, placed), [time, placed]);
  const kart = useMemo(() => {
    const s = kartTime;
    const tr = session.trace;
    if (s === null || tr.length < 2 || s < tr[0]!.elapsed_s || s > tr[tr.length - 1]!.elapsed_s) return null;
    let i = 1;
    while (i < tr.length - 1 && tr[i]!.elapsed_s < s) i++;
    const a = tr[i - 1]!;
    const b = tr[i]!;
    const k = b.elapsed_s === a.elapsed_s ? 0 : (s - a.elapsed_s) / (b.elapsed_s - a.elapsed_s);
    return { lat: a.lat + (b.lat - a.lat) * k, lon: a.lon + (b.lon - a.lon) * k };
  }, [kartTime, session.trace]);
  const recordingShift = useRecordingShift(sessionId, session.detail);
  // The guide's map draws the trace and the kart with the session's effective shift, the
  // start/finish line with the track's shift alone; the adjustment waits while it is open.
  const shiftLoad = recordingShift.load;
  const trackShift = shiftLoad.state === 'ready' ? shiftLoad.track : { lat: 0, lon: 0 };
  const traceShift = shiftLoad.state === 'ready' ? shiftLoad.effective : session.shift;
  const kartDrawn = kart ? shifted(kart, traceShift) : null;
  const controlsOff = !playerReady || picturesRunning || saving;
  // The guide's measured line as the preview holds it, turned as the draft says meanwhile.
  const held = correction.held;
  const measurement = held?.preview.measurement ?? null;
  const measuredHeading = measurement ? measurement.line.heading_deg - held!.rotation : null;
  const proposedLine: Line | null = measurement ? { ...measurement.line, heading_deg: shownHeading(measurement.line, held!.rotation, rotationOf(current.draft)) } : null;
  const guideLaps: GuideLap[] = laps.map((lap, i) => {
    const v = predicted[i] ?? null;
    const url = v === null ? null : (frames.get(Math.round(v * 1000)) ?? null);
    return {
      lap_number: lap.lap_number,
      label: lap.label,
      hasTelemetry: lap.start_s !== null,
      predicted: lap.start_s !== null && placed.length > 0,
      crossing_s: v,
      picture: v === null ? null : url ? pictureUrl(url) : picturesRunning ? 'loading' : null,
    };
  });
  const methodText = methodSentence(current.method, current.anchors.length > 0, !dirty && confirmed);

  return (
    <section className="screen align-screen">
      <ChromeTitle>{t('editor.title')}</ChromeTitle>
      <ChromeControls>
        <Button variant="ghost" size="sm" disabled={history.length === 0 || saving} onClick={() => (setCurrent(history[history.length - 1]!), setHistory((h) => h.slice(0, -1)), (editSerial.current += 1))}>
          {t('editor.undo')}
        </Button>
        <Button variant="ghost" size="sm" disabled={!dirty || saving} onClick={() => (setCurrent(baseline), setHistory([]), setRemovals(new Map()), (editSerial.current += 1))}>
          {t('editor.discard')}
        </Button>
        <Button size="sm" disabled={!canSave} onClick={save}>
          {t('editor.save')}
        </Button>
      </ChromeControls>
      {saveError || playerError || stored.error ? (
        <p className="screen-error" role="alert">
          {saveError ?? playerError ?? stored.error}
        </p>
      ) : null}
      <AlignPanels
        video={
          <div className="align-video">
            {recording.chapters.length === 0 ? (
              <p className="screen-notice">{t('editor.notHere')}</p>
            ) : !drive.reachable ? (
              <div className="screen-notice">
                <p>{drive.volumeName ? t('editor.driveAway', { volume: drive.volumeName }) : t('editor.driveAwayUnnamed')}</p>
                <p>{t('editor.connectDrive')}</p>
              </div>
            ) : (
              <>
                <div ref={box} className="align-player" data-testid="align-player" />
                <div className="screen-actions align-controls">
                  <Button variant="outline" size="sm" disabled={controlsOff} onClick={() => seek(time - 1)}>
                    -1 s
                  </Button>
                  <Button variant="outline" size="sm" disabled={controlsOff} onClick={() => stepFrame(-1)}>
                    {t('editor.frameBack')}
                  </Button>
                  <Button variant="outline" size="sm" disabled={controlsOff} onClick={toggle}>
                    {t('editor.playPause')}
                  </Button>
                  <Button variant="outline" size="sm" disabled={controlsOff} onClick={() => stepFrame(1)}>
                    {t('editor.frameForward')}
                  </Button>
                  <Button variant="outline" size="sm" disabled={controlsOff} onClick={() => seek(time + 1)}>
                    +1 s
                  </Button>
                  <span className="num" data-testid="align-position">
                    {positionText(shownTime)}
                  </span>
                  <span className="muted" data-testid="align-session-clock">
                    {sessionClock(time, placed, laps) ?? ''}
                  </span>
                  {playing ? <span className="sr-only">{t('editor.playing')}</span> : null}
                </div>
                {playFailure ? (
                  <p className="screen-notice" role="status" data-testid="align-play-failure">
                    {playFailure}
                  </p>
                ) : null}
                <div
                  className="align-trim"
                  onPointerDown={() => trace.record('scrubber-pointer')}
                >
                  <div className="align-trim-track" onClick={(e) => {
                    const r = e.currentTarget.getBoundingClientRect();
                    if (r.width > 0) seek(((e.clientX - r.left) / r.width) * length);
                  }}>
                    <div className="align-trim-range" style={{ left: `${(current.trim.start_s / (length || 1)) * 100}%`, width: `${((current.trim.end_s - current.trim.start_s) / (length || 1)) * 100}%` }} />
                  </div>
                  <label>
                    {t('editor.startMark')}
                    <input type="range" min={0} max={length} step={0.1} value={current.trim.start_s} disabled={saving} onChange={(e) => setMark('start', Number(e.target.value), false)} onPointerUp={() => (setMark('start', current.trim.start_s, true), releaseMark())} onKeyDown={markKeys('start')} />
                  </label>
                  <label>
                    {t('editor.endMark')}
                    <input type="range" min={0} max={length} step={0.1} value={current.trim.end_s} disabled={saving} onChange={(e) => setMark('end', Number(e.target.value), false)} onPointerUp={() => (setMark('end', current.trim.end_s, true), releaseMark())} onKeyDown={markKeys('end')} />
                  </label>
                  <label>
                    {t('editor.position')}
                    <input
                      type="range"
                      min={0}
                      max={length}
                      step={0.01}
                      value={Math.min(time, length)}
                      disabled={controlsOff}
                      onChange={(e) => seek(Number(e.target.value))}
                      onKeyDown={(e) => {
                        if (e.key === 'Enter' || e.key === ' ') {
                          e.preventDefault();
                          returnFromPreview();
                        } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
                          e.preventDefault();
                          seek(time + (e.shiftKey ? 10 : 1) * (e.key === 'ArrowLeft' ? -1 : 1));
                        }
                      }}
                    />
                  </label>
                  <p className="muted">
                    {t('editor.marks', { start: positionText(current.trim.start_s), end: positionText(current.trim.end_s) })}
                  </p>
                </div>
              </>
            )}
            {saving ? (
              <p className="screen-notice" role="status">
                {picturesRunning ? t('editor.savingAfterPictures') : t('editor.saving')}
              </p>
            ) : picturesRunning ? (
              <p className="screen-notice">{t('editor.picturesRunning')}</p>
            ) : null}
            <div className="screen-actions">
              <Button variant="outline" size="sm" disabled={estimating || picturesRunning || recording.chapters.length === 0 || saving} onClick={() => void estimate()}>
                {t('editor.syncFromCamera')}
              </Button>
              {estimating ? <span className="muted">{t('editor.syncing')}</span> : null}
            </div>
            {methodText ? <p data-testid="align-method">{methodText}</p> : null}
            {estimateText.length > 0 ? (
              <ul className="align-estimate">
                {estimateText.map((s, i) => (
                  <li key={i}>{s}</li>
                ))}
              </ul>
            ) : null}
          </div>
        }
        map={
          session.trace.length >= 2 ? (
            <div className="align-map">
              {guide ? (
                <CorrectionMap
                  trace={session.trace}
                  shift={traceShift}
                  lineShift={trackShift}
                  currentLine={session.line}
                  deviceStart={session.deviceStart}
                  proposed={proposedLine}
                  measuredHeading={measuredHeading}
                  spot={spot?.at ?? kartDrawn}
                  onPick={(at: LatLon) => setSpot({ at, shifts: new Map(laps.map((l) => [l.lap_number, traceShift])) })}
                  onTilt={(deg: number) => setDraft(withRotation(current.draft, deg))}
                />
              ) : (
                <AlignMap trace={session.trace} line={session.line} deviceStart={session.deviceStart} sessionTime={kartTime} store={recordingShift} />
              )}
              <div className="align-map-notes buttons-wrap">
                {guide ? <p className="muted small">{tg('paused')}</p> : null}
                <ul className="correction-legend">
                  <li className="legend-current">{t('editor.legendLine')}</li>
                  <li className="legend-device">{t('editor.legendDevice')}</li>
                  {guide ? <li className="legend-proposed">{tc('legendProposed')}</li> : null}
                  <li className="legend-kart">{t('editor.legendKart')}</li>
                </ul>
                {!session.line ? <p className="muted">{t('editor.noLine')}</p> : null}
                <p className="muted">{t('editor.checkDot')}</p>
                {guide ? null : (
                  <Button variant="outline" size="sm" disabled={saving} onClick={() => onGuide(true)}>
                    {t('editor.correctLine')}
                  </Button>
                )}
              </div>
            </div>
          ) : null
        }
        side={
        guide ? (
          <div className="align-side card">
            <CorrectionGuide
              recordingId={recordingId}
              sessionId={sessionId}
              laps={guideLaps}
              readiness={{ picturesRunning, hasPlayer: playerReady, playing, frameSettled, previewingMark: preview !== null }}
              videoTime={() => player.current?.getCurrentTime() ?? time}
              seek={seek}
              returnFromPreview={returnFromPreview}
              trim={current.trim}
              spot={spot}
              chooseAnotherSpot={() => setSpot(null)}
              draft={current.draft}
              setDraft={setDraft}
              correction={correction}
              saving={saving}
              currentLine={session.line}
              onClose={() => onGuide(false)}
              onRefresh={reload}
            />
          </div>
        ) : (
        <div className="align-side card">
          <details open={helpOpen} onToggle={(e) => {
            const open = (e.currentTarget as HTMLDetailsElement).open;
            setHelpOpen(open);
            if (!open) writeText(HELP_KEY, '1');
          }}>
            <summary>
              {helpOpen ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />} {t('editor.howItWorks')}
            </summary>
            <ol className="align-help">
              <li>{t('editor.help1')}</li>
              <li>{t('editor.help2')}</li>
              <li>{t('editor.help3')}</li>
              <li>{t('editor.help4')}</li>
              <li>{t('editor.help5')}</li>
              <li>{t('editor.help6')}</li>
            </ol>
          </details>
          {notice ? (
            <p className="screen-notice" role="status">
              {notice}
            </p>
          ) : null}
          {!lapsKnown ? (
            <p className="screen-notice">{t('editor.noLaps')}</p>
          ) : (
            <>
              <p className="muted">{t('editor.pictureClick')}</p>
              <ul className="align-laps" aria-label={t('editor.laps')}>
                {laps.map((lap, i) => {
                  const v = predicted[i] ?? null;
                  const synced = current.anchors.some((a) => a.elapsed_s === lap.start_s);
                  const removed = removals.get(lap.lap_number);
                  const url = v === null ? null : frames.get(Math.round(v * 1000)) ?? null;
                  return (
                    <li key={lap.lap_number} className={`align-lap${v === null ? ' dim' : ''}`} data-testid={`align-lap-${lap.lap_number}`}>
                      <div className="align-lap-head">
                        <strong>{lap.label}</strong>
                        <span className="num muted">{lap.lap_time_ms !== null ? formatLapTime(lap.lap_time_ms) : ''}</span>
                        {fineTuning === lap.label ? <span className="tone-warning">{t('fineTuning', { label: lap.label })}</span> : null}
                      </div>
                      <div className="align-lap-actions buttons-wrap">
                        <Button size="sm" variant="outline" disabled={saving || picturesRunning || lap.start_s === null} onClick={() => sync(lap)}>
                          {synced ? t('editSync') : t('sync')}
                        </Button>
                        {synced ? (
                          <Button size="sm" variant="ghost" disabled={saving} onClick={() => remove(lap)}>
                            {t('remove')}
                          </Button>
                        ) : removed ? (
                          <span>
                            {t('removed')}{' '}
                            <Button size="sm" variant="link" disabled={saving} onClick={() => undoRemoval(lap)}>
                              {t('undo')}
                            </Button>
                          </span>
                        ) : null}
                      </div>
                      {v === null ? (
                        <span className="muted">{t('outside')}</span>
                      ) : (
                        <div className="align-lap-picture">
                          {url ? (
                            <button
                              type="button"
                              aria-label={t('movePicture')}
                              onClick={() => {
                                seek(v);
                                setFineTuning(lap.label);
                              }}
                            >
                              {brokenPictures.has(url) ? (
                                <span className="video-picture-empty align-lap-empty" role="img" aria-label={t('pictureAlt', { label: lap.label })} />
                              ) : (
                                <img
                                  src={pictureUrl(url)}
                                  alt={t('pictureAlt', { label: lap.label })}
                                  width={160}
                                  height={90}
                                  crossOrigin="anonymous"
                                  onError={() => setBrokenPictures((b) => new Set(b).add(url))}
                                />
                              )}
                            </button>
                          ) : (
                            <span className="muted">{t('inProgress')}</span>
                          )}
                          <span className="num">{positionText(v)}</span>
                        </div>
                      )}
                    </li>
                  );
                })}
              </ul>
            </>
          )}
        </div>
        )
        }
      />
      <Dialog open={doubt !== null} onOpenChange={(open) => (open ? undefined : setDoubt(null))}>
        {doubt ? (
          <DialogContent title={t('doubtTitle', { label: doubt.lap.label })}>
            {doubt.doubts.map((d, i) => (
              <p key={i} className="dialog-sentence">
                {t(d.key, d.args)}
              </p>
            ))}
            <div className="dialog-actions">
              <Button variant="outline" autoFocus onClick={() => setDoubt(null)}>
                {t('cancel')}
              </Button>
              <Button
                onClick={() => {
                  apply(doubt.lap, doubt.v);
                  setDoubt(null);
                }}
              >
                {t('syncAnyway')}
              </Button>
            </div>
          </DialogContent>
        ) : null}
      </Dialog>
      <VideoConfirmDialog
        dialog={unlinkAsk ? { kind: 'unlinkAndSave' } : null}
        busy={saving}
        onCancel={() => setUnlinkAsk(false)}
        onConfirm={() => {
          setUnlinkAsk(false);
          void doSave();
        }}
      />
    </section>
  );
}
