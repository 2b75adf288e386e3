import { describe, expect, it } from 'vitest';
import { CONNECT_TIMEOUT_MS, VncAttempt, vncInputs, type AttemptDeps, type AttemptState, type RfbLike, type VncInputs } from './vncAttempt';

type Listener = (event: { detail?: unknown }) => void;

class FakeRfb implements RfbLike {
  static last: FakeRfb | null = null;
  scaleViewport = false;
  resizeSession = true;
  clipViewport = true;
  dragViewport = true;
  viewOnly = true;
  focusOnClick = false;
  qualityLevel = 0;
  compressionLevel = 0;
  background = '';
  listeners = new Map<string, Listener>();
  credentials: Array<{ username?: string; password?: string }> = [];
  pasted: string[] = [];
  disconnected = 0;
  constructor(
    public target: HTMLElement,
    public url: string,
    public options: { credentials: { username?: string; password?: string }; shared: boolean },
  ) {
    FakeRfb.last = this;
  }
  disconnect() {
    this.disconnected++;
  }
  sendCredentials(c: { username?: string; password?: string }) {
    this.credentials.push(c);
  }
  sendCtrlAltDel() {}
  clipboardPasteFrom(text: string) {
    this.pasted.push(text);
  }
  focus() {}
  addEventListener(type: string, listener: Listener) {
    this.listeners.set(type, listener);
  }
  emit(type: string, detail?: unknown) {
    this.listeners.get(type)?.({ detail });
  }
}

const SESSION = { sessionId: 'vnc-1', hostId: 'h', hostName: 'lab', websocketUrl: 'ws://127.0.0.1:40000/?token=' + 'ab'.repeat(32), diagnosticId: '', localPort: 40000, vncTarget: '127.0.0.1:5901', createdAt: 1 };

function harness(inputs: Partial<VncInputs> = {}, opts: { create?: () => Promise<unknown>; clipboard?: string } = {}) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const timers: Array<{ fn: () => void; ms: number; cleared: boolean }> = [];
  const states: AttemptState[] = [];
  const written: string[] = [];
  const deps: AttemptDeps = {
    invoke: async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      if (cmd === 'vnc_session_create') return ((await (opts.create?.() ?? Promise.resolve(SESSION))) as T);
      return null as T;
    },
    loadRfb: async () => FakeRfb,
    writeClipboard: async (t) => void written.push(t),
    readClipboard: async () => opts.clipboard ?? '',
    setTimer: (fn, ms) => timers.push({ fn, ms, cleared: false }) - 1,
    clearTimer: (h) => void (timers[h as number].cleared = true),
    now: () => 1700000000000,
  };
  const full: VncInputs = { hostId: 'h', hostName: 'lab', vncHost: '127.0.0.1', vncPort: 5901, password: 'pw-secret', username: '', ...inputs };
  const attempt = new VncAttempt(full, deps, (s) => states.push(s));
  const events = () => calls.filter((c) => c.cmd === 'vnc_diagnostic_record').map((c) => `${c.args.level}/${c.args.phase}/${c.args.message}`);
  const finishes = () => calls.filter((c) => c.cmd === 'vnc_diagnostic_finish').map((c) => `${c.args.outcome}: ${c.args.reason}`);
  const last = () => states[states.length - 1];
  return { attempt, calls, timers, states, written, events, finishes, last };
}

async function started(h: ReturnType<typeof harness>): Promise<FakeRfb> {
  FakeRfb.last = null;
  await h.attempt.start(document.createElement('div'));
  expect(FakeRfb.last).not.toBeNull();
  return FakeRfb.last!;
}

describe('VNC attempt', () => {
  it('creates the session, sets up noVNC and never puts the password or token in a capture event', async () => {
    const h = harness({ username: 'bob' });
    const rfb = await started(h);
    const create = h.calls.find((c) => c.cmd === 'vnc_session_create')!;
    expect((create.args.params as Record<string, unknown>).clientRequestId).toMatch(/^vnc-1700000000000-/);
    expect(rfb.url).toBe(SESSION.websocketUrl);
    expect(rfb.options).toEqual({ credentials: { username: 'bob', password: 'pw-secret' }, shared: true });
    expect([rfb.scaleViewport, rfb.resizeSession, rfb.qualityLevel, rfb.compressionLevel, rfb.background]).toEqual([true, false, 6, 2, '#0f0f17']);
    rfb.emit('credentialsrequired', { types: ['username', 'password'] });
    const recorded = JSON.stringify(h.calls.filter((c) => c.cmd !== 'vnc_session_create'));
    expect(recorded).not.toContain('pw-secret');
    expect(recorded).not.toContain('token=');
  });

  it.each([
    { username: 'bob', types: [], withUser: true },
    { username: 'bob', types: ['password'], withUser: false },
    { username: 'bob', types: ['username', 'password'], withUser: true },
    { username: '', types: ['username', 'password'], withUser: false },
    { username: 'bob', types: 'nonsense', withUser: true },
  ])('sends the user name for $types only when asked ($username)', async ({ username, types, withUser }) => {
    const h = harness({ username });
    const rfb = await started(h);
    rfb.emit('credentialsrequired', { types });
    expect(rfb.credentials).toEqual([withUser ? { username, password: 'pw-secret' } : { password: 'pw-secret' }]);
  });

  it.each([
    { name: 'credentials asked twice', password: 'pw-secret', times: 2, key: 'vnc.error.auth', finish: 'failed: VNC authentication failed after credentials were sent' },
    { name: 'no password', password: undefined, times: 1, key: 'vnc.error.noPassword', finish: 'failed: VNC password is empty' },
    { name: 'empty password', password: '', times: 1, key: 'vnc.error.noPassword', finish: 'failed: VNC password is empty' },
  ])('$name ends in error', async ({ password, times, key, finish }) => {
    const h = harness({ password });
    const rfb = await started(h);
    for (let i = 0; i < times; i++) rfb.emit('credentialsrequired', { types: ['password'] });
    expect(h.last().status).toBe('error');
    expect(h.last().error?.key).toBe(key);
    expect(h.finishes()).toEqual([finish]);
    expect(rfb.credentials.length).toBe(times - 1);
  });

  it('times out after 30 s, and a late connect still shows the desktop', async () => {
    const h = harness();
    const rfb = await started(h);
    const timer = h.timers.find((t) => t.ms === CONNECT_TIMEOUT_MS)!;
    timer.fn();
    expect(h.last()).toMatchObject({ status: 'error', error: { key: 'vnc.error.timeout' } });
    expect(h.finishes()).toEqual(['failed: frontend connect timeout']);
    rfb.emit('connect');
    expect(h.last().status).toBe('connected');
  });

  it('maps disconnects and security failures to states and finishes', async () => {
    const cases = [
      { event: 'disconnect', detail: { clean: true }, status: 'disconnected', key: undefined, finish: 'closed: RFB clean disconnect' },
      { event: 'disconnect', detail: { clean: false }, status: 'disconnected', key: 'vnc.error.lost', finish: 'disconnected: RFB disconnected unexpectedly' },
      { event: 'securityfailure', detail: { status: 1, reason: 'Authentication failure' }, status: 'error', key: 'vnc.error.security', finish: 'failed: Authentication failure' },
      { event: 'securityfailure', detail: { status: 1 }, status: 'error', key: 'vnc.error.security', finish: 'failed: RFB security failure' },
    ];
    for (const c of cases) {
      const h = harness();
      const rfb = await started(h);
      rfb.emit('connect');
      rfb.emit(c.event, c.detail);
      expect(h.last().status, c.finish).toBe(c.status);
      expect(h.last().error?.key).toBe(c.key);
      expect(h.finishes()).toEqual([c.finish]);
      expect(h.timers.find((t) => t.ms === CONNECT_TIMEOUT_MS)!.cleared).toBe(true);
    }
  });

  it('keeps a failure when noVNC disconnects after it', async () => {
    for (const fail of ['securityfailure', 'timeout', 'credentials twice'] as const) {
      const h = harness();
      const rfb = await started(h);
      if (fail === 'securityfailure') rfb.emit('securityfailure', { status: 1, reason: 'Authentication failure' });
      else if (fail === 'timeout') h.timers.find((t) => t.ms === CONNECT_TIMEOUT_MS)!.fn();
      else for (let i = 0; i < 2; i++) rfb.emit('credentialsrequired', { types: ['password'] });
      rfb.emit('disconnect', { clean: false });
      expect(h.last().status, fail).toBe('error');
      expect(h.finishes().length, fail).toBe(1);
    }
  });

  it('closes a session that arrives after the viewer went away, and reports a creation failure', async () => {
    let resolve!: (v: unknown) => void;
    const h = harness({}, { create: () => new Promise((r) => (resolve = r)) });
    const run = h.attempt.start(document.createElement('div'));
    h.attempt.cleanup();
    expect(h.finishes()).toEqual(['closed: component unmounted before VNC session was established']);
    resolve(SESSION);
    await run;
    expect(h.calls.filter((c) => c.cmd === 'vnc_session_close').map((c) => c.args.sessionId)).toEqual(['vnc-1']);
    expect(h.states.map((s) => s.status)).toEqual(['connecting']);

    const failing = harness({}, { create: () => Promise.reject('Failed to start VNC proxy: Bind failed: Unable to bind 127.0.0.1:0: no') });
    await failing.attempt.start(document.createElement('div'));
    expect(failing.last()).toMatchObject({ status: 'error', error: { text: 'Failed to start VNC proxy: Bind failed: Unable to bind 127.0.0.1:0: no' } });
    expect(failing.events()).toContain('error/frontend/VNC frontend connect failed');
  });

  it('keeps the clipboards in step without echoing the server text back', async () => {
    const h = harness({}, { clipboard: 'from the server' });
    const rfb = await started(h);
    rfb.emit('connect');
    rfb.emit('clipboard', { text: 'from the server' });
    await Promise.resolve();
    expect(h.written).toEqual(['from the server']);
    await h.attempt.sendLocalClipboard();
    expect(rfb.pasted).toEqual([]);
    h.attempt.sendClipboard('local text');
    h.attempt.sendClipboard('local text');
    h.attempt.sendClipboard('');
    h.attempt.sendClipboard('', true);
    expect(rfb.pasted).toEqual(['local text', '']);
    rfb.emit('clipboard', 'plain detail');
    rfb.emit('clipboard', { nothing: 1 });
    await Promise.resolve();
    expect(h.written).toEqual(['from the server', 'plain detail']);
  });
});

describe('VNC pane inputs', () => {
  it.each([
    [{ id: 't1', vncHost: 'a', vncPort: 5902, host: 'b', port: 22, vncPassword: 'v', password: 'p', hostId: 'h', displayName: 'D', username: 'u' }, { vncHost: 'a', vncPort: 5902, password: 'v', hostId: 'h', hostName: 'D', username: 'u' }],
    [{ id: 't1', host: 'b', password: 'p' }, { vncHost: 'b', vncPort: 5900, password: 'p', hostId: 't1', hostName: 'b', username: '' }],
    [{ id: 't1' }, { vncHost: '', vncPort: 5900, password: undefined, hostId: 't1', hostName: '', username: '' }],
  ])('%o', (record, expected) => {
    expect(vncInputs(record)).toEqual(expected);
  });
});
