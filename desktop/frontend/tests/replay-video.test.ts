import { describe, expect, it } from 'vitest';
import {
  anchorPoints,
  anchorTimeBase,
  correctiveSeek,
  driftPerHour,
  followerStatus,
  makeMapping,
  orderProblem,
  settleSeek,
  statusText,
  usableSavedVideo,
  youTubeAddress,
  type VideoDescription,
} from '../src/lib/replay/video-sync';
import { litBars, nearestIndex, overlayParts, rpmScale, sectorCells, sessionBestLap, sessionScopeLap, shortDriverName, shownPicture, speedScale } from '../src/lib/replay/onboard';
import type { Band } from '../src/lib/replay/timeline';

describe('mapping from replay instants to video time', () => {
  it('runs at rate 1 from a single sync point', () => {
    const map = makeMapping([{ videoS: 10, instantMs: 5000 }])!;
    expect(map(5000)).toBe(10);
    expect(map(8000)).toBe(13);
    expect(map(0)).toBe(5);
  });
  it('extrapolates along the first segment before the first point and the last after the last', () => {
    // The video runs 1 % fast between the points.
    const map = makeMapping([
      { videoS: 100, instantMs: 100_000 },
      { videoS: 201, instantMs: 200_000 },
    ])!;
    expect(map(150_000)).toBeCloseTo(150.5, 9);
    expect(map(0)).toBeCloseTo(-1, 9);
    expect(map(300_000)).toBeCloseTo(302, 9);
  });
  it('has none without points', () => expect(makeMapping([])).toBeNull());
  it('reads the drift in seconds per hour', () => {
    expect(driftPerHour({ videoS: 0, instantMs: 0 }, { videoS: 3601, instantMs: 3_600_000 })).toBeCloseTo(1, 9);
  });
  it.each([
    ['increasing', [[0, 0], [1, 1000]], null],
    ['same video time', [[5, 0], [5, 1000]], 'anchors must be increasing in video time'],
    ['same instant', [[5, 0], [6, 0]], 'anchors must be increasing in session time'],
  ] as const)('order check: %s', (_n, pts, problem) => {
    expect(orderProblem(pts.map(([videoS, instantMs]) => ({ videoS, instantMs })))).toBe(problem);
  });
  it.each([
    ['all elapsed', [{ utc: null, elapsed_s: 1 }], 5000, 0],
    ['all utc', [{ utc: '2024-05-18T10:00:00Z' }], 5000, 5000],
    ['mixed', [{ utc: null, elapsed_s: 1 }, { utc: '2024-05-18T10:00:00Z' }], 5000, null],
    ['empty', [], 5000, null],
  ] as const)('time base: %s', (_n, anchors, gps, base) => expect(anchorTimeBase(anchors, gps)).toBe(base));
  it('reads a utc anchor as its instant and an elapsed one in ms', () => {
    expect(anchorPoints([{ video_s: 1, utc: '1970-01-01T00:00:02.5Z' }, { video_s: 2, utc: null, elapsed_s: 3 }])).toEqual([
      { videoS: 1, instantMs: 2500 },
      { videoS: 2, instantMs: 3000 },
    ]);
  });
});

describe('usable saved video', () => {
  const local: VideoDescription = {
    local_chapters: [{ url: 'media://localhost/a.mp4', start_s: 0, duration_s: 60 }],
    anchors: [{ video_s: 1, utc: null, elapsed_s: 2 }],
  };
  it.each<[string, VideoDescription, boolean]>([
    ['a local video with an elapsed anchor', local, true],
    ['no anchors', { ...local, anchors: [] }, false],
    ['a chapter without length', { ...local, local_chapters: [{ url: 'x', start_s: 0, duration_s: 0 }] }, false],
    ['mixed anchors', { ...local, anchors: [{ video_s: 1, utc: null, elapsed_s: 2 }, { video_s: 3, utc: '2024-01-01T00:00:00Z' }] }, false],
    ['anchors out of order', { ...local, anchors: [{ video_s: 5, utc: null, elapsed_s: 2 }, { video_s: 5, utc: null, elapsed_s: 3 }] }, false],
    ['a YouTube video with its id', { video_url: 'https://youtu.be/abc_DEF-1', video_id: 'abc_DEF-1', anchors: [{ video_s: 1, utc: '2024-01-01T00:00:00Z' }] }, true],
    ['a YouTube video with elapsed anchors', { video_url: 'https://youtu.be/abc', video_id: 'abc', anchors: [{ video_s: 1, utc: null, elapsed_s: 1 }] }, false],
  ])('%s', (_n, v, ok) => expect(usableSavedVideo(v)).toBe(ok));
});

describe('video follower', () => {
  it.each([
    ['configuring', { suspended: true, expected: 3, length: 10, speed: 1 }, 'suspended'],
    ['no mapping', { suspended: false, expected: null, length: 10, speed: 1 }, 'unsynced'],
    ['before the video', { suspended: false, expected: -0.1, length: 10, speed: 1 }, 'out-of-range'],
    ['past its end', { suspended: false, expected: 10.5, length: 10, speed: 1 }, 'out-of-range'],
    ['at 4x', { suspended: false, expected: 3, length: 10, speed: 4 }, 'rate-capped'],
    ['at 2x', { suspended: false, expected: 3, length: 10, speed: 2 }, 'synced'],
  ] as const)('status %s', (_n, input, status) => expect(followerStatus(input)).toBe(status));

  it('says why it cannot follow at 4x', () => expect(statusText('rate-capped', null, 4)).toBe('video cannot follow at 4x'));
  it('writes the sync error with one decimal', () => expect(statusText('synced', -0.26, 1)).toBe('SYNC 0.3s'));

  it.each([
    ['playing within 0.3 s', { playerTime: 10.25, expected: 10, playing: true }, null],
    ['playing beyond 0.3 s, ahead by the latency', { playerTime: 11, expected: 10, playing: true }, 10.7],
    ['paused within 0.05 s', { playerTime: 10.04, expected: 10, playing: false }, null],
    ['paused beyond 0.05 s', { playerTime: 10.1, expected: 10, playing: false }, 10],
  ] as const)('corrective seek %s', (_n, input, target) => {
    const got = correctiveSeek({ ...input, speed: 2, latencyS: 0.35, length: 100, seekPending: false });
    if (target === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(target, 9);
  });

  it('settles a playing seek and moves the latency estimate by 0.35 of the difference', () => {
    const got = settleSeek({ target: 10, atMs: 0, rate: 1 }, { nowMs: 1000, playerTime: 10.5, playing: true, latencyS: 0.35 });
    expect(got.pending).toBe(false);
    expect(got.latencyS).toBeCloseTo(0.35 + 0.35 * (0.5 - 0.35), 9);
    expect(settleSeek({ target: 10, atMs: 0, rate: 1 }, { nowMs: 5000, playerTime: 0, playing: true, latencyS: 0.35 }).pending).toBe(false);
  });
});

describe('YouTube addresses', () => {
  it.each([
    ['https://www.youtube.com/watch?v=abc123&t=1m30s', { id: 'abc123', start: 90 }],
    ['https://youtu.be/abc123?t=75', { id: 'abc123', start: 75 }],
    ['http://youtube.com/live/XyZ_-9?start=12', { id: 'XyZ_-9', start: 12 }],
    ['https://www.youtube.com/watch?v=abc123&t=1h2m3s', { id: 'abc123', start: 3723 }],
    ['https://youtu.be/abc123', { id: 'abc123', start: null }],
    ['https://example.com/watch?v=abc123', null],
    ['ftp://youtu.be/abc', null],
    ['https://youtu.be/a%20b', null],
    ['not a url', null],
  ])('%s', (text, answer) => expect(youTubeAddress(text)).toEqual(answer));
});

describe('on-board overlay', () => {
  const bands: Band[] = [
    { lap: 1, role: 'racing', raceLap: 1, start: 0, end: 40 },
    { lap: 2, role: 'racing', raceLap: 2, start: 40, end: 80 },
  ];
  const lapTime = (lap: number) => (lap === 1 ? 39_876 : null);
  it('keeps the previous lap with its final time for the first two seconds of a lap', () => {
    expect(sessionScopeLap(bands, 41.5, lapTime)).toMatchObject({ lap: 1, runningMs: 39_876, frozen: true });
    expect(sessionScopeLap(bands, 42.5, lapTime)).toMatchObject({ lap: 2, runningMs: 2500, frozen: false });
    expect(sessionScopeLap(bands, 1, lapTime)).toMatchObject({ lap: 1, runningMs: 1000 });
  });
  it('shows a sector once the running time reaches it and colours it against the best and reference', () => {
    const cells = sectorCells({ sectors: [10_000, 12_000, 15_000], bests: [10_000, 11_500, 14_000], reference: [10_500, 11_800, 16_000], count: 3, runningMs: 30_000, lapEndMs: 37_000, racing: true });
    expect(cells.map((c) => [c.timeMs, c.colour])).toEqual([
      [10_000, 'purple'],
      [12_000, 'yellow'],
      [null, 'grey'],
    ]);
    const notRacing = sectorCells({ sectors: [10_000], bests: [10_000], reference: null, count: 1, runningMs: 30_000, lapEndMs: 37_000, racing: false });
    expect(notRacing[0]).toMatchObject({ timeMs: null, colour: 'grey' });
  });
  it('takes the lap marked best as the reference, else the fastest racing lap with a time', () => {
    const lap = (lap_number: number, lap_time_ms: number | null, lap_type = 'racing', is_best_lap = false) => ({ lap_number, lap_time_ms, lap_type, is_best_lap });
    expect(sessionBestLap([lap(1, 70_000, 'out_lap'), lap(2, 61_000), lap(3, 62_000, 'racing', true)])?.lap_number).toBe(3);
    // A mark on a lap without a positive time does not count; out laps and empty times never do.
    expect(sessionBestLap([lap(1, 50_000, 'out_lap'), lap(2, 0, 'racing', true), lap(3, 62_000), lap(4, 61_000), lap(5, null)])?.lap_number).toBe(4);
    expect(sessionBestLap([lap(1, 50_000, 'in_lap')])).toBeNull();
  });
  it.each([
    ['Ana', 'Ana'],
    ['  Alessandro   Bianchi  ', 'A. Bianchi'],
    ['Maximiliano Rodriguez-Fernandez', 'Maximiliano Rod…'],
  ])('shortens %j to %j', (name, short) => expect(shortDriverName(name)).toBe(short));
  // A row's box is as wide as its column, the picture inside it only as wide as its height
  // allows: the overlay is measured on the picture.
  it.each([
    ['a wide box bars the picture at its sides', 560, 180, 16 / 9, { left: 120, top: 0, width: 320, height: 180 }],
    ['a tall box leaves room under the picture', 320, 400, 16 / 9, { left: 0, top: 0, width: 320, height: 180 }],
    ['a box of the picture\'s shape is all picture', 640, 360, 16 / 9, { left: 0, top: 0, width: 640, height: 360 }],
    ['a 4:3 picture in a 16:9 box', 640, 360, 4 / 3, { left: 80, top: 0, width: 480, height: 360 }],
    ['an unknown shape fills the box', 500, 200, null, { left: 0, top: 0, width: 500, height: 200 }],
    ['a box not laid out yet shows nothing', 0, 0, 16 / 9, { left: 0, top: 0, width: 0, height: 0 }],
  ] as const)('%s', (_, w, h, shape, rect) => expect(shownPicture(w, h, shape)).toEqual(rect));
  // The lap page's panel centres its picture in the box both ways.
  it.each([
    ['a tall box: the picture in its middle', 320, 400, { left: 0, top: 110, width: 320, height: 180 }],
    ['a wide box: the picture between bars at its sides', 1280, 630, { left: 80, top: 0, width: 1120, height: 630 }],
  ] as const)('%s', (_, w, h, rect) => expect(shownPicture(w, h, 16 / 9, 0.5)).toEqual(rect));
  it.each([
    // The row's box of 560 × 180 would show the gauges; its picture of 320 × 180 must not.
    ['a picture narrower than 400 px: the timing box alone', shownPicture(560, 180, 16 / 9), { box: true, gauges: false, gCircle: false, temperatures: false }],
    ['a picture narrower than 200 px: nothing', shownPicture(400, 100, 16 / 9), { box: false, gauges: false, gCircle: false, temperatures: false }],
    ['a picture too short for the gauges', { width: 600, height: 110 }, { box: true, gauges: false, gCircle: false, temperatures: false }],
    ['400 px: the gauges', { width: 400, height: 225 }, { box: true, gauges: true, gCircle: false, temperatures: false }],
    ['560 px: the G circle too', { width: 560, height: 315 }, { box: true, gauges: true, gCircle: true, temperatures: false }],
    ['720 px: the temperatures too', shownPicture(1280, 405, 16 / 9), { box: true, gauges: true, gCircle: true, temperatures: true }],
  ] as const)('%s', (_, picture, parts) => expect(overlayParts(picture.width, picture.height)).toEqual(parts));
  it('rounds the gauge scales up and lights the bars', () => {
    expect(speedScale(0)).toBe(10);
    expect(speedScale(101)).toBe(110);
    expect(rpmScale(14_200)).toBe(15_000);
    expect(litBars(7500, 15_000)).toBe(6);
    expect(nearestIndex([0, 1, 2], 1.5)).toBe(1);
    expect(nearestIndex([0, 1, 2], 1.6)).toBe(2);
  });
});
