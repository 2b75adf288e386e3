// The serve back-end's bridge socket, owned by a worker: the messages of a terminal flood
// arrive, are decoded and are gathered off the page's main thread, which then takes them in
// batches (one task for many messages) instead of one task per message. The page still
// counts and acknowledges them itself, as it takes them, so the core's window of messages in
// flight holds exactly as with a socket of the page's own (lib/bridge.ts).

/** What the page tells the worker. */
export type ToSocketWorker = { kind: 'open'; url: string; hello: string } | { kind: 'send'; text: string };

/** What the worker tells the page. */
export type FromSocketWorker = { kind: 'open' } | { kind: 'texts'; texts: string[] } | { kind: 'close'; code: number; reason: string };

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
  let texts: string[] = [];
  let chars = 0;
  let scheduled = false;
  const flush = () => {
    scheduled = false;
    if (texts.length === 0) return;
    const batch = texts;
    texts = [];
    chars = 0;
    scope.postMessage({ kind: 'texts', texts: batch });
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
      texts.push(event.data);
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
