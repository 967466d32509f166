// The videos linked to a session, read once per session and shared by every view of it: a
// later read updates them all, and the session's remembered video state follows each read.
// A change of the session's videos anywhere (the align screen's save, an unlink, a delete)
// reads them again.
import { useEffect, useSyncExternalStore } from 'react';
import { errorText, invoke } from '@/lib/backend/commands';
import { onSessionVideoChange } from '@/lib/backend/session-video';
import { readText, writeText } from '@/lib/storage';

export interface LinkedRecording {
  id: string;
  camera_model?: string | null;
  recorded_at?: string | null;
  duration_s: number;
  size_bytes: number;
  on_disk: boolean;
  chapter_names?: string[];
  linked_sessions?: unknown[];
}

export interface SessionLink {
  recording: LinkedRecording;
  confirmed: boolean;
  anchors: number;
}

export type LinksState = { state: 'unread' } | { state: 'ready'; links: SessionLink[] } | { state: 'failed'; error: string };

export type RememberedVideo = 'none' | 'linked' | 'aligned';

const states = new Map<string, LinksState>();
const reading = new Set<string>();
const serials = new Map<string, number>();
const listeners = new Set<() => void>();
const UNREAD: LinksState = { state: 'unread' };

const emit = () => {
  for (const l of [...listeners]) l();
};

export const rememberKey = (sessionId: string) => `velmora.sessionVideo.${sessionId}`;

export function rememberedVideo(sessionId: string): RememberedVideo | null {
  const v = readText(rememberKey(sessionId));
  return v === 'none' || v === 'linked' || v === 'aligned' ? v : null;
}

export const isSynced = (l: SessionLink) => l.confirmed && l.anchors > 0;

export function readLinks(sessionId: string): Promise<void> {
  reading.add(sessionId);
  // Only the latest read of a session answers: an earlier one may hold what a change replaced.
  const serial = (serials.get(sessionId) ?? 0) + 1;
  serials.set(sessionId, serial);
  const done = () => {
    if (serials.get(sessionId) !== serial) return false;
    reading.delete(sessionId);
    return true;
  };
  return invoke<SessionLink[]>('session_recordings', { sessionId }).then(
    (links) => {
      if (!done()) return;
      const list = Array.isArray(links) ? links : [];
      states.set(sessionId, { state: 'ready', links: list });
      writeText(rememberKey(sessionId), list.some((l) => l.confirmed) ? 'aligned' : list.length > 0 ? 'linked' : 'none');
      emit();
    },
    (e: unknown) => {
      if (!done()) return;
      states.set(sessionId, { state: 'failed', error: errorText(e) });
      emit();
    },
  );
}

onSessionVideoChange((changed) => {
  for (const id of [...states.keys()]) if (changed === null || changed === id) void readLinks(id);
});

export function useSessionLinks(sessionId: string): LinksState {
  useEffect(() => {
    if (!states.has(sessionId) && !reading.has(sessionId)) void readLinks(sessionId);
  }, [sessionId]);
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => states.get(sessionId) ?? UNREAD,
  );
}
