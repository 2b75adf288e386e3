import { afterEach, describe, expect, it, vi } from 'vitest';
import { actOn, quickOpenShortcutLabel } from './QuickOpen';
import { buildIndex, matchScore, normalize, pushRecent, rankEntries, readRecent, RECENT_KEY, type IndexSources, type QuickOpenHost } from './model';

const t = (_key: string, fallback: string) => fallback;

function sources(fields: Partial<IndexSources> = {}): IndexSources {
  return {
    t,
    enableSqlManager: false,
    enableDockerManager: true,
    tabs: [],
    activeTabId: null,
    hosts: [],
    snippets: [],
    snippetGroups: [],
    notes: [],
    noteGroups: [],
    settingsPages: [],
    settingsItems: [],
    ...fields,
  };
}

const host = (id: string, name: string, extra: Partial<QuickOpenHost> = {}): QuickOpenHost => ({ id, name, ip: '10.0.0.1', port: 22, username: 'root', ...extra });

describe('match score', () => {
  it.each([
    ['', 'anything', 1],
    ['a', '', 0],
    ['web', 'web', 1800],
    ['web', 'web-prod', 1300 + 12],
    ['prod', 'web-prod', 800 + (120 * 4) / 8],
    // subsequence: p at 0 (gap 0, streak 1: 110+18), g at 4 (gap 3: 110-30, streak 0)
    ['pg', 'postgres-prod', 128 + 80],
    ['zz', 'postgres-prod', 0],
    // a gap of 10 or more still scores 8
    ['ax', 'a0123456789012x', 128 + 8],
  ])('%j against %j scores %d', (q, a, score) => {
    expect(matchScore(q, a)).toBeCloseTo(score, 9);
  });

  it('normalises case and white space', () => {
    expect(normalize('  Web \t  Prod\n')).toBe('web prod');
    expect(normalize(42)).toBe('');
  });
});

describe('ranking', () => {
  it('an equal name ranks above a name that only starts with the query, keywords count 0.9, subsequences and zero scores', () => {
    const index = buildIndex(sources({ hosts: [host('a', 'web-prod'), host('b', 'web'), host('c', 'Postgres-prod', { ip: '10.9.9.9' })] }));
    expect(rankEntries(index, 'web', []).filter((r) => r.entry.type === 'host').map((r) => r.entry.id)).toEqual(['host:b', 'host:a']);
    expect(rankEntries(index, 'pg', []).some((r) => r.entry.id === 'host:c')).toBe(true);
    expect(rankEntries(index, 'zz', []).some((r) => r.entry.id === 'host:c')).toBe(false);
    const zhuji = rankEntries(index, 'zhuji', []);
    expect(zhuji[0].entry.id).toBe('action:hosts');
  });

  it('recent choices add 220 down to 52 points, older ones none', () => {
    const hosts = Array.from({ length: 10 }, (_, i) => host(`h${i}`, `box${i}`));
    const index = buildIndex(sources({ hosts }));
    const recent = hosts.slice(0, 8).map((h) => `host:${h.id}`);
    const ranked = rankEntries(index, 'box', recent);
    const scoreOf = (id: string) => {
      const e = index.find((x) => x.id === id)!;
      return ranked.findIndex((r) => r.entry === e);
    };
    expect(scoreOf('host:h0')).toBe(0);
    expect(scoreOf('host:h7')).toBe(7);
    // h8 and h9 are not recent: equal scores, title order.
    expect(ranked.slice(8, 10).map((r) => r.entry.id)).toEqual(['host:h8', 'host:h9']);
  });

  it('a host ever connected gets about 17 points more', () => {
    const index = buildIndex(sources({ hosts: [host('old', 'a'), host('new', 'b', { lastConnectTimestamp: 1_767_000_000_000 })] }));
    expect(index.find((e) => e.id === 'host:old')!.priority).toBe(80);
    expect(index.find((e) => e.id === 'host:new')!.priority).toBe(97);
  });

  it('the empty query shows recent, tabs, screens and at least three hosts', () => {
    const hosts = Array.from({ length: 12 }, (_, i) => host(`h${i}`, `box${i}`, { lastConnectTimestamp: i * 1000 }));
    const tabs = Array.from({ length: 6 }, (_, i) => ({ id: `t${i}`, title: `tab ${i}` }));
    const index = buildIndex(sources({ hosts, tabs, activeTabId: 't1', settingsPages: [{ tab: 'ABOUT', title: 'About', keywords: [] }] }));
    const noRecent = rankEntries(index, '', []);
    expect(noRecent.filter((r) => r.section === 'openTabs')).toHaveLength(4);
    expect(noRecent.filter((r) => r.section === 'navigate')).toHaveLength(6);
    const shownHosts = noRecent.filter((r) => r.entry.type === 'host').map((r) => r.entry.id);
    expect(shownHosts).toEqual(['host:h11', 'host:h10', 'host:h9', 'host:h8', 'host:h7', 'host:h6', 'host:h5', 'host:h4']);

    const recent = ['settings:ABOUT', 'host:h0', 'terminal-tab:t5', 'action:notes', 'gone:1', 'host:h1', 'host:h2', 'host:h3'];
    const withRecent = rankEntries(index, '', recent);
    expect(withRecent.filter((r) => r.section === 'recent').map((r) => r.entry.id)).toEqual(recent.filter((id) => id !== 'gone:1'));
    // Seven recent shown: still three hosts, and no entry twice.
    expect(withRecent.filter((r) => r.section === 'hosts')).toHaveLength(3);
    expect(new Set(withRecent.map((r) => r.entry.id)).size).toBe(withRecent.length);
  });

  it('indexes every source with its fields', () => {
    const index = buildIndex(
      sources({
        enableSqlManager: true,
        enableDockerManager: false,
        tabs: [{ id: 't1', title: '', displayName: '', kind: 'Ssh', host: 'h', port: 22, username: 'u' }],
        activeTabId: 't1',
        hosts: [host('s', '', { ip: '/dev/ttyUSB0', port: 0, protocol: 'SERIAL', username: '', tags: ['lab', 'com'] })],
        snippets: [{ id: 'sn', name: 'list', content: 'ls -la\nmore', description: 'd', groupId: 'g1', tags: [] } as never],
        snippetGroups: [{ id: 'g1', name: 'Tools' } as never],
        notes: [{ id: 'n1', title: 'Readme', plainText: 'x'.repeat(200), type: 1, groupId: 'default', tags: [] } as never],
        noteGroups: [{ id: 'default', name: 'Default' } as never, { id: 'ng', name: 'Work' } as never],
      }),
    );
    const byId = Object.fromEntries(index.map((e) => [e.id, e]));
    expect(byId['action:docker']).toBeUndefined();
    expect(byId['action:sql-history'].priority).toBe(104);
    expect(byId['terminal-tab:t1']).toMatchObject({ title: 'Terminal tab', subtitle: 'Ssh  u@h:22', badge: 'Active', priority: 125 });
    expect(byId['host:s']).toMatchObject({ title: '/dev/ttyUSB0', subtitle: '/dev/ttyUSB0  #lab com', badge: 'SERIAL' });
    expect(byId['snippet:sn']).toMatchObject({ subtitle: 'Tools  ls -la', priority: 50 });
    expect(byId['note:n1'].badge).toBe('MD');
    expect(byId['note:n1'].subtitle).toBe(`Default  ${'x'.repeat(120)}`);
    expect(byId['note-group:default']).toBeUndefined();
    expect(byId['note-group:ng'].priority).toBe(42);
    expect(byId['action:notes']).toMatchObject({ title: 'Notes', subtitle: 'Navigate' });
  });
});

describe('recent list', () => {
  afterEach(() => localStorage.clear());

  it('reads a broken value as empty and is overwritten at the next choice', () => {
    localStorage.setItem(RECENT_KEY, '{not json');
    expect(readRecent()).toEqual([]);
    localStorage.setItem(RECENT_KEY, JSON.stringify(['a', 1]));
    expect(readRecent()).toEqual([]);
    const next = pushRecent(readRecent(), 'host:x');
    expect(JSON.parse(localStorage.getItem(RECENT_KEY)!)).toEqual(['host:x']);
    const many = Array.from({ length: 9 }, (_, i) => `e${i}`).reduce((list, id) => pushRecent(list, id), next);
    expect(many).toHaveLength(8);
    expect(pushRecent(many, 'e3')[0]).toBe('e3');
    expect(pushRecent(many, 'e3').filter((x) => x === 'e3')).toHaveLength(1);
  });
});

describe('choosing', () => {
  it.each([
    ['a host', 'host:h', [['open-terminal-with-host', { hostId: 'h' }]]],
    ['a note in the default group', 'note:n1', [['calvex:goto-tab', { tab: 'NOTES' }], ['calvex:open-note', { noteId: 'n1', groupId: null }]]],
    ['a note group', 'note-group:ng', [['calvex:goto-tab', { tab: 'NOTES' }], ['calvex:open-note', { noteId: null, groupId: 'ng' }]]],
    ['a snippet', 'snippet:sn', [['calvex:goto-tab', { tab: 'SNIPPETS' }], ['calvex:open-snippet', { snippetId: 'sn', groupId: 'g1' }]]],
    ['a tab', 'terminal-tab:t1', [['calvex:goto-tab', { tab: 'TERMINAL' }], ['calvex:select-terminal-tab', { tabId: 't1' }]]],
    ['SQL history', 'action:sql-history', [['calvex:goto-tab', { tab: 'SQL_MANAGER' }], ['calvex:sql-manager-action', { action: 'history' }]]],
    ['a setting', 'settings-item:ssh', [['calvex:navigate-settings', { tab: 'TERMINAL', focusText: 'SSH', terminalSection: 'ssh' }]]],
  ])('%s sends its events', (_name, id, expected) => {
    const index = buildIndex(
      sources({
        enableSqlManager: true,
        hosts: [host('h', 'web')],
        tabs: [{ id: 't1', title: 'x' }],
        snippets: [{ id: 'sn', name: 'list', content: 'ls', description: '', groupId: 'g1', tags: [] } as never],
        notes: [{ id: 'n1', title: 'Readme', plainText: '', type: 0, groupId: 'default', tags: [] } as never],
        noteGroups: [{ id: 'ng', name: 'Work' } as never],
        settingsItems: [{ id: 'ssh', tab: 'TERMINAL', label: 'SSH', keywords: [], terminalSection: 'ssh' }],
      }),
    );
    const events: Array<[string, unknown]> = [];
    const spy = vi.spyOn(window, 'dispatchEvent').mockImplementation((e) => {
      events.push([e.type, (e as CustomEvent).detail]);
      return true;
    });
    actOn(index.find((e) => e.id === id)!, (_point, fn) => fn());
    spy.mockRestore();
    expect(events).toEqual(expected);
  });

  it('labels the shortcut', () => {
    const binding = { id: 'QUICK_OPEN', label: '', category: 'NAVIGATION' as const, keys: ['Meta', 'K'] };
    expect(quickOpenShortcutLabel([binding], true, 'Disabled', true)).toBe('Cmd+K');
    expect(quickOpenShortcutLabel([binding], true, 'Disabled', false)).toBe('Meta+K');
    expect(quickOpenShortcutLabel([{ ...binding, keys: [] }], true, 'Disabled')).toBe('Disabled');
    expect(quickOpenShortcutLabel([binding], false, 'Disabled')).toBe('Disabled');
    expect(quickOpenShortcutLabel([], true, 'Disabled', false)).toBe('Ctrl+K');
  });
});
