// The serve back-end's bridge socket, owned by a worker: the messages of a terminal flood
// arrive, are decoded and are gathered off the page's main thread, which then takes them in
// batches (one task for many messages) instead of one task per message. The events of event
// streams (terminals' output) are decoded from their JSON here too, so the page gets them as
// objects; every other message goes on as its text. The page still counts and acknowledges
// them itself, as it takes them, so the core's window of messages in flight holds exactly as
// with a socket of the page's own (lib/bridge.ts).
import { decodeStreamEvent, type CoreMessage } from './bridgeWire';

/** What the page tells the worker. */
export type ToSocketWorker = { kind: 'open'; url: string; hello: string } | { kind: 'send'; text: string };

/** What the worker tells the page. */
export type FromSocketWorker = { kind: 'open' } | { kind: 'messages'; messages: CoreMessage[] } | { kind: 'close'; code: number; reason: string };

/** The part of a WebSocket the worker uses. */
export interface SocketLike {
  readonly readyState: number;
  send(text: string): void;
  addEventListener(type: 'open' | 'message' | 'close', listener: (event: { data?: unknown; code?: number; reason?: string }) => void): void;
}

/** The worker's side of its message port. */
export interface WorkerScope {
  postMessage(message: FromSocketWorker): void;
  onmessage: ((event: { data: ToSocketWorker }) => void) | null;
}

// Characters gathered beyond which a batch goes at once; otherwise it goes at the end of the
// worker's current burst of messages (a zero timeout), so an echo waits for nothing.
export const SOCKET_BATCH_CHARS = 262_144;

const OPEN = 1;

export function serveBridgeSocket(scope: WorkerScope, connect: (url: string) => SocketLike): void {
  let socket: SocketLike | null = null;
  let messages: CoreMessage[] = [];
  let chars = 0;
  let scheduled = false;
  const flush = () => {
    scheduled = false;
    if (messages.length === 0) return;
    const batch = messages;
    messages = [];
    chars = 0;
    scope.postMessage({ kind: 'messages', messages: batch });
  };
  scope.onmessage = ({ data }) => {
    if (data.kind === 'send') {
      if (socket?.readyState === OPEN) socket.send(data.text);
      return;
    }
    if (data.kind !== 'open' || socket) return;
    const ws = connect(data.url);
    socket = ws;
    ws.addEventListener('open', () => {
      // The announcement goes before anything the core could send is taken.
      ws.send(data.hello);
      scope.postMessage({ kind: 'open' });
    });
    ws.addEventListener('message', (event) => {
      if (typeof event.data !== 'string') return;
      messages.push(decodeStreamEvent(event.data));
      chars += event.data.length;
      if (chars >= SOCKET_BATCH_CHARS) flush();
      else if (!scheduled) {
        scheduled = true;
        setTimeout(flush, 0);
      }
    });
    ws.addEventListener('close', (event) => {
      flush();
      scope.postMessage({ kind: 'close', code: event.code ?? 0, reason: event.reason ?? '' });
    });
  };
}
