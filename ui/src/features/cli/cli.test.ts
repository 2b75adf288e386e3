import { describe, expect, it, vi } from 'vitest';
import i18n from '../../i18n';
import { CliBridgeController, type BridgeDeps } from './bridge';
import { fnv1a } from './fnv';
import { decodeBase64Text, parseCommandLine, parseLink, type ConnectOptions, type ParseResult } from './parse';
import { chooseHost, matchHosts, resolveConnect, type BridgeHost, type Outcome, type ResolveContext } from './resolve';

const BIN = '/opt/marvolt/marvolt';

function options(result: ParseResult): ConnectOptions {
  if (result.kind !== 'connect') throw new Error(`not a connect result: ${JSON.stringify(result)}`);
  return result.options;
}

describe('FNV-1a keys', () => {
  it.each([
    ['', '811c9dc5'],
    ['a', 'e40c292c'],
    ['foobar', 'bf9cf968'],
    // one UTF-16 unit, and a surrogate pair taken as two units (not UTF-8 bytes)
    ['中', '28619638'],
    ['𝄞', 'dae009c7'],
    ['connect\0--name', 'a4f40cde'],
  ])('%j hashes to %s', (text, hash) => {
    expect(fnv1a(text)).toBe(hash);
  });
});

describe('command-line parser', () => {
  it.each<[string, string[], 'noop' | 'invalid' | Partial<ConnectOptions>]>([
    ['no arguments', [], 'noop'],
    ['a plain start', [BIN], 'noop'],
    ['only a file name', [BIN, 'notes.txt'], 'noop'],
    ['connect with a name', [BIN, 'connect', '--name', 'web1'], { name: 'web1', targetMode: 'auto', direct: false, multi: 'error', save: false }],
    ['ssh as the command word', [BIN, 'ssh', '--name=web1'], { name: 'web1' }],
    ['the command word first (no program path)', ['connect', '--ip', '10.0.0.1', '--user', 'root'], { ip: '10.0.0.1', user: 'root' }],
    ['--host is --ip, --username is --user', [BIN, 'connect', '--host', 'h', '--username', 'u'], { ip: 'h', user: 'u' }],
    ['--save with a value is not a flag and eats the value', [BIN, 'connect', '--save', 'web1'], { save: false, url: undefined, name: undefined }],
    ['--save alone is a flag', [BIN, 'connect', '--save', '--name', 'web1'], { save: true, name: 'web1' }],
    ['the last option takes no value', [BIN, 'connect', '--name', 'a', '--exact'], { exact: true }],
    ['tags collect, blanks dropped', [BIN, 'connect', '--tag', 'prod', '--tags=db', '--tag', ' '], { tags: ['prod', 'db'] }],
    ['-- ends the options', [BIN, 'connect', '--', '--name', 'x'], { url: '--name', name: undefined }],
    ['a single dash is positional', [BIN, 'connect', '-n', 'web1'], { url: '-n' }],
    ['first positional is the url', [BIN, 'connect', 'web1', 'other'], { url: 'web1' }],
    ['keys are case-sensitive', [BIN, 'connect', '--Name', 'x', '--name', 'y'], { name: 'y' }],
    ['blank values do not count', [BIN, 'connect', '--name', '  ', '--ip', 'h'], { name: undefined, ip: 'h' }],
    ['numbers', [BIN, 'connect', '--port', '2222', '--pick', '2', '--name', 'x'], { port: 2222, pick: 2 }],
    ['a port that is no number is dropped', [BIN, 'connect', '--port', 'ssh', '--name', 'x'], { port: undefined }],
    ['multi aliases', [BIN, 'connect', '--on-multi', 'RECENT', '--name', 'x'], { multi: 'latest' }],
    ['multi last', [BIN, 'connect', '--multi', 'last', '--name', 'x'], { multi: 'last-connect' }],
    ['unknown multi', [BIN, 'connect', '--multi', 'all', '--name', 'x'], { multi: 'error' }],
    ['target mode any case', [BIN, 'connect', '--target-mode', ' Merge ', '--name', 'x'], { targetMode: 'merge', direct: false }],
    ['a bad target mode', [BIN, 'connect', '--target-mode', 'best'], 'invalid'],
    ['--direct sets the mode', [BIN, 'connect', '--direct', '--ip', 'h', '--user', 'u'], { targetMode: 'direct', direct: true }],
    ['secrets from files and the environment', [BIN, 'connect', '--password-file', '/tmp/p', '--passphrase-env', 'PP', '--private-key-file', '/k'], {
      passwordFile: '/tmp/p',
      passphraseEnv: 'PP',
      privateKeyFile: '/k',
    }],
    ['an ssh URL first is used whole', ['ssh://root@10.0.0.9:2222'], { url: 'ssh://root@10.0.0.9:2222', targetMode: 'direct', direct: true }],
    ['an ssh URL after the program', [BIN, 'ssh://root@h'], { url: 'ssh://root@h', direct: true }],
    ['the URL query fills what the command line leaves open', [BIN, 'connect', '--user', 'cli', 'ssh://h/?user=q&port=2200&auth-method=KEY&profile=p'], {
      user: 'cli',
      port: 2200,
      authMethod: 'KEY',
      profile: 'p',
    }],
    ['the URL password comes last', [BIN, 'ssh://u:s%40cret@h'], { password: 's@cret' }],
    ['a given password wins over the URL', [BIN, 'connect', '--password', 'given', 'ssh://u:url@h'], { password: 'given' }],
    ['a URL never names secret files', [BIN, 'ssh://u@h/?password-file=/etc/shadow&password-env=HOME'], { passwordFile: undefined, passwordEnv: undefined }],
  ])('%s', (_name, argv, expected) => {
    const result = parseCommandLine(argv);
    if (expected === 'noop' || expected === 'invalid') {
      expect(result.kind).toBe(expected);
      if (expected === 'invalid') expect(result).toEqual({ kind: 'invalid', error: 'target-mode 仅支持 auto、saved、direct 或 merge' });
      return;
    }
    expect(options(result)).toMatchObject(expected);
  });
});

describe('link parser', () => {
  const b64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));

  it.each<[string, string, 'noop' | 'invalid' | Partial<ConnectOptions>]>([
    ['host form', 'marvolt://connect?name=web1', { name: 'web1', targetMode: 'auto' }],
    ['path form', 'marvolt:///connect?name=web1', { name: 'web1' }],
    ['ssh action', 'marvolt://ssh?ip=h&user=u', { ip: 'h', user: 'u' }],
    ['another action', 'marvolt://open?name=web1', 'noop'],
    ['another scheme', 'https://example.invalid/?name=web1', 'noop'],
    ['not a URL', 'marvolt connect', 'noop'],
    ['name_b64 with blanks', `marvolt://connect?name_b64=${encodeURIComponent(b64('My Web Server'))}`, { name: 'My Web Server' }],
    ['name_b64 wins over name', `marvolt://connect?name=plain&name_b64=${b64('coded')}`, { name: 'coded' }],
    ['invalid base64 falls back to the plain key', 'marvolt://connect?name_b64=%%%&name=plain', { name: 'plain' }],
    ['a raw + in base64 turns into a blank and is invalid', `marvolt://connect?name_b64=${b64('>>>?')}&name=plain`, { name: 'plain' }],
    ['%2B keeps the +', `marvolt://connect?name_b64=${b64('>>>?').replace('+', '%2B')}`, { name: '>>>?' }],
    ['base64 without padding', `marvolt://connect?name_b64=${b64('ab').replace(/=+$/, '')}`, { name: 'ab' }],
    ['base64 that is not UTF-8', `marvolt://connect?name_b64=${btoa('\xff\xfe')}&name=plain`, { name: 'plain' }],
    ['blanks end the search', 'marvolt://connect?ip=%20%20&host=h&name=x', { ip: undefined }],
    ['tags split at commas', 'marvolt://connect?tags=prod,%20db,,', { tags: ['prod', 'db'] }],
    ['booleans', 'marvolt://connect?name=x&exact=1&save=true&update-on-save=0&direct=false', { exact: true, save: true, updateOnSave: false, direct: false }],
    ['direct flag', 'marvolt://connect?ip=h&user=u&direct=1', { targetMode: 'direct', direct: true }],
    ['bad mode', 'marvolt://connect?name=x&target-mode=later', 'invalid'],
    ['no secret files or variables', 'marvolt://connect?name=x&password-file=/etc/shadow&passwordFile=/x&password-env=HOME&private-key-file=/k&passphrase-file=/p', {
      passwordFile: undefined,
      passwordEnv: undefined,
      privateKeyFile: undefined,
      passphraseFile: undefined,
    }],
    ['ssh link', 'ssh://root@10.0.0.1:2222', { url: 'ssh://root@10.0.0.1:2222', targetMode: 'direct', direct: true, multi: 'error', exact: false }],
    ['ssh link with its query', 'ssh://h/?username=u&port=2200&save=1&save-as=box&auth_method=PASSWORD&password=q', {
      user: 'u',
      port: 2200,
      save: true,
      saveAs: 'box',
      authMethod: 'PASSWORD',
      password: 'q',
    }],
    ['ssh link password from the address', 'ssh://u:pw@h', { password: 'pw' }],
    ['saved mode clears direct', 'ssh://u@h?target-mode=saved', { targetMode: 'saved', direct: false }],
    ['telnet link', 'telnet://10.0.0.2', { url: 'telnet://10.0.0.2', direct: true }],
  ])('%s', (_name, url, expected) => {
    const result = parseLink(url);
    if (expected === 'noop' || expected === 'invalid') {
      expect(result.kind).toBe(expected);
      return;
    }
    expect(options(result)).toMatchObject(expected);
  });

  it('logs a link it cannot read', () => {
    const log = vi.fn();
    expect(parseLink('::nonsense', log)).toEqual({ kind: 'noop' });
    expect(log).toHaveBeenCalledWith('[CliBridge] Failed to parse deep-link URL:', expect.anything());
  });

  it('decodes standard base64 only', () => {
    expect(decodeBase64Text('5Lit5paH')).toBe('中文');
    expect(decodeBase64Text('YQ')).toBe('a');
    expect(decodeBase64Text('YQ=')).toBeNull();
    expect(decodeBase64Text('Y')).toBeNull();
    expect(decodeBase64Text('YQ-_')).toBeNull();
  });
});

const host = (fields: Partial<BridgeHost>): BridgeHost => ({
  id: fields.name ?? 'h',
  name: 'h',
  ip: '10.0.0.1',
  port: 22,
  username: 'root',
  group: '',
  tags: [],
  protocol: 'SSH',
  updatedAt: 0,
  ...fields,
});

function context(hosts: BridgeHost[], files: Record<string, string> = {}, env: Record<string, string> = {}): ResolveContext & { reads: string[] } {
  const reads: string[] = [];
  return {
    reads,
    hosts: async () => hosts,
    env: async (name) => {
      reads.push(`env:${name}`);
      return env[name] ?? null;
    },
    readFile: async (path) => {
      reads.push(`file:${path}`);
      if (!(path in files)) throw `文件不存在: ${path}`;
      return files[path];
    },
  };
}

async function resolveArgs(argv: string[], ctx: ResolveContext): Promise<Outcome> {
  return resolveConnect(options(parseCommandLine([BIN, 'connect', ...argv])), ctx);
}

describe('resolution', () => {
  const web1 = host({ id: 'w1', name: 'Web1', ip: '10.0.0.11', updatedAt: 100, lastConnectTimestamp: 5 });
  const WEB1 = host({ id: 'W1', name: 'WEB1', ip: '10.0.0.12', updatedAt: 200, lastConnectTimestamp: 1 });
  const db = host({ id: 'db', name: 'db-main', ip: '10.0.1.5', username: 'pg', group: 'prod/db', tags: ['prod', 'db'], updatedAt: 50 });
  const telnetBox = host({ id: 'sw', name: 'switch', ip: '10.0.0.11', protocol: 'TELNET' });
  const hosts = [web1, WEB1, db, telnetBox];

  it.each<[string, string[], string | { event: string; detail: Record<string, unknown> }]>([
    ['two names alike', ['--name', 'web1'], 'CLI: 匹配到多个主机(2)，请用 --multi latest|name|last-connect|pick 或 --pick N'],
    ['latest', ['--name', 'web1', '--multi', 'latest'], { event: 'open-terminal-with-host', detail: { hostId: 'W1', saveOptions: { save: false, updateOnSave: false } } }],
    ['by name', ['--name', 'web1', '--multi', 'name'], { event: 'open-terminal-with-host', detail: { hostId: 'W1' } }],
    ['last connected', ['--name', 'web1', '--multi', 'last-connect'], { event: 'open-terminal-with-host', detail: { hostId: 'w1' } }],
    ['pick 2', ['--name', 'web1', '--pick', '2'], { event: 'open-terminal-with-host', detail: { hostId: 'w1' } }],
    ['pick out of range', ['--name', 'web1', '--pick', '3'], 'CLI: --pick 超出范围（1..2）'],
    ['multi pick without pick', ['--name', 'web1', '--multi', 'pick'], 'CLI: 需要 --pick N（1..2）'],
    ['exact', ['--name', 'web1', '--exact'], 'CLI: 匹配到多个主机(2)，请加限定条件或使用 --pick/--multi'],
    ['port out of range', ['--port', '70000', '--name', 'web1'], 'CLI: 端口无效（应为 1-65535）'],
    ['no target', ['--user', 'root'], 'CLI: 缺少连接目标参数（例如 --name/--ip/--query 或 ssh://... 或 --host+--user）'],
    ['both tags required', ['--tag', 'prod', '--tag', 'db'], { event: 'open-terminal-with-host', detail: { hostId: 'db' } }],
    ['a tag nobody has', ['--tag', 'prod', '--tag', 'web'], 'CLI: 未找到匹配的主机'],
    ['group prefix', ['--group', 'prod'], { event: 'open-terminal-with-host', detail: { hostId: 'db' } }],
    ['query over name, address, user, group and tags', ['--query', 'PG'], { event: 'open-terminal-with-host', detail: { hostId: 'db' } }],
    ['profile replaces address criteria', ['--profile', 'db-main', '--ip', '1.2.3.4', '--user', 'x'], { event: 'open-terminal-with-host', detail: { hostId: 'db' } }],
    ['a positional that is no URL selects nothing', ['web1'], 'CLI: 匹配到多个主机(4)，请用 --multi latest|name|last-connect|pick 或 --pick N'],
    ['ssh URL with user and port', ['ssh://root@10.0.0.1:2222'], {
      event: 'open-terminal-with-ssh',
      detail: { title: 'SSH - root@10.0.0.1', connectionMode: 'direct', ssh: { host: '10.0.0.1', port: 2222, username: 'root' } },
    }],
    ['ssh URL without a user', ['ssh://10.0.0.1'], 'CLI: SSH URL 缺少用户名（请使用 --user 或 ssh://user@host）'],
    ['telnet URL default port', ['telnet://10.0.0.2'], {
      event: 'open-terminal-with-telnet',
      detail: { title: 'Telnet · 10.0.0.2:23', telnet: { host: '10.0.0.2', port: 23, username: '' } },
    }],
    ['not an ssh or telnet URL', ['ftp://h'], 'CLI: URL 解析失败（支持 ssh:// 或 telnet://）'],
    ['URL in saved mode finds only SSH hosts', ['--target-mode', 'saved', 'ssh://root@10.0.0.11'], { event: 'open-terminal-with-host', detail: { hostId: 'w1' } }],
    ['URL in merge mode', ['--target-mode', 'merge', 'ssh://pg@10.0.1.5'], {
      event: 'open-terminal-with-ssh',
      detail: { connectionMode: 'merge', mergeHostId: 'db', ssh: { host: '10.0.1.5', port: 22, username: 'pg' } },
    }],
    ['URL in saved mode without a match', ['--target-mode', 'saved', 'ssh://nobody@10.9.9.9'], 'CLI: 未找到匹配的已保存 SSH 主机'],
    ['direct needs address and user', ['--direct', '--ip', 'h'], 'CLI: direct 模式需要 --host/--ip 和 --user'],
    ['direct', ['--direct', '--ip', 'h', '--user', 'u'], { event: 'open-terminal-with-ssh', detail: { connectionMode: 'direct', ssh: { host: 'h', port: 22, username: 'u' } } }],
    ['merge needs address and user', ['--target-mode', 'merge', '--name', 'db-main'], 'CLI: merge 模式需要 --host/--ip 和 --user'],
    ['merge without a match', ['--target-mode', 'merge', '--ip', '1.1.1.1', '--user', 'u'], 'CLI: merge 模式未找到匹配的已保存 SSH 主机'],
    ['saved without a match', ['--target-mode', 'saved', '--name', 'nothing'], 'CLI: 未找到匹配的已保存主机'],
    ['address and user without a secret', ['--ip', '9.9.9.9', '--user', 'u'], 'CLI: 未找到匹配的主机'],
    ['address, user and a password', ['--ip', '9.9.9.9', '--user', 'u', '--password', 'pw'], {
      event: 'open-terminal-with-ssh',
      detail: { title: 'SSH · u@9.9.9.9', ssh: { host: '9.9.9.9', port: 22, username: 'u', authMethod: 'PASSWORD', password: 'pw' } },
    }],
    ['save options travel', ['--name', 'db-main', '--save', '--save-as', 'copy', '--update-on-save'], {
      event: 'open-terminal-with-host',
      detail: { hostId: 'db', saveOptions: { save: true, saveAs: 'copy', updateOnSave: true } },
    }],
  ])('%s', async (_name, argv, expected) => {
    const outcome = await resolveArgs(argv, context(hosts));
    if (typeof expected === 'string') {
      expect(outcome).toEqual({ kind: 'notice', text: expected });
      return;
    }
    expect(outcome.kind).toBe('open');
    if (outcome.kind !== 'open') return;
    expect(outcome.event).toBe(expected.event);
    expect(outcome.detail).toMatchObject(expected.detail);
    if (outcome.event === 'open-terminal-with-ssh' && !('connectionMode' in expected.detail)) expect(outcome.detail).not.toHaveProperty('connectionMode');
  });

  // The English interface shows, and a refused launch prints, the English twin.
  it.each<[string, string[], string]>([
    ['two names alike', ['--name', 'web1'], 'CLI: 2 hosts match; use --multi latest|name|last-connect|pick or --pick N'],
    ['pick out of range', ['--name', 'web1', '--pick', '3'], 'CLI: --pick is out of range (1..2)'],
    ['saved without a match', ['--target-mode', 'saved', '--name', 'nothing'], 'CLI: No matching saved host found'],
    ['port out of range', ['--port', '70000', '--name', 'web1'], 'CLI: Invalid port (must be 1-65535)'],
  ])('in English: %s', async (_name, argv, expected) => {
    await i18n.changeLanguage('en-US');
    try {
      expect(await resolveArgs(argv, context(hosts))).toEqual({ kind: 'notice', text: expected });
    } finally {
      await i18n.changeLanguage('zh-CN');
    }
  });

  it('with exactly one saved host, a positional that is no URL opens it', async () => {
    const outcome = await resolveArgs(['web1'], context([db]));
    expect(outcome).toMatchObject({ event: 'open-terminal-with-host', detail: { hostId: 'db' } });
  });

  it('reads secrets from the environment and files, and names the option and path when a read fails', async () => {
    const ctx = context([], { '/run/key': '-----BEGIN KEY-----\nabc\n', '/run/pw': '  hunter2 \n' }, { PASSPHRASE: ' pp ' });
    const ok = await resolveArgs(['--direct', '--ip', 'h', '--user', 'u', '--password-file', '/run/pw', '--private-key-file', '/run/key', '--passphrase-env', 'PASSPHRASE'], ctx);
    expect(ok).toMatchObject({ detail: { ssh: { authMethod: 'KEY', password: 'hunter2', privateKey: '-----BEGIN KEY-----\nabc', passphrase: 'pp' } } });

    const failed = await resolveArgs(['--direct', '--ip', 'h', '--user', 'u', '--password-file', '/run/missing'], ctx);
    expect(failed).toEqual({ kind: 'notice', text: 'CLI: --password-file /run/missing: 文件不存在: /run/missing' });
    expect(JSON.stringify(failed)).not.toContain('hunter2');
  });

  it('matching and choosing keep their order rules', () => {
    const a = host({ id: 'a', name: 'b', updatedAt: 1 });
    const b = host({ id: 'b', name: 'a', updatedAt: 1 });
    const c = host({ id: 'c', name: 'A', updatedAt: 2 });
    expect(matchHosts([a, b, c], { tags: [] }).map((h) => h.id)).toEqual(['c', 'a', 'b']);
    expect(chooseHost(matchHosts([a, b, c], { tags: [] }), { exact: false, multi: 'name' })).toEqual({ host: c });
    expect(chooseHost([], { exact: true, multi: 'latest' })).toEqual({ error: '未找到匹配的主机' });
  });
});

// ---- the bridge --------------------------------------------------------------------------

interface FakeCore {
  deps: BridgeDeps;
  emit(event: string, payload: unknown): void;
  pending: Array<{ argv: string[]; cwd: string }>;
  setting: string | null;
  processArgs: string[];
  startLinks: string[] | null;
  opened: Array<[string, Record<string, unknown>]>;
  notices: string[];
  asked: string[];
  answer: boolean;
  calls: string[];
  clock: number;
  /** What the page answered each later launch: null accepted, a text refused. */
  launchAnswers: Array<[unknown, unknown]>;
}

function fakeCore(hosts: BridgeHost[] = []): FakeCore {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const core: FakeCore = {
    pending: [],
    setting: null,
    processArgs: [BIN],
    startLinks: null,
    opened: [],
    notices: [],
    asked: [],
    answer: true,
    calls: [],
    clock: 1_000_000,
    launchAnswers: [],
    emit(event, payload) {
      for (const l of listeners.get(event) ?? []) l(payload);
    },
    deps: undefined as unknown as BridgeDeps,
  };
  core.deps = {
    invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
      core.calls.push(args && 'path' in args ? `${cmd}:${String(args.path)}` : cmd);
      switch (cmd) {
        case 'get_setting':
          return core.setting as T;
        case 'get_process_args':
          return { argv: core.processArgs, cwd: '/home/u' } as T;
        case 'take_pending_single_instance_args':
          return core.pending.splice(0) as T;
        case 'plugin:deep-link|get_current':
          return core.startLinks as T;
        case 'list_hosts':
          return hosts as T;
        case 'read_text_file':
          throw `文件不存在: ${String(args?.path)}`;
        case 'get_env_var':
          return null as T;
        case 'single_instance_answer':
          core.launchAnswers.push([args?.launchId, args?.refusal]);
          return null as T;
        default:
          throw new Error(`unexpected ${cmd}`);
      }
    },
    listen: async (event, handler) => {
      const set = listeners.get(event) ?? new Set();
      set.add(handler as (p: unknown) => void);
      listeners.set(event, set);
      return () => set.delete(handler as (p: unknown) => void);
    },
    storeHosts: () => hosts as unknown as Record<string, unknown>[],
    notify: (text) => core.notices.push(text),
    dispatch: (event, detail) => core.opened.push([event, detail]),
    confirmLink: async (_target, url) => {
      core.asked.push(url);
      return core.answer;
    },
    now: () => core.clock,
    log: () => {},
  };
  return core;
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('bridge', () => {
  const box = host({ id: 'box', name: 'box', ip: '127.0.0.1', port: 2222, username: 'u' });

  it('opens the same request arriving as the own launch and through the queue once', async () => {
    const core = fakeCore([box]);
    core.processArgs = [BIN, 'connect', '--name', 'box'];
    core.pending = [{ argv: ['/other/marvolt', 'connect', '--name', 'box'], cwd: '/tmp' }];
    const bridge = new CliBridgeController(core.deps);
    await bridge.start();
    await settle();
    expect(core.opened).toEqual([['open-terminal-with-host', { hostId: 'box', saveOptions: { save: false, updateOnSave: false, saveAs: undefined } }]]);
    // The same request again after the window: opened again.
    core.clock += 1500;
    core.emit('single-instance', { argv: [BIN, 'connect', '--name', 'box'], cwd: '/' });
    await settle();
    expect(core.opened).toHaveLength(2);
  });

  it('asks before a link opens anything, and takes a link launch once, as the link', async () => {
    const core = fakeCore([box]);
    const bridge = new CliBridgeController(core.deps);
    await bridge.start();
    const link = 'ssh://u@127.0.0.1:2222';
    core.emit('single-instance', { argv: [BIN, link], cwd: '/' });
    core.emit('deep-link://new-url', [link]);
    await settle();
    expect(core.asked).toEqual([link]);
    expect(core.opened).toHaveLength(1);
    expect(core.opened[0][0]).toBe('open-terminal-with-ssh');

    core.answer = false;
    core.clock += 5000;
    core.emit('deep-link://new-url', [link]);
    await settle();
    expect(core.asked).toHaveLength(2);
    expect(core.opened).toHaveLength(1);
  });

  it('a link naming a password file or variable reads neither', async () => {
    const core = fakeCore([box]);
    const bridge = new CliBridgeController(core.deps);
    await bridge.start();
    core.emit('deep-link://new-url', ['marvolt://connect?ip=127.0.0.1&user=u&password-file=/etc/shadow&password-env=HOME&auth-method=PASSWORD']);
    await settle();
    expect(core.calls.filter((c) => c.startsWith('read_text_file') || c.startsWith('get_env_var'))).toEqual([]);
    expect(core.asked).toHaveLength(1);
  });

  it('while switched off takes nothing, and switching on replays nothing', async () => {
    const core = fakeCore([box]);
    core.setting = 'false';
    core.processArgs = [BIN, 'connect', '--name', 'box'];
    core.startLinks = ['ssh://u@127.0.0.1:2222'];
    const bridge = new CliBridgeController(core.deps);
    await bridge.start();
    core.emit('single-instance', { argv: [BIN, 'connect', '--name', 'box'], cwd: '/' });
    core.pending.push({ argv: [BIN, 'connect', '--name', 'box'], cwd: '/' });
    await settle();
    expect(core.calls).not.toContain('get_process_args');

    await bridge.setEnabled(true);
    await settle();
    expect(core.opened).toEqual([]);
    expect(core.asked).toEqual([]);
    expect(core.pending).toEqual([]);

    core.emit('single-instance', { argv: [BIN, 'connect', '--name', 'box'], cwd: '/' });
    await settle();
    expect(core.opened).toHaveLength(1);

    // Off and on again: the own launch is not evaluated a second time.
    await bridge.setEnabled(false);
    core.processArgs = [BIN, 'connect', '--name', 'box', '--exact'];
    await bridge.setEnabled(true);
    await settle();
    expect(core.opened).toHaveLength(1);
    expect(core.calls.filter((c) => c === 'get_process_args')).toHaveLength(0);
  });

  it('empties the native queue after each announced launch, so a reloaded page takes none of them again', async () => {
    const core = fakeCore([box]);
    const bridge = new CliBridgeController(core.deps);
    await bridge.start();
    const launch = { argv: [BIN, 'connect', '--name', 'box'], cwd: '/' };
    core.pending.push(launch);
    core.emit('single-instance', launch);
    await settle();
    expect(core.opened).toHaveLength(1);
    expect(core.pending).toEqual([]);
    bridge.dispose();
    const reloaded = new CliBridgeController(core.deps);
    await reloaded.start();
    await settle();
    expect(core.opened).toHaveLength(1);
  });

  it('a failed secret read ends only its request', async () => {
    const core = fakeCore([box]);
    const bridge = new CliBridgeController(core.deps);
    await bridge.start();
    core.emit('single-instance', { argv: [BIN, 'connect', '--ip', 'h', '--user', 'u', '--direct', '--password-file', '/nope'], cwd: '/' });
    core.emit('single-instance', { argv: [BIN, 'connect', '--name', 'box'], cwd: '/' });
    await settle();
    expect(core.notices).toEqual(['CLI: --password-file /nope: 文件不存在: /nope']);
    expect(core.opened.map(([e]) => e)).toEqual(['open-terminal-with-host']);
  });

  it('a later launch uses the secrets it read itself, never the variables or files of this process', async () => {
    const core = fakeCore([box]);
    const bridge = new CliBridgeController(core.deps);
    await bridge.start();
    const direct = [BIN, 'connect', '--ip', 'h', '--user', 'u', '--direct'];
    core.emit('single-instance', { argv: [...direct, '--password-env', 'PW', '--private-key-file', 'k'], cwd: '/w', env: { PW: ' s3cret ' }, files: { k: 'KEY' } });
    await settle();
    expect(core.opened).toEqual([['open-terminal-with-ssh', expect.objectContaining({ ssh: expect.objectContaining({ password: 's3cret', privateKey: 'KEY' }) })]]);
    // A name it did not hand over is unknown here too (an older launching copy sends none:
    // then the running copy reads them as before).
    core.emit('single-instance', { argv: [...direct, '--password-file', 'other'], cwd: '/w', env: {}, files: {} });
    await settle();
    expect(core.notices).toEqual(['CLI: --password-file other: the launching command did not read this file']);
    expect(core.calls.filter((c) => c.startsWith('read_text_file') || c.startsWith('get_env_var'))).toEqual([]);
  });

  it('answers each later launch: refused with the notice it shows, accepted once it opens or asks', async () => {
    const link = 'ssh://u@127.0.0.1:2222';
    // [launch, answer]: 'notice' stands for the notice that launch made the page show.
    const cases: Array<[string, { argv: string[]; launchId?: number; linkFirst?: boolean }, 'notice' | null | 'none']> = [
      ['a saved host opens', { argv: [BIN, 'connect', '--name', 'box'], launchId: 1 }, null],
      ['no such host', { argv: [BIN, 'connect', '--name', 'nosuch', '--target-mode', 'saved'], launchId: 2 }, 'notice'],
      ['a port out of range', { argv: [BIN, 'connect', '--ip', 'h', '--user', 'u', '--port', '70000'], launchId: 3 }, 'notice'],
      ['an option the parser refuses', { argv: [BIN, 'connect', '--target-mode', 'sideways'], launchId: 4 }, 'notice'],
      ['a link is put to the user', { argv: [BIN, link], launchId: 5, linkFirst: true }, null],
      ['a link the launch brought before the link event', { argv: [BIN, 'ssh://v@127.0.0.1:2222'], launchId: 6 }, null],
      ['a link that cannot be read', { argv: [BIN, 'marvolt://connect?port=abc'], launchId: 7, linkFirst: true }, 'notice'],
      ['a launch without a number (an older core) gets no answer', { argv: [BIN, 'connect', '--name', 'nosuch'] }, 'none'],
    ];
    for (const [name, launch, expected] of cases) {
      const core = fakeCore([box]);
      core.answer = false;
      const bridge = new CliBridgeController(core.deps);
      await bridge.start();
      const payload = { argv: launch.argv, cwd: '/', launchId: launch.launchId };
      if (launch.linkFirst) core.emit('deep-link://new-url', [launch.argv[1]]);
      core.emit('single-instance', payload);
      if (!launch.linkFirst && launch.argv.length === 2) core.emit('deep-link://new-url', [launch.argv[1]]);
      await settle();
      await settle();
      if (expected === 'none') {
        expect(core.launchAnswers, name).toEqual([]);
        continue;
      }
      const answer = expected === 'notice' ? core.notices[0] : null;
      if (expected === 'notice') expect(answer, name).toMatch(/^CLI: /);
      expect(core.launchAnswers, name).toEqual([[launch.launchId, answer]]);
      // The same launch again inside the repeat window gets the same answer, nothing runs twice.
      core.emit('single-instance', { ...payload, launchId: 100 });
      await settle();
      expect(core.launchAnswers.slice(1), name).toEqual([[100, answer]]);
      expect(core.notices.length, name).toBe(expected === 'notice' ? 1 : 0);
      expect(core.opened.length + core.asked.length, name).toBeLessThanOrEqual(1);
      bridge.dispose();
    }
  });

  it('lets go of launches that waited while it was switched off', async () => {
    const core = fakeCore([box]);
    const bridge = new CliBridgeController(core.deps);
    await bridge.start();
    await bridge.setEnabled(false);
    core.pending = [{ argv: [BIN, 'connect', '--name', 'box'], cwd: '/', launchId: 4 } as never];
    await bridge.setEnabled(true);
    await settle();
    expect(core.opened).toEqual([]);
    expect(core.launchAnswers).toEqual([[4, null]]);
  });

  it('falls back to list_hosts while the store holds none', async () => {
    const core = fakeCore([]);
    core.deps.invoke = (async (cmd: string) => {
      if (cmd === 'list_hosts') return [{ id: 'x', name: 'web1', ip: 'h', port: 22, username: 'u', group_path: 'a/b', tags: [], updated_at: '2026-01-01T00:00:00Z' }];
      if (cmd === 'get_process_args') return { argv: [BIN, 'connect', '--group', 'a'], cwd: '/' };
      return null;
    }) as BridgeDeps['invoke'];
    const bridge = new CliBridgeController(core.deps);
    await bridge.start();
    await settle();
    expect(core.opened).toEqual([['open-terminal-with-host', expect.objectContaining({ hostId: 'x' })]]);
  });
});
