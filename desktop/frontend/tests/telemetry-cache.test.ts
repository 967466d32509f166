import { afterEach, describe, expect, it } from 'vitest';
import { ApiClient, type ApiEnvironment } from '../src/lib/backend/api-client';
import { invoke } from '../src/lib/backend/commands';
import { TelemetryCache, telemetryCache } from '../src/lib/backend/telemetry-cache';
import { setTransport, type Transport } from '../src/lib/backend/transport';

const A = '00000000-0000-4000-8000-00000000000a';
const B = '00000000-0000-4000-8000-00000000000b';
const answer = (n: number) => ({ laps: [], data: Array.from({ length: n }, (_, i) => ({ elapsed_s: i, lap_number: 1 })) });

function counting(cache: TelemetryCache) {
  const loads: string[] = [];
  const read = (session: string, query?: Record<string, unknown>, body: unknown = answer(3)) =>
    cache.read(session, query, () => {
      loads.push(session);
      return Promise.resolve(body);
    });
  return { loads, read };
}

afterEach(() => {
  telemetryCache.dropAll();
  setTransport(null);
});

describe('the kept whole-session telemetry', () => {
  it('answers a second read of the same session and question without loading again', async () => {
    const { loads, read } = counting(new TelemetryCache());
    const first = await read(A, { roles: 'all' });
    expect(await read(A, { roles: 'all' })).toBe(first);
    // The order of the question's fields does not matter; what it asks does.
    await read(A, { b: 1, a: 2 });
    await read(A, { a: 2, b: 1 });
    await read(A, { roles: 'all', from_s: '1.000' });
    await read(B, { roles: 'all' });
    expect(loads).toEqual([A, A, A, B]);
  });

  it('keeps neither a failed read nor an answer without samples', async () => {
    const cache = new TelemetryCache();
    const { loads, read } = counting(cache);
    await read(A, {}, answer(0));
    await read(A, {}, null);
    await expect(cache.read(A, {}, () => (loads.push(A), Promise.reject(new Error('Failed to load telemetry'))))).rejects.toThrow();
    await read(A, {});
    await read(A, {});
    expect(loads).toEqual([A, A, A, A]);
  });

  it('holds few answers and lets the least recently read go first', async () => {
    const { loads, read } = counting(new TelemetryCache(2));
    await read(A);
    await read(B);
    await read(A);
    await read('c');
    await read(A);
    await read(B);
    expect(loads).toEqual([A, B, 'c', B]);
  });

  it.each([
    // [the write's route, whether A's answer goes, whether B's answer goes]
    [`/sessions/${A}/laps/l1/type`, true, false],
    [`/sessions/${A}/track`, true, false],
    [`/sessions/${A}/retry-import`, true, false],
    [`/sessions/${A}/restore`, true, false],
    [`/sessions/${A}`, true, false],
    ['/sessions/bulk-assign-driver', true, true],
    ['/sessions/trash/empty', true, true],
    ['/drivers/d1', true, true],
  ])('a write to %s drops the answers it may change', (route, dropsA, dropsB) => {
    const cache = new TelemetryCache();
    const { read } = counting(cache);
    void read(A);
    void read(B);
    cache.wrote(route);
    expect(cache.size).toBe(2 - Number(dropsA) - Number(dropsB));
  });
});

describe('the program drops the kept telemetry', () => {
  function client() {
    const methods: string[] = [];
    const env: ApiEnvironment = {
      fetch: async (_url, init) => {
        methods.push(init.method ?? 'GET');
        // The kept answer is already gone while the write is on its way.
        expect(telemetryCache.size).toBe(init.method === 'GET' ? 1 : 0);
        return new Response('{}', { status: 200 });
      },
      base: () => 'api://localhost/api/v1',
      headers: () => ({}),
      now: () => 0,
      sleep: async () => {},
      debug: () => false,
      log: () => {},
    };
    return { api: new ApiClient(env), methods };
  }

  it('on a write of the session through the local API, not on a read', async () => {
    const { api, methods } = client();
    void telemetryCache.read(A, { roles: 'all' }, () => Promise.resolve(answer(2)));
    await api.getSession(A);
    expect(telemetryCache.size).toBe(1);
    await api.setLapType(A, 'l1', 'outlap');
    expect(telemetryCache.size).toBe(0);
    expect(methods).toEqual(['GET', 'PATCH']);
  });

  it('on a command that can change any session, not on one that reads', async () => {
    const ran: string[] = [];
    setTransport({ invoke: async (cmd: string) => (ran.push(cmd), null) } as unknown as Transport);
    void telemetryCache.read(A, {}, () => Promise.resolve(answer(2)));
    await invoke('session_video_statuses');
    expect(telemetryCache.size).toBe(1);
    await invoke('import_paths', { files: ['/x.xrk'] });
    expect(telemetryCache.size).toBe(0);
    void telemetryCache.read(A, {}, () => Promise.resolve(answer(2)));
    await invoke('save_gate', {});
    expect(telemetryCache.size).toBe(0);
    expect(ran).toEqual(['session_video_statuses', 'import_paths', 'save_gate']);
  });
});
