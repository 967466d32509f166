// The Align screen's map: the track map with its controls folded, the session's GPS trace in
// amber with the kart at the session time of the video's moment, the start/finish line, this
// logger's start point, and the recording's GPS adjustment.
import { useMemo } from 'react';
import type { AdjustStore } from '@/components/map/adjust-panel';
import { LapMap, type MapKartTrack } from '@/components/map/lap-map';
import { useT } from '@/lib/i18n/provider';
import type { LatLon, Line } from '@/lib/map/geometry';

export const KART_COLOUR = '#fbbf24';
const NO_SAMPLES: never[] = [];

export function AlignMap({ trace, line, deviceStart, sessionTime, store }: { trace: readonly (LatLon & { elapsed_s: number })[]; line: Line | null; deviceStart: LatLon | null; sessionTime: number | null; store: AdjustStore }) {
  const t = useT('desktop.lapSync');
  const ta = useT('desktop.alignGps');
  const karts = useMemo<MapKartTrack[]>(() => [{ id: 'kart', colour: KART_COLOUR, points: trace, title: t('editor.legendKart') }], [trace, t]);
  const shifts = store.load.state === 'ready' ? { track: store.load.track, own: store.load.own } : null;
  // The kart only while the video's moment lies within the trace.
  const first = trace[0]?.elapsed_s;
  const last = trace[trace.length - 1]?.elapsed_s;
  const inside = sessionTime !== null && first !== undefined && last !== undefined && sessionTime >= first && sessionTime <= last;
  return (
    <LapMap
      samples={NO_SAMPLES}
      times={NO_SAMPLES}
      karts={karts}
      renderTime={inside ? sessionTime : null}
      strong
      foldControls
      startFinish={line}
      deviceStart={deviceStart}
      shifts={shifts}
      adjust={store}
      adjustTexts={(key) => ta(key)}
    />
  );
}
