import { afterEach, describe, expect, it, vi } from 'vitest';
import { chatFailureText, desktopChatTransport } from '../src/lib/backend/assistant-transport';
import { holdRegistration } from '../src/lib/backend/commands';
import { SseReader, readSse, type SseEvent } from '../src/lib/backend/sse';
import { newerCompat, readServerCompat } from '../src/lib/backend/status';
import bridgeHeader from '../../src/gtk_shell/bridge_script.hpp?raw';
import { Channel, createTransport, decodePayload, detectPlatform, failureText, setTransport, type Transport } from '../src/lib/backend/transport';

// The shell's own bridge script, run over a fake message handler: the tests below speak to
// exactly what the program injects into its pages.
const bridgeSource = bridgeHeader.slice(bridgeHeader.indexOf('R"JS(') + 5, bridgeHeader.indexOf(')JS"'));

interface ShellWindow {
  __VELMORA__: { __event(name: string, payload: unknown): void; __channel(id: number, message: unknown): boolean };
}

function fakeWebView(protocol = 'velmora:') {
  const posted: Array<{ message: Record<string, unknown>; answer(ok: boolean, value: unknown): void }> = [];
  const win = {
    location: { protocol, origin: 'velmora://localhost', search: '' },
    navigator: { userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', platform: 'Linux x86_64' },
    webkit: {
      messageHandlers: {
        ipc: {
          postMessage: (text: string) =>
            new Promise<string>((resolve) => {
              posted.push({ message: JSON.parse(text), answer: (ok, value) => resolve(JSON.stringify({ ok, value })) });
            }),
        },
      },
    },
  };
  new Function('window', bridgeSource)(win);
  const shell = win as unknown as ShellWindow;
  return { win, shell, posted, t: createTransport(win as unknown as Window) };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('web view transport over the shell bridge', () => {
  it('invokes commands and resolves with the answer', async () => {
    const { posted, t } = fakeWebView();
    expect(t.kind).toBe('webview');
    expect(t.platform).toBe('linux');
    const call = t.invoke('import_paths', { files: ['/a.xrk'], driverName: null });
    expect(posted[0]!.message).toEqual({ cmd: 'import_paths', args: { files: ['/a.xrk'], driverName: null } });
    posted[0]!.answer(true, [{ outcome: 'imported' }]);
    await expect(call).resolves.toEqual([{ outcome: 'imported' }]);
  });

  it('rejects with the back end’s sentence', async () => {
    const { posted, t } = fakeWebView();
    const call = t.invoke('cloud_sign_out');
    expect(posted[0]!.message.cmd).toBe('cloud_sign_out');
    posted[0]!.answer(false, 'Sign in to the cloud first.');
    await expect(call).rejects.toBe('Sign in to the cloud first.');
  });

  it('rejects with a sentence when the message handler fails', async () => {
    const { win, t } = fakeWebView();
    win.webkit.messageHandlers.ipc.postMessage = () => Promise.reject(new Error('the handler is gone'));
    await expect(t.invoke('library_info')).rejects.toBe('the handler is gone');
  });

  it('rejects when the shell interface is missing', async () => {
    const win = {
      location: { protocol: 'velmora:', origin: 'velmora://localhost', search: '' },
      navigator: { userAgent: '', platform: '' },
    } as unknown as Window;
    const t = createTransport(win);
    expect(t.kind).toBe('webview');
    await expect(t.invoke('library_info')).rejects.toMatch(/not available/);
  });

  it('hands events to their listeners until released', async () => {
    const { shell, t } = fakeWebView();
    const seen: unknown[] = [];
    const release = await t.listen('cloud-status', (p) => seen.push(p));
    shell.__VELMORA__.__event('cloud-status', { state: 'online' });
    shell.__VELMORA__.__event('video-drive-status', {});
    release();
    shell.__VELMORA__.__event('cloud-status', { state: 'offline' });
    expect(seen).toEqual([{ state: 'online' }]);
  });

  it('carries channels as their id and delivers their messages until closed', async () => {
    const { shell, posted, t } = fakeWebView();
    const got: unknown[] = [];
    const ch = t.channel((m) => got.push(m));
    void t.invoke('assistant_chat', { requestId: 'chat-1', onEvent: ch });
    await flush();
    expect((posted[0]!.message.args as { onEvent: unknown }).onEvent).toBe(`__CHANNEL__:${ch.id}`);
    expect(shell.__VELMORA__.__channel(ch.id, { kind: 'end' })).toBe(true);
    ch.close();
    expect(shell.__VELMORA__.__channel(ch.id, { kind: 'end' })).toBe(false);
    expect(got).toEqual([{ kind: 'end' }]);
  });

  it('sends window actions as shell operations and builds scheme URLs', () => {
    const { posted, t } = fakeWebView();
    void t.window('start_dragging');
    expect(posted[0]!.message.cmd).toBe('shell:window.start_dragging');
    expect(t.schemeUrl('api', '')).toBe('api://localhost/');
    expect(t.schemeUrl('media', '/home/ana/Videos/GX010042 (1).MP4')).toBe('media://localhost/%2Fhome%2Fana%2FVideos%2FGX010042%20(1).MP4');
  });

  it('picks the test server binding from an http page', () => {
    const win = {
      location: { protocol: 'http:', origin: 'http://127.0.0.1:5005', search: '?token=abc' },
      navigator: { userAgent: '', platform: '' },
    } as unknown as Window;
    const t = createTransport(win);
    expect(t.kind).toBe('http');
    expect(t.schemeUrl('api', '')).toBe('http://127.0.0.1:5005/');
    expect(t.schemeUrl('media', '/v/a b.mp4')).toBe('http://127.0.0.1:5005/media/%2Fv%2Fa%20b.mp4?token=abc');
    expect(t.apiHeaders()).toEqual({ 'X-Velmora-Token': 'abc' });
  });

  it('decodes payloads and failures', () => {
    expect(decodePayload('{"a":1}')).toEqual({ a: 1 });
    expect(decodePayload('')).toBeNull();
    expect(decodePayload('not json')).toBe('not json');
    expect(decodePayload({ a: 1 })).toEqual({ a: 1 });
    expect(failureText('{"error":"No library."}')).toBe('No library.');
    expect(failureText('plain words')).toBe('plain words');
    expect(detectPlatform('Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'MacIntel')).toBe('macos');
    expect(detectPlatform('', 'Win32')).toBe('windows');
  });
});

describe('event registrations', () => {
  it('releases a registration that resolves after its screen has gone', async () => {
    const release = vi.fn();
    let resolve!: (r: () => void) => void;
    const hold = holdRegistration(new Promise((r) => (resolve = r)));
    hold();
    resolve(release);
    await Promise.resolve();
    await Promise.resolve();
    expect(release).toHaveBeenCalledOnce();
  });
});

describe('server-sent events', () => {
  const bytes = (s: string) => new TextEncoder().encode(s);

  it('reads events across chunks, also inside a character', () => {
    const r = new SseReader();
    const all = bytes('data: {"type":"text","text":"¡Hola"}\n\ndata: {}\n\ndata: oops\n\n');
    const cut = all.indexOf(0xc2) + 1;
    const events = [...r.push(all.slice(0, cut)), ...r.push(all.slice(cut)), ...r.end()];
    expect(events).toEqual([{ type: 'data', value: { type: 'text', text: '¡Hola' } }, { type: 'done' }]);
  });

  it('reports done at once and errors with their message', () => {
    const r = new SseReader();
    expect(r.push(bytes('event: error\r\ndata: {"message":"Quota used up."}\r\n\r\nevent: error\ndata: nope\n\nevent: done\n'))).toEqual([
      { type: 'error', message: 'Quota used up.' },
      { type: 'error', message: 'The assistant failed.' },
      { type: 'done' },
    ]);
  });
});

describe('assistant transport', () => {
  it('names the failures of each code', () => {
    expect(chatFailureText('cloud', 'Too many requests today.')).toBe('Too many requests today.');
    expect(chatFailureText('cloud', '  ')).toBe('The assistant is not available right now.');
    expect(chatFailureText('not_synced')).toBe('Available after this session has synced to the cloud.');
    expect(chatFailureText('mystery')).toBe('The assistant is not available right now.');
  });

  function fakeShell() {
    const invokes: Array<{ cmd: string; args?: Record<string, unknown> }> = [];
    let onMessage: ((m: unknown) => void) | null = null;
    const t: Transport = {
      kind: 'webview',
      platform: 'linux',
      invoke: (cmd, args) => {
        invokes.push({ cmd, args });
        return new Promise(() => {});
      },
      listen: () => Promise.resolve(() => {}),
      channel: (h) => {
        onMessage = h;
        return new Channel(1, () => {
          onMessage = null;
        });
      },
      window: () => Promise.resolve(),
      schemeUrl: () => '',
      apiHeaders: () => ({}),
    };
    setTransport(t);
    return { invokes, send: (m: unknown) => onMessage?.(m) };
  }

  it('turns channel bytes into the reply stream and an error into an error event', async () => {
    const shell = fakeShell();
    const stream = desktopChatTransport({ messages: [{ role: 'user', content: 'Hi' }], context: null }, new AbortController().signal);
    expect(shell.invokes[0]!.cmd).toBe('assistant_chat');
    expect(shell.invokes[0]!.args!.requestId).toMatch(/^chat-\d+-\d+$/);
    const chunk = [...new TextEncoder().encode('data: {"type":"text","text":"Brake later"}\n\n')];
    shell.send({ kind: 'bytes', data: chunk });
    shell.send({ kind: 'error', code: 'no_connection' });
    shell.send({ kind: 'end' });
    const events: SseEvent[] = [];
    await readSse(stream, (e) => events.push(e));
    expect(events).toEqual([
      { type: 'data', value: { type: 'text', text: 'Brake later' } },
      { type: 'error', message: 'The assistant needs a connection.' },
      { type: 'done' },
    ]);
  });

  it('cancels once on abort and ends without an error', async () => {
    const shell = fakeShell();
    const abort = new AbortController();
    const stream = desktopChatTransport({ messages: [], context: null }, abort.signal);
    abort.abort();
    abort.abort();
    const events: SseEvent[] = [];
    await readSse(stream, (e) => events.push(e));
    expect(events).toEqual([{ type: 'done' }]);
    const cancels = shell.invokes.filter((i) => i.cmd === 'assistant_chat_cancel');
    expect(cancels).toEqual([{ cmd: 'assistant_chat_cancel', args: { requestId: shell.invokes[0]!.args!.requestId } }]);
  });
});

describe('server check records', () => {
  const good = { state: 'too_old', serverRelease: '2.17.3', minRelease: '2.18.0', minDesktop: null, revision: 3 };
  it('accepts only well-formed records', () => {
    expect(readServerCompat(good)).toEqual(good);
    expect(readServerCompat({ ...good, minRelease: 'none', serverRelease: null })).not.toBeNull();
    expect(readServerCompat({ ...good, state: 'broken' })).toBeNull();
    expect(readServerCompat({ ...good, serverRelease: '2.017.3' })).toBeNull();
    expect(readServerCompat({ ...good, minRelease: null })).toBeNull();
    expect(readServerCompat({ ...good, revision: -1 })).toBeNull();
    expect(readServerCompat({ ...good, revision: 2 ** 53 })).toBeNull();
  });

  it('keeps the record with the higher revision', () => {
    const older = readServerCompat({ ...good, revision: 1, state: 'ok' });
    const newer = readServerCompat(good);
    expect(newerCompat(newer, older)).toBe(newer);
    expect(newerCompat(older, newer)).toBe(newer);
    expect(newerCompat(newer, null)).toBe(newer);
  });
});

afterEach(() => setTransport(null));
