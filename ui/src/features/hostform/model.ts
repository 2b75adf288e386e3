// The working record of the host form and the rules that shape it: defaults, protocol
// switches, authentication profiles, and the record and changes handed to the save (the
// store turns them into the create and update inputs).
import { chainHops } from './jumpHosts';
import type {
  AuthMethod,
  Host,
  HostProtocol,
  JumpHostInfo,
  OsType,
  SerialConfigForHost,
  SessionLogConfig,
} from '../../models/records';
import { DEFAULT_KEEPALIVE } from '../../models/records';
import { getDefaultOptions } from '../../models/rdpOptions';

/** The form edits a host that may not have been stored yet. */
export type HostDraft = Omit<Host, 'id' | 'createdAt' | 'updatedAt'> &
  Partial<Pick<Host, 'id' | 'createdAt' | 'updatedAt'>> & { serialPortName?: string };

export type AuthProfile = 'NONE' | 'PASSWORD' | 'PASSWORD_MFA' | 'PASSWORD_MFA_COMBINED' | 'KEY' | 'KEY_MFA';
export const AUTH_PROFILES: AuthProfile[] = ['NONE', 'PASSWORD', 'PASSWORD_MFA', 'PASSWORD_MFA_COMBINED', 'KEY', 'KEY_MFA'];
export const PASSWORD_PROFILES: AuthProfile[] = ['PASSWORD', 'PASSWORD_MFA'];
export const KEY_PROFILES: AuthProfile[] = ['KEY', 'KEY_MFA'];
export const SECRETLESS_PROFILES: AuthProfile[] = ['NONE', 'PASSWORD_MFA_COMBINED'];

export const ENCODINGS = ['UTF-8', 'GBK', 'GB2312', 'GB18030', 'BIG5', 'EUC-JP', 'Shift_JIS', 'EUC-KR', 'ISO-8859-1'];
export const SERIAL_ENCODINGS = ['UTF-8', 'GBK', 'GB2312', 'GB18030', 'BIG5', 'ISO-8859-1'];
export const BAUD_RATES = [300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600, 76800, 115200, 230400, 460800, 921600];

export interface SessionLogDefaults {
  enabled?: boolean;
  mode?: string;
  logDir?: string | null;
  autoFilename?: boolean;
}

export const DEFAULT_SERIAL: SerialConfigForHost = {
  portName: '',
  baudRate: 115200,
  dataBits: '8',
  stopBits: '1',
  parity: 'None',
  flowControl: 'None',
  dtr: false,
  rts: false,
};

function sessionLogFrom(defaults: SessionLogDefaults | undefined): SessionLogConfig {
  if (!defaults?.enabled) {
    return { mode: 'disabled', logDir: defaults?.logDir ?? null, autoFilename: defaults?.autoFilename ?? true };
  }
  return {
    mode: defaults.mode === 'all' ? 'all' : 'printable',
    logDir: defaults.logDir ?? null,
    autoFilename: defaults.autoFilename ?? true,
  };
}

export function newHostDraft(defaultGroup?: string, logDefaults?: SessionLogDefaults): HostDraft {
  return {
    name: '',
    protocol: 'SSH',
    ip: '',
    port: 22,
    username: 'root',
    authMethod: 'PASSWORD',
    password: null,
    privateKey: null,
    passphrase: null,
    certificate: null,
    proxy: { enabled: false, ip: '', port: 1080 },
    group: defaultGroup ?? '',
    tags: [],
    description: null,
    osType: 'linux',
    osDistribution: '',
    serialConfig: null,
    keepalive: { ...DEFAULT_KEEPALIVE },
    timeout: { connectTimeoutSecs: 15, authTimeoutSecs: 30 },
    sessionLog: sessionLogFrom(logDefaults),
    localCommands: { preConnect: null, postConnect: null, preDisconnect: null },
    x11Forward: { enabled: false, trusted: false },
    jumpHost: { enabled: false, hostIds: [] },
    rdpOptions: null,
    credentialId: null,
    disableMonitoring: false,
    encoding: 'UTF-8',
    backspaceSequence: 'DEL',
    telnetLineEnding: 'CRLF',
    status: 'offline',
    lastConnectTimestamp: null,
    latency: null,
  };
}

/** A copy of a stored host with each missing part filled in. */
export function draftFromHost(host: Partial<Host>): HostDraft {
  const base = newHostDraft();
  const draft: HostDraft = { ...base, ...structuredClone(host) } as HostDraft;
  draft.proxy = host.proxy ?? { enabled: false, ip: '', port: 1080 };
  draft.jumpHost = { enabled: host.jumpHost?.enabled ?? false, hostIds: host.jumpHost?.hostIds ?? [] };
  draft.keepalive = host.keepalive ?? { ...DEFAULT_KEEPALIVE };
  draft.timeout = host.timeout ?? { connectTimeoutSecs: 15, authTimeoutSecs: 30 };
  draft.sessionLog = host.sessionLog ?? { mode: 'disabled', logDir: null, autoFilename: true };
  draft.localCommands = host.localCommands ?? { preConnect: null, postConnect: null, preDisconnect: null };
  draft.x11Forward = host.x11Forward ?? { enabled: false, trusted: false };
  draft.backspaceSequence = host.backspaceSequence || 'DEL';
  draft.telnetLineEnding = host.telnetLineEnding || 'CRLF';
  draft.tags = host.tags ?? [];
  draft.group = host.group ?? '';
  return draft;
}

/** A Serial host keeps one encoding in both the host and its serial settings. */
export function applySerialEncoding(draft: HostDraft): HostDraft {
  if (draft.protocol !== 'SERIAL') return draft;
  const encoding = draft.serialConfig?.['encoding' as keyof SerialConfigForHost] ?? draft.encoding ?? 'UTF-8';
  return {
    ...draft,
    encoding: String(encoding || 'UTF-8'),
    serialConfig: { ...(draft.serialConfig ?? DEFAULT_SERIAL), encoding: String(encoding || 'UTF-8') } as SerialConfigForHost,
  };
}

export function profileForHost(host: Partial<Host>): AuthProfile {
  if (host.protocol && host.protocol !== 'SSH') return 'PASSWORD';
  switch (host.authMethod) {
    case 'NONE':
    case 'KEY':
    case 'KEY_MFA':
    case 'PASSWORD_MFA':
    case 'PASSWORD_MFA_COMBINED':
      return host.authMethod;
    case 'INTERACTIVE':
      return host.privateKey && host.privateKey.trim() !== '' ? 'KEY_MFA' : 'PASSWORD_MFA';
    default:
      return 'PASSWORD';
  }
}

/** The working record and profile of a form that opens on `host` (or on a new host). */
export function openForm(
  host: Partial<Host> | null | undefined,
  defaultGroup?: string,
  logDefaults?: SessionLogDefaults,
  platform?: string,
): { draft: HostDraft; profile: AuthProfile } {
  let draft = host ? draftFromHost(host) : newHostDraft(defaultGroup, logDefaults);
  if (draft.protocol === 'RDP') {
    draft = {
      ...draft,
      port: !draft.port || draft.port === 22 ? 3389 : draft.port,
      username: !draft.username || draft.username === 'root' ? 'administrator' : draft.username,
      authMethod: 'PASSWORD',
      osType: draft.osType || 'windows',
      rdpOptions: draft.rdpOptions ?? getDefaultOptions(platform),
    };
  }
  draft = applySerialEncoding(draft);
  return { draft, profile: profileForHost(draft) };
}

const PROTOCOL_PORTS: Record<HostProtocol, number> = { SSH: 22, RDP: 3389, TELNET: 23, VNC: 5900, SERIAL: 0 };
const PROTOCOL_OS: Record<HostProtocol, OsType> = { SSH: 'linux', RDP: 'windows', TELNET: 'network', VNC: 'linux', SERIAL: 'other' };

export function changeProtocol(
  draft: HostDraft,
  profile: AuthProfile,
  protocol: HostProtocol,
  platform?: string,
): { draft: HostDraft; profile: AuthProfile } {
  let username = draft.username ?? '';
  if (protocol === 'SSH' && username === '') username = 'root';
  if (protocol === 'RDP' && (username === '' || username === 'root')) username = 'administrator';
  if (protocol === 'TELNET' && (username === 'root' || username === 'administrator')) username = '';
  let next: HostDraft = {
    ...draft,
    protocol,
    port: PROTOCOL_PORTS[protocol],
    osType: PROTOCOL_OS[protocol],
    username,
    authMethod: protocol === 'RDP' || protocol === 'TELNET' ? 'PASSWORD' : draft.authMethod,
  };
  if (protocol === 'TELNET') next.telnetLineEnding = next.telnetLineEnding || 'CRLF';
  if (protocol === 'RDP') next.rdpOptions = next.rdpOptions ?? getDefaultOptions(platform);
  if (protocol === 'SERIAL') next.serialConfig = next.serialConfig ?? { ...DEFAULT_SERIAL };
  next = applySerialEncoding(next);
  return { draft: next, profile: protocol === 'SSH' ? profile : 'PASSWORD' };
}

export interface SelectedCredential {
  id: string;
  name: string;
  credentialType: 'KEY' | 'PASSWORD';
  username?: string | null;
  password?: string | null;
  privateKey?: string | null;
  passphrase?: string | null;
  certificate?: string | null;
}

/** Whether a profile can use a saved credential of that type. */
export function profileSuitsCredential(profile: AuthProfile, credential: SelectedCredential): boolean {
  if (SECRETLESS_PROFILES.includes(profile)) return false;
  if (KEY_PROFILES.includes(profile)) return credential.credentialType === 'KEY';
  return credential.credentialType !== 'KEY';
}

export function chooseProfile(draft: HostDraft, profile: AuthProfile): HostDraft {
  const next: HostDraft = { ...draft, authMethod: profile as AuthMethod };
  if (SECRETLESS_PROFILES.includes(profile)) {
    next.password = null;
    next.privateKey = null;
    next.passphrase = null;
    next.certificate = null;
  } else if (PASSWORD_PROFILES.includes(profile) && (next.password === null || next.password === undefined)) {
    next.password = '';
  }
  return next;
}

export function applyCredential(draft: HostDraft, credential: SelectedCredential): HostDraft {
  if (draft.protocol === 'TELNET' || draft.protocol === 'VNC') return draft;
  const next: HostDraft = { ...draft, credentialId: credential.id };
  if (credential.username) next.username = credential.username;
  if (credential.credentialType === 'KEY') {
    next.privateKey = credential.privateKey || next.privateKey;
    next.passphrase = credential.passphrase || next.passphrase;
    next.certificate = credential.certificate || next.certificate;
  } else {
    next.password = credential.password || next.password;
  }
  return next;
}

/** The record the save receives: secrets the profile does not use are dropped, the name filled. */
export function buildSavedRecord(draft: HostDraft, profile: AuthProfile): HostDraft {
  let out: HostDraft = structuredClone(draft);
  if ((out.protocol ?? 'SSH') === 'SSH') {
    out.authMethod = profile as AuthMethod;
    if (!PASSWORD_PROFILES.includes(profile)) out.password = null;
    if (!KEY_PROFILES.includes(profile)) {
      out.privateKey = null;
      out.passphrase = null;
      out.certificate = null;
    }
  }
  const name = (out.name ?? '').trim();
  if (name) out.name = name;
  else if (out.protocol === 'SERIAL') {
    out.name = (out.serialConfig?.portName ?? '').trim() || (out.serialPortName ?? '').trim() || 'Serial';
  } else out.name = (out.ip ?? '').trim();
  out = applySerialEncoding(out);
  return out;
}

export type ValidationKey = 'enterSerialPort' | 'enterIp' | 'enterPort' | 'enterUsername';

export function validateDraft(draft: HostDraft): ValidationKey | null {
  if (draft.protocol === 'SERIAL') return draft.serialConfig?.portName ? null : 'enterSerialPort';
  if (!draft.ip || draft.ip.trim() === '') return 'enterIp';
  if (!draft.port || draft.port <= 0) return 'enterPort';
  if (draft.protocol === 'RDP' && (!draft.username || draft.username.trim() === '')) return 'enterUsername';
  return null;
}

/** A number field's value: the integer typed, or the default for blank, non-numbers and 0. */
export function numberOr(text: string, fallback: number): number {
  const value = parseInt(text, 10);
  return Number.isFinite(value) && value !== 0 ? value : fallback;
}


export type SecretField = 'password' | 'privateKey' | 'passphrase' | 'certificate';
const SECRET_FIELDS: SecretField[] = ['password', 'privateKey', 'passphrase', 'certificate'];

/** Whether a host of that protocol, signing in with that profile, uses the secret. */
function usesSecret(protocol: HostProtocol, profile: AuthProfile, field: SecretField): boolean {
  if (protocol !== 'SSH') return true;
  return field === 'password' ? PASSWORD_PROFILES.includes(profile) : KEY_PROFILES.includes(profile);
}

/**
 * What a save sends for a stored host: the whole record, but a secret only when the user
 * touched its field and the chosen profile still uses it. Then an emptied secret is sent
 * empty, which clears it, and a typed one replaces the stored one. A secret the user did not
 * touch, or one typed into a profile the user then left, is not sent: the store keeps it.
 * (The store's update input sends every secret key the changes hold: see hostNormalize.)
 */
export function hostChanges(record: HostDraft, touched: ReadonlySet<SecretField>, profile: AuthProfile): HostDraft {
  const changes: HostDraft = { ...record };
  for (const field of SECRET_FIELDS) {
    if (!touched.has(field) || !usesSecret(record.protocol ?? 'SSH', profile, field)) delete changes[field];
  }
  return changes;
}

/** Hosts whose jump chains lead (through enabled chains) to `targetId`. */
function reachesTarget(start: Host, targetId: string, byId: Map<string, Host>): boolean {
  const seen = new Set<string>();
  const stack = [start];
  while (stack.length > 0) {
    const host = stack.pop()!;
    if (seen.has(host.id)) continue;
    seen.add(host.id);
    if (!host.jumpHost?.enabled) continue;
    for (const id of host.jumpHost.hostIds ?? []) {
      if (id === targetId) return true;
      const next = byId.get(id);
      if (next) stack.push(next);
    }
  }
  return false;
}

export function jumpHostCandidates(draft: HostDraft, hosts: Host[]): Host[] {
  const byId = new Map(hosts.map((h) => [h.id, h]));
  const chain = new Set(draft.jumpHost?.hostIds ?? []);
  return hosts.filter(
    (h) =>
      (h.protocol ?? 'SSH') === 'SSH' &&
      h.id !== draft.id &&
      !chain.has(h.id) &&
      !(draft.id && reachesTarget(h, draft.id, byId)),
  );
}

/** The chain shown: identifiers of existing SSH hosts only. */
export function visibleChain(draft: HostDraft, hosts: Host[]): string[] {
  const ssh = new Set(hosts.filter((h) => (h.protocol ?? 'SSH') === 'SSH').map((h) => h.id));
  return (draft.jumpHost?.hostIds ?? []).filter((id) => ssh.has(id));
}

/** The hops of the form's connection test: the chain's SSH hosts, in order. */
export function jumpHops(draft: HostDraft, hosts: Host[]): JumpHostInfo[] {
  return chainHops(draft.jumpHost, hosts, true);
}

/** The arguments of the connection test. */
export function testConnectionArgs(
  draft: HostDraft,
  profile: AuthProfile,
  hosts: Host[],
  sshAlgorithms?: unknown,
): Record<string, unknown> {
  const hops = jumpHops(draft, hosts);
  const jump = hops.length > 0 ? JSON.stringify(hops) : null;
  const algorithms = sshAlgorithms ? JSON.stringify(sshAlgorithms) : null;
  const isPassword = PASSWORD_PROFILES.includes(profile);
  const isKey = KEY_PROFILES.includes(profile);
  return {
    host: draft.ip,
    port: draft.port,
    username: draft.username,
    authMethod: profile,
    auth_method: profile,
    password: isPassword ? (draft.password ?? null) : null,
    privateKey: isKey ? (draft.privateKey ?? null) : null,
    passphrase: isKey ? (draft.passphrase ?? null) : null,
    certificate: isKey ? (draft.certificate ?? null) : null,
    sshAlgorithmsJson: algorithms,
    ssh_algorithms_json: algorithms,
    jumpHostsJson: jump,
    jump_hosts_json: jump,
    remoteShell: null,
    timeoutMs: 8000,
  };
}

/** Every group path and each of its prefixes, in the order first met. */
export function groupChoices(paths: string[]): string[] {
  const out: string[] = [];
  for (const path of paths) {
    const parts = path.split('/').filter((p) => p !== '');
    for (let i = 1; i <= parts.length; i += 1) {
      const prefix = parts.slice(0, i).join('/');
      if (!out.includes(prefix)) out.push(prefix);
    }
  }
  return out;
}
