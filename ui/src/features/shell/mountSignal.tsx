// Which screens (and parts of screens) are on the page right now, so a navigation that has
// something to tell the screen it opens waits until that screen listens, however long its
// code takes to load and mount, instead of guessing a delay.
import { useEffect, type ReactNode } from 'react';
import type { Screen } from './screens';

/** A screen, or a tab inside the settings screen (`settings:SYNC`). */
export type MountPoint = Screen | `settings:${string}`;

const mounted = new Map<MountPoint, number>();
const waiting = new Map<MountPoint, Set<() => void>>();

/** Marks `point` as mounted until the returned function is called. */
export function markMounted(point: MountPoint): () => void {
  mounted.set(point, (mounted.get(point) ?? 0) + 1);
  const due = waiting.get(point);
  if (due) {
    waiting.delete(point);
    for (const run of due) run();
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    const left = (mounted.get(point) ?? 1) - 1;
    if (left > 0) mounted.set(point, left);
    else mounted.delete(point);
  };
}

export function isMounted(point: MountPoint): boolean {
  return mounted.has(point);
}

/** Runs `then` once `point` is mounted: now if it is. The returned function cancels the wait. */
export function whenMounted(point: MountPoint, then: () => void): () => void {
  if (mounted.has(point)) {
    then();
    return () => {};
  }
  const due = waiting.get(point) ?? new Set<() => void>();
  waiting.set(point, due);
  const run = () => then();
  due.add(run);
  return () => {
    due.delete(run);
    if (due.size === 0 && waiting.get(point) === due) waiting.delete(point);
  };
}

/**
 * Announces `point` once everything inside it has mounted. Effects run children first, so
 * the listeners the children register are in place when the signal goes out; inside a
 * Suspense boundary the signal waits for the lazily loaded code too.
 */
export function MountSignal({ point, children }: { point: MountPoint; children: ReactNode }) {
  useEffect(() => markMounted(point), [point]);
  return <>{children}</>;
}
