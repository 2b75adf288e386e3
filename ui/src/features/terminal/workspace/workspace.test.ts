import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { across, batchGrid, batchGridLabel, batchTree, down, leaf, leaves, removeLeaf, splitLeaf, type PaneNode } from './paneTree';
import { effectiveAuthMethod } from '../../hostform/jumpHosts';
import { adHocRecord, displayNameOf, matchSavedHost, recordFromHost, uniqueTabTitle, type HostLike, type SessionRecord } from './records';
import * as ops from './operations';
import { MAX_SAVED_TABS, readWorkspace, restoreSession, writeWorkspace, type TabRecord } from './savedWorkspace';

const logDefaults = { enabled: false, mode: 'printable', logDir: null, autoFilename: true };

function host(fields: HostLike): HostLike {
  return { id: 'h1', name: 'web', protocol: 'SSH', ip: '10.0.0.5', port: 22, username: 'root', authMethod: 'PASSWORD', ...fields };
}

describe('pane trees', () => {
  it('refuses a fifth pane side by side and a fifth stacked, and changes nothing', () => {
    let tree: PaneNode = leaf('a');
    for (const id of ['b', 'c', 'd']) tree = splitLeaf(tree, 'a', id, 'horizontal')!;
    expect(across(tree)).toBe(4);
    expect(splitLeaf(tree, 'a', 'e', 'horizontal')).toBeNull();
    let column: PaneNode = leaf('a');
    for (const id of ['b', 'c', 'd']) column = splitLeaf(column, id === 'b' ? 'a' : 'a', id, 'vertical')!;
    expect(down(column)).toBe(4);
    expect(splitLeaf(column, 'a', 'e', 'vertical')).toBeNull();
  });

  it('refuses a seventeenth pane', () => {
    const tree = batchTree(Array.from({ length: 16 }, (_, i) => `s${i}`))!;
    expect(leaves(tree)).toHaveLength(16);
    expect(splitLeaf(tree, 's0', 'x', 'horizontal')).toBeNull();
    expect(splitLeaf(tree, 's0', 'x', 'vertical')).toBeNull();
  });

  it('collapses a split to the sibling when a leaf goes', () => {
    const tree = splitLeaf(splitLeaf(leaf('a'), 'a', 'b', 'horizontal')!, 'b', 'c', 'vertical')!;
    const after = removeLeaf(tree, 'b')!;
    expect(leaves(after)).toEqual(['a', 'c']);
    expect(removeLeaf(after, 'c')).toEqual(leaf('a'));
    expect(removeLeaf(leaf('a'), 'a')).toBeNull();
  });

  // Rows of the batch tree, as lists of the session ids each holds.
  function rows(node: PaneNode): string[][] {
    if (node.type === 'split' && node.direction === 'vertical') return [...rows(node.first), ...rows(node.second)];
    return [leaves(node)];
  }

  it.each(Array.from({ length: 16 }, (_, i) => i + 1))('lays out %d hosts in the batch grid', (n) => {
    const ids = Array.from({ length: n }, (_, i) => `h${i}`);
    const tree = batchTree(ids)!;
    const { columns, rows: rowCount } = batchGrid(n);
    const laid = rows(tree);
    expect(laid.flat()).toEqual(ids);
    expect(laid.length).toBe(Math.ceil(n / columns));
    expect(laid.length).toBeLessThanOrEqual(rowCount);
    for (const row of laid.slice(0, -1)) expect(row).toHaveLength(columns);
    expect(across(tree)).toBeLessThanOrEqual(4);
    expect(down(tree)).toBeLessThanOrEqual(4);
  });

  it('gives five hosts three panes above and two below, with shares by size', () => {
    const tree = batchTree(['a', 'b', 'c', 'd', 'e'])!;
    expect(rows(tree)).toEqual([
      ['a', 'b', 'c'],
      ['d', 'e'],
    ]);
    expect(tree.type === 'split' && tree.splitPercentage).toBe(50);
    const top = tree.type === 'split' ? tree.first : null;
    expect(top?.type === 'split' && top.splitPercentage).toBeCloseTo(66.667, 2);
  });

  it.each([
    [1, '1×1'],
    [2, '1×2'],
    [4, '2×2'],
    [5, '2×3'],
    [9, '3×3'],
    [12, '3×4'],
    [16, '4×4'],
  ])('labels a batch of %d as %s', (n, label) => {
    expect(batchGridLabel(n)).toBe(label);
  });
});

describe('session records from hosts', () => {
  it.each([
    ['password login with a key and no password', 'PASSWORD', '', 'KEY-DATA', '', 'KEY'],
    ['password login with a password', 'PASSWORD', 'pw', 'KEY-DATA', '', 'PASSWORD'],
    ['no method, a certificate', undefined, '', '', 'CERT', 'KEY'],
    ['no method, nothing', undefined, '', '', '', 'PASSWORD'],
    ['interactive stays', 'INTERACTIVE', '', 'k', '', 'INTERACTIVE'],
  ])('%s → %s', (_n, method, password, key, cert, expected) => {
    expect(effectiveAuthMethod({ authMethod: method, password, privateKey: key, certificate: cert })).toBe(expected);
  });

  it.each([
    ['SSH', { port: 0 }, { kind: 'Ssh', port: 22, keepaliveIntervalSecs: 30, timeoutAuthSecs: 30, encoding: 'UTF-8', backspaceSequence: 'DEL' }],
    ['TELNET', { protocol: 'TELNET', port: 0 }, { kind: 'Telnet', port: 23, telnetLineEnding: 'CRLF' }],
    ['VNC', { protocol: 'VNC', port: 0, password: 'v' }, { kind: 'Vnc', port: 5900, vncPort: 5900, vncHost: '10.0.0.5', vncPassword: 'v' }],
    ['SERIAL', { protocol: 'SERIAL', serialConfig: { portName: '/dev/ttyS0' }, encoding: 'GBK' }, { kind: 'Serial', serialPortName: '/dev/ttyS0', serialBaudRate: 115200, serialDataBits: '8', serialParity: 'None', encoding: 'GBK' }],
  ] as const)('%s host', (_p, fields, expected) => {
    const record = recordFromHost(host(fields as HostLike), [], logDefaults, 'x');
    expect(record).toMatchObject(expected);
    expect(record.id).toMatch(/^[0-9a-z]{9}$/);
  });

  it('takes session-log fields from the host, else the terminal defaults', () => {
    const own = recordFromHost(host({ sessionLog: { mode: 'all', logDir: '/l', autoFilename: false } }), [], logDefaults, 'x');
    expect(own).toMatchObject({ sessionLogMode: 'all', sessionLogDir: '/l', sessionLogAutoFilename: false });
    const defaults = recordFromHost(host({ sessionLog: undefined }), [], { enabled: true, mode: 'all', logDir: null, autoFilename: true }, 'x');
    expect(defaults.sessionLogMode).toBe('all');
  });

  it('builds the jump list from known hosts in order, with each hop’s own secrets', () => {
    const hops = [host({ id: 'j1', ip: 'j1.example', port: 0, password: 'hop1' }), host({ id: 'j2', ip: 'j2.example', privateKey: 'K', password: '' })];
    const jumpList = (hostIds: string[]) => recordFromHost(host({ jumpHost: { enabled: true, hostIds } }), hops, logDefaults, 'x').jumpHostsJson;
    const json = JSON.parse(jumpList(['j2', 'missing', 'j1'])!);
    expect(json.map((h: { id: string }) => h.id)).toEqual(['j2', 'j1']);
    expect(json[0]).toMatchObject({ host: 'j2.example', authMethod: 'KEY', password: null, privateKey: 'K' });
    expect(json[1]).toMatchObject({ port: 22, password: 'hop1' });
    expect(jumpList(['missing'])).toBeUndefined();
  });

  it('names sessions that have no display name', () => {
    const base = { history: [], currentInput: '' };
    const cases: Array<[Partial<SessionRecord>, string]> = [
      [{ kind: 'LocalPty' }, '本地终端'],
      [{ kind: 'Vnc', vncHost: 'v' }, 'VNC · v'],
      [{ kind: 'Serial', serialPortName: 'COM3' }, 'Serial · COM3'],
      [{ kind: 'Ssh', host: 'h', username: 'u' }, 'u@h'],
      [{ kind: 'Ssh', hostId: 'h1' }, 'web'],
    ];
    for (const [fields, name] of cases) expect(displayNameOf({ id: 'x', ...base, ...fields } as SessionRecord, [host({})])).toBe(name);
  });

  it.each([
    ['retitled', ['web'], 'web', 'web(1)'],
    ['again', ['web', 'web(1)'], 'web', 'web(2)'],
    ['free', ['db'], 'web', 'web'],
  ])('renames into a taken title (%s)', (_n, taken, name, result) => {
    expect(uniqueTabTitle(name, taken)).toBe(result);
  });
});

describe('ad-hoc SSH connections against saved hosts', () => {
  const saved = [
    host({ id: 'old', ip: '[10.0.0.5]', port: 22, username: '', lastConnectTimestamp: 100, password: 'old-pw' }),
    host({ id: 'new', ip: '10.0.0.5 ', port: 'x' as unknown as number, username: 'root', lastConnectTimestamp: 200, password: 'saved-pw', x11Forward: { enabled: true, trusted: true }, localCommands: { preConnect: 'touch /tmp/x' }, proxy: { enabled: true, ip: 'proxy', port: 8080 } }),
    host({ id: 'tel', protocol: 'TELNET', ip: '10.0.0.5' }),
  ];

  it('matches address without brackets or case, port 22 for non-numbers, root for an empty user, newest first', () => {
    expect(matchSavedHost(saved, { host: '10.0.0.5', port: 22, username: '' })?.id).toBe('new');
    expect(matchSavedHost(saved, { host: '10.0.0.6', port: 22, username: 'root' })).toBeUndefined();
    expect(matchSavedHost(saved, { host: 'x', username: 'y' }, 'old')?.id).toBe('old');
  });

  it('gives a saved host’s secrets only to its own address and port', () => {
    const matched = saved[1];
    const own = adHocRecord({ host: '10.0.0.5', port: 22, username: 'root' }, matched, 'merge', saved, logDefaults, 'x');
    expect(own).toMatchObject({ password: 'saved-pw', hostId: 'new', x11ForwardEnabled: true });

    const elsewhere = adHocRecord({ host: '192.0.2.9', port: 2200, username: 'bob', password: 'typed' }, matched, 'merge', saved, logDefaults, 'x');
    expect(elsewhere).toMatchObject({ host: '192.0.2.9', port: 2200, username: 'bob', password: 'typed', proxyEnabled: true, proxyHost: 'proxy' });
    expect(elsewhere.hostId).toBeUndefined();
    expect(elsewhere.x11ForwardEnabled).toBe(false);
    expect(elsewhere.localCmdPreConnect).toBeNull();
    expect(JSON.stringify(elsewhere)).not.toContain('saved-pw');
  });

  it('takes the matched host’s address when the mode is neither merge nor direct', () => {
    const record = adHocRecord({ host: '10.0.0.5', port: 22, username: 'root' }, saved[1], undefined, saved, logDefaults, 'x');
    expect(record.port).toBe(22);
    expect(record.password).toBe('saved-pw');
  });
});

describe('saved workspace', () => {
  const sessions: Record<string, SessionRecord> = {
    a: { id: 'a', kind: 'Ssh', history: [], currentInput: '', host: 'h', port: 22, username: 'u', password: 'secret', privateKey: 'KEY', proxyPassword: 'pp', jumpHostsJson: '[{"password":"j"}]', autoExec: 'rm -rf /tmp/x', encoding: 'UTF-8', cloneSourceSessionId: 'z' },
    b: { id: 'b', kind: 'LocalPty', history: [], currentInput: '', localShell: '/bin/bash', localCwd: '' },
  };
  const tabs: TabRecord[] = [
    { id: 't1', title: 'one', rootNode: { type: 'split', id: 's', direction: 'horizontal', first: leaf('a'), second: leaf('gone'), splitPercentage: 40 }, activeSessionId: 'gone' },
    { id: 't2', title: 'two', rootNode: leaf('missing'), activeSessionId: null },
    { id: 't3', title: '', rootNode: leaf('b'), activeSessionId: 'b' },
  ];

  it('writes pruned trees and the non-secret fields only; a command to run once is never kept', () => {
    const saved = writeWorkspace(tabs, sessions, 't2', 1234)!;
    expect(saved.tabs.map((t) => t.id)).toEqual(['t1', 't3']);
    expect(saved.tabs[0]).toMatchObject({ rootNode: leaf('a'), activeSessionId: 'a' });
    expect(saved.activeTabId).toBe('t1');
    expect(Object.keys(saved.sessions).sort()).toEqual(['a', 'b']);
    const text = JSON.stringify(saved);
    for (const secret of ['secret', 'KEY', 'pp', '"j"', 'rm -rf', 'cloneSource']) expect(text).not.toContain(secret);
    expect(saved.sessions.b).toEqual({ id: 'b', kind: 'LocalPty', localShell: '/bin/bash' });
    expect(writeWorkspace([tabs[1]], sessions, 't2')).toBeNull();
  });

  it('reads back what it wrote', () => {
    const saved = writeWorkspace(tabs, sessions, 't3', 99)!;
    expect(readWorkspace(JSON.stringify(saved))).toEqual(saved);
  });

  it.each([
    ['not JSON', '{'],
    ['version 2', JSON.stringify({ version: 2, tabs: [], sessions: {} })],
    ['no tabs left', JSON.stringify({ version: 1, tabs: [{ id: 't', rootNode: leaf('x') }], sessions: {} })],
    ['sessions as a list', JSON.stringify({ version: 1, tabs: [], sessions: [] })],
  ])('discards a stored state: %s', (_n, text) => {
    expect(readWorkspace(text)).toBeNull();
  });

  it('drops a session of unknown kind with the tab that only held it, and keeps the other side of a split', () => {
    const text = JSON.stringify({
      version: 1,
      activeTabId: 'gone-tab',
      tabs: [
        { id: 'x', rootNode: leaf('weird') },
        { id: 'y', title: 'Y', rootNode: { type: 'split', id: 'q', direction: 'diagonal', first: leaf('weird'), second: leaf('ok') } },
      ],
      sessions: { weird: { id: 'weird', kind: 'Rdp' }, ok: { id: 'ok', kind: 'Ssh', encoding: 'KOI8-R', port: Infinity, host: '' }, mismatch: { id: 'other', kind: 'Ssh' } },
    });
    const state = readWorkspace(text)!;
    expect(state.tabs).toEqual([{ id: 'y', title: 'Y', rootNode: leaf('ok'), activeSessionId: 'ok' }]);
    expect(state.sessions).toEqual({ ok: { id: 'ok', kind: 'Ssh' } });
    expect(state.activeTabId).toBe('y');
  });

  it('restores from the saved host when it exists, else from the saved fields without secrets', () => {
    const savedHost = host({ id: 'h1', password: 'pw', encoding: '' });
    const fromHost = restoreSession({ id: 'a', kind: 'Ssh', hostId: 'h1', username: 'other', encoding: 'GBK' }, [savedHost], logDefaults);
    expect(fromHost).toMatchObject({ id: 'a', username: 'other', password: 'pw', encoding: 'GBK', host: '10.0.0.5' });
    expect(fromHost.history[0].content).toContain('Restoring');
    const orphan = restoreSession({ id: 'a', kind: 'Ssh', hostId: 'deleted', host: 'h', port: 22 }, [], logDefaults);
    expect(orphan).toMatchObject({ id: 'a', host: 'h', port: 22 });
    expect(orphan.password).toBeUndefined();
  });

  it('never throws on any stored value and keeps its caps', () => {
    const tree: fc.Arbitrary<unknown> = fc.letrec((tie) => ({
      node: fc.oneof(
        { depthSize: 'small' },
        fc.record({ type: fc.constant('leaf'), sessionId: fc.constantFrom('a', 'b', 'c', '', 'zz') }),
        fc.record({ type: fc.constant('split'), id: fc.oneof(fc.string(), fc.constant(undefined)), direction: fc.constantFrom('horizontal', 'vertical', 'x'), first: tie('node'), second: tie('node'), splitPercentage: fc.oneof(fc.double(), fc.string()) }),
        fc.anything(),
      ),
    })).node;
    const session = fc.record({ id: fc.constantFrom('a', 'b', 'c', 'd'), kind: fc.constantFrom('Ssh', 'LocalPty', 'Vnc', 'Serial', 'Telnet', 'Bad'), port: fc.anything(), encoding: fc.anything(), autoExec: fc.string(), password: fc.string() }, { requiredKeys: [] });
    const state = fc.record(
      {
        version: fc.oneof(fc.constant(1), fc.anything()),
        activeTabId: fc.anything(),
        tabs: fc.oneof(fc.array(fc.record({ id: fc.oneof(fc.string(), fc.anything()), title: fc.anything(), rootNode: tree, activeSessionId: fc.anything() }, { requiredKeys: [] }), { maxLength: 80 }), fc.anything()),
        sessions: fc.oneof(fc.dictionary(fc.constantFrom('a', 'b', 'c', 'd'), session), fc.anything()),
        savedAt: fc.anything(),
      },
      { requiredKeys: [] },
    );
    fc.assert(
      fc.property(fc.oneof(state.map((s) => JSON.stringify(s) ?? 'null'), fc.string()), (text) => {
        const out = readWorkspace(text);
        if (!out) return;
        expect(out.tabs.length).toBeGreaterThan(0);
        expect(out.tabs.length).toBeLessThanOrEqual(MAX_SAVED_TABS);
        for (const tab of out.tabs) {
          const ids = leaves(tab.rootNode);
          expect(ids.length).toBeLessThanOrEqual(16);
          for (const id of ids) expect(out.sessions[id]).toBeDefined();
          expect(ids).toContain(tab.activeSessionId);
        }
        const flat = JSON.stringify(out.sessions);
        expect(flat).not.toContain('autoExec');
        expect(flat).not.toContain('password');
      }),
      { numRuns: 400 },
    );
  });
});

describe('workspace operations', () => {
  const rec = (id: string, kind: SessionRecord['kind'] = 'Ssh'): SessionRecord => ({ id, kind, history: [], currentInput: '' });
  const start = () => {
    let s = ops.emptyWorkspace();
    s = ops.openTab(s, rec('a'), 'one').state;
    return s;
  };

  it('leaves a fresh local terminal when the only pane of the only tab closes', () => {
    const s = start();
    const tabId = s.tabs[0].id;
    const { state, killed } = ops.closePane(s, tabId, 'a');
    expect(killed).toEqual(['a']);
    expect(state.tabs).toHaveLength(1);
    const fresh = state.sessions[state.tabs[0].activeSessionId!];
    expect(fresh.kind).toBe('LocalPty');
    expect(fresh.history[0].content).toBe('Reset Session...');
  });

  it('lets the other pane fill the tab when one of two closes, and retitles from the pane button', () => {
    let s = start();
    const tabId = s.tabs[0].id;
    s = ops.splitPane(s, tabId, 'horizontal', { ...rec('b'), displayName: 'db' }).state;
    const { state } = ops.closePane(s, tabId, 'a', true);
    expect(state.tabs[0].rootNode).toEqual(leaf('b'));
    expect(state.tabs[0].activeSessionId).toBe('b');
    expect(state.tabs[0].title).toBe('SSH · db');
  });

  it('removes a tab whose only pane closes while other tabs exist', () => {
    let s = start();
    s = ops.openTab(s, rec('b'), 'two').state;
    const { state } = ops.closePane(s, s.tabs[1].id, 'b');
    expect(state.tabs.map((t) => t.title)).toEqual(['one']);
    expect(state.activeTabId).toBe(state.tabs[0].id);
  });

  it('refuses a split past the limits with the notice and changes nothing', () => {
    let s = start();
    const tabId = s.tabs[0].id;
    for (const id of ['b', 'c', 'd']) s = ops.splitPane(s, tabId, 'horizontal', rec(id)).state;
    const refused = ops.splitPane(s, tabId, 'horizontal', rec('e'));
    expect(refused.notice).toBe(ops.SPLIT_LIMIT_NOTICE);
    expect(refused.state).toBe(s);
  });

  it('closes tabs to the right, to the left, others and all, killing their sessions', () => {
    let s = start();
    s = ops.openTab(s, rec('b'), 'two').state;
    s = ops.openTab(s, rec('c'), 'three').state;
    const [t1, t2, t3] = s.tabs.map((t) => t.id);
    expect(ops.closeTabsRight(s, t2).killed).toEqual(['c']);
    const left = ops.closeTabsLeft({ ...s, activeTabId: t1 }, t2);
    expect(left.killed).toEqual(['a']);
    expect(left.state.activeTabId).toBe(t2);
    expect(ops.closeOtherTabs(s, t2).state.tabs.map((t) => t.id)).toEqual([t2]);
    expect(ops.closeAllTabs(s).state).toEqual({ tabs: [], sessions: {}, activeTabId: '' });
    expect(ops.closeTab(s, t3).state.activeTabId).toBe(t1);
  });

  it('renames two more tabs to an existing title as web(1) and web(2), ignoring blanks', () => {
    let s = start();
    s = ops.openTab(s, rec('b')).state;
    s = ops.openTab(s, rec('c')).state;
    const [t1, t2, t3] = s.tabs.map((t) => t.id);
    s = ops.renameTab(s, t1, ' web ');
    s = ops.renameTab(s, t2, 'web');
    s = ops.renameTab(s, t3, 'web');
    s = ops.renameTab(s, t3, '   ');
    expect(s.tabs.map((t) => t.title)).toEqual(['web', 'web(1)', 'web(2)']);
  });

  it('steps through tabs without wrapping and reorders them', () => {
    let s = start();
    s = ops.openTab(s, rec('b')).state;
    expect(ops.stepTab(s, 1).activeTabId).toBe(s.tabs[1].id);
    expect(ops.stepTab({ ...s, activeTabId: s.tabs[0].id }, -1).activeTabId).toBe(s.tabs[0].id);
    expect(ops.moveTab(s, s.tabs[1].id, s.tabs[0].id).tabs.map((t) => t.id)).toEqual([s.tabs[1].id, s.tabs[0].id]);
  });

  it('replaces the current tab with a batch grid, or opens "终端 1" without a tab', () => {
    const hosts = ['h1', 'h2', 'h3', 'h4', 'h5'].map((id) => rec(id));
    const withTab = ops.batchSplit(start(), hosts);
    expect(withTab.killed).toEqual(['a']);
    expect(withTab.notice).toBe('已创建 5 个分屏');
    expect(withTab.state.tabs[0].activeSessionId).toBe('h1');
    const fresh = ops.batchSplit(ops.emptyWorkspace(), hosts.slice(0, 1));
    expect(fresh.state.tabs[0].title).toBe('终端 1');
  });
});
