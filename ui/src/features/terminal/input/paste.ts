// Paste, drop and clipboard rules of a terminal pane, and the input-method guard.

export const PASTE_LIMIT = 100_000;

export interface PasteCut {
  text: string;
  /** Length before cutting, when the text was cut. */
  cutFrom?: number;
}

export function cutPaste(text: string): PasteCut {
  if (text.length <= PASTE_LIMIT) return { text };
  let end = PASTE_LIMIT;
  // Never leave half a surrogate pair at the end.
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end--;
  return { text: text.slice(0, end), cutFrom: text.length };
}

export function pasteCutNotice(length: number): string {
  return `文本过长（${length}字符），已截断至100000字符`;
}

const NEEDS_QUOTES = /[\s"'`$&|;<>()[\]{}*?!\\]/;
const WINDOWS_PATH = /^(?:[A-Za-z]:[\\/]|\\\\)/;

/** A dropped path as a shell word: quoted when it holds white space or a shell character. */
export function quoteDroppedPath(path: string): string {
  if (!NEEDS_QUOTES.test(path)) return path;
  if (WINDOWS_PATH.test(path)) return `"${path.replace(/"/g, '\\"')}"`;
  return `'${path.replace(/'/g, "'\\''")}'`;
}

export function dropText(paths: string[]): string {
  return paths.map(quoteDroppedPath).join(' ');
}

export type Osc52Outcome = { kind: 'ignore' } | { kind: 'refuse' } | { kind: 'write'; text: string };

/**
 * A program's clipboard request: "<selection>;<base64>". Null when the payload is not one
 * (no ";" or bad Base64), so the widget treats it as unhandled.
 */
export function parseOsc52(payload: string): Osc52Outcome | null {
  const at = payload.indexOf(';');
  if (at < 0) return null;
  const data = payload.slice(at + 1);
  if (data === '') return { kind: 'ignore' };
  if (data === '?') return { kind: 'refuse' };
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(data) || data.length % 4 === 1) return null;
  try {
    const binary = atob(data);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    return { kind: 'write', text: new TextDecoder('utf-8').decode(bytes) };
  } catch {
    return null;
  }
}

/** Maps the erase key to a session's backspace setting. */
export function mapBackspace(data: string, sequence: string | undefined): string {
  if (sequence === 'BS') return data.replace(/\x7f/g, '\x08');
  return data;
}

const CONTROL = /[\x00-\x1f\x7f]/;
export const IME_COMMIT_WINDOW_MS = 750;
export const IME_INSERT_WINDOW_MS = 100;
export const IME_EARLY_MS = 150;

/**
 * Input methods on some platforms deliver their commit twice (once during composition and
 * again when it ends) or as a plain "insertText" after a 229 keydown that the widget never
 * sees as typing. This guard keeps the second copy out.
 */
export class ImeGuard {
  private composing = false;
  private compositionStartLine = '';
  private sentDuring = '';
  private endedAt = -Infinity;
  private possibleStartAt = -Infinity;
  private keydown229At = -Infinity;

  keydown(event: { keyCode: number }, now: number): void {
    if (event.keyCode === 229) {
      this.keydown229At = now;
      if (!this.composing) {
        this.possibleStartAt = now;
        this.sentDuring = '';
      }
    }
  }

  languageSwitch(now: number): void {
    this.endedAt = now;
  }

  compositionStart(currentLine: string, now: number): void {
    this.composing = true;
    this.compositionStartLine = currentLine;
    if (now - this.possibleStartAt > IME_EARLY_MS) this.sentDuring = '';
  }

  compositionEnd(now: number): void {
    this.composing = false;
    this.endedAt = now;
  }

  /** Text of an "insertText" input event the pane feeds itself, or null to leave it. */
  insertText(data: string | null, cancellable: boolean, now: number): string | null {
    if (!data || !cancellable || this.composing) return null;
    if (now - this.keydown229At > IME_INSERT_WINDOW_MS) return null;
    return /^[\x20-\x7e]+$/.test(data) ? data : null;
  }

  /** Notes what went out, for the duplicate test. */
  sent(data: string, now: number): void {
    if (this.composing || now - this.possibleStartAt <= IME_EARLY_MS) this.sentDuring += data;
  }

  /** True when this commit repeats what the composition already sent. */
  isDuplicateCommit(data: string, currentLine: string, now: number): boolean {
    if (!data || CONTROL.test(data)) return false;
    if (now - this.endedAt > IME_COMMIT_WINDOW_MS || now < this.endedAt) return false;
    if (this.sentDuring && data === this.sentDuring && currentLine.endsWith(data)) return true;
    return this.compositionStartLine !== '' && currentLine === this.compositionStartLine + data;
  }
}
