// What the page keeps per session across the unmounting and mounting of its pane: the last
// 64 KiB of output, whether the native session was created, the pane's event
// subscriptions, a reconnect cooldown and a flood detector. Page-wide, independent of any
// screen.
import { info } from '../../../lib/logger';

export const CACHE_CAPACITY = 65_536;
export const FLOOD_WINDOW_MS = 1_000;
export const FLOOD_HEAVY_CHARS = 51_200;
export const FLOOD_HEAVY_WINDOWS = 3;
export const RECONNECT_COOLDOWN_MS = 3_000;

interface Buffer {
  chunks: string[];
  head: number;
  length: number;
  joined: string | null;
}

interface Flood {
  start: number;
  chars: number;
  heavy: number;
  flooding: boolean;
}

export interface ReadFrom {
  text: string;
  nextOffset: number;
  wasReset: boolean;
}

type Unsubscribe = () => void;

export class SessionOutputCache {
  private readonly buffers = new Map<string, Buffer>();
  private readonly listeners = new Map<string, Set<(chunk: string) => void>>();
  private readonly created = new Set<string>();
  private readonly createdListeners = new Set<() => void>();
  private readonly dataUnlisten = new Map<string, Unsubscribe>();
  private readonly exitUnlisten = new Map<string, Unsubscribe>();
  private readonly reconnectMarks = new Map<string, number>();
  private readonly floods = new Map<string, Flood>();
  private readonly now: () => number;

  constructor(now: () => number = () => Date.now()) {
    this.now = now;
  }

  append(id: string, input: string): void {
    if (!input) return;
    const text = input.length > CACHE_CAPACITY ? input.slice(input.length - CACHE_CAPACITY) : input;
    let buffer = this.buffers.get(id);
    if (!buffer) {
      buffer = { chunks: [], head: 0, length: 0, joined: null };
      this.buffers.set(id, buffer);
    }
    buffer.chunks.push(text);
    buffer.length += text.length;
    while (buffer.length > CACHE_CAPACITY && buffer.head < buffer.chunks.length) {
      const excess = buffer.length - CACHE_CAPACITY;
      const oldest = buffer.chunks[buffer.head];
      if (oldest.length <= excess) {
        buffer.head++;
        buffer.length -= oldest.length;
      } else {
        buffer.chunks[buffer.head] = oldest.slice(excess);
        buffer.length -= excess;
      }
    }
    if (buffer.head > 128 && buffer.head * 2 >= buffer.chunks.length) {
      buffer.chunks = buffer.chunks.slice(buffer.head);
      buffer.head = 0;
    }
    buffer.joined = null;
    for (const listener of [...(this.listeners.get(id) ?? [])]) {
      try {
        listener(text);
      } catch {
        // A reader's failure is its own.
      }
    }
  }

  read(id: string): string {
    const buffer = this.buffers.get(id);
    if (!buffer) return '';
    if (buffer.joined === null) buffer.joined = buffer.chunks.slice(buffer.head).join('');
    return buffer.joined;
  }

  length(id: string): number {
    return this.buffers.get(id)?.length ?? 0;
  }

  readFrom(id: string, offset: unknown): ReadFrom {
    const text = this.read(id);
    const at = typeof offset === 'number' && Number.isFinite(offset) && offset > 0 ? Math.floor(offset) : 0;
    if (at <= text.length) return { text: text.slice(at), nextOffset: text.length, wasReset: false };
    return { text, nextOffset: text.length, wasReset: true };
  }

  clear(id: string): void {
    this.buffers.delete(id);
  }

  subscribe(id: string, listener: (chunk: string) => void): Unsubscribe {
    let set = this.listeners.get(id);
    if (!set) {
      set = new Set();
      this.listeners.set(id, set);
    }
    set.add(listener);
    return () => {
      this.listeners.get(id)?.delete(listener);
    };
  }

  // The created set: sessions whose native side a pane has opened.
  addCreated(id: string): void {
    if (this.created.has(id)) return;
    this.created.add(id);
    this.notifyCreated();
  }

  removeCreated(id: string): void {
    if (this.created.delete(id)) this.notifyCreated();
  }

  isCreated(id: string): boolean {
    return this.created.has(id);
  }

  createdIds(): string[] {
    return [...this.created];
  }

  onCreatedChange(listener: () => void): Unsubscribe {
    this.createdListeners.add(listener);
    return () => this.createdListeners.delete(listener);
  }

  private notifyCreated(): void {
    for (const listener of [...this.createdListeners]) {
      try {
        listener();
      } catch {
        // ignored
      }
    }
  }

  /** Keeps the pane's two native subscriptions; an older pair of the session is ended first. */
  setSubscriptions(id: string, data: Unsubscribe | null, exit: Unsubscribe | null): void {
    this.endSubscriptions(id);
    if (data) this.dataUnlisten.set(id, data);
    if (exit) this.exitUnlisten.set(id, exit);
  }

  endSubscriptions(id: string): void {
    for (const map of [this.dataUnlisten, this.exitUnlisten]) {
      const off = map.get(id);
      map.delete(id);
      try {
        off?.();
      } catch {
        // ignored
      }
    }
  }

  /** Allowed (and marked) when the last reconnect start is older than the cooldown. */
  markReconnecting(id: string): boolean {
    const now = this.now();
    const mark = this.reconnectMarks.get(id);
    if (mark !== undefined && now - mark <= RECONNECT_COOLDOWN_MS) return false;
    this.reconnectMarks.set(id, now);
    return true;
  }

  reconnectMarkFresh(id: string): boolean {
    const mark = this.reconnectMarks.get(id);
    return mark !== undefined && this.now() - mark <= RECONNECT_COOLDOWN_MS;
  }

  clearReconnectMark(id: string): void {
    this.reconnectMarks.delete(id);
  }

  /** Counts output per one-second window; three heavy windows in a row are a flood. */
  recordOutput(id: string, chars: number): boolean {
    const now = this.now();
    let flood = this.floods.get(id);
    if (!flood) {
      flood = { start: now, chars: 0, heavy: 0, flooding: false };
      this.floods.set(id, flood);
    }
    if (now - flood.start >= FLOOD_WINDOW_MS) {
      if (flood.chars >= FLOOD_HEAVY_CHARS) {
        flood.heavy++;
        if (flood.heavy >= FLOOD_HEAVY_WINDOWS && !flood.flooding) {
          flood.flooding = true;
          info(`[sessionCache] High-frequency output detected for session ${id}`);
        }
      } else {
        flood.heavy = 0;
        if (flood.flooding) {
          flood.flooding = false;
          info(`[sessionCache] High-frequency output ended for session ${id}`);
        }
      }
      flood.start = now;
      flood.chars = chars;
    } else flood.chars += chars;
    return flood.flooding;
  }

  isFlooding(id: string): boolean {
    return this.floods.get(id)?.flooding ?? false;
  }

  forgetFlood(id: string): void {
    this.floods.delete(id);
  }

  forget(id: string): void {
    this.buffers.delete(id);
    this.removeCreated(id);
    this.floods.delete(id);
    this.listeners.delete(id);
    this.reconnectMarks.delete(id);
    this.endSubscriptions(id);
  }
}

/** The page's one cache. */
export const sessionCache = new SessionOutputCache();
