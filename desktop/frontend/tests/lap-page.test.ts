import { describe, expect, it } from 'vitest';
import { acceptDockLayout, acceptMapDock, DOCK_DEFAULTS, readDockLayout, sideColumn, tierOf, writeDockLayout } from '../src/screens/lap/dock-model';
import { gpsTrack, kartAt, linearMap, positionAt } from '../src/screens/lap/kart';
import { momentsInOrder, savedMoments, videoTimestamp } from '../src/screens/lap/sync-bar';
import { nearestValue } from '../src/lib/replay/onboard';
import { resample } from '../src/lib/replay/resample';

function memory(): Storage {
  const m = new Map<string, string>();
  return { getItem: (k) => m.get(k) ?? null, setItem: (k, v) => void m.set(k, v), removeItem: (k) => void m.delete(k), clear: () => m.clear(), key: () => null, length: 0 } as Storage;
}

describe('the analysis dock layout', () => {
  it.each([
    ['nothing stored', null, DOCK_DEFAULTS],
    ['not an object', 'x', DOCK_DEFAULTS],
    ['an array', [1, 2], DOCK_DEFAULTS],
    ['dividers outside 0.1..0.9', { main: 0.95, side: 0.05 }, DOCK_DEFAULTS],
    ['dividers of the wrong type', { main: '0.6', side: null }, DOCK_DEFAULTS],
    ['a divider kept but held to its range', { main: 0.15, side: 0.85 }, { ...DOCK_DEFAULTS, main: 0.3, side: 0.8 }],
    ['a collapsed flag that is not a boolean', { collapsed: { map: 'yes', video: true } }, { ...DOCK_DEFAULTS, collapsed: { charts: false, video: true, map: false } }],
  ])('%s', (_name, stored, expected) => {
    expect(acceptDockLayout(stored)).toEqual(expected);
  });

  it('survives a write and a read under the surface and tier', () => {
    const s = memory();
    writeDockLayout(s, 'lap-desktop', 'standard', { collapsed: { charts: false, video: true, map: false }, main: 0.62, side: 0.35 });
    expect(s.getItem('velmora.panels.lap-desktop.standard')).not.toBeNull();
    expect(readDockLayout(s, 'lap-desktop', 'standard')).toEqual({ collapsed: { charts: false, video: true, map: false }, main: 0.62, side: 0.35 });
    expect(readDockLayout(s, 'lap-desktop', 'compact')).toEqual(DOCK_DEFAULTS);
    s.setItem('velmora.panels.lap-desktop.standard', '{not json');
    expect(readDockLayout(s, 'lap-desktop', 'standard')).toEqual(DOCK_DEFAULTS);
  });

  it('reads the map dock field by field', () => {
    expect(acceptMapDock({ visible: false, floating: 'x' })).toEqual({ visible: false, floating: false });
    expect(acceptMapDock(null)).toEqual({ visible: true, floating: false });
  });

  it('stacks one column under 1100 px', () => {
    expect(tierOf(1099)).toBe('compact');
    expect(tierOf(1100)).toBe('standard');
  });

  it('collapses the map that shares a side column shorter than 420 px', () => {
    const collapsed = { charts: false, video: false, map: false };
    expect(sideColumn({ video: true, map: true, mapFloating: false, collapsed, height: 419 })).toMatchObject({ mapCollapsed: true, shared: false });
    expect(sideColumn({ video: true, map: true, mapFloating: false, collapsed, height: 420 })).toMatchObject({ mapCollapsed: false, shared: true });
    // A map alone keeps its place however short the column is; a floating map leaves it.
    expect(sideColumn({ video: false, map: true, mapFloating: false, collapsed, height: 200 })).toMatchObject({ map: true, mapCollapsed: false });
    expect(sideColumn({ video: true, map: true, mapFloating: true, collapsed, height: 800 })).toMatchObject({ map: false, shared: false });
  });
});

describe('the kart on the lap map', () => {
  const rows = [
    { time: 0, gps_lat: 40, gps_lon: -3 },
    { time: 0.1, gps_lat: null, gps_lon: null },
    { time: 1, gps_lat: 40.001, gps_lon: -3.001 },
    { time: 2, gps_lat: 40.002, gps_lon: -3.002 },
  ];
  const track = gpsTrack(rows, [0, 0.1, 1, 2]);

  it('moves between fixes when smooth, jumps to the nearest fix otherwise', () => {
    expect(track.times).toEqual([0, 1, 2]);
    expect(positionAt(track, 0.5, true)!.lat).toBeCloseTo(40.0005, 9);
    expect(positionAt(track, 0.4, false)).toEqual({ lat: 40, lon: -3 });
    expect(positionAt(track, 0.6, false)).toEqual({ lat: 40.001, lon: -3.001 });
    expect(positionAt(track, 9, true)).toEqual({ lat: 40.002, lon: -3.002 });
    expect(positionAt(track, null, true)).toBeNull();
  });

  it('draws the trail of the last seconds up to the kart', () => {
    const kart = kartAt(track, 1.5, true, 'Ana', 1)!;
    expect(kart.label).toBe('Ana');
    expect(kart.trail!.map((p) => p.lat)).toEqual([40.001, kart.lat]);
    expect(kartAt(track, 1.5, true, null, null)!.trail).toBeUndefined();
  });

  it('maps the clock onto the charts across a cut-out stretch', () => {
    const toX = linearMap([0, 10, 10.1, 20], [100, 110, 200, 210]);
    expect(toX(5)).toBe(105);
    expect(toX(15)).toBeCloseTo(200 + (10 * 4.9) / 9.9, 9);
    expect(toX(-1)).toBe(100);
    expect(toX(30)).toBe(210);
  });
});

describe('the overlay gauges', () => {
  it('reads the nearest row that carries a value, the earlier on a tie', () => {
    const rows = [{ speed: 50 }, { rpm: 9000 }, { gps_speed: 52 }, { rpm: 9100 }, { speed: 60 }];
    const times = [0, 0.1, 0.2, 0.3, 0.4];
    const at = (t: number) => nearestValue(times, (i) => rows[i]!, t, ['speed', 'gps_speed']);
    expect(at(0.1)).toBe(50);
    expect(at(0.12)).toBe(52);
    expect(at(0.3)).toBe(52);
    expect(nearestValue(times, (i) => rows[i]!, 0.2, ['water_temp'])).toBeNull();
    expect(nearestValue([], () => ({}), 0, ['speed'])).toBeNull();
  });
});

describe('25 Hz resampling', () => {
  it('fills the steps between 10 Hz fixes and leaves holes and the raw points alone', () => {
    const raw = [
      { elapsed_s: 0, lat: 0, speed: 10, lap_number: 1 },
      { elapsed_s: 0.2, lat: 1, speed: null, lap_number: 1 },
      { elapsed_s: 5, lat: 2, speed: 30, lap_number: 2 },
    ];
    const out = resample(raw, 'elapsed_s', ['lat', 'speed']);
    // 0.2 s at 25 Hz is five steps: four points between; the 4.8 s hole stays open.
    expect(out.map((p) => Math.round(p.elapsed_s * 1000) / 1000)).toEqual([0, 0.04, 0.08, 0.12, 0.16, 0.2, 5]);
    expect(out[2]).toMatchObject({ lat: 0.4, speed: null, lap_number: 1 });
    expect(raw).toHaveLength(3);
  });
});

describe('the sync bar', () => {
  it('reads the saved session-time points in video order', () => {
    expect(savedMoments({ anchors: [{ video_s: 40, elapsed_s: 30 }, { video_s: 10, elapsed_s: 0 }, { video_s: 5, utc: '2026-01-01T00:00:00Z' }] })).toEqual([
      { elapsedS: 0, videoS: 10 },
      { elapsedS: 30, videoS: 40 },
    ]);
    expect(momentsInOrder([{ elapsedS: 0, videoS: 10 }, { elapsedS: 30, videoS: 40 }])).toBe(true);
    expect(momentsInOrder([{ elapsedS: 30, videoS: 10 }, { elapsedS: 0, videoS: 40 }])).toBe(false);
    expect(videoTimestamp(3723)).toBe('1:02:03');
    expect(videoTimestamp(90)).toBe('1:30');
  });
});
