// A control-sequence scanner over UTF-16 code units that keeps its state across chunks.
// It tells which characters of a chunk belong to escape, CSI, DCS, OSC and string
// sequences (the rest is plain text that may be dropped under load), where the chunk
// first reaches a sequence boundary, where its last line break is, and whether a
// sequence switched the screen buffer or set or reset a mode.

const enum State {
  Ground,
  Escape,
  Intermediate,
  Csi,
  DcsHeader,
  DcsPayload,
  DcsIgnore,
  Osc,
  Str,
}

const ESC = 0x1b;
const CAN = 0x18;
const SUB = 0x1a;
const BEL = 0x07;
const ST_C1 = 0x9c;
const MAX_PARAMS = 32;
// What can start a sequence or leave a surrogate pair open; a run without any is plain text.
const SPECIAL = /[\x1b\x80-\x9f\ud800-\udbff]/g;

export interface ScanResult {
  /** Half-open [start, end) ranges of control-sequence characters, in order, touching ones joined. */
  ranges: Array<[number, number]>;
  /** Number of characters inside the ranges. */
  controlLength: number;
  /** First index (0..length) at which the scanner stands at a boundary; -1 when it never does. */
  firstBoundary: number;
  /** Index where the last plain line break (CR, LF or CR LF) starts; -1 when there is none. */
  lastLineBreak: number;
  /** Index of the first plain line feed (LF); -1 when there is none. */
  firstLineFeed: number;
  /** A sequence set or reset DEC private mode 47, 1047 or 1049, or reset the terminal (ESC c). */
  screenSwitch: boolean;
  /** A CSI sequence set or reset a mode (final "h" or "l"). */
  modeChange: boolean;
}

export function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

export function isLowSurrogate(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

export class ControlScanner {
  private state = State.Ground;
  private highPending = false;
  private params: number[] = [];
  private current = -1;
  private privateMarker = false;

  /** Ground state with no high surrogate waiting for its pair. */
  atBoundary(): boolean {
    return this.state === State.Ground && !this.highPending;
  }

  inSequence(): boolean {
    return this.state !== State.Ground;
  }

  reset(): void {
    this.state = State.Ground;
    this.highPending = false;
    this.params = [];
    this.current = -1;
    this.privateMarker = false;
  }

  copyFrom(other: ControlScanner): void {
    this.state = other.state;
    this.highPending = other.highPending;
    this.params = [...other.params];
    this.current = other.current;
    this.privateMarker = other.privateMarker;
  }

  scan(text: string): ScanResult {
    const ranges: Array<[number, number]> = [];
    let controlLength = 0;
    let firstBoundary = this.atBoundary() ? 0 : -1;
    let lastLineBreak = -1;
    let firstLineFeed = -1;
    let screenSwitch = false;
    let modeChange = false;
    let rangeStart = this.state !== State.Ground ? 0 : -1;

    const closeRange = (end: number) => {
      if (rangeStart < 0) return;
      const last = ranges[ranges.length - 1];
      if (last && last[1] === rangeStart) last[1] = end;
      else ranges.push([rangeStart, end]);
      controlLength += end - rangeStart;
      rangeStart = -1;
    };
    const toGround = (end: number) => {
      this.state = State.Ground;
      closeRange(end);
    };
    const startCsi = () => {
      this.state = State.Csi;
      this.params = [];
      this.current = -1;
      this.privateMarker = false;
    };

    // A flood is mostly plain text: the run before the first character that needs the state
    // machine is taken in one step (its line breaks found by search, not per character).
    let from = 0;
    if (this.state === State.Ground) {
      SPECIAL.lastIndex = 0;
      from = SPECIAL.test(text) ? SPECIAL.lastIndex - 1 : text.length;
      if (from > 0) {
        this.highPending = false;
        if (firstBoundary < 0) firstBoundary = 1;
        const at = Math.max(text.lastIndexOf('\r', from - 1), text.lastIndexOf('\n', from - 1));
        if (at >= 0) lastLineBreak = at > 0 && text.charCodeAt(at) === 0x0a && text.charCodeAt(at - 1) === 0x0d ? at - 1 : at;
        const lf = text.indexOf('\n');
        if (lf >= 0 && lf < from) firstLineFeed = lf;
      }
    }

    for (let i = from; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (this.state === State.Ground) {
        if (c === ESC) {
          rangeStart = i;
          this.state = State.Escape;
          this.highPending = false;
        } else if (c >= 0x80 && c <= 0x9f) {
          rangeStart = i;
          this.highPending = false;
          if (c === 0x9b) startCsi();
          else if (c === 0x90) this.state = State.DcsHeader;
          else if (c === 0x9d) this.state = State.Osc;
          else if (c === 0x98 || c === 0x9e || c === 0x9f) this.state = State.Str;
          else toGround(i + 1);
        } else if (isHighSurrogate(c)) {
          this.highPending = true;
        } else {
          this.highPending = false;
          if (c === 0x0a && firstLineFeed < 0) firstLineFeed = i;
          if (c === 0x0d || c === 0x0a) {
            // CR LF counts as one break that starts at the CR.
            if (!(c === 0x0a && i > 0 && text.charCodeAt(i - 1) === 0x0d && lastLineBreak === i - 1)) lastLineBreak = i;
          }
        }
      } else if (c === CAN || c === SUB || c === ST_C1) {
        toGround(i + 1);
      } else if (c === ESC && this.state !== State.Escape && this.state !== State.Intermediate) {
        // ESC inside a string starts its terminator (or a new sequence).
        this.state = State.Escape;
      } else {
        switch (this.state) {
          case State.Escape:
            if (c === ESC) break;
            if (c < 0x20) break; // executed inside the sequence
            if (c <= 0x2f) this.state = State.Intermediate;
            else if (c === 0x5b) startCsi();
            else if (c === 0x5d) this.state = State.Osc;
            else if (c === 0x50) this.state = State.DcsHeader;
            else if (c === 0x58 || c === 0x5e || c === 0x5f) this.state = State.Str;
            else {
              if (c === 0x63) screenSwitch = true; // ESC c
              toGround(i + 1);
            }
            break;
          case State.Intermediate:
            if (c < 0x20 || c <= 0x2f) break;
            toGround(i + 1);
            break;
          case State.Csi:
            if (c < 0x20) break;
            if (c >= 0x30 && c <= 0x39) {
              if (this.current < 0) this.current = 0;
              this.current = Math.min(this.current * 10 + (c - 0x30), 99999);
            } else if (c === 0x3b || c === 0x3a) {
              if (this.params.length < MAX_PARAMS) this.params.push(Math.max(0, this.current));
              this.current = -1;
            } else if (c === 0x3f) {
              this.privateMarker = true;
            } else if (c >= 0x40 && c <= 0x7e) {
              if (this.current >= 0 && this.params.length < MAX_PARAMS) this.params.push(this.current);
              if (c === 0x68 || c === 0x6c) {
                modeChange = true;
                if (this.privateMarker && this.params.some((p) => p === 47 || p === 1047 || p === 1049)) screenSwitch = true;
              }
              toGround(i + 1);
            }
            break;
          case State.DcsHeader:
            if (c < 0x20 || (c >= 0x20 && c <= 0x3f)) break;
            if (c >= 0x40 && c <= 0x7e) this.state = State.DcsPayload;
            else this.state = State.DcsIgnore;
            break;
          case State.Osc:
            if (c === BEL) toGround(i + 1);
            break;
          default:
            // DCS payload, DCS ignore and strings run to their terminator.
            break;
        }
      }
      if (firstBoundary < 0 && this.atBoundary()) firstBoundary = i + 1;
    }
    closeRange(text.length);
    return { ranges, controlLength, firstBoundary, lastLineBreak, firstLineFeed, screenSwitch, modeChange };
  }
}

/** Text with escape sequences removed (a fresh scanner, plain characters only). */
export function stripControls(text: string): string {
  const { ranges } = new ControlScanner().scan(text);
  if (ranges.length === 0) return text;
  let out = '';
  let at = 0;
  for (const [start, end] of ranges) {
    out += text.slice(at, start);
    at = end;
  }
  return out + text.slice(at);
}
