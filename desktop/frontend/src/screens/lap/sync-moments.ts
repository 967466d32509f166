// The sync drawer's moments: what a saved video's sync points read as, the lap options of a
// member, the timestamps typed by hand, the checks before a save and the drift between two
// lap moments.
import { youTubeAddress, type VideoDescription } from '@/lib/replay/video-sync';

// A moment taken from the video and the replay together.
export interface AdhocMoment {
  kind: 'adhoc';
  elapsedS: number | null;
  videoS: number | null;
}

// A lap start (the crossing of the line) that the video shows at `videoS`.
export interface LapMoment {
  kind: 'lap';
  sessionId: string | null;
  lapNumber: number | null;
  videoS: number | null;
  // The timestamp field's text while it is being typed.
  text: string;
  // Filled from the start time of a pasted share link, not yet captured from the video.
  prefilled?: boolean;
}

export type Moment = AdhocMoment | LapMoment;

export interface MemberLap {
  lap_number: number;
  lap_type?: string | null;
  lap_time_ms?: number | null;
}

export interface Member {
  sessionId: string;
  label: string;
  laps: readonly MemberLap[];
  // The session time at which each lap starts, where the telemetry knows it.
  lapStarts?: ReadonlyMap<number, number>;
}

export const ORDER_SENTENCE = 'each sync point must move forward in both the video and the replay';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// "1:02:03", or "2:03" under an hour (whole seconds).
export function videoTimestamp(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${m}:${sec}`;
}

// "m:ss.s" of a replay time.
export function replayTime(seconds: number): string {
  const tenths = Math.max(0, Math.round(seconds * 10));
  const m = Math.floor(tenths / 600);
  const s = (tenths % 600) / 10;
  return `${m}:${s.toFixed(1).padStart(4, '0')}`;
}

// A changed address that carries a start time: with no moment yet it becomes a prefilled lap
// moment at that time (its member preset when there is only one), and it moves the single
// prefilled moment; the moments stay as they are otherwise.
export function prefilledMoments(moments: readonly Moment[], address: string, members: readonly Member[]): readonly Moment[] {
  const start = youTubeAddress(address)?.start ?? null;
  if (start === null) return moments;
  const at = { videoS: start, text: videoTimestamp(start) };
  if (moments.length === 0) return [{ kind: 'lap', sessionId: members.length === 1 ? members[0]!.sessionId : null, lapNumber: null, ...at, prefilled: true }];
  const prefilled = moments.filter((m) => m.kind === 'lap' && m.prefilled === true);
  if (prefilled.length !== 1) return moments;
  return moments.map((m) => (m === prefilled[0] ? { ...m, ...at } : m));
}

// The saved sync points as moments: a point with a session time is an ad-hoc moment, any other
// a lap moment; in video order.
export function savedMoments(saved: VideoDescription | null): Moment[] {
  const out: Moment[] = [];
  for (const a of saved?.anchors ?? []) {
    const raw = a as Record<string, unknown>;
    const videoS = finite(raw.video_s) ? raw.video_s : null;
    if (finite(raw.elapsed_s)) out.push({ kind: 'adhoc', elapsedS: raw.elapsed_s, videoS });
    else
      out.push({
        kind: 'lap',
        sessionId: typeof raw.session_id === 'string' ? raw.session_id : null,
        lapNumber: finite(raw.lap_number) ? raw.lap_number : null,
        videoS,
        text: videoS === null ? '' : videoTimestamp(videoS),
      });
  }
  return out.sort((a, b) => (a.videoS ?? Infinity) - (b.videoS ?? Infinity));
}

// Seconds with an optional fraction, or "m:ss" / "h:mm:ss" (each part digits with an optional
// fraction, all but the last whole, minutes and seconds below 60). Null for an empty text,
// undefined for one that is not a timestamp.
export function parseTimestamp(text: string): number | null | undefined {
  const v = text.trim();
  if (v === '') return null;
  const part = /^\d+(\.\d+)?$/;
  const parts = v.split(':');
  if (parts.length > 3 || !parts.every((p) => part.test(p))) return undefined;
  if (parts.length === 1) return Number(v);
  if (parts.slice(0, -1).some((p) => p.includes('.'))) return undefined;
  const nums = parts.map(Number);
  // Every part after the first counts below 60; in "m:ss" the minutes too.
  const limited = parts.length === 2 ? nums : nums.slice(1);
  if (limited.some((n) => n >= 60)) return undefined;
  return nums.reduce((sum, n) => sum * 60 + n, 0);
}

// A member's laps for the lap select: race laps by their race number, the formation laps
// (numbered when there are several), out and in laps by name, any other by its lap number;
// with the lap time when there is one.
export function lapOptions(laps: readonly MemberLap[]): { lapNumber: number; label: string }[] {
  const formations = laps.filter((l) => l.lap_type === 'formation').length;
  let race = 0;
  let formation = 0;
  return [...laps]
    .sort((a, b) => a.lap_number - b.lap_number)
    .map((l) => {
      let label: string;
      if (l.lap_type === 'racing' || l.lap_type === 'dnf') label = `Lap ${++race}`;
      else if (l.lap_type === 'formation') label = formations > 1 ? `Formation ${++formation}` : 'Formation';
      else if (l.lap_type === 'out_lap') label = 'Out lap';
      else if (l.lap_type === 'in_lap') label = 'In lap';
      else label = `Lap ${l.lap_number}`;
      if (finite(l.lap_time_ms) && l.lap_time_ms > 0) label += ` (${lapSeconds(l.lap_time_ms)})`;
      return { lapNumber: l.lap_number, label };
    });
}

// "1:02.345", or "58.345" under a minute.
function lapSeconds(ms: number): string {
  const whole = Math.round(ms);
  const m = Math.floor(whole / 60000);
  const s = ((whole % 60000) / 1000).toFixed(3);
  return m > 0 ? `${m}:${s.padStart(6, '0')}` : s;
}

// The problem of one moment on its own, or null.
export function momentProblem(m: Moment): string | null {
  if (m.kind === 'adhoc') return m.elapsedS === null || m.videoS === null ? 'capture a sync point' : null;
  if (m.sessionId === null || m.lapNumber === null) return 'pick a member and lap';
  return m.videoS === null ? 'enter a valid video timestamp' : null;
}

// Over the moments in video order, each lies later than the one before in video time, and two
// ad-hoc moments also in replay time.
export function inOrder(moments: readonly Moment[]): boolean {
  const sorted = [...moments].sort((a, b) => (a.videoS ?? 0) - (b.videoS ?? 0));
  return sorted.every((m, i) => {
    if (i === 0) return true;
    const prev = sorted[i - 1]!;
    if (!((m.videoS ?? 0) > (prev.videoS ?? 0))) return false;
    return !(m.kind === 'adhoc' && prev.kind === 'adhoc' && !((m.elapsedS ?? 0) > (prev.elapsedS ?? 0)));
  });
}

// The video's drift against the telemetry between the first two complete lap moments whose lap
// starts are known, in seconds per hour, rounded to a tenth; null without such a pair.
export function driftPerHour(moments: readonly Moment[], members: readonly Member[]): number | null {
  const points: { session: number; video: number }[] = [];
  for (const m of moments) {
    if (m.kind !== 'lap' || m.videoS === null || m.lapNumber === null) continue;
    const start = members.find((x) => x.sessionId === m.sessionId)?.lapStarts?.get(m.lapNumber);
    if (finite(start)) points.push({ session: start, video: m.videoS });
    if (points.length === 2) break;
  }
  if (points.length < 2) return null;
  const [a, b] = points as [{ session: number; video: number }, { session: number; video: number }];
  const span = b.session - a.session;
  if (!(Math.abs(span) > 1e-9)) return null;
  return Math.round((((b.video - a.video - span) / span) * 3600) * 10) / 10;
}

export function driftText(drift: number): string {
  return `drift ${drift > 0 ? '+' : drift < 0 ? '-' : ''}${Math.abs(drift).toFixed(1)} s/h`;
}

// The write's sync points.
export function anchorsOf(moments: readonly Moment[], sessionId: string): Record<string, unknown>[] {
  return [...moments]
    .sort((a, b) => (a.videoS ?? 0) - (b.videoS ?? 0))
    .map((m) => (m.kind === 'adhoc' ? { session_id: sessionId, elapsed_s: m.elapsedS, video_s: m.videoS } : { session_id: m.sessionId, lap_number: m.lapNumber, video_s: m.videoS }));
}
