import { describe, expect, it } from 'vitest';
import { normalizeHost } from '../../store/hostNormalize';
import {
  batchConnectPlan,
  buildGroupTree,
  cloneName,
  filterHosts,
  lastConnect,
  maskAddress,
  maskUsername,
  moveInOrder,
  normalizeGroupOrder,
  reconcileOrder,
} from './hostListLogic';

const host = (id: string, fields: Record<string, unknown> = {}) =>
  normalizeHost({ id, name: id, ip: '10.0.0.1', protocol: 'SSH', tags: [], group: '', ...fields });

describe('host filters', () => {
  const hosts = [
    host('Web-1', { ip: 'web.example.com', tags: ['Prod'], group: 'prod/web' }),
    host('db', { ip: '10.0.0.9', tags: ['dev'], group: 'prod', protocol: 'TELNET' }),
    host('edge', { ip: 'EDGE.local', group: 'production' }),
  ];
  it.each([
    [{ search: 'web' }, ['Web-1']],
    [{ search: 'prod' }, ['Web-1']], // tag, ignoring case
    [{ search: 'edge' }, ['edge']], // name ignoring case; the address compares exactly
    [{ search: 'EDGE.l' }, ['edge']],
    [{ group: 'prod' }, ['Web-1', 'db']], // not "production"
    [{ tag: 'dev' }, ['db']],
    [{ protocol: 'TELNET' }, ['db']],
  ])('%o', (filters, names) => {
    const result = filterHosts(hosts, { search: '', group: null, tag: null, protocol: 'ALL', ...filters } as never);
    expect(result.map((h) => h.name)).toEqual(names);
  });
});

describe('order', () => {
  it('puts new hosts in front and drops vanished ones', () => {
    expect(reconcileOrder(['b', 'gone', 'a', 'b'], [host('a'), host('new'), host('b')])).toEqual(['new', 'b', 'a']);
  });
  it('moves a host to the target position', () => {
    expect(moveInOrder(['a', 'b', 'c'], 'a', 'c')).toEqual(['b', 'c', 'a']);
    expect(moveInOrder(['a', 'b', 'c'], 'c', 'a')).toEqual(['c', 'a', 'b']);
  });
});

describe('group tree', () => {
  it('builds every prefix, counts hosts below a node and sorts by the saved order', () => {
    const tree = buildGroupTree(['a/x', 'b'], [host('h1', { group: 'a/x/deep' }), host('h2', { group: 'a' })], ['b']);
    expect(tree.map((n) => n.fullPath)).toEqual(['b', 'a']);
    const a = tree[1];
    expect(a.totalCount).toBe(2);
    expect(a.children[0]).toMatchObject({ fullPath: 'a/x', totalCount: 1 });
    expect(a.children[0].children[0].fullPath).toBe('a/x/deep');
  });
});

describe('clone names', () => {
  it.each([
    ['web', [], 'web (Copy)'],
    ['web', ['web (Copy)'], 'web (Copy 2)'],
    ['web (Copy)', ['web (Copy)'], 'web (Copy 2)'],
    ['web (Copy)', ['web (Copy 2)'], 'web (Copy 3)'],
    ['web (Copy 4)', [], 'web (Copy 5)'],
  ])('%s with %o taken -> %s', (name, taken, expected) => {
    expect(cloneName(name, 'Copy', [name, ...taken])).toBe(expected);
  });
  it('uses the localised word', () => {
    expect(cloneName('库', '副本', ['库'])).toBe('库 (副本)');
  });
});

describe('privacy masks', () => {
  it.each([
    ['10.1.2.3', '10.***.***.**'],
    ['fe80::1', 'fe80:****:****:****'],
    ['app.example.com', '****.example.com'],
    ['localhost', '****'],
  ])('address %s -> %s', (input, expected) => expect(maskAddress(input)).toBe(expected));
  it.each([
    ['root', 'r**t'],
    ['ab', '**'],
    ['a', '*'],
    ['', ''],
  ])('user %s -> %s', (input, expected) => expect(maskUsername(input)).toBe(expected));
});

describe('list details', () => {
  const now = 1_000_000_000_000;
  it.each([
    [null, 'hosts.lastConnect.never', undefined],
    [now - 30_000, 'hosts.lastConnect.justNow', undefined],
    [now - 59 * 60_000, 'hosts.lastConnect.minutes', { minutes: 59 }],
    [now - 23 * 3_600_000 - 1, 'hosts.lastConnect.hours', { hours: 23 }],
    [now - 49 * 3_600_000, 'hosts.lastConnect.days', { days: 2 }],
  ])('last connection %s', (timestamp, key, values) => {
    expect(lastConnect(timestamp, now)).toEqual(values ? { key, values } : { key });
  });

  it('connects SSH, RDP, VNC and serial hosts and skips Telnet', () => {
    expect(batchConnectPlan([host('t', { protocol: 'TELNET' })]).hosts).toEqual([]);
    const plan = batchConnectPlan([host('a'), host('b', { protocol: 'SERIAL' }), host('c', { protocol: 'TELNET' }), host('d')]);
    expect(plan.hosts.map((h) => h.id)).toEqual(['a', 'b', 'd']);
    expect(plan.summary).toBe('SSH: 2, Serial: 1');
  });
});

describe('group order', () => {
  it.each<[string, string[], string[], string[]]>([
    ['nothing saved: every path, sorted, parents first', [], ['b/x', 'a', 'b'], ['a', 'b', 'b/x']],
    ['saved paths first, vanished ones dropped, the rest after', ['b', 'gone', 'a/z'], ['a', 'a/z', 'b', 'c'], ['b', 'a', 'a/z', 'c']],
    ['a saved child brings its parent before it', ['p/c'], ['p', 'p/c', 'q'], ['p', 'p/c', 'q']],
    ['an order already complete stays as it is', ['q', 'p', 'p/c'], ['p', 'p/c', 'q'], ['q', 'p', 'p/c']],
  ])('%s', (_name, saved, existing, expected) => {
    expect(normalizeGroupOrder(saved, existing)).toEqual(expected);
  });
});
