// Small output filters that run before the scheduler: the clear-screen detector of local
// terminals, the guard that shows `top` on the alternate screen, and the prompt tests
// (shell prompt, password prompt) that the pane reads from its output.
import { ControlScanner, stripControls } from './scanner';

export const CLEAR_WINDOW_MS = 5_000;
const CLEAR_COMMANDS = new Set(['cls', 'clear', 'clear-host']);
const CLEAR_SEQUENCES = ['\x1b[2J', '\x1b[3J', '\x1bc'];

export interface ClearResult {
  text: string;
  cleared: boolean;
  /** What the cache keeps after a clear: the found sequence and the rest of the chunk. */
  replay?: string;
}

/**
 * Local terminals clear their screen without clearing the scrollback; after the user types
 * a clear command the next clear sequence also clears the scrollback, and the pane drops
 * its cached output.
 */
export class ClearScreenDetector {
  private markedAt: number | null = null;
  private tail = '';

  markCommand(line: string, now: number): void {
    if (CLEAR_COMMANDS.has(line.trim().toLowerCase())) this.markedAt = now;
  }

  reset(): void {
    this.markedAt = null;
  }

  process(text: string, now: number): ClearResult {
    const prefix = this.tail;
    this.tail = (prefix + text).slice(-3);
    if (this.markedAt === null) return { text, cleared: false };
    if (now < this.markedAt || now - this.markedAt > CLEAR_WINDOW_MS) {
      this.markedAt = null;
      return { text, cleared: false };
    }
    const joined = prefix + text;
    let found = -1;
    let sequence = '';
    for (const candidate of CLEAR_SEQUENCES) {
      const at = joined.indexOf(candidate);
      if (at >= 0 && (found < 0 || at < found)) {
        found = at;
        sequence = candidate;
      }
    }
    if (found < 0) return { text, cleared: false };
    this.markedAt = null;
    const endInText = found + sequence.length - prefix.length;
    const extra = sequence === '\x1b[2J' ? '\x1b[3J' : '';
    return {
      text: text.slice(0, endInText) + extra + text.slice(endInText),
      cleared: true,
      replay: sequence + extra + text.slice(endInText),
    };
  }
}

// Splits a command line into words the way a shell does for quotes and backslashes.
function shellWords(line: string): string[] {
  const words: string[] = [];
  let current = '';
  let inWord = false;
  let quote: string | null = null;
  for (let i = 0; i < line.length; i++) {
    const ch = line[i];
    if (quote) {
      if (ch === quote) quote = null;
      else if (ch === '\\' && quote === '"' && i + 1 < line.length) current += line[++i];
      else current += ch;
    } else if (ch === "'" || ch === '"') {
      quote = ch;
      inWord = true;
    } else if (ch === '\\' && i + 1 < line.length) {
      current += line[++i];
      inWord = true;
    } else if (/\s/.test(ch)) {
      if (inWord) words.push(current);
      current = '';
      inWord = false;
    } else {
      current += ch;
      inWord = true;
    }
  }
  if (inWord) words.push(current);
  return words;
}

const TOP_BATCH_OPTIONS = new Set(['-b', '--batch', '-l', '-h', '--help', '-v', '--version']);

/** A plain interactive `top` run (not batch, help or version, no pipes or lists). */
export function isPlainTopCommand(line: string): boolean {
  if (/[|&;<>()`]/.test(line)) return false;
  const words = shellWords(line.trim());
  let i = 0;
  if (words[i] === 'command') i++;
  if (words[i] === 'env') {
    i++;
    while (i < words.length) {
      const w = words[i];
      if (/^[A-Za-z_][A-Za-z0-9_]*=/.test(w) || w === '-i' || w === '-0') i++;
      else if (w === '-u' || w === '-S' || w === '-P') i += 2;
      else break;
    }
  }
  const program = words[i];
  if (!program || program.split('/').pop() !== 'top') return false;
  for (const word of words.slice(i + 1)) {
    if (word === '--') break;
    if (TOP_BATCH_OPTIONS.has(word) || word.startsWith('-n')) return false;
  }
  return true;
}

const ENTER_ALT = '\x1b[?1049h';
const LEAVE_ALT = '\x1b[?1049l';
export const TOP_FALLBACK_MS = 2_500;

function lastNonEmptyLine(text: string): string {
  const lines = stripControls(text).split(/\r\n|\r|\n/);
  for (let i = lines.length - 1; i >= 0; i--) if (lines[i].trim() !== '') return lines[i];
  return '';
}

const TOP_EXIT_PROMPT = /[$#%❯➜»→›>] ?$/;
// The typed-ahead characters kept for matching their echo after the prompt.
const TYPED_AHEAD_LIMIT = 256;

export interface TimerHost {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const browserTimers: TimerHost = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * Some `top` builds draw on the main screen, so their frames land in the scrollback. While
 * a plain `top` runs the pane shows it on the alternate screen it switched to itself, and
 * leaves that screen when the prompt comes back (or a fallback timer fires).
 *
 * The switch happens in the output, where a program that uses the alternate screen itself
 * would make it: right after the line feed with which the shell ends the command line. When
 * the Enter is typed, the echo of what was typed before it may still be on its way (and the
 * shell's own answer to the Enter is): switching then would save the cursor in the middle of
 * the command line, draw the rest of the echo on the alternate screen, and bring the next
 * prompt back over the command line. Leaving likewise comes after the last line break of the
 * chunk that ends with the prompt, so the prompt starts the line below the command.
 */
export class TopScreenGuard {
  private guarded = false;
  /** The screen was switched (the command line's line feed came). */
  private switched = false;
  private exiting = false;
  private fallbackDue = false;
  /** What was typed after the exit key: its echo may follow the prompt in the same chunk. */
  private typedAhead = '';
  private timer: unknown = null;
  private readonly scanner = new ControlScanner();
  private readonly timers: TimerHost;
  private readonly writeLocal: (text: string) => void;

  constructor(writeLocal: (text: string) => void, timers: TimerHost = browserTimers) {
    this.writeLocal = writeLocal;
    this.timers = timers;
  }

  isGuarded(): boolean {
    return this.guarded;
  }

  /** The Enter that starts a plain `top` is being typed: the alternate screen comes with its line feed. */
  enter(): void {
    if (this.guarded) return;
    this.guarded = true;
    this.switched = false;
    this.exiting = false;
    this.fallbackDue = false;
    this.typedAhead = '';
  }

  /** The user typed one of the keys that leave `top` (q, Q, Ctrl+C, Ctrl+Z). */
  markExiting(): void {
    if (!this.guarded) return;
    this.exiting = true;
    this.cancelTimer();
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      if (!this.guarded) return;
      if (!this.switched) this.end();
      else if (this.scanner.atBoundary()) {
        this.end();
        this.writeLocal(LEAVE_ALT);
      } else this.fallbackDue = true;
    }, TOP_FALLBACK_MS);
  }

  /** Checks typed data for the exit keys while guarded. */
  checkExitKeys(data: string): void {
    if (!this.guarded) return;
    if (this.exiting) {
      this.typedAhead = (this.typedAhead + data).slice(0, TYPED_AHEAD_LIMIT);
      return;
    }
    const exitKey = data.search(/[qQ\x03\x1a]/);
    if (exitKey < 0) return;
    this.markExiting();
    this.typedAhead = data.slice(exitKey + 1, exitKey + 1 + TYPED_AHEAD_LIMIT);
  }

  // The chunk's last line is the shell's prompt, alone or followed by the echo of the start of
  // what was typed after the exit key (a user who types on at once: the shell's next prompt
  // and that echo come in one piece of output).
  private endsWithExitPrompt(text: string): boolean {
    const line = lastNonEmptyLine(text);
    if (TOP_EXIT_PROMPT.test(line)) return true;
    const typed = /^[^\x00-\x1f\x7f]*/.exec(this.typedAhead)![0];
    for (let k = Math.min(typed.length, line.length); k > 0; k--) {
      if (line.endsWith(typed.slice(0, k)) && TOP_EXIT_PROMPT.test(line.slice(0, line.length - k))) return true;
    }
    return false;
  }

  process(text: string): string {
    if (!text) return text;
    const result = this.scanner.scan(text);
    let out = text;
    if (this.guarded) {
      if (result.screenSwitch) {
        this.end();
      } else if (!this.switched) {
        if (this.exiting && this.scanner.atBoundary() && this.endsWithExitPrompt(text)) {
          // Left before it drew anything: the screen is never switched.
          this.end();
        } else if (result.firstLineFeed >= 0) {
          const at = result.firstLineFeed + 1;
          out = text.slice(0, at) + ENTER_ALT + text.slice(at);
          this.switched = true;
        }
      } else if (this.fallbackDue && result.firstBoundary >= 0) {
        out = text.slice(0, result.firstBoundary) + LEAVE_ALT + text.slice(result.firstBoundary);
        this.end();
      } else if (this.exiting && this.scanner.atBoundary() && this.endsWithExitPrompt(text)) {
        const at = result.lastLineBreak >= 0 ? lineBreakEnd(text, result.lastLineBreak) : Math.max(0, result.firstBoundary);
        out = text.slice(0, at) + LEAVE_ALT + text.slice(at);
        this.end();
      }
    }
    if (!this.guarded) this.cancelTimer();
    return out;
  }

  reset(): void {
    this.end();
    this.scanner.reset();
  }

  private end(): void {
    this.guarded = false;
    this.switched = false;
    this.exiting = false;
    this.fallbackDue = false;
    this.typedAhead = '';
    this.cancelTimer();
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}

// Where the line break starting at `at` ends (CR LF is one break).
function lineBreakEnd(text: string, at: number): number {
  return text.charCodeAt(at) === 0x0d && text.charCodeAt(at + 1) === 0x0a ? at + 2 : at + 1;
}

/** The last line of a chunk ends in a shell prompt mark followed by a space. */
export function endsWithShellPrompt(text: string): boolean {
  const line = lastNonEmptyLine(text).replace(/\r$/, '');
  return /[$#%❯➜»→›] \r?$/.test(line);
}

// The words of a prompt for a secret: passwords and passphrases (OpenSSL asks for a "pass
// phrase"), PINs, passcodes, token and verification codes, one-time passwords.
const SECRET_WORDS = String.raw`password|passwd|pass\s?phrase|passcode|\bpin\b|\botp\b|(?:token|verification)\s+code|请输入密码|密码|口令|验证码`;
const PASSWORD_WORDS = new RegExp(SECRET_WORDS, 'i');
const PASSWORD_PROMPT = new RegExp(String.raw`(?:${SECRET_WORDS})\s*(?:\([^)]*\)|（[^）]*）)?\s*[:：]\s*$`, 'i');

/**
 * Whether a text ends in a password prompt: a secret's word right before the colon, or a
 * line ending in a colon that holds such a word in its last 80 characters (`[sudo] password
 * for u:`, `Enter pass phrase for key.pem:`, `Enter PIN for 'token':`).
 */
export function endsWithPasswordPrompt(text: string): boolean {
  const lines = text.split(/\r\n|\r|\n/);
  const line = lines[lines.length - 1];
  if (PASSWORD_PROMPT.test(line)) return true;
  if (!/[:：]\s*$/.test(line)) return false;
  return PASSWORD_WORDS.test(line.replace(/[:：]\s*$/, '').slice(-80));
}

/**
 * Whether a prompt-like line end is only the echo of what was typed on the line: the text
 * from the line's last password word to its end appears in the typed text (the echo may lag
 * behind the typing, so it is a part of it, not its end).
 */
export function isEchoOfTyped(text: string, typed: string): boolean {
  if (typed.trim() === '') return false;
  const lines = text.split(/\r\n|\r|\n/);
  const line = lines[lines.length - 1].replace(/\s+$/, '').toLowerCase();
  const words = [...line.matchAll(new RegExp(PASSWORD_WORDS.source, 'gi'))];
  if (words.length === 0) return false;
  const tail = line.slice(words[words.length - 1].index);
  return typed.toLowerCase().includes(tail);
}

/** The password test over the last 256 characters of a chunk, escape sequences removed. */
export function chunkEndsWithPasswordPrompt(chunk: string): boolean {
  return endsWithPasswordPrompt(stripControls(chunk.slice(-512)).slice(-256));
}
