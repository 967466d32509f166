// Named commands and events of the program, as the screens use them.
import { useEffect, useRef } from 'react';
import { telemetryCache } from './telemetry-cache';
import { transport, type Channel } from './transport';

// Resolves with the command's JSON answer or rejects with the back end's sentence (a string).
// Never throws synchronously, also when the shell interface is missing.
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    telemetryCache.ran(cmd);
    const answer = transport().invoke(cmd, args) as Promise<T>;
    void answer.then(
      () => telemetryCache.ran(cmd),
      () => telemetryCache.ran(cmd),
    );
    return answer;
  } catch (error) {
    return Promise.reject(error instanceof Error ? error.message : String(error));
  }
}

export type Raced<T> = { ok: true; value: T } | { ok: false; error: string } | null;

// Races a command against a timer; null when the timer wins, so the caller treats the answer
// as unknown and goes on.
export async function invokeWithin<T>(ms: number, cmd: string, args?: Record<string, unknown>): Promise<Raced<T>> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), ms);
  });
  const call = invoke<T>(cmd, args).then(
    (value) => ({ ok: true as const, value }),
    (error: unknown) => ({ ok: false as const, error: errorText(error) }),
  );
  try {
    return await Promise.race([call, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export type Release = () => void;

// Registers a handler for a back-end event; resolves with its release. A missing shell
// interface resolves with a release that does nothing, so a screen keeps working.
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Release> {
  try {
    return await transport().listen(event, handler as (payload: unknown) => void);
  } catch {
    return () => {};
  }
}

// Keeps a registration for the life of a component. When the component unmounts before the
// registration has resolved, the release runs as soon as it does.
export function useEvent<T = unknown>(event: string, handler: (payload: T) => void, onRegistered?: () => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  const registered = useRef(onRegistered);
  registered.current = onRegistered;
  useEffect(() => {
    return holdRegistration(listen<T>(event, (payload) => latest.current(payload)), () => registered.current?.());
  }, [event]);
}

// The release for a registration that may still be on its way.
export function holdRegistration(registration: Promise<Release>, onRegistered?: () => void): Release {
  let released = false;
  let release: Release | null = null;
  void registration.then((r) => {
    if (released) r();
    else {
      release = r;
      onRegistered?.();
    }
  });
  return () => {
    released = true;
    release?.();
    release = null;
  };
}

export function openChannel(onMessage: (message: unknown) => void): Channel {
  return transport().channel(onMessage);
}
