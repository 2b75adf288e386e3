// One terminal pane's life: it opens the native session on the first mount, follows the
// session's events, feeds output through the filters and the scheduler into the widget,
// sends typed input back, and reconnects, cancels and closes. The React component owns the
// DOM and the renderers; this class owns everything a test can drive with a scripted bridge
// and a headless widget.
import type { Terminal } from '@xterm/xterm';
import i18n from '../../../i18n';
import '../../sshauth/texts';
import '../texts';
import type { DetailArgs, WindowEventHandler, WindowEventName } from '../../../lib/windowEvents';
import type { ShortcutBinding } from '../../shell/shortcuts';
import type { SessionOutputCache } from '../cache/sessionCache';
import { pasteConfirmationReason } from '../broadcast/broadcast';
import { CommandHistoryStore, CommandLineBuffer, commandFromScreen, commandToRecord } from '../history/commandHistory';
import { ImeGuard, cutPaste, dropText, mapBackspace, parseOsc52, pasteCutNotice } from '../input/paste';
import { InputWriter } from '../input/inputWriter';
import { decideKey } from '../input/keys';
import type { HoldEvent, TerminalBridge, Unlisten } from '../lib/bridge';
import { ClearScreenDetector, TopScreenGuard, chunkEndsWithPasswordPrompt, endsWithPasswordPrompt, endsWithShellPrompt, isEchoOfTyped, isPlainTopCommand, type TimerHost } from '../output/filters';
import { stripControls } from '../output/scanner';
import { OUTPUT_LIMITS, OutputScheduler, type FrameClock } from '../output/scheduler';
import { typedKeys } from '../output/typedKeys';
import { recorderFor } from '../recording/recording';
import { saveRecording } from '../recording/recordingStore';
import type { ExportSettings, TerminalSettings } from '../settings/terminalSettings';
import type { TerminalShortcut } from '../settings/terminalShortcuts';
import type { HostLike, SessionRecord } from '../workspace/records';
import { authFailureHint, onKeyboardInteractive, onPasswordRequired, promptTarget, type AuthAction, type AuthDialogRequest, type KeyboardInteractive, type PasswordRequired } from './authPrompts';
import { pasteUpload } from './pasteUpload';
import { RenderPacer } from './render';
import { OS_DETECT_COMMAND, cleanOutput, isMonitoringExcluded, parseOsDetection } from './osDetect';
import { finishDiagnostic, recordDiagnostic } from '../../monitor/diagnosticsExport';
import { SerialView } from '../../serial/serialView';
import { chooseShell, clampGeometry, cloneArgs, jumpHostsFor, localArgs, serialArgs, sshArgs, telnetArgs, type Geometry, type Platform, type SshOpenReason } from './sessionArgs';
import { tw } from '../../../i18n/twins';

const RED = '\x1b[31m';
const GREEN = '\x1b[32m';
const YELLOW = '\x1b[33m';
const RESET = '\x1b[0m';
const red = (t: string) => `${RED}${t}${RESET}`;
const yellow = (t: string) => `${YELLOW}${t}${RESET}`;
const green = (t: string) => `${GREEN}${t}${RESET}`;

/** Identifiers of sessions whose shell is up (the session got ready, or its prompt was seen); page-wide. */
export const shellEstablished = new Set<string>();
/** The remote system name per session (`uname -a`), page-wide. */
export const systemNames = new Map<string, string>();
/** Sessions whose OS detection was already tried, page-wide. */
export const osDetectionTried = new Set<string>();

export interface PaneEnv {
  bridge: TerminalBridge;
  cache: SessionOutputCache;
  history: CommandHistoryStore;
  clock: FrameClock;
  timers: TimerHost;
  now(): number;
  platform: Platform;
  notify(message: string, type?: 'info' | 'success' | 'error'): void;
  dispatch<K extends WindowEventName>(name: K, ...detail: DetailArgs<K>): void;
  listenWindow<K extends WindowEventName>(name: K, callback: WindowEventHandler<K>): () => void;
  readClipboard(): Promise<string>;
  writeClipboard(text: string): Promise<void>;
  /** Asks before a broadcast paste; resolves true to go on. */
  confirmBroadcast(reason: 'danger' | 'multiline', count: number): Promise<boolean>;
  /** Asks what to do with a remote file of the same name. */
  askOverwrite(name: string): Promise<{ action: 'overwrite' | 'skip' | 'cancel'; applyToAll: boolean }>;
}

export interface PaneInputs {
  record: SessionRecord;
  active: boolean;
  tabActive: boolean;
  settings: TerminalSettings;
  exportSettings: ExportSettings;
  shortcutsEnabled: boolean;
  globalBindings: ShortcutBinding[];
  terminalBindings: TerminalShortcut[];
  hosts: HostLike[];
  broadcastEnabled: boolean;
  /** The pane's broadcast targets, itself included. */
  broadcastTargets(): string[];
  backspaceOf(sessionId: string): string | undefined;
  onClose(): void;
  onActivate(): void;
  updateHost(hostId: string, changes: Record<string, unknown>): void;
  setCwd(sessionId: string, cwd: string): void;
  getCwd(sessionId: string): string | undefined;
  setFontSize(size: number): void;
  startTunnels?(hostId: string, sessionId: string): void;
}

/** The pane's completion list (the AI feature's hook), as the controller drives it. */
export interface CompletionPort {
  visible(): boolean;
  userSelected(): boolean;
  /** The typed line after a change, and where the cursor is in the window. */
  typed(line: string, x: number, y: number, lineHeight: number): void;
  /** A key on the open list; for an accepted entry, the keystrokes that type it. */
  op(op: 'up' | 'down' | 'hide' | 'hide-pass' | 'accept', line: string): string | null;
}

export interface ProgressStep {
  step: string;
  message: string;
}

export interface PaneView {
  progress: { visible: boolean; steps: ProgressStep[]; failed: string | null };
  disconnected: { code: number; text: string | null } | null;
  auth: AuthDialogRequest | null;
  atPasswordPrompt: boolean;
  recording: boolean;
  findOpen: boolean;
  findInitial: string;
  ready: boolean;
}

export interface PaneTerminal {
  term: Terminal;
  /** Fits the widget to its element; null when it cannot (no element, not measured). */
  fit(): Geometry | null;
}


// What was typed into each session since its last Enter, by its own pane or by a broadcast
// from another: its echo must not pass for a password prompt.
const typedLines = new Map<string, CommandLineBuffer>();
function typedLine(id: string): CommandLineBuffer {
  let line = typedLines.get(id);
  if (!line) typedLines.set(id, (line = new CommandLineBuffer()));
  return line;
}

/** Drops what the page keeps of a session beyond the life of its pane, once the session is closed. */
export function forgetPaneSession(id: string): void {
  shellEstablished.delete(id);
  systemNames.delete(id);
  osDetectionTried.delete(id);
  typedLines.delete(id);
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}

// How the login chain reports its end: a refusal, or a prompt the user cancelled.
const LOGIN_FAILED = '[认证失败]';
const LOGIN_CANCELLED = ['[认证] 用户已取消密码输入，认证终止', '[认证] 用户已取消键盘交互认证'];

/** Whether a progress message ends the login (and with it the connection attempt). */
export function endsLogin(step: string, message: string): boolean {
  return step === 'auth' && (message.startsWith(LOGIN_FAILED) || LOGIN_CANCELLED.includes(message));
}

/** Characters written and not parsed yet beyond which the widget's output counts as a flood. */
export const FLOOD_UNPARSED = 65_536;

export class PaneController {
  readonly id: string;
  private inputs: PaneInputs;
  private readonly env: PaneEnv;
  private terminal: PaneTerminal | null = null;
  private pacer: RenderPacer | null = null;
  private cancelRelease: (() => void) | null = null;
  readonly scheduler: OutputScheduler;
  readonly writer: InputWriter;
  // Settles once this pane's own session has been created (or its creation failed): keys typed
  // into a new pane while its session starts wait for it instead of reaching no session.
  private opened: Promise<void> = Promise.resolve();
  private readonly clearDetector = new ClearScreenDetector();
  private readonly topGuard: TopScreenGuard;
  private readonly lineBuffer = new CommandLineBuffer();
  private readonly ime = new ImeGuard();
  private readonly timers = new Set<unknown>();
  private readonly unlisteners: Unlisten[] = [];
  private authUnlisteners: Unlisten[] = [];
  private readonly disposables: Array<{ dispose(): void }> = [];
  private readonly viewListeners = new Set<() => void>();
  private view: PaneView = {
    progress: { visible: false, steps: [], failed: null },
    disconnected: null,
    auth: null,
    atPasswordPrompt: false,
    recording: false,
    findOpen: false,
    findInitial: '',
    ready: false,
  };
  private debugSeq = 0;
  private ready = false;
  private flooding = false; // the last chunk came in a flood (no password prompt is looked for then)
  private linesEnded = 0; // lines the user ended (Enter, Ctrl+C, Ctrl+D)
  private linesEndedAtOutput = 0; // ... when the last output came
  private reconnecting = false;
  private reconnectLock = false;
  private progressClosedByUser = false;
  private createdResizeSent = false;
  private readyResizeSent = false;
  private autoRecordStarted = false;
  private autoExecSent = false;
  private cancelled = false;
  private disposed = false;
  private lastSize: Geometry | null = null;
  private lastPasteShortcut = -Infinity;
  private swallowedKey: string | null = null;
  /** Set by the pane for SSH sessions of stored hosts while completions are on. */
  completion: CompletionPort | null = null;
  private broadcastFailures = new Set<string>();
  private broadcastFailureTimer: unknown = null;
  /** What a serial pane shows of its port (decoder, hex view, time stamps, echo, recorded lines). */
  serialView: SerialView | null = null;
  private lastInput = '';
  private uploading: string | null = null;

  constructor(inputs: PaneInputs, env: PaneEnv) {
    this.inputs = inputs;
    this.env = env;
    this.id = inputs.record.id;
    // The widget's cursor line is looked at once the widget has taken a chunk in: before, it
    // still shows the text before the chunk (an answered prompt, say).
    //
    // While more than FLOOD_UNPARSED waits for the widget or in it, it draws at a lower rate and
    // parses the more; once it has parsed everything there was, it draws at the next frame.
    const widget = {
      write: (data: string, parsed?: () => void) => {
        if (this.scheduler.unparsedLength() + this.scheduler.pendingLength() > FLOOD_UNPARSED) this.pacer?.hold();
        this.terminal?.term.write(data, () => {
          parsed?.();
          if (this.outputDrained()) this.releaseAtFrame();
          this.afterWidgetParsed();
        });
      },
    };
    this.scheduler = new OutputScheduler(() => (this.terminal ? widget : undefined), env.clock, OUTPUT_LIMITS, () => typedKeys.othersWaiting(this.id));
    this.writer = new InputWriter(
      async (id, data) => {
        if (id === this.id) await this.opened;
        return env.bridge.invoke('session_write', { id, data });
      },
      (error, id) => this.onWriteError(error, id),
    );
    this.topGuard = new TopScreenGuard((text) => this.scheduler.enqueue(text), env.timers);
    if (inputs.record.kind === 'Serial') this.serialView = new SerialView(inputs.record.encoding);
  }

  // ---- view state -------------------------------------------------------------------

  getView(): PaneView {
    return this.view;
  }

  subscribe(listener: () => void): () => void {
    this.viewListeners.add(listener);
    return () => this.viewListeners.delete(listener);
  }

  private setView(patch: Partial<PaneView>): void {
    this.view = { ...this.view, ...patch };
    for (const listener of [...this.viewListeners]) listener();
  }

  update(inputs: PaneInputs): void {
    this.inputs = inputs;
  }

  private get record(): SessionRecord {
    return this.inputs.record;
  }

  // ---- timers -----------------------------------------------------------------------

  private later(ms: number, fn: () => void): unknown {
    const handle = this.env.timers.setTimeout(() => {
      this.timers.delete(handle);
      if (!this.disposed) fn();
    }, ms);
    this.timers.add(handle);
    return handle;
  }

  // ---- mount ------------------------------------------------------------------------

  /** Attaches the widget (created by the component) and starts the pane. */
  async attach(terminal: PaneTerminal): Promise<void> {
    this.terminal = terminal;
    this.stopPacer();
    this.pacer = new RenderPacer(terminal.term);
    this.installTerminalHooks(terminal.term);
    const initial = terminal.fit();
    if (initial) this.lastSize = initial;
    await this.subscribe_();
    if (this.disposed) return;
    const cached = this.env.cache.read(this.id);
    if (cached) terminal.term.write(cached);
    if (!this.env.cache.isCreated(this.id)) {
      this.env.cache.addCreated(this.id);
      let settle = () => {};
      this.opened = new Promise<void>((resolve) => (settle = resolve));
      try {
        await this.open();
      } finally {
        settle();
      }
    }
  }

  private async listen<T>(event: string, handler: (payload: T, hold: HoldEvent) => void): Promise<Unlisten> {
    const off = await this.env.bridge.listen<T>(event, (payload, hold) => {
      if (!this.disposed) handler(payload, hold);
    });
    return off;
  }

  private async subscribe_(): Promise<void> {
    const { cache } = this.env;
    cache.endSubscriptions(this.id);
    const mine = (p: { id?: unknown } | null | undefined) => !!p && p.id === this.id;
    const [data, exit] = await Promise.all([
      this.listen<{ id: string; data: string }>('session-data', (p, hold) => mine(p) && typeof p.data === 'string' && this.onSessionData(p.data, hold)),
      this.listen<{ id: string; status: number }>('session-exit', (p) => mine(p) && this.onSessionExit(Number(p.status))),
    ]);
    if (this.disposed) {
      data();
      exit();
      return;
    }
    cache.setSubscriptions(this.id, data, exit);
    const others = await Promise.all([
      this.listen<{ id: string; cwd: string }>('terminal-cwd', (p) => mine(p) && typeof p.cwd === 'string' && this.inputs.setCwd(this.id, p.cwd.slice(0, 4096))),
      this.listen<{ id: string; message: string }>('session-diagnostic', (p) => mine(p) && this.writeBoth(`\r\n${yellow(`[Diagnostic] ${String(p.message ?? '')}`)}`)),
    ]);
    this.unlisteners.push(...others);
    if (this.record.kind === 'Ssh') {
      this.unlisteners.push(
        await this.listen<{ id: string; step: string; message: string }>('ssh-progress', (p) => mine(p) && this.onProgress(String(p.step ?? ''), String(p.message ?? ''))),
        await this.listen<{ id: string; message: string }>('ssh-error', (p) => mine(p) && this.onSshError(String(p.message ?? ''))),
        await this.listen<{ session_id: string }>('ssh-reconnect', (p) => p?.session_id === this.id && void this.hostKeyReconnect()),
      );
    }
    if (this.record.kind === 'Serial') {
      this.serialView ??= new SerialView(this.record.encoding);
      this.unlisteners.push(
        await this.listen<{ id: string; data: string }>('serial:data', (p) => mine(p) && this.onSerialData(String(p.data ?? ''))),
        await this.listen<{ id: string; error: string }>('serial:error', (p) => mine(p) && this.writeBoth(`\r\n${red(`[Serial Error: ${String(p.error ?? '')}]`)}`)),
        await this.listen<{ id: string; reason: string }>('serial:closed', (p) => mine(p) && this.onSerialClosed(String(p.reason ?? ''))),
      );
    }
    const win = <K extends WindowEventName>(name: K, fn: WindowEventHandler<K>) => this.unlisteners.push(this.env.listenWindow(name, fn));
    win('calvex:reconnect', (d) => d.sessionId === this.id && void this.reconnect());
    if (this.record.kind === 'Ssh') win('calvex:hostkey-rejected', (d) => d?.sessionId === this.id && this.onHostKeyRejected());
    win('calvex:toggle-recording', (d) => d.sessionId === this.id && void this.toggleRecording());
    win('calvex:terminal-force-fit', (d) => Array.isArray(d.sessionIds) && d.sessionIds.includes(this.id) && this.later(0, () => this.syncGeometry(true)));
  }

  private sizeNow(): Geometry {
    const term = this.terminal?.term;
    return clampGeometry(term?.cols ?? 80, term?.rows ?? 24);
  }

  private nextSeq(): number {
    return ++this.debugSeq;
  }

  // ---- opening ----------------------------------------------------------------------

  private async open(): Promise<void> {
    const record = this.record;
    try {
      switch (record.kind) {
        case 'LocalPty': {
          let setting: string | null = null;
          try {
            setting = await this.env.bridge.invoke<string | null>('get_setting', { key: 'local_shell' });
          } catch {
            setting = null;
          }
          const shell = chooseShell(record.localShell, setting, this.env.platform);
          await this.env.bridge.invoke('session_create', localArgs(record, shell, this.inputs.settings.localPty.envMode, this.sizeNow(), this.nextSeq()));
          this.afterCreate();
          break;
        }
        case 'Ssh':
          await this.openSsh('init');
          this.afterCreate();
          this.startTunnels();
          break;
        case 'Telnet':
          await this.env.bridge.invoke('session_create', telnetArgs(record, this.sizeNow(), 'init', this.nextSeq()));
          this.afterCreate();
          break;
        case 'Serial':
          await this.env.bridge.invoke('serial_create', serialArgs(record));
          this.writeBoth(`\r\n${green(`[Connected to ${record.serialPortName} @ ${record.serialBaudRate ?? 115200} baud]`)}\r\n`);
          this.autoRecord();
          break;
        default:
          break;
      }
    } catch (error) {
      this.onOpenFailure(error);
    }
  }

  private async openSsh(reason: SshOpenReason): Promise<void> {
    const record = this.record;
    this.renewAuthSubscriptions();
    if (reason === 'init') shellEstablished.delete(this.id);
    const jump = jumpHostsFor(record, this.inputs.hosts);
    const args = sshArgs(record, jump, this.inputs.settings.sshAlgorithms, this.sizeNow(), reason, this.nextSeq());
    if (reason !== 'init') this.setView({ progress: { visible: true, steps: [], failed: null } });
    else this.setView({ progress: { visible: true, steps: this.view.progress.steps, failed: null } });
    if (reason === 'init' && record.cloneSourceSessionId) {
      try {
        await this.env.bridge.invoke('session_clone_ssh', cloneArgs(record, this.sizeNow(), record));
        return;
      } catch {
        this.writeLocal(`\r\n${yellow('[Clone failed, opening a normal SSH connection...]')}\r\n`);
        this.env.notify(tw('克隆会话失败，已改为普通 SSH 连接'), 'info');
      }
    }
    await this.env.bridge.invoke('session_create', args);
  }

  private afterCreate(): void {
    if (this.createdResizeSent) return;
    this.createdResizeSent = true;
    this.later(50, () => this.syncGeometry(false, true));
  }

  private startTunnels(): void {
    if (this.record.hostId && this.inputs.startTunnels) {
      try {
        this.inputs.startTunnels(this.record.hostId, this.id);
      } catch {
        // tunnel start failures are the tunnel screen's to report
      }
    }
  }

  private onOpenFailure(error: unknown): void {
    const text = errorText(error);
    this.env.cache.removeCreated(this.id);
    const kind = this.record.kind;
    if (kind === 'Serial' || kind === 'Telnet') {
      recordDiagnostic(this.env.bridge, this.id, 'error', 'frontend', 'session start failed', { error: text, kind });
      finishDiagnostic(this.env.bridge, this.id, 'failed', text || 'unknown error');
    }
    if (kind === 'Ssh') this.setView({ progress: { ...this.view.progress, visible: true, failed: text } });
    this.writeLocal(`\r\n${red(`[failed to start session: ${text}]`)}`);
  }

  // ---- output -----------------------------------------------------------------------

  private writeLocal(text: string): void {
    this.scheduler.enqueue(text);
  }

  /** One line of the program's own in the terminal (and its cache), in yellow. */
  writeNotice(text: string): void {
    this.writeBoth(`\r\n${yellow(text)}\r\n`);
  }

  private writeBoth(text: string): void {
    this.scheduler.enqueue(text);
    this.env.cache.append(this.id, text);
  }

  /**
   * One event of the session's output. With `hold` the event stays unacknowledged until the
   * widget has parsed it, so the core sends no faster than the widget takes it.
   */
  onSessionData(input: string, hold?: HoldEvent): void {
    if (!input) return;
    const parsed = hold?.();
    let handed = false;
    try {
      this.takeSessionData(input, (text) => {
        this.scheduler.enqueue(text, parsed);
        handed = true;
      });
    } finally {
      // Whatever went wrong on the way, the session is not held back by it.
      if (!handed) parsed?.();
    }
  }

  private takeSessionData(input: string, enqueue: (text: string) => void): void {
    let text = input;
    let cacheText: string | null = null;
    const kind = this.record.kind;
    if (kind === 'LocalPty') {
      const cleared = this.clearDetector.process(text, this.env.now());
      text = cleared.text;
      if (cleared.cleared) {
        this.env.cache.clear(this.id);
        cacheText = cleared.replay ?? '';
      }
    }
    if (kind === 'Ssh' && !this.ready && !shellEstablished.has(this.id)) {
      if (endsWithShellPrompt(text)) shellEstablished.add(this.id);
      else {
        const hint = authFailureHint(stripControls(text));
        if (hint) text += hint;
      }
    }
    if (kind !== 'Serial') text = this.topGuard.process(text);
    enqueue(text);
    this.env.cache.append(this.id, cacheText ?? text);
    const flooding = this.env.cache.recordOutput(this.id, input.length);
    this.flooding = flooding;
    this.linesEndedAtOutput = this.linesEnded;
    if (!flooding && !this.view.atPasswordPrompt && this.chunkIsPasswordPrompt(text)) this.setView({ atPasswordPrompt: true });
    this.recordOutput(text, flooding);
    if (kind === 'Ssh' && !this.ready) this.markReady();
  }

  private chunkIsPasswordPrompt(text: string): boolean {
    return chunkEndsWithPasswordPrompt(text) && !isEchoOfTyped(stripControls(text.slice(-512)), typedLine(this.id).current());
  }

  private stopPacer(): void {
    this.cancelRelease?.();
    this.cancelRelease = null;
    this.pacer?.dispose();
  }

  private outputDrained(): boolean {
    return this.scheduler.unparsedLength() === 0 && this.scheduler.pendingLength() === 0;
  }

  // A flood's output reaches the widget in bursts, and between two of them the widget often
  // has parsed everything for a moment: released then, it would draw the whole screen at once
  // and at every frame until the next burst held it again. It is released at the next frame
  // instead, if it still has nothing to parse then, which is when the drawing would come anyway.
  private releaseAtFrame(): void {
    if (!this.pacer?.isHeld || this.cancelRelease) return;
    this.cancelRelease = this.env.clock.request(() => {
      this.cancelRelease = null;
      if (this.outputDrained()) this.pacer?.release();
    });
  }

  // A line the user ended since the last output answered whatever the cursor line shows.
  private afterWidgetParsed(): void {
    if (this.flooding || this.view.atPasswordPrompt || this.linesEnded !== this.linesEndedAtOutput) return;
    if (this.scheduler.pendingLength() === 0 && this.cursorLineIsPasswordPrompt()) {
      this.setView({ atPasswordPrompt: true });
    }
  }

  private cursorLineIsPasswordPrompt(): boolean {
    const term = this.terminal?.term;
    if (!term) return false;
    const buffer = term.buffer.active;
    const line = buffer.getLine(buffer.baseY + buffer.cursorY)?.translateToString(true, 0, 128) ?? '';
    return line !== '' && endsWithPasswordPrompt(line) && !isEchoOfTyped(line, typedLine(this.id).current());
  }

  private recordOutput(text: string, flooding: boolean): void {
    const recorder = recorderFor(this.id);
    if (!recorder.isRecording()) return;
    if (flooding) {
      void this.stopRecording('high-frequency-output');
      return;
    }
    recorder.output(text);
    if (recorder.autoStopped) void this.stopRecording('recording-limit');
  }

  private markReady(): void {
    if (this.ready) return;
    this.ready = true;
    shellEstablished.add(this.id);
    if (this.record.kind === 'Ssh') this.env.dispatch('calvex:ssh-ready', { sessionId: this.id });
    this.setView({ ready: true, auth: null });
    this.fadeProgress();
    if (!this.readyResizeSent) {
      this.readyResizeSent = true;
      this.later(100, () => this.syncGeometry(false, true));
    }
    this.autoRecord();
    const host = this.record.hostId ? this.inputs.hosts.find((h) => h.id === this.record.hostId) : undefined;
    if (host && !isMonitoringExcluded(host)) {
      if (!systemNames.has(this.id)) {
        this.env.bridge
          .invoke<string>('ssh_exec_command', { sessionId: this.id, command: 'uname -a', timeoutSecs: 5, automatic: true })
          .then((answer) => systemNames.set(this.id, cleanOutput(String(answer)).trim().slice(0, 512)))
          .catch(() => {});
      }
      if (!host.osDistribution && !osDetectionTried.has(this.id)) {
        osDetectionTried.add(this.id);
        this.env.bridge
          .invoke<string>('ssh_exec_command', { sessionId: this.id, command: OS_DETECT_COMMAND, timeoutSecs: 8, automatic: true })
          .then((answer) => {
            const { distribution, osType } = parseOsDetection(String(answer));
            if (distribution) this.inputs.updateHost(host.id!, { osDistribution: distribution, osType });
          })
          .catch(() => {});
      }
    }
    if (this.record.autoExec && !this.autoExecSent) {
      this.autoExecSent = true;
      const command = this.record.autoExec;
      this.later(500, () => {
        this.env.bridge.invoke('session_write', { id: this.id, data: `${command}\r` }).catch(() => {});
      });
    }
  }

  private fadeProgress(): void {
    this.later(300, () => this.setView({ progress: { ...this.view.progress, visible: false } }));
  }

  private onProgress(step: string, message: string): void {
    const steps = [...this.view.progress.steps, { step, message: message.slice(0, 2000) }].slice(-50);
    // A step after a failure is a new attempt's (the core tries again on its own).
    this.setView({ progress: { visible: !this.progressClosedByUser, steps, failed: null } });
    if (step === 'ready') this.markReady();
    // The login reports its own end: no "ssh-error" follows a refused or cancelled login.
    else if (!this.ready && endsLogin(step, message)) this.failConnection(message);
  }

  private onSshError(message: string): void {
    if (this.ready) return;
    const hadDialog = this.view.auth !== null;
    this.failConnection(message);
    if (hadDialog && !this.progressClosedByUser) {
      this.env.cache.clearReconnectMark(this.id);
      this.later(300, () => void this.reconnect());
    }
  }

  /**
   * The connection attempt is over without a session: the panel shows why (and Retry
   * instead of Cancel), and the session is no longer one the side panels may use.
   */
  private failConnection(message: string): void {
    this.setView({ progress: { ...this.view.progress, visible: !this.progressClosedByUser, failed: message }, auth: null });
    this.env.cache.removeCreated(this.id);
  }

  private onHostKeyRejected(): void {
    if (this.ready) return;
    this.writeBoth(`\r\n${red(i18n.t('terminal.progress.hostKeyRejectedLine'))}\r\n`);
    this.failConnection(i18n.t('terminal.progress.hostKeyRejected'));
  }

  private onSerialData(base64: string): void {
    let bytes: Uint8Array;
    try {
      bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    } catch {
      return;
    }
    this.serialView ??= new SerialView(this.record.encoding);
    // The tab's encoding may have changed since the decoder was made.
    this.serialView.setEncoding(this.record.encoding);
    const text = this.serialView.received(bytes);
    if (!text) return;
    this.scheduler.enqueue(text);
    this.env.cache.append(this.id, text);
    this.recordOutput(text, this.env.cache.recordOutput(this.id, text.length));
  }

  private onSerialClosed(reason: string): void {
    recordDiagnostic(this.env.bridge, this.id, 'warn', 'serial', 'serial port closed', { reason });
    finishDiagnostic(this.env.bridge, this.id, 'disconnected', reason);
    this.env.cache.removeCreated(this.id);
    this.writeBoth(`\r\n${yellow(`[Serial port disconnected: ${reason}]`)}\r\n`);
    void this.stopRecording('serial-closed');
    this.setView({ disconnected: { code: 0, text: reason || null } });
  }

  onSessionExit(status: number): void {
    const kind = this.record.kind;
    if (this.reconnecting && kind !== 'Telnet') return;
    void this.stopRecording('session-exit');
    this.env.cache.removeCreated(this.id);
    const wasUp = this.ready || shellEstablished.has(this.id);
    this.ready = false;
    shellEstablished.delete(this.id);
    this.setView({ ready: false });
    this.writeBoth(`\r\n${red(`[process exited with code ${status}]`)}\r\n`);
    if ((kind === 'Ssh' && wasUp) || kind === 'Telnet') {
      this.setView({ disconnected: { code: status, text: status !== 0 ? `Session terminated with exit code ${status}` : null } });
    }
  }

  // ---- reconnect, cancel, close -----------------------------------------------------

  async reconnect(): Promise<void> {
    const kind = this.record.kind;
    if (kind !== 'Ssh' && kind !== 'Serial' && kind !== 'Telnet') return;
    if (this.reconnectLock || this.reconnecting) return;
    if (!this.env.cache.markReconnecting(this.id)) return;
    this.reconnectLock = true;
    this.reconnecting = true;
    this.setView({ disconnected: null });
    if (kind === 'Ssh') {
      this.ready = false;
      this.readyResizeSent = false;
      this.createdResizeSent = false;
      systemNames.delete(this.id);
      this.setView({ ready: false, progress: { visible: true, steps: [], failed: null } });
    }
    this.writeBoth(`\r\n${yellow('[Reconnecting...]')}\r\n`);
    const clear = () => {
      this.reconnecting = false;
      this.reconnectLock = false;
      this.env.cache.clearReconnectMark(this.id);
    };
    try {
      if (kind === 'Ssh') {
        await this.openSsh('reconnect');
        this.startTunnels();
      } else if (kind === 'Telnet') {
        this.env.cache.addCreated(this.id);
        await this.env.bridge.invoke('session_create', telnetArgs(this.record, this.sizeNow(), 'reconnect', this.nextSeq()));
      } else {
        await this.env.bridge.invoke('serial_create', serialArgs(this.record));
        this.writeBoth(`\r\n${green(`[Reconnected to ${this.record.serialPortName} @ ${this.record.serialBaudRate ?? 115200} baud]`)}\r\n`);
      }
      if (kind !== 'Telnet') this.env.cache.addCreated(this.id);
      if (kind !== 'Ssh') this.terminal?.term.focus();
      if (kind === 'Telnet') clear();
      else
        this.later(500, () => {
          clear();
          this.env.dispatch('calvex:ssh-reconnected', { sessionId: this.id });
        });
      this.afterCreate();
    } catch (error) {
      if (kind === 'Telnet') this.env.cache.removeCreated(this.id);
      clear();
      const text = errorText(error);
      this.writeBoth(`\r\n${red(`[Reconnection failed: ${text}]`)}\r\n`);
      this.setView({ disconnected: { code: -1, text: `Reconnection failed: ${text}` } });
    }
  }

  private async hostKeyReconnect(): Promise<void> {
    if (this.progressClosedByUser || this.ready || this.reconnecting || this.env.cache.reconnectMarkFresh(this.id)) return;
    this.reconnecting = true;
    this.writeBoth(`\r\n${yellow('[Host key trusted, reconnecting...]')}\r\n`);
    await new Promise<void>((resolve) => this.later(100, resolve));
    try {
      await this.openSsh('hostkey');
      this.env.cache.addCreated(this.id);
      this.later(500, () => (this.reconnecting = false));
    } catch (error) {
      this.writeBoth(`\r\n${red(`[Reconnect failed: ${errorText(error)}]`)}\r\n`);
      this.reconnecting = false;
    }
  }

  async cancelConnection(): Promise<void> {
    if (this.cancelled) return;
    this.cancelled = true;
    await this.env.bridge.invoke('session_kill', { id: this.id, debugSource: 'TerminalPane:handleCancelConnection', debugSeq: 0 }).catch(() => {});
    this.env.cache.removeCreated(this.id);
    this.setView({ progress: { visible: false, steps: [], failed: null } });
    this.inputs.onClose();
  }

  closeProgress(): void {
    this.progressClosedByUser = true;
    const failed = this.view.progress.failed !== null;
    this.later(300, () => {
      this.setView({ progress: { ...this.view.progress, visible: false } });
      if (failed) this.inputs.onClose();
    });
  }

  closeDisconnected(): void {
    this.setView({ disconnected: null });
    this.terminal?.term.focus();
  }

  async closeDisconnectedTab(): Promise<void> {
    await this.stopRecording('close-disconnected-tab');
    this.env.cache.forget(this.id);
    this.later(100, () => this.inputs.onClose());
  }

  // ---- authentication ---------------------------------------------------------------

  private renewAuthSubscriptions(): void {
    for (const off of this.authUnlisteners) off();
    this.authUnlisteners = [];
    void Promise.all([
      this.listen<PasswordRequired>('ssh-password-required', (p) => p && this.applyAuth(onPasswordRequired(this.record, p))),
      this.listen<KeyboardInteractive>('ssh-keyboard-interactive', (p) => p && this.applyAuth(onKeyboardInteractive(this.record, p))),
    ]).then((offs) => {
      if (this.disposed) offs.forEach((off) => off());
      else this.authUnlisteners.push(...offs);
    });
  }

  private applyAuth(action: AuthAction): void {
    switch (action.kind) {
      case 'answer-password':
        this.env.bridge.invoke('ssh_password_response', { id: action.id, password: action.password }).catch(() => {
          const fallback = onPasswordRequired({ ...this.record, password: undefined, jumpHostsJson: undefined }, { session_id: action.id });
          if (fallback.kind === 'dialog') this.setView({ auth: fallback.request });
        });
        break;
      case 'answer-keyboard-interactive':
        this.env.bridge.invoke('ssh_keyboard_interactive_response', { id: action.id, responses: action.responses }).catch(() => {
          this.setView({ auth: { kind: 'keyboard-interactive', sessionId: action.id, name: '', instruction: '', prompts: [], combined: false } });
        });
        break;
      case 'dialog':
        this.setView({ auth: action.request });
        break;
      default:
        break;
    }
  }

  /**
   * The authentication dialog answered or dismissed. A dismissed password prompt leaves
   * its reason in the terminal: the refusal that came before it, or that none was given.
   */
  authDone(outcome: 'answered' | 'cancelled' = 'answered'): void {
    const request = this.view.auth;
    this.setView({ auth: null });
    if (outcome !== 'cancelled' || request?.kind !== 'password') return;
    const attempt = request.attempt;
    const line = attempt?.rejected
      ? i18n.t('sshAuth.password.cancelledAfterRejection', { attempt: attempt.attempt, max: attempt.maxAttempts })
      : i18n.t('sshAuth.password.cancelled');
    this.writeBoth(`\r\n${red(line)}\r\n`);
  }

  /** The widget's output is a flood: it draws at an interval (RenderPacer) until it has parsed everything. */
  isFlooded(): boolean {
    return this.pacer?.isHeld ?? false;
  }

  isTopGuarded(): boolean {
    return this.topGuard.isGuarded();
  }

  ownsPrompt(eventId: string): boolean {
    return promptTarget(this.id, eventId) !== null;
  }

  // ---- input ------------------------------------------------------------------------

  private installTerminalHooks(term: Terminal): void {
    this.disposables.push(term.onData((data) => this.onTerminalData(data)));
    this.disposables.push(term.parser.registerCsiHandler({ intermediates: ' ', final: 'q' }, () => true));
    this.disposables.push(
      term.parser.registerOscHandler(52, (payload) => {
        if (!this.inputs.settings.xterm.allowOsc52Clipboard) return true;
        const outcome = parseOsc52(payload);
        if (!outcome) return false;
        if (outcome.kind === 'write') this.env.writeClipboard(outcome.text).catch(() => {});
        return true;
      }),
    );
    this.disposables.push(term.onBinary((data) => this.onTerminalData(data)));
    term.attachCustomKeyEventHandler((event) => this.onKey(event));
  }

  private altScreen(): boolean {
    return this.terminal?.term.buffer.active.type === 'alternate';
  }

  /** The command line the user just ran: from the line buffer, corrected by the screen. */
  private currentCommandLine(): string {
    const typed = this.lineBuffer.current();
    const term = this.terminal?.term;
    if (!term) return typed;
    const buffer = term.buffer.active;
    const y = buffer.baseY + buffer.cursorY;
    const line = buffer.getLine(y)?.translateToString(true) ?? '';
    const above: string[] = [];
    for (let i = Math.max(0, y - 5); i < y; i++) above.push(buffer.getLine(i)?.translateToString(true) ?? '');
    const screen = commandFromScreen(line, above, [typed, ...this.lineBuffer.completionAnchors()]);
    return commandToRecord(typed, screen);
  }

  onTerminalData(raw: string): void {
    const own = this.inputs.backspaceOf(this.id) ?? this.record.backspaceSequence;
    const data = mapBackspace(raw, own);
    const echo = this.serialView?.echo(data);
    if (echo) this.scheduler.enqueue(echo);
    typedKeys.typed(this.id);
    const now = this.env.now();
    const term = this.terminal?.term;
    const currentLine = term ? (term.buffer.active.getLine(term.buffer.active.baseY + term.buffer.active.cursorY)?.translateToString(true) ?? '') : '';
    if (this.ime.isDuplicateCommit(data, currentLine, now) && data === this.lastInput) return;
    this.lastInput = data;
    this.ime.sent(data, now);
    const atPrompt = this.view.atPasswordPrompt;
    const alt = this.altScreen();
    const hasBreak = /[\r\n]/.test(data);
    let commandLine = '';
    if (hasBreak) {
      commandLine = this.currentCommandLine();
      if (!alt && !atPrompt) {
        if (this.record.kind !== 'Serial' && isPlainTopCommand(commandLine)) this.topGuard.enter();
        if (this.record.kind === 'LocalPty') this.clearDetector.markCommand(commandLine, now);
      }
    }
    const targets = this.inputs.broadcastEnabled && !atPrompt ? this.inputs.broadcastTargets() : [];
    if (targets.length > 0) {
      for (const target of targets) {
        const sent = mapBackspace(raw, this.inputs.backspaceOf(target) ?? own);
        this.writer.enqueue(target, sent);
        typedLine(target).process(sent);
      }
    } else {
      this.writer.enqueue(this.id, data);
      // A hidden answer is not kept; its Enter still ends the line.
      if (atPrompt) typedLine(this.id).process(data.replace(/[^\r\x03\x15]/g, ''));
      else typedLine(this.id).process(data);
    }
    if (this.topGuard.isGuarded()) this.topGuard.checkExitKeys(data);
    if (!atPrompt) {
      const recorder = recorderFor(this.id);
      if (recorder.isRecording()) recorder.input(data);
      this.lineBuffer.setAltScreen(alt);
      const completed = this.lineBuffer.process(data);
      if (completed !== null && this.record.kind === 'Ssh' && this.record.hostId) {
        this.env.history.add(this.record.hostId, commandLine || completed);
      }
      if (this.completion && !alt) this.reportTypedLine();
    }
    if (/[\r\n\x03\x04]/.test(data)) this.linesEnded++;
    if (atPrompt && /[\r\n\x03\x04]/.test(data)) this.setView({ atPasswordPrompt: false });
  }

  /** The command line as typed so far. */
  typedLine(): string {
    return this.lineBuffer.current();
  }

  // The completion list follows the typed line and the cursor.
  private reportTypedLine(): void {
    const term = this.terminal?.term;
    const rect = term?.element?.getBoundingClientRect();
    if (!term || !rect || term.rows === 0 || term.cols === 0) return this.completion?.typed(this.lineBuffer.current(), 0, 0, 0);
    const cellH = rect.height / term.rows;
    const cellW = rect.width / term.cols;
    const { cursorX, cursorY } = term.buffer.active;
    this.completion?.typed(this.lineBuffer.current(), rect.left + cursorX * cellW, rect.top + cursorY * cellH, cellH);
  }

  private onWriteError(error: unknown, id: string): void {
    console.warn('[TerminalPane] session_write failed', id, errorText(error));
    if (!this.inputs.broadcastEnabled || this.inputs.broadcastTargets().length < 2) return;
    this.broadcastFailures.add(id);
    if (this.broadcastFailureTimer !== null) return;
    this.broadcastFailureTimer = this.later(600, () => {
      const count = this.broadcastFailures.size;
      this.broadcastFailures = new Set();
      this.broadcastFailureTimer = null;
      this.env.notify(`Group broadcast failed: ${count} sessions did not receive the input`, 'error');
    });
  }

  private onKey(event: KeyboardEvent): boolean {
    if (event.type !== 'keydown') {
      if (this.swallowedKey !== null && event.key === this.swallowedKey) {
        if (event.type === 'keyup') this.swallowedKey = null;
        return false;
      }
      return true;
    }
    this.swallowedKey = null;
    const term = this.terminal?.term;
    const decision = decideKey(event, {
      shortcutsEnabled: this.inputs.shortcutsEnabled,
      globalBindings: this.inputs.globalBindings,
      terminalBindings: this.inputs.terminalBindings,
      altScreen: this.altScreen(),
      serial: this.record.kind === 'Serial',
      hasSelection: !!term?.hasSelection(),
      preserveScrollbackOnCtrlL: this.inputs.settings.xterm.preserveScrollbackOnCtrlL,
      completionOpen: this.completion?.visible() ?? false,
      completionUserSelected: this.completion?.userSelected() ?? false,
      linux: this.env.platform === 'linux',
      canOpenHistory: this.record.kind === 'Ssh' && !!this.record.hostId,
    });
    const swallow = () => {
      this.swallowedKey = event.key;
      event.preventDefault();
      return false;
    };
    switch (decision.kind) {
      case 'pass':
        if (decision.ime === 'switch') this.ime.languageSwitch(this.env.now());
        if (decision.ime === 'composition') this.ime.keydown(event, this.env.now());
        return true;
      case 'workspace':
        this.env.dispatch('calvex-action', { action: decision.action });
        return swallow();
      case 'ctrl-l':
        if (term) {
          term.scrollToBottom();
          const cursor = term.buffer.active.cursorY;
          term.write(`\x1b[${term.rows};1H${'\n'.repeat(cursor + 1)}`);
        }
        return true;
      case 'open-history':
        this.env.dispatch('calvex:open-history', { sessionId: this.id });
        return swallow();
      case 'copy':
        if (term?.hasSelection()) void this.env.writeClipboard(term.getSelection()).catch(() => {});
        return swallow();
      case 'terminal-action':
        this.runAction(decision.action);
        return swallow();
      case 'terminal-pass':
        if (this.view.findOpen) this.setView({ findOpen: false });
        return true;
      case 'completion': {
        const keys = this.completion?.op(decision.op, this.lineBuffer.current()) ?? null;
        if (decision.op === 'hide-pass') return true;
        if (keys) this.onTerminalData(keys);
        return swallow();
      }
      default:
        return true;
    }
  }

  runAction(action: string): void {
    const term = this.terminal?.term;
    const size = this.inputs.settings.appearance.fontSize;
    switch (action) {
      case 'TERM_COPY':
        if (term?.hasSelection()) void this.env.writeClipboard(term.getSelection()).catch(() => this.env.notify('Copy failed', 'error'));
        break;
      case 'TERM_PASTE':
        this.lastPasteShortcut = this.env.now();
        void this.paste();
        break;
      case 'TERM_SELECT_ALL':
        term?.selectAll();
        break;
      case 'TERM_CLEAR':
        this.clear();
        break;
      case 'TERM_SEARCH':
        this.openFind();
        break;
      case 'TERM_ZOOM_IN':
        this.inputs.setFontSize(size + 1);
        break;
      case 'TERM_ZOOM_OUT':
        this.inputs.setFontSize(size - 1);
        break;
      case 'TERM_ZOOM_RESET':
        this.inputs.setFontSize(13);
        break;
      default:
        break;
    }
  }

  openFind(): void {
    const term = this.terminal?.term;
    this.setView({ findOpen: true, findInitial: term?.hasSelection() ? term.getSelection().slice(0, 200) : '' });
  }

  closeFind(): void {
    this.setView({ findOpen: false });
    this.terminal?.term.focus();
  }

  clear(): void {
    this.scheduler.clear();
    this.env.cache.clear(this.id);
    this.terminal?.term.clear();
    this.terminal?.term.focus();
  }

  /** A native paste event: handled here unless a paste shortcut just ran. */
  onPasteEvent(text?: string): boolean {
    if (this.env.now() - this.lastPasteShortcut < 50) return false;
    void this.paste(text);
    return true;
  }

  async paste(given?: string): Promise<void> {
    let text = given ?? '';
    if (given === undefined) {
      try {
        text = await this.env.readClipboard();
      } catch {
        text = '';
      }
    }
    if (!text) {
      let paths: string[] = [];
      try {
        paths = await this.env.bridge.invoke<string[]>('read_clipboard_file_paths');
      } catch {
        paths = [];
      }
      if (Array.isArray(paths) && paths.length) await this.pasteFiles(paths);
      return;
    }
    await this.pasteText(text);
  }

  async pasteText(input: string): Promise<void> {
    const { text, cutFrom } = cutPaste(input);
    if (cutFrom !== undefined) this.env.notify(pasteCutNotice(cutFrom), 'info');
    const targets = this.inputs.broadcastEnabled && !this.view.atPasswordPrompt ? this.inputs.broadcastTargets() : [];
    if (targets.length > 1) {
      const reason = pasteConfirmationReason(text, targets.length, this.view.atPasswordPrompt, true);
      if (reason && !(await this.env.confirmBroadcast(reason, targets.length))) return;
    }
    const term = this.terminal?.term;
    if (term) term.paste(text);
    else this.writer.enqueue(this.id, text);
  }

  /** Pasted files: typed as paths, or uploaded by SFTP into the SSH session's working directory. */
  private async pasteFiles(paths: string[]): Promise<void> {
    const term = this.terminal?.term;
    if (this.uploading) {
      this.env.notify(this.uploading === this.id ? tw('正在上传中：{{name}}', { name: paths[0]?.split(/[\\/]/).pop() ?? '' }) : tw('正在上传中，请稍候…'), 'info');
      return;
    }
    if (this.record.kind !== 'Ssh') {
      term?.paste(paths.join(' '));
      return;
    }
    const cwd = this.inputs.getCwd(this.id);
    if (!cwd) {
      term?.paste(paths.join(' '));
      this.env.notify(tw('未获取到终端当前目录，已粘贴本地路径文本（无法自动上传）'), 'info');
      return;
    }
    this.uploading = this.id;
    const b = this.env.bridge;
    try {
      await pasteUpload(this.id, cwd, paths, {
        invoke: (cmd, args) => b.invoke(cmd, args),
        notify: (message, type) => this.env.notify(message, type),
        askOverwrite: (name) => this.env.askOverwrite(name),
        log: (message, error) => console.warn('[terminal] paste upload:', message, error),
        now: () => this.env.now(),
        random: () => Math.random(),
      });
    } finally {
      this.uploading = null;
    }
  }

  dropPaths(paths: string[]): void {
    if (paths.length) this.terminal?.term.paste(dropText(paths));
  }

  // ---- recording --------------------------------------------------------------------

  private recordingTitle(): { title: string; host: string } {
    const r = this.record;
    if (r.kind === 'Ssh') return { title: `${r.username ?? ''}@${r.host ?? ''}`, host: `${r.host ?? ''}:${r.port ?? 22}` };
    if (r.kind === 'Telnet') return { title: `Telnet · ${r.host ?? ''}:${r.port ?? 23}`, host: `${r.host ?? ''}:${r.port ?? 23}` };
    if (r.kind === 'Serial') return { title: `Serial: ${r.serialPortName ?? ''}`, host: `${r.serialPortName ?? ''}@${r.serialBaudRate ?? 115200}` };
    return { title: 'Local Terminal', host: 'Local' };
  }

  startRecording(): void {
    const size = this.sizeNow();
    const { title, host } = this.recordingTitle();
    if (recorderFor(this.id).begin({ sessionId: this.id, width: size.cols, height: size.rows, title, host })) {
      this.setView({ recording: true });
      this.env.dispatch('calvex:recording-started', { sessionId: this.id });
    }
  }

  private autoRecord(): void {
    if (this.autoRecordStarted || !this.inputs.exportSettings.autoRecord) return;
    this.autoRecordStarted = true;
    this.startRecording();
    if (this.record.kind === 'Serial') this.env.dispatch('calvex:recording-started', { sessionId: this.id });
  }

  async toggleRecording(): Promise<void> {
    if (recorderFor(this.id).isRecording()) await this.stopRecording();
    else this.startRecording();
  }

  async stopRecording(reason?: string): Promise<void> {
    const recording = recorderFor(this.id).stop();
    if (!recording) return;
    this.setView({ recording: false });
    this.env.dispatch('calvex:recording-saved', reason ? { sessionId: this.id, reason } : { sessionId: this.id });
    if (recording.events.length === 0) return;
    try {
      await saveRecording(recording);
    } catch {
      this.env.notify(tw('录制自动保存失败'), 'error');
    }
  }

  // ---- geometry ---------------------------------------------------------------------

  /** Fits the widget; tells the session its size when it changed (or when forced). */
  syncGeometry(forceRefresh = false, forceResize = false): void {
    const terminal = this.terminal;
    if (!terminal) return;
    const before = { cols: terminal.term.cols, rows: terminal.term.rows };
    const fitted = terminal.fit() ?? { cols: terminal.term.cols, rows: terminal.term.rows };
    const size = clampGeometry(fitted.cols, fitted.rows);
    const changed = size.cols !== before.cols || size.rows !== before.rows || !this.lastSize || size.cols !== this.lastSize.cols || size.rows !== this.lastSize.rows;
    if (changed) this.lastSize = size;
    if (changed || forceRefresh) terminal.term.refresh(0, Math.max(0, terminal.term.rows - 1));
    if ((changed || forceResize) && this.record.kind !== 'Vnc') {
      this.env.bridge.invoke('session_resize', { id: this.id, cols: size.cols, rows: size.rows }).catch(() => {});
    }
  }

  // ---- unmount ----------------------------------------------------------------------

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.stopPacer();
    for (const handle of this.timers) this.env.timers.clearTimeout(handle);
    this.timers.clear();
    for (const off of [...this.unlisteners, ...this.authUnlisteners]) {
      try {
        off();
      } catch {
        // ignored
      }
    }
    this.unlisteners.length = 0;
    this.authUnlisteners = [];
    this.env.cache.endSubscriptions(this.id);
    for (const d of this.disposables) d.dispose();
    this.disposables.length = 0;
    this.lineBuffer.clear();
    typedLines.delete(this.id);
    typedKeys.forget(this.id);
    this.clearDetector.reset();
    this.writer.clear();
    this.topGuard.reset();
    this.scheduler.clear(true);
    systemNames.delete(this.id);
    this.viewListeners.clear();
    this.terminal = null;
  }
}
