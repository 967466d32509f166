import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  ApiClient,
  ReadCache,
  apiBaseFrom,
  buildUrl,
  currentApiBase,
  retryDelayMs,
  sessionListQuery,
  type ApiEnvironment,
} from '../src/lib/backend/api-client';
import { ApiStatusError, LabelSaveError, ReplayVideoUnavailableError, SessionChangedError, SessionNotFoundError } from '../src/lib/backend/errors';

function response(status: number, body = '', headers: Record<string, string> = {}): Response {
  return new Response(status === 204 ? null : body, { status, headers });
}

function client(answers: Array<Response | (() => Response)>, debug = false) {
  const calls: Array<{ url: string; init: RequestInit }> = [];
  const logs: string[] = [];
  const sleeps: number[] = [];
  let now = 1_000_000;
  const env: ApiEnvironment = {
    fetch: async (url, init) => {
      calls.push({ url, init });
      const next = answers.shift();
      if (!next) throw new Error('no answer left');
      return typeof next === 'function' ? next() : next;
    },
    base: () => 'api://localhost/api/v1',
    headers: () => ({}),
    now: () => (now += 5),
    sleep: async (ms) => {
      sleeps.push(ms);
    },
    debug: () => debug,
    log: (line) => logs.push(line),
  };
  return { api: new ApiClient(env), calls, logs, sleeps };
}

const JSON_TYPE = { 'Content-Type': 'application/json' };

describe('addresses', () => {
  it('computes the base from the scheme root', () => {
    expect(apiBaseFrom('api://localhost/')).toBe('api://localhost/api/v1');
    expect(apiBaseFrom('http://127.0.0.1:4321')).toBe('http://127.0.0.1:4321/api/v1');
  });

  it('uses relative paths without a base global', () => {
    expect(currentApiBase()).toBe('/api/v1');
  });

  it('adds a query only when it is not empty', () => {
    expect(buildUrl('/api/v1', '/sessions')).toBe('/api/v1/sessions');
    expect(buildUrl('/api/v1', '/tracks', { q: 'la conca', limit: 5, none: undefined })).toBe('/api/v1/tracks?q=la+conca&limit=5');
  });

  it('builds the session list query', () => {
    expect(
      sessionListQuery({ sort_by: 'date', group_by: 'day', track: '', drivers: ['a', 'b'], classes: [], page: 2, include_archived: false, kart: null }),
    ).toEqual({ sort_by: 'date', drivers: 'a,b', page: 2, include_archived: false });
    expect(sessionListQuery({ group_by: 'driver' })).toEqual({ group_by: 'driver' });
  });
});

describe('retries', () => {
  it('waits by Retry-After seconds or date, else backs off', () => {
    expect(retryDelayMs('2', 0, 0)).toBe(2000);
    expect(retryDelayMs('Thu, 01 Jan 1970 00:00:03 GMT', 0, 1000)).toBe(2000);
    expect(retryDelayMs('Thu, 01 Jan 1970 00:00:03 GMT', 0, 9000)).toBe(0);
    expect([0, 1, 2, 3].map((a) => retryDelayMs(null, a, 0))).toEqual([400, 800, 1600, 2000]);
  });

  it('retries a 429 without JSON three times, then answers it', async () => {
    const { api, calls, logs, sleeps } = client([response(429), response(429, '', { 'Retry-After': '1' }), response(429), response(429)]);
    const r = await api.request('/dashboard');
    expect(r.status).toBe(429);
    expect(calls).toHaveLength(4);
    expect(sleeps).toEqual([400, 1000, 1600]);
    expect(logs[0]).toBe('GET api://localhost/api/v1/dashboard rate-limited; retry 1/3 in 400ms');
  });

  it('does not retry a 429 with a JSON body, nor when retries are off', async () => {
    const a = client([response(429, '{"error":"slow down"}', JSON_TYPE)]);
    expect((await a.api.request('/dashboard')).status).toBe(429);
    expect(a.calls).toHaveLength(1);
    const b = client([response(429)]);
    expect((await b.api.request('/dashboard', { retry: false })).status).toBe(429);
    expect(b.calls).toHaveLength(1);
  });

  it('logs answers when debugging', async () => {
    const { api, logs } = client([response(200, '{}')], true);
    await api.request('/dashboard');
    expect(logs).toEqual(['[api] GET api://localhost/api/v1/dashboard → 200 (5ms)']);
  });
});

describe('requests and failures', () => {
  it('sends the local identity and JSON bodies', async () => {
    const { api, calls } = client([response(200, '{"ok":true}')]);
    await api.json('/drivers', 'Failed', { method: 'POST', body: { name: 'Ana' } });
    expect(calls[0]!.init.method).toBe('POST');
    expect(calls[0]!.init.headers).toEqual({ Authorization: 'Bearer local', 'Content-Type': 'application/json' });
    expect(calls[0]!.init.body).toBe('{"name":"Ana"}');
  });

  it('fails a 401 as an expired session', async () => {
    const { api } = client([response(401)]);
    await expect(api.json('/dashboard', 'x')).rejects.toEqual(new ApiStatusError('Session expired', 401));
  });

  it('reads error bodies into coded errors', async () => {
    const { api } = client([response(422, '{"error":"Name taken","code":"duplicate","field":""}')]);
    await expect(api.jsonWithCode('/drivers', 'Failed to create driver')).rejects.toMatchObject({
      name: 'ApiCodeError',
      message: 'Name taken',
      status: 422,
      code: 'duplicate',
      field: undefined,
    });
  });

  it('fails the session list with the answer’s own sentence, which the sessions screen shows', async () => {
    const { api } = client([response(500, '{"error":"Operation failed"}', JSON_TYPE), response(500, 'not json')]);
    await expect(api.listSessions({})).rejects.toMatchObject({ message: 'Operation failed', status: 500 });
    await expect(api.listSessions({})).rejects.toMatchObject({ message: 'Failed to fetch sessions', status: 500 });
  });

  it('gives a not-served route the request’s own failure', async () => {
    const { api } = client([response(501, '{"error":"Editing is not available on this computer yet."}')]);
    await expect(api.json('/tracks/1/settings', 'Failed to update track', { method: 'PATCH', body: {} })).rejects.toThrow('Failed to update track');
  });

  it('tells a changed session apart when deleting', async () => {
    const withSentence = client([response(409, '{"error":"Changed on another computer."}')]);
    await expect(withSentence.api.deleteSession('s1', 4)).rejects.toEqual(new SessionChangedError('Changed on another computer.'));
    expect(withSentence.calls[0]!.url).toBe('api://localhost/api/v1/sessions/s1?base_revision=4');
    const without = client([response(409, 'not json')]);
    await expect(without.api.deleteSession('s1')).rejects.toThrow(
      'This session was changed after you opened it. Reload to see the change, then delete again.',
    );
    const gone = client([response(404)]);
    await expect(gone.api.getSession('s9')).rejects.toBeInstanceOf(SessionNotFoundError);
  });

  it('reads a session video: no video, or why it cannot play', async () => {
    const none = client([response(404, '{"error":"no video"}')]);
    expect(await none.api.sessionVideo('s1')).toBeNull();
    const away = client([response(404, '{"reason":"not_on_computer"}')]);
    await expect(away.api.sessionVideo('s1')).rejects.toMatchObject({ reason: 'not_on_computer', status: 404 });
    const odd = client([response(409, '{"reason":"cosmic_rays"}')]);
    await expect(odd.api.sessionVideo('s1')).rejects.toEqual(expect.any(ReplayVideoUnavailableError));
    await expect(client([response(409, '{"reason":"cosmic_rays"}')]).api.sessionVideo('s1')).rejects.toMatchObject({ reason: 'failed' });
  });
});

describe('label writes', () => {
  it('accepts an empty answer and answers the stored label otherwise', async () => {
    expect(await client([response(200, '')]).api.saveSessionLabel('s1', 'Wet')).toBeUndefined();
    expect(await client([response(200, '{"label":"Wet"}')]).api.saveSessionLabel('s1', ' Wet')).toBe('Wet');
  });

  it('refuses an answer that is not JSON', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(client([response(200, '<html>')]).api.saveSessionLabel('s1', 'Wet')).rejects.toBeInstanceOf(LabelSaveError);
    expect(err).toHaveBeenCalledWith('The label write answered a body that is not JSON.');
    err.mockRestore();
  });

  it('maps the server’s refusals', async () => {
    await expect(client([response(422, '{"error":" A label has at most 40 characters. "}')]).api.saveSessionLabel('s1', 'x')).rejects.toMatchObject({
      refusal: 'tooLong',
    });
    await expect(client([response(422, '{"error":"a label cannot hold line breaks or tabs."}')]).api.saveSessionLabel('s1', 'x')).rejects.toMatchObject({
      refusal: 'control',
    });
    await expect(client([response(500, '')]).api.saveSessionLabel('s1', 'x')).rejects.toMatchObject({ refusal: null, message: '' });
  });
});

describe('caches', () => {
  it('shares one drivers read between callers until a change', async () => {
    const { api, calls } = client([response(200, '[{"id":"d1","name":"Ana"}]'), response(200, '[]')]);
    const [a, b] = await Promise.all([api.listDrivers(), api.listDrivers()]);
    expect(a).toBe(b);
    expect(calls).toHaveLength(1);
    api.forgetDrivers();
    expect(await api.listDrivers()).toEqual([]);
    expect(calls).toHaveLength(2);
  });

  it('forgets a failed drivers read', async () => {
    const { api, calls } = client([response(500), response(200, '[]')]);
    await expect(api.listDrivers()).rejects.toThrow('Failed to fetch drivers');
    expect(await api.listDrivers()).toEqual([]);
    expect(calls).toHaveLength(2);
  });

  it('keeps at most 40 reads, drops failures and whole scopes', async () => {
    const cache = new ReadCache();
    let loads = 0;
    const load = () => {
      loads++;
      return Promise.resolve(loads);
    };
    for (let i = 0; i < 41; i++) await cache.read('s1', `k${i}`, load);
    expect(cache.size).toBe(40);
    await cache.read('s1', 'k0', load);
    expect(loads).toBe(42);
    await cache.read('s1', 'k40', load);
    expect(loads).toBe(42);

    await expect(cache.read('t1', 'bad', () => Promise.reject(new Error('x')))).rejects.toThrow();
    await cache.read('t1', 'bad', load);
    expect(loads).toBe(43);

    cache.dropScope('s1');
    expect(cache.size).toBe(1);
  });
});

afterEach(() => {
  vi.restoreAllMocks();
});
