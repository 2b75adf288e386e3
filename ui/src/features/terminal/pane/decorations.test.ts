import { afterEach, describe, expect, it, vi } from 'vitest';
import { Deferred, PaneDecorations } from './decorations';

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

describe('the cursor row tint', () => {
  afterEach(() => vi.useRealTimers());

  // Just enough of the terminal widget: a buffer, markers and decorations that are kept.
  function fakeTerminal() {
    const decorations: Array<{ backgroundColor?: string; width?: number; disposed: boolean }> = [];
    const none = () => ({ dispose() {} });
    const term = {
      cols: 80,
      rows: 24,
      buffer: { active: { type: 'normal', baseY: 0, cursorY: 3, viewportY: 0, length: 24, getLine: () => undefined } },
      registerMarker: () => ({ isDisposed: false, dispose() {} }),
      registerDecoration: (o: { backgroundColor?: string; width?: number }) => {
        const d = { ...o, disposed: false };
        decorations.push(d);
        return { dispose: () => (d.disposed = true) };
      },
      onWriteParsed: none,
      onScroll: none,
      onCursorMove: none,
      onResize: none,
    };
    return { term, live: () => decorations.filter((d) => !d.disposed) };
  }

  it('takes the new colour when the theme changes and the new width on a resize', () => {
    vi.useFakeTimers();
    const { term, live } = fakeTerminal();
    const options = { debounceMs: 50, extraScanRows: 0, maxDecorationsPerUpdate: 0, maxLineLength: 1000, updateOnScroll: false, skipInAltScreen: true };
    const d = new PaneDecorations(term as never, options, () => false);
    const steps: Array<[string | null, number, Array<{ backgroundColor?: string; width?: number }>]> = [
      ['#202020', 80, [{ backgroundColor: '#202020', width: 80 }]],
      ['#f0f0f0', 80, [{ backgroundColor: '#f0f0f0', width: 80 }]],
      ['#f0f0f0', 120, [{ backgroundColor: '#f0f0f0', width: 120 }]],
      [null, 120, []],
    ];
    for (const [color, cols, want] of steps) {
      term.cols = cols;
      d.setCursorLine(color);
      vi.advanceTimersByTime(20);
      expect(live().map(({ backgroundColor, width }) => ({ backgroundColor, width }))).toEqual(want);
    }
  });
});
