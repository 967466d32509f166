import { afterEach, describe, expect, it, vi } from 'vitest';
import { captureFrames, captureTimeText, isBlack, storedFrameNear } from '../src/components/video/capture';
import { cutPictures } from '../src/screens/align/pictures';
import { openAlignPlayer } from '../src/screens/align/player';
import { chapterIndexAt, frameCount, frameOf, frameSeekTime, shownFrame, stepFrames, type Chapter } from '../src/components/video/frames';
import { CANNOT_OPEN, CHECK_PRESENTED_TRIES, createLocalPlayer, NO_CHAPTERS, PLAY_START_MS, type LocalPlayer } from '../src/components/video/local-player';
import { pictureMissing } from '../src/components/video/presented';
import { alignmentLink } from '../src/components/video/drive';
import { BeginningQueue, beginningTime, choiceForLibrary, choiceForSession, fileState, PictureVersions, type QueueDeps } from '../src/components/video/pictures';
import { loggableUrl, playableUrl, resetVideoBase, videoBase } from '../src/components/video/video-url';

const BASE = 'http://127.0.0.1:41234/0123456789abcdef0123456789abcdef/';

describe('video URLs', () => {
  afterEach(() => resetVideoBase(undefined));
  it('moves a media URL onto the video port and keeps others', () => {
    expect(playableUrl('media://localhost/home/ana/lap%20%C3%A9.mp4', BASE)).toBe(`${BASE}home/ana/lap%20%C3%A9.mp4`);
    expect(playableUrl('blob:abc', BASE)).toBe('blob:abc');
    expect(playableUrl('media://localhost/x.mp4', null)).toBe('media://localhost/x.mp4');
  });
  it('reads only a loopback base with a token from the page', () => {
    const doc = (content: string) => ({ querySelector: () => ({ content }) }) as unknown as Document;
    expect(videoBase(doc(BASE))).toBe(BASE);
    resetVideoBase(undefined);
    expect(videoBase(doc('http://evil.example/0123456789abcdef0123456789abcdef/'))).toBeNull();
    resetVideoBase(undefined);
    expect(videoBase(doc(''))).toBeNull();
  });
  it('never logs the token', () => {
    expect(loggableUrl(`${BASE}home/a.mp4?t=5`)).toBe('http://127.0.0.1:41234/…/home/a.mp4');
  });
});

describe('frame arithmetic', () => {
  it.each([
    ['frame of a time', frameOf(1.0, 30), 30],
    ['frame of a time within the tolerance', frameOf(0.0333, 30), 1],
    ['frame of a time under a frame', frameOf(0.033, 30), 0],
    ['frame of zero', frameOf(0, 30), 0],
    ['frame of a negative time', frameOf(-2, 30), 0],
    ['frame count', frameCount(10, 29.97), 300],
    ['frame count of a tiny chapter', frameCount(0.001, 30), 1],
    ['seek time of frame 0', frameSeekTime(0, 30, 10), 0.5 / 30],
    ['seek time of the last frame', frameSeekTime(299, 30, 10), 299.5 / 30],
    ['seek time past the end', frameSeekTime(300, 30, 10), 10 - 0.25 / 30],
    ['shown frame', shownFrame(1.0 - 0.2 / 30, 30), 30],
  ])('%s', (_name, got, want) => {
    expect(got).toBeCloseTo(want as number, 9);
  });
  const chapters: Chapter[] = [
    { url: 'a', start_s: 0, duration_s: 10 },
    { url: 'b', start_s: 10, duration_s: 10 },
    { url: 'c', start_s: 20, duration_s: 5 },
  ];
  it('finds the chapter at a time, the first one before all starts', () => {
    expect(chapterIndexAt(chapters, -1)).toBe(0);
    expect(chapterIndexAt(chapters, 10)).toBe(1);
    expect(chapterIndexAt(chapters, 24.9)).toBe(2);
  });
  it('steps frames across a chapter boundary', () => {
    // The last frame of the first chapter, one on: the first frame of the second.
    const last = 10 - 0.5 / 30;
    const next = stepFrames(chapters, last, 1, 30);
    expect(next).toBeGreaterThan(10);
    expect(next).toBeLessThan(10 + 1 / 30);
    const back = stepFrames(chapters, next, -1, 30);
    expect(back).toBeGreaterThan(10 - 1 / 30);
    expect(back).toBeLessThan(10);
    // Without a frame rate a step is 1/30 s.
    expect(stepFrames(chapters, 5, 3, null)).toBeCloseTo(5.1, 9);
  });
});

describe('video links and picture choices', () => {
  it('links a video to its alignment page only with a local recording', () => {
    expect(alignmentLink({ local_recording_id: 'r 1' }, 's1')).toBe('/recordings/r%201/align?session=s1');
    expect(alignmentLink({}, 's1')).toBeNull();
  });
  const set = { recording_id: 'r', beginning_url: 'media://localhost/b.jpg', sessions: [{ session_id: 's1', url: 'media://localhost/s1.jpg' }, { session_id: 's2', url: null }] };
  it('uses the start/finish picture of a synced session, else the beginning', () => {
    expect(choiceForSession(set, 'r', 's1', true, 'on_disk')).toMatchObject({ url: 'media://localhost/s1.jpg', kind: 'startFinish', link: 'synced' });
    expect(choiceForSession(set, 'r', 's1', false, 'on_disk')).toMatchObject({ url: 'media://localhost/b.jpg', kind: 'beginning', link: 'linked' });
    expect(choiceForSession(set, 'r', 's2', true, 'on_disk')).toMatchObject({ kind: 'beginning', link: 'synced' });
    expect(choiceForLibrary(set, 'r', [{ session_id: 's2', synced: true }, { session_id: 's1', synced: true }], 'on_disk')).toMatchObject({ url: 'media://localhost/s1.jpg' });
    expect(choiceForLibrary(set, 'r', [{ session_id: 's1', synced: false }], 'on_disk')).toMatchObject({ kind: 'beginning', link: 'linked' });
    expect(choiceForLibrary(set, 'r', [], 'on_disk').link).toBe('not_linked');
    expect([fileState(false, true), fileState(true, false), fileState(true, true)]).toEqual(['deleted', 'drive_not_connected', 'on_disk']);
  });
  it('gives a picture stored twice in a row a new token each time, and keeps it between', () => {
    let clock = 1000;
    const v = new PictureVersions(() => clock);
    const first = v.versioned('media://localhost/b.jpg', 'r', null);
    expect(v.versioned('media://localhost/b.jpg', 'r', null)).toBe(first);
    v.raise('r', null);
    const second = v.versioned('media://localhost/b.jpg', 'r', null);
    v.raise('r', null);
    const third = v.versioned('media://localhost/b.jpg', 'r', null);
    // The clock did not move: the token still never repeats.
    expect(new Set([first, second, third]).size).toBe(3);
    clock = 5000;
    expect(v.versioned('media://localhost/x.jpg?a=1', 'r', 's1')).toBe('media://localhost/x.jpg?a=1&t=5000');
  });
  it('takes the beginning 3 s in, or half of a short first chapter', () => {
    expect(beginningTime([{ url: 'a', start_s: 0, duration_s: 60 }])).toBe(3);
    expect(beginningTime([{ url: 'a', start_s: 0, duration_s: 4 }])).toBe(2);
    expect(beginningTime([])).toBeNull();
  });
});

describe('capture helpers', () => {
  it('calls a picture black below a mean of 8', () => {
    const w = 32;
    const h = 18;
    const dark = new Uint8ClampedArray(w * h * 4).fill(7);
    const lit = new Uint8ClampedArray(w * h * 4).fill(9);
    expect(isBlack(dark, w, h)).toBe(true);
    expect(isBlack(lit, w, h)).toBe(false);
  });
  it('writes capture times as minutes and seconds with two decimals', () => {
    expect(captureTimeText(65.456)).toBe('1:05.46');
    expect(captureTimeText(3)).toBe('0:03.00');
  });
  it('picks a stored frame within 50 ms only', () => {
    const frames = new Map([
      [1000, 'a'],
      [1040, 'b'],
    ]);
    expect(storedFrameNear(frames, 1045)).toBe('b');
    expect(storedFrameNear(frames, 1100)).toBeNull();
  });
});

function queueDeps(over: Partial<QueueDeps> = {}) {
  const stored: string[] = [];
  const logs: string[] = [];
  let moveHandler: ((phase: string) => void) | null = null;
  const deps: QueueDeps = {
    recordingDetail: async () => ({ chapters: [{ url: 'media://localhost/a.mp4', start_s: 0, duration_s: 60 }] }),
    capture: async () => new Uint8Array([1]),
    savePicture: async (id) => void stored.push(id),
    moveRunning: async () => false,
    onMoveProgress: async (h) => {
      moveHandler = h;
      return () => {};
    },
    raise: () => {},
    log: (t) => void logs.push(t),
    ...over,
  };
  return { deps, stored, logs, move: (phase: string) => moveHandler?.(phase) };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('the beginning pictures queue', () => {
  it('stores each missing picture once and remembers failures', async () => {
    const { deps, stored, logs } = queueDeps({ capture: async () => null });
    const q = new BeginningQueue(deps);
    const release = q.register();
    await q.request(['r1']);
    expect(stored).toEqual([]);
    expect(logs).toEqual(['the picture from the beginning of recording r1 was not stored: no frame']);
    await q.request(['r1']);
    expect(logs.length).toBe(1);
    release();
  });
  it('drops ordinary entries when the last screen closes, keeps first ones', async () => {
    const { deps, stored } = queueDeps({ moveRunning: async () => true });
    const q = new BeginningQueue(deps);
    const release = q.register();
    await flush();
    void q.request(['a', 'b']);
    const first = q.request(['c'], true);
    release();
    await first;
    expect(stored).toEqual(['c']);
    expect(q.pending()).toEqual([]);
  });
  it('waits while a video-folder move runs, then goes on', async () => {
    const env = queueDeps({ moveRunning: async () => true });
    const q = new BeginningQueue(env.deps);
    q.register();
    await flush();
    const done = q.request(['a']);
    await flush();
    expect(env.stored).toEqual([]);
    env.move('finished');
    await done;
    expect(env.stored).toEqual(['a']);
  });
});

// A video element as far as the player uses it: metadata arrives a tick after a source is set,
// a missing file errors instead.
class FakeVideo extends EventTarget {
  src = '';
  private time = 0;
  // Every time the element was given, in order.
  sought: number[] = [];
  // Seeks end by themselves a moment later, each presenting its frame.
  autoSeek = false;
  // Setting the time starts a seek, as in a browser; `seekDone` ends it.
  get currentTime() {
    return this.time;
  }
  set currentTime(t: number) {
    this.time = t;
    this.seeking = true;
    this.sought.push(t);
    if (this.autoSeek) {
      setTimeout(() => {
        if (this.time !== t || !this.seeking) return;
        this.seekDone();
        this.present(t);
      }, 2);
    }
  }
  seekDone() {
    this.seeking = false;
    this.dispatchEvent(new Event('seeked'));
  }
  // Playback moving the time, as a playing element does.
  playTo(t: number) {
    this.time = t;
    this.dispatchEvent(new Event('timeupdate'));
  }
  paused = true;
  ended = false;
  muted = false;
  playsInline = false;
  preload = '';
  crossOrigin: string | null = null;
  playbackRate = 1;
  defaultPlaybackRate = 1;
  videoWidth = 0;
  videoHeight = 0;
  seeking = false;
  readyState = 0;
  networkState = 1;
  error: { code: number } | null = null;
  style: Record<string, string> = {};
  loads: string[] = [];
  constructor(private readonly missing: Set<string>) {
    super();
  }
  setAttribute() {}
  removeAttribute(name: string) {
    if (name === 'src') this.src = '';
  }
  load() {
    const src = this.src;
    if (src === '') return;
    // A new source starts at its beginning.
    this.time = 0;
    this.seeking = false;
    this.loads.push(src);
    setTimeout(() => {
      if (this.src !== src) return;
      if ([...this.missing].some((m) => src.endsWith(m))) {
        this.error = { code: 4 };
        this.dispatchEvent(new Event('error'));
        return;
      }
      this.videoWidth = 1920;
      this.videoHeight = 1080;
      this.readyState = 4;
      this.dispatchEvent(new Event('loadedmetadata'));
    }, 0);
  }
  play() {
    this.paused = false;
    this.dispatchEvent(new Event('playing'));
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
    this.dispatchEvent(new Event('pause'));
  }
  remove() {}
  // The per-frame callback: `present` hands the waiting callbacks a frame of media time m.
  private frameCallbacks = new Map<number, (now: number, meta: { mediaTime: number }) => void>();
  private nextCallback = 1;
  requestVideoFrameCallback(cb: (now: number, meta: { mediaTime: number }) => void) {
    const id = this.nextCallback++;
    this.frameCallbacks.set(id, cb);
    return id;
  }
  cancelVideoFrameCallback(id: number) {
    this.frameCallbacks.delete(id);
  }
  present(mediaTime: number) {
    const waiting = [...this.frameCallbacks.values()];
    this.frameCallbacks.clear();
    for (const cb of waiting) cb(0, { mediaTime });
  }
}

function fakeContainer(missing: string[] = []) {
  const videos: FakeVideo[] = [];
  const doc = {
    createElement: () => {
      const v = new FakeVideo(new Set(missing));
      videos.push(v);
      return v;
    },
  } as unknown as Document;
  const container = { appendChild: () => {}, ownerDocument: doc } as unknown as HTMLElement;
  return { container, videos };
}

const three: Chapter[] = [
  { url: 'media://localhost/GX010001.MP4', start_s: 0, duration_s: 10 },
  { url: 'media://localhost/GX020001.MP4', start_s: 10, duration_s: 10 },
  { url: 'media://localhost/GX030001.MP4', start_s: 20, duration_s: 10 },
];

// A player made on the fake element under fake timers (the player's own waits), from its
// options or by `options` itself, handed to `body`, then destroyed.
async function onFakeTimers(
  options: Parameters<typeof createLocalPlayer>[2] | ((container: HTMLElement) => Promise<LocalPlayer>),
  body: (player: LocalPlayer, v: FakeVideo) => Promise<void>,
) {
  vi.useFakeTimers();
  try {
    const { container, videos } = fakeContainer();
    const made = typeof options === 'function' ? options(container) : createLocalPlayer(container, three, options);
    await vi.advanceTimersByTimeAsync(0);
    const player = await made;
    await body(player, videos[0]!);
    player.destroy();
  } finally {
    vi.useRealTimers();
  }
}

// Cells of 0–255 light: a frame with a bright band over a dark one, as the window may show it.
describe('a paused frame missing from the window', () => {
  const frame = [200, 200, 200, 200, 200, 200, 20, 20];
  it.each([
    { name: 'a black window', window: [0, 0, 0, 0, 0, 0, 0, 0], missing: true },
    { name: 'the frame itself', window: frame, missing: false },
    { name: 'black but for a timing box over one lit cell', window: [0, 90, 0, 0, 0, 0, 0, 0], missing: true },
    { name: 'a panel over half the lit cells', window: [0, 0, 0, 120, 120, 120, 0, 0], missing: false },
    { name: 'a frame dimmed by a dialog’s backdrop', window: [100, 100, 100, 100, 100, 100, 10, 10], missing: false },
    { name: 'a reading of another size', window: [0, 0, 0], missing: false },
  ])('$name', ({ window, missing }) => {
    expect(pictureMissing(window, frame)).toBe(missing);
  });
  it('cannot tell with a frame too dark to compare', () => {
    expect(pictureMissing([0, 0, 0, 0, 0, 0, 0, 0], [60, 60, 60, 10, 10, 10, 10, 10])).toBe(false);
  });
});

// The player stands on frame 63, found, and its chapter has just given its first frame.
async function openedOnFrame63(player: LocalPlayer, v: FakeVideo) {
  v.autoSeek = true;
  const at = frameSeekTime(63, 30, 10);
  player.seekTo(at);
  await vi.advanceTimersByTimeAsync(10);
  v.dispatchEvent(new Event('loadeddata'));
  return at;
}

describe('the local video player', () => {
  it('rejects an empty chapter list and a first chapter that cannot open', async () => {
    const { container } = fakeContainer(['GX010001.MP4']);
    await expect(createLocalPlayer(container, [])).rejects.toThrow(NO_CHAPTERS);
    await expect(createLocalPlayer(container, three, { log: () => {} })).rejects.toThrow(CANNOT_OPEN);
  });
  it('loads the third chapter for a seek into it and reports the recording time', async () => {
    const { container, videos } = fakeContainer();
    const player = await createLocalPlayer(container, three, { frameRate: 30 });
    expect(player.getDuration()).toBe(30);
    player.seekTo(25.5);
    await flush();
    const v = videos[0]!;
    expect(v.loads[v.loads.length - 1]).toBe('media://localhost/GX030001.MP4');
    expect(v.currentTime).toBeCloseTo(5.5, 9);
    expect(player.getCurrentTime()).toBeCloseTo(25.5, 9);
    expect(v.crossOrigin).toBe('anonymous');
    player.destroy();
  });
  it('plays across a chapter boundary and reports 0 after the last', async () => {
    const states: number[] = [];
    const { container, videos } = fakeContainer();
    const player = await createLocalPlayer(container, three, {}, { onState: (s) => states.push(s) });
    const v = videos[0]!;
    await player.play();
    v.dispatchEvent(new Event('ended'));
    await flush();
    expect(v.loads[v.loads.length - 1]).toBe('media://localhost/GX020001.MP4');
    expect(v.paused).toBe(false);
    player.seekTo(29);
    await flush();
    v.ended = true;
    v.dispatchEvent(new Event('ended'));
    expect(states[states.length - 1]).toBe(0);
    player.destroy();
  });
  it('stops with 0 when a later chapter is missing', async () => {
    const states: number[] = [];
    const { container } = fakeContainer(['GX020001.MP4']);
    const player = await createLocalPlayer(container, three, {}, { onState: (s) => states.push(s) });
    await player.play();
    player.seekTo(12);
    await flush();
    expect(states[states.length - 1]).toBe(0);
    player.destroy();
  });
  it('lets each quick step start from the frame the last one asked for, while the element still plays up to it', async () => {
    await onFakeTimers({ recoverPausedFrames: true, frameRate: 30, seekIntoFrames: true }, async (player, v) => {
      const step = (n: number) => {
        // As the screens do: from the current time, pausing a playing player first.
        if (player.isPlaying()) player.pause();
        player.seekTo(stepFrames(three, player.getCurrentTime(), n, 30));
      };
      player.seekTo(frameSeekTime(100, 30, 10));
      // The seek ends with no picture to show yet: the player plays muted up to frame 100.
      v.readyState = 1;
      v.seekDone();
      await vi.advanceTimersByTimeAsync(300);
      expect(v.paused).toBe(false);
      v.readyState = 4;
      for (let i = 0; i < 3; i++) step(1);
      expect(shownFrame(player.getCurrentTime(), 30)).toBe(103);
      v.seekDone();
      // Frames on the way to 103 are passed over; 103 itself ends the wait, paused there, and a
      // paused seek to it follows, as the web view may have painted the next frame already.
      v.present(101 / 30);
      v.present(103 / 30);
      expect(v.paused).toBe(true);
      expect(player.pausedFrame()).toBe('shown');
      expect(v.seeking).toBe(true);
      expect(shownFrame(v.currentTime, 30)).toBe(103);
      expect(shownFrame(player.getCurrentTime(), 30)).toBe(103);
      // The capture controls pause before every move: a pause keeps the frame being found.
      player.seekTo(frameSeekTime(110, 30, 10));
      v.present(105 / 30);
      player.pause();
      expect(shownFrame(player.getCurrentTime(), 30)).toBe(110);
    });
  });
  // The window's web view presents the old frame again while it seeks, and gives files with
  // reordered frames (H.264 High, H.265) media times two frames ahead of the picture.
  it.each([
    ['the same media time', 100],
    ['a media time two frames ahead', 102],
  ])('takes the frame a paused seek brings with %s as the frame asked for, without playing or reloading', async (_name, mediaFrame) => {
    const { container, videos } = fakeContainer();
    const states: number[] = [];
    const player = await createLocalPlayer(container, three, { recoverPausedFrames: true, frameRate: 30, seekIntoFrames: true, log: () => {} }, { onState: (s) => states.push(s) });
    const v = videos[0]!;
    const play = vi.spyOn(v, 'play');
    const loads = v.loads.length;
    player.seekTo(frameSeekTime(100, 30, 10));
    v.present(40 / 30);
    expect(play).not.toHaveBeenCalled();
    v.seekDone();
    v.present(mediaFrame / 30);
    expect(player.pausedFrame()).toBe('shown');
    expect(v.paused).toBe(true);
    expect(play).not.toHaveBeenCalled();
    expect(v.loads.length).toBe(loads);
    expect(shownFrame(v.currentTime, 30)).toBe(100);
    expect(states[states.length - 1]).toBe(2);
    player.destroy();
  });
  it('ends the wait a moment after the seek when its frame came while it still sought, and no other one follows', async () => {
    await onFakeTimers({ recoverPausedFrames: true, frameRate: 30, seekIntoFrames: true, log: () => {} }, async (player, v) => {
      const play = vi.spyOn(v, 'play');
      player.seekTo(frameSeekTime(100, 30, 10));
      v.present(102 / 30);
      v.seekDone();
      // At the seek's end the element may still hold its old frame: not settled at once.
      expect(player.pausedFrame()).toBe('seek');
      await vi.advanceTimersByTimeAsync(250);
      expect(player.pausedFrame()).toBe('shown');
      expect(play).not.toHaveBeenCalled();
      expect(shownFrame(v.currentTime, 30)).toBe(100);
    });
  });
  it('with frame recovery off, a paused seek only sets the time', async () => {
    const { container, videos } = fakeContainer();
    const player = await createLocalPlayer(container, three, { recoverPausedFrames: false, frameRate: 30, seekIntoFrames: true });
    const v = videos[0]!;
    const play = vi.spyOn(v, 'play');
    player.seekTo(3.3);
    expect(v.currentTime).toBeCloseTo(3.3, 9);
    expect(play).not.toHaveBeenCalled();
    expect(player.pausedFrame()).toBe('shown');
    player.showPausedFrame();
    expect(player.pausedFrame()).toBe('shown');
    player.destroy();
  });
  // The window shows a video layer made while the element is paused black until another frame
  // is presented, and a seek to the time the element has presents none.
  it.each([
    { name: 'presents its paused frame again by a seek a millisecond away, within the frame', recover: true, play: false, want: 1 },
    { name: 'leaves the element where it was put while frame recovery is off', recover: false, play: false, want: 0 },
    { name: 'leaves a playing element alone', recover: true, play: true, want: 0 },
  ])('once its picture may have been made afresh, $name', async ({ recover, play, want }) => {
    await onFakeTimers({ recoverPausedFrames: recover, frameRate: 30, seekIntoFrames: true, log: () => {} }, async (player, v) => {
      player.seekTo(frameSeekTime(63, 30, 10));
      v.seekDone();
      v.present(63 / 30);
      if (play) await player.play();
      const before = v.sought.length;
      v.dispatchEvent(new Event('loadeddata'));
      await vi.advanceTimersByTimeAsync(200);
      const asked = v.sought.slice(before);
      expect(asked.length).toBe(want);
      for (const t of asked) {
        expect(shownFrame(t, 30)).toBe(63);
        expect(t).not.toBe(frameSeekTime(63, 30, 10));
      }
      if (want > 0) {
        // The frame on show stays the one of the position: nothing waits for it.
        expect(player.pausedFrame()).toBe('shown');
        v.seekDone();
        v.present(63 / 30);
        expect(player.pausedFrame()).toBe('shown');
        // The position the player reports, and a sync takes, is the one it had.
        expect(player.getCurrentTime()).toBe(frameSeekTime(63, 30, 10));
        // Once more a while later, as the layer may come late: back to the frame's own time, so
        // the position never wanders off.
        await vi.advanceTimersByTimeAsync(1000);
        expect(v.sought[v.sought.length - 1]).toBe(frameSeekTime(63, 30, 10));
        expect(player.getCurrentTime()).toBe(frameSeekTime(63, 30, 10));
      }
    });
  });
  // A frame presented again was shown once already: when the element brings no frame for it,
  // playing up to it would show later frames as the one on show, and a reload would blank it.
  it('presents its paused frame again without playing or reloading when no frame comes', async () => {
    await onFakeTimers({ recoverPausedFrames: true, frameRate: 30, seekIntoFrames: true, log: () => {} }, async (player, v) => {
      player.seekTo(frameSeekTime(63, 30, 10));
      v.seekDone();
      v.present(63 / 30);
      const play = vi.spyOn(v, 'play');
      const loads = v.loads.length;
      v.dispatchEvent(new Event('loadeddata'));
      await vi.advanceTimersByTimeAsync(200);
      v.seekDone();
      // No frame comes for the seek a millisecond away: its waits run out.
      await vi.advanceTimersByTimeAsync(10_000);
      expect(play).not.toHaveBeenCalled();
      expect(v.loads.length).toBe(loads);
      expect(v.paused).toBe(true);
      expect(shownFrame(v.currentTime, 30)).toBe(63);
      expect(player.pausedFrame()).toBe('shown');
      expect(player.getCurrentTime()).toBe(frameSeekTime(63, 30, 10));
    });
  });
  it('presents its paused frame again only once the frame being found was shown', async () => {
    await onFakeTimers({ recoverPausedFrames: true, frameRate: 30, seekIntoFrames: true, log: () => {} }, async (player, v) => {
      player.seekTo(frameSeekTime(63, 30, 10));
      v.dispatchEvent(new Event('loadeddata'));
      await vi.advanceTimersByTimeAsync(600);
      expect(v.sought).toEqual([frameSeekTime(63, 30, 10)]);
      v.seekDone();
      v.present(63 / 30);
      await vi.advanceTimersByTimeAsync(200);
      expect(v.sought.length).toBe(2);
      expect(shownFrame(v.sought[1]!, 30)).toBe(63);
    });
  });
  it('returns from a chapter it loaded to the frame it stood on, and finds that frame there', async () => {
    const { container, videos } = fakeContainer();
    // Off while crossing pictures are taken, as the Align screen holds it.
    let recover = true;
    const player = await createLocalPlayer(container, three, { recoverPausedFrames: () => recover, frameRate: 30, seekIntoFrames: true, log: () => {} });
    const v = videos[0]!;
    const at = frameSeekTime(63, 30, 10);
    player.seekTo(at);
    v.seekDone();
    v.present(63 / 30);
    expect(player.pausedFrame()).toBe('shown');
    recover = false;
    player.seekTo(25.5);
    await flush();
    v.seekDone();
    // Back into the first chapter, which loads with its time to come; then the paused frame of
    // the player's position is asked for.
    player.seekTo(at);
    recover = true;
    player.showPausedFrame();
    expect(player.getCurrentTime()).toBeCloseTo(at, 9);
    const before = v.sought.length;
    await flush();
    expect(v.loads[v.loads.length - 1]).toBe('media://localhost/GX010001.MP4');
    expect(v.sought.slice(before).every((t) => shownFrame(t, 30) === 63)).toBe(true);
    v.seekDone();
    v.present(63 / 30);
    expect(player.pausedFrame()).toBe('shown');
    expect(shownFrame(v.currentTime, 30)).toBe(63);
    expect(player.getCurrentTime()).toBeCloseTo(at, 9);
    player.destroy();
  });
  // Paused from play, the window's web view shows a frame or more after the one of its time.
  it.each([
    { name: 'seeks the frame of the time it reports', recover: true, seek: null, want: [frameSeekTime(75, 30, 10)], reports: frameSeekTime(75, 30, 10) },
    { name: 'seeks only where a seek right after it asks', recover: true, seek: 6, want: [frameSeekTime(180, 30, 10)], reports: frameSeekTime(180, 30, 10) },
    { name: 'only pauses with frame recovery off', recover: false, seek: null, want: [], reports: 2.51 },
  ])('after a pause from play, $name', async ({ recover, seek, want, reports }) => {
    await onFakeTimers({ recoverPausedFrames: recover, frameRate: 30, seekIntoFrames: true, log: () => {} }, async (player, v) => {
      await player.play();
      v.playTo(2.51);
      player.pause();
      if (seek !== null) player.seekTo(seek);
      await vi.advanceTimersByTimeAsync(0);
      expect(v.sought).toEqual(want);
      expect(player.getCurrentTime()).toBeCloseTo(reports, 9);
      if (want.length > 0) {
        v.seekDone();
        v.present(want[0]!);
        expect(player.pausedFrame()).toBe('shown');
        expect(v.paused).toBe(true);
        // Then presented once more, within the frame, the position unchanged.
        await vi.advanceTimersByTimeAsync(200);
        expect(v.sought.length).toBe(2);
        expect(shownFrame(v.sought[1]!, 30)).toBe(shownFrame(want[0]!, 30));
        expect(player.getCurrentTime()).toBeCloseTo(reports, 9);
      }
    });
  });
  // The window's web view may leave the picture black though the element holds its frame: the
  // window's pixels are read, and the frame presented again while they stay black.
  it.each([
    { name: 'presents the frame again after each black reading and stops once it shows', answers: [false, false, true], asks: 3, seeks: 6 },
    { name: 'reads once and stops where the window cannot tell', answers: [null], asks: 1, seeks: 4 },
    { name: 'gives up after its last reading of a window that stays black', answers: Array<boolean>(40).fill(false), asks: CHECK_PRESENTED_TRIES, seeks: 4 + CHECK_PRESENTED_TRIES },
  ])('checks what the window shows after an opening: $name', async ({ answers, asks, seeks }) => {
    let asked = 0;
    const logs: string[] = [];
    const presented = () => Promise.resolve(answers[asked++] ?? true);
    await onFakeTimers({ recoverPausedFrames: true, frameRate: 30, seekIntoFrames: true, log: (t) => logs.push(t), presented }, async (player, v) => {
      const at = await openedOnFrame63(player, v);
      await vi.advanceTimersByTimeAsync(60_000);
      expect(asked).toBe(asks);
      // The seek to the frame, three presentations after the opening, one after each black reading.
      expect(v.sought.length).toBe(seeks);
      expect(v.sought.every((t) => shownFrame(t, 30) === 63)).toBe(true);
      expect(player.getCurrentTime()).toBeCloseTo(at, 9);
      expect(logs.filter((l) => /showed the paused frame black/.test(l)).length).toBe(answers[0] === false ? 1 : 0);
    });
  });
  // On a busy machine a seek may hang for many seconds: the readings wait for it to end.
  it('waits for a seek that hangs before it reads the window, and presents the frame again then', async () => {
    const answers = [false, true];
    let asked = 0;
    const presented = () => Promise.resolve(answers[asked++] ?? true);
    await onFakeTimers({ recoverPausedFrames: true, frameRate: 30, seekIntoFrames: true, log: () => {}, presented }, async (player, v) => {
      await openedOnFrame63(player, v);
      await vi.advanceTimersByTimeAsync(300);
      // The element's own seek hangs for 20 s.
      v.seeking = true;
      await vi.advanceTimersByTimeAsync(20_000);
      expect(asked).toBe(0);
      const before = v.sought.length;
      v.seekDone();
      await vi.advanceTimersByTimeAsync(5000);
      expect(asked).toBe(2);
      expect(v.sought.length).toBe(before + 1);
      expect(shownFrame(v.sought[v.sought.length - 1]!, 30)).toBe(63);
    });
  });
  it('reads the window only while paused, and again after a pause from play', async () => {
    let asked = 0;
    const presented = () => {
      asked += 1;
      return Promise.resolve(true);
    };
    await onFakeTimers({ recoverPausedFrames: true, frameRate: 30, seekIntoFrames: true, log: () => {}, presented }, async (player, v) => {
      v.autoSeek = true;
      v.dispatchEvent(new Event('loadeddata'));
      await player.play();
      v.playTo(2.51);
      await vi.advanceTimersByTimeAsync(5000);
      expect(asked).toBe(0);
      player.pause();
      await vi.advanceTimersByTimeAsync(5000);
      expect(asked).toBe(1);
    });
  });
  it('stops a paused frame being found once recovery is turned off, and seeks plainly', async () => {
    const { container, videos } = fakeContainer();
    let recover = true;
    const player = await createLocalPlayer(container, three, { recoverPausedFrames: () => recover, frameRate: 30, seekIntoFrames: true });
    const v = videos[0]!;
    player.seekTo(frameSeekTime(100, 30, 10));
    // The seek ends with no picture to show yet: once the first wait is over the element
    // plays muted.
    v.readyState = 1;
    v.seekDone();
    await new Promise((r) => setTimeout(r, 300));
    v.readyState = 4;
    v.present(90 / 30);
    expect(v.paused).toBe(false);
    recover = false;
    player.seekTo(5);
    expect(v.paused).toBe(true);
    expect(v.currentTime).toBe(5);
    expect(player.pausedFrame()).toBe('shown');
    v.present(95 / 30);
    expect(v.currentTime).toBe(5);
    player.destroy();
  });
});

// Play asked of the player in a web view that may hold it: the element's own play() as each case
// makes it, the time moving only when the case moves it.
describe('play that must start', () => {
  const never = () => new Promise<void>(() => {});
  it.each([
    { name: 'held still with its picture ready', readyState: 4, play: () => Promise.resolve(), says: 'held it still for 6 s' },
    { name: 'with no pictures arriving', readyState: 1, play: never, says: 'did not arrive within 6 s' },
    { name: 'refused by the web view', readyState: 4, play: () => Promise.reject(new DOMException('no', 'NotAllowedError')), says: 'refused to play it (NotAllowedError)', early: true },
  ])('says why play $name did not start within its bound, asking once more when it may yet', async ({ readyState, play, says, early }) => {
    const failures: (string | null)[] = [];
    const logs: string[] = [];
    await onFakeTimers((container) => createLocalPlayer(container, three, { frameRate: 30, log: (t) => logs.push(t) }, { onPlayFailure: (t) => failures.push(t) }), async (player, v) => {
      v.readyState = readyState;
      const asked = vi.spyOn(v, 'play').mockImplementation(() => {
        v.paused = false;
        return play();
      });
      void player.play().catch(() => {});
      await vi.advanceTimersByTimeAsync(early ? 10 : PLAY_START_MS + 10);
      if (!early) {
        expect(failures).toEqual([]);
        expect(asked).toHaveBeenCalledTimes(2);
        await vi.advanceTimersByTimeAsync(PLAY_START_MS);
      }
      expect(failures.length).toBe(1);
      expect(failures[0]).toContain(says);
      expect(logs[logs.length - 1]).toMatch(/^Local video did not start playing: readyState=\d networkState=\d paused=\w+ seeking=\w+ play=[^=]+ error=none waited_ms=\d+ events=/);
      // Play that starts at last takes the sentence away.
      v.seekDone();
      v.playTo(1);
      expect(failures[failures.length - 1]).toBeNull();
    });
  });
  // The follower seeks a player whose play it has asked for: the seek moves the time, and its
  // end sends a time update, but nothing plays.
  it('does not count a seek while play is awaited as play started', async () => {
    const states: number[] = [];
    const failures: (string | null)[] = [];
    await onFakeTimers((container) => createLocalPlayer(container, three, { frameRate: 30, log: () => {} }, { onState: (st) => states.push(st), onPlayFailure: (t) => failures.push(t) }), async (player, v) => {
      vi.spyOn(v, 'play').mockImplementation(() => {
        v.paused = false;
        return never();
      });
      void player.play();
      await vi.advanceTimersByTimeAsync(500);
      player.seekTo(5);
      v.dispatchEvent(new Event('timeupdate'));
      v.seekDone();
      v.dispatchEvent(new Event('timeupdate'));
      expect(states).not.toContain(1);
      await vi.advanceTimersByTimeAsync(2 * PLAY_START_MS);
      expect(failures.length).toBe(1);
      expect(failures[0]).toContain('held it still for 6 s');
    });
  });
  it('is explained on the Align screen as on the lap page, and the sentence goes once it plays', async () => {
    const playing: boolean[] = [];
    const failures: (string | null)[] = [];
    await onFakeTimers((container) => openAlignPlayer(container, three, 30, () => false, { playing: (on) => playing.push(on), playFailure: (t) => failures.push(t) }), async (player, v) => {
      // Held still: play() never settles and the time does not move.
      vi.spyOn(v, 'play').mockImplementation(() => {
        v.paused = false;
        return never();
      });
      void player.play();
      await vi.advanceTimersByTimeAsync(2 * PLAY_START_MS);
      expect(failures).toEqual(['The video did not start: the video player here held it still for 6 s. Press Play to try again.']);
      // The second wait's seek to where it stood has ended; Play again, and the time moves.
      v.seekDone();
      void player.play();
      await vi.advanceTimersByTimeAsync(100);
      v.playTo(0.5);
      expect(failures[failures.length - 1]).toBeNull();
      expect(playing[playing.length - 1]).toBe(true);
    });
  });
  it('counts play as started once the time moves, though the web view never sends "playing" nor settles play()', async () => {
    const states: number[] = [];
    const failures: (string | null)[] = [];
    await onFakeTimers((container) => createLocalPlayer(container, three, { frameRate: 30 }, { onState: (st) => states.push(st), onPlayFailure: (t) => failures.push(t) }), async (player, v) => {
      vi.spyOn(v, 'play').mockImplementation(() => {
        v.paused = false;
        v.dispatchEvent(new Event('waiting'));
        return never();
      });
      void player.play();
      await vi.advanceTimersByTimeAsync(500);
      v.playTo(0.5);
      expect(states[states.length - 1]).toBe(1);
      expect(player.isPlaying()).toBe(true);
      await vi.advanceTimersByTimeAsync(3 * PLAY_START_MS);
      expect(failures).toEqual([]);
    });
  });
});

// A player whose time answers the target at once while its element moves later, as the window's
// does: the element first presents its old frame again, then the new one. The canvas writes the
// frame number on show at 30 frames per second as the picture's bytes.
function lateElementPlayer() {
  const el = Object.assign(new EventTarget(), {
    currentTime: 0,
    seeking: false,
    readyState: 4,
    videoWidth: 640,
    videoHeight: 360,
    error: null,
    shown: 0,
    callbacks: [] as ((now: number, meta: { mediaTime: number }) => void)[],
    requestVideoFrameCallback(cb: (now: number, meta: { mediaTime: number }) => void) {
      this.callbacks.push(cb);
      return this.callbacks.length;
    },
    cancelVideoFrameCallback() {},
    present(m: number) {
      this.shown = m;
      const waiting = this.callbacks;
      this.callbacks = [];
      for (const cb of waiting) cb(0, { mediaTime: m });
    },
  });
  let target = 0;
  const player = {
    element: el,
    seekTo(t: number) {
      target = t;
      setTimeout(() => el.present(el.shown), 1);
      setTimeout(() => {
        el.currentTime = t;
        el.present(Math.floor(t * 30) / 30);
        el.dispatchEvent(new Event('seeked'));
      }, 15);
    },
    getCurrentTime: () => target,
  } as unknown as LocalPlayer;
  const doc = {
    createElement: () => ({
      width: 0,
      height: 0,
      getContext: () => ({
        drawImage: () => {},
        getImageData: (_x: number, _y: number, w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4).fill(200) }),
      }),
      toBlob: (cb: (b: Blob) => void) => cb(new Blob([String(Math.round(el.shown * 30))])),
    }),
  } as unknown as Document;
  return { player, doc };
}

describe('crossing pictures', () => {
  it('are taken once the element presents the frame of their time, not when the player answers it', async () => {
    const { player, doc } = lateElementPlayer();
    const got: [number, string][] = [];
    await captureFrames([{ url: 'media://localhost/a.mp4', start_s: 0, duration_s: 60 }], [31, 12.5, 31.02], 640, (ms, jpeg) => void got.push([ms, new TextDecoder().decode(jpeg)]), {
      player,
      frameRate: 30,
      document: doc,
      log: () => {},
    });
    expect(got).toEqual([
      [31000, '930'],
      [12500, '375'],
      [31020, '930'],
    ]);
  });
});

// Canvases that write the frame number the element shows (at 30 frames per second) as the
// picture's bytes.
function numberCanvases(video: () => { currentTime: number }) {
  return {
    createElement: () => ({
      width: 0,
      height: 0,
      getContext: () => ({
        drawImage: () => {},
        getImageData: (_x: number, _y: number, w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4).fill(200) }),
      }),
      toBlob: (cb: (b: Blob) => void) => cb(new Blob([String(shownFrame(video().currentTime, 30))])),
    }),
  } as unknown as Document;
}

describe('the Align screen’s crossing pictures', () => {
  // A camera that splits a session into chapters: the pictures fall in both.
  it('leave the video on the driver’s frame when they lie in another chapter', async () => {
    const { container, videos } = fakeContainer();
    let held = false;
    const player = await createLocalPlayer(container, three, { recoverPausedFrames: () => !held, frameRate: 30, seekIntoFrames: true, log: () => {} });
    const v = videos[0]!;
    v.autoSeek = true;
    const at = frameSeekTime(63, 30, 10);
    player.seekTo(at);
    await vi.waitFor(() => expect(player.pausedFrame()).toBe('shown'));
    const got: [number, string][] = [];
    const holds: boolean[] = [];
    await cutPictures(
      {
        player,
        chapters: three,
        frameRate: 30,
        holdFrames: (h) => {
          held = h;
          holds.push(h);
        },
        cancelled: () => false,
        log: () => {},
        document: numberCanvases(() => v),
      },
      [5, 15.5, 25],
      640,
      (ms, jpeg) => void got.push([ms, new TextDecoder().decode(jpeg)]),
    );
    expect(got).toEqual([
      [5000, '150'],
      [15500, '165'],
      [25000, '150'],
    ]);
    expect(holds).toEqual([true, false]);
    await vi.waitFor(() => expect(player.pausedFrame()).toBe('shown'));
    expect(v.loads[v.loads.length - 1]).toBe('media://localhost/GX010001.MP4');
    expect(shownFrame(v.currentTime, 30)).toBe(63);
    expect(player.getCurrentTime()).toBeCloseTo(at, 9);
    player.destroy();
  });
});

describe('video screen formats', async () => {
  const { lengthText, syncPointsText, recordingTimeText } = await import('../src/components/video/formats');
  it('writes lengths from one hour with hours, and sync points', () => {
    expect([lengthText(59.9), lengthText(61), lengthText(3600), lengthText(3725)]).toEqual(['0:59', '1:01', '1:00:00', '1:02:05']);
    expect([syncPointsText(1, true), syncPointsText(2, false)]).toEqual(['1 sync point', '2 sync points, not saved']);
  });
  it('writes a recording’s time in its session’s zone', () => {
    expect(recordingTimeText('2024-05-18T08:00:00Z', 1500, 'Europe/Madrid')).toBe('18 May 2024, 10:00-10:25 CEST');
  });
});
