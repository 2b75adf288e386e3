// Session recordings: the recorder of one session, the recording format, its asciicast and
// text forms, the reader of imported files, and the storage that keeps recordings in the
// recordings folder (or, when that fails, in browser storage).
import { warn } from '../../../lib/logger';
import { stripControls } from '../output/scanner';

export const MAX_EVENTS = 100_000;
export const MAX_DURATION_MS = 7_200_000;
export const INDEX_KEY = 'terminal-recordings';
export const DATA_PREFIX = 'recording_';
export const MAX_INDEX = 100;

export type EventType = 'o' | 'i';
export interface RecordingEvent {
  time: number;
  type: EventType;
  data: string;
}

export interface RecordingMeta {
  version: 2;
  width: number;
  height: number;
  timestamp: number;
  duration: number;
  title: string;
  host?: string;
  sessionId?: string;
  env: Record<string, string>;
}

export interface Recording {
  meta: RecordingMeta;
  events: RecordingEvent[];
}

export interface ListEntry {
  id: string;
  title: string;
  timestamp: number;
  duration: number;
  host?: string;
  sessionId?: string;
  width: number;
  height: number;
}

export function newRecordingId(now = Date.now()): string {
  return `rec_${now}_${Math.random().toString(36).slice(2, 8).padEnd(6, '0')}`;
}

export function defaultTitle(date = new Date()): string {
  return `Recording ${date.toLocaleString()}`;
}

export interface StartOptions {
  sessionId: string;
  width?: number;
  height?: number;
  host?: string;
  title?: string;
}

/**
 * What a text shows, escape sequences and controls removed, a line end as one \n: typed, Enter
 * (CR) ends a line; echoed, only a line feed does (a lone CR returns to the line's start, as a
 * shell does to redraw a line that wraps).
 */
export function shownText(text: string, typed = false): string {
  const plain = stripControls(text);
  return (typed ? plain.replace(/\r\n?/g, '\n') : plain.replace(/\r\n/g, '\n')).replace(/[\x00-\x09\x0b-\x1f\x7f]/g, '');
}

// Typed input waiting for its echo: it is recorded once the output shows it, and dropped when
// the line ends without it (the remote does not echo: a hidden password, a PIN).
interface PendingInput {
  time: number;
  data: string;
  shown: string;
  matched: number; // how much of `shown` the echo has shown so far
}
const MAX_PENDING = 4096;

/** The recorder of one session: idle or recording, with its limits. */
export class SessionRecorder {
  status: 'idle' | 'recording' = 'idle';
  autoStopped = false;
  private start = 0;
  private events: RecordingEvent[] = [];
  private pending: PendingInput[] = [];
  private typedTail = ''; // the end of what was typed and echoed, as a redraw shows it again
  private options: Required<Omit<StartOptions, 'host'>> & { host?: string } = { sessionId: '', width: 80, height: 24, title: '' };
  private readonly now: () => number;

  constructor(now: () => number = () => Date.now()) {
    this.now = now;
  }

  begin(options: StartOptions): boolean {
    if (this.status === 'recording') {
      warn('[recorder] already recording', options.sessionId);
      return false;
    }
    this.start = this.now();
    this.events = [];
    this.pending = [];
    this.typedTail = '';
    this.autoStopped = false;
    this.status = 'recording';
    this.options = {
      sessionId: options.sessionId,
      width: options.width && options.width > 0 ? options.width : 80,
      height: options.height && options.height > 0 ? options.height : 24,
      host: options.host,
      title: options.title || defaultTitle(),
    };
    return true;
  }

  isRecording(): boolean {
    return this.status === 'recording';
  }

  eventCount(): number {
    return this.events.length;
  }

  output(data: string): void {
    if (this.status !== 'recording' || !data) return;
    const elapsed = this.now() - this.start;
    // Input the chunk echoes goes in even when the chunk itself no longer fits.
    if (this.pending.length > 0) this.takeEchoed(shownText(data));
    if (this.events.length >= MAX_EVENTS || elapsed >= MAX_DURATION_MS) {
      this.autoStopped = true;
      return;
    }
    this.events.push({ time: elapsed / 1000, type: 'o', data });
  }

  /**
   * Typed input. It is kept only once the remote echoes it: what is typed while the remote
   * does not echo (a password, a PIN or a passphrase at a prompt nobody recognised) never
   * reaches the recording. Keys that show nothing themselves (arrows, Tab, Ctrl keys) are kept
   * in their turn.
   */
  input(data: string): void {
    if (this.status !== 'recording' || !data) return;
    if (this.pending.length >= MAX_PENDING) this.pending.shift();
    this.pending.push({ time: (this.now() - this.start) / 1000, data, shown: shownText(data, true), matched: 0 });
  }

  /** Records the pending input that `out` (shown text of one output chunk) echoes, in order. */
  private takeEchoed(out: string): void {
    let at = 0;
    while (this.pending.length > 0) {
      const next = this.pending[0];
      const want = next.shown.slice(next.matched);
      if (want === '') {
        this.keep(this.pending.shift()!);
        continue;
      }
      // The echo goes on where it stands, or behind what was typed before it, shown again (a
      // shell that redraws the line around the key).
      let k = 0;
      while (k < want.length && at + k < out.length && out[at + k] === want[k]) k++;
      if (k === 0) {
        const lineEnd = out.indexOf('\n', at);
        const line = out.slice(at, lineEnd < 0 ? out.length : lineEnd);
        const wantOnLine = want.split('\n')[0];
        const found = wantOnLine ? line.indexOf(wantOnLine) : -1;
        if (found > 0 && this.typedTail.endsWith(line.slice(0, found))) {
          at += found;
          continue;
        }
        // The line ended without the echo: the remote did not echo this.
        if (lineEnd >= 0 && want[0] !== '\n') {
          this.pending.shift();
          continue;
        }
        return;
      }
      at += k;
      next.matched += k;
      if (next.matched < next.shown.length) return;
      this.keep(this.pending.shift()!);
    }
  }

  private keep(input: PendingInput): void {
    this.typedTail = (this.typedTail + input.shown).split('\n').pop()!.slice(-256);
    const last = this.events.length > 0 ? this.events[this.events.length - 1].time : 0;
    this.events.push({ time: Math.max(input.time, last), type: 'i', data: input.data });
  }

  stop(): Recording | null {
    if (this.status !== 'recording') return null;
    const recording: Recording = {
      meta: {
        version: 2,
        width: this.options.width,
        height: this.options.height,
        timestamp: Math.floor(this.now() / 1000),
        duration: (this.now() - this.start) / 1000,
        title: this.options.title,
        host: this.options.host,
        sessionId: this.options.sessionId,
        env: { TERM: 'xterm-256color' },
      },
      events: this.events,
    };
    this.events = [];
    this.pending = [];  // never echoed: not recorded
    this.typedTail = '';
    this.status = 'idle';
    return recording;
  }
}

const recorders = new Map<string, SessionRecorder>();

/** The page keeps one recorder per session for its lifetime. */
export function recorderFor(sessionId: string): SessionRecorder {
  let recorder = recorders.get(sessionId);
  if (!recorder) {
    recorder = new SessionRecorder();
    recorders.set(sessionId, recorder);
  }
  return recorder;
}

/** A closed session's recorder goes (stopped and saved before). */
export function dropRecorder(sessionId: string): void {
  recorders.delete(sessionId);
}

export function hasRecorder(sessionId: string): boolean {
  return recorders.has(sessionId);
}

export function isRecordingSession(sessionId: string): boolean {
  return recorders.get(sessionId)?.isRecording() ?? false;
}

export function listEntryOf(id: string, recording: Recording): ListEntry {
  const m = recording.meta;
  return { id, title: m.title, timestamp: m.timestamp, duration: m.duration, host: m.host, sessionId: m.sessionId, width: m.width, height: m.height };
}

// Readers of recordings that come from files: whatever they hold, the result is a bounded
// recording or an error, never an exception escaping to the screen.
const MAX_IMPORT_CHARS = 256 * 1024 * 1024;

function finiteOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

function readEvents(list: unknown[]): RecordingEvent[] {
  const events: RecordingEvent[] = [];
  for (const raw of list) {
    if (events.length >= MAX_EVENTS) break;
    let time: unknown;
    let type: unknown;
    let data: unknown;
    if (Array.isArray(raw)) [time, type, data] = raw;
    else if (raw && typeof raw === 'object') ({ time, type, data } = raw as Record<string, unknown>);
    if (typeof time !== 'number' || !Number.isFinite(time) || time < 0) continue;
    if (type !== 'o' && type !== 'i') continue;
    if (typeof data !== 'string') continue;
    events.push({ time, type, data });
  }
  return events;
}

function clampSize(value: unknown, fallback: number): number {
  const n = finiteOr(value, fallback);
  return Math.min(1000, Math.max(1, Math.round(n)));
}

function readEnv(value: unknown): Record<string, string> {
  const env: Record<string, string> = {};
  if (!value || typeof value !== 'object' || Array.isArray(value)) return env;
  for (const [k, v] of Object.entries(value as Record<string, unknown>).slice(0, 64)) if (typeof v === 'string') env[k] = v.slice(0, 1024);
  return env;
}

/** Parses the stored JSON form; null when it is not a recording. */
export function parseRecording(text: string): Recording | null {
  if (text.length > MAX_IMPORT_CHARS) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const meta = (v.meta && typeof v.meta === 'object' ? v.meta : {}) as Record<string, unknown>;
  const events = Array.isArray(v.events) ? readEvents(v.events) : null;
  if (!events) return null;
  return {
    meta: {
      version: 2,
      width: clampSize(meta.width, 80),
      height: clampSize(meta.height, 24),
      timestamp: finiteOr(meta.timestamp, Math.floor(Date.now() / 1000)),
      duration: Math.max(0, finiteOr(meta.duration, events.length ? events[events.length - 1].time : 0)),
      title: typeof meta.title === 'string' && meta.title ? meta.title.slice(0, 512) : 'Recording',
      host: typeof meta.host === 'string' ? meta.host.slice(0, 512) : undefined,
      sessionId: typeof meta.sessionId === 'string' ? meta.sessionId.slice(0, 256) : undefined,
      env: readEnv(meta.env),
    },
    events,
  };
}

/** An imported file: the JSON form when it starts with "{", else asciicast version 2. */
export function importRecordingText(input: string, newSessionId: string, now = Date.now()): Recording {
  if (input.length > MAX_IMPORT_CHARS) throw new Error('recording too large');
  const text = input.trim();
  if (text.startsWith('{')) {
    let whole: unknown = null;
    try {
      whole = JSON.parse(text);
    } catch {
      // not one JSON value: asciicast lines
    }
    if (whole && typeof whole === 'object' && Array.isArray((whole as Record<string, unknown>).events)) {
      const parsed = parseRecording(text);
      if (parsed) return parsed;
    }
  }
  const lines = text.split(/\r?\n/);
  const header = JSON.parse(lines[0]) as unknown;
  if (!header || typeof header !== 'object' || Array.isArray(header)) throw new Error('no asciicast header');
  const h = header as Record<string, unknown>;
  const raw: unknown[] = [];
  for (const line of lines.slice(1)) {
    if (raw.length >= MAX_EVENTS) break;
    if (!line.trim()) continue;
    raw.push(JSON.parse(line));
  }
  const events = readEvents(raw);
  const env = readEnv(h.env);
  return {
    meta: {
      version: 2,
      width: clampSize(h.width, 80),
      height: clampSize(h.height, 24),
      timestamp: finiteOr(h.timestamp, Math.floor(now / 1000)),
      duration: Math.max(0, finiteOr(h.duration, events.length ? events[events.length - 1].time : 0)),
      title: typeof h.title === 'string' && h.title ? h.title.slice(0, 512) : 'Imported Recording',
      host: env.HOSTNAME,
      sessionId: newSessionId,
      env,
    },
    events,
  };
}

export function toAsciicast(recording: Recording): string {
  const m = recording.meta;
  const header = { version: 2, width: m.width, height: m.height, timestamp: m.timestamp, duration: m.duration, title: m.title, env: m.env };
  return [JSON.stringify(header), ...recording.events.map((e) => JSON.stringify([e.time, e.type, e.data]))].join('\n');
}

function minutesSeconds(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export { minutesSeconds as formatPlayerTime };

const TEXT_ESCAPES = /\x1b(?:[@-Z\\\-_]|\[[0-?]*[ -/]*[@-~])/g;

export function toPlainText(recording: Recording): string {
  const m = recording.meta;
  let out = `# ${m.title}\n# 录制时间: ${new Date(m.timestamp * 1000).toLocaleString()}\n# 时长: ${minutesSeconds(m.duration)}\n`;
  if (m.host) out += `# 主机: ${m.host}\n`;
  out += `# 终端尺寸: ${m.width}x${m.height}\n\n---\n\n`;
  for (const event of recording.events) {
    if (event.type !== 'o') continue;
    const text = event.data.replace(TEXT_ESCAPES, '');
    if (text) out += text;
  }
  return out;
}

export function exportFileName(title: string, extension: string): string {
  return `${title.replace(/[<>:"/\\|?*]/g, '_')}.${extension}`;
}

/** Output events written up to a time (seek). */
export function outputUpTo(recording: Recording, time: number): { text: string; next: number } {
  let text = '';
  let next = 0;
  for (let i = 0; i < recording.events.length; i++) {
    const e = recording.events[i];
    if (e.time > time) break;
    if (e.type === 'o') text += e.data;
    next = i + 1;
  }
  return { text, next };
}

/** The wait before the next event at a speed: the real gap, at most two seconds of recording. */
export function playbackDelay(current: number, next: number, speed: number): number {
  const gap = Math.max(0, next - current) * 1000;
  return Math.min(gap, 2000) / speed;
}

export function gifFrameCount(duration: number, fps: number): number {
  return Math.max(1, Math.ceil(Math.round(duration * fps * 1e6) / 1e6));
}

