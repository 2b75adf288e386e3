import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SyncData } from './bundle';
import { FakeStore } from './testing/fakeStore';

const core = vi.hoisted(() => ({ store: null as unknown as { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> } }));
vi.mock('../../lib/bridge', () => ({ invoke: (cmd: string, args?: Record<string, unknown>) => core.store.invoke(cmd, args) }));

const { compareData, getUnifiedData, restore, totals, credentialFingerprint } = await import('./syncRestoreService');

let store: FakeStore;
beforeEach(() => {
  store = new FakeStore();
  core.store = store;
});

const empty = (): SyncData => ({ hosts: [], hostOrder: [], tags: [], groups: [], snippets: [], snippetGroups: [], notes: [], noteGroups: [], credentials: [] });
const data = (over: Partial<SyncData>): SyncData => ({ ...empty(), ...over });

const localHost = (over: Record<string, unknown> = {}) => ({
  id: 'h-local', name: 'web', protocol: 'SSH', ip: '10.0.0.1', port: 22, username: 'root', authMethod: 'PASSWORD',
  password: 'local secret', privateKey: null, group: 'prod', tags: ['a'], description: 'kept', osType: 'linux',
  sessionLog: { mode: 'all', logDir: '/logs', autoFilename: false }, ...over,
});

describe('unifying a backup', () => {
  it('takes a snapshot, an older bundle, and refuses anything else', () => {
    const snap = getUnifiedData({ isLegacy: false, snapshot: { data: { hosts: [{ name: 'a' }], hostGroups: [{ path: 'g' }], groups: [{ path: 'x' }], hostOrder: ['1', 2] } } } as never);
    expect(snap.groups).toEqual([{ path: 'g' }]);
    expect(snap.hostOrder).toEqual(['1']);
    expect(snap.tags).toEqual([]);
    const legacy = getUnifiedData({ isLegacy: true, legacyData: { hosts: [{ name: 'h' }], commands: [{ id: 's' }], commandGroups: [{ id: 'g' }], certificates: [1], forwards: [2] } } as never);
    expect(legacy.snippets).toEqual([{ id: 's' }]);
    expect(legacy.snippetGroups).toEqual([{ id: 'g' }]);
    expect(legacy.credentials).toEqual([]);
    expect(() => getUnifiedData({ isLegacy: false } as never)).toThrow('无效的解密结果');
    expect(() => getUnifiedData(null)).toThrow('无效的解密结果');
  });
});

describe('restore', () => {
  it('merges twice: the second time everything is skipped', async () => {
    const backup = data({
      hosts: [{ id: 'h1', name: 'db', ip: '10.0.0.2', password: 'p' }],
      groups: [{ path: 'prod', parentPath: null }],
      snippets: [{ id: 's1', name: 'ls', content: 'ls -la' }],
      snippetGroups: [{ id: 'sg', name: 'tools' }],
      notes: [{ id: 'n1', title: 'note', content: 'x' }],
      noteGroups: [{ id: 'ng', name: 'work' }],
      credentials: [{ id: 'c1', name: 'deploy', credentialType: 'PASSWORD', password: 'pw' }],
    });
    const first = await restore(backup, 'merge');
    expect(totals(first)).toEqual({ added: 7, updated: 0, skipped: 0, failed: 0 });
    expect(first.errors).toEqual([]);
    expect(await compareData(backup, 'merge')).toMatchObject({ hosts: { toAdd: 0, unchanged: 1 }, credentials: { toAdd: 0, unchanged: 1 } });
    store.calls.length = 0;
    const second = await restore(backup, 'merge');
    expect(totals(second)).toEqual({ added: 0, updated: 0, skipped: 7, failed: 0 });
    expect(store.writes().filter(([c]) => c !== 'set_setting')).toEqual([]);
  });

  it('replaces a host known by name and address, keeping its id and every field the backup lacks', async () => {
    store.hosts = [localHost()];
    const backup = data({
      hosts: [{ id: 'h-other', name: 'web', ipAddress: '10.0.0.1', private_key: 'KEY', connectionType: 1, session_log: { mode: 'printable', logDir: null, autoFilename: true } }],
    });
    expect((await compareData(backup, 'replace')).hosts).toEqual({ toAdd: 0, toUpdate: 1, unchanged: 0 });
    expect((await compareData(backup, 'merge')).hosts).toEqual({ toAdd: 0, toUpdate: 0, unchanged: 1 });
    const result = await restore(backup, 'replace');
    expect(result.hosts).toEqual({ added: 0, updated: 1, skipped: 0, failed: 0 });
    const update = store.calls.find(([c]) => c === 'update_host')![1]!;
    expect(update.id).toBe('h-local');
    expect(update.updates).toEqual({
      name: 'web', ip: '10.0.0.1', private_key: 'KEY', session_log: { mode: 'printable', logDir: null, autoFilename: true }, auth_method: 'KEY',
    });
    expect(store.hosts).toHaveLength(1);
    expect(store.hosts[0]).toMatchObject({ id: 'h-local', password: 'local secret', description: 'kept', group: 'prod', tags: ['a'], privateKey: 'KEY', authMethod: 'KEY' });
  });

  it('creates hosts with the defaults of older bundles, their groups and credentials mapped', async () => {
    const backup = data({
      groups: [{ id: 'g-1', name: 'legacy group' }],
      credentials: [{ id: 'c-backup', name: ' Deploy ', credentialType: 'key', privateKey: 'K' }],
      hosts: [
        { name: 'a', ipAddress: '1.1.1.1', groupId: 'g-1', credentialId: 'c-backup', remark: 'r' },
        { name: 'b', groupId: '3f2504e0-4f89-11d3-9a0c-0305e82c3301' },
        { name: 'c', groupId: '' },
        { name: 'd', groupId: 'custom' },
      ],
    });
    store.credentials = [{ id: 'c-local', name: 'deploy', credentialType: 'KEY', username: null, privateKey: 'K', passphrase: null, certificate: null, password: null }];
    const result = await restore(backup, 'merge');
    expect(result.credentials).toEqual({ added: 0, updated: 0, skipped: 1, failed: 0 });
    const created = store.calls.filter(([c]) => c === 'create_host').map(([, a]) => a!.input as Record<string, unknown>);
    expect(created.map((h) => h.group)).toEqual(['legacy group', 'default', 'default', 'custom']);
    expect(created[0]).toMatchObject({
      ip: '1.1.1.1', port: 22, protocol: 'SSH', authMethod: 'PASSWORD', description: 'r', osType: 'linux', encoding: 'UTF-8',
      credentialId: 'c-local', keepalive: { enabled: false, intervalSecs: 60, maxCount: 3 }, timeout: { connectTimeoutSecs: 30, authTimeoutSecs: 30 },
      sessionLog: { mode: 'disabled', logDir: null, autoFilename: true }, x11Forward: { enabled: false, trusted: false },
      localCommands: { preConnect: null, postConnect: null, preDisconnect: null }, password: null, tags: [],
    });
    expect(store.groups).toEqual([{ path: 'legacy group', parent_path: null }]);
  });

  it('matches credentials by fingerprint; replace clears a secret only where the backup carries the key', async () => {
    store.credentials = [{ id: 'local', name: 'Deploy', credentialType: 'PASSWORD', username: 'Root', privateKey: null, passphrase: null, certificate: null, password: 'pw', description: 'd' }];
    const same = { name: ' deploy ', credentialType: 'password', username: 'root ', password: 'pw' };
    expect(credentialFingerprint(same)).toBe(credentialFingerprint(store.credentials[0]));
    expect(credentialFingerprint({ credentialType: 'PASSWORD' })).toBe('');
    expect((await restore(data({ credentials: [same] }), 'merge')).credentials).toEqual({ added: 0, updated: 0, skipped: 1, failed: 0 });
    expect((await restore(data({ credentials: [same] }), 'replace')).credentials).toEqual({ added: 0, updated: 1, skipped: 0, failed: 0 });
    // The backup's name and user name (trimmed) are laid over; what it lacks stays.
    expect(store.credentials[0]).toMatchObject({ name: 'deploy', username: 'root', password: 'pw', description: 'd' });

    await restore(data({ credentials: [{ id: 'local', password: '' }] }), 'replace');
    expect(store.credentials[0].password).toBeNull();
    expect(store.credentials[0]).toMatchObject({ name: 'deploy', description: 'd', username: 'root' });
    const unmatched = await restore(data({ credentials: [{ name: 'new one', username: '  ', credentialType: 'KEY' }] }), 'merge');
    expect(unmatched.credentials.added).toBe(1);
    const input = store.calls.filter(([c]) => c === 'create_credential').at(-1)![1]!.input as Record<string, unknown>;
    expect(input).toEqual({ name: 'new one', credentialType: 'KEY', privateKey: null, passphrase: null, certificate: null, password: null, description: null, syncEnabled: true });
  });

  it('restores snippets and notes into groups that exist, and titles untitled notes', async () => {
    store.snippetGroups = [{ id: 'sg-local', name: 'x' }];
    store.noteGroups = [{ id: 'ng-local', name: 'y' }];
    const result = await restore(
      data({
        snippets: [{ id: 's1', name: 'a', code: 'echo', groupId: 'missing', codeParams: [{ n: 1 }] }, { id: 's2', name: 'b', groupId: 'sg-local' }],
        notes: [
          { id: 'n1', plain_text: '# Heading here\nbody', group_id: 'gone' },
          { id: 'n2', content: 'x', groupId: 'ng-local', title: 'kept' },
          { id: 'n3', plainText: '', groupId: '' },
        ],
      }),
      'merge',
    );
    expect(result.snippets.added).toBe(2);
    expect(result.notes.added).toBe(3);
    expect(store.snippets.map((s) => [s.groupId, s.content, s.params])).toEqual([['0', 'echo', [{ n: 1 }]], ['sg-local', '', []]]);
    expect(store.notes.map((n) => [n.title, n.groupId, n.syncStatus])).toEqual([['Heading here', 'default', 0], ['kept', 'ng-local', 0], ['未命名笔记', '', 0]]);
  });

  it('replaces a snippet with the backup laid over the local one', async () => {
    store.snippets = [{ id: 's1', name: 'old', content: 'ls', description: 'local desc', groupId: '0', tags: ['t'], params: [], syncStatus: 2, version: 5, createdAt: 'c', updatedAt: 'u' }];
    await restore(data({ snippets: [{ id: 's1', content: 'ls -la' }] }), 'replace');
    expect(store.snippets[0]).toEqual({ id: 's1', name: 'old', content: 'ls -la', description: 'local desc', groupId: '0', tags: ['t'], params: [], syncStatus: 2, version: 5, createdAt: 'c', updatedAt: 'u' });
  });

  it('keeps every local host in the order, after the backup order of the hosts it names', async () => {
    store.hosts = [localHost({ id: 'L1', name: 'one', ip: '1' }), localHost({ id: 'L2', name: 'two', ip: '2' })];
    await restore(
      data({
        hosts: [{ id: 'B1', name: 'one', ip: '1' }, { id: 'B3', name: 'three', ip: '3' }],
        hostOrder: ['B3', 'nobody', 'B1', 'B3'],
      }),
      'merge',
    );
    const created = store.hosts.find((h) => h.name === 'three')!;
    expect(JSON.parse(store.settings.hosts_order)).toEqual([created.id, 'L1', 'L2']);
  });

  it('never sends an element it cannot identify, counts it failed and leaves it out of the preview', async () => {
    // Whatever a decrypted bundle holds: the lists' elements are any JSON values.
    const backup = data({
      hosts: [{ name: 'ok', ip: '1' }, { ip: '2' }, { name: 5 }, 'text', null, [1], { name: 'x', ip: 7 }] as never,
      groups: [{ path: 'p' }, { path: 3 }, {}, { name: 'n' }],
      snippets: [{ id: 's' }, { name: 'no id' }, { id: '' }],
      notes: [{ id: 1 }],
      noteGroups: [false] as never,
      snippetGroups: [{ id: 'g' }, { id: null }],
      credentials: [{ name: 'c' }, { id: 9 }],
    });
    const preview = await compareData(backup, 'merge');
    expect(Object.fromEntries(Object.entries(preview).map(([k, v]) => [k, v.toAdd]))).toEqual({
      groups: 2, snippetGroups: 1, noteGroups: 0, credentials: 1, hosts: 1, snippets: 1, notes: 0,
    });
    const result = await restore(backup, 'merge');
    expect(totals(result)).toEqual({ added: 6, updated: 0, skipped: 0, failed: 14 });
    expect(result.errors).toContain('主机 "未知" 恢复失败: 备份中的条目无效');
    expect(result.errors).toContain('分组 "3" 恢复失败: 备份中的条目无效');
    expect(result.errors).toContain('笔记恢复失败: 备份中的条目无效');
    for (const [, args] of store.writes()) {
      const sent = (args?.input ?? args?.item ?? args?.note ?? args?.group) as Record<string, unknown> | undefined;
      if (sent && 'name' in sent && args?.input && 'protocol' in sent) expect(typeof sent.name).toBe('string');
    }
  });

  it('reports a failed item and goes on; a failure outside the items ends with the stage error', async () => {
    const stages: string[] = [];
    store.extra = {};
    const result = await restore(data({ hosts: [{ name: 'a', ip: '1', id: 5 }, { name: 'b', ip: '2' }] }), 'merge', (s) => stages.push(s));
    expect(result.hosts.added).toBe(2);
    expect(stages).toEqual(['preparing', 'groups', 'snippetGroups', 'noteGroups', 'hosts', 'snippets', 'notes', 'done']);

    const broken = new FakeStore();
    core.store = { invoke: (cmd, args) => (cmd === 'list_snippets' ? Promise.reject(new Error('db gone')) : broken.invoke(cmd, args)) };
    stages.length = 0;
    const failed = await restore(data({ hosts: [{ name: 'a', ip: '1' }] }), 'merge', (s) => stages.push(s));
    expect(failed.hosts.added).toBe(1);
    expect(stages.at(-1)).toBe('error');
    expect(failed.errors).toEqual(['恢复过程出错: db gone']);
  });
});
