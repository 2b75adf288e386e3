// The page's only way to the native core: commands (`invoke`), events (`listen`, `emit`)
// and channels. Every message is one JSON text; the transport is chosen once, at start:
// the web view's script-message handler when the page runs inside the native window,
// otherwise a WebSocket to the serve back-end (owned by a worker where the page can start
// one). No screen knows which one carries a call.
//
// Flow control, the same on both transports: the page counts the core's messages as they
// arrive ({"kind":"ack","received":N}, so the core keeps only its window of bytes in flight),
// handles them in tasks of their own that yield after a few milliseconds, the terminals'
// streams taking turns (a key's echo is never queued behind another terminal's flood),
// and acknowledges each event of an event stream (a terminal's output) once its consumer
// has taken it ({"kind":"ack","streams":[[stream,n]]}): a listener that hands the event on
// to something slower (the terminal widget) holds it (`event.hold()`) and lets go once that
// has parsed it. A session whose output waits unacknowledged stops reading its source.

import type { FromSocketWorker, ToSocketWorker } from './bridgeSocketWorker';
import { streamOfMessage, type CoreMessage } from './bridgeWire';
import { postTask } from './postTask';

/** Where page texts go and where core texts come from. */
export interface Transport {
  /** Starts the transport; `onOpen` once it can send, `onClose` once it is gone for good. */
  start(handlers: TransportHandlers): void;
  send(text: string): void;
}

export interface TransportHandlers {
  onOpen(): void;
  /**
   * A message of the core: its text, or a stream event the transport decoded already. False
   * when it is a reply that no caller here waits for.
   */
  onMessage(message: CoreMessage): boolean;
  onClose(reason: string): void;
}

export interface BridgeEvent<T = unknown> {
  event: string;
  /** Identifier of the listener the event is delivered to. */
  id: number;
  payload: T;
  /**
   * Keeps an event of an event stream unacknowledged until the returned function is called
   * (once its consumer has taken it; calling it again does nothing). An event nobody holds
   * is acknowledged once its listeners have returned. Ordinary events need no holding.
   */
  hold(): () => void;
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
  stream?: unknown;
  n?: unknown;
}

// The events of one stream that were delivered and not yet acknowledged, oldest first, with
// how many holds each still has (the delivery itself is one).
interface StreamFlow {
  entries: Array<{ n: number; holds: number }>;
  head: number;
  acked: number;
}

const noRelease = () => {};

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
  private readonly streams = new Map<number, StreamFlow>();
  /** Streams whose acknowledgement moved since the last ack message. */
  private readonly ackDue = new Set<number>();
  private ackScheduled = false;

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
  private handleMessage(input: CoreMessage): boolean {
    let message: WireMessage;
    if (typeof input !== 'string') message = input as WireMessage;
    else {
      try {
        message = JSON.parse(input) as WireMessage;
      } catch {
        console.error('[bridge] dropped a message that is not JSON');
        return true;
      }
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
        const stream = typeof message.stream === 'number' && typeof message.n === 'number' ? this.delivering(message.stream, message.n) : null;
        try {
          const byId = this.listeners.get(message.event);
          if (!byId) return true;
          const hold = stream ? () => this.holdStream(stream.flow, stream.entry) : () => noRelease;
          for (const [id, callback] of [...byId]) {
            try {
              callback({ event: message.event, id, payload: message.payload, hold });
            } catch (error) {
              console.error(`[bridge] listener of ${message.event} failed`, error);
            }
          }
          return true;
        } finally {
          if (stream) this.releaseStream(stream.flow, stream.entry);
        }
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

  // ---- stream acknowledgements ----------------------------------------------------

  private delivering(streamId: number, n: number) {
    let flow = this.streams.get(streamId);
    if (!flow) {
      flow = { entries: [], head: 0, acked: 0 };
      this.streams.set(streamId, flow);
    }
    const entry = { n, holds: 1 };
    flow.entries.push(entry);
    return { flow, entry: Object.assign(entry, { stream: streamId }) };
  }

  private holdStream(flow: StreamFlow, entry: { n: number; holds: number; stream: number }): () => void {
    entry.holds++;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.releaseStream(flow, entry);
    };
  }

  private releaseStream(flow: StreamFlow, entry: { n: number; holds: number; stream: number }): void {
    entry.holds--;
    let moved = false;
    while (flow.head < flow.entries.length && flow.entries[flow.head].holds <= 0) {
      flow.acked = Math.max(flow.acked, flow.entries[flow.head].n);
      flow.head++;
      moved = true;
    }
    if (flow.head === flow.entries.length) {
      flow.entries = [];
      flow.head = 0;
    } else if (flow.head > 64 && flow.head * 2 > flow.entries.length) {
      flow.entries = flow.entries.slice(flow.head);
      flow.head = 0;
    }
    if (!moved) return;
    this.ackDue.add(entry.stream);
    if (this.ackScheduled) return;
    this.ackScheduled = true;
    // Everything consumed in this task goes in one message.
    queueMicrotask(() => this.sendStreamAcks());
  }

  private sendStreamAcks(): void {
    this.ackScheduled = false;
    if (this.closedReason !== null || this.ackDue.size === 0) return;
    const streams: Array<[number, number]> = [];
    for (const id of this.ackDue) {
      const flow = this.streams.get(id);
      if (flow) streams.push([id, flow.acked]);
      if (flow && flow.entries.length === 0) this.streams.delete(id);
    }
    this.ackDue.clear();
    this.send(JSON.stringify({ kind: 'ack', streams }));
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

// Both transports count the core's messages as they arrive and say so, and hand them to the
// page through the inbox: the core sends while the messages on their way hold no more than
// its window (shell/page_window.hpp on the core's side). The first message a transport sends
// announces that the page acknowledges its streams' events too.
export const FLOW_HELLO = JSON.stringify({ kind: 'ack', received: 0, consumer: true });

// The most time one task spends on the core's messages before it yields: a key or a frame
// waits at most this long behind a flood's messages, and a terminal widget that parses in
// slices of its own still gets what the next slice needs.
export const MESSAGE_BUDGET_MS = 3;

export { streamOf } from './bridgeWire';

interface Waiting {
  /** Null once taken (the queue lets it go). */
  message: CoreMessage | null;
  seq: number;
}

/**
 * What arrived from the core and waits to be handled, in tasks of their own that take texts
 * for at most MESSAGE_BUDGET_MS each. Texts are taken in the order the core's page queue
 * keeps (shell/page_queue.hpp): the event streams (terminals' output) take turns, one text
 * each, so a key's echo in one terminal is handled before the flood another terminal has
 * waiting here; an ordinary event is taken only after every stream event that arrived before
 * it (a session's exit after its output); replies and channel messages go at once.
 */
export class MessageInbox {
  private controls: Waiting[] = [];
  private controlHead = 0;
  private readonly streams = new Map<number, { items: Waiting[]; head: number }>();
  private turns: number[] = [];
  private seq = 0;
  private scheduled = false;

  constructor(
    private readonly handle: (message: CoreMessage) => void,
    private readonly budgetMs = MESSAGE_BUDGET_MS,
    private readonly now: () => number = () => performance.now(),
  ) {}

  push(message: CoreMessage): void {
    const item: Waiting = { message, seq: this.seq++ };
    const stream = streamOfMessage(message);
    if (stream === null) {
      this.controls.push(item);
    } else {
      let queue = this.streams.get(stream);
      if (!queue) {
        queue = { items: [], head: 0 };
        this.streams.set(stream, queue);
        this.turns.push(stream);
      }
      queue.items.push(item);
    }
    this.schedule();
  }

  /** Texts waiting. */
  size(): number {
    let n = this.controls.length - this.controlHead;
    for (const q of this.streams.values()) n += q.items.length - q.head;
    return n;
  }

  private schedule(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    postTask(() => this.run());
  }

  private run(): void {
    this.scheduled = false;
    const start = this.now();
    for (let message = this.next(); message !== null; message = this.next()) {
      try {
        this.handle(message);
      } catch (error) {
        console.error('[bridge] a message of the core could not be handled', error);
      }
      if (this.now() - start >= this.budgetMs) break;
    }
    if (this.size() > 0) this.schedule();
  }

  private takeControl(): CoreMessage {
    const item = this.controls[this.controlHead++];
    const message = item.message!;
    item.message = null; // let it go
    if (this.controlHead === this.controls.length) {
      this.controls = [];
      this.controlHead = 0;
    } else if (this.controlHead > 256 && this.controlHead * 2 > this.controls.length) {
      this.controls = this.controls.slice(this.controlHead);
      this.controlHead = 0;
    }
    return message;
  }

  private next(): CoreMessage | null {
    const control = this.controlHead < this.controls.length ? this.controls[this.controlHead] : undefined;
    if (control) {
      // Only stream events come decoded: an ordinary message is always its text.
      const text = control.message as string;
      if (text.startsWith('{"kind":"reply"') || text.startsWith('{"kind":"channel"')) return this.takeControl();
      let oldest = Infinity;
      for (const q of this.streams.values()) oldest = Math.min(oldest, q.items[q.head].seq);
      if (oldest > control.seq) return this.takeControl();
    }
    // The streams' turns: the first whose next text came before the first ordinary event.
    for (let i = 0; i < this.turns.length; i++) {
      const id = this.turns.shift()!;
      this.turns.push(id);
      const queue = this.streams.get(id)!;
      const item = queue.items[queue.head];
      if (control && item.seq > control.seq) continue;
      queue.head++;
      const message = item.message!;
      item.message = null; // let it go
      if (queue.head === queue.items.length) {
        this.streams.delete(id);
        this.turns = this.turns.filter((t) => t !== id);
      } else if (queue.head > 256 && queue.head * 2 > queue.items.length) {
        queue.items = queue.items.slice(queue.head);
        queue.head = 0;
      }
      return message;
    }
    return null;
  }
}

/**
 * What both transports do with the core's texts: count them as they arrive and say so (once
 * per task), then hand them on through the inbox.
 */
function countingReceiver(handle: (message: CoreMessage) => void, ack: (text: string) => void): (message: CoreMessage) => void {
  const inbox = new MessageInbox(handle);
  let received = 0;
  let due = false;
  const tell = () => {
    due = false;
    try {
      ack(JSON.stringify({ kind: 'ack', received }));
    } catch {
      // a transport that is gone says so through its close
    }
  };
  return (message) => {
    received++;
    if (!due) {
      due = true;
      queueMicrotask(tell);
    }
    inbox.push(message);
  };
}

export function webkitTransport(): Transport {
  return {
    start(handlers) {
      const previous = window.__marvoltReceive;
      const post = (text: string) => window.webkit!.messageHandlers!.marvolt!.postMessage(text);
      const receive = countingReceiver((message) => {
        // The entry document's early call may still wait for its reply.
        if (!handlers.onMessage(message) && previous && typeof message === 'string') previous(message);
      }, post);
      window.__marvoltReceive = receive;
      post(FLOW_HELLO);
      handlers.onOpen();
    },
    send(text) {
      window.webkit!.messageHandlers!.marvolt!.postMessage(text);
    },
  };
}

/** Why the bridge socket is gone, as the page says it. */
function socketClosedText(code: number, reason: string): string {
  const detail = code ? ` (code ${code}${reason ? `: ${reason}` : ''})` : '';
  return `The connection to the Marvolt core was closed${detail}; reload the page to reconnect`;
}

/** The page's side of the worker that owns the bridge socket (bridgeSocketWorker.ts). */
export interface SocketWorker {
  postMessage(message: ToSocketWorker): void;
  addEventListener(type: 'message' | 'error', listener: (event: { data?: unknown }) => void): void;
  terminate(): void;
}

/**
 * The tab's session storage entry that keeps the bridge socket on the page's main thread
 * (value "page"): tools that stand in for the socket from the page's own scripts (a test's
 * WebSocket routing) see only the page's sockets, not a worker's.
 */
export const BRIDGE_SOCKET_KEY = 'marvolt-bridge-socket';

function startSocketWorker(): SocketWorker | null {
  if (typeof Worker !== 'function') return null;
  try {
    if (window.sessionStorage.getItem(BRIDGE_SOCKET_KEY) === 'page') return null;
  } catch {
    // no session storage: the worker it is
  }
  try {
    return new Worker(new URL('./bridgeSocket.worker.ts', import.meta.url), { type: 'module', name: 'bridge-socket' });
  } catch {
    return null;
  }
}

/**
 * The serve back-end's bridge socket: owned by a worker where the page can start one (a
 * flood's messages then reach the page in batches, one task for many), else by the page.
 */
export function webSocketTransport(url: string, worker: SocketWorker | null = startSocketWorker()): Transport {
  return worker ? workerSocketTransport(url, worker, () => pageSocketTransport(url)) : pageSocketTransport(url);
}

/**
 * The bridge socket in a worker. The page counts each text as it takes it from a batch and
 * acknowledges through the worker, exactly as with its own socket. A worker that cannot
 * start (its script refused) leaves the socket to `fallback`.
 */
export function workerSocketTransport(url: string, worker: SocketWorker, fallback: () => Transport): Transport {
  let inPage: Transport | null = null;
  return {
    start(handlers) {
      let opened = false;
      let closed = false;
      const receive = countingReceiver(
        (message) => handlers.onMessage(message),
        (text) => worker.postMessage({ kind: 'send', text }),
      );
      worker.addEventListener('message', (event) => {
        const message = event.data as FromSocketWorker;
        if (closed || !message || typeof message !== 'object') return;
        if (message.kind === 'open') {
          opened = true;
          handlers.onOpen();
        } else if (message.kind === 'messages') {
          for (const item of message.messages) receive(item);
        } else if (message.kind === 'close') {
          closed = true;
          worker.terminate();
          handlers.onClose(socketClosedText(message.code, message.reason));
        }
      });
      worker.addEventListener('error', () => {
        if (opened || closed) return;
        closed = true;
        worker.terminate();
        inPage = fallback();
        inPage.start(handlers);
      });
      worker.postMessage({ kind: 'open', url, hello: FLOW_HELLO });
    },
    send(text) {
      if (inPage) inPage.send(text);
      else worker.postMessage({ kind: 'send', text });
    },
  };
}

/** The bridge socket on the page's main thread: one task per message. */
export function pageSocketTransport(url: string): Transport {
  let socket: WebSocket | null = null;
  return {
    start(handlers) {
      const ws = new WebSocket(url);
      socket = ws;
      const receive = countingReceiver(
        (message) => handlers.onMessage(message),
        (text) => {
          if (ws.readyState === WebSocket.OPEN) ws.send(text);
        },
      );
      ws.addEventListener('open', () => {
        ws.send(FLOW_HELLO);
        handlers.onOpen();
      });
      ws.addEventListener('message', (event) => {
        if (typeof event.data === 'string') receive(event.data);
      });
      ws.addEventListener('close', (event) => handlers.onClose(socketClosedText(event.code, event.reason)));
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

/** Where the tab keeps the token across its own reloads (the tab's session storage only). */
export const SERVE_TOKEN_KEY = 'marvolt-serve-token';

/**
 * The serve back-end's per-launch token, read once from the address the page was opened
 * with and kept in memory; the page's file transfers beside the bridge send it too. Empty
 * in the window. Once read, it is taken out of the address bar and the tab's history entry
 * (anyone looking at the screen or the browser's history would have it otherwise) and kept
 * in the tab's session storage, so that reloading the tab still reaches the core.
 */
export function serveToken(): string {
  if (launchToken !== null) return launchToken;
  const params = new URLSearchParams(window.location.search);
  const fromAddress = params.get('token');
  if (fromAddress === null) {
    launchToken = readSessionToken();
    return launchToken;
  }
  launchToken = fromAddress;
  try {
    window.sessionStorage.setItem(SERVE_TOKEN_KEY, fromAddress);
  } catch {
    // No session storage: a reload needs the link again.
  }
  params.delete('token');
  const query = params.toString();
  window.history.replaceState(window.history.state, '', `${window.location.pathname}${query ? `?${query}` : ''}${window.location.hash}`);
  return launchToken;
}

function readSessionToken(): string {
  try {
    return window.sessionStorage.getItem(SERVE_TOKEN_KEY) ?? '';
  } catch {
    return '';
  }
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
