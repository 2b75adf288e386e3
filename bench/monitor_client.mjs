// The page's side of bench/monitor_vs_ssh: connects to the bridge of a running
// `marvolt --serve` as its page does, opens one SSH session to the bench's sshd (trusting its
// key, as the page does after asking), and then takes commands on standard input, one a line:
//   block N   starts the session's monitor at a 1 s interval, waits for N samples, stops it and
//             waits for its end; prints "samples=N seconds=S" (S from the start to the stop);
//             every sample must hold the section markers and EOF, and arrive as monitor-data;
//   quit      closes the session and ends.
// Exits 1 when a start fails, a sample is not complete, the monitor reports an error or a
// status other than its start and stop, or the bridge closes early.
//
//   node monitor_client.mjs <serve url> <port> <user> <password file>
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { bridgeRequests, loopbackSshArgs, openBridge } from './bridge_socket.mjs';

const [url, port, user, passwordFile] = process.argv.slice(2);
if (!url || !port || !user || !passwordFile) {
  console.error('usage: monitor_client.mjs <serve url> <port> <user> <password file>');
  process.exit(2);
}
const MARKER = '---CALVEX_SECTION---';
const id = 'bench-monitor';
const socket = openBridge(url);
const password = readFileSync(passwordFile, 'utf8').trim();
let finished = false;
let hostKeyAsked = false;
let ready = null; // resolves once the shell is up
let onSample = null;
let onStatus = null;

function fail(message) {
  console.error(`monitor_client: ${message}`);
  process.exit(1);
}
const { invoke, call, settle } = bridgeRequests(socket, fail);
const createArgs = loopbackSshArgs({ id, port, user, password, cols: 120, rows: 40 });

socket.on('message', (raw) => {
  const message = JSON.parse(raw.toString());
  if (settle(message)) return;
  if (message.kind !== 'event') return;
  const p = message.payload ?? {};
  if (message.event === 'ssh-hostkey-verify' && p.session_id === id) {
    if (hostKeyAsked) fail('asked about the host key twice');
    hostKeyAsked = true;
    void (async () => {
      await call('ssh_hostkey_confirm', { sessionId: id });
      await call('session_create', { ...createArgs, force: true });
    })();
    return;
  }
  if (p.id !== id) return;
  if (message.event === 'ssh-error') fail(`ssh error: ${p.message}`);
  if (message.event === 'session-data' && ready) {
    const done = ready;
    ready = null;
    done();
  }
  if (message.event === 'session-exit' && !finished) fail('the session ended');
  if (message.event === 'monitor-data') {
    const raw = String(p.raw_output ?? '');
    if (!raw.includes(MARKER) || !raw.includes('EOF')) fail(`an incomplete sample: ${JSON.stringify(raw.slice(0, 200))}`);
    if (raw.split(MARKER).length !== 13) fail(`a sample of ${raw.split(MARKER).length} parts`);
    onSample?.();
  }
  if (message.event === 'monitor-error') fail(`monitor error: ${p.code} ${p.message}`);
  if (message.event === 'monitor-status') onStatus?.(p.status);
});
socket.on('close', () => {
  if (!finished) fail('the bridge closed early');
});
socket.on('error', (error) => fail(`socket error: ${error.message}`));

async function open() {
  await new Promise((resolve) => socket.once('open', resolve));
  const shown = new Promise((resolve) => (ready = resolve));
  const reply = await invoke('session_create', createArgs);
  if (reply.ok !== true && !hostKeyAsked) fail(`session_create failed: ${JSON.stringify(reply.error)}`);
  await shown;
}

async function block(count) {
  let samples = 0;
  let reached;
  const enough = new Promise((resolve) => (reached = resolve));
  onSample = () => {
    samples += 1;
    if (samples === count) reached();
  };
  const statuses = [];
  let stopped;
  const ended = new Promise((resolve) => (stopped = resolve));
  onStatus = (s) => {
    statuses.push(s);
    if (s === 'STOPPED') stopped();
    else if (s !== 'STARTED') fail(`monitor status ${s}`);
  };
  const t0 = performance.now();
  await call('monitor_start', { sessionId: id, intervalSecs: 1 });
  await enough;
  await call('monitor_stop', { sessionId: id });
  const seconds = (performance.now() - t0) / 1000;
  await ended;
  // The task is gone once it no longer counts as running.
  while (await call('monitor_is_running', { sessionId: id })) await new Promise((r) => setTimeout(r, 20));
  onSample = null;
  onStatus = null;
  // A sample in flight when the stop came may arrive after it: it counts, it was measured.
  console.log(`samples=${samples} seconds=${seconds.toFixed(3)}`);
}

await open();
console.log('ready');
const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  const [cmd, arg] = line.trim().split(/\s+/);
  if (cmd === 'block') await block(Number(arg));
  else if (cmd === 'quit') break;
}
finished = true;
await invoke('session_kill', { id }).catch(() => {});
socket.close();
process.exit(0);
