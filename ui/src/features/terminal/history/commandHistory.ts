// Command history per saved host, in browser storage: filtered so that nothing that looks
// like a password, key or token is ever kept, capped in number and length, shared by the
// history panel and the completion's history suggestions.
import { error as logError } from '../../../lib/logger';

export const HISTORY_PREFIX = 'marvolt_cmd_history_v1:';
export const MAX_ENTRIES = 500;
export const MAX_COMMAND = 4_096;
export const MAX_CACHED_HOSTS = 50;
export const REMOTE_SYNC_AGE_MS = 24 * 60 * 60 * 1000;
export const REMOTE_HISTORY_COMMAND =
  'if [ -f ~/.bash_history ]; then tail -n 500 ~/.bash_history; elif [ -f ~/.zsh_history ]; then tail -n 500 ~/.zsh_history; fi';

export interface HistoryEntry {
  cmd: string;
  ts: number;
  source: 'local' | 'remote';
}

interface Stored {
  entries: HistoryEntry[];
  lastRemoteSync?: number;
}

const SECRET_WORDS = 'password|passwd|passphrase|token|secret|api[-_]?key|access[-_]?key|secret[-_]?key';
const SECRET_OPTION = new RegExp(`(?:^|\\s)--(?:password|passwd|passphrase|token|secret|api[-_]?key)(?:[=\\s]|$)`, 'i');
const SECRET_PAIR = new RegExp(`(?:^|\\s)(?:${SECRET_WORDS})=\\S`, 'i');
const SECRET_ASSIGNMENT = new RegExp(`(?:^|\\s)[A-Za-z_][A-Za-z0-9_]*=\\S`, 'g');
const SECRET_IN_NAME = new RegExp(`(?:${SECRET_WORDS})`, 'i');
const MYSQL_PASSWORD = /\b(?:mysql|mysqldump|mariadb)\b.*\s-p\S/i;
const SSHPASS = /(?:^|\s)sshpass\b.*\s-p\s*\S/i;
const USER_PASS_OPTION = /(?:^|\s)(?:-u|--user)(?:\s+|=)\S*:\S+/i;
const URL_CREDENTIALS = /[a-z][a-z0-9+.-]*:\/\/[^\s/@:]+:[^\s/@]+@/i;
// The start of an entry of zsh's extended history (": <start>:<elapsed>;").
const ZSH_ENTRY = /^: \d+:\d+;/;
const COMMON_COMMANDS = new Set(
  'bash bat cat clear cmd curl df docker exit git grep helm history htop ip jobs journalctl kubectl less ls mysql nano node npm passwd ping pnpm ps pwd python python3 redis-cli ssh sudo tail tmux top vim vi yarn'.split(
    ' ',
  ),
);

function assignsSecret(text: string): boolean {
  for (const match of text.matchAll(SECRET_ASSIGNMENT)) {
    const name = match[0].trim().split('=')[0];
    if (SECRET_IN_NAME.test(name)) return true;
  }
  return false;
}

/** Text that must never be stored: a password, key or token on the line, or a lone secret-like word. */
export function isSecretLooking(input: string): boolean {
  const text = input.trim();
  if (text === '') return false;
  if (SECRET_OPTION.test(text) || SECRET_PAIR.test(text) || assignsSecret(text) || MYSQL_PASSWORD.test(text)) return true;
  if (SSHPASS.test(text) || USER_PASS_OPTION.test(text) || URL_CREDENTIALS.test(text)) return true;
  if (/\s/.test(text)) return false;
  if (COMMON_COMMANDS.has(text.toLowerCase()) || text.includes('/') || text.includes('\\')) return false;
  if (text.length >= 20 && /^[A-Za-z0-9+/]+={0,2}$/.test(text)) return true;
  if (text.length >= 24 && /^[0-9a-fA-F]+$/.test(text)) return true;
  const classes = [/[a-z]/, /[A-Z]/, /[0-9]/, /[^A-Za-z0-9]/].filter((r) => r.test(text)).length;
  if (text.length >= 8 && classes >= 3) return true;
  if (text.length >= 12 && /[A-Za-z]/.test(text) && /[0-9]/.test(text)) return true;
  if (text.length >= 20 && /^[A-Za-z0-9@._~!#$%^&*+=:;,-]+$/.test(text)) return true;
  return false;
}

export function isValidCommand(input: string): boolean {
  const text = input.trim();
  if (text === '') return false;
  if (/^#\d+$/.test(text)) return false;
  if (/^: \d+:\d+/.test(text)) return false;
  if (/^\d+$/.test(text)) return false;
  if (/[\x00-\x08\x0b\x0c\x0e-\x1f]/.test(text)) return false;
  return !isSecretLooking(text);
}

/** Screen text that is not a command: control bytes, noncharacters, huge, or nothing readable. */
export function isGarbage(text: string): boolean {
  if (/[\x00-\x08\x0b\x0c\x0e-\x1f\x7f\ufffe\uffff]/.test(text)) return true;
  if (text.length > 10_000) return true;
  return !/[A-Za-z0-9\u4e00-\u9fa5]/.test(text);
}

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function parseStored(raw: string | null): Stored | null {
  if (raw === null) return { entries: [] };
  try {
    const value: unknown = JSON.parse(raw);
    if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
    const v = value as Record<string, unknown>;
    const entries: HistoryEntry[] = [];
    if (Array.isArray(v.entries)) {
      for (const e of v.entries.slice(-MAX_ENTRIES * 4)) {
        if (!e || typeof e !== 'object') continue;
        const cmd = (e as Record<string, unknown>).cmd;
        if (typeof cmd !== 'string' || !isValidCommand(cmd)) continue;
        const ts = (e as Record<string, unknown>).ts;
        const source = (e as Record<string, unknown>).source === 'remote' ? 'remote' : 'local';
        entries.push({ cmd: cmd.slice(0, MAX_COMMAND), ts: typeof ts === 'number' && Number.isFinite(ts) ? ts : 0, source });
      }
    }
    const stored: Stored = { entries: entries.slice(-MAX_ENTRIES) };
    if (typeof v.lastRemoteSync === 'number' && Number.isFinite(v.lastRemoteSync)) stored.lastRemoteSync = v.lastRemoteSync;
    return stored;
  } catch (error) {
    logError('[CommandHistory] Failed to load history:', error);
    return null;
  }
}

/** The per-host history store over a storage area, with an LRU cache of parsed values. */
export class CommandHistoryStore {
  private readonly cache = new Map<string, { raw: string | null; stored: Stored }>();
  private readonly storage: () => StorageLike | null;
  private readonly now: () => number;

  constructor(storage: () => StorageLike | null = () => (typeof window === 'undefined' ? null : window.localStorage), now: () => number = () => Date.now()) {
    this.storage = storage;
    this.now = now;
  }

  private read(hostKey: string): { raw: string | null; stored: Stored; readable: boolean } {
    let raw: string | null = null;
    try {
      raw = this.storage()?.getItem(HISTORY_PREFIX + hostKey) ?? null;
    } catch (error) {
      logError('[CommandHistory] Failed to load history:', error);
    }
    const cached = this.cache.get(hostKey);
    if (cached && cached.raw === raw) {
      this.cache.delete(hostKey);
      this.cache.set(hostKey, cached);
      return { ...cached, readable: true };
    }
    const parsed = parseStored(raw);
    const stored = parsed ?? { entries: [] };
    this.remember(hostKey, raw, stored);
    return { raw, stored, readable: parsed !== null };
  }

  private remember(hostKey: string, raw: string | null, stored: Stored): void {
    this.cache.delete(hostKey);
    this.cache.set(hostKey, { raw, stored });
    while (this.cache.size > MAX_CACHED_HOSTS) this.cache.delete(this.cache.keys().next().value as string);
  }

  private save(hostKey: string, stored: Stored): void {
    const raw = JSON.stringify(stored);
    try {
      this.storage()?.setItem(HISTORY_PREFIX + hostKey, raw);
      this.remember(hostKey, raw, stored);
    } catch (error) {
      this.cache.delete(hostKey);
      logError('[CommandHistory] Failed to save history:', error);
    }
  }

  entries(hostKey: string): HistoryEntry[] {
    return [...this.read(hostKey).stored.entries];
  }

  add(hostKey: string, command: string): boolean {
    if (!hostKey) return false;
    const trimmed = command.trim();
    if (!isValidCommand(trimmed)) return false;
    const cmd = trimmed.slice(0, MAX_COMMAND);
    const { stored } = this.read(hostKey);
    const last = stored.entries[stored.entries.length - 1];
    if (last && last.cmd === cmd) return false;
    const entries = [...stored.entries, { cmd, ts: this.now(), source: 'local' as const }].slice(-MAX_ENTRIES);
    this.save(hostKey, { ...stored, entries });
    return true;
  }

  recent(hostKey: string, limit = 50): HistoryEntry[] {
    return this.read(hostKey).stored.entries.slice(-limit).reverse();
  }

  search(hostKey: string, query: string, limit = 50): HistoryEntry[] {
    const q = query.trim().toLowerCase();
    const out: HistoryEntry[] = [];
    const { entries } = this.read(hostKey).stored;
    for (let i = entries.length - 1; i >= 0 && out.length < limit; i--) {
      if (!q || entries[i].cmd.toLowerCase().includes(q)) out.push(entries[i]);
    }
    return out;
  }

  remove(hostKey: string, command: string): void {
    const { stored } = this.read(hostKey);
    this.save(hostKey, { ...stored, entries: stored.entries.filter((e) => e.cmd !== command) });
  }

  clear(hostKey: string): void {
    this.save(hostKey, { entries: [], lastRemoteSync: this.now() });
  }

  needsRemoteImport(hostKey: string): boolean {
    const { raw, stored, readable } = this.read(hostKey);
    if (raw === null || !readable || stored.entries.length === 0 || stored.lastRemoteSync === undefined) return true;
    return this.now() - stored.lastRemoteSync > REMOTE_SYNC_AGE_MS;
  }

  /** Adds the remote shell's history (bash, or zsh extended); the number of commands added. */
  mergeRemote(hostKey: string, text: string): number {
    const { stored } = this.read(hostKey);
    const known = new Set(stored.entries.map((e) => e.cmd));
    const taken = new Set<string>();
    const added: HistoryEntry[] = [];
    const now = this.now();
    const lines = text.split('\n').slice(-MAX_ENTRIES * 4);
    for (let i = 0; i < lines.length; i++) {
      let line = lines[i].trim();
      if (!line) continue;
      if (line.startsWith(': ') && line.includes(';')) {
        // zsh's extended history writes a newline inside a command as a backslash at the end
        // of the line: the command goes on until a line without one (or the next entry).
        let cmd = line.slice(line.indexOf(';') + 1);
        let more = cmd.endsWith('\\');
        while (more && i + 1 < lines.length && !ZSH_ENTRY.test(lines[i + 1])) {
          const next = lines[++i].trimEnd();
          if (cmd.length <= MAX_COMMAND) cmd = `${cmd.slice(0, -1)}\n${next}`;
          more = next.endsWith('\\');
        }
        if (cmd.endsWith('\\')) cmd = cmd.slice(0, -1);
        line = cmd.trim();
      }
      if (!isValidCommand(line)) continue;
      const cmd = line.slice(0, MAX_COMMAND);
      if (known.has(cmd) || taken.has(cmd)) continue;
      taken.add(cmd);
      added.push({ cmd, ts: now, source: 'remote' });
    }
    const entries = [...added, ...stored.entries].slice(-MAX_ENTRIES);
    this.save(hostKey, { entries, lastRemoteSync: now });
    return Math.max(0, Math.min(added.length, entries.length - stored.entries.length));
  }

  /** Another page instance changed storage: drop what it touched. */
  invalidate(key: string | null): void {
    if (key === null) this.cache.clear();
    else if (key.startsWith(HISTORY_PREFIX)) this.cache.delete(key.slice(HISTORY_PREFIX.length));
  }
}

export const commandHistory = new CommandHistoryStore();

// The small line editor that follows what a pane types.
export const LINE_LIMIT = 8_192;
const MAX_ANCHORS = 5;

export class CommandLineBuffer {
  private line = '';
  private anchors: string[] = [];
  private altScreen = false;

  setAltScreen(on: boolean): void {
    this.altScreen = on;
  }

  current(): string {
    return this.line;
  }

  completionAnchors(): string[] {
    return [...this.anchors].reverse();
  }

  clear(): void {
    this.line = '';
    this.anchors = [];
  }

  rememberAnchor(text: string): void {
    const anchor = text.replace(/\s+$/, '');
    if (anchor.length < 2 || this.anchors[this.anchors.length - 1] === anchor) return;
    this.anchors.push(anchor);
    if (this.anchors.length > MAX_ANCHORS) this.anchors.shift();
  }

  /** Feeds one input chunk; the last line completed in it, or null. */
  process(data: string): string | null {
    if (this.altScreen) return null;
    let completed: string | null = null;
    for (let i = 0; i < data.length; i++) {
      const ch = data[i];
      const code = ch.charCodeAt(0);
      if (code === 13) {
        if (this.line.trim() !== '') completed = this.line;
        this.clear();
      } else if (code === 127 || code === 8) {
        this.line = this.line.slice(0, -1);
      } else if (code === 21 || code === 3) {
        this.clear();
      } else if (code === 23) {
        this.line = this.line.replace(/\s+$/, '').replace(/\S+\s*$/, '');
      } else if (code === 27) {
        const next = data[i + 1];
        if (next === '[') {
          i += 2;
          while (i < data.length && !(data.charCodeAt(i) >= 64 && data.charCodeAt(i) <= 126)) i++;
        } else if (next === ']') {
          i += 2;
          while (i < data.length && data[i] !== '\x07' && !(data[i] === '\x1b' && data[i + 1] === '\\')) i++;
          if (data[i] === '\x1b') i++;
        } else i++;
      } else if (code === 9) {
        this.rememberAnchor(this.line);
      } else if (code < 32) {
        // other control characters do not edit the line
      } else {
        if (this.line.length >= LINE_LIMIT) this.line = this.line.slice(-4_096);
        this.line += ch;
      }
    }
    return completed;
  }
}

const PROMPT_MARKS = ['#', '$', '%', '❯', '➜', '»', '→', '›'];

/**
 * The command as the screen shows it (shell completion and history keys change the line
 * without the buffer seeing it): the typed text or a completion anchor found on the cursor
 * line, else the text after the last prompt mark of the cursor line or the 5 above it.
 */
export function commandFromScreen(cursorLine: string, linesAbove: string[], candidates: string[]): string | null {
  const lower = cursorLine.toLowerCase();
  for (const candidate of candidates) {
    if (candidate.length < 2) continue;
    const at = lower.lastIndexOf(candidate.toLowerCase());
    if (at < 0) continue;
    const answer = cursorLine.slice(at).trim();
    if (answer.length >= candidate.length && !isGarbage(answer)) return answer;
  }
  const lines = [...linesAbove.slice(-5), cursorLine];
  for (let l = lines.length - 1; l >= 0; l--) {
    const line = lines[l];
    let best = -1;
    for (const mark of PROMPT_MARKS) {
      const at = line.lastIndexOf(`${mark} `);
      if (at > best) best = at;
    }
    if (best < 0) continue;
    const answer = line.slice(best + 2).trim();
    if (answer && !/^[-|&;]/.test(answer)) return answer;
    return null;
  }
  return null;
}

/** What is stored for a completed line: the screen's reading unless the typed line extends it. */
export function commandToRecord(typed: string, screen: string | null): string {
  if (screen && !isGarbage(screen)) {
    if (typed.toLowerCase().startsWith(screen.toLowerCase()) && typed.length > screen.length) return typed;
    return screen;
  }
  return typed;
}
