// Opens the bridge of a running `marvolt --serve` the way its page does (the bench clients'
// shared first step).
import { createRequire } from 'node:module';

const require = createRequire(new URL('../ui/package.json', import.meta.url));
const WebSocket = require('ws');

export function openBridge(url) {
  const page = new URL(url);
  return new WebSocket(`ws://${page.host}/__bridge?token=${page.searchParams.get('token')}`, {
    origin: page.origin,
    perMessageDeflate: false,
  });
}

// The request side of a bench client: `invoke` sends a command and resolves with its reply
// message, `call` with the reply's value (a failed command ends the client through `fail`);
// `settle` hands a reply message to the request that waits for it and tells whether it was one.
export function bridgeRequests(socket, fail) {
  const waiting = new Map();
  let next = 1;
  const invoke = (cmd, args) =>
    new Promise((resolve) => {
      const id = next++;
      waiting.set(id, resolve);
      socket.send(JSON.stringify({ kind: 'invoke', id, cmd, args }));
    });
  return {
    invoke,
    async call(cmd, args) {
      const reply = await invoke(cmd, args);
      if (reply.ok !== true) fail(`${cmd} failed: ${JSON.stringify(reply.error)}`);
      return reply.value;
    },
    settle(message) {
      if (message.kind !== 'reply') return false;
      waiting.get(message.id)?.(message);
      waiting.delete(message.id);
      return true;
    },
  };
}

// The `session_create` arguments of a password login to the bench's sshd on loopback.
export function loopbackSshArgs({ id, port, user, password, cols, rows }) {
  return { id, sessionType: 'ssh', host: '127.0.0.1', port: Number(port), username: user, authMethod: 'PASSWORD', password, cols, rows };
}
