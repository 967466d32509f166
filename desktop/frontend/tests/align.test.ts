import { describe, expect, it } from 'vitest';
import { dialogText } from '../src/components/video/dialogs';
import type { Translator } from '../src/lib/i18n/catalogue';
import { currentCatalogue } from '../src/lib/i18n/catalogue';
import {
  anchorsError,
  clockPlacement,
  crossings,
  defaultTrim,
  doubtsFor,
  isDirty,
  methodSentence,
  placeAnchor,
  savePlan,
  sessionClock,
  sessionInUse,
  traceText,
  type AlignLap,
  type EditState,
} from '../src/screens/align/sync';

// Five laps of 60 s from session time 100; lap 1 is the out lap.
const laps: AlignLap[] = [
  { lap_number: 1, label: 'Out lap', start_s: 100, lap_time_ms: 60_000 },
  { lap_number: 2, label: 'L1', start_s: 160, lap_time_ms: 60_000 },
  { lap_number: 3, label: 'L2', start_s: 220, lap_time_ms: 60_000 },
  { lap_number: 4, label: 'L3', start_s: 280, lap_time_ms: 60_000 },
  { lap_number: 5, label: 'In lap', start_s: 340, lap_time_ms: 60_000 },
];
const LENGTH = 400;

describe('the session in use', () => {
  it.each([
    ['the query first', 'q', [{ session_id: 'a' }], [], 'q'],
    ['then the first alignment', null, [{ session_id: 'a' }], [{ id: 'c', overlap_s: 10, same_driver: false }], 'a'],
    ['the only overlapping candidate', null, [], [{ id: 'c', overlap_s: 10, same_driver: false }, { id: 'd', overlap_s: 0, same_driver: true }], 'c'],
    ['the only same-driver overlapping one', null, [], [{ id: 'c', overlap_s: 10, same_driver: true }, { id: 'd', overlap_s: 5, same_driver: false }], 'c'],
    ['none when two overlap alike', null, [], [{ id: 'c', overlap_s: 10, same_driver: false }, { id: 'd', overlap_s: 5, same_driver: false }], null],
    ['none when the first does not overlap', null, [], [{ id: 'c', overlap_s: 0, same_driver: true }], null],
  ])('%s', (_name, query, alignments, candidates, want) => {
    expect(sessionInUse(query, alignments, candidates)).toBe(want);
  });
});

describe('sync points', () => {
  it('predicts every crossing at session speed from a single sync point', () => {
    const anchors = [{ elapsed_s: 160, video_s: 50 }];
    expect(crossings(laps, anchors, LENGTH)).toEqual([null, 50, 110, 170, 230]);
  });
  it('places the laps by the clocks the recording was matched on before any sync point', () => {
    // The session started 110 s before the recording: session time s shows at video s − 110.
    expect(crossings(laps, clockPlacement(-110), LENGTH)).toEqual([null, 50, 110, 170, 230]);
    expect(clockPlacement(null)).toEqual([]);
    expect(clockPlacement(Number.NaN)).toEqual([]);
  });
  it('tells which time does not increase', () => {
    expect(anchorsError([{ elapsed_s: 100, video_s: 10 }, { elapsed_s: 160, video_s: 5 }])).toBe('video');
    expect(anchorsError([{ elapsed_s: 100, video_s: 10 }, { elapsed_s: 100, video_s: 20 }])).toBe('session');
    expect(anchorsError([{ elapsed_s: 100, video_s: 10 }, { elapsed_s: 160, video_s: 70 }])).toBeNull();
  });
  it('refuses a lap before an anchored earlier lap with the order sentence, not a doubt', () => {
    const anchors = [{ elapsed_s: 160, video_s: 50 }];
    const out = placeAnchor(anchors, laps[2]!, 40, laps);
    expect(out).toEqual({ refusal: 'mustStartAfter', otherLap: 'L1', key: 'mustStartAfter' });
    const before = placeAnchor(anchors, laps[0]!, 60, laps);
    expect(before).toEqual({ refusal: 'mustStartBefore', otherLap: 'L1', key: 'mustStartBefore' });
  });
  it('replaces the sync point of the same lap', () => {
    const out = placeAnchor([{ elapsed_s: 160, video_s: 50 }], laps[1]!, 52, laps);
    expect(out).toEqual({ anchors: [{ elapsed_s: 160, video_s: 52 }] });
  });
  it('doubts a sync at another lap’s crossing, far from its own, or against the lap times', () => {
    const anchors = [{ elapsed_s: 160, video_s: 50 }];
    // Syncing L3 at L2's predicted crossing (110).
    expect(doubtsFor(anchors, laps[3]!, 110, laps, LENGTH, null)[0]).toEqual({
      key: 'doubtNearer',
      args: { nearer: 'L2', nearerGap: '0.0 s', label: 'L3', labelGap: '60.0 s' },
    });
    // 5 s off its own prediction and no other crossing nearer.
    expect(doubtsFor(anchors, laps[2]!, 115, laps, LENGTH, null)[0]).toEqual({ key: 'doubtGap', args: { gap: '5.0 s', label: 'L2' } });
    // 2 s off: the lap time of L1 (60 s) against 62 s of video.
    expect(doubtsFor(anchors, laps[2]!, 112, laps, LENGTH, null)[0]).toMatchObject({ key: 'doubtOneLap', args: { first: 'L1' } });
    // Within a second: no doubt.
    expect(doubtsFor(anchors, laps[2]!, 110.5, laps, LENGTH, null)).toEqual([]);
    // Fine-tuning another lap.
    expect(doubtsFor([], laps[2]!, 110, laps, LENGTH, 'L1')).toEqual([{ key: 'doubtFineTuning', args: { marked: 'L1', label: 'L2' } }]);
  });
  it('reads the session clock at a video time', () => {
    const anchors = [{ elapsed_s: 160, video_s: 50 }];
    expect(sessionClock(10, anchors, laps)).toBe('Out lap, 20.0 s');
    expect(sessionClock(5, [{ elapsed_s: 160, video_s: 70 }], laps)).toBe('Before the first lap');
    expect(sessionClock(112.34, anchors, laps)).toBe('L2, 2.3 s');
  });
});

describe('the trim', () => {
  it('follows the sync points from the first crossing to the end of the last lap', () => {
    expect(defaultTrim(laps, [{ elapsed_s: 160, video_s: 50 }], LENGTH)).toEqual({ start_s: 50, end_s: 290 });
    expect(defaultTrim(laps, [], LENGTH)).toEqual({ start_s: 0, end_s: LENGTH });
    // The last lap inside ends 60 s on, at most at the recording's end.
    expect(defaultTrim(laps, [{ elapsed_s: 100, video_s: 150 }], LENGTH)).toEqual({ start_s: 150, end_s: 400 });
  });
});

const state = (anchors: EditState['anchors'], trim = { start_s: 0, end_s: LENGTH }, draft: EditState['draft'] = { landmarks: [], line_marks: [] }): EditState => ({
  anchors,
  trim,
  trimSource: 'default',
  method: 'manual',
  reliability: null,
  draft,
});

describe('saving', () => {
  it('unlinks when every sync point of a saved alignment is gone', () => {
    expect(savePlan(state([]), state([{ elapsed_s: 160, video_s: 50 }]), true)).toEqual({ alignment: 'unlink', trim: null, confirm: false, draft: false });
  });
  it('sets and confirms new sync points, and writes a changed trim', () => {
    expect(savePlan(state([{ elapsed_s: 160, video_s: 50 }], { start_s: 1, end_s: 2 }), state([]), false)).toEqual({
      alignment: 'set',
      trim: { start_s: 1, end_s: 2 },
      confirm: true,
      draft: false,
    });
  });
  it('saves a changed correction draft with the alignment, and alone on a confirmed one', () => {
    const anchors = [{ elapsed_s: 160, video_s: 50 }];
    const drafted = state(anchors, undefined, { landmarks: [{ lap_number: 2, video_s: 12.5, lat: 45, lon: 9 }], line_marks: [] });
    expect(savePlan(drafted, state(anchors), true)).toEqual({ alignment: 'none', trim: null, confirm: false, draft: true });
    expect(savePlan(drafted, state(anchors), false)).toEqual({ alignment: 'set', trim: null, confirm: true, draft: true });
    expect(isDirty(drafted, state(anchors))).toBe(true);
    // Turning back to the saved draft leaves nothing to save.
    expect(isDirty(state(anchors, undefined, { landmarks: [], line_marks: [], rotation_deg: 0 }), state(anchors))).toBe(false);
  });
  it('confirms an unchanged, unconfirmed estimate by setting it', () => {
    const s = state([{ elapsed_s: 160, video_s: 50 }]);
    expect(savePlan(s, s, false).alignment).toBe('set');
    expect(savePlan(s, s, true).alignment).toBe('none');
  });
  it('names the method and asks to save an estimate', () => {
    expect(methodSentence('gps', true, false)).toBe("This video is synced from the camera's GPS. Save keeps it.");
    expect(methodSentence('manual', true, false)).toBe('This video is synced by hand at the start line. That sync is not verified.');
    expect(methodSentence('gps', false, false)).toBeNull();
  });
});

describe('the playback trace', () => {
  it('fits 3900 characters by dropping the oldest events', () => {
    const events = Array.from({ length: 12 }, (_, i) => ({ kind: 'seek', t: i, note: 'x'.repeat(400) }));
    const text = traceText(events, 2);
    expect(text.length).toBeLessThanOrEqual(3900);
    expect(text.startsWith('playback_diagnostic: app-return scrubber trace {"version":1,"dropped":')).toBe(true);
    const json = JSON.parse(text.slice(text.indexOf('{'))) as { dropped: number; events: { t: number }[] };
    expect(json.dropped).toBe(2 + (12 - json.events.length));
    expect(json.events[json.events.length - 1]!.t).toBe(11);
  });
});

describe('the video confirmation dialogs', () => {
  const t: Translator = currentCatalogue().scope('desktop.videoActions');
  it('counts the files and names the drive when it is known', () => {
    const one = dialogText(t, { kind: 'deleteFiles', camera: 'HERO12', files: ['GX010001.MP4'], drive: 'T7', otherSessions: [] });
    expect(one.title).toBe('Delete the video files of HERO12?');
    expect(one.sentences[0]).toBe('This file will be deleted from the drive T7: GX010001.MP4.');
    expect(one.sentences[one.sentences.length - 1]).toBe('Make sure you have a copy of the file.');
    expect(one.destructive).toBe(true);
    const many = dialogText(t, { kind: 'deleteFiles', camera: 'HERO12', files: ['a.MP4', 'b.MP4'], drive: null, otherSessions: ['Ring (CET)', 'Kart (CET)'] });
    expect(many.sentences).toContain('These files will be deleted from the video drive: a.MP4, b.MP4.');
    expect(many.sentences).toContain('This video is also linked to: Ring (CET); Kart (CET).');
    expect(many.sentences).toContain('Make sure you have a copy of the files.');
  });
  it('forgets with or without links', () => {
    expect(dialogText(t, { kind: 'forget', camera: 'HERO12', sessions: [] }).sentences[0]).toBe(
      'The video files and everything Velmora knows about them will be deleted: their sync points.',
    );
    expect(dialogText(t, { kind: 'forget', camera: 'HERO12', sessions: ['A', 'B'] }).sentences[0]).toBe(
      'The video files and everything Velmora knows about them will be deleted: their sync points and their links to these sessions: A; B.',
    );
  });
  it('asks before an unlink on save, not as a destructive act', () => {
    const d = dialogText(t, { kind: 'unlinkAndSave' });
    expect(d.title).toBe('Unlink this video from the session?');
    expect(d.sentences[0]).toBe('Every sync point of this session will be removed. Save unlinks the video from this session.');
    expect(d.confirm).toBe('Unlink and save');
    expect(d.destructive).toBe(false);
  });
});
