// The page's side of the SSH terminal bench: connects to the bridge of a running
// `marvolt --serve` as its page does and opens SSH sessions to the bench's sshd. When the core
// asks about the server's key it trusts it (the core's home is a throw-away one) and starts
// the session again, as the page's terminal does. Exits 1 when a start fails, the socket closes
// early, an SSH error arrives, a session stays silent too long, or what arrived is short or wrong.
//
//   node ssh_terminal_client.mjs throughput <serve url> <port> <user> <password file> <expected bytes> <command> [<characters>]
//     runs COMMAND in a pty, counts the decoded characters of its session-data events until
//     its session-exit (they must be CHARACTERS, "y" by default, and CR LF only, exactly
//     EXPECTED of them) and prints
//     "bytes=<n> events=<n> seconds=<s>", seconds from the request to the end, login included,
//     as `ssh -tt` is timed;
//   node ssh_terminal_client.mjs echo <serve url> <port> <user> <password file> <keys>
//     types KEYS keystrokes into `cat` through session_write, each timed until its echo is in
//     the session's session-data, first on a quiet connection, then while a clone on the same
//     connection streams `yes`, and prints
//     "quiet_p50_ms=… quiet_p99_ms=… busy_p50_ms=… busy_p99_ms=… bulk_mib=…", then the busy
//     keys' p99 until the write's reply came and of this client's own handling of messages
//     meanwhile (parsing the bulk), so a tail can be told from the client's own delay;
//   node ssh_terminal_client.mjs idle <serve url> <port> <user> <password file> <sessions> <serve pid>
//     opens one shell session, then SESSIONS more, each until its prompt, and prints the growth
//     of the serving process's resident memory per added session: "per_session_kib=<n>".
import { readFileSync } from 'node:fs';
import { loopbackSshArgs, openBridge } from './bridge_socket.mjs';

const [mode, url, port, user, passwordFile, ...rest] = process.argv.slice(2);
const usage =
  'usage: ssh_terminal_client.mjs throughput <serve url> <port> <user> <password file> <expected bytes> <command> [<characters>]\n' +
  '       ssh_terminal_client.mjs echo <serve url> <port> <user> <password file> <keys>\n' +
  '       ssh_terminal_client.mjs idle <serve url> <port> <user> <password file> <sessions> <serve pid>';
if (!url || !port || !user || !passwordFile || !['throughput', 'echo', 'idle'].includes(mode)) {
  console.error(usage);
  process.exit(2);
}
const socket = openBridge(url);
const password = readFileSync(passwordFile, 'utf8').trim();
let finished = false;
let nextId = 1;
const replies = new Map(); // invoke id -> resolve
const sessions = new Map(); // session id -> { bytes, events, text (or null), exited, waiters, ... }

function fail(message) {
  console.error(`ssh_terminal_client: ${message}`);
  process.exit(1);
}
function invoke(cmd, args) {
  const n = nextId++;
  socket.send(JSON.stringify({ kind: 'invoke', id: n, cmd, args }));
  return new Promise((resolve) => replies.set(n, { cmd, resolve }));
}
async function call(cmd, args) {
  const reply = await invoke(cmd, args);
  if (reply.ok !== true) fail(`${cmd} failed: ${JSON.stringify(reply.error)}`);
  return reply;
}
function track(id, keepText, onData = null) {
  const s = { bytes: 0, events: 0, text: keepText ? '' : null, exited: false, waiters: [], onData, last: 0 };
  sessions.set(id, s);
  return s;
}
function wake(s) {
  const waiting = s.waiters;
  s.waiters = [];
  for (const w of waiting) w();
}
// Resolves once `pred()` holds (checked after each event of the session); fails when the
// session sends nothing for `silentMs` meanwhile.
function until(s, pred, silentMs, what) {
  if (pred()) return Promise.resolve();
  const from = performance.now();
  return new Promise((resolve) => {
    const watch = setInterval(() => {
      if (performance.now() - Math.max(from, s.last) > silentMs) fail(`no ${what}: the session was silent for ${silentMs} ms`);
    }, 100);
    const check = () => {
      if (pred()) {
        clearInterval(watch);
        resolve();
      } else s.waiters.push(check);
    };
    s.waiters.push(check);
  });
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function sshArgs(id, extra) {
  return { ...loopbackSshArgs({ id, port, user, password, cols: 200, rows: 50 }), ...extra };
}

// Starts an SSH session. A start that stops at the host-key question is made again by the
// answer below, so its refusal is not a failure.
async function start(id, s, extra) {
  s.createArgs = sshArgs(id, extra);
  const reply = await invoke('session_create', s.createArgs);
  if (reply.ok !== true && !s.hostKeyAsked) fail(`session_create failed: ${JSON.stringify(reply.error)}`);
}
async function trustAndRestart(id, s) {
  s.hostKeyAsked = true;
  await call('ssh_hostkey_confirm', { sessionId: id });
  await sleep(100);
  await call('session_create', { ...s.createArgs, force: true });
}

// The client's own handling time (parsing and counting every message), summed: the share of
// an echo's time that this single-threaded client spent on other messages.
let handlingMs = 0;
socket.on('message', (raw) => {
  const entered = performance.now();
  try {
    onMessage(raw);
  } finally {
    handlingMs += performance.now() - entered;
  }
});
function onMessage(raw) {
  const message = JSON.parse(raw.toString());
  if (message.kind === 'reply') {
    const waiting = replies.get(message.id);
    if (waiting) {
      replies.delete(message.id);
      waiting.resolve(message);
    }
    return;
  }
  if (message.kind !== 'event') return;
  const p = message.payload ?? {};
  if (message.event === 'ssh-hostkey-verify' && sessions.has(p.session_id)) {
    if (sessions.get(p.session_id).hostKeyAsked) fail(`asked about the host key of ${p.session_id} twice`);
    trustAndRestart(p.session_id, sessions.get(p.session_id));
    return;
  }
  const s = sessions.get(p.id);
  if (!s) return;
  s.last = performance.now();
  if (message.event === 'ssh-error') fail(`ssh error on ${p.id}: ${p.message}`);
  if (message.event === 'session-data') {
    s.bytes += p.data.length;
    s.events += 1;
    if (s.text !== null) s.text += p.data;
    if (s.onData) s.onData(p.data);
  } else if (message.event === 'session-exit') {
    s.exited = true;
  }
  wake(s);
}
socket.on('close', () => {
  if (!finished) fail('the bridge closed early');
});
socket.on('error', (error) => fail(`socket error: ${error.message}`));

async function throughput(expectedText, command, characters = 'y') {
  const expected = Number(expectedText);
  if (!command || !(expected > 0) || !/^[\x21-\x7e]+$/.test(characters)) fail(usage);
  // A session id of its own: a run right after another must not meet the last one's id.
  const id = `bench-ssh-terminal-${process.pid}`;
  let stray = 0;
  // The output is ASCII (the command's characters and the terminal's CR LF), so characters
  // are bytes.
  const allowed = new Uint8Array(128);
  for (const c of `${characters}\r\n`) allowed[c.charCodeAt(0)] = 1;
  const s = track(id, false, (data) => {
    for (let i = 0; i < data.length; i++) {
      const c = data.charCodeAt(i);
      if (c > 127 || !allowed[c]) stray++;
    }
  });
  const started = performance.now();
  await start(id, s, { remoteShell: command });
  await until(s, () => s.exited, 60_000, 'end of the session');
  const seconds = (performance.now() - started) / 1000;
  if (stray) fail(`received ${stray} characters other than ${characters}, CR and LF`);
  if (s.bytes !== expected) fail(`received ${s.bytes} bytes, expected ${expected}`);
  console.log(`bytes=${s.bytes} events=${s.events} seconds=${seconds.toFixed(3)}`);
}

// Types `keys` keystrokes into the session, each timed until its echo arrives.
// Each key's time, the share of it until the write's reply came, and the client's own
// handling of messages meanwhile (its own echo message included).
async function echoTimes(id, s, keys) {
  const ms = [], reply = [], own = [];
  for (let k = 0; k < keys; k++) {
    const c = String.fromCharCode(0x61 + (k % 26));
    const from = s.text.length;
    const t0 = performance.now();
    const h0 = handlingMs;
    await call('session_write', { id, data: k % 64 === 63 ? `${c}\r` : c });
    reply.push(performance.now() - t0);
    await until(s, () => s.text.indexOf(c, from) !== -1, 5000, `echo of keystroke ${k}`);
    ms.push(performance.now() - t0);
    own.push(handlingMs - h0);
    // Only what comes after the last echo is searched next time.
    if (s.text.length > 1 << 16) s.text = s.text.slice(-1024);
  }
  const sorted = (v) => v.sort((a, b) => a - b);
  return { ms: sorted(ms), reply: sorted(reply), own: sorted(own) };
}
const pct = (v, q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];

async function echo(keysText) {
  const keys = Number(keysText);
  if (!(keys > 0)) fail(usage);
  const id = 'bench-echo';
  const s = track(id, true);
  await start(id, s, { cols: 120, rows: 40 });
  await until(s, () => s.bytes > 0, 30_000, 'prompt');
  await call('session_write', { id, data: 'stty -icanon; exec cat > /dev/null\r' });
  await sleep(1000);
  const quiet = await echoTimes(id, s, keys);

  // A clone on the same connection streams `yes` to the page meanwhile (with BULK_APART=1 a
  // session of its own, on a connection of its own: what sharing the connection costs).
  const bulkId = 'bench-echo-bulk';
  const bulk = track(bulkId, false);
  if (process.env.BULK_APART === '1') await start(bulkId, bulk, { cols: 120, rows: 40, remoteShell: 'yes' });
  else await call('session_clone_ssh', { sourceSessionId: id, newId: bulkId, cols: 120, rows: 40, remoteShell: 'yes' });
  await until(bulk, () => bulk.bytes >= 1 << 20, 30_000, 'bulk output of the clone');
  const busy = await echoTimes(id, s, keys);
  if (bulk.exited) fail('the clone ended while the keys were typed');
  const mib = bulk.bytes / 1048576;
  await call('session_kill', { id: bulkId });
  await call('session_kill', { id });
  const f = (v, q) => pct(v, q).toFixed(2);
  console.log(
    `quiet_p50_ms=${f(quiet.ms, 0.5)} quiet_p99_ms=${f(quiet.ms, 0.99)} ` +
      `busy_p50_ms=${f(busy.ms, 0.5)} busy_p99_ms=${f(busy.ms, 0.99)} bulk_mib=${mib.toFixed(0)} ` +
      `(busy: write reply p99 ${f(busy.reply, 0.99)} ms, the client's own handling p99 ${f(busy.own, 0.99)} ms)`,
  );
}

function rssKib(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8')
    .split('\n')
    .find((l) => l.startsWith('VmRSS:'));
  if (!line) fail(`no resident size of process ${pid}`);
  return Number(line.split(/\s+/)[1]);
}

async function idle(sessionsText, pidText) {
  const count = Number(sessionsText);
  if (!(count > 0) || !pidText) fail(usage);
  const open = async (id) => {
    const s = track(id, false);
    await start(id, s, { cols: 120, rows: 40 });
    await until(s, () => s.bytes > 0, 30_000, `prompt of ${id}`);
    if (s.exited) fail(`${id} ended`);
  };
  // One session first, so that what every session shares is paid before the count starts.
  await open('bench-idle-warm');
  await sleep(1000);
  const before = rssKib(pidText);
  for (let i = 0; i < count; i++) await open(`bench-idle-${i}`);
  await sleep(2000);
  const after = rssKib(pidText);
  for (const [id, s] of sessions) if (s.exited) fail(`${id} ended while idle`);
  console.log(`per_session_kib=${Math.round((after - before) / count)}`);
}

socket.on('open', async () => {
  if (mode === 'throughput') await throughput(...rest);
  else if (mode === 'echo') await echo(...rest);
  else await idle(...rest);
  finished = true;
  socket.close();
});
