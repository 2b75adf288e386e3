// Session records: one per pane, the description from which a pane opens its native
// session. Built from saved hosts, ad-hoc connections, clones and duplicates.
import type { PageHost } from '../../../store/hostNormalize';
import { buildJumpHostsJson, effectiveAuthMethod } from '../../hostform/jumpHosts';
import { randomId } from './paneTree';

export type SessionKind = 'LocalPty' | 'Ssh' | 'Vnc' | 'Serial' | 'Telnet';
export const SESSION_KINDS: readonly SessionKind[] = ['LocalPty', 'Ssh', 'Vnc', 'Serial', 'Telnet'];

export interface HistoryMessage {
  id: string;
  type: 'system';
  content: string;
  timestamp: number;
}

export interface SessionRecord {
  id: string;
  kind: SessionKind;
  displayName?: string;
  history: HistoryMessage[];
  currentInput: string;
  hostId?: string;
  host?: string;
  port?: number;
  username?: string;
  authMethod?: string;
  password?: string;
  privateKey?: string;
  passphrase?: string;
  certificate?: string;
  remoteShell?: string;
  proxyEnabled?: boolean;
  proxyHost?: string;
  proxyPort?: number;
  proxyUsername?: string;
  proxyPassword?: string;
  jumpHostEnabled?: boolean;
  jumpHostIds?: string[];
  jumpHostsJson?: string;
  keepaliveEnabled?: boolean;
  keepaliveIntervalSecs?: number;
  keepaliveMaxCount?: number;
  timeoutConnectSecs?: number;
  timeoutAuthSecs?: number;
  x11ForwardEnabled?: boolean;
  x11ForwardTrusted?: boolean;
  encoding?: string;
  backspaceSequence?: string;
  telnetLineEnding?: string;
  sessionLogMode?: string;
  sessionLogDir?: string | null;
  sessionLogAutoFilename?: boolean;
  localCmdPreConnect?: string | null;
  localCmdPostConnect?: string | null;
  localCmdPreDisconnect?: string | null;
  vncHost?: string;
  vncPort?: number;
  vncPassword?: string;
  serialPortName?: string;
  serialBaudRate?: number;
  serialDataBits?: string;
  serialStopBits?: string;
  serialParity?: string;
  serialFlowControl?: string;
  serialDtr?: boolean;
  serialRts?: boolean;
  localCwd?: string;
  localShell?: string;
  localShellArgs?: string;
  autoExec?: string;
  cloneSourceSessionId?: string;
  cloneInitialCwd?: string;
}

export type HostLike = Partial<PageHost> & { id?: string };

export interface SessionLogDefaults {
  enabled: boolean;
  mode: string;
  logDir: string | null;
  autoFilename: boolean;
}

export const newSessionId = () => randomId(9);
export const newTabId = () => randomId(5);

export function systemMessage(content: string): HistoryMessage[] {
  return [{ id: 'init', type: 'system', content, timestamp: Date.now() }];
}

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

/** The host's own session-log settings, else the terminal defaults. */
export function sessionLogFields(host: HostLike | undefined, defaults: SessionLogDefaults | undefined): Pick<SessionRecord, 'sessionLogMode' | 'sessionLogDir' | 'sessionLogAutoFilename'> {
  const own = host?.sessionLog;
  if (own && typeof own === 'object') {
    const mode = own.mode === 'printable' || own.mode === 'all' ? own.mode : 'disabled';
    return { sessionLogMode: mode, sessionLogDir: own.logDir ?? null, sessionLogAutoFilename: own.autoFilename !== false };
  }
  return {
    sessionLogMode: defaults?.enabled ? defaults.mode || 'printable' : 'disabled',
    sessionLogDir: defaults?.logDir ?? null,
    sessionLogAutoFilename: defaults?.autoFilename !== false,
  };
}

const str = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);

/** The connection fields of an SSH host (address, secrets, proxy, jump hosts, options). */
export function sshFieldsFromHost(host: HostLike, hosts: HostLike[], logDefaults?: SessionLogDefaults): Partial<SessionRecord> {
  const proxy = host.proxy ?? null;
  const jumpIds = host.jumpHost?.hostIds ?? [];
  const jumpEnabled = host.jumpHost?.enabled ?? false;
  return {
    host: host.ip ?? '',
    port: typeof host.port === 'number' && host.port > 0 ? host.port : 22,
    username: host.username ?? '',
    authMethod: effectiveAuthMethod(host),
    password: str(host.password),
    privateKey: str(host.privateKey),
    passphrase: str(host.passphrase),
    certificate: str(host.certificate),
    proxyEnabled: proxy?.enabled ?? false,
    proxyHost: str(proxy?.ip),
    proxyPort: typeof proxy?.port === 'number' ? proxy.port : undefined,
    proxyUsername: str(proxy?.username),
    proxyPassword: str(proxy?.password),
    jumpHostEnabled: jumpEnabled,
    jumpHostIds: [...jumpIds],
    jumpHostsJson: buildJumpHostsJson(host, hosts) ?? undefined,
    keepaliveEnabled: host.keepalive?.enabled ?? true,
    keepaliveIntervalSecs: host.keepalive?.intervalSecs ?? 30,
    keepaliveMaxCount: host.keepalive?.maxCount ?? 3,
    timeoutConnectSecs: host.timeout?.connectTimeoutSecs ?? 15,
    timeoutAuthSecs: host.timeout?.authTimeoutSecs ?? 30,
    ...sessionLogFields(host, logDefaults),
    localCmdPreConnect: host.localCommands?.preConnect ?? null,
    localCmdPostConnect: host.localCommands?.postConnect ?? null,
    localCmdPreDisconnect: host.localCommands?.preDisconnect ?? null,
    x11ForwardEnabled: host.x11Forward?.enabled ?? false,
    x11ForwardTrusted: host.x11Forward?.trusted ?? false,
    encoding: str(host.encoding) ?? 'UTF-8',
    backspaceSequence: str(host.backspaceSequence) ?? 'DEL',
  };
}

/** A pane's record from a saved host, by protocol. */
export function recordFromHost(host: HostLike, hosts: HostLike[], logDefaults: SessionLogDefaults | undefined, message: string, id = newSessionId()): SessionRecord {
  const base = { id, hostId: host.id, displayName: str(host.name), history: systemMessage(message), currentInput: '' };
  switch (host.protocol) {
    case 'TELNET':
      return {
        ...base,
        kind: 'Telnet',
        host: host.ip ?? '',
        port: typeof host.port === 'number' && host.port > 0 ? host.port : 23,
        username: host.username ?? '',
        ...sessionLogFields(host, logDefaults),
        encoding: str(host.encoding) ?? 'UTF-8',
        backspaceSequence: str(host.backspaceSequence) ?? 'DEL',
        telnetLineEnding: str(host.telnetLineEnding) ?? 'CRLF',
      };
    case 'VNC': {
      const port = typeof host.port === 'number' && host.port > 0 ? host.port : 5900;
      return { ...base, kind: 'Vnc', host: host.ip ?? '', vncHost: host.ip ?? '', port, vncPort: port, username: host.username ?? '', password: str(host.password), vncPassword: str(host.password) };
    }
    case 'SERIAL': {
      const c = host.serialConfig ?? ({} as NonNullable<HostLike['serialConfig']>);
      const serialEncoding = str((c as unknown as Record<string, unknown>).encoding);
      return {
        ...base,
        kind: 'Serial',
        serialPortName: c.portName ?? '',
        serialBaudRate: c.baudRate ?? 115200,
        serialDataBits: c.dataBits ?? '8',
        serialStopBits: c.stopBits ?? '1',
        serialParity: c.parity ?? 'None',
        serialFlowControl: c.flowControl ?? 'None',
        serialDtr: c.dtr ?? false,
        serialRts: c.rts ?? false,
        encoding: serialEncoding ?? str(host.encoding) ?? 'UTF-8',
        backspaceSequence: str(host.backspaceSequence) ?? 'DEL',
      };
    }
    default:
      return { ...base, kind: 'Ssh', ...sshFieldsFromHost(host, hosts, logDefaults) };
  }
}

export function newLocalRecord(message: string, fields: Partial<SessionRecord> = {}): SessionRecord {
  return { id: newSessionId(), kind: 'LocalPty', history: systemMessage(message), currentInput: '', ...fields };
}

/** Each secret from the session when not blank, else from its saved host; the method likewise. */
export function mergeSecrets(record: SessionRecord, host: HostLike | undefined): SessionRecord {
  if (!host) return record;
  const pick = (own: unknown, saved: unknown) => (nonEmpty(own) ? (own as string) : str(saved));
  return {
    ...record,
    password: pick(record.password, host.password),
    privateKey: pick(record.privateKey, host.privateKey),
    passphrase: pick(record.passphrase, host.passphrase),
    certificate: pick(record.certificate, host.certificate),
    authMethod: str(record.authMethod) ?? str(host.authMethod),
  };
}

/** What a tab shows as its session's name when the record names none. */
export function displayNameOf(record: SessionRecord, hosts: HostLike[] = [], local = '本地终端'): string {
  if (record.displayName) return record.displayName;
  const saved = record.hostId ? hosts.find((h) => h.id === record.hostId) : undefined;
  if (saved?.name) return saved.name;
  switch (record.kind) {
    case 'LocalPty':
      return local;
    case 'Vnc':
      return `VNC · ${record.vncHost ?? record.host ?? ''}`;
    case 'Serial':
      return `Serial · ${record.serialPortName ?? ''}`;
    default:
      if (record.host) return record.username ? `${record.username}@${record.host}` : record.host;
      return local;
  }
}

// Matching an ad-hoc SSH connection against the saved hosts.
function normalizeAddress(address: unknown): string {
  return String(address ?? '')
    .trim()
    .replace(/^\[(.*)\]$/, '$1')
    .toLowerCase();
}

function normalizePort(port: unknown): number {
  const n = Number(port);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 22;
}

function normalizeUser(user: unknown): string {
  const text = String(user ?? '').trim();
  return text === '' ? 'root' : text;
}

export const isSshHost = (host: HostLike) => !host.protocol || host.protocol === 'SSH';

export function sameEndpoint(host: HostLike, address: unknown, port: unknown): boolean {
  return normalizeAddress(host.ip) === normalizeAddress(address) && normalizePort(host.port) === normalizePort(port);
}

/** The saved SSH host for an address, port and user; the most recently connected wins. */
export function matchSavedHost(hosts: HostLike[], target: { host: string; port?: unknown; username?: unknown }, mergeHostId?: string): HostLike | undefined {
  if (mergeHostId) {
    const byId = hosts.find((h) => h.id === mergeHostId && isSshHost(h));
    if (byId) return byId;
  }
  const candidates = hosts.filter(
    (h) => isSshHost(h) && sameEndpoint(h, target.host, target.port) && normalizeUser(h.username) === normalizeUser(target.username),
  );
  candidates.sort((a, b) => (b.lastConnectTimestamp ?? 0) - (a.lastConnectTimestamp ?? 0));
  return candidates[0];
}

export interface AdHocSsh {
  host: string;
  username?: string;
  port?: number;
  authMethod?: string;
  password?: string;
  privateKey?: string;
  passphrase?: string;
  certificate?: string;
}

/**
 * The record of an ad-hoc SSH connection. In "merge" and "direct" modes the given address,
 * port and user win. A matched host's secrets go only to its own address and port; toward
 * any other endpoint the merge carries its proxy, jump hosts and terminal options, never its
 * secrets, X11 forwarding or local commands.
 */
export function adHocRecord(
  ssh: AdHocSsh,
  matched: HostLike | undefined,
  mode: string | undefined,
  hosts: HostLike[],
  logDefaults: SessionLogDefaults | undefined,
  message: string,
): SessionRecord {
  const givenWins = mode === 'merge' || mode === 'direct' || !matched;
  const address = givenWins ? ssh.host.trim() : (matched!.ip ?? ssh.host);
  const port = givenWins ? normalizePort(ssh.port) : normalizePort(matched!.port);
  const username = givenWins ? String(ssh.username ?? '').trim() || String(matched?.username ?? '') : String(matched!.username ?? '');
  const given = {
    authMethod: str(ssh.authMethod),
    password: str(ssh.password),
    privateKey: str(ssh.privateKey),
    passphrase: str(ssh.passphrase),
    certificate: str(ssh.certificate),
  };
  const base = { id: newSessionId(), kind: 'Ssh' as const, history: systemMessage(message), currentInput: '' };
  if (!matched) {
    return {
      ...base,
      host: address,
      port,
      username,
      ...given,
      authMethod: effectiveAuthMethod(given),
      keepaliveEnabled: true,
      keepaliveIntervalSecs: 30,
      keepaliveMaxCount: 3,
      timeoutConnectSecs: 15,
      timeoutAuthSecs: 30,
      ...sessionLogFields(undefined, logDefaults),
      encoding: 'UTF-8',
      backspaceSequence: 'DEL',
    };
  }
  const fields = sshFieldsFromHost(matched, hosts, logDefaults);
  const ownEndpoint = sameEndpoint(matched, address, port);
  const record: SessionRecord = { ...base, ...fields, hostId: matched.id, displayName: str(matched.name), host: address, port, username };
  if (ownEndpoint) {
    const merged = mergeSecrets({ ...record, ...given, password: given.password, privateKey: given.privateKey, passphrase: given.passphrase, certificate: given.certificate }, matched);
    merged.authMethod = effectiveAuthMethod(merged);
    return merged;
  }
  // Another endpoint: only what the user gave, and none of the saved host's secrets or local actions.
  return {
    ...record,
    hostId: undefined,
    displayName: undefined,
    ...given,
    authMethod: effectiveAuthMethod(given),
    x11ForwardEnabled: false,
    x11ForwardTrusted: false,
    localCmdPreConnect: null,
    localCmdPostConnect: null,
    localCmdPreDisconnect: null,
    jumpHostsJson: fields.jumpHostsJson,
  };
}

/** Tab name "(n)" for a name another tab already holds. */
export function uniqueTabTitle(name: string, taken: string[]): string {
  if (!taken.includes(name)) return name;
  for (let n = 1; ; n++) {
    const candidate = `${name}(${n})`;
    if (!taken.includes(candidate)) return candidate;
  }
}
