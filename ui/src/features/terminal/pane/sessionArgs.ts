// The arguments a pane sends to open its native session, by kind.
import { sshAlgorithmsJson } from '../settings/sshAlgorithms';
import type { SessionRecord, HostLike } from '../workspace/records';
import { chainTextForTab } from '../../hostform/jumpHosts';

export type Platform = 'windows' | 'macos' | 'linux';

export function browserPlatform(userAgent = typeof navigator === 'undefined' ? '' : navigator.userAgent): Platform {
  if (/Windows/i.test(userAgent)) return 'windows';
  if (/Macintosh|Mac OS X/i.test(userAgent)) return 'macos';
  return 'linux';
}

export function defaultShell(platform: Platform): string {
  if (platform === 'windows') return 'cmd.exe';
  if (platform === 'macos') return '/bin/zsh';
  return '/bin/bash';
}

/** The record's shell when not blank, else the `local_shell` setting, else the platform's. */
export function chooseShell(recordShell: string | undefined, settingShell: string | null | undefined, platform: Platform): string {
  const own = recordShell?.trim();
  if (own) return own;
  const setting = typeof settingShell === 'string' ? settingShell.trim() : '';
  return setting || defaultShell(platform);
}

function splitArgs(text: string | undefined): string[] | null {
  if (!text || !text.trim()) return null;
  return text.trim().split(/\s+/);
}

const orNull = <T>(value: T | undefined | null): T | null => (value === undefined || value === '' ? null : value);

export interface Geometry {
  cols: number;
  rows: number;
}

export function localArgs(record: SessionRecord, shell: string, envMode: string, size: Geometry, debugSeq: number): Record<string, unknown> {
  const shellArgs = splitArgs(record.localShellArgs);
  const localCwd = orNull(record.localCwd);
  return {
    id: record.id,
    sessionType: 'pty',
    shell,
    shellArgs,
    localCwd,
    localPtyEnvMode: envMode || 'system',
    cols: size.cols,
    rows: size.rows,
    force: false,
    debugSource: 'TerminalPane:init:pty',
    debugSeq,
    shell_args: shellArgs,
    local_cwd: localCwd,
    local_pty_env_mode: envMode || 'system',
  };
}

/** The jump list: the record's own, else built from the saved hosts. */
export function jumpHostsFor(record: SessionRecord, hosts: HostLike[]): string | null {
  return chainTextForTab(record, hosts);
}

export type SshOpenReason = 'init' | 'reconnect' | 'hostkey';

const SSH_SOURCES: Record<SshOpenReason, string> = {
  init: 'TerminalPane:init:ssh',
  reconnect: 'TerminalPane:handleReconnect:ssh',
  hostkey: 'TerminalPane:ssh-reconnect:event',
};

export function sshArgs(record: SessionRecord, jumpHostsJson: string | null, algorithms: unknown, size: Geometry, reason: SshOpenReason, debugSeq: number): Record<string, unknown> {
  const algorithmsJson = sshAlgorithmsJson(algorithms);
  return {
    id: record.id,
    sessionType: 'ssh',
    host: record.host ?? '',
    port: record.port ?? 22,
    username: record.username ?? '',
    hostId: record.hostId ?? null,
    authMethod: orNull(record.authMethod),
    password: record.password ?? null,
    privateKey: record.privateKey ?? null,
    passphrase: record.passphrase ?? null,
    certificate: orNull(record.certificate),
    remoteShell: orNull(record.remoteShell),
    proxyEnabled: record.proxyEnabled ?? false,
    proxyHost: orNull(record.proxyHost),
    proxyPort: record.proxyPort ?? null,
    proxyUsername: orNull(record.proxyUsername),
    proxyPassword: orNull(record.proxyPassword),
    jumpHostsJson,
    cols: size.cols,
    rows: size.rows,
    force: reason !== 'init',
    debugSource: SSH_SOURCES[reason],
    debugSeq,
    keepaliveEnabled: record.keepaliveEnabled ?? true,
    keepaliveIntervalSecs: record.keepaliveIntervalSecs ?? 30,
    keepaliveMaxCount: record.keepaliveMaxCount ?? 3,
    timeoutConnectSecs: record.timeoutConnectSecs ?? 15,
    timeoutAuthSecs: record.timeoutAuthSecs ?? 30,
    sessionLogMode: record.sessionLogMode ?? 'disabled',
    sessionLogDir: record.sessionLogDir ?? null,
    sessionLogAutoFilename: record.sessionLogAutoFilename ?? true,
    localCmdPreConnect: orNull(record.localCmdPreConnect),
    localCmdPostConnect: orNull(record.localCmdPostConnect),
    localCmdPreDisconnect: orNull(record.localCmdPreDisconnect),
    x11ForwardEnabled: record.x11ForwardEnabled ?? false,
    x11ForwardTrusted: record.x11ForwardTrusted ?? false,
    encoding: record.encoding || 'UTF-8',
    sshAlgorithmsJson: algorithmsJson,
    host_id: record.hostId ?? null,
    auth_method: orNull(record.authMethod),
    jump_hosts_json: jumpHostsJson,
    ssh_algorithms_json: algorithmsJson,
  };
}

export function cloneArgs(record: SessionRecord, size: Geometry, sessionLog: Pick<SessionRecord, 'sessionLogMode' | 'sessionLogDir' | 'sessionLogAutoFilename'>): Record<string, unknown> {
  return {
    sourceSessionId: record.cloneSourceSessionId,
    newId: record.id,
    cols: size.cols,
    rows: size.rows,
    remoteShell: orNull(record.remoteShell),
    cloneInitialCwd: orNull(record.cloneInitialCwd),
    sessionLogMode: sessionLog.sessionLogMode ?? 'disabled',
    sessionLogDir: sessionLog.sessionLogDir ?? null,
    sessionLogAutoFilename: sessionLog.sessionLogAutoFilename ?? true,
    localCmdPostConnect: orNull(record.localCmdPostConnect),
    localCmdPreDisconnect: orNull(record.localCmdPreDisconnect),
    x11ForwardEnabled: record.x11ForwardEnabled ?? false,
    x11ForwardTrusted: record.x11ForwardTrusted ?? false,
    encoding: record.encoding || 'UTF-8',
    hostLabel: record.displayName || record.host || null,
    username: record.username ?? null,
  };
}

export function telnetArgs(record: SessionRecord, size: Geometry, reason: 'init' | 'reconnect', debugSeq: number): Record<string, unknown> {
  return {
    id: record.id,
    sessionType: 'telnet',
    host: record.host ?? '',
    port: record.port || 23,
    username: orNull(record.username),
    cols: size.cols,
    rows: size.rows,
    encoding: record.encoding || 'UTF-8',
    telnetLineEnding: record.telnetLineEnding || 'CRLF',
    sessionLogMode: record.sessionLogMode ?? 'disabled',
    sessionLogDir: record.sessionLogDir ?? null,
    sessionLogAutoFilename: record.sessionLogAutoFilename ?? true,
    force: false,
    debugSource: reason === 'init' ? 'TerminalPane:init:telnet' : 'TerminalPane:handleReconnect:telnet',
    debugSeq,
  };
}

export function serialArgs(record: SessionRecord): Record<string, unknown> {
  return {
    id: record.id,
    portName: record.serialPortName ?? '',
    baudRate: record.serialBaudRate ?? 115200,
    dataBits: record.serialDataBits ?? '8',
    stopBits: record.serialStopBits ?? '1',
    parity: record.serialParity ?? 'None',
    flowControl: record.serialFlowControl ?? 'None',
    dtr: record.serialDtr ?? false,
    rts: record.serialRts ?? false,
  };
}

/** Integer cell counts within the 16-bit range the core reads. */
export function clampGeometry(cols: number, rows: number): Geometry {
  const fix = (n: number, fallback: number) => (Number.isFinite(n) && n >= 1 ? Math.min(65535, Math.floor(n)) : fallback);
  return { cols: fix(cols, 80), rows: fix(rows, 24) };
}
