// The page's form of a host record and the conversions between what screens hand to the
// store and what the inventory commands take. Hosts may arrive with camelCase or snake_case
// keys; the page always works with the camelCase form.
import type {
  CreateHostInput,
  Host,
  HostProtocol,
  LocalCommandConfig,
  OsType,
  ProxyConfig,
  SessionLogConfig,
  UpdateHostInput,
} from '../models/records';
import { DEFAULT_KEEPALIVE } from '../models/records';

export type HostStatus = 'online' | 'offline';

/** A host as the screens see it: the stored record plus the page-only measurement. */
export interface PageHost extends Omit<Host, 'status' | 'latency'> {
  status: HostStatus;
  /** Milliseconds; -1 when unreachable; absent until measured. */
  latency?: number;
}

/** What a host form or another screen hands to `addHost` / `updateHost`. */
export type HostDraft = Partial<Omit<PageHost, 'proxy' | 'localCommands' | 'sessionLog'>> & {
  proxy?: ProxyConfig | null;
  localCommands?: LocalCommandConfig | null;
  sessionLog?: Partial<SessionLogConfig> | null;
};

const ENCODINGS: Record<string, string> = {
  'utf-8': 'UTF-8',
  utf8: 'UTF-8',
  gbk: 'GBK',
  gb2312: 'GB2312',
  gb18030: 'GB18030',
  big5: 'BIG5',
  'euc-jp': 'EUC-JP',
  'shift-jis': 'Shift_JIS',
  sjis: 'Shift_JIS',
  'euc-kr': 'EUC-KR',
  'iso-8859-1': 'ISO-8859-1',
  latin1: 'ISO-8859-1',
};

export function normalizeEncoding(value: unknown): string {
  if (typeof value !== 'string') return 'UTF-8';
  const key = value.trim().toLowerCase().replace(/_/g, '-');
  return ENCODINGS[key] ?? 'UTF-8';
}

/** The lenient reading of a stored operating-system type. */
export function normalizeOsType(value: unknown): OsType {
  const text = typeof value === 'string' ? value.trim().toLowerCase() : '';
  switch (text) {
    case '':
    case 'linux':
      return 'linux';
    case 'windows':
      return 'windows';
    case 'macos':
    case 'mac os':
    case 'darwin':
      return 'macos';
    case 'network':
    case 'network device':
      return 'network';
    default:
      return 'other';
  }
}

const OS_INPUT: Record<string, OsType> = {
  linux: 'linux',
  Linux: 'linux',
  windows: 'windows',
  Windows: 'windows',
  macos: 'macos',
  Macos: 'macos',
  macOS: 'macos',
  network: 'network',
  Network: 'network',
};

/** The exact mapping of a form's operating-system choice; anything unknown is "other". */
export function osTypeForInput(value: unknown): OsType {
  return (typeof value === 'string' && OS_INPUT[value]) || 'other';
}

type Raw = Record<string, unknown>;

function pick(raw: Raw, camel: string, snake: string): unknown {
  return raw[camel] !== undefined ? raw[camel] : raw[snake];
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

/** Applied to every host a command returns. */
export function normalizeHost(input: unknown): PageHost {
  const raw = (input ?? {}) as Raw;
  const local = (pick(raw, 'localCommands', 'local_commands') ?? {}) as Raw;
  const latency = raw.latency;
  const status = raw.status === 'online' || raw.status === 'offline' ? raw.status : 'offline';
  const host = {
    ...(raw as unknown as Host),
    authMethod: (pick(raw, 'authMethod', 'auth_method') ?? 'PASSWORD') as Host['authMethod'],
    privateKey: textOrNull(pick(raw, 'privateKey', 'private_key')),
    jumpHost: (pick(raw, 'jumpHost', 'jump_host') ?? { enabled: false, hostIds: [] }) as Host['jumpHost'],
    sessionLog: (pick(raw, 'sessionLog', 'session_log') ?? { mode: 'disabled', logDir: null, autoFilename: true }) as Host['sessionLog'],
    localCommands: {
      preConnect: textOrNull(pick(local, 'preConnect', 'pre_connect')),
      postConnect: textOrNull(pick(local, 'postConnect', 'post_connect')),
      preDisconnect: textOrNull(pick(local, 'preDisconnect', 'pre_disconnect')),
    },
    x11Forward: (pick(raw, 'x11Forward', 'x11_forward') ?? { enabled: false, trusted: false }) as Host['x11Forward'],
    backspaceSequence: (pick(raw, 'backspaceSequence', 'backspace_sequence') as string | undefined) ?? 'DEL',
    telnetLineEnding: (pick(raw, 'telnetLineEnding', 'telnet_line_ending') as string | undefined) ?? 'CRLF',
    rdpOptions: (pick(raw, 'rdpOptions', 'rdp_options') ?? null) as Host['rdpOptions'],
    serialConfig: (pick(raw, 'serialConfig', 'serial_config') ?? null) as Host['serialConfig'],
    group: (pick(raw, 'group', 'group_path') as string | undefined) ?? '',
    tags: Array.isArray(raw.tags) ? (raw.tags as string[]) : [],
    osType: normalizeOsType(pick(raw, 'osType', 'os_type')),
    osDistribution: textOrNull(pick(raw, 'osDistribution', 'os_distribution')),
    createdAt: pick(raw, 'createdAt', 'created_at') as number,
    updatedAt: pick(raw, 'updatedAt', 'updated_at') as number,
    credentialId: textOrNull(pick(raw, 'credentialId', 'credential_id')),
    disableMonitoring: (pick(raw, 'disableMonitoring', 'disable_monitoring') as boolean | undefined) ?? false,
    lastConnectTimestamp: (pick(raw, 'lastConnectTimestamp', 'last_connect_timestamp') ?? null) as number | null,
    encoding: normalizeEncoding(raw.encoding),
    status,
  } as unknown as PageHost;
  if (typeof latency === 'number') host.latency = latency;
  else delete host.latency;
  return host;
}

function emptyToNull(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** A form's proxy as the commands take it: empty texts become null; no proxy is null. */
export function proxyInput(proxy: ProxyConfig | null | undefined): ProxyConfig | null {
  if (!proxy) return null;
  const out: ProxyConfig = {
    enabled: Boolean(proxy.enabled),
    ip: emptyToNull(proxy.ip),
    port: typeof proxy.port === 'number' ? proxy.port : null,
    username: emptyToNull(proxy.username),
    password: emptyToNull(proxy.password),
  };
  // The proxy kind is kept: without it an HTTP proxy would be stored as the default kind.
  if (proxy.proxy_type) out.proxy_type = proxy.proxy_type;
  return out;
}

export function sessionLogInput(log: Partial<SessionLogConfig> | null | undefined): SessionLogConfig {
  return {
    mode: log?.mode ?? 'disabled',
    logDir: log?.logDir ?? null,
    autoFilename: log?.autoFilename ?? true,
  };
}

function trimmedOrNull(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  return text === '' ? null : text;
}

export function localCommandsInput(commands: LocalCommandConfig | null | undefined): LocalCommandConfig {
  return {
    preConnect: trimmedOrNull(commands?.preConnect),
    postConnect: trimmedOrNull(commands?.postConnect),
    preDisconnect: trimmedOrNull(commands?.preDisconnect),
  };
}

/** The host form's record as the input of `create_host`. */
export function toCreateInput(form: HostDraft): CreateHostInput {
  const protocol: HostProtocol = form.protocol ?? 'SSH';
  const input: CreateHostInput = {
    name: form.name ?? '',
    protocol,
    ip: form.ip ?? '',
    port: form.port ?? 22,
    username: form.username ?? '',
    authMethod: protocol === 'RDP' ? 'PASSWORD' : (form.authMethod ?? 'PASSWORD'),
    password: emptyToNull(form.password),
    privateKey: emptyToNull(form.privateKey),
    passphrase: emptyToNull(form.passphrase),
    certificate: emptyToNull(form.certificate),
    proxy: proxyInput(form.proxy),
    jumpHost: form.jumpHost ?? { enabled: false, hostIds: [] },
    group: form.group ?? '',
    tags: form.tags ?? [],
    description: emptyToNull(form.description),
    osType: osTypeForInput(form.osType),
    osDistribution: emptyToNull(form.osDistribution),
    keepalive: form.keepalive ?? { ...DEFAULT_KEEPALIVE },
    timeout: form.timeout ?? { connectTimeoutSecs: 15, authTimeoutSecs: 30 },
    sessionLog: sessionLogInput(form.sessionLog),
    localCommands: localCommandsInput(form.localCommands),
    encoding: form.encoding || 'UTF-8',
    backspaceSequence: form.backspaceSequence || 'DEL',
    telnetLineEnding: form.telnetLineEnding || 'CRLF',
    credentialId: emptyToNull(form.credentialId),
    disableMonitoring: form.disableMonitoring ?? false,
    x11Forward: form.x11Forward ?? { enabled: false, trusted: false },
  };
  if (form.serialConfig) input.serialConfig = form.serialConfig;
  if (form.rdpOptions) input.rdpOptions = form.rdpOptions;
  return input;
}

/** An entry of a host import; everything not passed takes the native defaults. */
export function toImportInput(entry: HostDraft): CreateHostInput {
  const input: CreateHostInput = {
    name: entry.name ?? '',
    protocol: entry.protocol ?? 'SSH',
    ip: entry.ip ?? '',
    port: entry.port ?? 22,
    username: entry.username ?? '',
    authMethod: entry.authMethod ?? 'PASSWORD',
    password: entry.password ?? null,
    privateKey: entry.privateKey ?? null,
    passphrase: entry.passphrase ?? null,
    certificate: entry.certificate ?? null,
    proxy: proxyInput(entry.proxy),
    group: entry.group ?? '',
    tags: entry.tags ?? [],
    description: entry.description ?? null,
    osType: normalizeOsType(entry.osType),
    osDistribution: entry.osDistribution ?? null,
    credentialId: entry.credentialId ?? null,
    encoding: entry.encoding ?? 'UTF-8',
  };
  if (entry.telnetLineEnding) input.telnetLineEnding = entry.telnetLineEnding;
  return input;
}

function has<K extends keyof HostDraft>(changes: HostDraft, key: K): boolean {
  return Object.prototype.hasOwnProperty.call(changes, key) && changes[key] !== undefined;
}

/** The changes of `updateHost` under the snake_case keys of `update_host`; only those present. */
export function toUpdateInput(changes: HostDraft): UpdateHostInput {
  const out: UpdateHostInput = {};
  if (has(changes, 'name')) out.name = changes.name;
  if (has(changes, 'protocol')) out.protocol = changes.protocol;
  if (has(changes, 'ip')) out.ip = changes.ip;
  if (has(changes, 'port')) out.port = changes.port;
  if (has(changes, 'username')) out.username = changes.username;
  if (has(changes, 'authMethod')) out.auth_method = changes.authMethod;
  // Secrets, the one rule of every host save: a secret the changes leave out keeps its stored
  // value; one they hold is sent, and an empty one clears it. The host form leaves out every
  // secret the user did not touch (hostform/model hostChanges).
  if (has(changes, 'password')) out.password = emptyToNull(changes.password);
  if (has(changes, 'privateKey')) out.private_key = emptyToNull(changes.privateKey);
  if (has(changes, 'passphrase')) out.passphrase = emptyToNull(changes.passphrase);
  if (has(changes, 'certificate')) out.certificate = emptyToNull(changes.certificate);
  if ('proxy' in changes && changes.proxy !== undefined) {
    out.proxy = proxyInput(changes.proxy) ?? { enabled: false, ip: null, port: null, username: null, password: null };
  }
  if ('jumpHost' in changes && changes.jumpHost !== undefined) out.jump_host = changes.jumpHost ?? { enabled: false, hostIds: [] };
  if ('group' in changes && changes.group !== undefined) out.group = changes.group ?? '';
  if ('tags' in changes && changes.tags !== undefined) out.tags = changes.tags ?? [];
  if ('description' in changes && changes.description !== undefined) out.description = changes.description;
  if (has(changes, 'osType')) out.os_type = osTypeForInput(changes.osType);
  if ('osDistribution' in changes && changes.osDistribution !== undefined) out.os_distribution = changes.osDistribution;
  if (has(changes, 'keepalive')) out.keepalive = changes.keepalive;
  if (has(changes, 'timeout')) out.timeout = changes.timeout;
  if ('sessionLog' in changes && changes.sessionLog !== undefined) out.session_log = sessionLogInput(changes.sessionLog);
  const local = changes.localCommands;
  if (local && (local.preConnect !== undefined || local.postConnect !== undefined || local.preDisconnect !== undefined)) {
    out.local_commands = localCommandsInput(local);
  }
  if ('rdpOptions' in changes && changes.rdpOptions !== undefined) out.rdp_options = changes.rdpOptions;
  if ('serialConfig' in changes && changes.serialConfig !== undefined) out.serial_config = changes.serialConfig;
  if ('x11Forward' in changes && changes.x11Forward !== undefined) out.x11_forward = changes.x11Forward ?? { enabled: false, trusted: false };
  if (has(changes, 'encoding')) out.encoding = changes.encoding;
  if ('backspaceSequence' in changes && changes.backspaceSequence !== undefined) out.backspace_sequence = changes.backspaceSequence ?? 'DEL';
  if ('telnetLineEnding' in changes && changes.telnetLineEnding !== undefined) out.telnet_line_ending = changes.telnetLineEnding ?? 'CRLF';
  if ('credentialId' in changes && changes.credentialId !== undefined) out.credential_id = changes.credentialId ?? '';
  if ('disableMonitoring' in changes && changes.disableMonitoring !== undefined) out.disable_monitoring = Boolean(changes.disableMonitoring);
  if (has(changes, 'lastConnectTimestamp')) out.lastConnectTimestamp = changes.lastConnectTimestamp;
  return out;
}
