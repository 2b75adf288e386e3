import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { SerializeAddon } from '@xterm/addon-serialize';
import { ControlScanner, stripControls } from './scanner';
import { OUTPUT_LIMITS, OutputScheduler, formatDroppedSize, type SchedulerLimits } from './scheduler';
import { TypedKeys } from './typedKeys';
import { manualClock } from '../test/manualClock';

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

// A widget that parses its writes only when the test says so: all it has, or the oldest.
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
    parseOne: () => unparsed.shift()?.(),
    pending: () => unparsed.length,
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
  it('keeps the last 4,194,304 of 6,000,000 characters arriving at once and writes one notice in MB', () => {
    const { clock } = manualClock();
    const out = recorder();
    const scheduler = new OutputScheduler(() => out.terminal, clock);
    const text = 'x'.repeat(5_999_999) + 'y';
    scheduler.enqueue(text);
    const written = out.text();
    const notices = written.match(/\[Marvolt\] Output is arriving faster[^\n]*\n/g) ?? [];
    expect(notices).toHaveLength(1);
    expect(notices[0]).toContain('skipped 1.7 MB of backlog.');
    const body = written.replace(notices[0] ?? '', '').replace(/^\r\n/, '');
    expect(body.length).toBe(4_194_304);
    expect(body.endsWith('y')).toBe(true);
    expect(scheduler.stats.dropped).toBe(1_805_696);
    expect(scheduler.pendingLength()).toBe(0);
  });

  it('writes chunks while the widget has less than its bound unparsed, and tops up as it parses', () => {
    const { clock, frames } = manualClock();
    const widget = slowWidget();
    const limits: SchedulerLimits = { chunk: 10, maxUnparsed: 30, maxPending: 1_000, mergeLimit: 10 };
    const scheduler = new OutputScheduler(() => widget.terminal, clock, limits);
    scheduler.enqueue('a'.repeat(95));
    // Three chunks go at once, no frame is waited for.
    expect(widget.writes).toEqual(['a'.repeat(10), 'a'.repeat(10), 'a'.repeat(10)]);
    expect(scheduler.unparsedLength()).toBe(30);
    expect(scheduler.pendingLength()).toBe(65);
    expect(frames()).toBe(0);
    // Each parsed write makes room for the next one.
    widget.parseOne();
    expect(widget.writes).toHaveLength(4);
    widget.parse();
    expect(widget.writes.map((w) => w.length)).toEqual([10, 10, 10, 10, 10, 10, 10]);
    while (widget.pending()) widget.parse();
    expect(widget.writes.join('')).toBe('a'.repeat(95));
    expect(scheduler.stats).toMatchObject({ written: 95, parsed: 95, dropped: 0 });
  });

  it('while another pane waits for an echo, keeps a small bound and tops up from a task of its own, then goes back', () => {
    const { clock } = manualClock();
    const tasks: Array<() => void> = [];
    clock.task = (callback) => void tasks.push(callback);
    const widget = slowWidget();
    let waiting = true;
    const limits: SchedulerLimits = { chunk: 10, maxUnparsed: 40, maxPending: 1_000, mergeLimit: 10, yieldUnparsed: 20 };
    const scheduler = new OutputScheduler(() => widget.terminal, clock, limits, () => waiting);
    const acked: number[] = [];
    for (let i = 0; i < 10; i++) scheduler.enqueue(String(i).repeat(10), () => acked.push(i));
    expect(widget.writes).toHaveLength(2);
    // What the widget parses is acknowledged, but nothing is written from inside its parse
    // (that would lengthen the slice it parses in): one task is posted for the next writes.
    widget.parse();
    expect(acked).toEqual([0, 1]);
    expect(widget.writes).toHaveLength(2);
    expect(tasks).toHaveLength(1);
    tasks.shift()!();
    expect(widget.writes).toHaveLength(4);
    // The wait is over: the full bound again, topped up from the parse itself.
    waiting = false;
    widget.parseOne();
    expect(widget.writes).toHaveLength(7);
    widget.parseOne();
    expect(widget.writes).toHaveLength(8);
    expect(tasks).toHaveLength(0);
    while (widget.pending()) widget.parse();
    expect(widget.writes.join('')).toBe([...'0123456789'].map((d) => d.repeat(10)).join(''));
    expect(acked).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(scheduler.stats).toMatchObject({ written: 100, parsed: 100, dropped: 0 });
  });

  it('writes a small output into an idle pane at once, and one behind a busy widget when it has room', () => {
    const { clock, frames } = manualClock();
    const widget = slowWidget();
    const scheduler = new OutputScheduler(() => widget.terminal, clock, { chunk: 10, maxUnparsed: 10, maxPending: 1_000, mergeLimit: 10 });
    scheduler.enqueue('e');
    expect(widget.writes).toEqual(['e']);
    expect(frames()).toBe(0);
    scheduler.enqueue('c');
    scheduler.enqueue('h'.repeat(10));
    scheduler.enqueue('i');
    // Below the bound each output goes at once; past it, it waits for the widget.
    expect(widget.writes).toEqual(['e', 'c', 'h'.repeat(10)]);
    widget.parse();
    expect(widget.writes.at(-1)).toBe('i');
  });

  it('acknowledges each text once the widget has parsed all of it, in order', () => {
    const { clock } = manualClock();
    const widget = slowWidget();
    const scheduler = new OutputScheduler(() => widget.terminal, clock, { chunk: 4, maxUnparsed: 8, maxPending: 1_000, mergeLimit: 4 });
    const acked: string[] = [];
    for (const name of ['one', 'two', 'three']) scheduler.enqueue(`<${name}>`, () => acked.push(name));
    // '<one><two><three>' in writes of 4: '<one' '><tw' parsed so far nothing
    expect(acked).toEqual([]);
    widget.parseOne(); // '<one'
    expect(acked).toEqual([]);
    widget.parseOne(); // '><tw'
    expect(acked).toEqual(['one']);
    while (widget.pending()) widget.parse();
    expect(acked).toEqual(['one', 'two', 'three']);
    // An empty text is acknowledged at once; a cleared queue lets its texts go once what was
    // written is parsed; a widget that goes away lets everything go.
    scheduler.enqueue('', () => acked.push('empty'));
    scheduler.enqueue('abcdefghijkl', () => acked.push('cleared'));
    scheduler.clear();
    expect(acked.at(-1)).toBe('empty');
    widget.parse();
    expect(acked.at(-1)).toBe('cleared');
    scheduler.enqueue('abcdefghijkl', () => acked.push('gone'));
    scheduler.clear(true);
    expect(acked.at(-1)).toBe('gone');
  });

  it('while the widget has its bound unparsed, output waits here; past the last-resort bound it is dropped with a notice', () => {
    const { clock } = manualClock();
    const widget = slowWidget();
    const limits: SchedulerLimits = { chunk: 10, maxUnparsed: 20, maxPending: 40, mergeLimit: 10 };
    const scheduler = new OutputScheduler(() => widget.terminal, clock, limits);
    scheduler.enqueue('a'.repeat(30));
    expect(widget.writes).toEqual(['a'.repeat(10), 'a'.repeat(10)]);
    scheduler.enqueue('b'.repeat(100));
    expect(widget.writes).toHaveLength(2);
    expect(scheduler.pendingLength()).toBe(40);
    expect(scheduler.stats.waits).toBeGreaterThan(0);
    // The notice comes first, at a boundary; it fills the widget's bound on its own.
    widget.parse();
    expect(widget.writes.slice(2)).toEqual([expect.stringContaining('skipped 70 B of backlog')]);
    widget.parse();
    expect(widget.writes.slice(3)).toEqual(['b'.repeat(10), 'b'.repeat(10)]);
    while (widget.pending()) widget.parse();
    expect(widget.writes.slice(3).join('')).toBe('b'.repeat(40));
  });

  it('does not wait for writes a widget it no longer has never parsed', () => {
    const { clock } = manualClock();
    const first = slowWidget();
    const second = recorder();
    let terminal: { write(d: string, parsed?: () => void): void } = first.terminal;
    const scheduler = new OutputScheduler(() => terminal, clock, { ...OUTPUT_LIMITS, maxUnparsed: 3 });
    const acked: string[] = [];
    scheduler.enqueue('one', () => acked.push('one'));
    scheduler.enqueue('two', () => acked.push('two'));
    expect(first.writes).toEqual(['one']);
    terminal = second.terminal;
    scheduler.enqueue('three', () => acked.push('three'));
    expect(second.text()).toBe('twothree');
    expect(acked).toEqual(['one', 'two', 'three']);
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
    const { clock } = manualClock();
    const widget = slowWidget();
    const limits: SchedulerLimits = { ...OUTPUT_LIMITS, maxUnparsed: 1, maxPending: 8 };
    const scheduler = new OutputScheduler(() => widget.terminal, clock, limits);
    scheduler.enqueue('abcdef\x1b[3');
    scheduler.enqueue('1mghijkl');
    while (widget.pending()) widget.parse();
    const text = widget.writes.join('');
    expect(sequences(text)).toContain('\x1b[31m');
    expect(scheduler.stats.dropped).toBeGreaterThan(0);
  });

  it('never splits a surrogate pair across writes, so a later drop cannot orphan one half', () => {
    const { clock } = manualClock();
    const widget = slowWidget();
    const scheduler = new OutputScheduler(() => widget.terminal, clock, { chunk: 7, maxUnparsed: 14, maxPending: 16, mergeLimit: 5 });
    const out = { writes: widget.writes, text: () => widget.writes.join('') };
    // The first writes end just before the pair; the backlog then drops plain text.
    for (const piece of ['\x1b[?104', '9h\x1b[0mé\ud83d', '\ude00\x1b']) scheduler.enqueue(piece);
    widget.parse();
    for (const piece of [']7;fil', 'e:///x\x1b\\', '\x1b[']) scheduler.enqueue(piece);
    widget.parse();
    scheduler.enqueue('31m');
    while (widget.pending()) widget.parse();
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
        const { clock } = manualClock();
        const widget = slowWidget();
        const scheduler = new OutputScheduler(() => widget.terminal, clock, { chunk: 7, maxUnparsed: 14, maxPending, mergeLimit: 5 });
        let acked = 0;
        let at = 0;
        let k = 0;
        while (at < text.length) {
          const n = cuts[k++ % cuts.length];
          scheduler.enqueue(text.slice(at, at + n), () => acked++);
          at += n;
          if (k % 3 === 0) widget.parse();
        }
        while (widget.pending()) widget.parse();
        // Every text is acknowledged once, written whole or in part.
        expect(acked).toBe(k);
        const written = widget.writes.join('').replace(/\r\n\[Marvolt\] Output is arriving faster than the terminal can render; skipped [0-9.]+ (?:B|KB|MB) of backlog\.\r\n/g, '');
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
      const { clock } = manualClock();
      const scheduler = new OutputScheduler(() => terminal, clock, { chunk: 11, maxUnparsed: 22, maxPending: 1 << 20, mergeLimit: 9 });
      for (const chunk of chunks) scheduler.enqueue(chunk);
      // The widget's own parsing tasks top the writes up until nothing waits.
      while (scheduler.pendingLength() > 0 || scheduler.unparsedLength() > 0) await new Promise<void>((done) => setTimeout(done, 0));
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
    const { clock } = manualClock();
    const widget = slowWidget();
    const scheduler = new OutputScheduler(() => widget.terminal, clock, { ...OUTPUT_LIMITS, maxUnparsed: 8 });
    scheduler.enqueue('ok\x1b]0;ti');
    scheduler.enqueue('never written');
    scheduler.clear();
    expect(scheduler.pendingLength()).toBe(0);
    widget.parse();
    scheduler.enqueue('tle\x07$ ');
    widget.parse();
    expect(widget.writes.join('')).toBe('ok\x1b]0;title\x07$ ');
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

describe('keys waiting for their echo', () => {
  it.each([
    ['another pane, just typed', 'b', 0, true],
    ['another pane, just before the wait ends', 'b', 499, true],
    ['another pane, once the wait is over', 'b', 500, false],
    ['the pane typed into itself', 'a', 0, false],
  ])('%s', (_name, asking, after, waiting) => {
    let now = 1_000;
    const keys = new TypedKeys(() => now, 500);
    keys.typed('a');
    now += after;
    expect(keys.othersWaiting(asking)).toBe(waiting);
  });

  it('forgets a closed pane', () => {
    const keys = new TypedKeys(() => 0, 500);
    keys.typed('a');
    keys.forget('a');
    expect(keys.othersWaiting('b')).toBe(false);
  });
});
