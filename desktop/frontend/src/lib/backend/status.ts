// The program's facts that the frame keeps on screen: the cloud's reach, the server check and
// the video drive. Each hook starts unknown and stays so when the shell does not answer.
import { useEffect, useState } from 'react';
import { invoke, useEvent } from './commands';
import type { CloudReachState, LibraryInfo, ServerCompat, VideoDriveStatus } from './types';

export const OFFLINE_SENTENCE = 'This computer cannot reach the cloud.';

export function isOffline(): boolean {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

export function readReachState(value: unknown): CloudReachState | null {
  const state = value && typeof value === 'object' ? (value as { state?: unknown }).state : undefined;
  return state === 'online' || state === 'offline' || state === 'signed_out' ? state : null;
}

// The latest cloud state, null until known.
export function useCloudReach(): CloudReachState | null {
  const [state, setState] = useState<CloudReachState | null>(null);
  useEffect(() => {
    let live = true;
    invoke('cloud_reach_status').then(
      (answer) => {
        const s = readReachState(answer);
        if (live && s) setState(s);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  useEvent('cloud-status', (payload) => {
    const s = readReachState(payload);
    if (s) setState(s);
  });
  return state;
}

const RELEASE = /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$/;

function isRelease(value: unknown, nullable: boolean): boolean {
  if (value === null) return nullable;
  return typeof value === 'string' && (value === 'none' || RELEASE.test(value));
}

// A server check record as the program answers or announces it, or null when it is not one.
export function readServerCompat(value: unknown): ServerCompat | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (v.state !== 'ok' && v.state !== 'too_old' && v.state !== 'app_too_old' && v.state !== 'unknown') return null;
  if (!isRelease(v.serverRelease ?? null, true) || !isRelease(v.minRelease, false) || !isRelease(v.minDesktop ?? null, true)) return null;
  if (typeof v.revision !== 'number' || !Number.isSafeInteger(v.revision) || v.revision < 0) return null;
  return {
    state: v.state,
    serverRelease: (v.serverRelease as string | null | undefined) ?? null,
    minRelease: v.minRelease as string,
    minDesktop: (v.minDesktop as string | null | undefined) ?? null,
    revision: v.revision,
  };
}

// Of two records, the one with the higher revision wins.
export function newerCompat(current: ServerCompat | null, next: ServerCompat | null): ServerCompat | null {
  if (!next) return current;
  if (!current || next.revision > current.revision) return next;
  return current;
}

export function useServerCompat(): ServerCompat | null {
  const [compat, setCompat] = useState<ServerCompat | null>(null);
  useEvent(
    'server-compat-changed',
    (payload) => setCompat((c) => newerCompat(c, readServerCompat(payload))),
    () => {
      invoke('server_compat').then(
        (answer) => setCompat((c) => newerCompat(c, readServerCompat(answer))),
        () => {},
      );
    },
  );
  return compat;
}

export function readDriveStatus(value: unknown): VideoDriveStatus | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Partial<VideoDriveStatus>;
  if (typeof v.video_reachable !== 'boolean') return null;
  return {
    video_reachable: v.video_reachable,
    video_volume_name: typeof v.video_volume_name === 'string' && v.video_volume_name !== '' ? v.video_volume_name : null,
    video_on_boot_volume: v.video_on_boot_volume === true,
    video_dir: typeof v.video_dir === 'string' ? v.video_dir : null,
  };
}

export function useVideoDrive(): VideoDriveStatus | null {
  const [drive, setDrive] = useState<VideoDriveStatus | null>(null);
  useEffect(() => {
    let live = true;
    invoke<LibraryInfo>('library_info').then(
      (info) => {
        const d = readDriveStatus(info);
        if (live && d) setDrive((current) => current ?? d);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  useEvent('video-drive-status', (payload) => {
    const d = readDriveStatus(payload);
    if (d) setDrive(d);
  });
  return drive;
}
