import type { FrameClock } from '../output/scheduler';

/** A clock whose frames run when the test says so. */
export function manualClock() {
  const queue: Array<() => void> = [];
  const clock: FrameClock = {
    request(callback) {
      queue.push(callback);
      return () => {
        const at = queue.indexOf(callback);
        if (at >= 0) queue.splice(at, 1);
      };
    },
  };
  return {
    clock,
    frames: () => queue.length,
    runAll(limit = 100_000) {
      let n = 0;
      while (queue.length && n++ < limit) queue.shift()!();
      return n;
    },
  };
}
