// A session's saved video, read once per session and shared by the session and lap pages, and
// the word that what a session's videos are has changed (an alignment saved, a link removed,
// files deleted or imported): the next read asks again and every listener re-reads its own.
import { useSyncExternalStore } from 'react';
import { api } from './api-client';

const videos = new Map<string, Promise<unknown>>();
const listeners = new Set<(sessionId: string | null) => void>();
// Per session, how often its videos changed; the key "" counts the changes of every session.
const versions = new Map<string, number>();

// The saved video of GET "/sessions/{id}/video"; null when the session has none. A failed read
// is not kept, so the next caller asks again.
export function readSessionVideo<T>(sessionId: string): Promise<T | null> {
  let pending = videos.get(sessionId);
  if (!pending) {
    const read = api.sessionVideo<T>(sessionId);
    pending = read;
    videos.set(sessionId, read);
    read.catch(() => {
      if (videos.get(sessionId) === read) videos.delete(sessionId);
    });
  }
  return pending as Promise<T | null>;
}

// `sessionId` null: a change whose sessions are not known (a recording's files deleted, an
// import of videos), so every session reads again.
export function sessionVideoChanged(sessionId: string | null): void {
  if (sessionId === null) videos.clear();
  else videos.delete(sessionId);
  versions.set(sessionId ?? '', (versions.get(sessionId ?? '') ?? 0) + 1);
  for (const l of [...listeners]) l(sessionId);
}

export function onSessionVideoChange(listener: (sessionId: string | null) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// A number that changes whenever the session's videos changed: a dependency of a view's read.
const subscribe = (listener: () => void) => onSessionVideoChange(() => listener());

export function useSessionVideoVersion(sessionId: string): number {
  return useSyncExternalStore(subscribe, () => (versions.get(sessionId) ?? 0) + (versions.get('') ?? 0));
}
