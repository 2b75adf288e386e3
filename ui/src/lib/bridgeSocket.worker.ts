// The worker that owns the serve back-end's bridge socket (see bridgeSocketWorker.ts).
import { serveBridgeSocket, type SocketLike, type WorkerScope } from './bridgeSocketWorker';

serveBridgeSocket(self as unknown as WorkerScope, (url) => new WebSocket(url) as unknown as SocketLike);
