// Keeps a player on the replay clock: checks on changes, a little after play starts and every
// 3 s; forced seeks on clock jumps and while the clock is paused.
import { useEffect, useRef, useState } from 'react';
import type { ClockState, ReplayClock } from '@/lib/replay/clock';
import { correctiveSeek, countCheck, countSeek, followerStatus, NO_DIAGNOSTICS, settleSeek, START_LATENCY_S, type FollowerDiagnostics, type FollowerStatus, type PendingSeek } from '@/lib/replay/video-sync';
import type { LocalPlayer } from '@/components/video/local-player';

export interface FollowerInput {
  player: LocalPlayer | null;
  clock: ReplayClock;
  // The video time at a clock time; null when the clock cannot be mapped.
  expectedAt: ((time: number) => number | null) | null;
  // The player's rate at a clock time (the clock's speed when not given); 0 holds the video.
  rateAt?: (s: ClockState) => number;
  suspended?: boolean;
  // Counts checks, seeks and target jumps while on; switching on starts from zero.
  diagnostics?: boolean;
}

export interface FollowerState {
  status: FollowerStatus;
  syncError: number | null;
  diagnostics: FollowerDiagnostics | null;
}

export function useVideoFollower({ player, clock, expectedAt, rateAt, suspended = false, diagnostics = false }: FollowerInput): FollowerState {
  const [state, setState] = useState<FollowerState>({ status: 'unsynced', syncError: null, diagnostics: null });
  const counts = useRef<FollowerDiagnostics | null>(null);
  useEffect(() => {
    counts.current = diagnostics ? NO_DIAGNOSTICS : null;
    setState((s) => ({ ...s, diagnostics: counts.current }));
  }, [diagnostics]);
  const pending = useRef<PendingSeek | null>(null);
  const latency = useRef(START_LATENCY_S);
  const last = useRef<ClockState | null>(null);
  // Play was asked of the player and no pause since: it may still be opening a chapter.
  const asked = useRef(false);

  useEffect(() => {
    pending.current = null;
    latency.current = START_LATENCY_S;
    asked.current = false;
  }, [player]);

  useEffect(() => {
    if (!player) return;
    // The recording's length once the player knows it.
    const lengthOf = () => {
      const d = player.getDuration();
      return d > 0 ? d : null;
    };
    const check = (forced: boolean) => {
      const s = clock.get();
      const expected = expectedAt ? expectedAt(s.time) : null;
      const status = followerStatus({ suspended, expected, length: lengthOf(), speed: s.speed });
      const rate = rateAt ? rateAt(s) : s.speed;
      const now = performance.now();
      if (counts.current) counts.current = countCheck(counts.current, { nowMs: now, expected, playing: s.isPlaying, speed: s.speed });
      // Paused before it seeks: a paused player finds the exact frame, a playing one only moves.
      const stop = () => {
        if (player.isPlaying() || asked.current) player.pause();
        asked.current = false;
      };
      if (status === 'synced' && expected !== null) {
        const length = lengthOf();
        const run = s.isPlaying && rate > 0;
        if (!run) stop();
        if (pending.current) {
          const settled = settleSeek(pending.current, { nowMs: now, playerTime: player.getCurrentTime(), playing: s.isPlaying, latencyS: latency.current });
          latency.current = settled.latencyS;
          if (!settled.pending) pending.current = null;
        }
        const target = forced
          ? length !== null ? Math.min(expected, length) : expected
          : correctiveSeek({ playerTime: player.getCurrentTime(), expected, playing: s.isPlaying, speed: s.speed, latencyS: latency.current, length, seekPending: pending.current !== null });
        if (target !== null) {
          if (counts.current) counts.current = countSeek(counts.current, player.getCurrentTime() - expected);
          player.seekTo(target);
          pending.current = { target, atMs: now, rate: rate || 1 };
        }
        player.setRate(rate);
        if (run && !player.isPlaying()) {
          asked.current = true;
          void player.play().catch(() => {});
        }
        setState({ status, syncError: player.getCurrentTime() - expected, diagnostics: counts.current });
      } else {
        if (status === 'out-of-range' || status === 'rate-capped') stop();
        setState({ status, syncError: null, diagnostics: counts.current });
      }
    };
    check(true);
    let after: ReturnType<typeof setTimeout> | undefined;
    const unsubscribe = clock.subscribe(() => {
      const s = clock.get();
      const prev = last.current;
      last.current = s;
      if (!prev) return check(true);
      if (s.seekRevision !== prev.seekRevision) return check(true);
      if (s.isPlaying !== prev.isPlaying || s.speed !== prev.speed) {
        check(!s.isPlaying);
        if (s.isPlaying) {
          clearTimeout(after);
          after = setTimeout(() => check(false), 750);
        }
        return;
      }
      if (!s.isPlaying && s.time !== prev.time) check(true);
    });
    const every = setInterval(() => check(false), 3000);
    return () => {
      unsubscribe();
      clearInterval(every);
      clearTimeout(after);
    };
  }, [player, clock, expectedAt, rateAt, suspended]);

  return state;
}
