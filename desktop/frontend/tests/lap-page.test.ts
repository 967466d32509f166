import { describe, expect, it } from 'vitest';
import { acceptDockLayout, acceptMapDock, DOCK_DEFAULTS, readDockLayout, sideColumn, tierOf, writeDockLayout } from '../src/lib/replay/dock-model';
import { gpsTrack, kartAt, linearMap, positionAt } from '../src/screens/lap/kart';
import { anchorsOf, driftPerHour, driftText, inOrder, lapOptions, momentProblem, parseTimestamp, prefilledMoments, replayTime, savedMoments, videoTimestamp, type Moment } from '../src/screens/lap/sync-moments';
import { nearestValue } from '../src/lib/replay/onboard';
import { resample } from '../src/lib/replay/resample';
import { lapChannels, lapIndicator, lapMinSpeed, shownChannels, toggledChannels } from '../src/screens/lap/model';
import type { LapSample } from '../src/components/map/lap-map';
import { translator } from '../src/lib/i18n/catalogue';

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

describe('the sync drawer moments', () => {
  const adhoc = (elapsedS: number | null, videoS: number | null): Moment => ({ kind: 'adhoc', elapsedS, videoS });
  const lap = (sessionId: string | null, lapNumber: number | null, videoS: number | null): Moment => ({ kind: 'lap', sessionId, lapNumber, videoS, text: '' });

  it('reads saved points with a session time as ad-hoc moments and the others as lap moments, in video order', () => {
    expect(savedMoments({ anchors: [{ video_s: 40, elapsed_s: 30 }, { video_s: 10, elapsed_s: 0 }, { video_s: 95, session_id: 's', lap_number: 3 }] })).toEqual([
      adhoc(0, 10),
      adhoc(30, 40),
      { kind: 'lap', sessionId: 's', lapNumber: 3, videoS: 95, text: '1:35' },
    ]);
    expect(videoTimestamp(3723)).toBe('1:02:03');
    expect(videoTimestamp(90)).toBe('1:30');
    expect(replayTime(75.25)).toBe('1:15.3');
  });

  it('fills a moment from the start time of a pasted share link', () => {
    const one = [{ sessionId: 's', label: 'Ana', laps: [] }];
    const two = [...one, { sessionId: 't', label: 'Bo', laps: [] }];
    const prefilled = (sessionId: string | null, videoS: number, text: string): Moment => ({ kind: 'lap', sessionId, lapNumber: null, videoS, text, prefilled: true });
    // No moment yet: one prefilled moment, its member preset when there is only one.
    expect(prefilledMoments([], 'https://www.youtube.com/watch?v=abc123&t=1m30s', one)).toEqual([prefilled('s', 90, '1:30')]);
    expect(prefilledMoments([], 'https://youtu.be/abc123?t=90', two)).toEqual([prefilled(null, 90, '1:30')]);
    expect(prefilledMoments([], 'https://www.youtube.com/watch?v=abc123&t=1h2m3s', one)).toEqual([prefilled('s', 3723, '1:02:03')]);
    // A later address moves the single prefilled moment and leaves the others.
    const other = lap('s', 3, 200);
    expect(prefilledMoments([other, prefilled('s', 90, '1:30')], 'https://youtu.be/abc123?t=95', one)).toEqual([other, prefilled('s', 95, '1:35')]);
    // Without a start time, or with moments none of which is prefilled, nothing changes.
    const kept = [other];
    expect(prefilledMoments(kept, 'https://youtu.be/abc123?t=95', one)).toBe(kept);
    expect(prefilledMoments([], 'https://youtu.be/abc123', one)).toEqual([]);
    expect(prefilledMoments([], 'not an address t=90', one)).toEqual([]);
  });

  it.each([
    ['90', 90],
    ['1.5', 1.5],
    ['1:30', 90],
    ['1:02:03', 3723],
    ['1:02:03.5', 3723.5],
    ['0:59.9', 59.9],
    ['', null],
    ['  ', null],
    ['1:60', undefined],
    ['60:00', undefined],
    ['1:60:00', undefined],
    ['1.5:30', undefined],
    ['1:2:3:4', undefined],
    ['abc', undefined],
    ['-5', undefined],
    ['1:', undefined],
  ])('reads the timestamp %j as %j', (text, seconds) => {
    expect(parseTimestamp(text)).toBe(seconds);
  });

  it('names the lap options by role and race number, with the lap time', () => {
    const laps = [
      { lap_number: 1, lap_type: 'out_lap', lap_time_ms: 0 },
      { lap_number: 2, lap_type: 'formation', lap_time_ms: 70000 },
      { lap_number: 3, lap_type: 'formation', lap_time_ms: null },
      { lap_number: 4, lap_type: 'racing', lap_time_ms: 58345 },
      { lap_number: 5, lap_type: 'racing', lap_time_ms: 61002 },
      { lap_number: 6, lap_type: 'in_lap', lap_time_ms: -1 },
      { lap_number: 7, lap_type: 'other', lap_time_ms: null },
    ];
    expect(lapOptions(laps).map((o) => o.label)).toEqual(['Out lap', 'Formation 1 (1:10.000)', 'Formation 2', 'Lap 1 (58.345)', 'Lap 2 (1:01.002)', 'In lap', 'Lap 7']);
    expect(lapOptions([{ lap_number: 2, lap_type: 'formation' }]).map((o) => o.label)).toEqual(['Formation']);
  });

  it.each([
    ['an ad-hoc moment without its replay time', adhoc(null, 5), 'capture a sync point'],
    ['a lap moment without its lap', lap('s', null, 5), 'pick a member and lap'],
    ['a lap moment without its member', lap(null, 2, 5), 'pick a member and lap'],
    ['a lap moment without its time', lap('s', 2, null), 'enter a valid video timestamp'],
    ['a complete lap moment', lap('s', 2, 5), null],
  ])('checks %s', (_, moment, problem) => {
    expect(momentProblem(moment)).toBe(problem);
  });

  it.each([
    ['moving forward in both', [adhoc(0, 10), adhoc(30, 40)], true],
    ['going back in the replay', [adhoc(30, 10), adhoc(0, 40)], false],
    ['two lap moments at the same video time', [lap('s', 2, 40), lap('s', 3, 40)], false],
    ['a lap moment and an ad-hoc one whose replay times are not compared', [lap('s', 9, 10), adhoc(0, 40)], true],
  ])('orders moments %s', (_, moments, ok) => {
    expect(inOrder(moments)).toBe(ok);
  });

  it('works out the drift between two lap moments whose lap starts are known', () => {
    const members = [{ sessionId: 's', label: 'Ana', laps: [], lapStarts: new Map([[2, 100], [10, 3700]]) }];
    // 3600 s of telemetry span 3601.5 s of video: +1.5 s/h.
    expect(driftPerHour([lap('s', 2, 20), lap('s', 10, 3621.5)], members)).toBe(1.5);
    expect(driftText(1.5)).toBe('drift +1.5 s/h');
    expect(driftText(driftPerHour([lap('s', 2, 20), lap('s', 10, 3619)], members)!)).toBe('drift -1.0 s/h');
    expect(driftPerHour([lap('s', 2, 20), lap('s', 11, 3621.5)], members)).toBeNull();
    expect(driftPerHour([lap('s', 2, 20), adhoc(3700, 3621.5)], members)).toBeNull();
  });

  it('writes lap moments by lap and ad-hoc ones by session time, in video order', () => {
    expect(anchorsOf([adhoc(30, 40), lap('s', 2, 10)], 'me')).toEqual([
      { session_id: 's', lap_number: 2, video_s: 10 },
      { session_id: 'me', elapsed_s: 30, video_s: 40 },
    ]);
  });
});

describe('the lap chart channels', () => {
  const session = [{ key: 'rpm' }, { key: 'water_temp', unit: '°C' }, { key: 'lat_acc' }];
  // The session's channel list lacks GPS speed: it comes with the lap's samples.
  const before = lapChannels(session, []);
  const after = lapChannels(session, [{ time: 0, rpm: 9000, water_temp: 50, gps_speed: 61.5 } as LapSample]);

  it('chooses the default again when the samples arrive late, GPS speed among it', () => {
    expect(shownChannels(null, before, 4)).toEqual(['rpm', 'water_temp']);
    expect(shownChannels(null, after, 4)).toEqual(['gps_speed', 'rpm', 'water_temp']);
  });

  it("keeps the user's own choice when the samples arrive, and the last channel on", () => {
    const own = toggledChannels(shownChannels(null, before, 4), 'water_temp', before);
    expect(own).toEqual(['rpm']);
    expect(shownChannels(own, after, 4)).toEqual(['rpm']);
    expect(toggledChannels(['rpm'], 'rpm', after)).toEqual(['rpm']);
    expect(toggledChannels(['rpm'], 'gps_speed', after)).toEqual(['gps_speed', 'rpm']);
  });

  it('falls back to the default when none of a remembered choice is offered', () => {
    expect(shownChannels(['egt'], after, 4)).toEqual(['gps_speed', 'rpm', 'water_temp']);
  });
});

describe('the lap indicator', () => {
  const texts = { indicator: (n: string) => `LAP ${n}`, roles: translator('desktop.replayTimeline') };
  it.each([
    ['a racing lap of a practice', 'practice', 'racing', 3, 'Flying'],
    ['a racing lap of a session without a type', null, 'racing', 3, 'Flying'],
    ['a racing lap of a race', 'race', 'racing', 3, 'Racing'],
    ['a racing lap of a heat', 'heat', 'racing', 3, 'Racing'],
    ['a lap the driver did not finish', 'race', 'dnf', 4, 'DNF'],
  ] as const)('names %s by the role of the timeline', (_name, sessionType, role, n, want) => {
    expect(lapIndicator({ lap_type: role }, n, `Lap ${n}`, null, sessionType, texts)).toEqual({ text: `LAP ${n}`, role: want, flag: null });
  });

  it('shows the full label alone for a lap without a race number', () => {
    expect(lapIndicator({ lap_type: 'out_lap' }, null, 'Out lap', 'green', 'race', texts)).toEqual({ text: 'OUT LAP', role: null, flag: 'green' });
  });
});

describe('the minimum speed of the lap figures', () => {
  const point = (speed: number | null, gps: number | null = null) => ({ channels: { speed, gps_speed: gps } });
  const session = {
    points: [point(20), point(45), point(38), point(null, 41), point(12), point(50), point(null, 9), point(30)],
    bands: [
      { lap_number: 1, start_index: 0, end_index: 0 },
      { lap_number: 2, start_index: 1, end_index: 3 },
      { lap_number: 3, start_index: 4, end_index: 4 },
      // A lap that ends at its slowest point, its band's last index included.
      { lap_number: 4, start_index: 5, end_index: 6 },
      { lap_number: 5, start_index: 7, end_index: 7 },
    ],
  };
  it.each([
    ["the lap's own samples when they are read", [{ time: 0, speed: 50 }, { time: 1, gps_speed: 44.5 }], 2, 44.5],
    ["the session's points of the lap in the whole-session scope", [], 2, 38],
    ["the lap's last point too, in the whole-session scope", [], 4, 9],
    ['nothing for a lap the session points do not hold', [], 9, null],
  ] as const)('comes from %s', (_name, samples, lap, want) => {
    expect(lapMinSpeed(samples as unknown as LapSample[], session, lap)).toBe(want);
  });
});
