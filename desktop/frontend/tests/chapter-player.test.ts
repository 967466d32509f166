import { afterEach, describe, expect, it, vi } from 'vitest';
import { cancelSeekRetry, SEEK_RETRIES, SEEK_RETRY_MS, seekWithRetry } from '../src/components/replay/chapter-player';

// A video element that counts the seeks asked of it and stays seeking as long as told.
function fakeVideo() {
  const asked: number[] = [];
  return {
    asked,
    seeking: false,
    get currentTime() {
      return asked.at(-1) ?? 0;
    },
    set currentTime(t: number) {
      asked.push(t);
      this.seeking = true;
    },
  };
}

describe('a seek the browser leaves pending', () => {
  afterEach(() => vi.useRealTimers());

  it('is asked again each second while the element stays seeking, a few times at most', () => {
    vi.useFakeTimers();
    const v = fakeVideo();
    const timer = { current: null };
    seekWithRetry(v, 61, timer);
    vi.advanceTimersByTime(SEEK_RETRY_MS * (SEEK_RETRIES + 3));
    expect(v.asked).toEqual(Array(SEEK_RETRIES + 1).fill(61));
    expect(timer.current).toBeNull();
  });

  it('is left alone once it finishes, replaced by a later seek, or cancelled', () => {
    vi.useFakeTimers();
    const v = fakeVideo();
    const timer = { current: null };
    seekWithRetry(v, 10, timer);
    v.seeking = false;
    vi.advanceTimersByTime(SEEK_RETRY_MS * 2);
    expect(v.asked).toEqual([10]);

    seekWithRetry(v, 20, timer);
    seekWithRetry(v, 30, timer);  // the watch on 20 ends with it
    vi.advanceTimersByTime(SEEK_RETRY_MS);
    expect(v.asked).toEqual([10, 20, 30, 30]);

    cancelSeekRetry(timer);
    vi.advanceTimersByTime(SEEK_RETRY_MS * 5);
    expect(v.asked).toEqual([10, 20, 30, 30]);
  });
});
