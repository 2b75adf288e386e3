import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { SerializeAddon } from '@xterm/addon-serialize';
import { ControlScanner, stripControls } from './scanner';
import { OUTPUT_LIMITS, OutputScheduler, formatDroppedSize, type FrameClock, type SchedulerLimits } from './scheduler';

// A clock whose frames run when the test says so.
function manualClock() {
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

// A widget that parses each write at once.
function recorder() {
  const writes: string[] = [];
  return {
    writes,
    terminal: {
      write: (d: string, parsed?: () => void) => {
        writes.push(d);
        parsed?.();
      },
    },
    text: () => writes.join(''),
  };
}

// A widget that parses its writes only when the test says so.
function slowWidget() {
  const writes: string[] = [];
  const unparsed: Array<() => void> = [];
  return {
    writes,
    terminal: {
      write: (d: string, parsed?: () => void) => {
        writes.push(d);
        unparsed.push(parsed ?? (() => {}));
      },
    },
    parse: () => unparsed.splice(0).forEach((done) => done()),
  };
}

// Every control sequence of a text, in order, as found by a fresh scanner.
function sequences(text: string): string[] {
  return new ControlScanner().scan(text).ranges.map(([s, e]) => text.slice(s, e));
}

describe('control scanner', () => {
  it.each([
    ['plain text', 'hello\r\nworld', [], 5, false, false],
    ['SGR colour', 'a\x1b[31mred\x1b[0m', ['\x1b[31m', '\x1b[0m'], -1, false, false],
    ['alternate screen on', '\x1b[?1049h', ['\x1b[?1049h'], -1, true, true],
    ['alternate screen 47 off', '\x1b[?47l', ['\x1b[?47l'], -1, true, true],
    ['bracketed paste mode is a mode, not a screen switch', '\x1b[?2004h', ['\x1b[?2004h'], -1, false, true],
    ['terminal reset', 'x\x1bc', ['\x1bc'], -1, true, false],
    ['OSC title ended by BEL', '\x1b]0;tit\x07le', ['\x1b]0;tit\x07'], -1, false, false],
    ['OSC 7 ended by ST', '\x1b]7;file:///tmp\x1b\\$ ', ['\x1b]7;file:///tmp\x1b\\'], -1, false, false],
    ['DCS ended by ST', '\x1bPq#0;2;0;0;0\x1b\\x', ['\x1bPq#0;2;0;0;0\x1b\\'], -1, false, false],
    ['C1 CSI', 'a\x9b1;2Hb', ['\x9b1;2H'], -1, false, false],
    ['CAN aborts a sequence', '\x1b[12\x18ab', ['\x1b[12\x18'], -1, false, false],
    ['CR LF is one break at the CR', 'ab\r\ncd\r\nef', [], 6, false, false],
    ['a plain run, then a sequence, then a break', 'ab\r\nc\x1b[1mdef\r', ['\x1b[1m'], 12, false, false],
    ['plain text ending in CR LF', 'ab\r\n', [], 2, false, false],
  ])('%s', (_name, text, seqs, lastBreak, screen, mode) => {
    const result = new ControlScanner().scan(text);
    expect(result.ranges.map(([s, e]) => text.slice(s, e))).toEqual(seqs);
    expect(result.lastLineBreak).toBe(lastBreak);
    expect(result.screenSwitch).toBe(screen);
    expect(result.modeChange).toBe(mode);
  });

  it('carries a sequence across chunks and reports where the boundary comes back', () => {
    const scanner = new ControlScanner();
    const first = scanner.scan('ab\x1b[3');
    expect(first.ranges).toEqual([[2, 5]]);
    expect(scanner.atBoundary()).toBe(false);
    const second = scanner.scan('1mcd');
    expect(second.ranges).toEqual([[0, 2]]);
    expect(second.firstBoundary).toBe(2);
  });

  it('finds the same sequences however the text is cut', () => {
    const piece = fc.oneof(
      fc.constantFrom('\x1b[31m', '\x1b]0;t\x07', '\x9b2J', '\x1bPq\x1b\\', '😀', '\r\n', '\x18'),
      fc.string({ maxLength: 12 }),
    );
    const merged = (ranges: Array<[number, number]>) =>
      ranges.reduce<Array<[number, number]>>((out, [s, e]) => {
        const last = out[out.length - 1];
        if (last && last[1] === s) last[1] = e;
        else out.push([s, e]);
        return out;
      }, []);
    fc.assert(
      fc.property(fc.array(piece, { maxLength: 30 }), fc.array(fc.integer({ min: 1, max: 9 }), { minLength: 1, maxLength: 6 }), (pieces, cuts) => {
        const text = pieces.join('');
        const scanner = new ControlScanner();
        const ranges: Array<[number, number]> = [];
        for (let at = 0, k = 0; at < text.length; at += cuts[k++ % cuts.length]) {
          for (const [s, e] of scanner.scan(text.slice(at, at + cuts[k % cuts.length])).ranges) ranges.push([at + s, at + e]);
        }
        expect(merged(ranges)).toEqual(new ControlScanner().scan(text).ranges);
      }),
      { numRuns: 1000 },
    );
  });

  it('is not at a boundary between the halves of a surrogate pair', () => {
    const scanner = new ControlScanner();
    scanner.scan('x\ud83d');
    expect(scanner.atBoundary()).toBe(false);
    expect(scanner.scan('\ude00').firstBoundary).toBe(1);
  });

  it('strips escape sequences', () => {
    expect(stripControls('\x1b[1;32muser@h\x1b[0m:~$ ')).toBe('user@h:~$ ');
  });
});

describe('output scheduler', () => {
  it('keeps the last 4,194,304 of 6,000,000 characters and writes one notice in MB', () => {
    const { clock, runAll } = manualClock();
    const out = recorder();
    const scheduler = new OutputScheduler(() => out.terminal, clock);
    const text = 'x'.repeat(5_999_999) + 'y';
    scheduler.enqueue(text);
    expect(scheduler.pendingLength()).toBe(4_194_304);
    runAll();
    const written = out.text();
    const notices = written.match(/\[Marvolt\] Output is arriving faster[^\n]*\n/g) ?? [];
    expect(notices).toHaveLength(1);
    expect(notices[0]).toContain('skipped 1.7 MB of backlog.');
    const body = written.replace(notices[0] ?? '', '').replace(/^\r\n/, '');
    expect(body.length).toBe(4_194_304);
    expect(body.endsWith('y')).toBe(true);
    expect(scheduler.stats.dropped).toBe(1_805_696);
  });

  it('writes at most four chunks of 32,768 characters per frame', () => {
    const { clock, frames, runAll } = manualClock();
    const out = recorder();
    const scheduler = new OutputScheduler(() => out.terminal, clock);
    scheduler.enqueue('a'.repeat(5 * 32_768 + 10));
    runAll(1);
    expect(out.writes.map((w) => w.length)).toEqual([32_768, 32_768, 32_768, 32_768]);
    expect(frames()).toBe(1);
    runAll(1);
    expect(out.writes.slice(4).map((w) => w.length)).toEqual([32_768, 10]);
    expect(frames()).toBe(0);
  });

  it('writes nothing more until the widget has parsed the last frame, and drops the backlog meanwhile', () => {
    const { clock, runAll } = manualClock();
    const widget = slowWidget();
    const limits: SchedulerLimits = { chunk: 10, chunksPerFrame: 2, maxPending: 40, mergeLimit: 10 };
    const scheduler = new OutputScheduler(() => widget.terminal, clock, limits);
    scheduler.enqueue('a'.repeat(30));
    runAll(1);
    expect(widget.writes).toEqual(['a'.repeat(10), 'a'.repeat(10)]);
    // Three frames pass while the widget is busy: nothing is written, and a flood that arrives
    // meanwhile is cut to the bound here, not handed on.
    runAll(3);
    scheduler.enqueue('b'.repeat(100));
    expect(widget.writes).toHaveLength(2);
    expect(scheduler.pendingLength()).toBe(40);
    expect(scheduler.stats.waits).toBe(3);
    widget.parse();
    runAll(1);
    expect(widget.writes.slice(2)).toEqual([expect.stringContaining('skipped 70 B of backlog'), 'b'.repeat(10)]);
    while (scheduler.isScheduled()) {
      widget.parse();
      runAll(1);
    }
    expect(widget.writes.slice(3).join('')).toBe('b'.repeat(40));
  });

  it('writes a flood on fewer frames while the frames come late, and on every frame once they are on time', () => {
    const { clock, runAll } = manualClock();
    let now = 0;
    const out = recorder();
    const scheduler = new OutputScheduler(() => out.terminal, { ...clock, now: () => now }, { chunk: 10, chunksPerFrame: 1, maxPending: 1_000_000, mergeLimit: 10 });
    scheduler.enqueue('x'.repeat(100_000));
    // How many of `frames` frames, `spacing` ms apart, write.
    const writing = (frames: number, spacing: number) => {
      const before = out.writes.length;
      for (let i = 0; i < frames; i++) {
        now += spacing;
        runAll(1);
      }
      return out.writes.length - before;
    };
    expect(writing(8, 16)).toBe(8);
    // Frames 50 ms apart: every second, third, then fourth frame writes, and no fewer.
    expect([writing(8, 50), writing(8, 50), writing(8, 50), writing(8, 50), writing(8, 50)]).toEqual([8, 4, 3, 2, 2]);
    // On time again: back to every frame, a step at a time once the average has come down.
    expect([writing(8, 16), writing(8, 16), writing(8, 16), writing(8, 16), writing(8, 16)]).toEqual([2, 2, 2, 4, 8]);
    // Once the queue is empty, the next output goes out on the next frame.
    writing(8, 50);
    writing(8, 50);
    scheduler.clear();
    scheduler.enqueue('echo');
    expect(writing(1, 50)).toBe(1);
  });

  it('does not wait for writes a widget it no longer has never parsed', () => {
    const { clock, runAll } = manualClock();
    const first = slowWidget();
    const second = recorder();
    let terminal: { write(d: string, parsed?: () => void): void } = first.terminal;
    const scheduler = new OutputScheduler(() => terminal, clock);
    scheduler.enqueue('one');
    runAll(1);
    terminal = second.terminal;
    scheduler.enqueue('two');
    runAll();
    expect(second.text()).toBe('two');
  });

  it.each([
    [500, '500 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1_048_576, '1.0 MB'],
    [1_805_696, '1.7 MB'],
  ])('names %d dropped characters as %s', (size, text) => {
    expect(formatDroppedSize(size)).toBe(text);
  });

  it('joins a colour sequence split across two events and never drops part of it', () => {
    const { clock, runAll } = manualClock();
    const out = recorder();
    const limits: SchedulerLimits = { ...OUTPUT_LIMITS, maxPending: 8 };
    const scheduler = new OutputScheduler(() => out.terminal, clock, limits);
    scheduler.enqueue('abcdef\x1b[3');
    scheduler.enqueue('1mghijkl');
    runAll();
    expect(sequences(out.text())).toContain('\x1b[31m');
    expect(out.text()).toContain('\x1b[31m');
  });

  it('never splits a surrogate pair across writes, so a later drop cannot orphan one half', () => {
    const { clock, runAll } = manualClock();
    const out = recorder();
    const scheduler = new OutputScheduler(() => out.terminal, clock, { chunk: 7, chunksPerFrame: 2, maxPending: 16, mergeLimit: 5 });
    // The first frame ends a write just before the pair; the backlog then drops plain text.
    for (const piece of ['\x1b[?104', '9h\x1b[0mé\ud83d', '\ude00\x1b']) scheduler.enqueue(piece);
    runAll(1);
    for (const piece of [']7;fil', 'e:///x\x1b\\', '\x1b[']) scheduler.enqueue(piece);
    runAll(1);
    scheduler.enqueue('31m');
    runAll();
    for (const write of out.writes) {
      expect(/[\ud800-\udbff]$/.test(write)).toBe(false);
      expect(/^[\udc00-\udfff]/.test(write)).toBe(false);
    }
    expect(sequences(out.text()).join('')).toBe('\x1b[?1049h\x1b[0m\x1b]7;file:///x\x1b\\\x1b[31m');
  });

  it('drops no control sequence, leaves no half surrogate pair and keeps plain order (any input, small limits)', () => {
    const piece = fc.oneof(
      fc.constantFrom('\x1b[31m', '\x1b[0m', '\x1b]0;title\x07', '\x1b[?1049h', '\x1b[?1049l', '\x1b]7;file:///x\x1b\\', '\x1bPq\x1b\\'),
      fc.string({ maxLength: 12 }),
      fc.constantFrom('😀', '中文', '\r\n', 'é'),
    );
    fc.assert(
      fc.property(fc.array(piece, { maxLength: 40 }), fc.array(fc.integer({ min: 1, max: 9 }), { minLength: 1, maxLength: 8 }), fc.integer({ min: 6, max: 40 }), (pieces, cuts, maxPending) => {
        const text = pieces.join('');
        const { clock, runAll } = manualClock();
        const out = recorder();
        const scheduler = new OutputScheduler(() => out.terminal, clock, { chunk: 7, chunksPerFrame: 2, maxPending, mergeLimit: 5 });
        let at = 0;
        let k = 0;
        while (at < text.length) {
          const n = cuts[k++ % cuts.length];
          scheduler.enqueue(text.slice(at, at + n));
          at += n;
          if (k % 3 === 0) runAll(1);
        }
        runAll();
        const written = out.text().replace(/\r\n\[Marvolt\] Output is arriving faster than the terminal can render; skipped [0-9.]+ (?:B|KB|MB) of backlog\.\r\n/g, '');
        expect(sequences(written).join('')).toBe(sequences(text).join(''));
        // No lone surrogate halves unless the input had them.
        const lone = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
        if (!lone.test(text)) expect(lone.test(written)).toBe(false);
        // What is left of the plain text is a subsequence of the input's, in order.
        const plainIn = stripControls(text);
        const plainOut = stripControls(written);
        let i = 0;
        for (const ch of plainOut) {
          i = plainIn.indexOf(ch, i);
          expect(i).toBeGreaterThanOrEqual(0);
          i += ch.length;
        }
      }),
      { numRuns: 2000 },
    );
  });

  it('gives the widget what one chunk gives, however the stream is cut', async () => {
    const stream = fc.array(
      fc.oneof(
        fc.constantFrom('\x1b[1;31m', '\x1b[0m', '\r\n', '\x1b[2K', '\x1b[H', '\x1b]0;t\x07', '😀', '宽字符', '\x1b[?25l'),
        fc.string({ unit: 'grapheme-ascii', maxLength: 20 }),
      ),
      { maxLength: 30 },
    );
    const screen = async (chunks: string[]) => {
      const terminal = new Terminal({ cols: 30, rows: 8, allowProposedApi: true, convertEol: true });
      const serialize = new SerializeAddon();
      terminal.loadAddon(serialize);
      const { clock, runAll } = manualClock();
      const scheduler = new OutputScheduler(() => terminal, clock, { chunk: 11, chunksPerFrame: 2, maxPending: 1 << 20, mergeLimit: 9 });
      for (const chunk of chunks) scheduler.enqueue(chunk);
      // Frames, with the widget's own parsing tasks run in between.
      while (scheduler.isScheduled()) {
        runAll(1);
        await new Promise<void>((done) => setTimeout(done, 0));
      }
      await new Promise<void>((done) => terminal.write('', done));
      const text = serialize.serialize();
      terminal.dispose();
      return text;
    };
    await fc.assert(
      fc.asyncProperty(stream, fc.array(fc.integer({ min: 1, max: 13 }), { minLength: 1, maxLength: 6 }), async (pieces, cuts) => {
        const text = pieces.join('');
        const chunks: string[] = [];
        let at = 0;
        let k = 0;
        while (at < text.length) {
          const n = cuts[k++ % cuts.length];
          chunks.push(text.slice(at, at + n));
          at += n;
        }
        expect(await screen(chunks)).toBe(await screen([text]));
      }),
      { numRuns: 60 },
    );
  });

  it('clears its queue and keeps the parser where the written text left it', () => {
    const { clock, runAll } = manualClock();
    const out = recorder();
    const scheduler = new OutputScheduler(() => out.terminal, clock);
    scheduler.enqueue('ok\x1b]0;ti');
    runAll();
    scheduler.enqueue('never written');
    scheduler.clear();
    expect(scheduler.pendingLength()).toBe(0);
    scheduler.enqueue('tle\x07$ ');
    runAll();
    expect(out.text()).toBe('ok\x1b]0;title\x07$ ');
  });

  it('drops everything, parser state included, when the widget is gone', () => {
    const { clock, runAll } = manualClock();
    let terminal: { write(d: string): void } | null = null;
    const scheduler = new OutputScheduler(() => terminal, clock);
    scheduler.enqueue('lost');
    runAll();
    expect(scheduler.pendingLength()).toBe(0);
    const out = recorder();
    terminal = out.terminal;
    scheduler.enqueue('new');
    runAll();
    expect(out.text()).toBe('new');
  });
});
