// The start/finish line correction draft and what the guide says about it: the draft's own
// edits, its canonical text, whether a preview belongs to it, and the status sentences.
import { decimalPoint } from '@/lib/format/locale-numbers';
import { translator, type Translator } from '@/lib/i18n/catalogue';
import { clampTilt, wrap360, type LatLon } from '@/lib/map/geometry';

export interface LandmarkPick {
  lap_number: number;
  video_s: number;
  lat: number;
  lon: number;
}

export interface LineMarkPick {
  lap_number: number;
  video_s: number;
}

export interface CorrectionDraft {
  landmarks: LandmarkPick[];
  line_marks: LineMarkPick[];
  rotation_deg?: number;
}

export interface MeasuredLine {
  lat: number;
  lon: number;
  heading_deg: number;
  width_m: number;
}

export interface LineCorrectionPreview {
  track_id: string | null;
  sync: { anchors?: unknown; matches?: unknown; offset_s?: number; spread_s?: number } | null;
  measurement: { line: MeasuredLine; distance_from_current_m: number | null; spread_m: number } | null;
  sync_error: string | null;
  line_error: string | null;
}

export interface Proposal {
  id: string;
  state: string;
  error?: string | null;
  remote_state?: string | null;
}

export const EMPTY_DRAFT: CorrectionDraft = { landmarks: [], line_marks: [] };

export function rotationOf(d: CorrectionDraft): number {
  return typeof d.rotation_deg === 'number' && Number.isFinite(d.rotation_deg) ? d.rotation_deg : 0;
}

// The draft's text with its keys in one order, so two equal drafts read the same.
export function draftText(d: CorrectionDraft): string {
  return JSON.stringify({
    landmarks: d.landmarks.map((l) => ({ lap_number: l.lap_number, video_s: l.video_s, lat: l.lat, lon: l.lon })),
    line_marks: d.line_marks.map((m) => ({ lap_number: m.lap_number, video_s: m.video_s })),
    rotation_deg: rotationOf(d),
  });
}

export function draftsEqual(a: CorrectionDraft, b: CorrectionDraft): boolean {
  return draftText(a) === draftText(b);
}

// A draft read from the back end's answer; anything unreadable is left out.
export function readDraft(value: unknown): CorrectionDraft {
  if (!value || typeof value !== 'object') return EMPTY_DRAFT;
  const o = value as Record<string, unknown>;
  const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
  const landmarks = Array.isArray(o.landmarks)
    ? o.landmarks.flatMap((l: unknown): LandmarkPick[] => {
        const r = (l ?? {}) as Record<string, unknown>;
        return num(r.lap_number) && num(r.video_s) && num(r.lat) && num(r.lon) ? [{ lap_number: r.lap_number, video_s: r.video_s, lat: r.lat, lon: r.lon }] : [];
      })
    : [];
  const marks = Array.isArray(o.line_marks)
    ? o.line_marks.flatMap((m: unknown): LineMarkPick[] => {
        const r = (m ?? {}) as Record<string, unknown>;
        return num(r.lap_number) && num(r.video_s) ? [{ lap_number: r.lap_number, video_s: r.video_s }] : [];
      })
    : [];
  const draft: CorrectionDraft = { landmarks, line_marks: sortMarks(marks) };
  if (num(o.rotation_deg) && clampTilt(o.rotation_deg) !== 0) draft.rotation_deg = clampTilt(o.rotation_deg);
  return draft;
}

function sortMarks(marks: LineMarkPick[]): LineMarkPick[] {
  const byLap = new Map<number, LineMarkPick>();
  for (const m of marks) byLap.set(m.lap_number, m);
  return [...byLap.values()].sort((a, b) => a.lap_number - b.lap_number);
}

// Adds a landmark, or puts it in the place of the one at `replace`.
export function withLandmark(d: CorrectionDraft, pick: LandmarkPick, replace: number | null): CorrectionDraft {
  const landmarks = [...d.landmarks];
  if (replace !== null && replace >= 0 && replace < landmarks.length) landmarks[replace] = pick;
  else landmarks.push(pick);
  return { ...d, landmarks };
}

export function withoutLandmark(d: CorrectionDraft, index: number): CorrectionDraft {
  return { ...d, landmarks: d.landmarks.filter((_, i) => i !== index) };
}

// One mark per lap: a second mark on a lap replaces the first.
export function withMark(d: CorrectionDraft, mark: LineMarkPick): CorrectionDraft {
  return { ...d, line_marks: sortMarks([...d.line_marks.filter((m) => m.lap_number !== mark.lap_number), mark]) };
}

export function withoutMark(d: CorrectionDraft, lap: number): CorrectionDraft {
  return { ...d, line_marks: d.line_marks.filter((m) => m.lap_number !== lap) };
}

export function withRotation(d: CorrectionDraft, deg: number): CorrectionDraft {
  const r = clampTilt(deg);
  const next: CorrectionDraft = { landmarks: d.landmarks, line_marks: d.line_marks };
  if (r !== 0) next.rotation_deg = r;
  return next;
}

const guideText = () => translator('desktop.correctionGuide');

export const ANGLE_STEPS = [-1, -0.5, 0.5, 1] as const;

export function stepAllowed(rotation: number, step: number): boolean {
  return step < 0 ? rotation > -30 : rotation < 30;
}

export function signed(n: number, decimals: number): string {
  const text = Math.abs(n).toFixed(decimals);
  if (Number(text) === 0) return (0).toFixed(decimals);
  return `${n < 0 ? '-' : '+'}${text}`;
}

export function angleValue(rotation: number): string {
  return `${decimalPoint(signed(rotation, 1))}°`;
}

export function angleSentence(rotation: number, t: Translator = guideText()): string {
  return rotation === 0 ? t('square0') : t('turned', { angle: decimalPoint(Math.abs(rotation).toFixed(1)) });
}

// While a new preview runs after a turn, the proposed heading is the measured one without the
// old turn and with the new.
export function shownHeading(measured: MeasuredLine, previewRotation: number, draftRotation: number): number {
  return wrap360(measured.heading_deg - previewRotation + draftRotation);
}

export function movementText(distance: number | null, t: Translator = guideText()): string {
  if (distance === null) return t('noCurrentLine');
  if (Math.abs(distance) < 0.05) return t('atCurrent');
  return t(distance > 0 ? 'forward' : 'back', { distance: decimalPoint(Math.abs(distance).toFixed(1)) });
}

export function proposalLine(p: Proposal, t: Translator = guideText()): string {
  switch (p.state) {
    case 'awaiting_sign_in':
      return t('awaitingSignIn');
    case 'pending':
      return t('queued');
    case 'submitted':
      return p.remote_state ? t('submittedStatus', { status: p.remote_state }) : t('submitted');
    case 'failed':
      return p.error ? t('failedError', { error: p.error }) : t('failed');
    default:
      return t('savedStatus', { status: p.state });
  }
}

export function proposalWaits(p: Proposal | null): boolean {
  return !!p && (p.state === 'awaiting_sign_in' || p.state === 'pending');
}

export interface Readiness {
  picturesRunning: boolean;
  hasPlayer: boolean;
  playing: boolean;
  frameSettled: boolean;
  previewingMark: boolean;
}

export const TRIM_PREVIEW_SENTENCE = "The picture showed a trim mark. It shows the white playhead's frame again. Check the frame and click again.";

// Null when evidence may be taken at the player's current time, else the sentence that says why not.
export function captureRefusal(r: Readiness, t: Translator = guideText()): string | null {
  if (r.picturesRunning) return t('waitPictures');
  if (!r.hasPlayer) return t('waitVideo');
  if (r.playing) return t('pauseFirst');
  if (!r.frameSettled) return t('waitFrame');
  if (r.previewingMark) return t('trimPreview');
  return null;
}

// The back end words its sync sentence in English, for the log too; the page shows the one it
// knows in the page's language and any other as sent.
const PICKS_SENTENCE = /^Choose between (\d+) and (\d+) independent landmark references\.$/;

export function syncErrorText(sentence: string, t: Translator = guideText()): string {
  const picks = PICKS_SENTENCE.exec(sentence);
  return picks ? t('choosePicks', { min: picks[1]!, max: picks[2]! }) : sentence;
}

// The spot chosen on the map, with the shift each lap had then, less that lap's shift.
export function spotForLap(spot: LatLon, shiftOfLap: LatLon): LatLon {
  return { lat: spot.lat - shiftOfLap.lat, lon: spot.lon - shiftOfLap.lon };
}

// Hands out numbers for preview requests; only the latest one's answer is kept.
export class LatestOnly {
  private latest = 0;
  next(): number {
    this.latest += 1;
    return this.latest;
  }
  isLatest(n: number): boolean {
    return n === this.latest;
  }
}

export function readPreview(value: unknown): LineCorrectionPreview | null {
  if (!value || typeof value !== 'object') return null;
  const o = value as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);
  const m = o.measurement as Record<string, unknown> | null | undefined;
  const line = m && typeof m === 'object' ? (m.line as Record<string, unknown> | undefined) : undefined;
  const measurement =
    m && line && typeof line.lat === 'number' && typeof line.lon === 'number' && typeof line.heading_deg === 'number' && typeof line.width_m === 'number'
      ? {
          line: { lat: line.lat, lon: line.lon, heading_deg: line.heading_deg, width_m: line.width_m },
          distance_from_current_m: typeof m.distance_from_current_m === 'number' ? m.distance_from_current_m : null,
          spread_m: typeof m.spread_m === 'number' ? m.spread_m : 0,
        }
      : null;
  return {
    track_id: text(o.track_id),
    sync: o.sync && typeof o.sync === 'object' ? (o.sync as LineCorrectionPreview['sync']) : null,
    measurement,
    sync_error: text(o.sync_error),
    line_error: text(o.line_error),
  };
}
