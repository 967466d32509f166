// Frame arithmetic of a recording made of chapter files.

export interface Chapter {
  url: string;
  start_s: number;
  duration_s: number;
}

export function frameRateOr30(rate: unknown): number {
  return typeof rate === 'number' && Number.isFinite(rate) && rate > 0 ? rate : 30;
}

// The frame a time falls in (0 when the time is not positive).
export function frameOf(t: number, fps: number): number {
  if (!(t > 0)) return 0;
  return Math.floor(t * fps + 0.001);
}

export function frameCount(duration: number, fps: number): number {
  return Math.max(1, Math.round(duration * fps));
}

// The time to seek to for frame n of a chapter of `duration`: the middle of the frame, never
// closer than a quarter frame to the chapter's end.
export function frameSeekTime(n: number, fps: number, duration: number): number {
  return Math.max(0, Math.min((n + 0.5) / fps, duration - 0.25 / fps));
}

// The frame the element shows at media time m.
export function shownFrame(m: number, fps: number): number {
  return Math.floor(m * fps + 0.25);
}

// The last chapter whose start is not after t; the first one before every start.
export function chapterIndexAt(chapters: readonly Chapter[], t: number): number {
  let found = 0;
  for (let i = 0; i < chapters.length; i++) {
    if (chapters[i]!.start_s <= t) found = i;
  }
  return found;
}

export function recordingLength(chapters: readonly Chapter[]): number {
  const last = chapters[chapters.length - 1];
  return last ? last.start_s + last.duration_s : 0;
}

// n frames on from the frame shown at recording time t, wrapping into neighbouring chapters
// by their frame counts; the answer is the target's mid-frame recording time.
export function stepFrames(chapters: readonly Chapter[], t: number, n: number, rate: number | null): number {
  if (chapters.length === 0) return t;
  if (!rate || !(rate > 0)) {
    const length = recordingLength(chapters);
    return Math.min(length, Math.max(0, t + n / 30));
  }
  let i = chapterIndexAt(chapters, t);
  let frame = shownFrame(Math.max(0, t - chapters[i]!.start_s), rate) + n;
  while (frame < 0 && i > 0) {
    i -= 1;
    frame += frameCount(chapters[i]!.duration_s, rate);
  }
  while (i < chapters.length - 1 && frame >= frameCount(chapters[i]!.duration_s, rate)) {
    frame -= frameCount(chapters[i]!.duration_s, rate);
    i += 1;
  }
  const c = chapters[i]!;
  frame = Math.min(Math.max(0, frame), frameCount(c.duration_s, rate) - 1);
  return c.start_s + midFrameTime(frame, rate, c.duration_s);
}

// Inside frame n: at most 0.99 frame past its start, at least a quarter frame before the end.
export function midFrameTime(n: number, fps: number, duration: number): number {
  const start = n / fps;
  return Math.max(0, Math.min(start + 0.5 / fps, start + 0.99 / fps, duration - 0.25 / fps));
}
