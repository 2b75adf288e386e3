// The page's only way to the native core: commands (`invoke`), events (`listen`, `emit`)
// and channels. Every message is one JSON text; the transport is chosen once, at start:
// the web view's script-message handler when the page runs inside the native window,
// otherwise a WebSocket to the serve back-end. No screen knows which one carries a call.

/** Where page texts go and where core texts come from. */
export interface Transport {
  /** Starts the transport; `onOpen` once it can send, `onClose` once it is gone for good. */
  start(handlers: TransportHandlers): void;
  send(text: string): void;
}

export interface TransportHandlers {
  onOpen(): void;
  /** False when the text is a reply that no caller here waits for. */
  onMessage(text: string): boolean;
  onClose(reason: string): void;
}

export interface BridgeEvent<T = unknown> {
  event: string;
  /** Identifier of the listener the event is delivered to. */
  id: number;
  payload: T;
}

export type EventCallback<T = unknown> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

export const CHANNEL_PREFIX = '__CHANNEL__:';

interface Pending {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

interface WireMessage {
  kind?: unknown;
  id?: unknown;
  ok?: unknown;
  value?: unknown;
  error?: unknown;
  event?: unknown;
  payload?: unknown;
  channel?: unknown;
  message?: unknown;
  bytes?: unknown;
  seq?: unknown;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { marvolt?: { postMessage(text: string): void } } };
    __marvoltReceive?: ((text: string) => void) & { __marvoltBoot?: boolean };
    __marvoltNextCallId?: number;
  }
}

// Call identifiers are shared with the entry document's own early call, which uses the
// same counter, so a reply always finds the one caller that waits for it.
function nextCallId(): number {
  const id = window.__marvoltNextCallId ?? 1;
  window.__marvoltNextCallId = id + 1;
  return id;
}

export class BridgeClient {
  private readonly transport: Transport;
  private readonly allocateId: () => number;
  private open = false;
  private closedReason: string | null = null;
  private readonly queue: string[] = [];
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Map<string, Map<number, EventCallback>>();
  private readonly channels = new Map<number, Channel<never>>();
  /** The highest number seen per kept event name (a kept event may come live and replayed). */
  private readonly keptSeen = new Map<string, number>();
  /** Names the core was told this page listens for. */
  private readonly announced = new Set<string>();
  private nextListenerId = 1;
  private nextChannelId = 1;

  constructor(transport: Transport, allocateId: () => number = nextCallId) {
    this.transport = transport;
    this.allocateId = allocateId;
    transport.start({
      onOpen: () => this.handleOpen(),
      onMessage: (text) => this.handleMessage(text),
      onClose: (reason) => this.handleClose(reason),
    });
  }

  invoke<T = unknown>(cmd: string, args: Record<string, unknown> | unknown = {}): Promise<T> {
    if (this.closedReason !== null) return Promise.reject(new Error(this.closedReason));
    const id = this.allocateId();
    let text: string;
    try {
      text = JSON.stringify({ kind: 'invoke', id, cmd, args: args ?? {} });
    } catch (error) {
      return Promise.reject(error);
    }
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      this.send(text);
    });
  }

  emit(event: string, payload?: unknown): Promise<void> {
    if (this.closedReason !== null) return Promise.reject(new Error(this.closedReason));
    try {
      this.send(JSON.stringify({ kind: 'emit', event, payload: payload ?? null }));
    } catch (error) {
      return Promise.reject(error);
    }
    return Promise.resolve();
  }

  listen<T = unknown>(event: string, callback: EventCallback<T>): UnlistenFn {
    const id = this.nextListenerId++;
    let byId = this.listeners.get(event);
    if (!byId) {
      byId = new Map();
      this.listeners.set(event, byId);
    }
    byId.set(id, callback as EventCallback);
    // The first listener of a name asks the core for the events it kept for late listeners
    // (start-up progress emitted before the page existed).
    if (!this.announced.has(event) && this.closedReason === null) {
      this.announced.add(event);
      this.send(JSON.stringify({ kind: 'listen', event }));
    }
    return () => {
      const current = this.listeners.get(event);
      if (!current) return;
      current.delete(id);
      if (current.size === 0) this.listeners.delete(event);
    };
  }

  /** @internal used by Channel */
  registerChannel(channel: Channel<never>): number {
    const id = this.nextChannelId++;
    this.channels.set(id, channel);
    return id;
  }

  /** @internal used by Channel */
  unregisterChannel(id: number): void {
    this.channels.delete(id);
  }

  /**
   * Handles one text from the core. Returns false for a reply nobody here waits for, so
   * that a receiver installed before this one may take it.
   */
  private handleMessage(text: string): boolean {
    let message: WireMessage;
    try {
      message = JSON.parse(text) as WireMessage;
    } catch {
      console.error('[bridge] dropped a message that is not JSON');
      return true;
    }
    if (!message || typeof message !== 'object') return true;
    switch (message.kind) {
      case 'reply': {
        const id = typeof message.id === 'number' ? message.id : NaN;
        const waiting = this.pending.get(id);
        if (!waiting) return false;
        this.pending.delete(id);
        if (message.ok === true) waiting.resolve(message.value);
        else waiting.reject(message.error);
        return true;
      }
      case 'event': {
        if (typeof message.event !== 'string') return true;
        if (typeof message.seq === 'number') {
          if (message.seq <= (this.keptSeen.get(message.event) ?? 0)) return true;
          this.keptSeen.set(message.event, message.seq);
        }
        const byId = this.listeners.get(message.event);
        if (!byId) return true;
        for (const [id, callback] of [...byId]) {
          try {
            callback({ event: message.event, id, payload: message.payload });
          } catch (error) {
            console.error(`[bridge] listener of ${message.event} failed`, error);
          }
        }
        return true;
      }
      case 'channel': {
        const channel = typeof message.channel === 'number' ? this.channels.get(message.channel) : undefined;
        if (!channel) return true;
        try {
          // A byte buffer travels as base64 and arrives as a Uint8Array.
          const value = typeof message.bytes === 'string' ? decodeBase64(message.bytes) : message.message;
          channel.onmessage(value as never);
        } catch (error) {
          console.error('[bridge] channel handler failed', error);
        }
        return true;
      }
      default:
        return true;
    }
  }

  private send(text: string): void {
    if (this.open) this.transport.send(text);
    else this.queue.push(text);
  }

  private handleOpen(): void {
    if (this.closedReason !== null) return;
    this.open = true;
    const queued = this.queue.splice(0);
    for (const text of queued) this.transport.send(text);
  }

  // A lost connection is not re-made behind the page's back: everything that waits is
  // told, and every later call fails at once with the same text.
  private handleClose(reason: string): void {
    if (this.closedReason !== null) return;
    this.closedReason = reason;
    this.open = false;
    this.queue.length = 0;
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const call of waiting) call.reject(new Error(reason));
  }
}

export function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

/** Messages that the core posts to one page-side handler, e.g. a streamed reply (byte buffers). */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};
  private readonly client: BridgeClient;

  constructor(onmessage?: (message: T) => void, client: BridgeClient = defaultClient()) {
    this.client = client;
    this.id = client.registerChannel(this as unknown as Channel<never>);
    if (onmessage) this.onmessage = onmessage;
  }

  /** Stops delivery; later messages for this channel are dropped. */
  close(): void {
    this.client.unregisterChannel(this.id);
  }

  /** A channel crosses the command boundary as this text. */
  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

export function webkitTransport(): Transport {
  return {
    start(handlers) {
      const previous = window.__marvoltReceive;
      window.__marvoltReceive = (text: string) => {
        // The entry document's early call may still wait for its reply.
        if (!handlers.onMessage(text) && previous) previous(text);
      };
      handlers.onOpen();
    },
    send(text) {
      window.webkit!.messageHandlers!.marvolt!.postMessage(text);
    },
  };
}

// The serve back-end keeps only a few messages in flight beyond the count the page says it
// has handled, so that what the page has not got to yet waits in the core, where a
// terminal's echo can go ahead of another terminal's flood. The page says so every
// `ACK_EVERY` messages (the core's window is a few times that).
export const ACK_EVERY = 4;

export function webSocketTransport(url: string): Transport {
  let socket: WebSocket | null = null;
  let received = 0;
  return {
    start(handlers) {
      const ws = new WebSocket(url);
      socket = ws;
      ws.addEventListener('open', () => {
        ws.send(JSON.stringify({ kind: 'ack', received: 0 }));
        handlers.onOpen();
      });
      ws.addEventListener('message', (event) => {
        try {
          if (typeof event.data === 'string') handlers.onMessage(event.data);
        } finally {
          received++;
          if (received % ACK_EVERY === 0 && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify({ kind: 'ack', received }));
        }
      });
      ws.addEventListener('close', (event) => {
        const detail = event.code ? ` (code ${event.code}${event.reason ? `: ${event.reason}` : ''})` : '';
        handlers.onClose(`The connection to the Marvolt core was closed${detail}; reload the page to reconnect`);
      });
    },
    send(text) {
      socket!.send(text);
    },
  };
}

/**
 * The serve back-end's bridge socket. Its access token comes from the address the page was
 * opened with and stays in the page's memory: it is sent only in this URL, never in a cookie.
 */
export function bridgeSocketUrl(location: Pick<Location, 'protocol' | 'host' | 'search'> = window.location): string {
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  const token = location === window.location ? serveToken() : (new URLSearchParams(location.search).get('token') ?? '');
  return `${scheme}${location.host}/__bridge?token=${encodeURIComponent(token)}`;
}

let launchToken: string | null = null;

/**
 * The serve back-end's per-launch token, read once from the address the page was opened
 * with and kept in memory; the page's file transfers beside the bridge send it too. Empty
 * in the window.
 */
export function serveToken(): string {
  if (launchToken === null) launchToken = new URLSearchParams(window.location.search).get('token') ?? '';
  return launchToken;
}

export function pickTransport(): Transport {
  if (window.webkit?.messageHandlers?.marvolt) return webkitTransport();
  return webSocketTransport(bridgeSocketUrl());
}

let client: BridgeClient | null = null;

function defaultClient(): BridgeClient {
  if (!client) client = new BridgeClient(pickTransport());
  return client;
}

/** Calls a command of the core; resolves with its value, rejects with its error. */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return defaultClient().invoke<T>(cmd, args ?? {});
}

/** Sends a page event to the core, which passes it on to every page. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return defaultClient().emit(event, payload);
}

/** Listens for an event; the returned promise gives the function that stops it. */
export function listen<T = unknown>(event: string, callback: EventCallback<T>): Promise<UnlistenFn> {
  return Promise.resolve(defaultClient().listen(event, callback));
}
