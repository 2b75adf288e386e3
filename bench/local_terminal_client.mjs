// The page's side of the local terminal bench: connects to the bridge of a running
// `marvolt --serve` as its page does, starts a local terminal running COMMAND, counts the
// bytes of its session-data events until its session-exit, and prints
// "bytes=<n> events=<n> seconds=<s>". Exits 1 when the start fails, the socket closes early, or the
// count differs from EXPECTED bytes (a transfer that ends short is a failure).
//
//   node local_terminal_client.mjs <serve url> <expected bytes> <command>
import { createRequire } from 'node:module';

const require = createRequire(new URL('../ui/package.json', import.meta.url));
const WebSocket = require('ws');

const [url, expectedText, command] = process.argv.slice(2);
if (!url || !expectedText || !command) {
  console.error('usage: local_terminal_client.mjs <serve url> <expected bytes> <command>');
  process.exit(2);
}
const expected = Number(expectedText);
const page = new URL(url);
const socket = new WebSocket(`ws://${page.host}/__bridge?token=${page.searchParams.get('token')}`, {
  origin: page.origin,
  perMessageDeflate: false,
});
const id = 'bench-local-terminal';
let bytes = 0;
let events = 0;
let started = 0;
let done = false;

function fail(message) {
  console.error(`local_terminal_client: ${message}`);
  process.exit(1);
}

socket.on('open', () => {
  started = performance.now();
  socket.send(
    JSON.stringify({
      kind: 'invoke',
      id: 1,
      cmd: 'session_create',
      args: { id, sessionType: 'pty', shell: '/bin/sh', shellArgs: ['-c', command], cols: 200, rows: 50 },
    }),
  );
});
socket.on('message', (raw) => {
  const message = JSON.parse(raw.toString());
  if (message.kind === 'reply' && message.id === 1 && message.ok !== true) fail(`start failed: ${message.error}`);
  if (message.kind !== 'event' || message.payload?.id !== id) return;
  if (message.event === 'session-data') {
    // The output is ASCII ("y" and the terminal's CR LF), so characters are bytes.
    bytes += message.payload.data.length;
    events += 1;
  } else if (message.event === 'session-exit') {
    done = true;
    const seconds = (performance.now() - started) / 1000;
    socket.close();
    if (bytes !== expected) fail(`received ${bytes} bytes, expected ${expected}`);
    console.log(`bytes=${bytes} events=${events} seconds=${seconds.toFixed(3)}`);
  }
});
socket.on('close', () => {
  if (!done) fail(`the bridge closed after ${bytes} bytes`);
});
socket.on('error', (error) => fail(`socket error: ${error.message}`));
