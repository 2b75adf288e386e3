import { afterEach, describe, expect, it, vi } from 'vitest';
import { Deferred } from './decorations';

describe('deferred decoration updates', () => {
  afterEach(() => vi.useRealTimers());

  it('runs once, a quiet period after the last push, with one timer however often it is pushed', () => {
    vi.useFakeTimers();
    const run = vi.fn();
    const deferred = new Deferred(run);
    // A flood moves the cursor every few milliseconds for 100 ms.
    for (let t = 0; t <= 100; t += 5) {
      deferred.push(16);
      expect(vi.getTimerCount()).toBe(1);
      vi.advanceTimersByTime(5);
    }
    // The last push came at 100 ms.
    vi.advanceTimersByTime(10);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
    deferred.push(16);
    deferred.cancel();
    vi.advanceTimersByTime(50);
    expect(run).toHaveBeenCalledTimes(1);
  });
});
