// Turning a connect request into what the terminal workspace opens: a saved host, a direct
// or merged SSH connection, or a Telnet connection, or a notice that says what is missing.
// Every notice begins with "CLI: ".
import { tw } from '../../i18n/twins';
import { matchSavedHost, type HostLike } from '../terminal/workspace/records';
import { parseTerminalUrl, type ConnectOptions } from './parse';

/** A saved host as the bridge sees it. */
export interface BridgeHost {
  id: string;
  name: string;
  ip: string;
  port: number;
  username: string;
  group: string;
  tags: string[];
  protocol: string;
  updatedAt: number;
  lastConnectTimestamp?: number;
}

function millis(value: unknown): number | undefined {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string' && value.trim()) {
    const n = Number(value);
    if (Number.isFinite(n)) return n;
    const t = Date.parse(value);
    if (Number.isFinite(t)) return t;
  }
  return undefined;
}

/** A store host or a `list_hosts` record (either key style). */
export function bridgeHost(record: Record<string, unknown>): BridgeHost {
  const text = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v));
  return {
    id: text(record.id),
    name: text(record.name),
    ip: text(record.ip),
    port: Number(record.port) || 0,
    username: text(record.username),
    group: text(record.group ?? record.group_path),
    tags: Array.isArray(record.tags) ? record.tags.map(text) : [],
    protocol: text(record.protocol),
    updatedAt: millis(record.updatedAt ?? record.updated_at) ?? 0,
    lastConnectTimestamp: millis(record.lastConnectTimestamp ?? record.last_connect_timestamp),
  };
}

export interface ResolveContext {
  hosts(): Promise<BridgeHost[]>;
  /** `get_env_var`: the variable's value or null. */
  env(name: string): Promise<string | null>;
  /** `read_text_file`: the file's text (at most 1 MiB). */
  readFile(path: string): Promise<string>;
}

export interface SaveOptions {
  save: boolean;
  saveAs?: string;
  updateOnSave: boolean;
}

/** What a request would open, as the link dialog names it. */
export interface OpenTarget {
  protocol: 'SSH' | 'Telnet';
  host: string;
  port: number;
  user?: string;
  /** The saved host whose settings the connection uses, if any. */
  savedHost?: BridgeHost;
  save: SaveOptions;
}

export type Outcome =
  | { kind: 'notice'; text: string }
  | { kind: 'open'; event: 'open-terminal-with-host' | 'open-terminal-with-ssh' | 'open-terminal-with-telnet'; detail: Record<string, unknown>; target: OpenTarget };

const notice = (text: string): Outcome => ({ kind: 'notice', text: `CLI: ${text}` });

const lower = (s: string | undefined) => (s ?? '').toLowerCase();

interface Criteria {
  name?: string;
  ip?: string;
  port?: number;
  user?: string;
  group?: string;
  tags: string[];
  query?: string;
}

function criteriaOf(o: ConnectOptions, overrides: Partial<Criteria> = {}): Criteria {
  const base: Criteria = { name: o.name, ip: o.ip, port: o.port, user: o.user, group: o.group, tags: o.tags, query: o.query, ...overrides };
  // A profile names the saved host and stands for its address, port and user.
  if (o.profile) return { ...base, name: o.profile, ip: undefined, port: undefined, user: undefined };
  return base;
}

/** The hosts every given criterion accepts, most recently updated first. */
export function matchHosts(hosts: readonly BridgeHost[], c: Criteria): BridgeHost[] {
  const found = hosts.filter((h) => {
    if (c.name !== undefined && lower(h.name) !== lower(c.name)) return false;
    if (c.ip !== undefined && lower(h.ip) !== lower(c.ip)) return false;
    if (c.port !== undefined && Number(h.port) !== c.port) return false;
    if (c.user !== undefined && lower(h.username) !== lower(c.user)) return false;
    if (c.group !== undefined && h.group !== c.group && !h.group.startsWith(`${c.group}/`)) return false;
    if (c.tags.some((t) => !h.tags.includes(t))) return false;
    if (c.query !== undefined) {
      const q = lower(c.query);
      const fields = [h.name, h.ip, h.username, h.group, ...h.tags];
      if (!fields.some((f) => lower(f).includes(q))) return false;
    }
    return true;
  });
  return found.map((h, i) => [h, i] as const).sort((a, b) => b[0].updatedAt - a[0].updatedAt || a[1] - b[1]).map(([h]) => h);
}

/** One host among the matches, or the error that says why none was chosen. */
export function chooseHost(matches: readonly BridgeHost[], o: Pick<ConnectOptions, 'exact' | 'multi' | 'pick'>): { host: BridgeHost } | { error: string } {
  const n = matches.length;
  if (n === 0) return { error: tw('未找到匹配的主机') };
  if (n === 1) return { host: matches[0] };
  if (o.exact) return { error: tw('匹配到多个主机({{n}})，请加限定条件或使用 --pick/--multi', { n }) };
  const byUpdated = (a: BridgeHost, b: BridgeHost) => b.updatedAt - a.updatedAt;
  const stable = (list: readonly BridgeHost[], cmp: (a: BridgeHost, b: BridgeHost) => number) =>
    list.map((h, i) => [h, i] as const).sort((a, b) => cmp(a[0], b[0]) || a[1] - b[1]).map(([h]) => h);
  switch (o.multi) {
    case 'latest':
      return { host: matches[0] };
    case 'name':
      return { host: stable(matches, (a, b) => (lower(a.name) < lower(b.name) ? -1 : lower(a.name) > lower(b.name) ? 1 : byUpdated(a, b)))[0] };
    case 'last-connect':
      return { host: stable(matches, (a, b) => (b.lastConnectTimestamp ?? 0) - (a.lastConnectTimestamp ?? 0) || byUpdated(a, b))[0] };
    default:
      break;
  }
  if (o.multi === 'pick' || o.pick !== undefined) {
    if (o.pick === undefined) return { error: tw('需要 --pick N（1..{{n}}）', { n }) };
    if (!Number.isInteger(o.pick) || o.pick < 1 || o.pick > n) return { error: tw('--pick 超出范围（1..{{n}}）', { n }) };
    return { host: matches[o.pick - 1] };
  }
  return { error: tw('匹配到多个主机({{n}})，请用 --multi latest|name|last-connect|pick 或 --pick N', { n }) };
}

interface Secrets {
  password?: string;
  passphrase?: string;
  privateKey?: string;
}

class SecretReadError extends Error {}

/** The secrets a request names; a failed read ends the request with a notice naming the option. */
async function readSecrets(o: ConnectOptions, ctx: ResolveContext): Promise<Secrets> {
  const clean = (v: string | null | undefined) => {
    const t = (v ?? '').trim();
    return t === '' ? undefined : t;
  };
  const fromEnv = async (name: string | undefined, option: string) => {
    if (!name) return undefined;
    try {
      return clean(await ctx.env(name));
    } catch (error) {
      throw new SecretReadError(`CLI: --${option} ${name}: ${errorText(error)}`);
    }
  };
  const fromFile = async (path: string | undefined, option: string) => {
    if (!path) return undefined;
    try {
      return clean(await ctx.readFile(path));
    } catch (error) {
      throw new SecretReadError(`CLI: --${option} ${path}: ${errorText(error)}`);
    }
  };
  const password = clean(o.password) ?? (await fromEnv(o.passwordEnv, 'password-env')) ?? (await fromFile(o.passwordFile, 'password-file'));
  const passphrase = clean(o.passphrase) ?? (await fromEnv(o.passphraseEnv, 'passphrase-env')) ?? (await fromFile(o.passphraseFile, 'passphrase-file'));
  const privateKey = await fromFile(o.privateKeyFile, 'private-key-file');
  return { password, passphrase, privateKey };
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function saveOptions(o: ConnectOptions): SaveOptions {
  return { save: o.save, saveAs: o.saveAs, updateOnSave: o.updateOnSave };
}

function sshRequest(host: string, port: number, user: string, o: ConnectOptions, s: Secrets): Record<string, unknown> {
  const ssh: Record<string, unknown> = { host, port, username: user };
  const authMethod = o.authMethod ?? (s.privateKey ? 'KEY' : s.password ? 'PASSWORD' : undefined);
  if (authMethod) ssh.authMethod = authMethod;
  if (s.password) ssh.password = s.password;
  if (s.privateKey) ssh.privateKey = s.privateKey;
  if (s.passphrase) ssh.passphrase = s.passphrase;
  return ssh;
}

function openSaved(host: BridgeHost, o: ConnectOptions): Outcome {
  return {
    kind: 'open',
    event: 'open-terminal-with-host',
    detail: { hostId: host.id, saveOptions: saveOptions(o) },
    target: { protocol: 'SSH', host: host.ip, port: host.port || 22, user: host.username || undefined, savedHost: host, save: saveOptions(o) },
  };
}

function openSsh(
  title: string,
  mode: 'direct' | 'merge' | undefined,
  target: { host: string; port: number; user: string; merge?: BridgeHost; auto?: BridgeHost[] },
  o: ConnectOptions,
  s: Secrets,
): Outcome {
  const detail: Record<string, unknown> = { title };
  if (mode) detail.connectionMode = mode;
  if (mode === 'merge' && target.merge) detail.mergeHostId = target.merge.id;
  detail.ssh = sshRequest(target.host, target.port, target.user, o, s);
  detail.saveOptions = saveOptions(o);
  // Without a mode the workspace uses the settings of a saved host at that address, if any.
  const savedHost =
    mode === 'merge' ? target.merge : mode === undefined && target.auto ? (matchSavedHost(target.auto as unknown as HostLike[], { host: target.host, port: target.port, username: target.user }) as BridgeHost | undefined) : undefined;
  return { kind: 'open', event: 'open-terminal-with-ssh', detail, target: { protocol: 'SSH', host: target.host, port: target.port, user: target.user, savedHost, save: saveOptions(o) } };
}

export async function resolveConnect(o: ConnectOptions, ctx: ResolveContext): Promise<Outcome> {
  try {
    return await resolve(o, ctx);
  } catch (error) {
    if (error instanceof SecretReadError) return { kind: 'notice', text: error.message };
    throw error;
  }
}

async function resolve(o: ConnectOptions, ctx: ResolveContext): Promise<Outcome> {
  const mode = o.targetMode;
  if (o.port !== undefined && (!Number.isInteger(o.port) || o.port < 1 || o.port > 65535)) return notice(tw('端口无效（应为 1-65535）'));
  const hasCriterion = !!(o.profile || o.name || o.ip || o.query || o.group || o.tags.length > 0);
  if (!o.url && !hasCriterion && !(o.ip && o.user)) {
    return notice(tw('缺少连接目标参数（例如 --name/--ip/--query 或 ssh://... 或 --host+--user）'));
  }

  if (o.url && o.url.includes('://')) {
    const url = parseTerminalUrl(o.url);
    if (!url) return notice(tw('URL 解析失败（支持 ssh:// 或 telnet://）'));
    if (url.scheme === 'telnet') {
      const port = url.port ?? 23;
      const address = `${url.username ? `${url.username}@` : ''}${url.host}:${port}`;
      return {
        kind: 'open',
        event: 'open-terminal-with-telnet',
        detail: { title: `Telnet · ${address}`, telnet: { host: url.host, port, username: url.username ?? '' } },
        target: { protocol: 'Telnet', host: url.host, port, user: url.username, save: saveOptions(o) },
      };
    }
    const user = o.user ?? url.username;
    if (!user) return notice(tw('SSH URL 缺少用户名（请使用 --user 或 ssh://user@host）'));
    const port = o.port ?? url.port ?? 22;
    const title = `SSH - ${user}@${url.host}`;
    if (mode === 'saved' || mode === 'merge') {
      const hosts = await ctx.hosts();
      const matches = matchHosts(hosts, criteriaOf(o, { ip: url.host, port, user })).filter((h) => !h.protocol || h.protocol === 'SSH');
      if (matches.length === 0) return notice(tw('未找到匹配的已保存 SSH 主机'));
      const chosen = chooseHost(matches, o);
      if ('error' in chosen) return notice(chosen.error);
      if (mode === 'saved') return openSaved(chosen.host, o);
      return openSsh(title, 'merge', { host: url.host, port, user, merge: chosen.host }, o, await readSecrets(o, ctx));
    }
    return openSsh(title, 'direct', { host: url.host, port, user }, o, await readSecrets(o, ctx));
  }

  if (mode === 'direct') {
    if (!o.ip || !o.user) return notice(tw('direct 模式需要 --host/--ip 和 --user'));
    const port = o.port ?? 22;
    return openSsh(`SSH · ${o.user}@${o.ip}`, 'direct', { host: o.ip, port, user: o.user }, o, await readSecrets(o, ctx));
  }

  const hosts = await ctx.hosts();
  const matches = matchHosts(hosts, criteriaOf(o));

  if (mode === 'merge') {
    if (!o.ip || !o.user) return notice(tw('merge 模式需要 --host/--ip 和 --user'));
    if (matches.length === 0) return notice(tw('merge 模式未找到匹配的已保存 SSH 主机'));
    const chosen = chooseHost(matches, o);
    if ('error' in chosen) return notice(chosen.error);
    const port = o.port ?? 22;
    return openSsh(`SSH · ${o.user}@${o.ip}`, 'merge', { host: o.ip, port, user: o.user, merge: chosen.host }, o, await readSecrets(o, ctx));
  }

  if (matches.length === 0) {
    if (mode === 'saved') return notice(tw('未找到匹配的已保存主机'));
    if (o.ip && o.user) {
      const secrets = await readSecrets(o, ctx);
      if (secrets.password || secrets.privateKey || o.authMethod) {
        return openSsh(`SSH · ${o.user}@${o.ip}`, undefined, { host: o.ip, port: o.port ?? 22, user: o.user, auto: hosts }, o, secrets);
      }
    }
    return notice(tw('未找到匹配的主机'));
  }
  if (matches.length > 1) {
    const chosen = chooseHost(matches, o);
    if ('error' in chosen) return notice(chosen.error || tw('匹配到多个主机，请加限定条件'));
    return openSaved(chosen.host, o);
  }
  return openSaved(matches[0], o);
}
