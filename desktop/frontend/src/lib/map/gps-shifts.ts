// The GPS shifts of the compared recordings: the track's shift for everybody plus each
// recording's own, read from the session and saved back to it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '@/lib/backend/api-client';

export interface Shift {
  lat: number;
  lon: number;
}

export const NO_SHIFT: Shift = { lat: 0, lon: 0 };
const TINY = 1e-9;

const finite = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function isZero(s: Shift): boolean {
  return Math.abs(s.lat) < TINY && Math.abs(s.lon) < TINY;
}

export function addShift(a: Shift, b: Shift): Shift {
  const lat = a.lat + b.lat;
  const lon = a.lon + b.lon;
  return { lat: Math.abs(lat) < TINY ? 0 : lat, lon: Math.abs(lon) < TINY ? 0 : lon };
}

export function differs(a: Shift, b: Shift): boolean {
  return Math.abs(a.lat - b.lat) >= TINY || Math.abs(a.lon - b.lon) >= TINY;
}

function shiftOf(v: unknown): Shift | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  return { lat: finite(o.lat), lon: finite(o.lon) };
}

export interface SessionLap {
  id: string;
  lap_number: number;
  lap_type: string | null;
}

export interface ShiftEntry {
  track: Shift;
  own: Shift;
  // The session's laps by lap number, for the lap labels.
  laps: SessionLap[];
}

// A session's shifts from its detail; non-finite parts count as zero.
export function readShiftEntry(detail: unknown): ShiftEntry {
  const o = (detail && typeof detail === 'object' ? detail : {}) as Record<string, unknown>;
  const laps = (Array.isArray(o.laps) ? o.laps : []).flatMap((l: unknown) => {
    const x = (l && typeof l === 'object' ? l : {}) as Record<string, unknown>;
    return typeof x.id === 'string' && typeof x.lap_number === 'number'
      ? [{ id: x.id, lap_number: x.lap_number, lap_type: typeof x.lap_type === 'string' ? x.lap_type : null }]
      : [];
  });
  laps.sort((a, b) => a.lap_number - b.lap_number);
  return { track: shiftOf(o.gps_shift_track) ?? NO_SHIFT, own: { lat: finite(o.gps_offset_lat), lon: finite(o.gps_offset_lon) }, laps };
}

// One step of the arrows in screen directions, turned by the map's rotation, in degrees at a
// latitude. `dx` right, `dy` up, in metres.
export function stepShift(dxMetres: number, dyMetres: number, rotationDeg: number, latitude: number): Shift {
  const a = (rotationDeg * Math.PI) / 180;
  // The drawing turns the world by the rotation; the step turns back to east and north.
  const east = dxMetres * Math.cos(a) + dyMetres * Math.sin(a);
  const north = -dxMetres * Math.sin(a) + dyMetres * Math.cos(a);
  const k = Math.cos((latitude * Math.PI) / 180) || 1e-9;
  return { lat: north / 111_320, lon: east / (111_320 * k) };
}

// "a, b and c".
export function listLabels(labels: readonly string[]): string {
  if (labels.length <= 1) return labels.join('');
  return `${labels.slice(0, -1).join(', ')} and ${labels[labels.length - 1]}`;
}

export const SHIFT_CHANGED_EVENT = 'velmora:track-gps-shift-changed';

export const SHIFT_READ_FAILED = "Could not load this recording's GPS adjustment.";

// A failed read's sentence: the answer's own text when it has one.
export function shiftReadError(e: unknown): string {
  return e instanceof Error && e.message.trim() ? e.message : SHIFT_READ_FAILED;
}

function readShiftSession(id: string): Promise<ShiftEntry> {
  return api.jsonWithCode<unknown>(`/sessions/${encodeURIComponent(id)}`, SHIFT_READ_FAILED).then(readShiftEntry);
}

// Every session read at once; a failed read is kept as its sentence, never dropped, so that a
// screen waiting for all of them can say why it stopped waiting.
export async function readShiftSessions(
  ids: readonly string[],
  read: (id: string) => Promise<ShiftEntry> = readShiftSession,
): Promise<{ entries: ReadonlyMap<string, ShiftEntry>; errors: ReadonlyMap<string, string> }> {
  const list = await Promise.all(
    ids.map((id) =>
      read(id).then(
        (entry) => ({ id, entry, error: null }),
        (e: unknown) => ({ id, entry: null, error: shiftReadError(e) }),
      ),
    ),
  );
  return {
    entries: new Map(list.flatMap((x) => (x.entry ? [[x.id, x.entry] as const] : []))),
    errors: new Map(list.flatMap((x) => (x.error !== null ? [[x.id, x.error] as const] : []))),
  };
}

// The entries of the given sessions, and the error of each session whose read failed; all are
// read again when a track's shift changes elsewhere, and `retry` reads one failed session again.
export function useGpsShifts(sessionIds: readonly string[]) {
  const key = [...new Set(sessionIds)].sort().join(',');
  const [entries, setEntries] = useState<ReadonlyMap<string, ShiftEntry>>(new Map());
  const [errors, setErrors] = useState<ReadonlyMap<string, string>>(new Map());
  const [revision, setRevision] = useState(0);
  // Bumped by every full read, so that a retry answering after it is dropped.
  const generation = useRef(0);
  useEffect(() => {
    const again = () => setRevision((r) => r + 1);
    window.addEventListener(SHIFT_CHANGED_EVENT, again);
    return () => window.removeEventListener(SHIFT_CHANGED_EVENT, again);
  }, []);
  useEffect(() => {
    let live = true;
    const gen = ++generation.current;
    const ids = key ? key.split(',') : [];
    void readShiftSessions(ids).then((read) => {
      if (!live || gen !== generation.current) return;
      setEntries(read.entries);
      setErrors(read.errors);
    });
    return () => {
      live = false;
    };
  }, [key, revision]);
  const retry = useCallback((sessionId: string) => {
    const gen = generation.current;
    setErrors((m) => {
      if (!m.has(sessionId)) return m;
      const next = new Map(m);
      next.delete(sessionId);
      return next;
    });
    readShiftSession(sessionId).then(
      (entry) => gen === generation.current && setEntries((m) => new Map(m).set(sessionId, entry)),
      (e: unknown) => gen === generation.current && setErrors((m) => new Map(m).set(sessionId, shiftReadError(e))),
    );
  }, []);
  const known = useRef(sessionIds);
  known.current = sessionIds;
  const saving = useRef(false);
  const save = useCallback(
    async (sessionId: string, own: Shift) => {
      if (!known.current.includes(sessionId)) throw new Error('This recording is no longer active.');
      if (!entries.has(sessionId)) throw new Error('Wait for the recording adjustment to load.');
      if (saving.current) throw new Error('A GPS adjustment save is already in progress.');
      saving.current = true;
      try {
        await api.updateSession<unknown>(sessionId, { gps_offset_lat: own.lat, gps_offset_lon: own.lon });
      } finally {
        saving.current = false;
      }
      setEntries((m) => {
        const e = m.get(sessionId);
        return e ? new Map(m).set(sessionId, { ...e, own }) : m;
      });
    },
    [entries],
  );
  // A shift belongs to the recording; a lap has none of its own.
  const saveLap = useCallback(async (): Promise<never> => {
    throw new Error('Lap adjustments are no longer supported. Adjust the recording instead.');
  }, []);
  return { entries, errors, retry, save, saveLap };
}
