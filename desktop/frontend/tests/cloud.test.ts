import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { setChatTransport, type ChatRequest } from '../src/lib/backend/assistant-transport';
import { clearConversation, sendMessage, snapshot, subscribe } from '../src/components/assistant/conversation';
import { contextLine, contextOf, inlineParts, mergeEvent, readChart, splitContent, textBlocks, type Message } from '../src/components/assistant/model';
import { AnswerText } from '../src/components/assistant/panel';
import { Catalogue, setCurrentLanguage, translator } from '../src/lib/i18n/catalogue';
import {
  cardRows,
  cloudSentence,
  emptyReviewStore,
  factsArrived,
  factsState,
  newEpoch,
  readCandidates,
  readFacts,
  resolveMessage,
  reviewHeadline,
  reviewNotes,
  startReads,
  type ReviewCandidate,
  conflictAction,
  conflictSentence,
  peopleTitle,
  readConflicts,
  referencedIds,
  whenKind,
  type Conflict,
  downloadSizes,
  listSummary,
  passwordProblem,
  progressArgs,
  progressFraction,
  readList,
  readStatus,
  readSyncReport,
  serverHost,
  serverRefusal,
  statusWord,
  type DownloadProgress,
} from '../src/screens/cloud/model';

function status(v: Record<string, unknown>, counts: Record<string, number> = {}) {
  const s = readStatus({ auth_state: 'signed_in', base_url: 'https://cloud.example', email: 'a@b.c', counts: { pending: 0, uploaded: 0, duplicate: 0, needs_review: 0, failed: 0, ...counts }, ...v });
  if (!s) throw new Error('unreadable status');
  return s;
}

describe('cloud: status word', () => {
  it.each([
    ['expired first', { auth_state: 'expired', password_change_required: true }, { failed: 3 }, 'expired', 'attention'],
    ['signed out', { auth_state: 'signed_out' }, {}, 'signedOut', 'wait'],
    ['password change before counts', { password_change_required: true }, { failed: 1 }, 'choosePassword', 'attention'],
    ['failed before needs review', {}, { failed: 2, needs_review: 1, pending: 4 }, 'failed', 'attention'],
    ['needs review before pending', {}, { needs_review: 1, pending: 4 }, 'toCheck', 'attention'],
    ['pending', {}, { pending: 4 }, 'waiting', 'wait'],
    ['nothing left', {}, { uploaded: 9 }, 'synced', 'ok'],
  ] as const)('%s', (_name, v, counts, key, tone) => {
    const w = statusWord(status(v, counts));
    expect(w.key).toBe(key);
    expect(w.tone).toBe(tone);
  });

  // The chrome's word beside its "Offline": nothing is called synced while the cloud is away.
  it.each([
    ['nothing left, the cloud reached', 'online', { uploaded: 9 }, 'synced', 'ok'],
    ['nothing left, the cloud not known yet', null, { uploaded: 9 }, 'synced', 'ok'],
    ['nothing left, the cloud out of reach', 'offline', { uploaded: 9 }, 'unreachable', 'wait'],
    ['uploads waiting, the cloud out of reach', 'offline', { pending: 2 }, 'waiting', 'wait'],
    ['a failed upload, the cloud out of reach', 'offline', { failed: 1 }, 'failed', 'attention'],
  ] as const)('%s', (_name, reach, counts, key, tone) => {
    expect(statusWord(status({}, counts), reach)).toMatchObject({ key, tone });
  });

  it.each([
    ['en', 'Waiting for the cloud', 'Synced'],
    ['es', 'Esperando a la nube', 'Sincronizado'],
  ] as const)('words the cloud out of reach apart from synced in %s', (lang, away, synced) => {
    const t = Catalogue.build(lang, () => {}).scope('desktop.cloudScreen.word');
    expect([t('unreachable'), t('synced')]).toEqual([away, synced]);
  });

  it('refuses an answer without a known sign-in state', () => {
    expect(readStatus({ auth_state: 'maybe' })).toBeNull();
    expect(readStatus(null)).toBeNull();
  });

  it('shows the host of the server, or the whole text when it is no URL', () => {
    expect(serverHost('https://cloud.example:8443/api')).toBe('cloud.example:8443');
    expect(serverHost('not a url')).toBe('not a url');
  });
});

describe('cloud: server address before the password is sent', () => {
  it.each([
    ['https anywhere', 'https://cloud.example', null],
    ['plain http to a remote host', 'http://cloud.example', 'plainHttp'],
    ['plain http to loopback', 'http://127.0.0.1:5173', null],
    ['plain http to localhost', 'http://localhost:8080', null],
    ['plain http to IPv6 loopback', 'http://[::1]:8080', null],
    ['a host that only starts like localhost', 'http://localhost.evil.example', 'plainHttp'],
    ['no URL', 'cloud.example', 'notUrl'],
    ['another scheme', 'ftp://cloud.example', 'notUrl'],
  ] as const)('%s', (_name, url, refusal) => {
    expect(serverRefusal(url)).toBe(refusal);
  });
});

describe('cloud: choosing a password', () => {
  it.each([
    ['7 bytes are too short', 'abcdefg', 'abcdefg', 'tooShort'],
    ['8 characters of 2 bytes each pass the length check', 'áéíóúñüç', 'áéíóúñüç', null],
    ['4 characters of 2 bytes are 8 bytes', 'áéíó', 'áéíó', null],
    ['129 bytes are too long', 'x'.repeat(129), 'x'.repeat(129), 'tooLong'],
    ['128 bytes are enough', 'x'.repeat(128), 'x'.repeat(128), null],
    ['two different passwords', 'password-1', 'password-2', 'differ'],
  ] as const)('%s', (_name, first, second, problem) => {
    expect(passwordProblem(first, second)).toBe(problem);
  });
});

describe('cloud: sync report', () => {
  it('counts the results by kind and keeps the pass flags', () => {
    const r = readSyncReport({ results: [{ result: 'uploaded' }, { result: 'uploaded' }, { result: 'duplicate' }, { result: 'failed' }, { result: 'needs_review' }], offline: true, stopped: false, unauthorized: true });
    expect(r).toEqual({ uploaded: 2, duplicate: 1, needsReview: 1, failed: 1, offline: true, stopped: false, unauthorized: true, stalled: false, pushRefused: false, pullRefused: false, overTime: false, passRunningSince: null });
    expect(readSyncReport({ results: [], offline: true, stalled: true }).stalled).toBe(true);
    const refused = readSyncReport({ results: [], push_refused: true, pull_refused: true });
    expect([refused.pushRefused, refused.pullRefused]).toEqual([true, true]);
  });

  it('tells a sync that ran out of time, and one that found another under way and since when', () => {
    const late = readSyncReport({ results: [], offline: true, stalled: true, over_time: true, pass_running_since: null });
    expect([late.overTime, late.stalled, late.passRunningSince]).toEqual([true, true, null]);
    expect(readSyncReport({ results: [], pass_running_since: '2024-05-01T10:02:03Z' }).passRunningSince).toBe('2024-05-01T10:02:03Z');
    expect(status({ pass_running_since: '2024-05-01T10:02:03Z' }).pass_running_since).toBe('2024-05-01T10:02:03Z');
    expect(status({}).pass_running_since).toBeNull();
  });
});

function progress(v: Partial<DownloadProgress>): DownloadProgress {
  return { cloud_id: 'c', index: 0, total: 2, received: 0, expected: 0, done_bytes: 0, total_bytes: null, phase: 'downloading', ...v };
}

describe('cloud: download progress', () => {
  it.each([
    ['by bytes when the total is known', { done_bytes: 2_500_000, total_bytes: 10_000_000, index: 1 }, 0.25],
    ['by files without a total', { index: 1, received: 500, expected: 1000 }, 0.75],
    ['a file without an announced size counts as not started', { index: 1, received: 500, expected: 0 }, 0.5],
    ['a file that sends more than announced stays at its share', { index: 0, received: 3000, expected: 1000 }, 0.5],
    ['never past full', { done_bytes: 11, total_bytes: 10 }, 1],
    ['no files', { total: 0 }, 0],
  ] as const)('%s', (_name, v, fraction) => {
    expect(progressFraction(progress(v))).toBeCloseTo(fraction);
  });

  it('writes megabytes with one decimal and counts from 1', () => {
    expect(progressArgs(progress({ index: 0, total: 3, done_bytes: 1_250_000, total_bytes: 4_000_000 }))).toEqual({ index: '1', total: '3', done: '1.3', all: '4.0' });
    expect(progressArgs(progress({ index: 1, total: 3, received: 300_000 }))).toEqual({ index: '2', total: '3', done: '0.3', all: null });
  });
});

describe('cloud: sessions not here', () => {
  const row = (id: string, v: Record<string, unknown> = {}) => ({ cloud_id: id, name: id, track_name: 'T', session_date: '2025-05-03', lap_count: 3, downloadable: true, hidden: false, file_size: 10, ...v });

  it('says all are here except the hidden ones only for a complete, uncapped list without a query', () => {
    const list = readList({ sessions: [row('a', { hidden: true })], complete: true, list_capped: false });
    expect(listSummary(list, {}, null)).toEqual({ kind: 'allHidden', hidden: 1 });
    expect(listSummary(list, {}, 'Genk')).toEqual({ kind: 'notHere', n: 0 });
    expect(listSummary({ ...list, complete: false }, {}, null)).toEqual({ kind: 'notHere', n: 0 });
  });

  it('drops imported rows and does not count rows already here', () => {
    const list = readList({ sessions: [row('a'), row('b'), row('c')], complete: true });
    const outcomes = { a: { outcome: 'imported', message: null }, b: { outcome: 'already_here', message: 'Already on this computer.' } };
    expect(listSummary(list, outcomes, null)).toEqual({ kind: 'notHere', n: 1 });
  });

  it('sends only the sizes the cloud announced', () => {
    const list = readList({ sessions: [row('a', { file_size: 0 }), row('b', { file_size: null }), row('c', { file_size: 42 }), row('d', { file_size: 7 })] });
    expect(downloadSizes(list.sessions, ['a', 'b', 'c'])).toEqual({ c: 42 });
  });
});

function answer(): Message {
  return { id: 'msg-2', role: 'assistant', content: '', tools: [], streaming: true };
}

describe('assistant: context of a path', () => {
  const id = '0123abcd-0000-4000-8000-00000000000a';
  it.each([
    ['a session', `/sessions/${id}`, { session_id: id }],
    ['a lap', `/sessions/${id}/laps/${id}`, { session_id: id, lap_id: id }],
    ['a track and below', `/tracks/${id}/gates`, { track_id: id }],
    ['an upper-case id is none', `/sessions/${id.toUpperCase()}`, null],
    ['another page', '/library', null],
  ] as const)('%s', (_name, path, context) => {
    expect(contextOf(path)).toEqual(context);
  });

  it('names a session, a lap’s session or a track on the context line, and nothing elsewhere', () => {
    expect(contextLine(contextOf(`/sessions/${id}/laps/${id}`))).toEqual({ kind: 'session', id: '0123abcd' });
    expect(contextLine(contextOf(`/tracks/${id}`))).toEqual({ kind: 'track', id: '0123abcd' });
    expect(contextLine(contextOf('/library'))).toBeNull();
  });
});

describe('assistant: merging stream events', () => {
  it('appends text, completes the first pending tool call of its name and ends on done', () => {
    let m = answer();
    for (const e of [
      { type: 'tool_call', name: 'list_sessions' },
      { type: 'tool_call', name: 'list_sessions' },
      { type: 'tool_result', name: 'list_sessions', summary: 'Found 3' },
      { type: 'text', text: 'Hello' },
      { type: 'text', text: ' there' },
    ])
      m = mergeEvent(m, e).message;
    expect(m.tools).toEqual([
      { name: 'list_sessions', pending: false, summary: 'Found 3' },
      { name: 'list_sessions', pending: true, summary: null },
    ]);
    expect(m.content).toBe('Hello there');
    const end = mergeEvent(m, { type: 'done' });
    expect(end.done).toBe(true);
    expect(end.message.streaming).toBe(false);
  });

  it('shows an error before any text, and keeps text that came before an error', () => {
    expect(mergeEvent(answer(), { type: 'error', message: 'boom' }).message.content).toBe('Error: boom');
    const some = { ...answer(), content: 'Half' };
    expect(mergeEvent(some, { type: 'error', message: 'boom' }).message.content).toBe('Half');
  });
});

describe('assistant: answer text', () => {
  it('cuts chart blocks out of the text', () => {
    expect(splitContent('a\n```chart\n{"type":"bar"}\n```\nb')).toEqual([
      { kind: 'text', text: 'a\n' },
      { kind: 'chart', source: '{"type":"bar"}' },
      { kind: 'text', text: '\nb' },
    ]);
    expect(readChart('{not json')).toBeNull();
  });

  it('reads tables with their alignment, spacers, bold and code', () => {
    const blocks = textBlocks('| A | B | C |\n|:-:|--:|---|\n| 1 | **2** | `3` |\n\nafter');
    expect(blocks[0]).toMatchObject({ kind: 'table', align: ['center', 'right', 'left'] });
    expect(blocks[1]).toEqual({ kind: 'spacer' });
    expect(blocks[2]).toEqual({ kind: 'paragraph', inline: [{ kind: 'plain', text: 'after' }] });
    expect(inlineParts('a **b** `c` **open')).toEqual([
      { kind: 'plain', text: 'a ' },
      { kind: 'bold', text: 'b' },
      { kind: 'plain', text: ' ' },
      { kind: 'code', text: 'c' },
      { kind: 'plain', text: ' **open' },
    ]);
  });

  it('draws markup from the cloud as text, never as elements', () => {
    const html = renderToStaticMarkup(
      createElement(AnswerText, {
        content: '<img src=x onerror=alert(1)> **<b>bold</b>**\n| <script>x</script> | b |\n|---|---|\n| 1 | 2 |\n```chart\n{"type":"bar","title":"<svg onload=alert(1)>","series":[{"x":[1],"y":[2],"name":"<i>n</i>"}]}\n```\n```chart\n<u>broken</u>\n```',
      }),
    );
    expect(html).not.toMatch(/<img|<script|<svg onload|<i>|<u>|<b>/);
    expect(html).toContain('&lt;img src=x onerror=alert(1)&gt;');
    expect(html).toContain('<strong>&lt;b&gt;bold&lt;/b&gt;</strong>');
    expect(html).toContain('<pre>&lt;u&gt;broken&lt;/u&gt;</pre>');
  });
});

describe('assistant: streamed chat', () => {
  it('joins chunks that split a UTF-8 character and sends the finished history', async () => {
    const bytes = new TextEncoder().encode(`data: ${JSON.stringify({ type: 'text', text: 'Vuelta rápida 🏁' })}\n\ndata: {"type":"done"}\n\n`);
    const cut = bytes.indexOf(0xc3) + 1; // inside "á"
    const flag = bytes.indexOf(0xf0) + 2; // inside the flag
    const requests: ChatRequest[] = [];
    setChatTransport((request) => {
      requests.push(request);
      return new ReadableStream({
        start(c) {
          c.enqueue(bytes.slice(0, cut));
          c.enqueue(bytes.slice(cut, flag));
          c.enqueue(bytes.slice(flag));
          c.close();
        },
      });
    });
    clearConversation();
    const settled = new Promise<void>((resolve) => {
      const off = subscribe(() => {
        if (!snapshot().loading) {
          off();
          resolve();
        }
      });
    });
    sendMessage('  Hola  ');
    sendMessage('ignored while the answer loads');
    await settled;
    const { messages } = snapshot();
    expect(messages.map((m) => [m.role, m.content, m.streaming])).toEqual([
      ['user', 'Hola', false],
      ['assistant', 'Vuelta rápida 🏁', false],
    ]);
    expect(requests).toHaveLength(1);
    expect(requests[0]!.messages).toEqual([{ role: 'user', content: 'Hola' }]);
  });

  it('clearing during a stream stops it', async () => {
    let cancelled = false;
    setChatTransport((_request, signal) => {
      signal.addEventListener('abort', () => {
        cancelled = true;
      });
      return new ReadableStream({ start() {} });
    });
    clearConversation();
    sendMessage('a question');
    expect(snapshot().loading).toBe(true);
    clearConversation();
    expect(cancelled).toBe(true);
    expect(snapshot()).toMatchObject({ messages: [], loading: false });
  });
});

const tc = translator('desktop.cloudScreen');
const tools = { onMac: false, when: (time: string) => `at ${time}`, formatDay: (iso: string) => `day ${iso}` };

function conflict(v: Record<string, unknown>): Conflict {
  const [c] = readConflicts([{ id: 'c1', kind: 'replaced', group: 'label', replaced: { value: 'B', source: 'web', time: 'T2' }, ...v }]);
  if (!c) throw new Error('unreadable conflict');
  return c;
}

describe('cloud: changed in two places', () => {
  it.each([
    ['not a list', { error: 'x' }],
    ['null', null],
    ['text', 'oops'],
  ] as const)('an unreadable answer (%s) counts as empty', (_name, answer) => {
    expect(readConflicts(answer)).toEqual([]);
  });

  it('skips entries without an id or a replaced side', () => {
    expect(readConflicts([{ kind: 'replaced', replaced: { value: 1, source: 'web' } }, { id: 'x' }, 7])).toEqual([]);
  });

  it.each([
    ['kept and replaced', { kept: { value: 'A', source: 'this_mac', time: 'T1' } }, 'Label: kept "A" from this computer, at T1. Replaced "B" from the web, at T2.'],
    ['no kept side', {}, 'Label: Replaced "B" from the web, at T2.'],
    ['empty label, unknown source, no time', { replaced: { value: '', source: 'phone', time: null } }, 'Label: Replaced no label from another device.'],
    ['lap role with number', { group: 'lap_role', lap_number: 3, replaced: { value: 'out', source: 'cloud', time: 'T' } }, 'Lap 3 role: Replaced "Out lap" from the cloud, at T.'],
    ['archive', { group: 'archived', replaced: { value: true, source: 'web', time: 'T' } }, 'Archive: Replaced archived from the web, at T.'],
    ['clock correction, synced in milliseconds', { group: 'clock_offset', replaced: { value: -2350, source: 'web', time: 'T' } }, 'Clock correction: Replaced "-2.4 s" from the web, at T.'],
    ['hidden value', { group: 'pilot', replaced: { value: { hidden: true }, source: 'web', time: 'T' } }, 'Driver: Replaced a value hidden for now from the web, at T.'],
    ['unmatched lap', { kind: 'unmatched_lap', group: 'lap_role', lap_number: null, replaced: { value: 'in', source: 'this_mac', time: 'T' } }, 'A lap role: could not be matched to a lap after the laps were cut again. It was "In lap".'],
    ['people create refused', { kind: 'refused', group: 'create', record_type: 'kart_profile', reason: 'Too long.' }, 'The cloud refused this kart profile: Too long.'],
    ['people field refused', { kind: 'refused', group: 'height', record_type: 'driver', reason: 'Out of range.', replaced: { value: 250, source: 'this_mac' } }, 'Height: the cloud refused 250 cm. Out of range.'],
    ['people deleted elsewhere', { kind: 'deleted_elsewhere', group: 'weight', record_type: 'driver_weight' }, 'This weight reading was deleted on another device. Your change of the weight is on it.'],
  ] as const)('sentence: %s', (_name, v, expected) => {
    expect(conflictSentence(tc, conflict(v), tools)).toBe(expected);
  });

  // The values as the journal stores and syncs them, group by group.
  it.each([
    ['class by its display name', 'session', 'class', 'ok_junior', 'Class: Replaced "OK-Junior" from the web.'],
    ['session type by its display name', 'session', 'session_type', 'free_practice', 'Session type: Replaced "Practice" from the web.'],
    ['no session type', 'session', 'session_type', null, 'Session type: Replaced the automatic session type from the web.'],
    ['a track chosen by id', 'session', 'track', { track_id: 't1', track_name: null }, 'Track: Replaced "Lonato" from the web.'],
    ['a track named by hand', 'session', 'track', { track_id: null, track_name: 'Back yard' }, 'Track: Replaced "Back yard" from the web.'],
    ['an unknown track id', 'session', 'track', { track_id: 't9', track_name: null }, 'Track: Replaced a track chosen by hand from the web.'],
    ['the automatic track', 'session', 'track', null, 'Track: Replaced the automatic track from the web.'],
    ['a map correction', 'session', 'gps_offset', { lat: 0.00002, lon: 0 }, 'Map correction: Replaced a map correction from the web.'],
    ['no map correction', 'session', 'gps_offset', { lat: 0, lon: 0 }, 'Map correction: Replaced no map correction from the web.'],
    ['the clock correction', 'session', 'clock_offset', 1500, 'Clock correction: Replaced "1.5 s" from the web.'],
    ['no clock correction', 'session', 'clock_offset', null, 'Clock correction: Replaced no clock correction from the web.'],
    ['a lap role', 'session', 'lap_role', 'out_lap', 'Lap 2 role: Replaced "Out lap" from the web.'],
    ['the trash', 'session', 'deleted', false, 'Trash: Replaced not in the trash from the web.'],
    ['weather', 'session', 'weather', 'wet', 'Weather: Replaced Wet from the web.'],
    ['set-up tyres by their filled parts', 'session', 'setup_tires', { tire_compound: 'Prime', tire_compound_class: null, tire_make: 'MG', tire_sessions: 3, tire_set_id: null }, 'setup_tires: Replaced "Prime, MG, 3" from the web.'],
    ["a driver's name by its parts", 'driver', 'name', { first_name: 'Ana', middle_names: null, last_name: 'Ruiz' }, 'Name: Replaced "Ana Ruiz" from the web.'],
    ['a height in centimetres', 'driver', 'height_cm', 172, 'Height: Replaced 172 cm from the web.'],
    ['a date of birth in the display format', 'driver', 'date_of_birth', '2010-04-02', 'Date of birth: Replaced day 2010-04-02 from the web.'],
    ['no nationalities', 'driver', 'nationalities', null, 'Nationalities: Replaced empty from the web.'],
    ['nationalities by country name', 'driver', 'nationalities', ['ES', 'IT'], 'Nationalities: Replaced Spain · Italy from the web.'],
    ['an age group by its name', 'driver', 'age_group', { age_group: 'under_14', guardian_confirmed: true }, 'Age group: Replaced "Under 14" from the web.'],
    ['the automatic short name', 'driver', 'short_name', null, 'Short name: Replaced the automatic code from the web.'],
    ['a weight in kilograms', 'driver_weight', 'weight_kg', 72.35, 'Weight: Replaced 72.35 kg from the web.'],
    ['kart tyres by their filled parts', 'kart_profile', 'tires', { make: 'Vega', compound: '', size: null }, 'Tyres: Replaced Vega from the web.'],
    ['a chassis year', 'kart_profile', 'chassis_year', 2022, 'Chassis year: Replaced "2022" from the web.'],
  ] as const)('journal value: %s', (_name, recordType, group, value, expected) => {
    const c = conflict({ group, lap_number: 2, record_type: recordType === 'session' ? null : recordType, replaced: { value, source: 'web', time: null } });
    expect(conflictSentence(tc, c, { ...tools, names: { t1: 'Lonato' } })).toBe(expected);
  });

  it('collects the track ids of track values', () => {
    const list = [conflict({ group: 'track', kept: { value: { track_id: 't1', track_name: null }, source: 'web' }, replaced: { value: { track_id: null, track_name: 'X' }, source: 'web' } })];
    expect(referencedIds(list).tracks).toEqual(['t1']);
  });

  it.each([
    ['a known driver by name', 'driver', 'd1', '"Ana"'],
    ['a driver that answered 404', 'driver', 'd2', 'a driver this computer has not downloaded yet'],
    ['a driver not read', 'driver', 'd3', 'a driver'],
    ['no driver', 'driver', '', 'No driver'],
    ['a kart that answered 404', 'kart_profile', 'k1', 'a kart profile this computer has not downloaded yet'],
  ] as const)('referenced name: %s', (_name, group, value, shown) => {
    const names = { d1: 'Ana', d2: null, k1: null };
    const c = conflict({ group, replaced: { value, source: 'web', time: null } });
    const label = group === 'driver' ? 'Driver' : 'Kart profile';
    expect(conflictSentence(tc, c, { ...tools, names })).toBe(`${label}: Replaced ${shown} from the web.`);
  });

  it('collects the driver and kart ids the values refer to, once each', () => {
    const list = [
      conflict({ group: 'driver', kept: { value: 'd1', source: 'web' }, replaced: { value: 'd2', source: 'web' } }),
      conflict({ group: 'driver', replaced: { value: 'd1', source: 'web' } }),
      conflict({ group: 'kart_profile', replaced: { value: 'k1', source: 'web' } }),
      conflict({ group: 'label', replaced: { value: 'd9', source: 'web' } }),
    ];
    expect(referencedIds(list)).toEqual({ drivers: ['d1', 'd2'], karts: ['k1'], tracks: [] });
  });

  it('says this Mac on macOS', () => {
    expect(conflictSentence(tc, conflict({ replaced: { value: 'B', source: 'this_mac', time: null } }), { ...tools, onMac: true })).toBe('Label: Replaced "B" from this Mac.');
  });

  it.each([
    ['refused dismisses', { kind: 'refused' }, { kind: 'dismiss' }],
    ['unmatched lap links to the session', { kind: 'unmatched_lap', session_id: 's 1' }, { kind: 'chooseLap', href: '#/sessions/s%201' }],
    ['a quoted value is named', {}, { kind: 'restore', value: '"B"' }],
    ['a described value is not', { group: 'deleted', replaced: { value: true, source: 'web' } }, { kind: 'restore', value: null }],
    ["a person's value as its sentence shows it", { record_type: 'driver', group: 'name', replaced: { value: { first_name: 'Ana', middle_names: null, last_name: 'Ruiz' }, source: 'this_mac' } }, { kind: 'restore', value: '"Ana Ruiz"' }],
    ['nationalities are not quoted', { record_type: 'driver', group: 'nationalities', replaced: { value: ['ES'], source: 'this_mac' } }, { kind: 'restore', value: null }],
  ] as const)('action: %s', (_name, v, expected) => {
    expect(conflictAction(tc, conflict(v))).toEqual(expected);
  });

  it.each([
    ['titled', { record_type: 'driver', record_title: 'Ana' }, 'Ana'],
    ['untitled kart', { record_type: 'kart_profile', record_title: null }, 'A kart profile'],
    ['weight date in the display format', { record_type: 'driver_weight', record_title: 'Ana, 2026-03-01' }, 'Ana, day 2026-03-01'],
  ] as const)('people title: %s', (_name, v, expected) => {
    expect(peopleTitle(tc, conflict(v), tools.formatDay)).toBe(expected);
  });

  it.each([
    ['an hour back', -3_600_000, 'weekday'],
    ['five days back', -5 * 86_400_000, 'weekday'],
    ['seven days back', -7 * 86_400_000, 'date'],
    ['half a day ahead', 43_200_000, 'weekday'],
    ['two days ahead', 2 * 86_400_000, 'date'],
  ] as const)('time shown by %s', (_name, offset, kind) => {
    const now = Date.parse('2026-06-10T12:00:00Z');
    expect(whenKind(new Date(now + offset).toISOString(), now)).toBe(kind);
  });
});

function candidate(v: Record<string, unknown> = {}): ReviewCandidate {
  const [c] = readCandidates([
    {
      session_id: 's1',
      existing_session_id: 'cloud1',
      track_name: 'Lonato',
      session_date: '2026-05-01',
      pilot: 'Ana',
      device_id: 'MC-1',
      existing_device_id: 'MC-2',
      original_filename: 'a.xrk',
      existing_device_filename: 'b.xrk',
      device_start: '2026-05-01T10:00:00',
      duration_secs: 90,
      local_lap_count: 7,
      best_lap_ms: 61234,
      ...v,
    },
  ]);
  if (!c) throw new Error('unreadable candidate');
  return c;
}

const fmt = { instant: (iso: string) => iso, lapTime: (ms: number) => `${ms} ms` };
const ready = readFacts({ import_status: 'ready', driver: 'Bea', original_filename: 'c.xrk', device_start: '2026-05-01T10:00:05', duration_secs: 10, lap_count: 8, best_lap_ms: 60000 });

function cells(c: ReviewCandidate, state: ReturnType<typeof factsState>) {
  return Object.fromEntries(cardRows(c, state, fmt).map((r) => [r.key, [r.here, r.cloud].map((x) => (x.kind === 'text' ? x.text : x.kind))]));
}

describe('cloud: needs a check', () => {
  it.each([
    ['not a list', { sessions: [] }],
    ['null', null],
  ] as const)('an unreadable candidates answer (%s) counts as empty', (_name, answer) => {
    expect(readCandidates(answer)).toEqual([]);
  });

  it.each([
    ['everything', {}, 'The cloud holds a session that may be this one.'],
    ['track, date and match', { existing_track_name: 'Adria', existing_session_date: '2026-05-02', confidence: 0.876 }, 'The cloud holds a session at Adria on day 2026-05-02 that may be this one. Match 88 %.'],
    ['a zero match still shows', { confidence: 0 }, 'The cloud holds a session that may be this one. Match 0 %.'],
  ] as const)('headline: %s', (_name, v, expected) => {
    expect(reviewHeadline(tc, candidate(v), (iso) => `day ${iso}`)).toBe(expected);
  });

  it('shows the local side and the cloud side from ready facts, times read as UTC', () => {
    expect(cells(candidate(), { kind: 'facts', facts: ready })).toEqual({
      driver: ['Ana', 'Bea'],
      device: ['MC-1', 'MC-2'],
      file: ['a.xrk', 'c.xrk'],
      start: ['2026-05-01T10:00:00.000Z', '2026-05-01T10:00:05.000Z'],
      end: ['2026-05-01T10:01:30.000Z', '2026-05-01T10:00:15.000Z'],
      laps: ['7', '8'],
      best: ['61234 ms', '60000 ms'],
    });
  });

  it.each([
    ['loading', { kind: 'loading' }, ['loading', 'MC-2', 'loading', 'loading', 'loading', 'loading', 'loading']],
    ['facts not ready', { kind: 'facts', facts: { ...ready, import_status: 'processing' } }, ['none', 'MC-2', 'b.xrk', 'none', 'none', 'none', 'none']],
    ['read failed', { kind: 'error', error: 'x' }, ['none', 'MC-2', 'b.xrk', 'none', 'none', 'none', 'none']],
  ] as const)('cloud cells when %s', (_name, state, expected) => {
    expect(cardRows(candidate(), state, fmt).map((r) => (r.cloud.kind === 'text' ? r.cloud.text : r.cloud.kind))).toEqual(expected);
  });

  it('shows "-" for missing local values and a start that is no time', () => {
    const c = cells(candidate({ pilot: null, device_id: '', device_start: 'garbage', duration_secs: null, best_lap_ms: null }), { kind: 'none' });
    expect([c.driver?.[0], c.device?.[0], c.start?.[0], c.end?.[0], c.best?.[0]]).toEqual(['none', 'none', 'none', 'none', 'none']);
  });

  it.each([
    ['ready', { kind: 'facts', facts: ready }, []],
    ['failed import', { kind: 'facts', facts: { ...ready, import_status: 'failed' } }, [{ key: 'notImported' }]],
    ['still reading', { kind: 'facts', facts: { ...ready, import_status: 'processing' } }, [{ key: 'stillReading' }]],
    ['read failure', { kind: 'error', error: 'The cloud did not answer.' }, [{ key: 'error', text: 'The cloud did not answer.' }]],
    ['expired sign-in is not shown', { kind: 'error', error: 'Your sign-in expired. Sign in again.' }, []],
    ['loading', { kind: 'loading' }, []],
  ] as const)('notes when %s', (_name, state, expected) => {
    expect(reviewNotes(state)).toEqual(expected);
  });

  it('reads each cloud session once per epoch and drops answers of an older epoch', () => {
    const two = [candidate(), candidate({ session_id: 's2' }), candidate({ session_id: 's3', existing_session_id: 'cloud3' })];
    const first = startReads(emptyReviewStore, two);
    expect(first.ids).toEqual(['cloud1', 'cloud3']);
    expect(startReads(first.store, two).ids).toEqual([]);
    expect(factsState(first.store, two[0]!).kind).toBe('loading');

    const stale = first.store.epoch;
    const next = newEpoch(first.store);
    expect(factsArrived(next, stale, 'cloud1', { facts: ready })).toBe(next);
    expect(factsState(next, two[0]!).kind).toBe('none');

    const again = startReads(next, two);
    const done = factsArrived(again.store, again.store.epoch, 'cloud1', { facts: ready });
    expect(factsState(done, two[1]!)).toEqual({ kind: 'facts', facts: ready });
    const failed = factsArrived(done, done.epoch, 'cloud3', { error: 'gone' });
    expect(factsState(failed, two[2]!)).toEqual({ kind: 'error', error: 'gone' });
    expect(startReads(failed, two).ids).toEqual([]);
  });

  it('a candidate without a cloud id reads nothing', () => {
    const c = candidate({ existing_session_id: null });
    expect(startReads(emptyReviewStore, [c]).ids).toEqual([]);
    expect(factsState(emptyReviewStore, c)).toEqual({ kind: 'none' });
  });

  it.each([
    ['uploaded', { result: 'uploaded' }, 'The session is now in the cloud.'],
    ['duplicate', { result: 'duplicate' }, 'The session is now in the cloud.'],
    ['needs review', { result: 'needs_review' }, 'The cloud still asks for a check.'],
    ['failed with error', { result: 'failed', error: 'Too big.' }, 'The upload failed: Too big.'],
    ['failed without error', { result: 'failed', error: null }, 'The upload failed: unknown error'],
    ['unreadable', 'nope', 'The upload failed: unknown error'],
  ] as const)('decision answer: %s', (_name, answer, expected) => {
    expect(resolveMessage(tc, answer)).toBe(expected);
  });
});

describe("the cloud's sentences on the page", () => {
  it.each([
    ['en', 'This computer cannot reach the cloud.', 'This computer cannot reach the cloud.'],
    ['es', 'This computer cannot reach the cloud.', 'Este ordenador no puede conectar con la nube.'],
    ['es', ' The cloud did not answer in time. Try again later. ', 'La nube no respondió a tiempo. Inténtalo más tarde.'],
    ['es', 'This computer cannot reach the cloud. Try again when it is online.', 'Este ordenador no puede conectar con la nube. Inténtalo de nuevo cuando tenga conexión.'],
    ['es', 'Invalid email or password', 'Invalid email or password'],
  ] as const)('in %s words "%s" as the page shows it', (language, sent, shown) => {
    setCurrentLanguage(language);
    try {
      expect(cloudSentence(sent)).toBe(shown);
    } finally {
      setCurrentLanguage('en');
    }
  });
});
