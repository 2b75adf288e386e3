import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { Terminal } from '@xterm/xterm';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultShortcuts } from '../../shell/shortcuts';
import { listenWindowEvent } from '../../../lib/windowEvents';
import { SessionOutputCache, sessionCache } from '../cache/sessionCache';
import { CommandHistoryStore, type StorageLike } from '../history/commandHistory';
import { OUTPUT_LIMITS, type FrameClock } from '../output/scheduler';
import { typedKeys } from '../output/typedKeys';
import { hasRecorder, recorderFor } from '../recording/recording';
import { setTerminalBridge } from '../lib/bridge';
import { DEFAULT_EXPORT_SETTINGS, normalizeTerminalSettings } from '../settings/terminalSettings';
import { defaultTerminalShortcuts } from '../settings/terminalShortcuts';
import { scriptedBridge } from '../test/scriptedBridge';
import type { SessionRecord } from '../workspace/records';
import { onKeyboardInteractive, onPasswordRequired } from './authPrompts';
import { PaneController, osDetectionTried, shellEstablished, systemNames, type PaneEnv, type PaneInputs } from './paneController';
import { chooseShell } from './sessionArgs';
import { disposeWidget, FLOOD_DRAW_INTERVAL_MS, initialRenderer, isHardwareRenderer, PaneRenderers, RenderPacer, webglCount, webglDecision, type WebglInputs } from './render';
import { rememberedPaths } from '../../filemanager/useSftpDirectory';
import { forgetSession, killSession } from '../workspace/useWorkspace';
import { manualClock } from '../test/manualClock';

// Frames run at once (the scheduler writes on the next turn).
const immediateClock: FrameClock = {
  request(callback) {
    const id = setTimeout(callback, 0);
    return () => clearTimeout(id);
  },
};

function memoryStorage(): StorageLike {
  const data = new Map<string, string>();
  return { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k) };
}

function sshRecord(fields: Partial<SessionRecord> = {}): SessionRecord {
  return { id: 'sess1', kind: 'Ssh', history: [], currentInput: '', host: '127.0.0.1', port: 2222, username: 'u', password: 'target-pw', hostId: 'h1', authMethod: 'PASSWORD', ...fields };
}

interface Harness {
  core: ReturnType<typeof scriptedBridge>;
  cache: SessionOutputCache;
  history: CommandHistoryStore;
  notices: string[];
  events: Array<[string, unknown]>;
  mount(record?: SessionRecord, extra?: Partial<PaneInputs>, term?: Terminal): Promise<{ pane: PaneController; term: Terminal }>;
  /** Starts attaching without waiting for the session to be created. */
  begin(record: SessionRecord): { pane: PaneController; attached: Promise<void> };
  screen(term: Terminal): Promise<string>;
}

function harness(handlers: Parameters<typeof scriptedBridge>[0] = {}, envOver: Partial<PaneEnv> = {}, settingsOver: Record<string, unknown> = {}): Harness {
  const core = scriptedBridge({ session_create: () => null, session_resize: () => null, session_write: () => null, get_setting: () => null, ...handlers });
  const cache = new SessionOutputCache();
  const storage = memoryStorage();
  const history = new CommandHistoryStore(() => storage);
  const notices: string[] = [];
  const events: Array<[string, unknown]> = [];
  const env: PaneEnv = {
    bridge: core.bridge,
    cache,
    history,
    clock: immediateClock,
    timers: { setTimeout: (cb, ms) => setTimeout(cb, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
    now: () => Date.now(),
    platform: 'linux',
    notify: (m) => notices.push(m),
    dispatch: (name, ...detail) => void events.push([name, detail[0]]),
    listenWindow: listenWindowEvent,
    readClipboard: async () => '',
    writeClipboard: async () => {},
    confirmBroadcast: async () => true,
    askOverwrite: async () => ({ action: 'skip', applyToAll: false }),
    ...envOver,
  };
  const settings = normalizeTerminalSettings(settingsOver);
  const inputsFor = (record: SessionRecord, extra: Partial<PaneInputs>): PaneInputs => ({
    record,
    active: true,
    tabActive: true,
    settings,
    exportSettings: DEFAULT_EXPORT_SETTINGS,
    shortcutsEnabled: true,
    globalBindings: defaultShortcuts(false),
    terminalBindings: defaultTerminalShortcuts(false),
    hosts: [{ id: 'h1', name: 'web', ip: '127.0.0.1', port: 2222, osDistribution: 'Debian', osType: 'linux', disableMonitoring: true }],
    broadcastEnabled: false,
    broadcastTargets: () => [],
    backspaceOf: () => undefined,
    onClose: () => events.push(['close', record.id]),
    onActivate: () => {},
    updateHost: () => {},
    setCwd: () => {},
    getCwd: () => undefined,
    setFontSize: () => {},
    ...extra,
  });
  return {
    core,
    cache,
    history,
    notices,
    events,
    begin(record) {
      const term = new Terminal({ cols: 100, rows: 30, allowProposedApi: true, convertEol: true });
      const pane = new PaneController(inputsFor(record, {}), env);
      return { pane, attached: pane.attach({ term, fit: () => ({ cols: 100, rows: 30 }) }) };
    },
    async mount(record = sshRecord(), extra = {}, term = new Terminal({ cols: 100, rows: 30, allowProposedApi: true, convertEol: true })) {
      const pane = new PaneController(inputsFor(record, extra), env);
      await pane.attach({ term, fit: () => ({ cols: 100, rows: 30 }) });
      return { pane, term };
    },
    async screen(term) {
      await new Promise((r) => setTimeout(r, 5));
      await new Promise<void>((r) => term.write('', r));
      const lines: string[] = [];
      const b = term.buffer.active;
      for (let i = 0; i < b.length; i++) lines.push(b.getLine(i)?.translateToString(true) ?? '');
      return lines.join('\n').trimEnd();
    },
  };
}

const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));

describe('terminal pane', () => {
  beforeEach(() => window.localStorage.clear());
  afterEach(() => setTerminalBridge(null));

  it('opens an SSH session once with the full argument set; a remount replays the screen and opens nothing', async () => {
    const h = harness();
    const { pane, term } = await h.mount(sshRecord({ jumpHostEnabled: true, jumpHostIds: ['missing'] }));
    const [create] = h.core.called('session_create');
    expect(create.args).toMatchObject({
      id: 'sess1',
      sessionType: 'ssh',
      host: '127.0.0.1',
      port: 2222,
      username: 'u',
      hostId: 'h1',
      force: false,
      debugSource: 'TerminalPane:init:ssh',
      debugSeq: 1,
      cols: 100,
      rows: 30,
      keepaliveEnabled: true,
      keepaliveIntervalSecs: 30,
      keepaliveMaxCount: 3,
      timeoutConnectSecs: 15,
      timeoutAuthSecs: 30,
      sessionLogMode: 'disabled',
      encoding: 'UTF-8',
      jumpHostsJson: null,
      host_id: 'h1',
    });
    expect(JSON.parse(create.args.sshAlgorithmsJson as string).mode).toBe('compatibility');
    h.core.emit('session-data', { id: 'sess1', data: 'hello from the server\r\nu@h:~$ ' });
    h.core.emit('session-data', { id: 'other', data: 'not mine' });
    expect(await h.screen(term)).toBe('hello from the server\nu@h:~$');
    pane.dispose();
    expect(h.core.listenerCount('session-data')).toBe(0);

    const again = await h.mount();
    expect(h.core.called('session_create')).toHaveLength(1);
    expect(await h.screen(again.term)).toBe('hello from the server\nu@h:~$');
    again.pane.dispose();
  });

  it('reconnects once for two clicks within three seconds, with force on', async () => {
    const h = harness();
    const { pane } = await h.mount();
    h.core.emit('session-data', { id: 'sess1', data: '$ ' });
    h.core.emit('session-exit', { id: 'sess1', status: -1 });
    expect(pane.getView().disconnected).toEqual({ code: -1, text: 'Session terminated with exit code -1' });
    await Promise.all([pane.reconnect(), pane.reconnect()]);
    const creates = h.core.called('session_create');
    expect(creates.map((c) => [c.args.force, c.args.debugSource])).toEqual([
      [false, 'TerminalPane:init:ssh'],
      [true, 'TerminalPane:handleReconnect:ssh'],
    ]);
    expect(pane.getView().disconnected).toBeNull();
    pane.dispose();
  });

  it('shows the overlay without an error text when a ready session exits with 0', async () => {
    const h = harness();
    const { pane, term } = await h.mount();
    h.core.emit('ssh-progress', { id: 'sess1', step: 'ready', message: '[就绪] SSH 会话已建立' });
    h.core.emit('session-exit', { id: 'sess1', status: 0 });
    expect(pane.getView().disconnected).toEqual({ code: 0, text: null });
    expect(await h.screen(term)).toContain('[process exited with code 0]');
    expect(h.cache.isCreated('sess1')).toBe(false);
    pane.dispose();
  });

  it('shows no disconnected overlay for an exit before the session was ready', async () => {
    const h = harness();
    const { pane } = await h.mount();
    h.core.emit('ssh-error', { id: 'sess1', message: '[连接失败] 目标: 127.0.0.1:2222 | 错误: refused' });
    h.core.emit('session-exit', { id: 'sess1', status: -1 });
    expect(pane.getView().disconnected).toBeNull();
    expect(pane.getView().progress.failed).toContain('连接失败');
    pane.dispose();
  });

  it.each([
    ['LocalPty', { kind: 'LocalPty' as const, id: 'p1' }, 'session_create'],
    ['Telnet', { kind: 'Telnet' as const, id: 't1', host: '127.0.0.1' }, 'session_create'],
    ['Serial', { kind: 'Serial' as const, id: 'c1', serialPortName: '/dev/ttyS9' }, 'serial_create'],
  ])('writes the start failure of a %s pane and forgets the created mark', async (kind, fields, cmd) => {
    const h = harness({ session_create: () => Promise.reject('Command session_create not found'), serial_create: () => Promise.reject('Command serial_create not found'), connection_diagnostic_record: () => null, connection_diagnostic_finish: () => null });
    const { pane, term } = await h.mount({ history: [], currentInput: '', ...fields } as SessionRecord);
    await tick();
    expect(h.core.called(cmd)).toHaveLength(1);
    expect(await h.screen(term)).toContain(`[failed to start session: Command ${cmd} not found]`);
    expect(h.cache.isCreated(fields.id)).toBe(false);
    const diag = h.core.called('connection_diagnostic_record');
    if (kind === 'LocalPty') expect(diag).toHaveLength(0);
    else expect(diag[0].args).toMatchObject({ phase: 'frontend', message: 'session start failed', details: { kind } });
    pane.dispose();
  });

  it('shows a serial pane through its view: hex dump, local echo, and the recording it starts by itself', async () => {
    const h = harness({ serial_create: () => null });
    const record = { id: 'c2', kind: 'Serial' as const, history: [], currentInput: '', serialPortName: '/dev/ttyS9', serialBaudRate: 9600 } as SessionRecord;
    const { pane, term } = await h.mount(record, { exportSettings: { ...DEFAULT_EXPORT_SETTINGS, autoRecord: true } });
    await tick();
    expect(h.events).toContainEqual(['calvex:recording-started', { sessionId: 'c2' }]);
    pane.serialView!.settings.hexMode = true;
    h.core.emit('serial:data', { id: 'c2', data: btoa('AB\x01') });
    h.core.emit('serial:data', { id: 'other', data: btoa('not mine') });
    await tick();
    expect(await h.screen(term)).toContain('00000000  41 42 01');
    expect(await h.screen(term)).not.toContain('not mine');
    pane.serialView!.settings.localEcho = true;
    pane.onTerminalData('xy\x7f');
    await tick();
    expect(await h.screen(term)).toMatch(/\nx\s*$/);
    expect(h.core.called('session_write').map((c) => c.args.data).join('')).toBe('xy\x7f');
    // The tab's encoding switched to GBK (the toolbar writes it into the record): the next
    // chunk is decoded with it, without reconnecting.
    pane.serialView!.settings.hexMode = false;
    pane.serialView!.settings.localEcho = false;
    const inputs = (pane as unknown as { inputs: PaneInputs }).inputs;
    pane.update({ ...inputs, record: { ...record, encoding: 'GBK' } });
    h.core.emit('serial:data', { id: 'c2', data: btoa('\xd6\xd0\xce\xc4') });
    await tick();
    expect(await h.screen(term)).toContain('中文');
    expect(h.core.called('serial_create')).toHaveLength(1);
    pane.dispose();
  });

  it('falls back to the platform shell when the setting is only spaces', async () => {
    expect(chooseShell('  ', '   ', 'linux')).toBe('/bin/bash');
    expect(chooseShell('', '/bin/zsh', 'linux')).toBe('/bin/zsh');
    expect(chooseShell(' fish ', '/bin/zsh', 'windows')).toBe('fish');
    const h = harness({ get_setting: () => '   ' });
    const { pane } = await h.mount({ id: 'p2', kind: 'LocalPty', history: [], currentInput: '' });
    expect(h.core.called('session_create')[0].args).toMatchObject({ sessionType: 'pty', shell: '/bin/bash', localPtyEnvMode: 'system', debugSource: 'TerminalPane:init:pty' });
    pane.dispose();
  });

  it('holds keys typed while its session starts until the session exists, in order', async () => {
    let created!: () => void;
    const h = harness({ get_setting: () => null, session_create: () => new Promise<null>((r) => (created = () => r(null))) });
    const { pane, attached } = h.begin({ id: 'p3', kind: 'LocalPty', history: [], currentInput: '' });
    await vi.waitFor(() => expect(h.core.called('session_create')).toHaveLength(1));
    pane.onTerminalData('e');
    pane.onTerminalData('cho hi\r');
    await tick();
    expect(h.core.called('session_write')).toHaveLength(0);
    created();
    await attached;
    await vi.waitFor(() => expect(h.core.called('session_write').map((c) => c.args.data).join('')).toBe('echo hi\r'));
    pane.dispose();
  });

  it('keeps a typed password out of broadcast, recording and history', async () => {
    const h = harness();
    const targets = ['sess1', 'sess2'];
    const { pane } = await h.mount(sshRecord(), { broadcastEnabled: true, broadcastTargets: () => targets });
    h.core.emit('session-data', { id: 'sess1', data: 'u@h:~$ ' });
    pane.startRecording();
    pane.onTerminalData('sudo ls\r');
    await tick();
    h.core.emit('session-data', { id: 'sess1', data: '\r\n[sudo] password for u: ' });
    expect(pane.getView().atPasswordPrompt).toBe(true);
    pane.onTerminalData('hunter2');
    pane.onTerminalData('\r');
    await tick();
    expect(pane.getView().atPasswordPrompt).toBe(false);
    pane.onTerminalData('uptime\r');
    await tick();
    h.core.emit('session-data', { id: 'sess1', data: 'uptime\r\n up 3 days\r\nu@h:~$ ' });
    const writes = h.core.called('session_write');
    const to = (id: string) => writes.filter((c) => c.args.id === id).map((c) => c.args.data).join('');
    expect(to('sess1')).toBe('sudo ls\rhunter2\ruptime\r');
    expect(to('sess2')).toBe('sudo ls\ruptime\r');
    const recording = recorderFor('sess1').stop()!;
    const inputs = recording.events.filter((e) => e.type === 'i').map((e) => e.data);
    expect(inputs.join('')).not.toContain('hunter2');
    expect(inputs).toContain('uptime\r');
    const stored = h.history.entries('h1').map((e) => e.cmd);
    expect(stored).toContain('uptime');
    expect(stored.join(' ')).not.toContain('hunter2');
    pane.dispose();
  });

  // The echo of a typed command that holds prompt-like text is not a password prompt, in the
  // typing pane nor in the pane the broadcast reaches; the shell's real prompt after Enter is.
  it.each([
    ['echo at once', 0],
    ['echo 6 characters behind', 6],
  ])('broadcasts a typed command holding prompt text whole (%s)', async (_name, lag) => {
    const h = harness();
    const targets = ['sess1', 'sess2'];
    const { pane } = await h.mount(sshRecord(), { broadcastEnabled: true, broadcastTargets: () => targets });
    const { pane: other } = await h.mount(sshRecord({ id: 'sess2' }), { active: false, broadcastEnabled: true, broadcastTargets: () => targets });
    for (const id of targets) h.core.emit('session-data', { id, data: 'u@h:~$ ' });
    const command = "read -s -p '[sudo] password for u: ' x; echo got=${#x}";
    const echo = async (upTo: number) => {
      for (const id of targets) h.core.emit('session-data', { id, data: command.slice(upTo - 1, upTo) });
      await tick();
    };
    for (let i = 1; i <= command.length; i++) {
      pane.onTerminalData(command[i - 1]);
      if (i > lag) await echo(i - lag);
      expect([i, pane.getView().atPasswordPrompt, other.getView().atPasswordPrompt]).toEqual([i, false, false]);
    }
    for (let i = command.length - lag + 1; i <= command.length; i++) await echo(i);
    expect([pane.getView().atPasswordPrompt, other.getView().atPasswordPrompt]).toEqual([false, false]);
    pane.onTerminalData('\r');
    await tick();
    for (const id of targets) h.core.emit('session-data', { id, data: '\r\n[sudo] password for u: ' });
    await tick();
    expect([pane.getView().atPasswordPrompt, other.getView().atPasswordPrompt]).toEqual([true, true]);
    pane.onTerminalData('hunter2\r');
    await tick();
    const writes = h.core.called('session_write');
    const to = (id: string) => writes.filter((c) => c.args.id === id).map((c) => c.args.data).join('');
    expect(to('sess2')).toBe(`${command}\r`);
    expect(to('sess1')).toBe(`${command}\rhunter2\r`);
    pane.dispose();
    other.dispose();
  });

  it('sends what is typed during a write as one further write', async () => {
    let release: () => void = () => {};
    const h = harness({ session_write: (args) => (args.data === 'l' ? new Promise<void>((r) => (release = r)) : null) });
    const { pane } = await h.mount();
    pane.onTerminalData('l');
    await tick();
    pane.onTerminalData('a');
    pane.onTerminalData('b');
    pane.onTerminalData('c');
    release();
    await tick();
    expect(h.core.called('session_write').map((c) => c.args.data)).toEqual(['l', 'abc']);
    pane.dispose();
  });

  it('runs the start-up command once, 500 ms after the first output', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const h = harness();
      const { pane } = await h.mount(sshRecord({ autoExec: 'touch /tmp/marker' }));
      h.core.emit('session-data', { id: 'sess1', data: 'Welcome\r\n' });
      h.core.emit('session-data', { id: 'sess1', data: '$ ' });
      await vi.advanceTimersByTimeAsync(499);
      expect(h.core.called('session_write')).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(h.core.called('session_write').map((c) => c.args)).toEqual([{ id: 'sess1', data: 'touch /tmp/marker\r' }]);
      pane.dispose();
    } finally {
      vi.useRealTimers();
    }
  });

  it('answers a single hidden Password: prompt with the stored password without a dialog', async () => {
    const h = harness({ ssh_keyboard_interactive_response: () => null, ssh_password_response: () => null });
    const { pane } = await h.mount();
    await tick();
    h.core.emit('ssh-keyboard-interactive', { session_id: 'sess1', name: '', instruction: '', prompts: [['Password: ', false]] });
    await tick();
    expect(h.core.called('ssh_keyboard_interactive_response').map((c) => c.args)).toEqual([{ id: 'sess1', responses: ['target-pw'] }]);
    expect(pane.getView().auth).toBeNull();
    h.core.emit('ssh-password-required', { session_id: 'sess1', reason: 'password_required' });
    await tick();
    expect(h.core.called('ssh_password_response').map((c) => c.args)).toEqual([{ id: 'sess1', password: 'target-pw' }]);
    pane.dispose();
  });

  it('asks again after a refusal, and a cancelled prompt leaves its reason in the terminal', async () => {
    const h = harness({ ssh_password_response: () => null });
    const { pane, term } = await h.mount();
    await tick();
    // The saved password was refused: it is not sent a second time; the dialog says why.
    h.core.emit('ssh-password-required', { session_id: 'sess1', reason: 'password_required', attempt: 2, max_attempts: 3, rejected: true });
    await tick();
    expect(h.core.called('ssh_password_response')).toEqual([]);
    expect(pane.getView().auth).toMatchObject({ kind: 'password', attempt: { attempt: 2, maxAttempts: 3, rejected: true } });
    pane.authDone('cancelled');
    expect(pane.getView().auth).toBeNull();
    expect(await h.screen(term)).toContain('[已取消登录：密码被拒绝（第 2 次，共 3 次）]');
    // Cancelled without a refusal: still not a blank terminal.
    h.core.emit('ssh-password-required', { session_id: 'sess1', reason: 'key_passphrase_required', attempt: 1, max_attempts: 1, rejected: false });
    await tick();
    pane.authDone('cancelled');
    expect(await h.screen(term)).toContain('[已取消登录：未输入密码]');
    pane.dispose();
  });

  it('never answers a jump host with the target’s password', async () => {
    const jump = JSON.stringify([
      { id: 'hopA', host: 'j1', password: 'hop-pw' },
      { id: 'hopB', host: 'j2', password: null },
    ]);
    const h = harness({ ssh_keyboard_interactive_response: () => null, ssh_password_response: () => null });
    const { pane } = await h.mount(sshRecord({ jumpHostsJson: jump }));
    await tick();
    h.core.emit('ssh-keyboard-interactive', { session_id: 'sess1_jump_hopA', prompts: [['Password: ', false]] });
    h.core.emit('ssh-keyboard-interactive', { session_id: 'sess1_jump_hopB', prompts: [['Password: ', false]] });
    h.core.emit('ssh-password-required', { session_id: 'sess1_jump_hopB', reason: 'password_required' });
    h.core.emit('ssh-keyboard-interactive', { session_id: 'sess10_jump_x', prompts: [['Password: ', false]] });
    await tick();
    const answers = [...h.core.called('ssh_keyboard_interactive_response'), ...h.core.called('ssh_password_response')].map((c) => JSON.stringify(c.args));
    expect(answers).toEqual([JSON.stringify({ id: 'sess1_jump_hopA', responses: ['hop-pw'] })]);
    expect(answers.join()).not.toContain('target-pw');
    expect(pane.getView().auth).toMatchObject({ kind: 'password', sessionId: 'sess1_jump_hopB' });
    pane.dispose();
  });

  it.each([
    [false, []],
    [true, ['hello']],
  ])('swallows cursor-style requests; clipboard writes by programs allowed: %s', async (allowed, expected) => {
    const written: string[] = [];
    const h = harness({}, { writeClipboard: async (t) => void written.push(t) }, { xterm: { allowOsc52Clipboard: allowed } });
    const { pane, term } = await h.mount();
    h.core.emit('session-data', { id: 'sess1', data: '\x1b[5 q\x1b]52;c;aGVsbG8=\x07\x1b]52;c;?\x07ok' });
    expect(await h.screen(term)).toBe('ok');
    expect(term.options.cursorStyle ?? 'block').toBe('block');
    expect(written).toEqual(expected);
    pane.dispose();
  });
});

describe('renderer choice', () => {
  // What WebGL names as its renderer: without a hardware GPU (or without WebGL) the DOM
  // renderer draws, and no WebGL renderer is loaded.
  it.each([
    ['ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)', false],
    ['Google SwiftShader', false],
    ['llvmpipe (LLVM 15.0.6, 256 bits)', false],
    ['softpipe', false],
    ['Software Rasterizer', false],
    [null, false],
    ['ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0, D3D11)', true],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', true],
    ['AMD Radeon Pro 5500M OpenGL Engine', true],
  ])('%s is a hardware GPU: %s', (name, hardware) => {
    expect(isHardwareRenderer(name)).toBe(hardware);
    expect(initialRenderer(true, hardware)).toBe(hardware ? 'canvas' : 'dom');
    expect(initialRenderer(false, hardware)).toBe('dom');
  });

  it('loads WebGL only on a hardware GPU, by the other rules there', () => {
    const base: WebglInputs = {
      gpu: true, backgroundImage: false, enableWebgl: true, canvasAllowed: true, platform: 'linux', lightTheme: false, fontFamily: '',
      flags: { mac: false, macNerdFont: false, linux: true }, active: true, tabActive: true, inUseElsewhere: false,
    };
    expect(webglDecision(base)).toBe('load');
    expect(webglDecision({ ...base, gpu: false })).toBe('release');
    expect(webglDecision({ ...base, flags: { ...base.flags, linux: false } })).toBe('keep');
    expect(webglDecision({ ...base, lightTheme: true })).toBe('release');
  });

  // The window's web engine names every WebGL renderer "Apple GPU"; the core tells the page
  // the display's own, and that name decides.
  it.each([
    ['llvmpipe (LLVM 15.0.6, 256 bits)', false],
    ['software rasterizer (acceleration off)', false],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', true],
  ])('in the window, the renderer the core names (%s) decides: hardware %s', async (told, hardware) => {
    vi.resetModules();
    const w = window as { __marvoltGpuRenderer?: string };
    w.__marvoltGpuRenderer = told;
    try {
      const render = await import('./render');
      expect(render.hasHardwareGpu()).toBe(hardware);
      expect(render.webglRendererName()).toBe(told);
    } finally {
      delete w.__marvoltGpuRenderer;
    }
  });
});

// A widget that only records what is loaded into it, and addons that only record their life.
function rendererFixture(fail: { canvas?: boolean; webgl?: boolean } = {}) {
  const log: string[] = [];
  const made: Array<{ name: string; disposed: number }> = [];
  const lost: Array<() => void> = [];
  const addon = (name: string) => {
    const entry = { name: `${name}${made.filter((m) => m.name.startsWith(name)).length + 1}`, disposed: 0 };
    made.push(entry);
    return {
      activate: () => void log.push(`load ${entry.name}`),
      dispose: () => {
        entry.disposed++;
        log.push(`dispose ${entry.name}`);
      },
    };
  };
  const term = { rows: 24, loadAddon: (a: { activate(t: unknown): void }) => a.activate(term), refresh: () => void log.push('refresh') };
  const renderers = new PaneRenderers(term, {
    canvas: () => {
      if (fail.canvas) throw new Error('no 2d context');
      return addon('canvas');
    },
    webgl: (onLost) => {
      if (fail.webgl) throw new Error('no webgl');
      lost.push(onLost);
      return addon('webgl');
    },
  });
  const live = () => made.filter((m) => m.disposed === 0).map((m) => m.name);
  return { renderers, log, made, lost, live };
}

describe('renderer resources of a pane out of sight', () => {
  beforeEach(() => (webglCount.value = 0));

  it('gives the canvas and WebGL renderers back while hidden and makes them anew when shown', () => {
    const f = rendererFixture();
    f.renderers.start(true, true);
    expect(f.live()).toEqual(['canvas1']);
    expect(f.renderers.loadWebgl()).toBe(true);
    // WebGL takes the canvas renderer's place: the canvas goes first, or its disposal would
    // hand the widget back to the DOM renderer under WebGL.
    expect(f.log).toEqual(['load canvas1', 'dispose canvas1', 'load webgl1']);
    expect(webglCount.value).toBe(1);

    f.renderers.hide();
    expect(f.live()).toEqual([]);
    expect(webglCount.value).toBe(0);
    expect(f.renderers.loadWebgl()).toBe(false);
    expect(f.live()).toEqual([]);

    f.renderers.show();
    expect(f.live()).toEqual(['canvas2']);
    expect(f.log.at(-1)).toBe('refresh');
    f.renderers.loadWebgl();
    // A lost context gives WebGL back and the canvas renderer returns.
    f.lost.at(-1)!();
    expect(f.live()).toEqual(['canvas3']);
    expect(webglCount.value).toBe(0);
    f.renderers.releaseWebgl();
    expect(webglCount.value).toBe(0);

    f.renderers.dispose();
    f.renderers.show();
    expect(f.live()).toEqual([]);
    expect(f.made.every((m) => m.disposed === 1)).toBe(true);
  });

  it.each([
    ['a pane made in a background tab', { startShown: false, fail: {} }, { atStart: [], shown: ['canvas1'], active: ['webgl1'] }],
    ['a canvas that cannot be made', { startShown: true, fail: { canvas: true } }, { atStart: [], shown: [], active: ['webgl1'] }],
    // Not tried again: the canvas renderer is not torn down at every activation for nothing.
    ['WebGL that cannot be made', { startShown: true, fail: { webgl: true } }, { atStart: ['canvas1'], shown: ['canvas2'], active: ['canvas3'] }],
  ])('%s', (_name, given, expected) => {
    const f = rendererFixture(given.fail);
    f.renderers.start(true, given.startShown);
    expect(f.live()).toEqual(expected.atStart);
    f.renderers.hide();
    f.renderers.show();
    expect(f.live()).toEqual(expected.shown);
    f.renderers.loadWebgl();
    f.renderers.loadWebgl();
    expect(f.live()).toEqual(expected.active);
    expect(webglCount.value).toBe(f.renderers.hasWebgl ? 1 : 0);
    f.renderers.dispose();
    expect(f.live()).toEqual([]);
    expect(webglCount.value).toBe(0);
  });

  it('keeps the DOM renderer without a GPU: nothing is made, shown or not', () => {
    const f = rendererFixture();
    f.renderers.start(false, true);
    f.renderers.hide();
    f.renderers.show();
    expect(f.made).toEqual([]);
  });
});

describe('a closed pane and session leave nothing behind', () => {
  afterEach(() => {
    setTerminalBridge(null);
    vi.restoreAllMocks();
  });

  it('a disposed widget keeps no media query or window listener', () => {
    const live = { media: 0, resize: 0 };
    const savedMatchMedia = window.matchMedia;
    window.matchMedia = ((query: string) =>
        ({
          matches: false,
          media: query,
          addListener: () => void live.media++,
          removeListener: () => void live.media--,
          addEventListener: () => void live.media++,
          removeEventListener: () => void live.media--,
        }) as unknown as MediaQueryList) as typeof window.matchMedia;
    const add = window.addEventListener.bind(window);
    const remove = window.removeEventListener.bind(window);
    vi.spyOn(window, 'addEventListener').mockImplementation((type: string, ...rest: [EventListenerOrEventListenerObject, (boolean | AddEventListenerOptions)?]) => {
      if (type === 'resize') live.resize++;
      add(type, ...rest);
    });
    vi.spyOn(window, 'removeEventListener').mockImplementation((type: string, ...rest: [EventListenerOrEventListenerObject, (boolean | EventListenerOptions)?]) => {
      if (type === 'resize') live.resize--;
      remove(type, ...rest);
    });
    const host = document.createElement('div');
    document.body.appendChild(host);
    for (let i = 0; i < 3; i++) {
      const term = new Terminal({ cols: 80, rows: 24 });
      term.open(host);
      expect(live.media).toBeGreaterThan(0);
      disposeWidget(term);
      expect(live).toEqual({ media: 0, resize: 0 });
    }
    host.remove();
    window.matchMedia = savedMatchMedia;
  });

  // Every listener a pane adds, on the core's events and the window's, goes with it, also
  // when it goes while it is still subscribing.
  it.each([
    ['SSH', sshRecord()],
    ['local', sshRecord({ kind: 'LocalPty', host: undefined, hostId: undefined })],
    ['serial', sshRecord({ kind: 'Serial', serialPortName: '/dev/ttyS9', host: undefined, hostId: undefined })],
    ['telnet', sshRecord({ kind: 'Telnet', hostId: undefined, port: 23 })],
  ])('a disposed %s pane keeps no listener', async (_kind, record) => {
    let windowListeners = 0;
    const listenWindow: PaneEnv['listenWindow'] = (name, callback) => {
      windowListeners++;
      const off = listenWindowEvent(name, callback);
      let done = false;
      return () => {
        if (!done) windowListeners--;
        done = true;
        off();
      };
    };
    const h = harness({ serial_create: () => null }, { listenWindow });
    const { pane } = await h.mount(record);
    h.core.emit('session-data', { id: record.id, data: 'u@h:~$ ' });
    h.core.emit('serial:data', { id: record.id, data: btoa('ok') });
    await tick(5);
    expect(h.core.listening().length).toBeGreaterThan(1);
    expect(windowListeners).toBeGreaterThan(1);
    pane.dispose();
    await tick(5);
    expect(h.core.listening()).toEqual([]);
    expect(windowListeners).toBe(0);

    const early = h.begin({ ...record, id: 'sess2' });
    early.pane.dispose();
    await early.attached;
    await tick(5);
    expect(h.core.listening()).toEqual([]);
    expect(windowListeners).toBe(0);
  });

  it('closing a session drops every page-wide entry it had, and only its own', async () => {
    const core = scriptedBridge({ session_kill: () => null });
    setTerminalBridge(core.bridge);
    const ids = ['gone', 'kept'];
    for (const id of ids) {
      sessionCache.append(id, 'output');
      sessionCache.addCreated(id);
      sessionCache.markReconnecting(id);
      sessionCache.recordOutput(id, 10);
      sessionCache.subscribe(id, () => {});
      sessionCache.setSubscriptions(id, () => {}, () => {});
      shellEstablished.add(id);
      systemNames.set(id, 'Linux');
      osDetectionTried.add(id);
      recorderFor(id);
      rememberedPaths.set(id, '/srv');
    }
    const held = (id: string) => ({
      output: sessionCache.read(id) !== '',
      created: sessionCache.isCreated(id),
      reconnectMark: sessionCache.reconnectMarkFresh(id),
      shell: shellEstablished.has(id),
      systemName: systemNames.has(id),
      osTried: osDetectionTried.has(id),
      recorder: hasRecorder(id),
      folder: rememberedPaths.has(id),
    });
    await killSession('gone', 'test');
    expect(core.called('session_kill').map((c) => c.args.id)).toEqual(['gone']);
    expect(Object.values(held('gone')).some(Boolean)).toBe(false);
    expect(Object.values(held('kept')).every(Boolean)).toBe(true);
    forgetSession('kept');
  });
});

describe('terminal pane flow control', () => {
  afterEach(() => setTerminalBridge(null));

  it('acknowledges each output event once the widget has parsed it, and lets go of what it holds when it goes', async () => {
    const h = harness();
    const { pane, term } = await h.mount();
    const line = `${'z'.repeat(79)}\r\n`;
    const events = Array.from({ length: 40 }, (_, i) => `${i}:${line.repeat(400)}`); // 40 x 32 KiB
    const delivered = events.map((data) => h.core.emitHeld('session-data', { id: 'sess1', data }));
    // Nothing is parsed in the task that delivered the events: nothing is acknowledged yet.
    expect(delivered.some((d) => d.released())).toBe(false);
    // The widget parses in tasks of its own; each event is acknowledged after it was parsed,
    // in order.
    const parsedInOrder = () => {
      const flags = delivered.map((d) => d.released());
      return flags.every((f, i) => !f || flags.slice(0, i).every(Boolean));
    };
    for (let i = 0; i < 500 && !delivered.every((d) => d.released()); i++) {
      expect(parsedInOrder()).toBe(true);
      await tick(1);
    }
    expect(delivered.every((d) => d.released())).toBe(true);
    expect(pane.scheduler.stats).toMatchObject({ dropped: 0, written: events.join('').length, parsed: events.join('').length });
    // Output for another session is not held; output waiting when the pane goes is let go.
    expect(h.core.emitHeld('session-data', { id: 'other', data: 'x' }).released()).toBe(true);
    const pending = h.core.emitHeld('session-data', { id: 'sess1', data: line.repeat(4000) });
    expect(pending.released()).toBe(false);
    pane.dispose();
    expect(pending.released()).toBe(true);
    term.dispose();
  });
});

// A stand-in of xterm.js's render service: what reaches it is drawn.
function renderService() {
  const drawn: Array<[string, ...unknown[]]> = [];
  const service = {
    refreshRows: (start: number, end: number, redrawOnly = false) => void drawn.push(['rows', start, end, redrawOnly]),
    handleSelectionChanged: (start: unknown, end: unknown, column: boolean) => void drawn.push(['selection', start, end, column]),
  };
  const viewport = { _refresh: (immediate: boolean) => void drawn.push(['scroll bar', immediate]) };
  const core = { _renderService: service, viewport, _syncTextArea: () => void drawn.push(['input field']) };
  return { term: { _core: core }, service, viewport, core, drawn };
}

// A widget opened in the document (jsdom has no matchMedia; the widget asks it for the pixel ratio).
function openedWidget() {
  const saved = window.matchMedia;
  const none = () => {};
  window.matchMedia = (() => ({ matches: false, addListener: none, removeListener: none, addEventListener: none, removeEventListener: none }) as unknown as MediaQueryList) as typeof window.matchMedia;
  const host = document.createElement('div');
  document.body.appendChild(host);
  const term = new Terminal({ cols: 100, rows: 30, allowProposedApi: true, convertEol: true });
  term.open(host);
  return {
    term,
    close() {
      disposeWidget(term);
      host.remove();
      window.matchMedia = saved;
    },
  };
}

describe('drawing paced while a flood lasts', () => {
  afterEach(() => vi.useRealTimers());

  it('draws at once when not held; held, once per interval with the rows gathered; released, at once', () => {
    vi.useFakeTimers();
    const { term, service, viewport, core, drawn } = renderService();
    const pacer = new RenderPacer(term, 100);
    expect(pacer.active).toBe(true);
    service.refreshRows(3, 3, true);
    expect(drawn).toEqual([['rows', 3, 3, true]]);
    drawn.length = 0;
    pacer.hold();
    service.refreshRows(5, 9, true);
    service.refreshRows(0, 2, false);
    service.refreshRows(7, 20, true);
    viewport._refresh(false);
    viewport._refresh(false);
    core._syncTextArea();
    vi.advanceTimersByTime(99);
    expect(drawn).toEqual([]);
    vi.advanceTimersByTime(1);
    // One drawing of every row asked for (a redraw only if every request was one); the scroll
    // bar and the input field move once.
    expect(drawn).toEqual([['scroll bar', false], ['input field'], ['rows', 0, 20, false]]);
    drawn.length = 0;
    viewport._refresh(true);
    expect(drawn).toEqual([['scroll bar', true]]);
    drawn.length = 0;
    service.refreshRows(0, 20, false);
    vi.advanceTimersByTime(100);
    expect(drawn).toEqual([['rows', 0, 20, false]]);
    service.refreshRows(4, 4, true);
    pacer.release();
    expect(drawn).toEqual([['rows', 0, 20, false], ['rows', 4, 4, true]]);
    service.refreshRows(1, 1, false);
    expect(drawn.length).toBe(3);
    vi.advanceTimersByTime(500);
    expect(drawn.length).toBe(3);
  });

  it('drops a selection drawing with nothing selected before or after, and holds one that changes something', () => {
    vi.useFakeTimers();
    const { term, service, drawn } = renderService();
    const pacer = new RenderPacer(term, 100);
    const a: [number, number] = [0, 1];
    const b: [number, number] = [5, 1];
    const steps: Array<[string, () => void, Array<[string, ...unknown[]]>]> = [
      ['scrolling with nothing selected', () => service.handleSelectionChanged(undefined, undefined, false), []],
      // A click leaves a selection that starts and ends in the same cell: nothing to draw.
      ['scrolling after a click into the pane', () => service.handleSelectionChanged(a, [0, 1], false), []],
      ['a selection made', () => service.handleSelectionChanged(a, b, false), [['selection', a, b, false]]],
      ['the selection taken away by a click', () => service.handleSelectionChanged(a, a, false), [['selection', a, a, false]]],
      ['scrolling again', () => service.handleSelectionChanged(a, a, false), []],
      ['scrolling with nothing selected again', () => service.handleSelectionChanged(undefined, undefined, false), []],
    ];
    for (const [what, step, expected] of steps) {
      drawn.length = 0;
      step();
      expect(drawn, what).toEqual(expected);
    }
    // Held: only the latest selection is drawn, at the interval.
    pacer.hold();
    service.handleSelectionChanged(a, a, false);
    service.handleSelectionChanged(a, b, true);
    expect(drawn).toEqual([]);
    vi.advanceTimersByTime(100);
    expect(drawn).toEqual([['selection', a, b, true]]);
  });

  it('finds its hooks in the xterm.js the page uses, and leaves a widget without them alone', () => {
    const widget = openedWidget();
    // Another xterm.js version without them would draw every frame of a flood again.
    expect(new RenderPacer(widget.term).active).toBe(true);
    const core = (widget.term as unknown as { _core: { viewport?: { _refresh?: unknown }; _syncTextArea?: unknown } })._core;
    expect([typeof core.viewport?._refresh, typeof core._syncTextArea]).toEqual(['function', 'function']);
    widget.close();
    const bare = new RenderPacer({});
    expect(bare.active).toBe(false);
    bare.hold();
    bare.release();
  });

  // With a key typed into another pane, the flooded widget is fed in short slices (a small
  // bound, topped up from tasks of its own): its drawing stays held between them.
  it.each([
    ['no other pane waits for an echo', false],
    ['another pane waits for the echo of a key', true],
  ])('a pane flooded draws at the interval while the flood lasts, and at once again when it is over (%s)', async (_name, typing) => {
    const h = harness();
    const widget = openedWidget();
    const term = widget.term;
    // What reaches the widget's own render service is drawn: counted beneath the pane's pacer.
    const service = (term as unknown as { _core: { _renderService: { refreshRows: (s: number, e: number, r?: boolean) => void } } })._core._renderService;
    const draws: number[] = [];
    const original = service.refreshRows.bind(service);
    service.refreshRows = (s, e, r) => {
      draws.push(performance.now());
      original(s, e, r);
    };
    const { pane } = await h.mount(sshRecord(), {}, term);
    const line = `${'q'.repeat(78)}\r\n`;
    const events = Array.from({ length: 128 }, () => line.repeat(410)); // 128 x 32 KiB
    const started = performance.now();
    if (typing) typedKeys.typed('another-pane');
    const delivered = events.map((data) => h.core.emitHeld('session-data', { id: 'sess1', data }));
    let mostUnparsed = 0;
    while (!delivered.every((d) => d.released())) {
      if (typing) typedKeys.typed('another-pane');
      mostUnparsed = Math.max(mostUnparsed, pane.scheduler.unparsedLength());
      await tick(1);
    }
    typedKeys.forget('another-pane');
    const elapsed = performance.now() - started;
    expect(mostUnparsed).toBeGreaterThan(0);
    // A write goes while less than the bound is unparsed: at most one chunk beyond it.
    if (typing) expect(mostUnparsed).toBeLessThan(OUTPUT_LIMITS.yieldUnparsed! + OUTPUT_LIMITS.chunk);
    const during = draws.filter((t) => t >= started).length;
    // Unpaced, the widget asks to draw after every chunk it parses (128 times).
    expect(during).toBeLessThanOrEqual(Math.floor(elapsed / FLOOD_DRAW_INTERVAL_MS) + 2);
    expect(pane.scheduler.stats.dropped).toBe(0);
    expect(pane.scheduler.stats.parsed).toBeGreaterThanOrEqual(events.length * events[0].length);
    // The flood is over: an echo is drawn at the next frame once the widget has parsed it.
    const before = draws.length;
    h.core.emit('session-data', { id: 'sess1', data: 'x' });
    await new Promise<void>((resolve) => term.write('', resolve));
    await vi.waitFor(() => expect(draws.length).toBeGreaterThan(before));
    pane.dispose();
    widget.close();
  });

  // A flood reaches the widget in bursts with moments between them in which it has parsed
  // everything: a release then would draw the whole screen at every frame until the next burst.
  it('stays held through a pause shorter than a frame, and is released at the first frame with nothing left to parse', async () => {
    const frames = manualClock();
    const h = harness({}, { clock: frames.clock });
    const widget = openedWidget();
    const { pane } = await h.mount(sshRecord(), {}, widget.term);
    const burst = `${'q'.repeat(78)}\r\n`.repeat(1000); // more than a flood's mark at once
    const waiting = () => pane.scheduler.pendingLength() + pane.scheduler.unparsedLength();
    const parsedAll = () => new Promise<void>((resolve) => widget.term.write('', resolve));
    h.core.emit('session-data', { id: 'sess1', data: burst });
    await vi.waitFor(() => expect(waiting()).toBeGreaterThan(0));
    await parsedAll();
    expect(waiting()).toBe(0);
    expect(pane.isFlooded()).toBe(true);
    // The next burst comes before the frame: still held.
    h.core.emit('session-data', { id: 'sess1', data: burst });
    await vi.waitFor(() => expect(waiting()).toBeGreaterThan(0));
    frames.runAll();
    expect(pane.isFlooded()).toBe(true);
    // Parsed, and nothing more by the next frame: released.
    await parsedAll();
    expect(pane.isFlooded()).toBe(true);
    frames.runAll();
    expect(pane.isFlooded()).toBe(false);
    pane.dispose();
    widget.close();
  });
});

// procps-ng top 4.0.2 run from bash in a 100 x 24 terminal and left with q, as `script`
// recorded it: the prompt, the echo of "top" and its Enter, two frames, top's exit (cursor
// to the bottom, a line feed), the next prompt, then "exit".
const TOP_SESSION = (() => {
  const raw = readFileSync(resolve(__dirname, '../test/fixtures/procps-top.typescript'), 'latin1');
  return raw.slice(raw.indexOf('\n') + 1, raw.lastIndexOf('\nScript done'));
})();

describe('top on the alternate screen (a recorded procps top session)', () => {
  afterEach(() => setTerminalBridge(null));
  const prompt = '\x1b[?2004huser@vm:~$ ';
  const afterEcho = TOP_SESSION.indexOf('top\r\n');
  const topExit = TOP_SESSION.indexOf('\x1b[?1l\x1b>');
  const nextPrompt = TOP_SESSION.indexOf(prompt, topExit);
  const frames = TOP_SESSION.slice(afterEcho + 3, topExit);
  const exit = TOP_SESSION.slice(topExit, nextPrompt);
  const chunks = (text: string, size: number) => Array.from({ length: Math.ceil(text.length / size) }, (_, i) => text.slice(i * size, (i + 1) * size));

  // How the stream reaches the pane: [output before the Enter, output after it] (the q goes
  // between the frames and the exit).
  it.each([
    ['the echo came before the Enter, the rest in one event each', ['top'], ['\r\n' + frames, exit + prompt]],
    ['the Enter was typed before the echo of "top" came', [], ['top\r\n' + frames, exit + prompt]],
    ['only "t" was echoed; top\'s exit and the prompt in events of their own', ['t'], ['op\r\n', ...chunks(frames, 4096), exit, prompt]],
    ['the whole session in events of 512 characters', ['top'], [...chunks('\r\n' + frames + exit + prompt, 512)]],
  ] as const)('%s: the next prompt starts the line below the command', async (_name, beforeEnter, afterEnter) => {
    const h = harness();
    const { pane, term } = await h.mount();
    pane.onSessionData(TOP_SESSION.slice(0, TOP_SESSION.indexOf('top\r\n')));
    for (const text of beforeEnter) pane.onSessionData(text);
    for (const key of 'top\r') pane.onTerminalData(key);
    let exited = false;
    for (const text of afterEnter) {
      if (!exited && text.includes('\x1b[?1l')) {
        // The frames are drawn: the user leaves top.
        pane.onTerminalData('q');
        exited = true;
      }
      pane.onSessionData(text);
    }
    pane.onSessionData('echo x');
    const screen = await h.screen(term);
    expect(term.buffer.active.type).toBe('normal');
    // The frames were drawn on the alternate screen: none of them is left on the main one.
    expect(screen).not.toContain('load average');
    expect(screen.split('\n').slice(-2)).toEqual(['user@vm:~$ top', 'user@vm:~$ echo x']);
    pane.dispose();
  });
});

describe('authentication prompt decisions', () => {
  const record = sshRecord();
  it.each([
    ['MFA word in the name', { name: 'Duo two-factor', prompts: [['Passcode: ', false]] }, 'mfa'],
    ['a hidden verification code', { prompts: [['Verification code: ', false]] }, 'mfa'],
    ['password and OTP', { prompts: [['Password: ', false], ['OTP: ', false]] }, 'mfa'],
    // Never answered with the stored password although it says password.
    ['pam_oath asks for a one-time password', { prompts: [["One-time password (OATH) for `root': ", false]] }, 'mfa'],
    ['a visible question', { prompts: [['Username: ', true]] }, 'keyboard-interactive'],
  ] as const)('%s', (_n, fields, kind) => {
    const action = onKeyboardInteractive(record, { session_id: 'sess1', ...fields } as never);
    expect(action.kind).toBe('dialog');
    if (action.kind === 'dialog') expect(action.request.kind).toBe(kind);
  });

  it('places the stored password in the MFA dialog for a password and OTP pair', () => {
    const action = onKeyboardInteractive(record, { session_id: 'sess1', prompts: [['Password: ', false], ['OTP: ', false]] });
    expect(action.kind === 'dialog' && action.request.kind === 'mfa' && action.request.prefilled).toEqual(['target-pw', '']);
  });

  it.each([
    ['the session itself', 'sess1', 'admin@10.0.0.1:2222'],
    ['one of its jump hosts', 'sess1_jump_hopA', 'jump@j1.example:22'],
    ['a jump host it does not list', 'sess1_jump_gone', ''],
  ])('a round names who asks: %s', (_n, id, asker) => {
    const hops = JSON.stringify([{ id: 'hopA', host: 'j1.example', username: 'jump' }]);
    const action = onKeyboardInteractive({ ...record, username: 'admin', host: '10.0.0.1', port: 2222, jumpHostsJson: hops }, { session_id: id, prompts: [['Code: ', true]] });
    expect(action.kind === 'dialog' && action.request.kind !== 'password' && action.request.asker).toBe(asker);
  });

  it('asks for a key passphrase instead of sending the password', () => {
    expect(onPasswordRequired(record, { session_id: 'sess1', reason: 'key_passphrase_required' }).kind).toBe('dialog');
    expect(onKeyboardInteractive({ ...record, authMethod: 'PASSWORD_MFA_COMBINED' }, { session_id: 'sess1', prompts: [['Password: ', false]] })).toMatchObject({ kind: 'dialog', request: { combined: true } });
  });
});
