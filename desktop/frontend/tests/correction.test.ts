import { describe, expect, it } from 'vitest';
import {
  angleSentence,
  angleValue,
  captureRefusal,
  draftsEqual,
  draftText,
  EMPTY_DRAFT,
  LatestOnly,
  movementText,
  proposalLine,
  readDraft,
  shownHeading,
  stepAllowed,
  withLandmark,
  withMark,
  withRotation,
} from '../src/screens/align/correction/model';
import { predictCrossings, videoTimeOf } from '../src/screens/align/timing';

const ready = { picturesRunning: false, hasPlayer: true, playing: false, frameSettled: true, previewingMark: false };

describe('the correction draft', () => {
  it('keeps one mark per lap, sorted by lap', () => {
    let d = withMark(EMPTY_DRAFT, { lap_number: 5, video_s: 50 });
    d = withMark(d, { lap_number: 2, video_s: 20 });
    d = withMark(d, { lap_number: 5, video_s: 51.5 });
    expect(d.line_marks).toEqual([
      { lap_number: 2, video_s: 20 },
      { lap_number: 5, video_s: 51.5 },
    ]);
  });

  it('replaces the landmark chosen with Replace', () => {
    const a = { lap_number: 1, video_s: 1, lat: 1, lon: 1 };
    const b = { lap_number: 2, video_s: 2, lat: 2, lon: 2 };
    const d = withLandmark(withLandmark(EMPTY_DRAFT, a, null), b, 0);
    expect(d.landmarks).toEqual([b]);
  });

  it('compares drafts by their canonical text, reading an absent rotation as 0', () => {
    const mark = { lap_number: 1, video_s: 3 };
    expect(draftsEqual({ landmarks: [], line_marks: [mark] }, { line_marks: [{ video_s: 3, lap_number: 1 }], landmarks: [], rotation_deg: 0 })).toBe(true);
    expect(draftText(withRotation(EMPTY_DRAFT, -0.04))).toBe(draftText(EMPTY_DRAFT));
    expect(draftsEqual(withRotation(EMPTY_DRAFT, 1), EMPTY_DRAFT)).toBe(false);
  });

  it('refuses to turn past 30° either way', () => {
    expect(withRotation(EMPTY_DRAFT, 31).rotation_deg).toBe(30);
    expect(withRotation(EMPTY_DRAFT, -45).rotation_deg).toBe(-30);
    expect(stepAllowed(30, 0.5)).toBe(false);
    expect(stepAllowed(30, -1)).toBe(true);
    expect(stepAllowed(-30, -0.5)).toBe(false);
  });

  it('reads a stored draft, dropping bad entries and duplicate laps', () => {
    const d = readDraft({ landmarks: [{ lap_number: 1, video_s: 2, lat: 3, lon: 4 }, { lap_number: 'x' }], line_marks: [{ lap_number: 3, video_s: 1 }, { lap_number: 3, video_s: 2 }], rotation_deg: 2.26 });
    expect(d).toEqual({ landmarks: [{ lap_number: 1, video_s: 2, lat: 3, lon: 4 }], line_marks: [{ lap_number: 3, video_s: 2 }], rotation_deg: 2.3 });
    expect(readDraft(null)).toEqual(EMPTY_DRAFT);
  });
});

describe('what the guide says', () => {
  it.each([
    { name: 'pictures running', r: { ...ready, picturesRunning: true, playing: true }, want: 'Wait until the thumbnail pictures are finished.' },
    { name: 'no player', r: { ...ready, hasPlayer: false }, want: 'Wait until the video is ready.' },
    { name: 'playing', r: { ...ready, playing: true }, want: 'Pause the video before matching evidence.' },
    { name: 'seeking', r: { ...ready, frameSettled: false }, want: 'Wait for the current frame to finish seeking.' },
    { name: 'ready', r: ready, want: null },
  ])('capture readiness: $name', ({ r, want }) => {
    expect(captureRefusal(r)).toBe(want);
  });

  it.each([
    { p: { id: '1', state: 'awaiting_sign_in' }, want: 'Saved locally. Sign in, then submit again to queue it.' },
    { p: { id: '1', state: 'pending' }, want: 'Saved locally and queued for delivery.' },
    { p: { id: '1', state: 'submitted', remote_state: 'in_review' }, want: 'Submitted for review. Status: in_review.' },
    { p: { id: '1', state: 'submitted' }, want: 'Submitted for review.' },
    { p: { id: '1', state: 'failed', error: 'HTTP 500' }, want: 'Delivery failed: HTTP 500. Submit again to retry.' },
    { p: { id: '1', state: 'failed' }, want: 'Delivery failed. Submit again to retry.' },
    { p: { id: '1', state: 'archived' }, want: 'Saved locally. Status: archived.' },
  ])('proposal $p.state', ({ p, want }) => {
    expect(proposalLine(p)).toBe(want);
  });

  it('describes the movement, the angle and the heading shown while a new preview runs', () => {
    expect(movementText(null)).toBe('There is no current line to compare.');
    expect(movementText(0.04)).toBe('The proposed line is at the current position.');
    expect(movementText(-1.26)).toBe('1.3 m back from the current line.');
    expect(movementText(2)).toBe('2.0 m forward from the current line.');
    expect(angleValue(0)).toBe('0.0°');
    expect(angleValue(-1.5)).toBe('-1.5°');
    expect(angleValue(2)).toBe('+2.0°');
    expect(angleSentence(0)).toBe('The line is square to the driving direction.');
    expect(angleSentence(-2.5)).toBe('The line is turned 2.5° from square to the driving direction.');
    expect(shownHeading({ lat: 0, lon: 0, heading_deg: 92, width_m: 10 }, 2, -1)).toBe(89);
  });

  it('keeps only the latest preview answer', () => {
    const latest = new LatestOnly();
    const first = latest.next();
    const second = latest.next();
    expect(latest.isLatest(first)).toBe(false);
    expect(latest.isLatest(second)).toBe(true);
  });
});

describe('video times over sync points', () => {
  it('runs at session speed from one point and interpolates and extends between two', () => {
    expect(videoTimeOf(100, [{ video_s: 10, elapsed_s: 50 }])).toBe(60);
    const two = [
      { video_s: 20, elapsed_s: 100 },
      { video_s: 10, elapsed_s: 50 },
    ];
    expect(videoTimeOf(75, two)).toBe(15);
    expect(videoTimeOf(150, two)).toBe(30);
    expect(videoTimeOf(0, two)).toBe(0);
    expect(predictCrossings([0, 75, null, 600], two, 100)).toEqual([0, 15, null, null]);
    expect(predictCrossings([1], [], 100)).toEqual([null]);
  });
});
