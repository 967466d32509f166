// Reads a reply stream of server-sent events, as the assistant's answers arrive.

export type SseEvent = { type: 'data'; value: unknown } | { type: 'error'; message: string } | { type: 'done' };

const ASSISTANT_FAILED = 'The assistant failed.';

export class SseReader {
  private readonly decoder = new TextDecoder('utf-8');
  private buffer = '';
  private name = '';

  push(chunk: Uint8Array): SseEvent[] {
    this.buffer += this.decoder.decode(chunk, { stream: true });
    return this.drain(false);
  }

  end(): SseEvent[] {
    this.buffer += this.decoder.decode();
    const events = this.drain(true);
    events.push({ type: 'done' });
    return events;
  }

  private drain(final: boolean): SseEvent[] {
    const events: SseEvent[] = [];
    let newline: number;
    while ((newline = this.buffer.indexOf('\n')) >= 0) {
      this.line(this.buffer.slice(0, newline), events);
      this.buffer = this.buffer.slice(newline + 1);
    }
    if (final && this.buffer !== '') {
      this.line(this.buffer, events);
      this.buffer = '';
    }
    return events;
  }

  private line(raw: string, events: SseEvent[]): void {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (line === '') {
      this.name = '';
      return;
    }
    if (line.startsWith('event: ')) {
      this.name = line.slice(7).trim();
      if (this.name === 'done') events.push({ type: 'done' });
      return;
    }
    if (!line.startsWith('data: ')) return;
    const data = line.slice(6);
    if (this.name === 'error') {
      let message = ASSISTANT_FAILED;
      try {
        const value: unknown = JSON.parse(data);
        const text = value && typeof value === 'object' ? (value as { message?: unknown }).message : undefined;
        if (typeof text === 'string' && text !== '') message = text;
      } catch {
        // an unreadable error keeps the general sentence
      }
      events.push({ type: 'error', message });
      return;
    }
    if (data.trim() === '{}') return;
    try {
      events.push({ type: 'data', value: JSON.parse(data) });
    } catch {
      // unreadable data is skipped
    }
  }
}

// Reads the whole stream, handing over each event; ends with one or more "done" events.
export async function readSse(stream: ReadableStream<Uint8Array>, onEvent: (event: SseEvent) => void): Promise<void> {
  const reader = new SseReader();
  const source = stream.getReader();
  for (;;) {
    const { done, value } = await source.read();
    if (done) break;
    for (const event of reader.push(value)) onEvent(event);
  }
  for (const event of reader.end()) onEvent(event);
}
