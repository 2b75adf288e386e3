import { Terminal, type IDecoration, type IDecorationOptions } from '@xterm/xterm';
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
    const active = { type: 'normal', baseY: 0, cursorY: 3, viewportY: 0, length: 24, getLine: () => undefined };
    const term = {
      cols: 80,
      rows: 24,
      buffer: { active },
      registerMarker: (offset: number) => ({ isDisposed: false, line: active.baseY + active.cursorY + offset, dispose() {}, onDispose: none }),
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

describe('decorations on a real widget whose scrollback is full', () => {
  // Lines of "error N" and "fine N" into a widget of 5 rows and 10 lines of scrollback: once
  // it is full every new line drops the oldest one and the markers move up with the text.
  // After each line the decorations must stand where they belong.
  async function flood(setUp: (d: PaneDecorations) => void, expected: (term: Terminal) => number[], layer: 'top' | 'bottom', clear = false) {
    const term = new Terminal({ cols: 40, rows: 5, scrollback: 10, allowProposedApi: true });
    const placed: Array<{ decoration: IDecoration; options: IDecorationOptions }> = [];
    const register = term.registerDecoration.bind(term);
    term.registerDecoration = (options) => {
      const decoration = register(options);
      if (decoration) placed.push({ decoration, options });
      return decoration;
    };
    const live = () =>
      placed.filter((p) => !p.decoration.isDisposed && p.options.layer === layer).map((p) => p.decoration.marker.line).sort((a, c) => a - c);
    const options = { debounceMs: 5, extraScanRows: 0, maxDecorationsPerUpdate: 100, maxLineLength: 1000, updateOnScroll: false, skipInAltScreen: true };
    const d = new PaneDecorations(term, options, () => false);
    setUp(d);
    for (let i = 0; i < 30; i++) {
      await new Promise<void>((resolve) => term.write(`${i % 2 ? 'fine' : 'error'} ${i}\r\n`, resolve));
      await vi.waitFor(() => expect(live()).toEqual(expected(term)), { timeout: 5000 });
    }
    if (clear) {
      term.clear();
      await vi.waitFor(() => expect(live()).toEqual(expected(term)), { timeout: 5000 });
    }
    d.dispose();
    expect(live()).toEqual([]);
  }
  const cursorRow = (term: Terminal) => [term.buffer.active.baseY + term.buffer.active.cursorY];

  it.each([
    ['after each line', false],
    ['after the buffer is cleared', true],
  ])('the cursor row keeps its tint %s', (_, clear) => flood((d) => d.setCursorLine('#202020'), cursorRow, 'bottom', clear), 60_000);

  it('leaves the cursor row untinted while the widget floods, and tints it once the flood is over', () => {
    vi.useFakeTimers();
    try {
      const term = new Terminal({ cols: 40, rows: 5, scrollback: 10, allowProposedApi: true });
      const placed: IDecoration[] = [];
      const register = term.registerDecoration.bind(term);
      term.registerDecoration = (options) => {
        const decoration = register(options);
        if (decoration) placed.push(decoration);
        return decoration;
      };
      const live = () => placed.filter((p) => !p.isDisposed).map((p) => p.marker.line);
      let flooded = false;
      const options = { debounceMs: 5, extraScanRows: 0, maxDecorationsPerUpdate: 100, maxLineLength: 1000, updateOnScroll: false, skipInAltScreen: true };
      const d = new PaneDecorations(term, options, () => false, () => flooded);
      d.setCursorLine('#202020');
      vi.advanceTimersByTime(50);
      expect(live()).toEqual(cursorRow(term));
      // Each write of the flood moves the cursor's row; no tint follows it (nor stays behind).
      flooded = true;
      for (let i = 0; i < 30; i++) {
        term.write(`line ${i}\r\n`);
        vi.advanceTimersByTime(20);
        expect(live().filter((line) => line >= term.buffer.active.baseY)).toEqual([]);
      }
      flooded = false;
      term.write('end\r\n');
      vi.advanceTimersByTime(200);
      expect(live()).toEqual(cursorRow(term));
      d.dispose();
    } finally {
      vi.useRealTimers();
    }
  });

  it('keyword highlights stay on the words they mark', () => {
    const rule = { id: 'e', name: 'e', pattern: 'error', color: '#ff0000', enabled: true, isPreset: false };
    const marked = (term: Terminal) => {
      const b = term.buffer.active;
      return Array.from({ length: term.rows }, (_, i) => b.viewportY + i).filter((y) => b.getLine(y)?.translateToString(true).startsWith('error'));
    };
    return flood((d) => d.setRules([rule]), marked, 'top');
  }, 60_000);
});
