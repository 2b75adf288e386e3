import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  autoStartSavedTunnels,
  endpointLine,
  exposedAddressOf,
  formatBytes,
  loadSavedTunnels,
  newDesktopTunnelId,
  removeSavedTunnel,
  replaceHostTunnels,
  upsertSavedTunnel,
  type SavedTunnel,
} from './model';

const settings = new Map<string, string>();
const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
let running: Array<{ id: string }> = [];
let failCreate = new Set<string>();
let failList = false;

vi.mock('../../lib/bridge', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    if (cmd === 'get_setting') return settings.get(args.key as string) ?? null;
    if (cmd === 'set_setting') return void settings.set(args.key as string, args.value as string);
    if (cmd === 'tunnel_list') {
      if (failList) throw 'SSH 会话不存在';
      return running;
    }
    if (cmd === 'tunnel_create') {
      const id = (args.config as { id: string }).id;
      if (failCreate.has(id)) throw `隧道已存在: ${id}`;
      return {};
    }
    throw new Error(`unexpected ${cmd}`);
  }),
}));

const rec = (over: Partial<SavedTunnel>): SavedTunnel => ({
  id: 'a',
  hostId: 'h1',
  name: '',
  tunnel_type: 'local',
  local_host: '127.0.0.1',
  local_port: 8080,
  remote_host: 'db',
  remote_port: 3306,
  autoStartOnTerminalOpen: false,
  ...over,
});

beforeEach(() => {
  settings.clear();
  calls.length = 0;
  running = [];
  failCreate = new Set();
  failList = false;
});

describe('saved tunnels', () => {
  it('reads whatever is stored as a normalised list, dropping records without id or host', async () => {
    const cases: Array<[string | null, SavedTunnel[]]> = [
      [null, []],
      ['not json', []],
      ['{"id":"a"}', []],
      [
        JSON.stringify([
          { id: 'a', hostId: 'h1', tunnel_type: 'dynamic', local_port: 1080 },
          { id: '', hostId: 'h1' },
          { id: 'b' },
          'text',
          null,
          { id: 'c', hostId: 'h2', name: 'n', tunnel_type: 'weird', local_host: '0.0.0.0', local_port: '80', remote_host: 5, autoStartOnTerminalOpen: 'yes' },
        ]),
        [
          rec({ id: 'a', tunnel_type: 'dynamic', local_port: 1080, remote_host: '', remote_port: 0 }),
          rec({ id: 'c', hostId: 'h2', name: 'n', tunnel_type: 'weird', local_host: '0.0.0.0', local_port: 0, remote_host: '', remote_port: 0 }),
        ],
      ],
    ];
    for (const [stored, expected] of cases) {
      settings.clear();
      if (stored !== null) settings.set('tunnels_saved_v1', stored);
      expect(await loadSavedTunnels()).toEqual(expected);
    }
  });

  it('replaces a record in place, appends a new one, and writes one host after the others', () => {
    const list = [rec({ id: 'a' }), rec({ id: 'b', hostId: 'h2' }), rec({ id: 'c' })];
    expect(upsertSavedTunnel(list, rec({ id: 'b', hostId: 'h2', name: 'x' })).map((t) => t.name)).toEqual(['', 'x', '']);
    expect(upsertSavedTunnel(list, rec({ id: 'd' })).map((t) => t.id)).toEqual(['a', 'b', 'c', 'd']);
    expect(removeSavedTunnel(list, 'a').map((t) => t.id)).toEqual(['b', 'c']);
    expect(replaceHostTunnels(list, 'h1', [rec({ id: 'c' })]).map((t) => t.id)).toEqual(['b', 'c']);
  });

  it('starts the flagged tunnels of the host that are not running, in order, and ignores refusals', async () => {
    settings.set(
      'tunnels_saved_v1',
      JSON.stringify([
        rec({ id: 'off' }),
        rec({ id: 'refused', autoStartOnTerminalOpen: true }),
        rec({ id: 'other-host', hostId: 'h2', autoStartOnTerminalOpen: true }),
        rec({ id: 'running', autoStartOnTerminalOpen: true }),
        rec({ id: 'odd', tunnel_type: 'weird', name: '', autoStartOnTerminalOpen: true }),
      ]),
    );
    running = [{ id: 'running' }];
    failCreate = new Set(['refused']);
    await autoStartSavedTunnels('h1', 's9');
    const created = calls.filter((c) => c.cmd === 'tunnel_create').map((c) => c.args.config);
    // Sent as stored: an unknown type and an empty name are the native side's to judge.
    expect(created).toEqual([
      { id: 'refused', session_id: 's9', tunnel_type: 'local', local_host: '127.0.0.1', local_port: 8080, remote_host: 'db', remote_port: 3306, name: '' },
      { id: 'odd', session_id: 's9', tunnel_type: 'weird', local_host: '127.0.0.1', local_port: 8080, remote_host: 'db', remote_port: 3306, name: '' },
    ]);

    // A failed tunnel_list counts as nothing running.
    calls.length = 0;
    failList = true;
    await autoStartSavedTunnels('h1', 's9');
    expect(calls.filter((c) => c.cmd === 'tunnel_create')).toHaveLength(3);
    // Nothing flagged: not even the list is asked for.
    calls.length = 0;
    await autoStartSavedTunnels('h3', 's9');
    expect(calls.map((c) => c.cmd)).toEqual(['get_setting']);
  });
});

describe('shared rules', () => {
  it('makes desktop ids of the time and four base-36 characters', () => {
    expect(newDesktopTunnelId(1700000000000, () => 0.999)).toBe('tunnel-1700000000000-zzzz');
    expect(newDesktopTunnelId()).toMatch(/^tunnel-\d+-[0-9a-z]{4}$/);
  });

  it('writes endpoints and sizes as the cards show them', () => {
    const t = { local_host: '127.0.0.1', local_port: 8080, remote_host: 'db', remote_port: 3306 };
    expect(endpointLine({ ...t, tunnel_type: 'local' })).toBe('127.0.0.1:8080 → db:3306');
    expect(endpointLine({ ...t, tunnel_type: 'remote' })).toBe('db:3306 → 127.0.0.1:8080');
    expect(endpointLine({ ...t, tunnel_type: 'dynamic' })).toBe('SOCKS5 @ 127.0.0.1:8080');
    expect(endpointLine({ ...t, tunnel_type: 'http' })).toBe('HTTP @ 127.0.0.1:8080');
    const sizes: Array<[number, string]> = [
      [0, '0 B'],
      [1023, '1023 B'],
      [1024, '1.0 KB'],
      [1536, '1.5 KB'],
      [1024 ** 2, '1.0 MB'],
      [5 * 1024 ** 3, '5.0 GB'],
    ];
    for (const [n, text] of sizes) expect(formatBytes(n)).toBe(text);
  });

  it('names the addresses that other machines can reach', () => {
    const at = (tunnel_type: string, local_host: string, remote_host = '') =>
      exposedAddressOf({ tunnel_type, local_host, local_port: 1080, remote_host, remote_port: 9000 });
    const cases: Array<[string | null, string, string, string?]> = [
      [null, 'dynamic', ''],
      [null, 'dynamic', '127.0.0.1'],
      [null, 'http', '127.8.9.1'],
      [null, 'local', 'localhost'],
      [null, 'local', '::1'],
      [null, 'local', '[::1]'],
      ['0.0.0.0:1080', 'dynamic', '0.0.0.0'],
      ['192.168.1.5:1080', 'http', '192.168.1.5'],
      ['[::]:1080', 'local', '[::]'],
      [null, 'remote', '0.0.0.0', '127.0.0.1'],
      ['0.0.0.0:9000', 'remote', '127.0.0.1', '0.0.0.0'],
      ['*:9000', 'remote', '127.0.0.1', ''],
    ];
    for (const [expected, type, local, remote] of cases) expect(at(type, local, remote)).toBe(expected);
  });
});
