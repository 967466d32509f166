// A session's time on its video's clock: its GPS start in its track's zone, with the zone's
// name, in the names of the session screens and the video screens alike; without that clock
// the logger's own clock as before.
import { afterEach, describe, expect, it } from 'vitest';
import { linkedSessionName, linkedStarts, videoClockFrom } from '../src/components/video/linked-sessions';
import { sessionDisplayName, sessionTimeRange, startDate } from '../src/lib/format/sessions';
import { setCurrentLanguage } from '../src/lib/i18n/catalogue';
import { setCurrentFormats } from '../src/lib/i18n/display-formats';

afterEach(() => {
  setCurrentLanguage('en');
  setCurrentFormats({ dateFormat: 'dmy_slash', timeFormat: 'h24' }, 'en');
});

// The morning session: the logger's clock reads 10:00:00, its GPS start is 10:00 UTC at a
// circuit in the Rome zone, where it was 12:00 CEST.
const morning = { name: 'm', session_date: '2024-05-18', session_time: '10:00:00', duration_secs: 183, track_name: 'Ring', track_short_name: null, track_city: null, start_utc: null, end_utc: null, utc_offset_minutes: null };
const facts = { session_id: 'S1', track_name: 'Ring', session_date: '2024-05-18', session_time: '10:00:00', gps_start_utc: '2024-05-18T10:00:00.000Z', zone: 'Europe/Rome', confirmed: true, anchors: 1 };
const at = { start: '2024-05-18T10:00:00.000Z', zone: 'Europe/Rome' };

describe('a session on its video’s clock', () => {
  it.each([
    { name: 'English, 24 hours', lang: 'en' as const, time: 'h24' as const, display: 'Ring - 18/05/2024, 12:00 CEST', range: '12:00 – 12:03 CEST' },
    { name: 'Spanish, 12 hours', lang: 'es' as const, time: 'h12' as const, display: 'Ring - 18/05/2024, 12:00 CEST', range: '12:00 p. m. – 12:03 p. m. CEST' },
  ])('$name', ({ lang, time, display, range }) => {
    setCurrentLanguage(lang);
    setCurrentFormats({ dateFormat: 'dmy_slash', timeFormat: time }, lang);
    expect(sessionDisplayName(morning, at)).toBe(display);
    expect(sessionTimeRange(morning, at)).toBe(range);
    // The recordings' links name the session on the same clock, no longer the logger's with a
    // zone's name after it.
    expect(linkedSessionName(facts)).toBe(display);
  });

  it('keeps the logger’s clock where no start or no known zone is given', () => {
    expect(sessionDisplayName(morning, null)).toBe('Ring - 18/05/2024, 10:00:00');
    expect(sessionDisplayName(morning, { start: at.start, zone: 'Mars/Olympus' })).toBe('Ring - 18/05/2024, 10:00:00');
    expect(sessionDisplayName(morning, { start: 'not a time', zone: at.zone })).toBe('Ring - 18/05/2024, 10:00:00');
    // A recording's link without the start says its time is the logger's own.
    expect(linkedSessionName({ ...facts, gps_start_utc: null })).toBe('Ring - 18/05/2024, 10:00:00 (device time)');
    setCurrentLanguage('es');
    expect(linkedSessionName({ ...facts, gps_start_utc: null })).toBe('Ring - 18/05/2024, 10:00:00 (hora del dispositivo)');
    expect(sessionTimeRange(morning, null)).toBe('10:00 – 10:03');
  });

  it('writes the date of that clock, which may be the next day', () => {
    expect(startDate({ start: '2024-05-18T23:30:00Z', zone: 'Europe/Rome' })).toBe('2024-05-19');
    expect(sessionDisplayName({ ...morning, session_time: '23:30:00' }, { start: '2024-05-18T23:30:00Z', zone: 'Europe/Rome' })).toBe('Ring - 19/05/2024, 01:30 CEST');
  });

  it('finds a session’s start among the links of its recordings', () => {
    const recordings = [
      { linked_sessions: [{ ...facts, session_id: 'S2', zone: null }] },
      { linked_sessions: [facts, { ...facts, session_id: 'S3', gps_start_utc: '2024-05-18T15:30:00Z' }] },
    ];
    const starts = linkedStarts(recordings);
    expect([...starts.keys()].sort()).toEqual(['S1', 'S3']);
    expect(starts.get('S1')).toEqual(at);
    expect(videoClockFrom([{ recording: recordings[1]! }], 's1')).toEqual(at);
    expect(videoClockFrom([{ recording: recordings[0]! }], 'S2')).toBeNull();
  });
});
