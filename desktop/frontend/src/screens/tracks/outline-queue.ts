// The outlines of the track tiles, read lazily: each track once, at most four reads at a time,
// each kept for the life of the list.
import type { LatLon } from '@/lib/map/geometry';

export type OutlineState = { state: 'idle' } | { state: 'loaded'; points: LatLon[] } | { state: 'failed' };

// One object for every track not read yet, so a snapshot of it stays the same between calls.
const IDLE: OutlineState = { state: 'idle' };

export class OutlineQueue {
  private readonly states = new Map<string, OutlineState>();
  private readonly waiting: string[] = [];
  private readonly asked = new Set<string>();
  private running = 0;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly read: (trackId: string) => Promise<LatLon[]>,
    private readonly limit = 4,
    private readonly onFailure: (error: unknown) => void = () => {},
  ) {}

  state(trackId: string): OutlineState {
    return this.states.get(trackId) ?? IDLE;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Asks for a track's outline; a track already asked for is not read again.
  want(trackId: string): void {
    if (this.asked.has(trackId)) return;
    this.asked.add(trackId);
    this.waiting.push(trackId);
    this.pump();
  }

  private pump(): void {
    while (this.running < this.limit && this.waiting.length > 0) {
      const id = this.waiting.shift()!;
      this.running += 1;
      this.read(id).then(
        (points) => this.settle(id, { state: 'loaded', points }),
        (error: unknown) => {
          this.onFailure(error);
          this.settle(id, { state: 'failed' });
        },
      );
    }
  }

  private settle(id: string, state: OutlineState): void {
    this.running -= 1;
    this.states.set(id, state);
    for (const l of this.listeners) l();
    this.pump();
  }
}
