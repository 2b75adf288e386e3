// Zero-delay timeouts run as posted messages. A browser clamps a zero timeout to 4 ms once
// five of them are nested (each set from the callback of the one before), and the terminal
// widget continues a long parse that way: every 12 ms slice of a flood was followed by 4 ms
// in which a pane whose drawing is held had nothing to do. A posted message runs after the
// tasks already queued (keys, other panes' output, a frame), as a zero timeout would without
// the clamp. Timeouts with a delay are left to the browser.
import { postTask } from '../lib/postTask';

interface TimerHost {
  setTimeout: typeof globalThis.setTimeout;
  clearTimeout: typeof globalThis.clearTimeout;
}

// Ids of the posted ones, far above the browser's own (which count up from 1).
const FIRST_ID = 0x40000000;

export function installZeroTimeouts(host: TimerHost = globalThis): () => void {
  // Without message channels postTask itself falls back to a zero timeout: nothing to gain.
  if (typeof MessageChannel !== 'function') return () => {};
  const original = { setTimeout: host.setTimeout, clearTimeout: host.clearTimeout };
  const callbacks = new Map<number, () => void>();
  let nextId = FIRST_ID;
  const setZeroAware = ((handler: TimerHandler, delay?: number, ...args: unknown[]) => {
    if ((delay ?? 0) > 0 || typeof handler !== 'function') return (original.setTimeout as (h: TimerHandler, d?: number, ...a: unknown[]) => number).call(host, handler, delay, ...args);
    const id = nextId++;
    callbacks.set(id, () => (handler as (...a: unknown[]) => void)(...args));
    postTask(() => {
      const callback = callbacks.get(id);
      if (!callback) return; // cleared meanwhile
      callbacks.delete(id);
      callback();
    });
    return id;
  }) as typeof globalThis.setTimeout;
  const clearZeroAware = ((id?: number) => {
    if (typeof id === 'number' && callbacks.delete(id)) return;
    original.clearTimeout.call(host, id);
  }) as typeof globalThis.clearTimeout;
  host.setTimeout = setZeroAware;
  host.clearTimeout = clearZeroAware;
  return () => {
    if (host.setTimeout === setZeroAware) host.setTimeout = original.setTimeout;
    if (host.clearTimeout === clearZeroAware) host.clearTimeout = original.clearTimeout;
    callbacks.clear();
  };
}
