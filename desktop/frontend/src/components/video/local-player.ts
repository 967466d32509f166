// The local video player: a recording's chapter files played as one video in one element,
// with exact paused frames. Used by the Align screen, the replays and the two-lap workspace.
//
//   const player = await createLocalPlayer(container, chapters, { frameRate, recoverPausedFrames, seekIntoFrames },
//                                          { onState, onAspectRatio });
//
// Only one chapter is loaded at a time. A seek while paused does not trust the element to show
// the right picture: where the web view has per-frame callbacks, the player waits for the frame
// to be presented and, failing that, plays muted up to it.
import { chapterIndexAt, frameOf, frameRateOr30, frameSeekTime, recordingLength, shownFrame, type Chapter } from './frames';
import { cannotDecode, readPictureCodec } from './picture-codec';
import { framePresented } from './presented';
import { loggableUrl, playableUrl } from './video-url';
import { translator } from '@/lib/i18n/catalogue';

export type { Chapter } from './frames';

// 1 playing, 2 paused, 3 waiting for data, 0 ended or stopped.
export type PlayerState = 0 | 1 | 2 | 3;
export type PausedFrame = 'shown' | 'seek' | 'return';

export interface LocalPlayerOptions {
  frameRate?: number | null;
  // A flag or a function read at each use.
  recoverPausedFrames?: boolean | (() => boolean);
  seekIntoFrames?: boolean;
  // For tests and the capture: the document that makes the element.
  document?: Document;
  // The log line of a paused frame the element never presented.
  log?: (text: string) => void;
  // For tests: reads the file's index when the element opens it without a picture.
  fetch?: Parameters<typeof readPictureCodec>[1];
  // For tests: whether the window shows the paused frame (null where it cannot tell).
  presented?: (video: HTMLVideoElement) => Promise<boolean | null>;
}

export interface LocalPlayerCallbacks {
  onState?: (state: PlayerState) => void;
  onAspectRatio?: (ratio: number) => void;
  // Why play asked for did not start, in the interface language; null once it plays.
  onPlayFailure?: (text: string | null) => void;
}

export interface LocalPlayer {
  play(): Promise<void>;
  pause(): void;
  seekTo(seconds: number): void;
  setRate(rate: number): void;
  getCurrentTime(): number;
  getDuration(): number;
  isPlaying(): boolean;
  aspectRatio(): number | null;
  setMuted(muted: boolean): void;
  readonly element: HTMLVideoElement;
  showPausedFrame(): void;
  pausedFrame(): PausedFrame;
  destroy(): void;
}

export const NO_CHAPTERS = 'no chapters';
export const CANNOT_OPEN = 'The video file could not be opened.';
export const FRAME_NOT_PRESENTED = 'Local video could not present the requested paused frame.';

// The opening failed because this computer cannot decode the picture: the message is the
// sentence naming its codec, already in the interface language.
export class UndecodableVideo extends Error {}

// The player's failure as the page shows it: the fixed sentence in the interface language.
export function playerFailureText(message: string): string {
  return message === CANNOT_OPEN ? translator('desktop.videoArea')('cannotOpen') : message;
}

// Why the element refused `url`: the sentence naming the picture's codec and profile when the
// web view says it cannot decode them, else the fixed sentence. Already in the interface
// language.
export async function openFailure(url: string, video: Pick<HTMLMediaElement, 'canPlayType'>,
                                  fetchFn?: Parameters<typeof readPictureCodec>[1]): Promise<string> {
  const codec = await readPictureCodec(playableUrl(url), fetchFn);
  if (!codec || !cannotDecode(codec, video)) return CANNOT_OPEN;
  const t = translator('desktop.videoArea');
  return codec.profile ? t('cannotDecodeProfile', { codec: codec.name, profile: codec.profile }) : t('cannotDecode', { codec: codec.name });
}

const FIRST_FRAME_WAIT_MS = 250;
// Play asked for must move the element's time within this, else it is asked once more, and after
// a second wait the player says why it did not start.
export const PLAY_START_MS = 3000;
const WATCHED_EVENTS = ['play', 'playing', 'pause', 'waiting', 'seeking', 'seeked', 'stalled', 'suspend', 'canplay', 'emptied', 'error'];
const ATTEMPT_MS = 1000;
const DRIFT_S = 0.002;
const SOUGHT_S = 0.001;
const SEEKED_GRACE_MS = 200;
// A seek still running when an attempt's second is up is given this long in all to end: on a
// busy machine a paused seek can take longer than a second, and a reload would only start over.
const SEEK_GRACE_MS = 4000;
// A paused frame is presented again this long after its layer may have been made afresh, by a
// seek this far from the element's time.
const REPRESENT_MS = 150;
const REPRESENT_STEP_S = 0.001;
const REPRESENT_AGAIN_MS = [1000, 3000];
const REPRESENT_TRIES = 20;
// After a change that may leave the picture black, the window's own pixels are read this often,
// and the frame presented again while they stay black, for this many readings at most: on a busy
// machine the layer may be made seconds after the change. A frame still being found or a seek
// still running is waited for, up to a minute (a seek may hang that long on a busy machine),
// without using up a reading.
export const CHECK_PRESENTED_MS = 500;
export const CHECK_PRESENTED_TRIES = 30;
const CHECK_WAITS = 120;

type FrameCallbackVideo = HTMLVideoElement & {
  requestVideoFrameCallback?: (cb: (now: number, meta: { mediaTime: number }) => void) => number;
  cancelVideoFrameCallback?: (id: number) => void;
};

interface PlayWatch {
  // The recording time when play was asked.
  from: number;
  timer: ReturnType<typeof setTimeout> | null;
  retried: boolean;
  // The element's play() promise: pending, resolved or rejected with its error's name.
  result: string;
  events: string[];
  startedAt: number;
}

interface Recovery {
  chapter: number;
  time: number;
  frame: number | null;
  timers: ReturnType<typeof setTimeout>[];
  frameCallback: number | null;
  attempt: number;
  cancelled: boolean;
  // The frame already shown, presented again: the position and the frame stay what they were.
  again: boolean;
}

export function createLocalPlayer(
  container: HTMLElement,
  chapters: readonly Chapter[],
  options: LocalPlayerOptions = {},
  callbacks: LocalPlayerCallbacks = {},
): Promise<LocalPlayer> {
  if (chapters.length === 0) return Promise.reject(new Error(NO_CHAPTERS));
  const doc = options.document ?? container.ownerDocument;
  const fps = frameRateOr30(options.frameRate);
  const hasRate = typeof options.frameRate === 'number' && options.frameRate > 0;
  const length = recordingLength(chapters);
  const log = options.log ?? ((text: string) => console.warn(text));
  const recoverOn = () => {
    const r = options.recoverPausedFrames;
    return typeof r === 'function' ? r() : Boolean(r);
  };
  const presented = options.presented ?? framePresented;

  const video = doc.createElement('video') as FrameCallbackVideo;
  video.muted = true;
  video.playsInline = true;
  video.preload = 'auto';
  // Frames are drawn on canvases (pictures, crossings): the port answers our origin only.
  video.crossOrigin = 'anonymous';
  video.setAttribute('playsinline', '');
  video.style.width = '100%';
  video.style.height = '100%';
  video.style.objectFit = 'contain';
  video.style.background = '#000';
  container.appendChild(video);

  let current = 0;
  let loading = true;
  let pending: number | null = null;
  let wasPlaying = false;
  let userMuted = true;
  let metadataSeen = false;
  let ratio: number | null = null;
  let ratioReported = false;
  let destroyed = false;
  let recovery: Recovery | null = null;
  let lastState: PlayerState | null = null;
  let playWatch: PlayWatch | null = null;
  let playFailure: string | null = null;
  // The paused frame of a pause, found once the caller has had its turn to seek elsewhere.
  let settleTimer: ReturnType<typeof setTimeout> | null = null;
  let representTimer: ReturnType<typeof setTimeout> | null = null;
  // A frame presented again stands a millisecond away from the time the player reported for
  // it: the player keeps reporting that time while the element stays there.
  let shifted: { element: number; reported: number } | null = null;
  const reported = (t: number) => (shifted && Math.abs(t - shifted.element) < 1e-9 ? shifted.reported : t);
  const listeners: [string, EventListener][] = [];

  const report = (state: PlayerState) => {
    if (recovery) return; // held back while a paused frame is being found
    if (state === lastState) return;
    lastState = state;
    callbacks.onState?.(state);
  };

  const on = (name: string, fn: EventListener) => {
    video.addEventListener(name, fn);
    listeners.push([name, fn]);
  };

  const setTime = (t: number) => {
    video.currentTime = t;
  };

  const elementTime = () => (Number.isFinite(video.currentTime) ? video.currentTime : 0);

  const load = (index: number, at: number | null) => {
    current = index;
    loading = true;
    pending = at;
    shifted = null;
    video.src = playableUrl(chapters[index]!.url);
    video.load();
  };

  let firstLoad: { resolve: () => void; reject: (e: Error) => void } | null = null;

  on('loadedmetadata', () => {
    loading = false;
    metadataSeen = true;
    if (video.videoWidth > 0 && video.videoHeight > 0) {
      ratio = video.videoWidth / video.videoHeight;
      if (!ratioReported) {
        ratioReported = true;
        callbacks.onAspectRatio?.(ratio);
      }
    }
    if (pending !== null) {
      const t = pending;
      pending = null;
      applyTime(t);
    }
    if (wasPlaying) void elementPlay().catch(() => {});
    if (firstLoad) {
      const opened = firstLoad;
      firstLoad = null;
      if (video.videoWidth > 0 && video.videoHeight > 0) opened.resolve();
      // The window's web view opens a file whose picture it has no decoder for as if all were
      // well, sound and time included, and shows black: the file's own codec tells.
      else
        void openFailure(chapters[current]!.url, video, options.fetch).then((text) =>
          text === CANNOT_OPEN ? opened.resolve() : opened.reject(new UndecodableVideo(text)),
        );
    }
  });
  on('error', () => {
    if (firstLoad) {
      const failed = firstLoad;
      firstLoad = null;
      void openFailure(chapters[current]!.url, video, options.fetch).then((text) => failed.reject(text === CANNOT_OPEN ? new Error(text) : new UndecodableVideo(text)));
      return;
    }
    const w = playWatch;
    if (w && wasPlaying) failPlay(w);
    wasPlaying = false;
    cancelRecovery();
    report(0);
  });
  on('playing', () => report(1));
  on('pause', () => {
    if (!video.ended) report(2);
  });
  on('waiting', () => report(3));
  // The seek's frame may come before the seek has ended, and then no other one; but at the
  // seek's end the element may still hold the old frame, with the new one coming next. Once the
  // seek has ended, the next frame or a short wait is enough.
  on('seeked', () => {
    const r = recovery;
    if (!r || loading || !sought(r)) return;
    r.timers.push(
      setTimeout(() => {
        if (recovery === r && !r.cancelled && sought(r)) finishRecovery(false);
      }, SEEKED_GRACE_MS),
    );
  });
  on('ended', () => {
    if (current + 1 < chapters.length) {
      wasPlaying = true;
      load(current + 1, 0);
      return;
    }
    wasPlaying = false;
    report(0);
  });

  // --- play that must start ---
  const recordingTime = () => chapters[current]!.start_s + (Number.isFinite(video.currentTime) ? video.currentTime : 0);

  const setPlayFailure = (text: string | null) => {
    if (text === playFailure) return;
    playFailure = text;
    callbacks.onPlayFailure?.(text);
  };

  const stopPlayWatch = () => {
    if (playWatch?.timer) clearTimeout(playWatch.timer);
    playWatch = null;
  };

  const facts = (w: PlayWatch) =>
    `readyState=${video.readyState} networkState=${video.networkState} paused=${video.paused} seeking=${video.seeking} ` +
    `play=${w.result} error=${video.error?.code ?? 'none'} waited_ms=${Date.now() - w.startedAt} events=${w.events.join(',') || 'none'}`;

  // The sentence of play that did not start, from what the element says of itself.
  const failPlay = (w: PlayWatch) => {
    log(`Local video did not start playing: ${facts(w)}`);
    stopPlayWatch();
    const t = translator('desktop.videoArea');
    const seconds = String(Math.round((2 * PLAY_START_MS) / 1000));
    if (w.result.startsWith('rejected ')) setPlayFailure(t('playRefused', { reason: w.result.slice('rejected '.length) }));
    else if (video.error) setPlayFailure(t('playUnreadable', { code: String(video.error.code) }));
    else if (video.readyState < 2) setPlayFailure(t('playNoData', { seconds }));
    else setPlayFailure(t('playHeld', { seconds }));
  };

  const elementPlay = (): Promise<void> => {
    const w = playWatch;
    const p = video.play();
    void p.then(
      () => {
        if (w) w.result = 'resolved';
      },
      (e: unknown) => {
        const name = e instanceof Error ? e.name : String(e);
        if (w) w.result = `rejected ${name}`;
        // A pause or a new source interrupts play: not a refusal.
        if (name === 'AbortError' || !w || playWatch !== w || !wasPlaying) return;
        failPlay(w);
      },
    );
    return p;
  };

  const expirePlay = (w: PlayWatch) => {
    w.timer = null;
    if (playWatch !== w || !wasPlaying) return;
    if (w.retried) return failPlay(w);
    log(`Local video did not start playing within ${PLAY_START_MS / 1000} s, asked once more: ${facts(w)}`);
    w.retried = true;
    w.from = recordingTime();
    w.events = [];
    if (!loading) {
      // A seek to where it stands makes the engine take up its pipeline again.
      setTime(elementTime());
      void elementPlay().catch(() => {});
    }
    w.timer = setTimeout(() => expirePlay(w), PLAY_START_MS);
  };

  // Playing once the element's time moves while it plays: after a seek the window's web view
  // may play without ever sending "playing" or settling play()'s promise.
  on('timeupdate', () => {
    if (!wasPlaying || video.paused || video.seeking || loading || recovery) return;
    const w = playWatch;
    if (w && Math.abs(recordingTime() - w.from) < 0.01) return;
    stopPlayWatch();
    setPlayFailure(null);
    report(1);
  });
  // A seek while play is awaited moves the time without playing: it counts from where it ended.
  on('seeked', () => {
    if (playWatch) playWatch.from = recordingTime();
  });
  for (const name of WATCHED_EVENTS) {
    on(name, () => {
      const w = playWatch;
      if (w && w.events.length < 24) w.events.push(`${name}@${Date.now() - w.startedAt}`);
    });
  }

  const applyTime = (t: number) => {
    const d = chapters[current]!.duration_s;
    setTime(Math.max(0, Math.min(t, d)));
  };

  // --- exact paused frames ---
  const frameCallbacks = () => typeof video.requestVideoFrameCallback === 'function';

  const cancelRecovery = () => {
    const r = recovery;
    if (!r) return;
    r.cancelled = true;
    for (const t of r.timers) clearTimeout(t);
    if (r.frameCallback !== null) video.cancelVideoFrameCallback?.(r.frameCallback);
    recovery = null;
    video.muted = userMuted;
  };

  const finishRecovery = (played: boolean) => {
    const r = recovery;
    if (!r) return;
    if (!video.paused) video.pause();
    // Stopped from muted play, the web view may already have painted the next frame while its
    // time still reads the target: a paused seek brings the exact one.
    if (played || Math.abs(elementTime() - r.time) > DRIFT_S) setTime(r.time);
    cancelRecovery();
    report(2);
    if (!r.again) checkSoon();
  };

  // A frame presented by the paused element once its own seek to the target has ended is the
  // target's frame, whatever media time comes with it: the window's web view gives files with
  // reordered frames (H.264 High, H.265) media times two frames ahead of the picture.
  const sought = (r: Recovery) =>
    video.paused && !video.seeking && video.readyState >= 2 && Math.abs(video.currentTime - r.time) <= SOUGHT_S;

  const reached = (mediaTime: number, r: Recovery): 'yes' | 'no' | 'past' => {
    if (r.frame !== null) {
      const shown = shownFrame(mediaTime, fps);
      if (shown === r.frame) return 'yes';
      return shown > r.frame ? 'past' : 'no';
    }
    // At or up to one frame (less a hair) before the target.
    if (mediaTime <= r.time && mediaTime >= r.time - (1 / fps - 1e-7)) return 'yes';
    return mediaTime > r.time ? 'past' : 'no';
  };

  // `exact`: the time to seek to within the frame of `time`, in place of the frame's own.
  const startRecovery = (chapter: number, time: number, exact?: number) => {
    cancelRecovery();
    const frame = options.seekIntoFrames && hasRate ? frameOf(time, fps) : null;
    const target = exact ?? (frame !== null ? frameSeekTime(frame, fps, chapters[chapter]!.duration_s) : time);
    const r: Recovery = { chapter, time: target, frame, timers: [], frameCallback: null, attempt: 0, cancelled: false, again: exact !== undefined };
    recovery = r;
    attempt(r);
  };

  const attempt = (r: Recovery) => {
    if (r.cancelled) return;
    r.attempt += 1;
    let presented = false;
    const watch = () => {
      r.frameCallback = video.requestVideoFrameCallback!((_now, meta) => {
        if (r.cancelled) return;
        // While the element seeks it presents its old frame again: the seek brings the new one.
        if (video.seeking) return watch();
        presented = true;
        // A frame presented again is the one already shown: any frame that comes ends it.
        if (r.again || sought(r)) return finishRecovery(false);
        const state = reached(meta.mediaTime, r);
        if (state === 'yes') return finishRecovery(!video.paused);
        if (state === 'past') {
          video.pause();
          setTime(r.time);
        } else if (video.paused) {
          video.muted = true;
          void video.play().catch(() => {});
        }
        watch();
      });
    };
    const begin = () => {
      if (r.cancelled) return;
      if (Math.abs(elementTime() - r.time) > 1e-6) setTime(r.time);
      watch();
      // No frame within the first wait, and no seek of the element's own still running: play
      // muted up to it.
      const nudge = () => {
        // Presenting again never plays: a played frame would stand in for the one shown.
        if (r.cancelled || presented || r.again) return;
        if (video.seeking) return void r.timers.push(setTimeout(nudge, FIRST_FRAME_WAIT_MS));
        video.muted = true;
        void video.play().catch(() => {});
      };
      r.timers.push(setTimeout(nudge, FIRST_FRAME_WAIT_MS));
      const started = Date.now();
      const expire = () => {
        if (r.cancelled) return;
        if (video.seeking && Date.now() - started < SEEK_GRACE_MS) return void r.timers.push(setTimeout(expire, FIRST_FRAME_WAIT_MS));
        if (r.frameCallback !== null) video.cancelVideoFrameCallback?.(r.frameCallback);
        if (r.again) {
          // The frame was shown once already; a reload would only blank it.
          cancelRecovery();
          report(2);
          return;
        }
        if (r.attempt === 1) {
          // Reload the chapter at the target and wait once more.
          video.pause();
          load(r.chapter, r.time);
          const again = () => {
            video.removeEventListener('loadedmetadata', again);
            attempt(r);
          };
          video.addEventListener('loadedmetadata', again);
          return;
        }
        video.pause();
        setTime(r.time);
        log(FRAME_NOT_PRESENTED);
        cancelRecovery();
        report(2);
        // The element may hold the frame all the same and the window leave it black.
        checkSoon();
      };
      r.timers.push(setTimeout(expire, ATTEMPT_MS));
    };
    if (loading) {
      const once = () => {
        video.removeEventListener('loadedmetadata', once);
        begin();
      };
      video.addEventListener('loadedmetadata', once);
    } else begin();
  };

  const stopSettle = () => {
    if (settleTimer) clearTimeout(settleTimer);
    settleTimer = null;
  };

  // Where the player stands in its chapter: the frame being found, else the time of a chapter
  // still loading, else the element's time.
  const standing = () => {
    if (recovery) return recovery.time;
    if (loading && pending !== null) return pending;
    return elementTime();
  };

  // The window's web view shows nothing in a video layer made while the element is paused (as it
  // opens, or when its box appears or changes) until another frame is presented, though the
  // element draws its frame on a canvas all the same; and a seek to the time the element already
  // has presents none. The paused frame is presented again by a seek a millisecond away within
  // the same frame, once a short while after each such change.
  const represent = (tries = 0) => {
    representTimer = null;
    if (destroyed || wasPlaying || !video.paused || !frameCallbacks() || !recoverOn()) return;
    // A frame still being found or a seek still running is waited for, a while at most.
    if (recovery || loading || settleTimer || video.seeking || video.readyState < 2) {
      if (tries < REPRESENT_TRIES) representTimer = setTimeout(() => represent(tries + 1), REPRESENT_MS);
      return;
    }
    const t = elementTime();
    const d = chapters[current]!.duration_s;
    const frame = options.seekIntoFrames && hasRate ? frameOf(t, fps) : null;
    const own = frame !== null ? frameSeekTime(frame, fps, d) : t;
    const other = Math.min(Math.abs(t - own) < REPRESENT_STEP_S / 2 ? own + REPRESENT_STEP_S : own, d);
    const before = reported(t);
    startRecovery(current, t, other);
    shifted = { element: other, reported: before };
  };
  const scheduleRepresent = () => {
    if (representTimer) clearTimeout(representTimer);
    representTimer = setTimeout(() => represent(), REPRESENT_MS);
  };
  // The layer may be made a while after the change, later on a busy machine: again twice.
  let laterTimers: ReturnType<typeof setTimeout>[] = [];
  const representSoon = () => {
    scheduleRepresent();
    for (const t of laterTimers) clearTimeout(t);
    laterTimers = REPRESENT_AGAIN_MS.map((ms) => setTimeout(scheduleRepresent, ms));
    checkSoon();
  };

  // The check of what the window shows: each black reading presents the frame again, and the
  // first reading that shows it, or cannot tell, ends the checks.
  let checkTimer: ReturnType<typeof setTimeout> | null = null;
  let checksLeft = 0;
  let waitsLeft = 0;
  let checkRun = 0;
  let blackLogged = false;
  const stopChecks = () => {
    if (checkTimer) clearTimeout(checkTimer);
    checkTimer = null;
    checksLeft = 0;
    checkRun += 1;
  };
  const checkLater = () => {
    if (checkTimer) clearTimeout(checkTimer);
    checkTimer = checksLeft > 0 && waitsLeft > 0 ? setTimeout(() => void check(), CHECK_PRESENTED_MS) : null;
  };
  const check = async () => {
    checkTimer = null;
    if (destroyed || wasPlaying || !video.paused || !frameCallbacks() || !recoverOn() || checksLeft <= 0) return;
    // A frame still being found or a seek still running is presenting one: read after it.
    if (recovery || loading || settleTimer || video.seeking || video.readyState < 2) {
      waitsLeft -= 1;
      return checkLater();
    }
    checksLeft -= 1;
    const run = checkRun;
    const shown = await presented(video).catch(() => null);
    if (run !== checkRun || destroyed || wasPlaying || !video.paused) return;
    if (shown !== false) return stopChecks();
    if (!blackLogged) {
      blackLogged = true;
      log('Local video: the window showed the paused frame black; it is presented again.');
    }
    represent();
    checkLater();
  };
  function checkSoon() {
    stopChecks();
    checksLeft = CHECK_PRESENTED_TRIES;
    waitsLeft = CHECK_WAITS;
    blackLogged = false;
    checkLater();
  }

  on('loadeddata', representSoon);
  const boxWatch = typeof ResizeObserver === 'function' ? new ResizeObserver(representSoon) : null;
  boxWatch?.observe(video);

  const seekTo = (seconds: number) => {
    stopSettle();
    shifted = null;
    const t = Math.max(0, Math.min(Number.isFinite(seconds) ? seconds : 0, length));
    const index = chapterIndexAt(chapters, t);
    const within = Math.max(0, t - chapters[index]!.start_s);
    // A paused frame still being found plays the element muted: the player is paused all the
    // same, and the new target replaces the old one, so quick steps chain from it.
    const paused = (video.paused || recovery !== null) && !wasPlaying;
    const recover = paused && frameCallbacks() && recoverOn();
    if (!recover && recovery) {
      cancelRecovery();
      video.pause();
    }
    if (index === current && !loading) {
      if (recover) startRecovery(index, within);
      else applyTime(within);
    } else if (index === current && loading) {
      pending = within;
      if (recover) startRecovery(index, within);
    } else {
      load(index, within);
      if (recover) startRecovery(index, within);
    }
  };

  const player: LocalPlayer = {
    element: video,
    async play() {
      stopSettle();
      stopChecks();
      shifted = null;
      if (recovery) {
        const t = recovery.time;
        cancelRecovery();
        applyTime(t);
      }
      wasPlaying = true;
      if (!playWatch) {
        const w: PlayWatch = { from: recordingTime(), timer: null, retried: false, result: 'pending', events: [], startedAt: Date.now() };
        playWatch = w;
        w.timer = setTimeout(() => expirePlay(w), PLAY_START_MS);
      }
      if (!loading) await elementPlay();
    },
    pause() {
      const played = wasPlaying;
      wasPlaying = false;
      stopPlayWatch();
      // Already paused for the user: the frame being found stays the one asked for.
      if (recovery) return;
      video.pause();
      // Paused from play, the window's web view shows a frame or more after the one of the time
      // it reports. The frame of that time is sought, unless the caller seeks elsewhere at once
      // (a follower pauses, then seeks to its own time).
      if (!played) return;
      // And the window may leave that picture black, as after an opening.
      representSoon();
      stopSettle();
      settleTimer = setTimeout(() => {
        settleTimer = null;
        if (wasPlaying || recovery || loading || destroyed || !video.paused || !frameCallbacks() || !recoverOn()) return;
        startRecovery(current, standing());
      }, 0);
    },
    seekTo,
    setRate(rate: number) {
      // GStreamer takes every change of rate for a seek: an unchanged rate is left alone.
      if (!(rate > 0) || (video.playbackRate === rate && video.defaultPlaybackRate === rate)) return;
      video.defaultPlaybackRate = rate;
      video.playbackRate = rate;
    },
    getCurrentTime() {
      if (recovery) return chapters[recovery.chapter]!.start_s + reported(recovery.time);
      if (loading && pending !== null) return chapters[current]!.start_s + pending;
      return chapters[current]!.start_s + reported(elementTime());
    },
    getDuration() {
      return metadataSeen || current > 0 ? length : 0;
    },
    isPlaying() {
      return wasPlaying && !video.paused;
    },
    aspectRatio() {
      return ratio;
    },
    setMuted(muted: boolean) {
      userMuted = muted;
      if (!recovery) video.muted = muted;
    },
    showPausedFrame() {
      // Off (while pictures are taken, for one) the element must stay where it was put. A frame
      // already being found is the one of the player's position.
      if (wasPlaying || recovery || !video.paused || !frameCallbacks() || !recoverOn()) return;
      stopSettle();
      // The player's own position: a chapter that still loads has not got its time yet.
      startRecovery(current, standing());
    },
    pausedFrame() {
      if (settleTimer) return 'seek';
      if (!recovery || recovery.again) return 'shown';
      return recovery.attempt > 1 ? 'return' : 'seek';
    },
    destroy() {
      destroyed = true;
      stopPlayWatch();
      stopSettle();
      if (representTimer) clearTimeout(representTimer);
      for (const t of laterTimers) clearTimeout(t);
      stopChecks();
      boxWatch?.disconnect();
      cancelRecovery();
      for (const [name, fn] of listeners) video.removeEventListener(name, fn);
      video.pause();
      video.removeAttribute('src');
      video.load();
      video.remove();
    },
  };

  return new Promise<LocalPlayer>((resolve, reject) => {
    firstLoad = {
      resolve: () => resolve(player),
      reject: (e) => {
        if (!destroyed) player.destroy();
        log(`Local video could not open ${loggableUrl(chapters[0]!.url)}`);
        reject(e);
      },
    };
    load(0, null);
  });
}
