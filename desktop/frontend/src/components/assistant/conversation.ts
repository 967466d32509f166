// The conversation the frame keeps for the whole page life, shared by every screen's panel.
import { chatStream, type PageContext } from '@/lib/backend/assistant-transport';
import { readSse } from '@/lib/backend/sse';
import { mergeEvent, type Message } from './model';

interface State {
  messages: Message[];
  loading: boolean;
  context: PageContext | null;
}

let state: State = { messages: [], loading: false, context: null };
let abort: AbortController | null = null;
let counter = 0;
const listeners = new Set<() => void>();

function set(next: Partial<State>): void {
  state = { ...state, ...next };
  for (const l of listeners) l();
}

export function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function snapshot(): State {
  return state;
}

export function setContext(context: PageContext | null): void {
  if (JSON.stringify(context) !== JSON.stringify(state.context)) set({ context });
}

function nextId(): string {
  counter += 1;
  return `msg-${counter}`;
}

function updateAnswer(id: string, event: unknown): void {
  const i = state.messages.findIndex((m) => m.id === id);
  if (i < 0) return;
  const { message, done } = mergeEvent(state.messages[i]!, event);
  const messages = state.messages.slice();
  messages[i] = message;
  set(done ? { messages, loading: false } : { messages });
}

export function sendMessage(text: string): void {
  const question = text.trim();
  if (question === '' || state.loading) return;
  abort?.abort();
  const controller = new AbortController();
  abort = controller;
  const history = state.messages.filter((m) => !m.streaming).map((m) => ({ role: m.role, content: m.content }));
  const user: Message = { id: nextId(), role: 'user', content: question, tools: [], streaming: false };
  const answer: Message = { id: nextId(), role: 'assistant', content: '', tools: [], streaming: true };
  set({ messages: [...state.messages, user, answer], loading: true });
  const stream = chatStream({ messages: [...history, { role: 'user', content: question }], context: state.context }, controller.signal);
  void readSse(stream, (event) => {
    if (controller.signal.aborted) return;
    if (event.type === 'data') updateAnswer(answer.id, event.value);
    else if (event.type === 'error') updateAnswer(answer.id, { type: 'error', message: event.message });
    else updateAnswer(answer.id, { type: 'done' });
  }).catch(() => {
    if (!controller.signal.aborted) updateAnswer(answer.id, { type: 'done' });
  });
}

export function clearConversation(): void {
  abort?.abort();
  abort = null;
  set({ messages: [], loading: false });
}
