import { describe, expect, it } from 'vitest';
import { cloudLinkView, driveLinkView, readAppRelease } from '../src/app/status-block';
import { availablePanels, columnGivingWay, columnLiesOver, columnMaxWidth, expandedLayout, openSetForKind } from '../src/app/right-area';
import { entranceKey, matchRoute, parseHash, resolveTarget, screenKind } from '../src/frame/routes';
import { entryIndex, stateWithIndex } from '../src/frame/history';
import { Catalogue } from '../src/lib/i18n/catalogue';
import { placeTip } from '../src/app/title-tips';
import { reopenedBy } from '../src/app/page-reopened';

describe('routes', () => {
  it.each([
    ['/', 'dashboard', {}],
    ['/sessions/day', 'trackDay', {}],
    ['/sessions/day-2', 'session', { id: 'day-2' }],
    ['/sessions/s1/laps/l7', 'lap', { id: 's1', lapId: 'l7' }],
    ['/sessions/s1/replay', 'replay', { id: 's1' }],
    ['/recordings/r1/fix', 'align', { id: 'r1' }],
    ['/tracks/a%20b', 'track', { id: 'a b' }],
  ])('%s → %s', (path, name, params) => {
    expect(matchRoute(path)).toEqual({ name, params });
  });

  it('knows no route for paths this computer lacks', () => {
    expect(matchRoute('/health')).toBeNull();
    expect(matchRoute('/sessions/s1/laps')).toBeNull();
    expect(matchRoute('/tracks/%E0%A4%A')).toBeNull();
  });

  it('reads hashes and resolves targets like URLs', () => {
    expect(parseHash('')).toEqual({ path: '/', query: '' });
    expect(parseHash('#/sessions?demo=true')).toEqual({ path: '/sessions', query: 'demo=true' });
    expect(resolveTarget({ path: '/sessions/s1/laps/l1', query: '' }, 'l2')).toBe('/sessions/s1/laps/l2');
    expect(resolveTarget({ path: '/sessions/s1', query: 'x=1' }, '../tracks')).toBe('/tracks');
    expect(resolveTarget({ path: '/sessions', query: '' }, '/library?tab=videos')).toBe('/library?tab=videos');
  });

  it('replays the entrance except between laps of one session', () => {
    expect(entranceKey('/sessions/s1/laps/l1')).toBe(entranceKey('/sessions/s1/laps/l2'));
    expect(entranceKey('/sessions/s1/laps/l1')).not.toBe(entranceKey('/sessions/s2/laps/l1'));
    expect(screenKind('replay')).toBe('lap');
    expect(screenKind('library')).toBe('other');
  });

  it('keeps the history index in the entry state', () => {
    expect(entryIndex(stateWithIndex({ a: 1 }, 3))).toBe(3);
    expect(entryIndex(null)).toBeNull();
    expect(entryIndex({ velmoraIdx: -1 })).toBeNull();
  });
});

describe('right-hand panels', () => {
  it('offers a panel only with a slot, the assistant always', () => {
    expect([...availablePanels('other', new Set(['laps']))]).toEqual(['assistant']);
    expect([...availablePanels('session', new Set(['laps', 'sectors', 'summary']))]).toEqual(['laps', 'assistant', 'summary']);
    expect(openSetForKind(['laps', 'sectors', 'assistant'], 'session')).toEqual(['laps', 'assistant']);
  });

  // The session page at 1024 px: an area of 848 px beside the rail, columns of 300 px.
  const session = new Set(['laps', 'assistant', 'summary', 'health'] as const);
  it.each([
    ['both columns leave the page readable', ['laps', 'assistant'], 1104, null],
    ['the column opened first gives way', ['laps', 'assistant'], 848, 'a'],
    ['opened the other way round', ['assistant', 'laps'], 848, 'b'],
    ['the latest panel of a column counts', ['summary', 'laps', 'assistant'], 848, 'a'],
    ['one column never gives way', ['summary', 'assistant'], 400, null],
    ['a panel the screen does not offer is no column', ['sectors', 'assistant'], 848, null],
    ['an area not measured yet', ['laps', 'assistant'], 0, null],
  ] as const)('%s', (_, open, room, expected) => {
    expect(columnGivingWay(open, session, { a: 300, b: 300 }, room, 480)).toBe(expected);
  });

  it('lays the one column left over a page it would squeeze', () => {
    // At 150 % text the page needs 720 px: beside a column, 848 px leave it 542.
    expect(columnLiesOver(['laps', 'assistant'], session, { a: 300, b: 300 }, 848, 720)).toBe(false);
    expect(columnLiesOver(['assistant'], session, { a: 300, b: 300 }, 848, 720)).toBe(true);
    expect(columnLiesOver(['assistant'], session, { a: 300, b: 300 }, 848, 480)).toBe(false);
    expect(columnLiesOver([], session, { a: 300, b: 300 }, 848, 720)).toBe(false);
  });

  it('keeps the page its least width when a column is dragged wider', () => {
    expect(columnMaxWidth('a', ['a', 'b'], { a: 300, b: 300 }, 1500, 480)).toBe(480);
    expect(columnMaxWidth('a', ['a', 'b'], { a: 300, b: 300 }, 1104, 480)).toBe(312);
    expect(columnMaxWidth('b', ['b'], { a: 300, b: 300 }, 848, 480)).toBe(362);
    expect(columnMaxWidth('a', ['a', 'b'], { a: 300, b: 300 }, 848, 480)).toBe(200);
    // Over the page it takes none of its width.
    expect(columnMaxWidth('b', ['b'], { a: 300, b: 300 }, 848, 720, true)).toBe(480);
  });

  it('expands one panel over the others', () => {
    expect(expandedLayout(['a', 'b', 'c'], 'b')).toEqual({ a: 20, b: 60, c: 20 });
    expect(expandedLayout(['a', 'b', 'c', 'd', 'e', 'f'], 'a')).toEqual({ a: 20, b: 20, c: 20, d: 20, e: 20, f: 20 });
  });
});

describe('status block', () => {
  const cat = Catalogue.build('en', () => {});
  const tc = cat.scope('desktop.cloudLink');
  const ts = cat.scope('desktop.serverCompat');
  const td = cat.scope('desktop.computer');
  const compat = (state: string, extra = {}) => ({ state, serverRelease: '2.16.0', minRelease: '2.17.0', minDesktop: '2.19.0', revision: 1, ...extra }) as never;

  it('shows the cloud state, and the server check while online', () => {
    expect(cloudLinkView(null, null, '2.18.0', tc, ts)).toEqual({ mark: null, text: '', tone: null, hint: null });
    expect(cloudLinkView('online', compat('ok'), '2.18.0', tc, ts).text).toBe('Online');
    expect(cloudLinkView('online', compat('too_old'), '2.18.0', tc, ts)).toMatchObject({
      mark: 'warning',
      text: 'Server',
      tone: 'warning',
      hint: 'The server runs release 2.16.0 and this app needs release 2.17.0 or later, so the sync waits.',
    });
    expect(cloudLinkView('online', compat('too_old', { serverRelease: null }), '2.18.0', tc, ts).text).toBe('Online');
    expect(cloudLinkView('online', compat('app_too_old'), '2.18.0', tc, ts).hint).toBe(
      'This app is release 2.18.0 and the server needs release 2.19.0 or later. Install the new release to sync again.',
    );
    expect(cloudLinkView('online', compat('app_too_old', { minDesktop: 'none' }), '2.18.0', tc, ts).text).toBe('Online');
    expect(cloudLinkView('offline', compat('too_old'), '2.18.0', tc, ts)).toMatchObject({ mark: 'ring', text: 'Offline' });
    expect(cloudLinkView('signed_out', null, '2.18.0', tc, ts)).toMatchObject({ mark: 'ring', text: 'Signed out', hint: null });
  });

  it('names the release the app answered, and no release before it answered', () => {
    expect(readAppRelease({ version: '2.19.4', commit: 'abc', dev: false })).toBe('2.19.4');
    for (const answer of ['2.19.4', null, {}, { version: '' }, { version: 2 }]) expect(readAppRelease(answer)).toBeNull();
    expect(cloudLinkView('online', compat('app_too_old'), '2.19.4', tc, ts).hint).toBe(
      'This app is release 2.19.4 and the server needs release 2.19.0 or later. Install the new release to sync again.',
    );
    expect(cloudLinkView('online', compat('app_too_old'), null, tc, ts)).toMatchObject({ text: 'Update', hint: null });
  });

  it('names the video drive', () => {
    const drive = { video_reachable: true, video_volume_name: 'RACE SSD', video_on_boot_volume: false, video_dir: '/media/ana/RACE SSD/Velmora' };
    expect(driveLinkView(drive, false, td)?.text).toBe('RACE SSD');
    expect(driveLinkView({ ...drive, video_on_boot_volume: true }, false, td)?.text).toBe('This computer');
    expect(driveLinkView({ ...drive, video_on_boot_volume: true }, true, td)?.text).toBe('This Mac');
    expect(driveLinkView({ ...drive, video_volume_name: null }, false, td)?.text).toBe('This drive');
    expect(driveLinkView({ ...drive, video_reachable: false }, false, td)).toEqual({
      warning: true,
      text: 'RACE SSD not connected',
      hint: 'The video folder /media/ana/RACE SSD/Velmora is not reachable. Sessions, laps, charts, the map and MyChron downloads still work. Videos need the drive.',
    });
    expect(driveLinkView({ ...drive, video_reachable: false, video_volume_name: null }, false, td)?.text).toBe('Video drive not connected');
    expect(driveLinkView(null, false, td)).toBeNull();
  });
});

describe('title tips', () => {
  const view = { width: 1280, height: 800 };
  const size = { width: 120, height: 24 };
  it.each([
    ['centred below its element', { left: 100, right: 140, top: 10, bottom: 30 }, { left: 60, top: 36 }],
    ['kept inside the left edge', { left: 0, right: 20, top: 10, bottom: 30 }, { left: 8, top: 36 }],
    ['kept inside the right edge', { left: 1260, right: 1280, top: 10, bottom: 30 }, { left: 1152, top: 36 }],
    ['above an element at the bottom', { left: 100, right: 140, top: 770, bottom: 790 }, { left: 60, top: 740 }],
  ])('%s', (_name, anchor, place) => {
    expect(placeTip(anchor, size, view)).toEqual(place);
  });
});

describe('the word after the window opened the page again', () => {
  it('reads only what the window tells a reopened page', () => {
    expect(reopenedBy({ __VELMORA_REOPENED__: 'reopened' })).toBe('reopened');
    expect(reopenedBy({ __VELMORA_REOPENED__: 'stopped-again' })).toBe('stoppedAgain');
    expect(reopenedBy({})).toBeNull();
    expect(reopenedBy(undefined)).toBeNull();
    expect(reopenedBy({ __VELMORA_REOPENED__: 'Reopened' })).toBeNull();
    expect(reopenedBy({ __VELMORA_REOPENED__: true })).toBeNull();
  });
});
