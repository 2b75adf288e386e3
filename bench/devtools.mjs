// The first page Chromium shows, through its DevTools endpoint (--remote-debugging-port): the
// window memory bench's scripts send protocol commands to it. A failure ends the script with a
// message named after it.
import { createRequire } from 'node:module';

const require = createRequire(new URL('../ui/package.json', import.meta.url));
const WebSocket = require('ws');

/** Connects to the page; resolves with `send(method, params)` and `fail(message)`. */
export async function connectPage(script, limitMs) {
  const port = process.argv[2];
  if (!port) {
    console.error(`usage: ${script}.mjs <DevTools port>`);
    process.exit(2);
  }
  const fail = (message) => {
    console.error(`${script}: ${message}`);
    process.exit(1);
  };
  setTimeout(() => fail(`not done within ${limitMs / 1000} s`), limitMs).unref();
  const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  const page = targets.find((t) => t.type === 'page');
  if (!page) fail('Chromium shows no page');
  const socket = new WebSocket(page.webSocketDebuggerUrl, { perMessageDeflate: false });
  const waiting = new Map();
  let next = 1;
  const send = (method, params = {}) =>
    new Promise((resolve) => {
      const id = next++;
      waiting.set(id, resolve);
      socket.send(JSON.stringify({ id, method, params }));
    });
  socket.on('message', (raw) => {
    const message = JSON.parse(raw.toString());
    const done = waiting.get(message.id);
    if (!done) return;
    waiting.delete(message.id);
    if (message.error) fail(`${JSON.stringify(message.error)}`);
    done(message.result);
  });
  socket.on('error', (error) => fail(String(error)));
  await new Promise((resolve) => socket.on('open', resolve));
  return { send, fail, close: () => socket.close() };
}
