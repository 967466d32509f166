// Which of the compared sessions can run on one shared wall clock, and what the screen says
// about those that cannot.
import { sessionDisplayName } from '@/lib/format/sessions';
import { translator, type Translator } from '@/lib/i18n/catalogue';

// The sentences come from `desktop.fullSession` in the page's language.
const scopeTexts = (): Translator => translator('desktop.fullSession');

export interface ContextMember {
  session_id: string;
  driver_name?: string | null;
  driver_short_name?: string | null;
  gps_start_utc?: string | null;
  sync_fidelity?: string | null;
  sync_offset_ms?: number | null;
  session_type?: string | null;
  track_name?: string | null;
  track_short_name?: string | null;
  track_city?: string | null;
  session_date?: string | null;
  session_time?: string | null;
  start_utc?: string | null;
  utc_offset_minutes?: number | null;
  track_time_zone?: string | null;
}

export interface SelectionContext {
  kind?: string;
  members?: ContextMember[];
  exclusions?: ContextMember[];
}

export const MAX_KARTS = 6;

export function eligible(m: ContextMember): boolean {
  if (typeof m.gps_start_utc !== 'string' || m.gps_start_utc === '') return false;
  if (m.sync_fidelity === 'gps') return true;
  return m.sync_fidelity === 'suspect' && typeof m.sync_offset_ms === 'number' && Number.isFinite(m.sync_offset_ms);
}

export function replayAvailable(context: SelectionContext | null): boolean {
  return (context?.members ?? []).filter(eligible).length >= 2;
}

// The compared laps' sessions as the context is asked for them: unique and sorted.
export function contextSessions(sessionIds: readonly string[]): string[] {
  return [...new Set(sessionIds)].sort();
}

export function memberName(m: ContextMember, t: Translator = scopeTexts()): string {
  const title = sessionDisplayName({
    name: '',
    session_date: m.session_date ?? '',
    session_time: m.session_time ?? null,
    start_utc: m.start_utc ?? null,
    utc_offset_minutes: m.utc_offset_minutes ?? null,
    track_name: m.track_name ?? null,
    track_short_name: m.track_short_name ?? null,
    track_city: m.track_city ?? null,
  });
  const parts = [m.driver_name ?? '', title].filter((p) => p.trim() !== '');
  return parts.length > 0 ? parts.join(', ') : t('thisRecording');
}

export function notRealTime(m: ContextMember, t: Translator = scopeTexts()): string {
  return t('notRealTime', { name: memberName(m, t) });
}

// The alert of an unavailable replay.
export function unavailableSentences(context: SelectionContext | null, failed: boolean, t: Translator = scopeTexts()): string[] {
  if (failed || !context) return [t('dataFailed')];
  const blocked = (context.members ?? []).filter((m) => !eligible(m)).map((m) => notRealTime(m, t));
  if (blocked.length > 0) return blocked;
  return [t('needTwo')];
}
