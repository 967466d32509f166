// How the page reaches the program. Everything the rest of the front end knows about the wire
// lives in this file, so a change of the shell's interface is a change here only.
//
// Two bindings, chosen at start from the page's location:
// - web view: the page is served on the program's own scheme ("velmora://localhost/"), and
//   the shell has put its bridge `window.__VELMORA__` in place before any script of the page
//   ran: `invoke(cmd, args)` resolves with the answer or rejects with the back end's sentence,
//   `listen(event, handler)` hands the handler `{event, payload}` and resolves with a release,
//   and `new Channel(onmessage)` travels among the arguments as "__CHANNEL__:<id>". Window
//   actions are invoked as "shell:window.<action>". The local API is
//   "api://localhost/api/v1" and media files are "media://localhost/<percent-encoded path>".
// - loopback HTTP (tests): the page is served by the test server at "http://127.0.0.1:<port>/"
//   with "?token=<token>" in its address. Commands are POST "/ipc/<cmd>" with that token as a
//   bearer; events and channel messages come from the event stream "/events?token=<token>";
//   the local API is "/api/v1" on the same origin and media is "/media/<encoded path>".

export type Platform = 'macos' | 'windows' | 'linux';
export type WindowAction = 'minimize' | 'toggle_maximize' | 'close' | 'start_dragging';
export type Scheme = 'api' | 'media';

// A channel travels inside a command's arguments as "__CHANNEL__:<id>"; the program sends
// its messages back, in order, until the page closes it.
export const CHANNEL_PREFIX = '__CHANNEL__:';

export class Channel {
  constructor(
    readonly id: number,
    private readonly closeFn: (id: number) => void,
  ) {}
  close(): void {
    this.closeFn(this.id);
  }
  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

export interface Transport {
  readonly kind: 'webview' | 'http';
  readonly platform: Platform;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  channel(onMessage: (message: unknown) => void): Channel;
  window(action: WindowAction): Promise<void>;
  // The shell's URL for a path on one of its schemes (an empty path gives the scheme's root).
  schemeUrl(scheme: Scheme, path: string): string;
  // Headers every local API request carries besides its own.
  apiHeaders(): Record<string, string>;
}

// Window actions are shell operations, not commands of the program: they travel on the
// command channel under a name no command can have, and the shell checks them against the
// page's permission set.
export function shellOperation(action: WindowAction): string {
  return `shell:window.${action}`;
}

// The program sends payloads as JSON text; a value that is not valid JSON text is taken as is,
// so a shell that hands over a plain value still works.
export function decodePayload(payload: unknown): unknown {
  if (typeof payload !== 'string') return payload ?? null;
  if (payload === '') return null;
  try {
    return JSON.parse(payload);
  } catch {
    return payload;
  }
}

// A failed command rejects with the back end's sentence, a plain string.
export function failureText(payload: unknown): string {
  const value = decodePayload(payload);
  if (typeof value === 'string') return value;
  if (value && typeof value === 'object' && typeof (value as { error?: unknown }).error === 'string') {
    return (value as { error: string }).error;
  }
  return value == null ? 'The command failed.' : JSON.stringify(value);
}

export function detectPlatform(userAgent: string, platformHint: string): Platform {
  const text = `${platformHint} ${userAgent}`;
  if (/Mac|iPhone|iPad/i.test(text)) return 'macos';
  if (/Win/i.test(text)) return 'windows';
  return 'linux';
}

class Listeners {
  private readonly byName = new Map<string, Set<(payload: unknown) => void>>();
  add(name: string, handler: (payload: unknown) => void): () => void {
    let set = this.byName.get(name);
    if (!set) this.byName.set(name, (set = new Set()));
    set.add(handler);
    return () => {
      set.delete(handler);
    };
  }
  emit(name: string, payload: unknown): void {
    for (const handler of [...(this.byName.get(name) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }
}

class Channels {
  private next = 1;
  private readonly open = new Map<number, (message: unknown) => void>();
  create(onMessage: (message: unknown) => void): Channel {
    const id = this.next++;
    this.open.set(id, onMessage);
    return new Channel(id, (closed) => this.open.delete(closed));
  }
  deliver(id: unknown, message: unknown): boolean {
    const handler = this.open.get(Number(id));
    if (!handler) return false;
    handler(message);
    return true;
  }
}

// The shell's bridge, as it injects it into its own pages.
interface Bridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): Promise<() => void>;
  Channel: new (onmessage: (message: unknown) => void) => { readonly id: number; close(): void };
}

interface BridgeWindow {
  __VELMORA__?: Bridge;
}

export const APP_PROTOCOL = 'velmora:';
const NO_SHELL = 'The program’s command channel is not available.';

// A rejection of the bridge as the sentence it carries.
function rejectionText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return failureText(error);
}

function webViewTransport(win: BridgeWindow & Window, platform: Platform): Transport {
  const bridge = (): Bridge => {
    const b = win.__VELMORA__;
    if (!b) throw NO_SHELL;
    return b;
  };
  const invoke = (cmd: string, args?: Record<string, unknown>): Promise<unknown> => {
    let answer: Promise<unknown>;
    try {
      answer = args === undefined ? bridge().invoke(cmd) : bridge().invoke(cmd, args);
    } catch (error) {
      return Promise.reject(rejectionText(error));
    }
    return Promise.resolve(answer).catch((error: unknown) => {
      throw rejectionText(error);
    });
  };

  return {
    kind: 'webview',
    platform,
    invoke,
    listen: async (event, handler) => {
      const release = await bridge().listen(event, (e) => handler(e?.payload ?? null));
      return typeof release === 'function' ? release : () => {};
    },
    channel: (onMessage) => {
      const channel = new (bridge().Channel)((message) => onMessage(message));
      return new Channel(channel.id, () => channel.close());
    },
    window: (action) => invoke(shellOperation(action)).then(() => undefined),
    schemeUrl: (scheme, path) => `${scheme}://localhost/${encodeURIComponent(path)}`,
    apiHeaders: () => ({}),
  };
}

function httpTransport(win: Window, platform: Platform): Transport {
  const origin = win.location.origin;
  const token = new URLSearchParams(win.location.search).get('token') ?? '';
  const listeners = new Listeners();
  const channels = new Channels();
  let stream: { source: EventSource; ready: Promise<void>; names: Set<string> } | null = null;

  const openStream = () => {
    if (stream) return stream;
    const source = new EventSource(`${origin}/events?token=${encodeURIComponent(token)}`);
    const ready = new Promise<void>((resolve) => {
      source.addEventListener('open', () => resolve(), { once: true });
      source.addEventListener('error', () => resolve(), { once: true });
      win.setTimeout(resolve, 1000);
    });
    source.addEventListener('__channel', (e) => {
      const data = decodePayload((e as MessageEvent).data) as { id?: unknown; message?: unknown } | null;
      if (data) channels.deliver(data.id, data.message ?? null);
    });
    stream = { source, ready, names: new Set() };
    return stream;
  };

  const invoke = async (cmd: string, args?: Record<string, unknown>): Promise<unknown> => {
    let response: Response;
    try {
      response = await fetch(`${origin}/ipc/${encodeURIComponent(cmd)}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        ...(args === undefined ? {} : { body: JSON.stringify(args) }),
      });
    } catch (error) {
      throw error instanceof Error ? error.message : String(error);
    }
    const text = await response.text();
    if (!response.ok) throw text === '' ? `The command failed (${response.status}).` : failureText(text);
    return decodePayload(text);
  };

  return {
    kind: 'http',
    platform,
    invoke,
    listen: async (event, handler) => {
      const s = openStream();
      if (!s.names.has(event)) {
        s.names.add(event);
        s.source.addEventListener(event, (e) => listeners.emit(event, decodePayload((e as MessageEvent).data)));
      }
      const release = listeners.add(event, handler);
      await s.ready;
      return release;
    },
    channel: (onMessage) => {
      openStream();
      return channels.create(onMessage);
    },
    window: (action) => invoke(shellOperation(action)).then(() => undefined),
    schemeUrl: (scheme, path) =>
      scheme === 'api' ? `${origin}/${path}` : `${origin}/media/${encodeURIComponent(path)}?token=${encodeURIComponent(token)}`,
    apiHeaders: () => ({ 'X-Velmora-Token': token }),
  };
}

export function createTransport(win: Window): Transport {
  const platform = detectPlatform(win.navigator.userAgent, win.navigator.platform ?? '');
  const w = win as BridgeWindow & Window;
  if (win.location.protocol === APP_PROTOCOL || w.__VELMORA__) return webViewTransport(w, platform);
  return httpTransport(win, platform);
}

let current: Transport | null = null;

export function transport(): Transport {
  if (!current) current = createTransport(window);
  return current;
}

// For tests: put a transport of their own in place.
export function setTransport(t: Transport | null): void {
  current = t;
}
