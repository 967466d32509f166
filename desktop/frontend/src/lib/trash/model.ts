// What the trash page shows of a deleted session, and which lap a replay address opens.
import { roundHalfAway } from '@/lib/format/numbers';
import { sessionDisplayName, type SessionNaming } from '@/lib/format/sessions';

export interface TrashedSession extends SessionNaming {
  id: string;
  driver_name?: string | null;
  pilot?: string | null;
  deleted_at?: string | null;
  days_left?: number | null;
}

export interface TrashAnswer {
  sessions: TrashedSession[];
  total: number;
  purge_enabled: boolean;
}

export interface RestoreAnswer {
  outcome: string;
  id?: string;
  alias_of?: string | null;
  twin?: TrashedSession | null;
}

// The driver (or pilot), a comma and the display name; null when both are empty, for the
// caller's own "This session".
export function trashName(s: TrashedSession): string | null {
  const who = [s.driver_name, s.pilot].find((p): p is string => typeof p === 'string' && p.trim() !== '') ?? '';
  const name = sessionDisplayName(s);
  const parts = [who, name].filter((p) => p.trim() !== '');
  return parts.length > 0 ? parts.join(', ') : null;
}

// Whole days left, never below zero; null when the answer carries none.
export function daysLeft(value: number | null | undefined): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  return Math.max(0, roundHalfAway(value));
}

export function readTrash(answer: unknown): TrashAnswer {
  const a = answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
  const sessions = Array.isArray(a.sessions) ? (a.sessions as TrashedSession[]).filter((s) => s && typeof s.id === 'string') : [];
  return { sessions, total: typeof a.total === 'number' ? a.total : sessions.length, purge_enabled: a.purge_enabled === true };
}

export interface ReplayLap {
  id: string;
  is_best_lap?: boolean;
  lap_type?: string | null;
}

// The asked lap when the session has it; else the best lap that is a race lap (or has no
// role), else the first race lap, else the first lap.
export function replayLap(laps: readonly ReplayLap[], asked: string | null): ReplayLap | null {
  if (asked) {
    const named = laps.find((l) => l.id === asked);
    if (named) return named;
  }
  const racing = (l: ReplayLap) => l.lap_type === 'racing' || l.lap_type === undefined || l.lap_type === null;
  return laps.find((l) => l.is_best_lap === true && racing(l)) ?? laps.find((l) => l.lap_type === 'racing') ?? laps[0] ?? null;
}

export function withoutFinalStop(message: string): string {
  return message.endsWith('.') ? message.slice(0, -1) : message;
}
