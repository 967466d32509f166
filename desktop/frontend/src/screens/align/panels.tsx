// The align screen's panels: the video over the map in the main column beside the laps, with a
// divider between each pair. The dividers sit between the panels, never over them, and a panel
// whose content is taller than its share scrolls, so every button in it stays reachable.
import { useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from 'react';
import { useT } from '@/lib/i18n/provider';
import { columnsOf } from '@/components/replay/dock';

// The main column's share of the width: 55 % at first, at least 35 %, and the laps column at
// least 25 %.
export const MAIN_DEFAULT = 0.55;
export const MAIN_MIN = 0.35;
export const MAIN_MAX = 0.75;
// The video's share of the main column's height, and the least heights of video and map.
export const VIDEO_DEFAULT = 0.65;
export const VIDEO_MIN_PX = 240;
export const MAP_MIN_PX = 160;
const DIVIDER_PX = 10;
const KEY_STEP = 0.02;

export function clampMain(share: number): number {
  return Math.min(MAIN_MAX, Math.max(MAIN_MIN, Number.isFinite(share) ? share : MAIN_DEFAULT));
}

// The video's share of a column `height` px high (dividers excluded), holding both least heights
// while they fit; a column too short for both gives the video its least height first.
export function clampVideo(share: number, height: number): number {
  if (!(height > 0)) return VIDEO_DEFAULT;
  const low = Math.min(1, VIDEO_MIN_PX / height);
  const high = Math.max(low, 1 - MAP_MIN_PX / height);
  return Math.min(high, Math.max(low, Number.isFinite(share) ? share : VIDEO_DEFAULT));
}

export function AlignPanels({ video, map, side }: { video: ReactNode; map: ReactNode | null; side: ReactNode }) {
  const t = useT('alignPanels');
  const [main, setMain] = useState(MAIN_DEFAULT);
  const [share, setShare] = useState(VIDEO_DEFAULT);
  const layout = useRef<HTMLDivElement>(null);
  const column = useRef<HTMLDivElement>(null);
  const columnHeight = () => Math.max(0, (column.current?.clientHeight ?? 0) - DIVIDER_PX);
  const videoShare = map ? clampVideo(share, columnHeight()) : 1;

  const drag = (axis: 'x' | 'y') => (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const handle = e.currentTarget;
    handle.setPointerCapture(e.pointerId);
    const move = (ev: globalThis.PointerEvent) => {
      if (axis === 'x') {
        const box = layout.current?.getBoundingClientRect();
        if (box && box.width > DIVIDER_PX) setMain(clampMain((ev.clientX - box.left - DIVIDER_PX / 2) / (box.width - DIVIDER_PX)));
      } else {
        const box = column.current?.getBoundingClientRect();
        const height = columnHeight();
        if (box && height > 0) setShare(clampVideo((ev.clientY - box.top - DIVIDER_PX / 2) / height, height));
      }
    };
    const up = () => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', up);
      handle.removeEventListener('pointercancel', up);
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', up);
    handle.addEventListener('pointercancel', up);
  };
  const keys = (axis: 'x' | 'y') => (e: KeyboardEvent<HTMLDivElement>) => {
    const step = axis === 'x' ? (e.key === 'ArrowLeft' ? -KEY_STEP : e.key === 'ArrowRight' ? KEY_STEP : 0) : e.key === 'ArrowUp' ? -KEY_STEP : e.key === 'ArrowDown' ? KEY_STEP : 0;
    if (step === 0) return;
    e.preventDefault();
    if (axis === 'x') setMain((m) => clampMain(m + step));
    else setShare((s) => clampVideo(clampVideo(s, columnHeight()) + step, columnHeight()));
  };

  return (
    <div className="align-layout" ref={layout} style={{ gridTemplateColumns: columnsOf(main, DIVIDER_PX) }}>
      <div className="align-main" ref={column}>
        <div className="align-video-panel" style={map ? { flexBasis: `calc((100% - ${DIVIDER_PX}px) * ${videoShare})` } : undefined}>
          {video}
        </div>
        {map ? (
          <>
            <div
              className="align-divider horizontal"
              role="separator"
              aria-orientation="horizontal"
              aria-label={t('videoAndMap')}
              aria-valuenow={Math.round(videoShare * 100)}
              tabIndex={0}
              onPointerDown={drag('y')}
              onKeyDown={keys('y')}
            />
            <div className="align-map-panel">{map}</div>
          </>
        ) : null}
      </div>
      <div
        className="align-divider vertical"
        role="separator"
        aria-orientation="vertical"
        aria-label={t('videoAndLaps')}
        aria-valuenow={Math.round(main * 100)}
        aria-valuemin={MAIN_MIN * 100}
        aria-valuemax={MAIN_MAX * 100}
        tabIndex={0}
        onPointerDown={drag('x')}
        onKeyDown={keys('x')}
      />
      <div className="align-side-panel">{side}</div>
    </div>
  );
}
