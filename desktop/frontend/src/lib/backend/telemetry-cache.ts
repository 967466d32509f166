// The answers of the whole-session telemetry read, kept for a revisit: a long session's answer
// is several megabytes, and going back to a lap page of a session read a minute ago would
// otherwise download and parse all of it again. An answer is kept by session and by what the
// read asked for, and dropped as soon as anything that goes into it may have changed: a write
// that names the session (its laps' kinds, its track, its driver, a re-import, the trash), a
// write whose reach is wider (a driver's name, a gate, a line correction, an import, another
// library, a sync pass), so a revisit never shows data older than the last change made here.

// Few answers: each holds a whole session's samples in memory.
const CAPACITY = 3;

type Key = string;

// The commands after which no kept answer is trusted: they can change the samples, the laps
// or the names of any number of sessions.
const WIDE_COMMANDS = new Set([
  'import_paths',
  'download_and_import',
  'download_cloud_sessions',
  'set_library_dir',
  'set_session_pilot',
  'set_device_assignment',
  'save_gate',
  'delete_gate',
  'save_line_correction',
  'submit_line_correction',
  'save_track_gps_shift',
  'resolve_review',
  'sync_now',
]);

// The back end's events after which the same holds: a sync pass may have brought changed
// sessions from the cloud.
export const WIDE_EVENTS = ['sync-pass-ended'] as const;

export class TelemetryCache {
  private readonly entries = new Map<Key, { session: string; answer: Promise<unknown> }>();
  constructor(private readonly capacity = CAPACITY) {}

  static key(session: string, query: Record<string, unknown> | undefined): Key {
    const asked = Object.entries(query ?? {})
      .filter(([, v]) => v !== undefined)
      .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return JSON.stringify([session, asked]);
  }

  // The kept answer of this read, or the answer of `load` kept for the next one. A failed
  // read, or an answer without samples (a session still being imported), is not kept.
  read(session: string, query: Record<string, unknown> | undefined, load: () => Promise<unknown>): Promise<unknown> {
    const key = TelemetryCache.key(session, query);
    const hit = this.entries.get(key);
    if (hit) {
      // The most recently used last, so that the oldest leaves first.
      this.entries.delete(key);
      this.entries.set(key, hit);
      return hit.answer;
    }
    const answer = load();
    const entry = { session, answer };
    this.entries.set(key, entry);
    while (this.entries.size > this.capacity) this.entries.delete(this.entries.keys().next().value as Key);
    const forget = () => {
      if (this.entries.get(key) === entry) this.entries.delete(key);
    };
    answer.then((a) => {
      const data = a && typeof a === 'object' ? (a as { data?: unknown }).data : undefined;
      if (!Array.isArray(data) || data.length === 0) forget();
    }, forget);
    return answer;
  }

  dropSession(session: string): void {
    for (const [key, entry] of [...this.entries]) if (entry.session === session) this.entries.delete(key);
  }

  dropAll(): void {
    this.entries.clear();
  }

  get size(): number {
    return this.entries.size;
  }

  // After a write through the local API: a route under one session drops that session's
  // answers, any other write all of them.
  wrote(path: string): void {
    const m = /^\/sessions\/([^/?]+)/.exec(path);
    const id = m ? decodeURIComponent(m[1]!) : null;
    if (id && !['trash', 'bulk-assign', 'filters', 'label-suggestions'].some((p) => id.startsWith(p))) this.dropSession(id);
    else this.dropAll();
  }

  // After a named command of the program.
  ran(command: string): void {
    if (WIDE_COMMANDS.has(command)) this.dropAll();
  }
}

export const telemetryCache = new TelemetryCache();
