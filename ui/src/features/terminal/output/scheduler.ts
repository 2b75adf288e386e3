// The output scheduler between a session's output events and its terminal widget. The widget
// sets the pace: the scheduler hands it chunks of at most 32 KiB while what it was given and
// has not parsed yet stays under a bound, and tops that up from the widget's own "parsed"
// callbacks. The widget parses in slices of its own and yields between them, so a flood
// costs the page a bounded slice of work at a time while the other panes' output and the
// user's keys are served in between; a small output into an idle pane (an echo) is written
// at once. The widget's slices last up to 12 ms and its callbacks run inside them, so a
// top-up from a callback extends the slice it came from; while a key typed into another pane
// waits for its echo, the scheduler instead keeps a small bound and tops up from a task of its
// own, so each slice ends once its little buffer is parsed and the echo goes between two.
//
// Each enqueued text may carry a `done` callback: it is called once the widget has parsed the
// whole text (or the text was cleared away), in order. The pane acknowledges the session's
// output with it, so the core sends more only as fast as the widget takes it, and nothing
// piles up here. Only if a source outruns that anyway (a last resort: the flow control of
// the page keeps the backlog far below it) does the scheduler drop plain text from the
// oldest backlog (never a control sequence, never half a surrogate pair) and say so once, at
// a sequence boundary.
import { ControlScanner, isHighSurrogate, isLowSurrogate } from './scanner';
import { postTask } from '../../../lib/postTask';

export interface WritableTerminal {
  /** `parsed` is called once the widget has taken `data` in (it may be much later). */
  write(data: string, parsed?: () => void): void;
}

export interface SchedulerLimits {
  /** Characters of one write. */
  chunk: number;
  /** Characters written that the widget has not parsed yet, beyond which nothing more goes. */
  maxUnparsed: number;
  /** Characters waiting here beyond which plain text is dropped (the last resort). */
  maxPending: number;
  /** Small texts are joined up to this many characters. */
  mergeLimit: number;
  /** The bound on unparsed characters while another pane waits for an echo (default: two chunks). */
  yieldUnparsed?: number;
}

// The widget's bound is about 8 ms of its parsing: enough that its slices never run dry
// between top-ups (the rest of the session's window waits here, topped up from the same
// callbacks), and little enough that a key typed into another pane finds at most that much
// still queued in the widget's full-length slices before the short ones take over.
export const OUTPUT_LIMITS: SchedulerLimits = {
  chunk: 32_768,
  maxUnparsed: 262_144,
  maxPending: 4_194_304,
  mergeLimit: 4_096,
  yieldUnparsed: 65_536,
};

export interface FrameClock {
  request(callback: () => void): () => void;
  /** Milliseconds of a steady clock. */
  now?(): number;
  /** Runs `callback` in a task of its own after those already queued (default: a zero timeout). */
  task?(callback: () => void): void;
}


/** The next animation frame, else a 16 ms timer. */
export const animationFrameClock: FrameClock = {
  now: () => performance.now(),
  task: postTask,
  request(callback) {
    if (typeof requestAnimationFrame === 'function') {
      const id = requestAnimationFrame(() => callback());
      return () => cancelAnimationFrame(id);
    }
    const id = setTimeout(callback, 16);
    return () => clearTimeout(id);
  },
};

interface Block {
  text: string;
  /** Control ranges relative to `text`, ascending, none touching. */
  ranges: Array<[number, number]>;
  plain: number;
  offset: number;
}

interface Mark {
  /** Input characters taken up to the end of the text. */
  at: number;
  done: () => void;
}

export interface SchedulerStats {
  /** Characters handed to the widget, notices included. */
  written: number;
  /** Of those, characters the widget has parsed. */
  parsed: number;
  /** Characters dropped so far (the last resort; zero while the page's flow control holds). */
  dropped: number;
  notices: number;
  writes: number;
  /** Times the writes stopped because the widget had the bound unparsed. */
  waits: number;
}

export function formatDroppedSize(size: number): string {
  if (size < 1024) return `${Math.round(size)} B`;
  if (size < 1_048_576) return `${(size / 1024).toFixed(1)} KB`;
  return `${(size / 1_048_576).toFixed(1)} MB`;
}

export function overflowNotice(size: number): string {
  return `\r\n[Marvolt] Output is arriving faster than the terminal can render; skipped ${formatDroppedSize(size)} of backlog.\r\n`;
}

export class OutputScheduler {
  private readonly getTerminal: () => WritableTerminal | null | undefined;
  private readonly clock: FrameClock;
  private readonly limits: SchedulerLimits;
  private readonly pendingScanner = new ControlScanner();
  private readonly writtenScanner = new ControlScanner();
  private blocks: Block[] = [];
  private head = 0;
  private plainBlocks: Block[] = [];
  private plainHead = 0;
  private pending = 0;
  private dropped = 0;
  private carry = '';
  private cancelFrame: (() => void) | null = null;
  /** Input characters taken into blocks, and of those written or dropped. */
  private taken = 0;
  private consumed = 0;
  private marks: Mark[] = [];
  private markHead = 0;
  /** Characters written that the widget has not parsed yet, the widget, which round of it. */
  private unparsed = 0;
  private widget: WritableTerminal | null = null;
  private round = 0;
  private pumping = false;
  private topUpPosted = false;
  readonly stats: SchedulerStats = { written: 0, parsed: 0, dropped: 0, notices: 0, writes: 0, waits: 0 };
  /** Given each write once the widget has parsed it, in order (the tests check what a flood gave the widget). */
  tap: ((text: string) => void) | null = null;

  /**
   * `othersWaiting` tells whether a key typed into another pane waits for its echo (the
   * scheduler then feeds the widget in short slices).
   */
  constructor(
    getTerminal: () => WritableTerminal | null | undefined,
    clock: FrameClock = animationFrameClock,
    limits: SchedulerLimits = OUTPUT_LIMITS,
    private readonly othersWaiting: () => boolean = () => false,
  ) {
    this.getTerminal = getTerminal;
    this.clock = clock;
    this.limits = limits;
  }

  pendingLength(): number {
    return this.pending;
  }

  /** Characters the widget was given and has not parsed yet. */
  unparsedLength(): number {
    return this.unparsed;
  }

  isScheduled(): boolean {
    return this.cancelFrame !== null;
  }

  /** Queues `input`; `done` is called once the widget has parsed all of it. */
  enqueue(input: string, done?: () => void): void {
    if (!input) {
      done?.();
      return;
    }
    let text = this.carry + input;
    this.carry = '';
    // A high surrogate at the end waits for its pair, so no block ever ends inside one.
    if (isHighSurrogate(text.charCodeAt(text.length - 1))) {
      this.carry = text[text.length - 1];
      text = text.slice(0, -1);
    }
    if (text) this.append(text);
    if (done) this.marks.push({ at: this.taken, done });
    this.dropBacklog();
    this.pump();
  }

  private append(text: string): void {
    const { ranges, controlLength } = this.pendingScanner.scan(text);
    const plain = text.length - controlLength;
    const last = this.blocks.length > this.head ? this.blocks[this.blocks.length - 1] : undefined;
    const allPlain = controlLength === 0;
    const allControl = plain === 0;
    if (
      last &&
      last.offset === 0 &&
      last.text.length + text.length <= this.limits.mergeLimit &&
      ((allPlain && last.ranges.length === 0) || (allControl && last.plain === 0))
    ) {
      const base = last.text.length;
      last.text += text;
      if (allControl) {
        const tail = last.ranges[last.ranges.length - 1];
        if (tail && tail[1] === base) tail[1] = base + text.length;
        else last.ranges.push([base, base + text.length]);
      }
      const hadPlain = last.plain > 0;
      last.plain += plain;
      if (!hadPlain && last.plain > 0) this.plainBlocks.push(last);
    } else {
      const block: Block = { text, ranges, plain, offset: 0 };
      this.blocks.push(block);
      if (plain > 0) this.plainBlocks.push(block);
    }
    this.pending += text.length;
    this.taken += text.length;
  }

  /** Empties the queue (its texts count as taken). The parser state is kept unless asked to reset it too. */
  clear(resetParser = false): void {
    this.blocks = [];
    this.head = 0;
    this.plainBlocks = [];
    this.plainHead = 0;
    this.consumed += this.pending;
    this.pending = 0;
    this.dropped = 0;
    this.carry = '';
    this.cancelFrame?.();
    this.cancelFrame = null;
    if (resetParser) {
      // A new widget (or none) follows: what the old one still parses is not waited for.
      this.widget = null;
      this.unparsed = 0;
      this.round++;
      this.writtenScanner.reset();
      this.pendingScanner.reset();
      this.releaseUpTo(Infinity);
    } else {
      this.pendingScanner.copyFrom(this.writtenScanner);
      if (this.unparsed === 0) this.releaseUpTo(Infinity);
    }
  }

  private releaseUpTo(at: number): void {
    while (this.markHead < this.marks.length && this.marks[this.markHead].at <= at) {
      const mark = this.marks[this.markHead++];
      try {
        mark.done();
      } catch (error) {
        console.error('[output] acknowledging parsed output failed', error);
      }
    }
    if (this.markHead === this.marks.length) {
      this.marks = [];
      this.markHead = 0;
    } else if (this.markHead > 256 && this.markHead * 2 > this.marks.length) {
      this.marks = this.marks.slice(this.markHead);
      this.markHead = 0;
    }
  }

  // Without a widget, output waits one frame for one to come, then goes.
  private schedule(): void {
    if (this.cancelFrame) return;
    this.cancelFrame = this.clock.request(() => {
      this.cancelFrame = null;
      if (this.getTerminal()) this.pump();
      else this.clear(true);
    });
  }

  private dropBacklog(): void {
    while (this.pending > this.limits.maxPending && this.plainHead < this.plainBlocks.length) {
      const block = this.plainBlocks[this.plainHead];
      if (block.plain <= 0 || block.offset >= block.text.length) {
        this.plainHead++;
        continue;
      }
      const cut = this.cutPlain(block, this.pending - this.limits.maxPending);
      this.pending -= cut;
      this.consumed += cut;
      this.dropped += cut;
      this.stats.dropped += cut;
      if (block.plain <= 0) this.plainHead++;
    }
    if (this.plainHead > 64 && this.plainHead * 2 > this.plainBlocks.length) {
      this.plainBlocks = this.plainBlocks.slice(this.plainHead);
      this.plainHead = 0;
    }
  }

  // Removes up to `amount` plain characters from the unread start of a block, keeping its
  // control ranges whole; returns how many went.
  private cutPlain(block: Block, amount: number): number {
    const { text } = block;
    if (block.ranges.length === 0) {
      let end = Math.min(text.length, block.offset + amount);
      if (end > block.offset && end < text.length && isLowSurrogate(text.charCodeAt(end)) && isHighSurrogate(text.charCodeAt(end - 1))) end++;
      const cut = end - block.offset;
      block.offset = end;
      block.plain -= cut;
      return cut;
    }
    let kept = '';
    const ranges: Array<[number, number]> = [];
    let removed = 0;
    let at = block.offset;
    for (const [start, end] of block.ranges) {
      if (end <= block.offset) continue;
      const s = Math.max(start, block.offset);
      if (at < s) {
        // plain run [at, s)
        let take = Math.min(s - at, amount - removed);
        let cutEnd = at + take;
        if (take > 0 && cutEnd < s && isLowSurrogate(text.charCodeAt(cutEnd)) && isHighSurrogate(text.charCodeAt(cutEnd - 1))) {
          cutEnd++;
          take++;
        }
        removed += take;
        kept += text.slice(cutEnd, s);
      }
      ranges.push([kept.length, kept.length + (end - s)]);
      kept += text.slice(s, end);
      at = end;
    }
    if (at < text.length) {
      let take = Math.min(text.length - at, Math.max(0, amount - removed));
      let cutEnd = at + take;
      if (take > 0 && cutEnd < text.length && isLowSurrogate(text.charCodeAt(cutEnd)) && isHighSurrogate(text.charCodeAt(cutEnd - 1))) {
        cutEnd++;
        take++;
      }
      removed += take;
      kept += text.slice(cutEnd);
    }
    block.text = kept;
    block.ranges = ranges;
    block.offset = 0;
    block.plain -= removed;
    return removed;
  }

  // Writes while the widget has room; called on enqueue, from the widget's parsed callbacks
  // and, without a widget, from a frame.
  private pump(): void {
    if (this.pumping) return;
    const terminal = this.getTerminal();
    if (!terminal) {
      if (this.head < this.blocks.length || this.dropped > 0 || this.marks.length > this.markHead) this.schedule();
      return;
    }
    this.cancelFrame?.();
    this.cancelFrame = null;
    if (terminal !== this.widget) {
      // Writes to a widget that is gone will never be parsed: they count as parsed.
      this.widget = terminal;
      this.unparsed = 0;
      this.round++;
      this.releaseUpTo(this.consumed);
    }
    this.pumping = true;
    try {
      this.writeWhileRoom(terminal);
    } finally {
      this.pumping = false;
    }
    if (this.head > 256 && this.head * 2 > this.blocks.length) {
      this.blocks = this.blocks.slice(this.head);
      this.head = 0;
    }
    if (this.unparsed === 0 && this.head >= this.blocks.length) this.releaseUpTo(Infinity);
  }

  private writeWhileRoom(terminal: WritableTerminal): void {
    const round = this.round;
    const write = (out: string) => {
      const at = this.consumed;
      this.unparsed += out.length;
      this.stats.written += out.length;
      this.stats.writes++;
      terminal.write(out, () => {
        if (round !== this.round) return;
        this.unparsed -= out.length;
        this.stats.parsed += out.length;
        this.tap?.(out);
        this.releaseUpTo(at);
        if (this.unparsed === 0 && this.head >= this.blocks.length) this.releaseUpTo(Infinity);
        if (this.othersWaiting()) this.topUpSoon();
        else this.pump();
      });
    };
    const bound = this.othersWaiting() ? Math.min(this.limits.maxUnparsed, this.limits.yieldUnparsed ?? 2 * this.limits.chunk) : this.limits.maxUnparsed;
    while (this.unparsed < bound) {
      if (round !== this.round) return;
      if (this.dropped > 0 && this.writtenScanner.atBoundary()) {
        const notice = overflowNotice(this.dropped);
        this.dropped = 0;
        this.stats.notices++;
        write(notice);
        continue;
      }
      if (this.head >= this.blocks.length) return;
      let out = '';
      // Whether every part comes from a block without control characters: such text leaves a
      // scanner at a boundary where it found it, so the written side needs no scan of its own.
      let plainOnly = true;
      while (out.length < this.limits.chunk && this.head < this.blocks.length) {
        const block = this.blocks[this.head];
        if (block.ranges.length > 0) plainOnly = false;
        const room = this.limits.chunk - out.length;
        const available = block.text.length - block.offset;
        if (available <= room) {
          out += block.offset === 0 ? block.text : block.text.slice(block.offset);
          block.offset = block.text.length;
          block.plain = 0; // written whole: nothing left to drop
          this.head++;
        } else {
          // A part never ends between the two halves of a surrogate pair.
          let take = room;
          if (isHighSurrogate(block.text.charCodeAt(block.offset + take - 1))) take--;
          if (take === 0) {
            if (out) break;
            take = 2;
          }
          out += block.text.slice(block.offset, block.offset + take);
          this.consumePart(block, take);
          if (take < room) break;
        }
      }
      if (!out) return;
      this.pending -= out.length;
      this.consumed += out.length;
      if (!plainOnly || !this.writtenScanner.atBoundary()) this.writtenScanner.scan(out);
      write(out);
    }
    if (this.head < this.blocks.length) this.stats.waits++;
  }

  // The next writes go from a task of their own, after what the page has queued meanwhile.
  private topUpSoon(): void {
    if (this.topUpPosted || (this.head >= this.blocks.length && this.dropped === 0)) return;
    this.topUpPosted = true;
    (this.clock.task ?? postTask)(() => {
      this.topUpPosted = false;
      this.pump();
    });
  }

  // Part of a block was written: its plain count moves past the written part.
  private consumePart(block: Block, length: number): void {
    const from = block.offset;
    const to = from + length;
    let control = 0;
    for (const [s, e] of block.ranges) {
      const a = Math.max(s, from);
      const b = Math.min(e, to);
      if (b > a) control += b - a;
    }
    block.plain -= length - control;
    block.offset = to;
  }
}
