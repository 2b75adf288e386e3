// The output scheduler between a session's output events and its terminal widget. It
// writes at most a few bounded chunks per animation frame; when a flood outruns the
// renderer it drops plain text from the oldest backlog (never a control sequence, never
// half a surrogate pair) and says so once, at a sequence boundary.
//
// The widget parses what it is given later, in tasks of its own. A frame therefore writes
// only once the widget has parsed everything of the frames before: a flood then costs the
// page at most one frame's chunks of parsing at a time, the other panes' output and the
// user's keys get the main thread in between, and a widget slower than the budget leaves
// the backlog here, where it is bounded and dropped with a notice, not in the widget.
import { ControlScanner, isHighSurrogate, isLowSurrogate } from './scanner';

export interface WritableTerminal {
  /** `parsed` is called once the widget has taken `data` in (it may be much later). */
  write(data: string, parsed?: () => void): void;
}

export interface SchedulerLimits {
  chunk: number;
  chunksPerFrame: number;
  maxPending: number;
  mergeLimit: number;
}

export const OUTPUT_LIMITS: SchedulerLimits = {
  chunk: 32_768,
  chunksPerFrame: 4,
  maxPending: 4_194_304,
  mergeLimit: 4_096,
};

export interface FrameClock {
  request(callback: () => void): () => void;
  /** Milliseconds of a steady clock; without it the scheduler does not pace itself. */
  now?(): number;
}

// Pacing of a pane that has output waiting frame after frame (a flood). When the page's
// frames come late on average (its main thread is full: the flood's parsing and drawing,
// the other panes, the user's keys), the pane writes only on every second, third or fourth
// frame, so that the frames in between are short and serve the rest of the page; it goes
// back to every frame once they come on time. The backlog meanwhile stays bounded here.
const LATE_FRAME_MS = 25;
const ON_TIME_FRAME_MS = 20;
const MAX_STRIDE = 4;
const FRAMES_PER_STEP = 8;

/** The next animation frame, else a 16 ms timer. */
export const animationFrameClock: FrameClock = {
  now: () => performance.now(),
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

export interface SchedulerStats {
  /** Characters handed to the widget, notices included. */
  written: number;
  /** Characters dropped so far. */
  dropped: number;
  notices: number;
  /** Frames that had output waiting, including those that waited for the widget. */
  frames: number;
  writes: number;
  /** Frames that wrote nothing because the widget was still parsing. */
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
  /** Writes the widget has not parsed yet, the widget they went to, and which round of it. */
  private unparsed = 0;
  private widget: WritableTerminal | null = null;
  private round = 0;
  /** Pacing: when the last busy frame ran, the frames' average spacing, the stride. */
  private lastFrameAt = -1;
  private spacing = 1000 / 60;
  private stride = 1;
  private framesSinceStep = 0;
  private frameNumber = 0;
  readonly stats: SchedulerStats = { written: 0, dropped: 0, notices: 0, frames: 0, writes: 0, waits: 0 };

  constructor(getTerminal: () => WritableTerminal | null | undefined, clock: FrameClock = animationFrameClock, limits: SchedulerLimits = OUTPUT_LIMITS) {
    this.getTerminal = getTerminal;
    this.clock = clock;
    this.limits = limits;
  }

  pendingLength(): number {
    return this.pending;
  }

  isScheduled(): boolean {
    return this.cancelFrame !== null;
  }

  enqueue(input: string): void {
    if (!input) return;
    let text = this.carry + input;
    this.carry = '';
    // A high surrogate at the end waits for its pair, so no block ever ends inside one.
    if (isHighSurrogate(text.charCodeAt(text.length - 1))) {
      this.carry = text[text.length - 1];
      text = text.slice(0, -1);
      if (!text) return;
    }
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
    this.dropBacklog();
    this.schedule();
  }

  /** Empties the queue. The parser state is kept unless asked to reset it too. */
  clear(resetParser = false): void {
    this.blocks = [];
    this.head = 0;
    this.plainBlocks = [];
    this.plainHead = 0;
    this.pending = 0;
    this.dropped = 0;
    this.carry = '';
    this.cancelFrame?.();
    this.cancelFrame = null;
    this.idle();
    if (resetParser) {
      // A new widget (or none) follows: what the old one still parses is not waited for.
      this.widget = null;
      this.unparsed = 0;
      this.round++;
      this.writtenScanner.reset();
      this.pendingScanner.reset();
    } else {
      this.pendingScanner.copyFrom(this.writtenScanner);
    }
  }

  private schedule(): void {
    if (this.cancelFrame) return;
    this.cancelFrame = this.clock.request(() => {
      this.cancelFrame = null;
      this.frame();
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

  private frame(): void {
    const terminal = this.getTerminal();
    if (!terminal) {
      this.clear(true);
      return;
    }
    this.stats.frames++;
    if (terminal !== this.widget) {
      this.widget = terminal;
      this.unparsed = 0;
      this.round++;
    }
    this.pace();
    if (this.unparsed > 0 || this.frameNumber++ % this.stride !== 0) {
      this.stats.waits++;
      this.schedule();
      return;
    }
    let chunks = 0;
    const round = this.round;
    const parsed = () => {
      if (round === this.round && this.unparsed > 0) this.unparsed--;
    };
    if (this.dropped > 0 && this.writtenScanner.atBoundary()) {
      const notice = overflowNotice(this.dropped);
      this.dropped = 0;
      this.unparsed++;
      terminal.write(notice, parsed);
      this.stats.written += notice.length;
      this.stats.notices++;
      this.stats.writes++;
      chunks++;
    }
    while (chunks < this.limits.chunksPerFrame && this.head < this.blocks.length) {
      let out = '';
      while (out.length < this.limits.chunk && this.head < this.blocks.length) {
        const block = this.blocks[this.head];
        const room = this.limits.chunk - out.length;
        const available = block.text.length - block.offset;
        if (available <= room) {
          out += block.offset === 0 ? block.text : block.text.slice(block.offset);
          block.offset = block.text.length;
          this.consumed(block);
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
      if (!out) break;
      this.pending -= out.length;
      this.writtenScanner.scan(out);
      this.unparsed++;
      terminal.write(out, parsed);
      this.stats.written += out.length;
      this.stats.writes++;
      chunks++;
    }
    if (this.head > 256 && this.head * 2 > this.blocks.length) {
      this.blocks = this.blocks.slice(this.head);
      this.head = 0;
    }
    if (this.head < this.blocks.length || (this.dropped > 0 && this.writtenScanner.atBoundary())) this.schedule();
    else this.idle();
  }

  /** Nothing waits: the next output is written on the next frame. */
  private idle(): void {
    this.lastFrameAt = -1;
    this.stride = 1;
    this.framesSinceStep = 0;
    this.frameNumber = 0;
  }

  private pace(): void {
    const now = this.clock.now?.();
    if (now === undefined) return;
    if (this.lastFrameAt >= 0) {
      this.spacing = this.spacing * 0.8 + (now - this.lastFrameAt) * 0.2;
      if (++this.framesSinceStep >= FRAMES_PER_STEP) {
        this.framesSinceStep = 0;
        if (this.spacing > LATE_FRAME_MS && this.stride < MAX_STRIDE) this.stride++;
        else if (this.spacing < ON_TIME_FRAME_MS && this.stride > 1) this.stride--;
      }
    }
    this.lastFrameAt = now;
  }

  // A block written whole has no plain text left to drop; the drop loop skips it.
  private consumed(block: Block): void {
    block.plain = 0;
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
