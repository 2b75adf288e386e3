// The JS heap of the page Chromium shows, after a collection: the window memory bench's view of
// what the page itself holds. Connects to Chromium's DevTools endpoint (--remote-debugging-port),
// takes the first page target, collects garbage and prints "used_bytes=<n> total_bytes=<n>".
//
//   node page_heap.mjs <DevTools port>
import { createRequire } from 'node:module';

const require = createRequire(new URL('../ui/package.json', import.meta.url));
const WebSocket = require('ws');

const port = process.argv[2];
if (!port) {
  console.error('usage: page_heap.mjs <DevTools port>');
  process.exit(2);
}
const fail = (message) => {
  console.error(`page_heap: ${message}`);
  process.exit(1);
};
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
setTimeout(() => fail('no answer within 30 s'), 30_000).unref();
socket.on('open', async () => {
  await send('HeapProfiler.enable');
  await send('HeapProfiler.collectGarbage');
  const usage = await send('Runtime.getHeapUsage');
  console.log(`used_bytes=${usage.usedSize} total_bytes=${usage.totalSize}`);
  socket.close();
  process.exit(0);
});
