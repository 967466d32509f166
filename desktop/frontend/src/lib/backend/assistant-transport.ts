// The desktop transport of the assistant chat: the reply comes from the program's chat
// command as a byte stream on a channel, which the page reads as server-sent events.
import { invoke, openChannel } from './commands';

export interface ChatMessage {
  role: 'user' | 'assistant';
  content: string;
}

export interface PageContext {
  session_id?: string;
  lap_id?: string;
  track_id?: string;
  track_name?: string;
  session_name?: string;
}

export interface ChatRequest {
  messages: ChatMessage[];
  context: PageContext | null;
}

export type ChatTransport = (request: ChatRequest, signal: AbortSignal) => ReadableStream<Uint8Array>;

const FAILURES: Record<string, string> = {
  not_signed_in: 'Sign in to the cloud to use the assistant.',
  sign_in_expired: 'The sign-in to the cloud has expired. Sign in again on the Cloud screen.',
  not_synced: 'Available after this session has synced to the cloud.',
  no_connection: 'The assistant needs a connection.',
  unavailable: 'The assistant is not available right now.',
};

export function chatFailureText(code: unknown, message?: unknown): string {
  if (code === 'cloud' && typeof message === 'string' && message.trim() !== '') return message;
  return (typeof code === 'string' && code !== 'cloud' ? FAILURES[code] : undefined) ?? FAILURES.unavailable!;
}

const encoder = new TextEncoder();

function errorEvent(text: string): Uint8Array {
  return encoder.encode(`event: error\ndata: ${JSON.stringify({ message: text })}\n\n`);
}

let counter = 0;

export function chatRequestId(nowMs: number): string {
  counter += 1;
  return `chat-${nowMs}-${counter}`;
}

export const desktopChatTransport: ChatTransport = (request, signal) => {
  const requestId = chatRequestId(Date.now());
  let closed = false;
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const stream = new ReadableStream<Uint8Array>({
    start(c) {
      controller = c;
    },
    cancel() {
      stop();
    },
  });
  const finish = (last?: Uint8Array) => {
    if (closed) return;
    closed = true;
    channel.close();
    if (last) controller.enqueue(last);
    controller.close();
  };
  const channel = openChannel((message) => {
    if (closed) return;
    const m = (message ?? {}) as { kind?: unknown; data?: unknown; code?: unknown; message?: unknown };
    if (m.kind === 'bytes' && Array.isArray(m.data)) controller.enqueue(Uint8Array.from(m.data as number[]));
    else if (m.kind === 'error') finish(errorEvent(chatFailureText(m.code, m.message)));
    else finish();
  });
  let cancelled = false;
  const stop = () => {
    if (cancelled) return;
    cancelled = true;
    finish();
    void invoke('assistant_chat_cancel', { requestId }).catch(() => {});
  };
  if (signal.aborted) stop();
  else signal.addEventListener('abort', stop, { once: true });
  if (!cancelled) {
    invoke('assistant_chat', { requestId, messages: request.messages, context: request.context, onEvent: channel }).catch(() =>
      finish(errorEvent(FAILURES.unavailable!)),
    );
  }
  return stream;
};

let chatTransport: ChatTransport | null = null;

export function setChatTransport(t: ChatTransport): void {
  chatTransport = t;
}

export function chatStream(request: ChatRequest, signal: AbortSignal): ReadableStream<Uint8Array> {
  if (!chatTransport) {
    return new ReadableStream({
      start(c) {
        c.enqueue(errorEvent(FAILURES.unavailable!));
        c.close();
      },
    });
  }
  return chatTransport(request, signal);
}
