// One connection attempt of the VNC viewer: the native session (a local WebSocket proxy with a
// token), noVNC on it, the session's diagnostic capture and the clipboard in step. The screen
// makes a new attempt for every connect and reconnect; a result that arrives after `cleanup`
// changes nothing (a session created meanwhile is closed at once).

export type VncStatus = 'connecting' | 'connected' | 'disconnected' | 'error';

export interface VncSessionInfo {
  sessionId: string;
  hostId: string;
  hostName: string;
  websocketUrl: string;
  diagnosticId: string;
  localPort: number;
  vncTarget: string;
  createdAt: number;
}

export interface VncInputs {
  hostId: string;
  hostName: string;
  vncHost: string;
  vncPort: number;
  password?: string;
  username: string;
}

/** The part of noVNC's RFB the viewer uses. */
export interface RfbLike {
  scaleViewport: boolean;
  resizeSession: boolean;
  clipViewport: boolean;
  dragViewport: boolean;
  viewOnly: boolean;
  focusOnClick: boolean;
  qualityLevel: number;
  compressionLevel: number;
  background: string;
  disconnect(): void;
  sendCredentials(credentials: { username?: string; password?: string }): void;
  sendCtrlAltDel(): void;
  clipboardPasteFrom(text: string): void;
  focus(): void;
  addEventListener(type: string, listener: (event: { detail?: unknown }) => void): void;
}

export type RfbConstructor = new (
  target: HTMLElement,
  url: string,
  options: { credentials: { username?: string; password?: string }; shared: boolean },
) => RfbLike;

export interface AttemptDeps {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  loadRfb(): Promise<RfbConstructor>;
  writeClipboard(text: string): Promise<void>;
  readClipboard(): Promise<string>;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  now?: () => number;
}

export interface AttemptState {
  status: VncStatus;
  /** A key of the VNC screen's texts (vnc.error.*), or a native text as it came. */
  error?: { key?: string; text?: string; reason?: string };
  session?: VncSessionInfo;
  diagnosticId?: string;
}

export const CONNECT_TIMEOUT_MS = 30_000;

/** "vnc-<ms>-<uuid>", made anew for every attempt. */
export function vncRequestId(now: number = Date.now()): string {
  const random = typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : Math.random().toString(36).slice(2);
  return `vnc-${now}-${random}`;
}

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}

export class VncAttempt {
  private alive = true;
  private rfb: RfbLike | null = null;
  private timer: unknown = null;
  private credentialsSent = false;
  // Set once the attempt has failed: noVNC follows a failure with its disconnect, which must not
  // turn the failure into a plain "disconnected" or finish the capture a second time.
  private failed = false;
  private lastSent: string | null = null;
  private lastReceived: string | null = null;
  private diagnosticId: string;
  private session: VncSessionInfo | null = null;

  constructor(
    private readonly inputs: VncInputs,
    private readonly deps: AttemptDeps,
    private readonly onState: (state: AttemptState) => void,
    private readonly retryCount = 0,
  ) {
    this.diagnosticId = vncRequestId(deps.now?.());
  }

  get currentDiagnosticId(): string {
    return this.diagnosticId;
  }

  private hasPassword(): boolean {
    return !!this.inputs.password;
  }

  record(level: string, phase: string, message: string, details: unknown = null): void {
    this.deps
      .invoke('vnc_diagnostic_record', { id: this.diagnosticId, level, phase, message, details: details ?? null })
      .catch((e) => console.warn('[VNC] failed to record diagnostic event:', e));
  }

  finish(outcome: string, reason: string): void {
    this.deps
      .invoke('vnc_diagnostic_finish', { id: this.diagnosticId, outcome, reason })
      .catch((e) => console.warn('[VNC] failed to finish diagnostic report:', e));
  }

  private fail(text: string): void {
    this.record('error', 'frontend', 'VNC frontend connect failed', { error: text });
    this.finish('failed', text);
    this.failed = true;
    this.onState({ status: 'error', error: { text }, session: this.session ?? undefined, diagnosticId: this.diagnosticId });
  }

  private set(status: VncStatus, error?: AttemptState['error']): void {
    this.failed = status === 'error';
    this.onState({ status, error, session: this.session ?? undefined, diagnosticId: this.diagnosticId });
  }

  async start(container: HTMLElement): Promise<void> {
    const requestId = this.diagnosticId;
    const { inputs } = this;
    this.onState({ status: 'connecting', diagnosticId: requestId });
    // Sent before the capture exists: the native side keeps it only if a capture of this id
    // is open, which it is not yet; it shows in the page's own log all the same.
    this.record('info', 'frontend', 'VNC frontend connect started', {
      hostId: inputs.hostId,
      hostName: inputs.hostName,
      vncHost: inputs.vncHost,
      vncPort: inputs.vncPort,
      hasUsername: inputs.username !== '',
      hasPassword: this.hasPassword(),
      retryCount: this.retryCount,
    });
    const params: Record<string, unknown> = {
      hostId: inputs.hostId,
      hostName: inputs.hostName,
      vncHost: inputs.vncHost,
      vncPort: inputs.vncPort,
      username: inputs.username,
      clientRequestId: requestId,
    };
    if (inputs.password !== undefined) params.password = inputs.password;
    try {
      const session = await this.deps.invoke<VncSessionInfo>('vnc_session_create', { params });
      this.diagnosticId = session.diagnosticId || requestId;
      if (!this.alive) {
        this.deps.invoke('vnc_session_close', { sessionId: session.sessionId }).catch((e) => console.warn('[VNC] failed to close session:', e));
        return;
      }
      this.session = session;
      this.set('connecting');
      this.record('info', 'frontend', 'VNC proxy session returned to frontend', {
        sessionId: session.sessionId,
        websocketUrl: session.websocketUrl.replace(/\?.*$/, ''),
        localPort: session.localPort,
      });
      this.record('info', 'rfb', 'loading noVNC module');
      const Rfb = await this.deps.loadRfb();
      if (!this.alive) return;
      this.timer = this.deps.setTimer(() => this.timedOut(), CONNECT_TIMEOUT_MS);
      const credentials: { username?: string; password?: string } = {};
      if (inputs.username !== '') credentials.username = inputs.username;
      if (inputs.password) credentials.password = inputs.password;
      const rfb = new Rfb(container, session.websocketUrl, { credentials, shared: true });
      rfb.scaleViewport = true;
      rfb.resizeSession = false;
      rfb.clipViewport = false;
      rfb.dragViewport = false;
      rfb.viewOnly = false;
      rfb.focusOnClick = true;
      rfb.qualityLevel = 6;
      rfb.compressionLevel = 2;
      rfb.background = '#0f0f17';
      this.rfb = rfb;
      this.record('info', 'rfb', 'RFB instance created', { shared: true, hasUsername: inputs.username !== '', hasPassword: this.hasPassword() });
      this.attach(rfb);
    } catch (e) {
      if (this.alive) this.fail(errorText(e));
    }
  }

  private stopTimer(): void {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
  }

  private timedOut(): void {
    this.timer = null;
    if (!this.alive) return;
    this.record('error', 'rfb', 'VNC connect timeout', { timeoutMs: CONNECT_TIMEOUT_MS });
    this.finish('failed', 'frontend connect timeout');
    this.set('error', { key: 'vnc.error.timeout' });
  }

  private attach(rfb: RfbLike): void {
    rfb.addEventListener('connect', () => {
      if (!this.alive) return;
      this.stopTimer();
      this.record('info', 'rfb', 'RFB connected');
      this.set('connected');
      this.deps.setTimer(() => {
        if (!this.alive || this.rfb !== rfb) return;
        rfb.focus();
        void this.sendLocalClipboard();
      }, 100);
    });
    rfb.addEventListener('disconnect', (event) => {
      if (!this.alive) return;
      this.stopTimer();
      const detail = (event.detail ?? null) as { clean?: unknown } | null;
      const clean = !!detail?.clean;
      this.record(clean ? 'info' : 'warn', 'rfb', 'RFB disconnected', { clean, detail });
      if (this.failed) return;
      if (clean) this.finish('closed', 'RFB clean disconnect');
      else this.finish('disconnected', 'RFB disconnected unexpectedly');
      this.set('disconnected', clean ? undefined : { key: 'vnc.error.lost' });
    });
    rfb.addEventListener('credentialsrequired', (event) => {
      if (!this.alive) return;
      const types = (event.detail as { types?: unknown } | undefined)?.types;
      const requested = Array.isArray(types) ? (types as string[]) : [];
      this.record('warn', 'rfb', 'RFB credentials required', {
        requestedTypes: requested,
        hasUsername: this.inputs.username !== '',
        hasPassword: this.hasPassword(),
        credentialAlreadySent: this.credentialsSent,
      });
      if (this.credentialsSent) {
        this.record('error', 'rfb', 'RFB requested credentials again after credentials were sent');
        this.finish('failed', 'VNC authentication failed after credentials were sent');
        this.set('error', { key: 'vnc.error.auth' });
        return;
      }
      this.credentialsSent = true;
      if (!this.inputs.password) {
        this.record('error', 'rfb', 'RFB credentials required but password is empty');
        this.finish('failed', 'VNC password is empty');
        this.set('error', { key: 'vnc.error.noPassword' });
        return;
      }
      const withUser = this.inputs.username !== '' && (requested.length === 0 || requested.includes('username'));
      const sent: { username?: string; password: string } = { password: this.inputs.password };
      if (withUser) sent.username = this.inputs.username;
      rfb.sendCredentials(sent);
      this.record('info', 'rfb', 'sending RFB credentials', { includesUsername: withUser, includesPassword: true, requestedTypes: requested });
    });
    rfb.addEventListener('securityfailure', (event) => {
      if (!this.alive) return;
      this.stopTimer();
      const detail = (event.detail ?? null) as { reason?: unknown } | null;
      const reason = typeof detail?.reason === 'string' && detail.reason ? detail.reason : undefined;
      this.record('error', 'rfb', 'RFB security failure', { detail, reason: reason ?? null });
      this.finish('failed', reason ?? 'RFB security failure');
      this.set('error', { key: 'vnc.error.security', reason });
    });
    rfb.addEventListener('serververification', (event) => {
      if (!this.alive) return;
      // Never approved: noVNC waits, and the connect time-out reports the attempt.
      this.record('warn', 'rfb', 'RFB server verification requested', { detail: event.detail ?? null });
    });
    rfb.addEventListener('clipboard', (event) => {
      if (!this.alive) return;
      const d = event.detail as unknown;
      const text = typeof d === 'string' ? d : d && typeof (d as { text?: unknown }).text === 'string' ? (d as { text: string }).text : null;
      this.record('info', 'rfb', 'RFB clipboard event', { hasText: text !== null, length: text?.length ?? 0 });
      if (text === null || text === this.lastReceived) return;
      this.lastReceived = text;
      this.deps.writeClipboard(text).then(
        () => this.record('info', 'clipboard', 'wrote VNC clipboard text to system clipboard', { length: text.length }),
        () => this.record('warn', 'clipboard', 'failed to write VNC clipboard text to system clipboard', { length: text.length }),
      );
    });
  }

  /** Sends `text` to the server unless it is what was last sent or what the server gave. */
  sendClipboard(text: string, allowEmpty = false): void {
    const rfb = this.rfb;
    if (!rfb || !this.alive) return;
    if (text === '' && !allowEmpty) return;
    if (text === this.lastSent || text === this.lastReceived) return;
    try {
      rfb.clipboardPasteFrom(text);
      this.lastSent = text;
      this.record('info', 'clipboard', 'sent local clipboard text to VNC', { length: text.length, allowEmpty });
    } catch (e) {
      this.record('warn', 'clipboard', 'failed to send local clipboard text to VNC', { error: errorText(e) });
    }
  }

  async sendLocalClipboard(): Promise<void> {
    let text: string;
    try {
      text = await this.deps.readClipboard();
    } catch {
      return;
    }
    this.sendClipboard(text);
  }

  ctrlAltDel(): void {
    if (!this.rfb) return;
    this.rfb.sendCtrlAltDel();
    this.record('info', 'input', 'sent Ctrl+Alt+Del');
  }

  userDisconnect(): void {
    this.record('info', 'frontend', 'user requested VNC disconnect');
    this.rfb?.disconnect();
  }

  userReconnect(): void {
    this.record('info', 'frontend', 'user requested VNC reconnect');
    this.rfb?.disconnect();
    this.rfb = null;
  }

  /** The viewer is gone or a new attempt starts. */
  cleanup(): void {
    if (!this.alive) return;
    this.alive = false;
    this.stopTimer();
    const rfb = this.rfb;
    this.rfb = null;
    try {
      rfb?.disconnect();
    } catch {
      // noVNC refuses a disconnect of a socket already closed
    }
    if (this.session) {
      this.deps.invoke('vnc_session_close', { sessionId: this.session.sessionId }).catch((e) => console.warn('[VNC] failed to close session:', e));
    } else {
      this.finish('closed', 'component unmounted before VNC session was established');
    }
  }
}

/** What the pane gives the viewer, from the tab's fields. */
export function vncInputs(record: {
  id: string;
  hostId?: string;
  displayName?: string;
  host?: string;
  port?: number;
  username?: string;
  password?: string;
  vncHost?: string;
  vncPort?: number;
  vncPassword?: string;
}): VncInputs {
  const vncHost = record.vncHost || record.host || '';
  return {
    vncHost,
    vncPort: record.vncPort || record.port || 5900,
    password: record.vncPassword || record.password || undefined,
    username: record.username || '',
    hostId: record.hostId || record.id,
    hostName: record.displayName || record.host || vncHost,
  };
}
