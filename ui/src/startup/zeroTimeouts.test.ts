import { afterEach, describe, expect, it, vi } from 'vitest';
import { installZeroTimeouts } from './zeroTimeouts';

// A stand-in for the browser's timers: what reaches it is what the browser would clamp.
function fakeHost() {
  let id = 0;
  return {
    setTimeout: vi.fn(() => ++id) as unknown as typeof globalThis.setTimeout,
    clearTimeout: vi.fn() as unknown as typeof globalThis.clearTimeout,
  };
}

// Everything posted before it has run once a last zero timeout of the same host has.
const drain = (host: ReturnType<typeof fakeHost>) => new Promise<void>((resolve) => host.setTimeout(resolve));
const uninstalls: Array<() => void> = [];
afterEach(() => uninstalls.splice(0).forEach((u) => u()));

describe('zero timeouts', () => {
  it('runs zero-delay callbacks in order with their arguments and leaves delayed ones to the browser', async () => {
    const host = fakeHost();
    const browserSet = host.setTimeout;
    uninstalls.push(installZeroTimeouts(host));
    const ran: string[] = [];
    host.setTimeout((a: string) => ran.push(a), 0, 'zero');
    host.setTimeout(() => ran.push('none'));
    host.setTimeout(() => ran.push('later'), 25);
    host.setTimeout((a: string, b: string) => ran.push(a + b), -1, 'neg', 'ative');
    await drain(host);
    expect(ran).toEqual(['zero', 'none', 'negative']);
    expect(browserSet).toHaveBeenCalledTimes(1);
    expect(vi.mocked(browserSet).mock.calls[0][1]).toBe(25);
  });

  it('continues a chain of nested zero timeouts without the browser timer that clamps them', async () => {
    const host = fakeHost();
    const browserSet = host.setTimeout;
    uninstalls.push(installZeroTimeouts(host));
    let depth = 0;
    await new Promise<void>((resolve) => {
      const step = () => (++depth === 20 ? resolve() : host.setTimeout(step));
      host.setTimeout(step);
    });
    expect(depth).toBe(20);
    expect(browserSet).not.toHaveBeenCalled();
  });

  it('cancels a posted callback, and passes the browser its own ids to clear', async () => {
    const host = fakeHost();
    const browserClear = host.clearTimeout;
    uninstalls.push(installZeroTimeouts(host));
    const ran: string[] = [];
    const cancelled = host.setTimeout(() => ran.push('cancelled'));
    host.setTimeout(() => ran.push('kept'));
    host.clearTimeout(cancelled);
    const delayed = host.setTimeout(() => ran.push('delayed'), 10);
    host.clearTimeout(delayed);
    await drain(host);
    expect(ran).toEqual(['kept']);
    expect(browserClear).toHaveBeenCalledTimes(1);
    expect(vi.mocked(browserClear).mock.calls[0][0]).toBe(delayed);
  });

  it('gives the browser its timers back when uninstalled', () => {
    const host = fakeHost();
    const { setTimeout: browserSet, clearTimeout: browserClear } = host;
    installZeroTimeouts(host)();
    expect(host.setTimeout).toBe(browserSet);
    expect(host.clearTimeout).toBe(browserClear);
  });
});
