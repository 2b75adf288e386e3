// The command-line connect requests: the parser of a launch's arguments, the parser of a
// link, and the reading of ssh:// and telnet:// addresses. Both parsers give the same
// option record; only the command line can name files and environment variables that hold
// secrets, never a link (whether it arrives as a link or as an argument).

export type TargetMode = 'auto' | 'saved' | 'direct' | 'merge';
export type MultiMode = 'error' | 'pick' | 'latest' | 'name' | 'last-connect';

export interface ConnectOptions {
  url?: string;
  profile?: string;
  name?: string;
  ip?: string;
  port?: number;
  user?: string;
  query?: string;
  group?: string;
  tags: string[];
  exact: boolean;
  pick?: number;
  targetMode: TargetMode;
  direct: boolean;
  multi: MultiMode;
  authMethod?: string;
  password?: string;
  passphrase?: string;
  passwordEnv?: string;
  passwordFile?: string;
  passphraseEnv?: string;
  passphraseFile?: string;
  privateKeyFile?: string;
  save: boolean;
  saveAs?: string;
  updateOnSave: boolean;
}

export type ParseResult = { kind: 'noop' } | { kind: 'invalid'; error: string } | { kind: 'connect'; options: ConnectOptions };

export const TARGET_MODE_ERROR = 'target-mode 仅支持 auto、saved、direct 或 merge';

export interface TerminalUrl {
  scheme: 'ssh' | 'telnet';
  host: string;
  port?: number;
  username?: string;
  password?: string;
  query: URLSearchParams;
}

function decodePart(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** An ssh:// or telnet:// address with a host and a valid port, or null. */
export function parseTerminalUrl(text: string): TerminalUrl | null {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  const scheme = url.protocol.slice(0, -1).toLowerCase();
  if (scheme !== 'ssh' && scheme !== 'telnet') return null;
  if (!/^[a-z]+:\/\//i.test(text.trim())) return null;
  let host = url.hostname;
  if (host.startsWith('[') && host.endsWith(']')) host = host.slice(1, -1);
  if (!host) return null;
  let port: number | undefined;
  if (url.port !== '') {
    port = Number(url.port);
    if (!Number.isInteger(port) || port < 1 || port > 65535) return null;
  }
  return {
    scheme,
    host,
    port,
    username: url.username ? decodePart(url.username) : undefined,
    password: url.password ? decodePart(url.password) : undefined,
    query: url.searchParams,
  };
}

export function isTerminalUrl(text: unknown): boolean {
  return typeof text === 'string' && parseTerminalUrl(text) !== null;
}

/** Links the bridge takes: the program's own scheme and ssh:// and telnet://. */
export function isTakenLink(text: unknown): text is string {
  return typeof text === 'string' && /^(marvolt|ssh|telnet):\/\//i.test(text);
}

function parseTargetMode(value: string | undefined): TargetMode | null | undefined {
  if (value === undefined) return undefined;
  const mode = value.trim().toLowerCase();
  return mode === 'auto' || mode === 'saved' || mode === 'direct' || mode === 'merge' ? mode : null;
}

function parseMulti(value: string | undefined): MultiMode {
  switch ((value ?? '').trim().toLowerCase()) {
    case 'pick':
    case 'index':
      return 'pick';
    case 'latest':
    case 'recent':
      return 'latest';
    case 'name':
      return 'name';
    case 'last-connect':
    case 'lastconnect':
    case 'last':
    case 'connect':
      return 'last-connect';
    default:
      return 'error';
  }
}

function toNumber(value: string | undefined): number | undefined {
  if (value === undefined) return undefined;
  const n = Number(value);
  return Number.isFinite(n) ? n : undefined;
}

type Texts = Partial<Record<keyof ConnectOptions, string>>;

/**
 * The shared last steps: mode, multi, numbers, and the record in a fixed key order (the
 * order matters for the de-duplication key).
 */
function finish(texts: Texts, flags: { tags: string[]; exact: boolean; direct: boolean; save: boolean; updateOnSave: boolean }): ParseResult {
  const mode = parseTargetMode(texts.targetMode);
  if (mode === null) return { kind: 'invalid', error: TARGET_MODE_ERROR };
  const urlIsTerminal = texts.url !== undefined && isTerminalUrl(texts.url);
  const targetMode: TargetMode = mode ?? (urlIsTerminal || flags.direct ? 'direct' : 'auto');
  const options: ConnectOptions = {
    url: texts.url,
    profile: texts.profile,
    name: texts.name,
    ip: texts.ip,
    port: toNumber(texts.port as string | undefined),
    user: texts.user,
    query: texts.query,
    group: texts.group,
    tags: flags.tags,
    exact: flags.exact,
    pick: toNumber(texts.pick as string | undefined),
    targetMode,
    direct: urlIsTerminal || flags.direct || targetMode === 'direct',
    multi: parseMulti(texts.multi),
    authMethod: texts.authMethod,
    password: texts.password,
    passphrase: texts.passphrase,
    passwordEnv: texts.passwordEnv,
    passwordFile: texts.passwordFile,
    passphraseEnv: texts.passphraseEnv,
    passphraseFile: texts.passphraseFile,
    privateKeyFile: texts.privateKeyFile,
    save: flags.save,
    saveAs: texts.saveAs,
    updateOnSave: flags.updateOnSave,
  };
  return { kind: 'connect', options };
}

// ---- the command line -----------------------------------------------------------------

const COMMAND_LINE_KEYS: Array<[keyof ConnectOptions, string[], string[]]> = [
  // option, command-line keys, keys of the url's query
  ['profile', ['profile'], ['profile']],
  ['name', ['name'], []],
  ['ip', ['ip', 'host'], []],
  ['port', ['port'], ['port']],
  ['user', ['user', 'username'], ['user', 'username']],
  ['query', ['query', 'q'], []],
  ['group', ['group'], []],
  ['pick', ['pick'], []],
  ['targetMode', ['target-mode'], ['target-mode']],
  ['multi', ['multi', 'on-multi'], []],
  ['authMethod', ['auth-method', 'auth_method'], ['auth-method', 'auth_method']],
  ['password', ['password'], ['password']],
  ['passwordEnv', ['password-env'], []],
  ['passwordFile', ['password-file'], []],
  ['privateKeyFile', ['private-key-file'], []],
  ['passphrase', ['passphrase'], ['passphrase']],
  ['passphraseEnv', ['passphrase-env'], []],
  ['passphraseFile', ['passphrase-file'], []],
  ['saveAs', ['save-as'], []],
];

const COMMAND_WORDS = new Set(['connect', 'ssh']);

export function parseCommandLine(argv: readonly string[]): ParseResult {
  if (argv.length === 0) return { kind: 'noop' };
  const first = String(argv[0]).trim();
  let rest = COMMAND_WORDS.has(first) || isTerminalUrl(first) ? [...argv] : argv.slice(1);
  if (rest.length === 0) return { kind: 'noop' };
  const head = String(rest[0]).trim();
  if (COMMAND_WORDS.has(head)) rest = rest.slice(1);
  else if (!isTerminalUrl(head)) return { kind: 'noop' };

  const values = new Map<string, string | true>();
  const tags: string[] = [];
  const positional: string[] = [];
  const set = (key: string, value: string | true) => {
    if ((key === 'tag' || key === 'tags') && typeof value === 'string') {
      const tag = value.trim();
      if (tag) tags.push(tag);
      return;
    }
    values.set(key, value);
  };
  let optionsEnded = false;
  for (let i = 0; i < rest.length; i += 1) {
    const arg = String(rest[i]);
    if (arg === '') continue;
    if (optionsEnded) {
      positional.push(arg);
      continue;
    }
    if (arg === '--') {
      optionsEnded = true;
      continue;
    }
    const withValue = /^--([^=]+)=(.*)$/s.exec(arg);
    if (withValue) {
      set(withValue[1], withValue[2]);
      continue;
    }
    const bare = /^--(.+)$/s.exec(arg);
    if (bare) {
      const next = rest[i + 1];
      if (next === undefined || String(next).startsWith('-')) set(bare[1], true);
      else {
        set(bare[1], String(next));
        i += 1;
      }
      continue;
    }
    positional.push(arg);
  }

  const text = (keys: string[]): string | undefined => {
    for (const key of keys) {
      const v = values.get(key);
      if (typeof v === 'string' && v.trim()) return v.trim();
    }
    return undefined;
  };
  const flag = (key: string) => values.get(key) === true;

  const texts: Texts = {};
  for (const [option, keys] of COMMAND_LINE_KEYS) {
    const v = text(keys);
    if (v !== undefined) texts[option] = v;
  }
  const url = positional.length > 0 ? positional[0].trim() : undefined;
  if (url) texts.url = url;
  const link = url ? parseTerminalUrl(url) : null;
  if (link) {
    for (const [option, , queryKeys] of COMMAND_LINE_KEYS) {
      if (texts[option] !== undefined || queryKeys.length === 0) continue;
      for (const key of queryKeys) {
        const v = (link.query.get(key) ?? '').trim();
        if (v) {
          texts[option] = v;
          break;
        }
      }
    }
    if (texts.password === undefined && link.password) texts.password = link.password;
  }
  return finish(texts, {
    tags,
    exact: flag('exact'),
    direct: flag('direct'),
    save: flag('save'),
    updateOnSave: flag('update-on-save'),
  });
}

// ---- links ------------------------------------------------------------------------------

/** Standard base64 (padding optional) of UTF-8 bytes, or null. */
export function decodeBase64Text(value: string): string | null {
  const compact = value.trim();
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(compact)) return null;
  const bare = compact.replace(/=+$/, '');
  if (bare.length % 4 === 1) return null;
  const padded = bare + '='.repeat((4 - (bare.length % 4)) % 4);
  // Padding, when written, is the whole padding.
  if (compact !== bare && compact !== padded) return null;
  let binary: string;
  try {
    binary = atob(padded);
  } catch {
    return null;
  }
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

function linkText(query: URLSearchParams, keys: string[]): string | undefined {
  for (const key of keys) {
    const encoded = query.get(`${key}_b64`);
    if (encoded === null) continue;
    const decoded = decodeBase64Text(encoded);
    if (decoded) {
      const v = decoded.trim();
      return v || undefined;
    }
  }
  for (const key of keys) {
    const plain = query.get(key);
    if (plain !== null && plain !== '') {
      const v = plain.trim();
      return v || undefined;
    }
  }
  return undefined;
}

function linkBool(query: URLSearchParams, keys: string[]): boolean | undefined {
  for (const key of keys) {
    const v = query.get(key);
    if (v === 'true' || v === '1') return true;
    if (v === 'false' || v === '0') return false;
  }
  return undefined;
}

const LINK_TEXT_KEYS: Array<[keyof ConnectOptions, string[]]> = [
  ['url', ['url']],
  ['profile', ['profile']],
  ['name', ['name']],
  ['ip', ['ip', 'host']],
  ['port', ['port']],
  ['user', ['user', 'username']],
  ['query', ['query', 'q']],
  ['group', ['group']],
  ['pick', ['pick']],
  ['targetMode', ['target-mode']],
  ['multi', ['multi', 'on-multi']],
  ['authMethod', ['auth-method', 'auth_method']],
  ['password', ['password']],
  ['passphrase', ['passphrase']],
  ['saveAs', ['save-as']],
];

export function parseLink(text: string, log: (message: string, error: unknown) => void = () => {}): ParseResult {
  let url: URL;
  try {
    url = new URL(text);
  } catch (error) {
    log('[CliBridge] Failed to parse deep-link URL:', error);
    return { kind: 'noop' };
  }
  const scheme = url.protocol.slice(0, -1).toLowerCase();
  if (scheme === 'ssh' || scheme === 'telnet') {
    const terminal = parseTerminalUrl(text);
    const query = url.searchParams;
    const q = (key: string) => {
      const v = (query.get(key) ?? '').trim();
      return v || undefined;
    };
    const texts: Texts = { url: text };
    const pick = (option: keyof ConnectOptions, value: string | undefined) => {
      if (value !== undefined) texts[option] = value;
    };
    pick('profile', q('profile'));
    pick('user', q('user') ?? q('username'));
    pick('port', q('port'));
    pick('targetMode', q('target-mode'));
    pick('authMethod', q('auth-method') ?? q('auth_method'));
    pick('password', q('password') ?? terminal?.password);
    pick('passphrase', q('passphrase'));
    pick('saveAs', q('save-as'));
    const mode = parseTargetMode(texts.targetMode);
    if (mode === null) return { kind: 'invalid', error: TARGET_MODE_ERROR };
    const targetMode = mode ?? 'direct';
    const result = finish({ ...texts, targetMode }, {
      tags: [],
      exact: false,
      direct: targetMode !== 'saved',
      save: linkBool(query, ['save']) ?? false,
      updateOnSave: linkBool(query, ['update-on-save']) ?? false,
    });
    if (result.kind === 'connect') result.options.direct = targetMode !== 'saved';
    return result;
  }
  if (scheme !== 'marvolt') return { kind: 'noop' };
  const path = url.pathname.replace(/^\/+/, '');
  const action = path || url.hostname;
  if (action !== 'connect' && action !== 'ssh') return { kind: 'noop' };
  const query = url.searchParams;
  const texts: Texts = {};
  for (const [option, keys] of LINK_TEXT_KEYS) {
    const v = linkText(query, keys);
    if (v !== undefined) texts[option] = v;
  }
  const tagText = linkText(query, ['tag', 'tags']);
  const tags = tagText
    ? tagText
        .split(',')
        .map((t) => t.trim())
        .filter(Boolean)
    : [];
  return finish(texts, {
    tags,
    exact: linkBool(query, ['exact']) ?? false,
    direct: linkBool(query, ['direct']) ?? false,
    save: linkBool(query, ['save']) ?? false,
    updateOnSave: linkBool(query, ['update-on-save']) ?? false,
  });
}
