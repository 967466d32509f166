// The Align screen. Without "correction=true" it aligns the recording with the session
// (editor.tsx); with it, the start/finish line correction guide works beside the session's
// video and map.
import { decimalPoint } from '@/lib/format/locale-numbers';
import { Loader2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ChromeControls, ChromeTitle } from '@/app/frame-context';
import { Link } from '@/app/link';
import { useRouter } from '@/app/router';
import type { ScreenProps } from '@/app/screens';
import { Button } from '@/components/ui/button';
import { api } from '@/lib/backend/api-client';
import { errorText, invoke } from '@/lib/backend/commands';
import { lapLabels } from '@/lib/format/sessions';
import { translator } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { addShifts, readShift, type LatLon, type Line } from '@/lib/map/geometry';
import { CorrectionMap } from './correction/correction-map';
import { CorrectionGuide, type GuideLap, type MapSpot } from './correction/guide';
import { draftsEqual, draftText, readDraft, readPreview, rotationOf, shownHeading, withRotation, type CorrectionDraft, type LineCorrectionPreview, type Proposal } from './correction/model';
import { readProposal, useCorrection } from './correction/use-correction';
import { playableUrl } from '@/components/video/video-url';
import { AlignEditorScreen } from './editor';
import { predictCrossings, type Anchor, type Chapter } from './timing';

interface Loaded {
  laps: { lap_number: number; lap_type: string | null; start_s: number | null }[];
  trace: LatLon[];
  shift: LatLon;
  line: Line | null;
  deviceStart: LatLon | null;
  chapters: Chapter[];
  anchors: Anchor[];
  videoError: string | null;
  draft: CorrectionDraft;
  preview: LineCorrectionPreview | null;
  proposal: Proposal | null;
}

function num(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

async function load(recordingId: string, sessionId: string): Promise<Loaded> {
  const sid = encodeURIComponent(sessionId);
  const t = translator('desktop.correctionScreen');
  const [detail, gps, facts, correction, video] = await Promise.all([
    api.jsonWithCode<Record<string, unknown>>(`/sessions/${sid}`, t('sessionFailed')),
    api.jsonWithCode<{ points?: unknown }>(`/sessions/${sid}/gps-track`, t('gpsFailed'), { query: { v: 2 } }),
    invoke<Record<string, unknown>>('alignment_map_facts', { sessionId }),
    invoke<Record<string, unknown>>('get_line_correction', { recordingId, sessionId }),
    api.jsonWithCode<Record<string, unknown>>(`/sessions/${sid}/video`, t('notOnComputer')).then(
      (v) => ({ ok: true as const, v }),
      (e: unknown) => ({ ok: false as const, e: errorText(e) }),
    ),
  ]);
  const points = (Array.isArray(gps?.points) ? gps.points : []) as Record<string, unknown>[];
  const starts = new Map<number, number>();
  const trace: LatLon[] = [];
  for (const p of points) {
    const lat = num(p.lat);
    const lon = num(p.lon);
    const lap = num(p.lap_number);
    const t = num(p.elapsed_s);
    if (lap !== null && t !== null && !starts.has(lap)) starts.set(lap, t);
    if (lat !== null && lon !== null && lat !== 0 && lon !== 0) trace.push({ lat, lon });
  }
  const laps = (Array.isArray(detail?.laps) ? detail.laps : []) as Record<string, unknown>[];
  const track = (detail?.gps_shift_track ?? null) as Record<string, unknown> | null;
  const own = readShift(detail?.gps_offset_lat, detail?.gps_offset_lon);
  const sf = facts?.start_finish as Record<string, unknown> | null | undefined;
  const line = sf && num(sf.lat) !== null && num(sf.lon) !== null && num(sf.heading_deg) !== null && num(sf.width_m) !== null ? { lat: sf.lat as number, lon: sf.lon as number, heading_deg: sf.heading_deg as number, width_m: sf.width_m as number } : null;
  const ds = facts?.device_start as Record<string, unknown> | null | undefined;
  const v = video.ok ? video.v : null;
  const chapters = (Array.isArray(v?.local_chapters) ? v.local_chapters : []) as Record<string, unknown>[];
  const anchors = (Array.isArray(v?.anchors) ? v.anchors : []) as Record<string, unknown>[];
  return {
    laps: laps
      .filter((l) => num(l.lap_number) !== null)
      .map((l) => ({ lap_number: l.lap_number as number, lap_type: typeof l.lap_type === 'string' ? l.lap_type : null, start_s: starts.get(l.lap_number as number) ?? null }))
      .sort((a, b) => a.lap_number - b.lap_number),
    trace,
    shift: addShifts(readShift(track?.lat, track?.lon), own),
    line,
    deviceStart: ds && num(ds.lat) !== null && num(ds.lon) !== null ? { lat: ds.lat as number, lon: ds.lon as number } : null,
    chapters: chapters.flatMap((c) => (typeof c.url === 'string' && num(c.start_s) !== null && num(c.duration_s) !== null ? [{ url: c.url, start_s: c.start_s as number, duration_s: c.duration_s as number }] : [])),
    anchors: anchors.flatMap((a) => (num(a.video_s) !== null && num(a.elapsed_s) !== null ? [{ video_s: a.video_s as number, elapsed_s: a.elapsed_s as number }] : [])),
    videoError: video.ok ? null : video.e,
    draft: readDraft(correction?.draft),
    preview: readPreview(correction?.preview),
    proposal: readProposal(correction?.proposal),
  };
}

export default function AlignScreen({ match }: ScreenProps) {
  const t = useT('desktop.correctionScreen');
  const router = useRouter();
  const params = new URLSearchParams(router.location.query);
  const recordingId = match?.params.id ?? '';
  const sessionId = params.get('session') ?? '';
  if (params.get('correction') !== 'true') {
    // A change of the query's session starts the whole screen again.
    return <AlignEditorScreen key={`${recordingId}:${sessionId}`} recordingId={recordingId} querySession={sessionId === '' ? null : sessionId} />;
  }
  if (sessionId === '') {
    return (
      <section className="screen">
        <p className="screen-notice">{t('notAttached')}</p>
        <Link to="/library">{t('openLibrary')}</Link>
      </section>
    );
  }
  return <CorrectionScreen key={`${recordingId}:${sessionId}`} recordingId={recordingId} sessionId={sessionId} />;
}

function CorrectionScreen({ recordingId, sessionId }: { recordingId: string; sessionId: string }) {
  const t = useT('desktop.correctionScreen');
  const [state, setState] = useState<{ loaded: Loaded | null; error: string | null }>({ loaded: null, error: null });
  const [generation, setGeneration] = useState(0);
  const reload = useCallback(async () => {
    const loaded = await load(recordingId, sessionId);
    setState({ loaded, error: null });
    setGeneration((g) => g + 1);
  }, [recordingId, sessionId]);
  useEffect(() => {
    reload().catch((e: unknown) => setState({ loaded: null, error: errorText(e) }));
  }, [reload]);
  if (state.error) {
    return (
      <section className="screen">
        <p className="screen-error" role="alert">
          {state.error}
        </p>
      </section>
    );
  }
  if (!state.loaded) {
    return (
      <div className="screen-loading" role="progressbar" aria-label={t('loading')}>
        <Loader2 size={20} className="spin" aria-hidden />
      </div>
    );
  }
  return <Editor key={generation} recordingId={recordingId} sessionId={sessionId} loaded={state.loaded} reload={reload} />;
}

function Editor({ recordingId, sessionId, loaded, reload }: { recordingId: string; sessionId: string; loaded: Loaded; reload(): Promise<void> }) {
  const tg = useT('desktop.alignGps');
  const t = useT('desktop.correctionScreen');
  const router = useRouter();
  // The editing state: the saved draft, the draft now and the steps before it.
  const [baseline, setBaseline] = useState(loaded.draft);
  const [draft, setDraftState] = useState(loaded.draft);
  const [history, setHistory] = useState<CorrectionDraft[]>([]);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [spot, setSpot] = useState<MapSpot | null>(null);
  const correction = useCorrection(recordingId, sessionId, draft, { preview: loaded.preview, previewDraft: loaded.preview ? loaded.draft : null, proposal: loaded.proposal });
  const setDraft = useCallback(
    (next: CorrectionDraft) => {
      if (draftText(next) === draftText(draft)) return;
      setHistory((h) => [...h, draft]);
      setDraftState(next);
    },
    [draft],
  );

  const player = usePlayer(loaded.chapters);
  const labels = useMemo(() => lapLabels(loaded.laps), [loaded.laps]);
  const length = loaded.chapters.reduce((m, c) => Math.max(m, c.start_s + c.duration_s), 0);
  const crossings = useMemo(() => predictCrossings(loaded.laps.map((l) => l.start_s), loaded.anchors, length), [loaded.laps, loaded.anchors, length]);
  const laps: GuideLap[] = loaded.laps.map((l, i) => ({
    lap_number: l.lap_number,
    label: labels[i]!.short ?? labels[i]!.full,
    hasTelemetry: l.start_s !== null,
    crossing_s: crossings[i] ?? null,
    picture: null,
  }));

  const save = async () => {
    setSaving(true);
    setSaveError(null);
    try {
      const answer = await invoke<{ proposal?: unknown }>('save_line_correction', { recordingId, sessionId, draft });
      const proposal = readProposal(answer?.proposal);
      if (proposal) correction.setProposal(proposal);
      setBaseline(draft);
    } catch (e) {
      setSaveError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const held = correction.held;
  const measurement = held?.preview.measurement ?? null;
  const rotation = rotationOf(draft);
  const measuredHeading = measurement ? measurement.line.heading_deg - held!.rotation : null;
  const proposed: Line | null = measurement ? { ...measurement.line, heading_deg: shownHeading(measurement.line, held!.rotation, rotation) } : null;
  const changed = !draftsEqual(draft, baseline);

  return (
    <section className="screen align-screen correction-screen">
      <ChromeTitle>{t('title')}</ChromeTitle>
      <ChromeControls>
        <Button variant="ghost" size="sm" disabled={history.length === 0 || saving} onClick={() => (setDraftState(history[history.length - 1]!), setHistory((h) => h.slice(0, -1)))}>
          {t('undo')}
        </Button>
        <Button variant="ghost" size="sm" disabled={!changed || saving} onClick={() => (setDraftState(baseline), setHistory([]))}>
          {t('discard')}
        </Button>
        <Button size="sm" disabled={!changed || saving} onClick={() => void save()}>
          {t('save')}
        </Button>
      </ChromeControls>
      {saveError ? (
        <p className="screen-error" role="alert">
          {saveError}
        </p>
      ) : null}
      <div className="correction-layout">
        <div className="correction-main">
          {loaded.chapters.length > 0 ? (
            <div className="correction-video">
              <video ref={player.attach} className="correction-player" preload="auto" playsInline />
              <div className="screen-actions">
                <Button variant="outline" size="sm" onClick={() => player.step(-1)}>
                  -1 s
                </Button>
                <Button variant="outline" size="sm" onClick={player.toggle}>
                  {t('playPause')}
                </Button>
                <Button variant="outline" size="sm" onClick={() => player.step(1)}>
                  +1 s
                </Button>
                <span className="num muted">{formatPosition(player.time)}</span>
              </div>
            </div>
          ) : (
            <p className="screen-notice">{loaded.videoError && loaded.videoError !== 'Not available on this computer' ? loaded.videoError : t('notOnComputer')}</p>
          )}
          {loaded.trace.length >= 2 ? (
            <div className="correction-map-panel">
              <CorrectionMap
                trace={loaded.trace}
                shift={loaded.shift}
                currentLine={loaded.line}
                deviceStart={loaded.deviceStart}
                proposed={proposed}
                measuredHeading={measuredHeading}
                spot={spot?.at ?? null}
                onPick={(at) => setSpot({ at, shifts: new Map(loaded.laps.map((l) => [l.lap_number, loaded.shift])) })}
                onTilt={(deg) => setDraft(withRotation(draft, deg))}
              />
              <ul className="correction-legend">
                <li className="legend-current">{t('legendCurrent')}</li>
                <li className="legend-device">{t('legendDevice')}</li>
                <li className="legend-proposed">{t('legendProposed')}</li>
              </ul>
              {!loaded.line ? <p className="muted">{t('noLine')}</p> : null}
              <p className="muted small">{tg('paused')}</p>
            </div>
          ) : null}
        </div>
        <div className="correction-side card">
          <CorrectionGuide
            recordingId={recordingId}
            sessionId={sessionId}
            laps={laps}
            readiness={{ picturesRunning: false, hasPlayer: player.ready, playing: player.playing, frameSettled: !player.seeking, previewingMark: false }}
            videoTime={player.now}
            seek={player.seek}
            trim={{ start_s: 0, end_s: length }}
            spot={spot}
            chooseAnotherSpot={() => setSpot(null)}
            draft={draft}
            setDraft={setDraft}
            correction={correction}
            saving={saving}
            currentLine={loaded.line}
            onClose={() => router.navigate(`/sessions/${encodeURIComponent(sessionId)}`)}
            onRefresh={reload}
          />
        </div>
      </div>
    </section>
  );
}

function formatPosition(s: number): string {
  const whole = Math.max(0, s);
  const m = Math.floor(whole / 60);
  const sec = whole - m * 60;
  return `${m}:${decimalPoint(sec.toFixed(3).padStart(6, '0'))}`;
}

// The video of the recording across its chapter files, its time polled every 100 ms.
function usePlayer(chapters: readonly Chapter[]) {
  const el = useRef<HTMLVideoElement | null>(null);
  const chapter = useRef(0);
  const [ready, setReady] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [seeking, setSeeking] = useState(false);
  const [time, setTime] = useState(0);
  const now = useCallback(() => {
    const v = el.current;
    const c = chapters[chapter.current];
    return v && c ? c.start_s + v.currentTime : 0;
  }, [chapters]);
  useEffect(() => {
    const timer = setInterval(() => {
      const v = el.current;
      setTime(now());
      if (v) {
        setPlaying(!v.paused);
        setSeeking(v.seeking);
      }
    }, 100);
    return () => clearInterval(timer);
  }, [now]);
  const seek = useCallback(
    (s: number) => {
      const v = el.current;
      if (!v || chapters.length === 0) return;
      let i = chapters.findIndex((c) => s >= c.start_s && s < c.start_s + c.duration_s);
      if (i < 0) i = s < chapters[0]!.start_s ? 0 : chapters.length - 1;
      const c = chapters[i]!;
      const at = Math.min(Math.max(0, s - c.start_s), c.duration_s);
      if (i !== chapter.current) {
        chapter.current = i;
        setReady(false);
        v.src = playableUrl(c.url);
        v.addEventListener('loadedmetadata', () => (v.currentTime = at), { once: true });
      } else v.currentTime = at;
    },
    [chapters],
  );
  const attach = useCallback(
    (v: HTMLVideoElement | null) => {
      el.current = v;
      if (!v || chapters.length === 0) return;
      v.onloadeddata = () => setReady(true);
      v.onerror = () => setReady(false);
      v.onended = () => {
        if (chapter.current + 1 < chapters.length) {
          seek(chapters[chapter.current + 1]!.start_s);
          void v.play().catch(() => {});
        }
      };
      v.crossOrigin = 'anonymous';
      if (!v.src) v.src = playableUrl(chapters[0]!.url);
    },
    [chapters, seek],
  );
  const toggle = useCallback(() => {
    const v = el.current;
    if (!v) return;
    if (v.paused) void v.play().catch(() => {});
    else v.pause();
  }, []);
  const step = useCallback((s: number) => seek(now() + s), [seek, now]);
  return { attach, ready, playing, seeking, time, now, seek, toggle, step };
}
