import { describe, expect, it } from 'vitest';
import { describeShift, displayName, nameFromDevice, nameLine, place, queryWithTab, shiftText, sortTracks, sourceBadge, tabFromQuery, waitUntil, websiteLink, type TrackEntry } from '../src/lib/tracks/model';
import { OutlineQueue } from '../src/screens/tracks/outline-queue';
import { drivingSentence, targetLabel } from '../src/screens/track/tabs';
import { capabilitySentence } from '../src/screens/track/map-alignment';
import { knobKey } from '../src/components/map/track-rotation';

const U = 'Unnamed track';
const tracks: TrackEntry[] = [
  { id: 'a', name: 'Zuera', session_count: 3, best_lap_ms: 52_000, last_visited: '2024-05-01T10:00:00Z' },
  { id: 'b', name: 'Unnamed track 4', session_count: 9, best_lap_ms: null, last_visited: '2024-06-01T10:00:00Z' },
  { id: 'c', name: 'alcañiz', session_count: 3, best_lap_ms: 49_000, last_visited: null },
];

describe('the tracks list', () => {
  it.each([
    { key: 'lastVisited' as const, want: ['b', 'a', 'c'] },
    { key: 'name' as const, want: ['c', 'b', 'a'] },
    { key: 'sessions' as const, want: ['b', 'a', 'c'] },
    { key: 'bestLap' as const, want: ['c', 'a', 'b'] },
  ])('sorts by $key', ({ key, want }) => {
    expect(sortTracks(tracks, key, U).map((t) => t.id)).toEqual(want);
  });

  it('shows a name that reads as unnamed as the catalogue text', () => {
    expect(displayName('unnamed TRACK 12', U)).toBe(U);
    expect(displayName('  ', U)).toBe(U);
    expect(displayName('Zuera', U)).toBe('Zuera');
  });

  it('badges no tile whose source is GPS, null or absent', () => {
    expect([sourceBadge('gps'), sourceBadge(null), sourceBadge(undefined), sourceBadge('osm'), sourceBadge('user')]).toEqual([null, null, null, 'osm', 'custom']);
  });

  it('marks the device name only without an own or admin name, for a guessed state and a real name', () => {
    expect(nameFromDevice({ name: 'Ring', name_state: 'osm_pending', name_admin_set: false })).toBe(true);
    expect(nameFromDevice({ name: 'Ring', name_state: 'osm_pending', name_admin_set: false }, 'Mine')).toBe(false);
    expect(nameFromDevice({ name: 'Ring', name_state: 'osm_pending', name_admin_set: true })).toBe(false);
    expect(nameFromDevice({ name: 'Unnamed track', name_state: 'osm_no_match', name_admin_set: false })).toBe(false);
    expect(nameFromDevice({ name: 'Ring', name_state: 'named', name_admin_set: false })).toBe(false);
  });

  it('counts down the next name lookup, rounding hours and days', () => {
    const now = Date.parse('2024-01-01T00:00:00Z');
    const at = (ms: number) => new Date(now + ms).toISOString();
    expect(waitUntil(at(30_000), now)).toEqual({ unit: 'underMinute' });
    expect(waitUntil(at(59 * 60_000 + 59_000), now)).toEqual({ unit: 'minutes', n: 59 });
    expect(waitUntil(at(90 * 60_000), now)).toEqual({ unit: 'hours', n: 2 });
    expect(waitUntil(at(36 * 3_600_000), now)).toEqual({ unit: 'days', n: 2 });
    expect(waitUntil(at(-1), now)).toBeNull();
    expect(nameLine({ name_state: 'osm_pending', osm_next_try_at: at(-1) }, now)).toEqual({ kind: 'noAnswer' });
    expect(nameLine({ name_state: 'osm_no_match', name_admin_set: true }, now)).toBeNull();
  });

  it('joins the place or shows "-"', () => {
    expect(place('Zuera', 'Spain')).toBe('Zuera, Spain');
    expect(place(null, 'Spain')).toBe('Spain');
    expect(place('', null)).toBe('-');
  });

  it('reads each outline once, at most four at a time', async () => {
    const started: string[] = [];
    const finish: (() => void)[] = [];
    const queue = new OutlineQueue(
      (id) =>
        new Promise((resolve) => {
          started.push(id);
          finish.push(() => resolve([{ lat: 1, lon: 1 }]));
        }),
    );
    for (const id of ['1', '2', '3', '4', '5', '1', '2']) queue.want(id);
    expect(started).toEqual(['1', '2', '3', '4']);
    finish[0]!();
    await Promise.resolve();
    await Promise.resolve();
    expect(started).toEqual(['1', '2', '3', '4', '5']);
    expect(queue.state('1').state).toBe('loaded');
    queue.want('1');
    expect(started).toHaveLength(5);
  });

  it('marks a failed outline read', async () => {
    const queue = new OutlineQueue(() => Promise.reject(new Error('gone')));
    queue.want('x');
    await new Promise((r) => setTimeout(r, 0));
    expect(queue.state('x').state).toBe('failed');
  });
});

describe('the track page', () => {
  it('reads the tab from the query, replacing it and dropping focus', () => {
    expect(tabFromQuery('tab=corners')).toBe('corners');
    expect(tabFromQuery('tab=nonsense')).toBe('overview');
    expect(queryWithTab('tab=corners&focus=3&x=1', 'records')).toBe('tab=records&x=1');
  });

  it('says how the line points against the karts', () => {
    expect(drivingSentence(10, 5)).toBe('Points the way the karts drive.');
    expect(drivingSentence(185, 5)).toBe('Points against the driving. A backwards line finds no laps.');
    expect(drivingSentence(95, 5)).toBe('Off the driving by 90 deg.');
  });

  it('describes a GPS shift in metres per part', () => {
    expect(shiftText(describeShift({ lat: 0, lon: 0 }, 40))).toBe('none');
    expect(shiftText(describeShift({ lat: 1e-7, lon: 0 }, 40))).toBe('under 0.1 m');
    expect(shiftText(describeShift({ lat: 1 / 111320, lon: -2 / (111320 * Math.cos((40 * Math.PI) / 180)) }, 40))).toBe('1.0 m north, 2.0 m west');
  });

  it('shows only http(s) websites, without their scheme', () => {
    expect(websiteLink('https://circuito.example/')).toEqual({ href: 'https://circuito.example/', text: 'circuito.example' });
    expect(websiteLink('javascript:alert(1)')).toBeNull();
    expect(websiteLink('not a url')).toBeNull();
  });

  it('labels a correction target with its fallbacks', () => {
    expect(targetLabel({ session_id: 's', recording_id: 'r', session_name: 'Morning', pilot: null, camera_model: null, recording_label: null, alignment_confirmed: false })).toBe(
      'Morning · Driver unknown · Camera · Onboard video · Video timing will be checked',
    );
  });

  it('explains each administrator answer', () => {
    expect(capabilitySentence('signed_out')).toBe('Sign in on the Cloud screen to adjust this track for everyone.');
    expect(capabilitySentence('unavailable')).toBe('Cloud administrator access could not be checked. Try again when the cloud is available.');
  });

  it.each([
    { key: 'ArrowRight', from: 0, want: 359 },
    { key: 'ArrowUp', from: 359, want: 0 },
    { key: 'PageUp', from: 350, want: 5 },
    { key: 'PageDown', from: 10, want: 355 },
    { key: 'Home', from: 100, want: 0 },
    { key: 'End', from: 100, want: 359 },
    { key: 'a', from: 100, want: null },
  ])('turns the knob with $key', ({ key, from, want }) => {
    expect(knobKey(from, key)).toBe(want);
  });
});
