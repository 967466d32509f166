// The recording's GPS shifts as the Align screen's map and the lap page's map read and save
// them: Save writes saved + drag as the session's own shift; the start/finish line keeps the
// track's shift.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '@/lib/backend/api-client';
import { translator } from '@/lib/i18n/catalogue';
import { useT } from '@/lib/i18n/provider';
import { readShift, type LatLon } from '@/lib/map/geometry';
import { answeredEffective, shiftBody } from '@/lib/map/gps-adjust';
import { SHIFT_CHANGED_EVENT } from '@/lib/map/gps-shifts';
import type { AdjustLoad } from './adjust-panel';


function readEntry(detail: Record<string, unknown> | null | undefined): { track: LatLon; own: LatLon; effective: LatLon } {
  const track = (detail?.gps_shift_track ?? null) as Record<string, unknown> | null;
  const t = readShift(track?.lat, track?.lon);
  const own = readShift(detail?.gps_offset_lat, detail?.gps_offset_lon);
  return { track: t, own, effective: answeredEffective(detail, t, own) };
}

// The session's shifts, read with the session and again whenever a track's shift changes.
export function useRecordingShift(sessionId: string, detail: Record<string, unknown> | null) {
  const t = useT('desktop.alignGps');
  const [load, setLoad] = useState<AdjustLoad>(() => ({ state: 'ready', ...readEntry(detail) }));
  const [revision, setRevision] = useState(0);
  const saving = useRef(false);
  useEffect(() => {
    const again = () => setRevision((r) => r + 1);
    window.addEventListener(SHIFT_CHANGED_EVENT, again);
    return () => window.removeEventListener(SHIFT_CHANGED_EVENT, again);
  }, []);
  useEffect(() => {
    if (revision === 0) return;
    let live = true;
    setLoad({ state: 'loading' });
    api.jsonWithCode<Record<string, unknown>>(`/sessions/${encodeURIComponent(sessionId)}`, translator('desktop.correctionScreen')('shiftFailed')).then(
      (d) => live && setLoad({ state: 'ready', ...readEntry(d) }),
      (e: unknown) => live && setLoad({ state: 'error', error: e instanceof Error && e.message ? e.message : null }),
    );
    return () => {
      live = false;
    };
  }, [sessionId, revision]);
  const retry = useCallback(() => setRevision((r) => r + 1), []);
  const save = useCallback(
    async (own: LatLon) => {
      if (load.state !== 'ready') throw new Error(t('notReady'));
      if (saving.current) throw new Error(t('busy'));
      saving.current = true;
      try {
        const answer = await api.updateSession<unknown>(sessionId, shiftBody(own));
        setLoad({ state: 'ready', track: load.track, own, effective: answeredEffective(answer, load.track, own) });
      } finally {
        saving.current = false;
      }
    },
    [load, sessionId, t],
  );
  return { load, retry, save };
}
