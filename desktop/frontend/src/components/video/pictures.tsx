// The still picture of a camera recording in every list of recordings, the versions that keep a
// replaced picture from showing stale, and the background queue that fills in missing
// beginning pictures.
import { AlertTriangle, HardDriveDownload, Link2, Link2Off, Trash2 } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { invoke, listen, errorText } from '@/lib/backend/commands';
import { useT } from '@/lib/i18n/provider';
import { captureFrames } from './capture';
import { pictureUrl } from './video-url';
import type { Chapter } from './frames';

// --- picture sets and choices ---

export interface PictureSet {
  recording_id: string;
  beginning_url: string | null;
  sessions: { session_id: string; url: string | null }[];
}

export type PictureKind = 'startFinish' | 'beginning';
export type LinkState = 'synced' | 'linked' | 'not_linked';
export type FileState = 'on_disk' | 'drive_not_connected' | 'deleted';

export interface PictureChoice {
  url: string | null;
  kind: PictureKind;
  link: LinkState;
  file: FileState;
  // For the version token: the recording and the picture's owner (a session or "beginning").
  recordingId: string;
  owner: string;
}

export interface RecordingLink {
  session_id: string;
  // Confirmed with at least one sync point.
  synced: boolean;
}

export function fileState(onDisk: boolean, driveReachable: boolean): FileState {
  if (!onDisk) return 'deleted';
  return driveReachable ? 'on_disk' : 'drive_not_connected';
}

export function readPictureSets(value: unknown): PictureSet[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((v) => {
    if (!v || typeof v !== 'object') return [];
    const o = v as Record<string, unknown>;
    if (typeof o.recording_id !== 'string') return [];
    const sessions = Array.isArray(o.sessions) ? o.sessions : [];
    return [
      {
        recording_id: o.recording_id,
        beginning_url: typeof o.beginning_url === 'string' ? o.beginning_url : null,
        sessions: sessions.flatMap((s) => {
          const so = s as Record<string, unknown> | null;
          return so && typeof so.session_id === 'string' ? [{ session_id: so.session_id, url: typeof so.url === 'string' ? so.url : null }] : [];
        }),
      },
    ];
  });
}

// A recording seen from one session.
export function choiceForSession(set: PictureSet | undefined, recordingId: string, sessionId: string, synced: boolean, file: FileState): PictureChoice {
  const own = set?.sessions.find((s) => s.session_id === sessionId)?.url ?? null;
  if (synced && own) return { url: own, kind: 'startFinish', link: 'synced', file, recordingId, owner: sessionId };
  return { url: set?.beginning_url ?? null, kind: 'beginning', link: synced ? 'synced' : 'linked', file, recordingId, owner: 'beginning' };
}

// A recording seen from the library.
export function choiceForLibrary(set: PictureSet | undefined, recordingId: string, links: readonly RecordingLink[], file: FileState): PictureChoice {
  const link: LinkState = links.some((l) => l.synced) ? 'synced' : links.length > 0 ? 'linked' : 'not_linked';
  for (const l of links) {
    if (!l.synced) continue;
    const url = set?.sessions.find((s) => s.session_id === l.session_id)?.url ?? null;
    if (url) return { url, kind: 'startFinish', link, file, recordingId, owner: l.session_id };
  }
  return { url: set?.beginning_url ?? null, kind: 'beginning', link, file, recordingId, owner: 'beginning' };
}

// --- versions ---

type VersionListener = () => void;

export class PictureVersions {
  private readonly counters = new Map<string, number>();
  private readonly seen = new Map<string, { counter: number; token: number; url: string }>();
  private lastToken = 0;
  private readonly listeners = new Set<VersionListener>();
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly now: () => number = () => Date.now()) {}

  private key(recordingId: string, owner: string | null): string {
    return `${recordingId}\u0000${owner ?? 'beginning'}`;
  }

  // A picture was stored: its URLs get a new token, and picture sets are asked for again
  // 400 ms after the last raise.
  raise(recordingId: string, owner: string | null): void {
    const k = this.key(recordingId, owner);
    this.counters.set(k, (this.counters.get(k) ?? 0) + 1);
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      for (const l of [...this.listeners]) l();
    }, 400);
  }

  onRefresh(listener: VersionListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // `url` with the query `t`: a token that changes whenever the counter changed since this URL
  // was last seen; from a clock that never repeats.
  versioned(url: string, recordingId: string, owner: string | null): string {
    const k = this.key(recordingId, owner);
    const counter = this.counters.get(k) ?? 0;
    const seen = this.seen.get(k);
    let token: number;
    if (seen && seen.counter === counter && seen.url === url) token = seen.token;
    else {
      token = Math.max(this.now(), this.lastToken + 1);
      this.lastToken = token;
      this.seen.set(k, { counter, token, url });
    }
    const sep = url.includes('?') ? '&' : '?';
    return `${url}${sep}t=${token}`;
  }
}

export const pictureVersions = new PictureVersions();

// --- the picture component ---

export type PictureSize = 'row' | 'card';
const SIZES: Record<PictureSize, { w: number; h: number }> = { row: { w: 112, h: 63 }, card: { w: 192, h: 108 } };

function StatusIcon({ label, tone, children }: { label: string; tone: string; children: ReactNode }) {
  const [shown, setShown] = useState(false);
  return (
    <span
      className={`video-picture-icon ${tone}`}
      tabIndex={0}
      aria-label={label}
      onMouseEnter={() => setShown(true)}
      onMouseLeave={() => setShown(false)}
      onFocus={() => setShown(true)}
      onBlur={() => setShown(false)}
      onKeyDown={(e) => {
        if (e.key === 'Escape') setShown(false);
      }}
    >
      {children}
      {shown ? (
        <span role="tooltip" className="video-picture-tip">
          {label}
        </span>
      ) : null}
    </span>
  );
}

export function VideoPicture({ choice, camera, size = 'row' }: { choice: PictureChoice; camera: string; size?: PictureSize }) {
  const t = useT('desktop.videoPicture');
  const [failed, setFailed] = useState<string | null>(null);
  const src = choice.url ? pictureUrl(pictureVersions.versioned(choice.url, choice.recordingId, choice.owner === 'beginning' ? null : choice.owner)) : null;
  const { w, h } = SIZES[size];
  const alt = choice.kind === 'startFinish' ? t('altStartFinish', { camera }) : t('altBeginning', { camera });
  return (
    <span className={`video-picture video-picture-${size}`} style={{ width: w, height: h }}>
      {src && failed !== src ? <img src={src} alt={alt} loading="lazy" crossOrigin="anonymous" width={w} height={h} onError={() => setFailed(src)} /> : <span className="video-picture-empty" aria-label={alt} role="img" />}
      <span className="video-picture-link">
        {choice.link === 'synced' ? (
          <StatusIcon label={t('synced')} tone="tone-success">
            <Link2 size={14} aria-hidden />
          </StatusIcon>
        ) : choice.link === 'linked' ? (
          <StatusIcon label={t('linked')} tone="tone-warning">
            <AlertTriangle size={14} aria-hidden />
          </StatusIcon>
        ) : (
          <StatusIcon label={t('notLinked')} tone="tone-muted">
            <Link2Off size={14} aria-hidden />
          </StatusIcon>
        )}
      </span>
      {choice.file !== 'on_disk' ? (
        <span className="video-picture-file">
          {choice.file === 'drive_not_connected' ? (
            <StatusIcon label={t('driveNotConnected')} tone="tone-warning">
              <HardDriveDownload size={14} aria-hidden />
            </StatusIcon>
          ) : (
            <StatusIcon label={t('deleted')} tone="tone-muted">
              <Trash2 size={14} aria-hidden />
            </StatusIcon>
          )}
        </span>
      ) : null}
    </span>
  );
}

// --- the beginning pictures queue ---

export const BEGINNING_WIDTH = 224;

// 3 s after the first chapter's start, half its duration when it is shorter than 6 s.
export function beginningTime(chapters: readonly Chapter[]): number | null {
  const first = chapters[0];
  if (!first) return null;
  return first.start_s + (first.duration_s < 6 ? first.duration_s / 2 : 3);
}

export function readChapters(value: unknown): Chapter[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((c) => {
    const o = c as Record<string, unknown> | null;
    if (!o || typeof o.url !== 'string' || typeof o.start_s !== 'number' || typeof o.duration_s !== 'number') return [];
    return [{ url: o.url, start_s: o.start_s, duration_s: o.duration_s }];
  });
}

export interface QueueDeps {
  recordingDetail(recordingId: string): Promise<{ chapters: Chapter[] }>;
  capture(chapters: Chapter[], t: number, cancelled: () => boolean): Promise<Uint8Array | null>;
  savePicture(recordingId: string, jpeg: Uint8Array): Promise<void>;
  moveRunning(): Promise<boolean>;
  onMoveProgress(handler: (phase: string) => void): Promise<() => void>;
  raise(recordingId: string): void;
  log(text: string): void;
}

interface Entry {
  id: string;
  first: boolean;
  waiters: (() => void)[];
}

// One capture at a time; "first" entries go ahead and cancel a running ordinary one, which is
// queued again after them. Ordinary entries wait while a video-folder move runs and are dropped
// when the last registered screen closes.
export class BeginningQueue {
  private readonly entries: Entry[] = [];
  private readonly asked = new Set<string>();
  private readonly failedIds = new Set<string>();
  private running: { entry: Entry; cancelled: boolean } | null = null;
  private screens = 0;
  private moving: boolean | null = null;
  private moveWatch: Promise<void> | null = null;

  constructor(private readonly deps: QueueDeps) {}

  register(): () => void {
    this.screens += 1;
    this.watchMoves();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.screens -= 1;
      if (this.screens === 0) {
        for (let i = this.entries.length - 1; i >= 0; i--) {
          const e = this.entries[i]!;
          if (!e.first) {
            this.entries.splice(i, 1);
            this.asked.delete(e.id);
            for (const w of e.waiters) w();
          }
        }
        if (this.running && !this.running.entry.first) this.running.cancelled = true;
      }
    };
  }

  // Queues each recording whose beginning picture is missing, once per run.
  request(ids: readonly string[], first = false): Promise<void> {
    const waits: Promise<void>[] = [];
    for (const id of ids) {
      if (this.failedIds.has(id)) continue;
      const queued = this.entries.find((e) => e.id === id) ?? (this.running?.entry.id === id ? this.running.entry : undefined);
      if (queued) {
        if (first && !queued.first) {
          queued.first = true;
          if (this.running?.entry === queued) {
            // already running: it runs on
          } else {
            this.entries.splice(this.entries.indexOf(queued), 1);
            this.insert(queued);
          }
        }
        waits.push(new Promise((r) => queued.waiters.push(r)));
        continue;
      }
      if (this.asked.has(id) && !first) continue;
      this.asked.add(id);
      const entry: Entry = { id, first, waiters: [] };
      waits.push(new Promise((r) => entry.waiters.push(r)));
      this.insert(entry);
    }
    if (first && this.running && !this.running.entry.first) this.running.cancelled = true;
    void this.pump();
    return Promise.all(waits).then(() => undefined);
  }

  pending(): string[] {
    return this.entries.map((e) => e.id);
  }

  private insert(entry: Entry): void {
    if (entry.first) {
      const at = this.entries.findIndex((e) => !e.first);
      if (at < 0) this.entries.push(entry);
      else this.entries.splice(at, 0, entry);
    } else this.entries.push(entry);
  }

  private watchMoves(): void {
    if (this.moveWatch) return;
    this.moveWatch = (async () => {
      await this.deps.onMoveProgress((phase) => {
        this.moving = phase !== 'finished';
        if (!this.moving) void this.pump();
      });
      try {
        const running = await this.deps.moveRunning();
        if (this.moving === null) this.moving = running;
      } catch {
        if (this.moving === null) this.moving = false;
      }
      void this.pump();
    })();
  }

  private async pump(): Promise<void> {
    if (this.running) return;
    const next = this.entries.find((e) => e.first || this.moving === false);
    if (!next) return;
    this.entries.splice(this.entries.indexOf(next), 1);
    const run = { entry: next, cancelled: false };
    this.running = run;
    let requeue = false;
    try {
      const { chapters } = await this.deps.recordingDetail(next.id);
      const t = beginningTime(chapters);
      if (t === null) throw new Error('no frame');
      const jpeg = await this.deps.capture(chapters, t, () => run.cancelled);
      if (run.cancelled) requeue = this.screens > 0;
      else {
        if (!jpeg) throw new Error('no frame');
        await this.deps.savePicture(next.id, jpeg);
        this.deps.raise(next.id);
      }
    } catch (e) {
      if (run.cancelled) requeue = this.screens > 0;
      else {
        this.failedIds.add(next.id);
        this.deps.log(`the picture from the beginning of recording ${next.id} was not stored: ${errorText(e instanceof Error ? e.message : e)}`);
      }
    } finally {
      this.running = null;
      if (requeue) this.entries.push(next);
      else for (const w of next.waiters) w();
      void this.pump();
    }
  }
}

function logWarn(text: string): void {
  void invoke('log_diagnostic', { level: 'warn', text }).catch(() => {});
}

export const beginningQueue = new BeginningQueue({
  recordingDetail: async (id) => {
    const detail = await invoke<{ chapters?: unknown }>('recording_detail', { recordingId: id });
    return { chapters: readChapters(detail?.chapters) };
  },
  capture: async (chapters, t, cancelled) => {
    let got: Uint8Array | null = null;
    await captureFrames(chapters, [t], BEGINNING_WIDTH, (_ms, jpeg) => {
      got = jpeg;
    }, { cancelled });
    return got;
  },
  savePicture: async (id, jpeg) => {
    await invoke('save_picture', { recordingId: id, sessionId: null, jpeg: Array.from(jpeg) });
  },
  moveRunning: () => invoke<boolean>('video_move_running'),
  onMoveProgress: (handler) => listen<{ phase?: unknown }>('video-move-progress', (p) => handler(typeof p?.phase === 'string' ? p.phase : '')),
  raise: (id) => pictureVersions.raise(id, null),
  log: logWarn,
});

// Picture sets for the shown recordings, asked again whenever a stored picture changes. A
// missing beginning picture is queued for the recordings of `capturable` alone (all of them when
// not given): a picture can only be cut from files that are there.
export function usePictureSets(recordingIds: readonly string[], capturable?: readonly string[]): Map<string, PictureSet> {
  const [sets, setSets] = useState(new Map<string, PictureSet>());
  const key = recordingIds.join(',');
  const capturableKey = capturable ? capturable.join(',') : null;
  useEffect(() => {
    let live = true;
    const read = () =>
      invoke('video_pictures', { recordingIds: key === '' ? [] : key.split(',') }).then(
        (v) => {
          if (!live) return;
          const list = readPictureSets(v);
          setSets(new Map(list.map((s) => [s.recording_id, s])));
          const allowed = capturableKey === null ? null : new Set(capturableKey === '' ? [] : capturableKey.split(','));
          const missing = list.filter((s) => s.beginning_url === null && (allowed === null || allowed.has(s.recording_id))).map((s) => s.recording_id);
          if (missing.length > 0) void beginningQueue.request(missing);
        },
        () => {},
      );
    // Without recordings there is no picture to read or take.
    if (key === '') return;
    const release = beginningQueue.register();
    const off = pictureVersions.onRefresh(() => void read());
    void read();
    return () => {
      live = false;
      off();
      release();
    };
  }, [key, capturableKey]);
  return sets;
}
