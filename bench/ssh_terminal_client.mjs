// The page's side of the SSH terminal bench: connects to the bridge of a running
// `marvolt --serve` as its page does, opens an SSH session to the bench's sshd whose remote
// command is COMMAND (in a pty), trusts the server's key when asked (the core's home is a
// throw-away one), counts the decoded characters of its session-data events until its
// session-exit and checks them, and prints "bytes=<n> events=<n> seconds=<s>" (seconds from the
// request to the end, login included, as `ssh -tt` is timed). Exits 1 when the start fails, the
// socket closes early, an SSH error arrives, or the count or content differs from EXPECTED (a
// transfer that ends short is a failure): the output must be "y" and CR LF only.
//
//   node ssh_terminal_client.mjs <serve url> <port> <user> <password file> <expected bytes> <command>
import { readFileSync } from 'node:fs';
import { openBridge } from './bridge_socket.mjs';

const [url, port, user, passwordFile, expectedText, command] = process.argv.slice(2);
if (!url || !port || !user || !passwordFile || !expectedText || !command) {
  console.error('usage: ssh_terminal_client.mjs <serve url> <port> <user> <password file> <expected bytes> <command>');
  process.exit(2);
}
const expected = Number(expectedText);
const socket = openBridge(url);
const id = 'bench-ssh-terminal';
let bytes = 0;
let events = 0;
let started = 0;
let done = false;
let stray = 0;
let nextId = 1;

function fail(message) {
  console.error(`ssh_terminal_client: ${message}`);
  process.exit(1);
}
function invoke(cmd, args) {
  const n = nextId++;
  socket.send(JSON.stringify({ kind: 'invoke', id: n, cmd, args }));
  return n;
}

let createId = 0;
socket.on('open', () => {
  started = performance.now();
  createId = invoke('session_create', {
    id,
    sessionType: 'ssh',
    host: '127.0.0.1',
    port: Number(port),
    username: user,
    authMethod: 'PASSWORD',
    password: readFileSync(passwordFile, 'utf8').trim(),
    remoteShell: command,
    cols: 200,
    rows: 50,
  });
});
socket.on('message', (raw) => {
  const message = JSON.parse(raw.toString());
  if (message.kind === 'reply') {
    if (message.id === createId && message.ok !== true) fail(`start failed: ${JSON.stringify(message.error)}`);
    if (message.ok !== true) fail(`command ${message.id} failed: ${JSON.stringify(message.error)}`);
    return;
  }
  if (message.kind !== 'event') return;
  const p = message.payload ?? {};
  if (message.event === 'ssh-hostkey-verify' && p.session_id === id) {
    invoke('ssh_hostkey_confirm', { sessionId: id });
    return;
  }
  if (message.event === 'ssh-error' && p.id === id) fail(`ssh error: ${p.message}`);
  if (p.id !== id) return;
  if (message.event === 'session-data') {
    const data = p.data;
    // The output is ASCII ("y" and the terminal's CR LF), so characters are bytes.
    for (let i = 0; i < data.length; i++) {
      const c = data.charCodeAt(i);
      if (c !== 0x79 && c !== 0x0d && c !== 0x0a) stray++;
    }
    bytes += data.length;
    events += 1;
  } else if (message.event === 'session-exit') {
    done = true;
    const seconds = (performance.now() - started) / 1000;
    socket.close();
    if (stray) fail(`received ${stray} characters other than y, CR and LF`);
    if (bytes !== expected) fail(`received ${bytes} bytes, expected ${expected}`);
    console.log(`bytes=${bytes} events=${events} seconds=${seconds.toFixed(3)}`);
  }
});
socket.on('close', () => {
  if (!done) fail(`the bridge closed after ${bytes} bytes`);
});
socket.on('error', (error) => fail(`socket error: ${error.message}`));
