// The mapping from session time to video time over the sync points: linear between neighbouring
// points, extended from the outer pair, and at session speed from a single point.

export interface Anchor {
  video_s: number;
  elapsed_s: number;
}

export interface Chapter {
  url: string;
  start_s: number;
  duration_s: number;
}

export function videoTimeOf(elapsed: number, anchors: readonly Anchor[]): number | null {
  const sorted = [...anchors].sort((a, b) => a.elapsed_s - b.elapsed_s);
  if (sorted.length === 0) return null;
  if (sorted.length === 1) return sorted[0]!.video_s + (elapsed - sorted[0]!.elapsed_s);
  let i = sorted.findIndex((a) => a.elapsed_s > elapsed);
  if (i <= 0) i = i === 0 ? 1 : sorted.length - 1;
  const a = sorted[i - 1]!;
  const b = sorted[i]!;
  if (b.elapsed_s === a.elapsed_s) return a.video_s + (elapsed - a.elapsed_s);
  return a.video_s + ((elapsed - a.elapsed_s) * (b.video_s - a.video_s)) / (b.elapsed_s - a.elapsed_s);
}

// The predicted crossing of each lap start inside the video, else null.
export function predictCrossings(starts: readonly (number | null)[], anchors: readonly Anchor[], length: number): (number | null)[] {
  return starts.map((s) => {
    if (s === null) return null;
    const v = videoTimeOf(s, anchors);
    return v !== null && v >= 0 && v <= length ? Math.round(v * 1000) / 1000 : null;
  });
}
