// From a replay instant to a video time through sync points, and the follower's rules that
// keep a video element on the replay clock.
import { fixed } from '@/lib/format/numbers';
import { decimalPoint } from '@/lib/format/locale-numbers';
import { translator, type Translator } from '@/lib/i18n/catalogue';

export interface VideoAnchor {
  video_s?: number | null;
  utc?: string | null;
  elapsed_s?: number | null;
  session_id?: string;
  lap_number?: number;
}

export interface VideoChapter {
  url?: string | null;
  start_s?: number | null;
  duration_s?: number | null;
}

export interface VideoDescription {
  local_chapters?: VideoChapter[];
  local_width?: number | null;
  local_height?: number | null;
  local_frame_rate?: number | null;
  local_recording_id?: string | null;
  video_url?: string | null;
  video_id?: string | null;
  scope?: string;
  anchors?: VideoAnchor[];
}

export interface AnchorPoint {
  videoS: number;
  instantMs: number;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function anchorPoints(anchors: readonly VideoAnchor[]): AnchorPoint[] {
  return anchors.map((a) => ({
    videoS: finite(a.video_s) ? a.video_s : NaN,
    instantMs: a.utc === null || a.utc === undefined ? (finite(a.elapsed_s) ? a.elapsed_s * 1000 : NaN) : Date.parse(a.utc),
  }));
}

// 0 when every anchor counts from the session's start, the GPS start when every anchor is
// a UTC instant, none for a mixed or empty list.
export function anchorTimeBase(anchors: readonly VideoAnchor[], gpsStartMs: number | null): number | null {
  if (anchors.length === 0) return null;
  if (anchors.every((a) => a.utc === null || a.utc === undefined)) return 0;
  if (anchors.every((a) => typeof a.utc === 'string')) return gpsStartMs;
  return null;
}

export function orderProblem(points: readonly AnchorPoint[]): string | null {
  for (let i = 1; i < points.length; i++) {
    if (!(points[i]!.videoS > points[i - 1]!.videoS)) return 'anchors must be increasing in video time';
    if (!(points[i]!.instantMs > points[i - 1]!.instantMs)) return 'anchors must be increasing in session time';
  }
  return null;
}

export type Mapping = (instantMs: number) => number;

// One point: rate 1 from it. More: the segment's line, the end segments extended.
export function makeMapping(points: readonly AnchorPoint[]): Mapping | null {
  if (points.length === 0) return null;
  const p = [...points].sort((a, b) => a.instantMs - b.instantMs);
  if (p.length === 1) {
    const only = p[0]!;
    return (ms) => only.videoS + (ms - only.instantMs) / 1000;
  }
  return (ms) => {
    let i = 0;
    while (i < p.length - 2 && ms > p[i + 1]!.instantMs) i++;
    const a = p[i]!;
    const b = p[i + 1]!;
    const rate = (b.videoS - a.videoS) / ((b.instantMs - a.instantMs) / 1000);
    return a.videoS + ((ms - a.instantMs) / 1000) * rate;
  };
}

// Seconds per hour that the video runs ahead of the replay between two points.
export function driftPerHour(a: AnchorPoint, b: AnchorPoint): number {
  return ((b.videoS - a.videoS) / ((b.instantMs - a.instantMs) / 1000) - 1) * 3600;
}

function chaptersUsable(chapters: readonly VideoChapter[]): boolean {
  return chapters.length > 0 && chapters.every((c) => typeof c.url === 'string' && c.url !== '' && finite(c.start_s) && finite(c.duration_s) && c.duration_s > 0);
}

export function usableSavedVideo(v: VideoDescription | null | undefined): boolean {
  if (!v) return false;
  const local = v.local_chapters !== undefined;
  if (local ? !chaptersUsable(v.local_chapters!) : !(v.video_url && youTubeAddress(v.video_url)?.id === v.video_id)) return false;
  const anchors = v.anchors ?? [];
  if (anchors.length === 0) return false;
  const utc = anchors.filter((a) => typeof a.utc === 'string');
  if (utc.length !== 0 && utc.length !== anchors.length) return false;
  for (const a of anchors) {
    if (!finite(a.video_s)) return false;
    if (typeof a.utc === 'string' ? Number.isNaN(Date.parse(a.utc)) : !(local && finite(a.elapsed_s))) return false;
    if (!local && a.video_s < 0) return false;
  }
  const points = anchorPoints(anchors);
  if (points.some((p) => !Number.isFinite(p.instantMs))) return false;
  const sorted = [...points].sort((a, b) => a.instantMs - b.instantMs);
  return orderProblem(sorted) === null && makeMapping(sorted) !== null;
}

// ---- the follower ----

export type FollowerStatus = 'synced' | 'unsynced' | 'out-of-range' | 'rate-capped' | 'suspended';

export function followerStatus(input: { suspended: boolean; expected: number | null; length: number | null; speed: number }): FollowerStatus {
  if (input.suspended) return 'suspended';
  if (input.expected === null) return 'unsynced';
  const e = input.expected;
  if (!Number.isFinite(e) || e < 0 || (input.length !== null && Number.isFinite(input.length) && e > input.length)) return 'out-of-range';
  if (input.speed > 2) return 'rate-capped';
  return 'synced';
}

// Where a synced player must seek, or null while its drift is within the allowance.
export function correctiveSeek(input: {
  playerTime: number;
  expected: number;
  playing: boolean;
  speed: number;
  latencyS: number;
  length: number | null;
  seekPending: boolean;
}): number | null {
  if (input.seekPending) return null;
  const allowance = input.playing ? 0.3 : 0.05;
  if (Math.abs(input.playerTime - input.expected) <= allowance) return null;
  const target = input.expected + (input.playing ? input.latencyS * input.speed : 0);
  return input.length !== null && Number.isFinite(input.length) ? Math.min(target, input.length) : target;
}

export interface PendingSeek {
  target: number;
  atMs: number;
  rate: number;
}

// Settles a pending seek; answers the new latency estimate when a playing seek settled, the
// old one otherwise, and whether the seek is still pending.
export function settleSeek(
  pending: PendingSeek,
  input: { nowMs: number; playerTime: number; playing: boolean; latencyS: number },
): { pending: boolean; latencyS: number } {
  const since = (input.nowMs - pending.atMs) / 1000;
  if (since > 4) return { pending: false, latencyS: input.latencyS };
  if (!input.playing) return { pending: Math.abs(input.playerTime - pending.target) > 0.05, latencyS: input.latencyS };
  const measured = since - (input.playerTime - pending.target) / (pending.rate || 1);
  if (measured >= 0.05 && measured <= Math.min(3, since)) {
    return { pending: false, latencyS: input.latencyS + 0.35 * (measured - input.latencyS) };
  }
  return { pending: true, latencyS: input.latencyS };
}

export const START_LATENCY_S = 0.35;

export function statusText(status: FollowerStatus, syncError: number | null, speed: number, t: Translator = translator('desktop.replayPanel')): string {
  switch (status) {
    case 'synced':
      return t('synced', { error: decimalPoint(fixed(Math.abs(syncError ?? 0), 1)) });
    case 'rate-capped':
      return t('rateCapped', { speed: decimalPoint(String(speed)) });
    case 'out-of-range':
      return t('outOfRange');
    case 'suspended':
      return t('suspended');
    default:
      return t('unsynced');
  }
}

// ---- online video addresses ----

const YT_HOSTS = new Set(['youtube.com', 'm.youtube.com', 'music.youtube.com', 'youtube-nocookie.com']);
const ID = /^[A-Za-z0-9_-]+$/;

function startTime(params: URLSearchParams): number | null | undefined {
  const t = params.get('t');
  if (t !== null) {
    if (/^\d+s?$/.test(t)) return Number(t.replace('s', ''));
    const m = /^(?:(\d+)h)?(?:(\d+)m)?(?:(\d+)s)?$/.exec(t);
    if (!m || (m[1] === undefined && m[2] === undefined && m[3] === undefined)) return undefined;
    return Number(m[1] ?? 0) * 3600 + Number(m[2] ?? 0) * 60 + Number(m[3] ?? 0);
  }
  const start = params.get('start');
  if (start !== null) return /^\d+$/.test(start) ? Number(start) : undefined;
  return null;
}

// The video id and the start time of a YouTube address, or null when it is none.
export function youTubeAddress(text: string): { id: string; start: number | null } | null {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
  const host = url.hostname.toLowerCase().replace(/^(www\.)+/, '');
  let id: string | null = null;
  if (YT_HOSTS.has(host)) {
    if (url.pathname === '/watch') id = url.searchParams.get('v');
    else if (url.pathname.startsWith('/live/')) id = url.pathname.slice('/live/'.length);
  } else if (host === 'youtu.be') {
    id = url.pathname.replace(/^\/+|\/+$/g, '');
  }
  if (!id || !ID.test(id)) return null;
  const start = startTime(url.searchParams);
  if (start === undefined || (start !== null && (!Number.isFinite(start) || start < 0))) return null;
  return { id, start };
}

// ---- the follower's diagnostics

export interface FollowerDiagnostics {
  checks: number;
  seeks: number;
  // Player time minus expected time when the last seek was sent.
  lastSeekError: number | null;
  jumps: number;
  // How far the expected time jumped from where the running clock should have taken it.
  lastJump: number | null;
  previous: { expected: number | null; atMs: number; playing: boolean; speed: number } | null;
}

export const JUMP_S = 1.5;

export const NO_DIAGNOSTICS: FollowerDiagnostics = { checks: 0, seeks: 0, lastSeekError: null, jumps: 0, lastJump: null, previous: null };

// One check: counted, and a target jump when the clock played at one speed since the previous
// check and the expected time moved more than 1.5 s away from where that run should have taken it.
export function countCheck(d: FollowerDiagnostics, input: { nowMs: number; expected: number | null; playing: boolean; speed: number }): FollowerDiagnostics {
  const prev = d.previous;
  let { jumps, lastJump } = d;
  if (prev && prev.playing && input.playing && prev.speed === input.speed && prev.expected !== null && input.expected !== null && Number.isFinite(prev.expected) && Number.isFinite(input.expected)) {
    const predicted = prev.expected + ((input.nowMs - prev.atMs) / 1000) * input.speed;
    const off = input.expected - predicted;
    if (Math.abs(off) > JUMP_S) {
      jumps += 1;
      lastJump = off;
    }
  }
  return { ...d, checks: d.checks + 1, jumps, lastJump, previous: { expected: input.expected, atMs: input.nowMs, playing: input.playing, speed: input.speed } };
}

export function countSeek(d: FollowerDiagnostics, error: number): FollowerDiagnostics {
  return { ...d, seeks: d.seeks + 1, lastSeekError: Number.isFinite(error) ? error : null };
}

// The three lines the panel shows under its header.
export function diagnosticLines(input: { expected: number | null; actual: number; status: FollowerStatus; d: FollowerDiagnostics }): [string, string, string] {
  const two = (v: number | null) => (v === null || !Number.isFinite(v) ? '-' : fixed(v, 2));
  const one = (v: number | null) => (v === null || !Number.isFinite(v) ? '-' : fixed(v, 1));
  const { expected, actual, d } = input;
  return [
    `target ${two(expected)}s  actual ${two(actual)}s  err ${two(expected === null ? null : actual - expected)}s`,
    `seeks ${d.seeks} (last ${two(d.lastSeekError)}s)  jumps ${d.jumps} (last ${one(d.lastJump)}s)`,
    `checks ${d.checks}  status ${input.status}`,
  ];
}
