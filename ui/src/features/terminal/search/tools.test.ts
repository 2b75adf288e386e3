import { describe, expect, it } from 'vitest';
import { SessionOutputCache } from '../cache/sessionCache';
import { batchText, broadcastTargets, groupSnippets, isDangerousCommand, pasteConfirmationReason, pruneGroups, slices, type BroadcastGroup } from '../broadcast/broadcast';
import type { SessionRecord } from '../workspace/records';
import { detectParams, fillSnippet } from '../../snippets/variables';
import type { Snippet, SnippetGroup } from '../../../models/records';
import { compileRules, matchLine, mergeRules, normalizeColor, patternError, presetId, presetRules, rainbowBrackets, RAINBOW_COLORS } from './highlightRules';

describe('output cache', () => {
  it('keeps the last 65,536 characters of one large chunk', () => {
    const cache = new SessionOutputCache();
    cache.append('s', 'a'.repeat(4_464) + 'b'.repeat(65_536));
    expect(cache.read('s')).toBe('b'.repeat(65_536));
  });

  it('trims old chunks as new ones arrive', () => {
    const cache = new SessionOutputCache();
    for (let i = 0; i < 300; i++) cache.append('s', `${i}`.padEnd(1_000, '.'));
    expect(cache.length('s')).toBe(65_536);
    expect(cache.read('s').endsWith('299'.padEnd(1_000, '.'))).toBe(true);
  });

  it('gives a reader behind a clear the whole new text', () => {
    const cache = new SessionOutputCache();
    cache.append('s', 'x'.repeat(200));
    expect(cache.readFrom('s', 100)).toEqual({ text: 'x'.repeat(100), nextOffset: 200, wasReset: false });
    cache.clear('s');
    cache.append('s', 'new');
    expect(cache.readFrom('s', 100)).toEqual({ text: 'new', nextOffset: 3, wasReset: true });
    expect(cache.readFrom('s', -5).text).toBe('new');
  });

  it.each([
    ['three heavy seconds then a chunk', [60_000, 60_000, 60_000], true],
    ['two heavy seconds', [60_000, 60_000], false],
    ['light output', [1_000, 1_000, 1_000], false],
  ])('flood window: %s', (_n, perSecond, flooding) => {
    let now = 0;
    const cache = new SessionOutputCache(() => now);
    for (const chars of perSecond) {
      cache.recordOutput('s', chars);
      now += 1_000;
    }
    expect(cache.recordOutput('s', 10)).toBe(flooding);
  });

  it('clears the flood after a quiet second', () => {
    let now = 0;
    const cache = new SessionOutputCache(() => now);
    for (let i = 0; i < 4; i++) {
      cache.recordOutput('s', 60_000);
      now += 1_000;
    }
    expect(cache.isFlooding('s')).toBe(true);
    cache.recordOutput('s', 10);
    now += 1_000;
    expect(cache.recordOutput('s', 10)).toBe(false);
  });

  it.each([
    [1_000, false],
    [4_000, true],
  ])('a second reconnect %d ms later proceeds: %s', (gap, allowed) => {
    let now = 10_000;
    const cache = new SessionOutputCache(() => now);
    expect(cache.markReconnecting('s')).toBe(true);
    now += gap;
    expect(cache.markReconnecting('s')).toBe(allowed);
  });

  it('forgets a session: buffer, created mark, subscriptions', () => {
    const cache = new SessionOutputCache();
    const ended: string[] = [];
    let changes = 0;
    cache.onCreatedChange(() => changes++);
    cache.append('s', 'x');
    cache.addCreated('s');
    cache.setSubscriptions('s', () => ended.push('data'), () => ended.push('exit'));
    cache.forget('s');
    expect(cache.read('s')).toBe('');
    expect(cache.isCreated('s')).toBe(false);
    expect(ended).toEqual(['data', 'exit']);
    expect(changes).toBe(2);
  });
});

describe('highlight rules', () => {
  it('brings back URL/URI and IPv4 when every stored rule is off', () => {
    const stored = presetRules().map((r) => ({ ...r, enabled: false }));
    const merged = mergeRules(stored);
    expect(merged.filter((r) => r.enabled).map((r) => r.name)).toEqual(['URL/URI', 'IPv4']);
  });

  it('gives a stored preset the current pattern but keeps its flag and id; custom rules follow', () => {
    const stored = [
      { id: 'old-id', name: 'Number', pattern: '\\d', color: '#000', enabled: false, isPreset: true },
      { id: 'custom-1', name: 'Mine', pattern: 'foo', color: '#abc', enabled: true, isPreset: false },
    ];
    const merged = mergeRules(stored);
    const number = merged.find((r) => r.name === 'Number')!;
    expect(number).toMatchObject({ id: 'old-id', enabled: false, color: '#06b6d4', pattern: '\\b\\d+(?:\\.\\d+)?\\b' });
    expect(merged[merged.length - 1].id).toBe('custom-1');
    expect(merged).toHaveLength(20);
    expect(mergeRules('nope')).toEqual(presetRules());
  });

  it('names presets by their lower-cased words', () => {
    expect(presetId('ISO Date (YYYY-MM-DD)')).toBe('preset-iso-date-yyyy-mm-dd');
    expect(presetId('URL/URI')).toBe('preset-url-uri');
  });

  it('skips patterns that do not compile and normalises colours', () => {
    expect(patternError('(')).not.toBeNull();
    expect(patternError('')).toBeNull();
    const compiled = compileRules([
      { id: 'a', name: 'a', pattern: '(', color: '#fff', enabled: true, isPreset: false },
      { id: 'b', name: 'b', pattern: 'err', color: '#f0a', enabled: true, isPreset: false },
    ]);
    expect(compiled.map((c) => [c.id, c.color])).toEqual([['b', '#FF00AA']]);
    expect(normalizeColor('#22c55e')).toBe('#22C55E');
  });

  it('finds the matches of a line, case-insensitively, up to the limit', () => {
    const rules = compileRules(presetRules().filter((r) => ['IPv4', 'Error/Failed'].includes(r.name)));
    const matches = matchLine('ERROR connecting to 10.0.0.1 failed', rules, 10);
    expect(matches.map((m) => [m.start, m.length])).toEqual([
      [20, 8],
      [0, 5],
      [29, 6],
    ]);
    expect(matchLine('ERROR connecting to 10.0.0.1 failed', rules, 1)).toHaveLength(1);
  });

  it('colours nested brackets by depth', () => {
    const marks = rainbowBrackets(['a(b[c]d)e']);
    expect(marks.map((m) => [m.start, m.color])).toEqual([
      [1, RAINBOW_COLORS[0]],
      [3, RAINBOW_COLORS[1]],
      [5, RAINBOW_COLORS[1]],
      [7, RAINBOW_COLORS[0]],
    ]);
    expect(rainbowBrackets(['('.repeat(3000)])).toHaveLength(0);
    expect(rainbowBrackets([')x)']).map((m) => m.color)).toEqual([RAINBOW_COLORS[0], RAINBOW_COLORS[0]]);
  });
});

describe('broadcast', () => {
  const rec = (id: string, kind: SessionRecord['kind'] = 'Ssh'): [string, SessionRecord] => [id, { id, kind, history: [], currentInput: '' }];
  const sessions = new Map<string, SessionRecord>([rec('a1'), rec('a2'), rec('b1'), rec('v', 'Vnc')]);
  const groups = new Map<string, BroadcastGroup>([['b1', 'B']]);

  it('sends to the panes of the same group only, the source included', () => {
    const capable = ['a1', 'a2', 'b1'];
    expect(broadcastTargets('a1', sessions, capable, groups)).toEqual(['a1', 'a2']);
    expect(broadcastTargets('b1', sessions, capable, groups)).toEqual(['b1']);
    expect(broadcastTargets('v', sessions, capable, groups)).toEqual([]);
  });

  it('drops groups of sessions that are gone or VNC', () => {
    const out = pruneGroups(new Map<string, BroadcastGroup>([['b1', 'B'], ['gone', 'C'], ['v', 'D']]), sessions);
    expect([...out]).toEqual([['b1', 'B']]);
  });

  it.each([
    ['ls', 3, null],
    ['ls\nuptime', 3, 'multiline'],
    ['sudo shutdown -h now', 3, 'danger'],
    ['rm -rf /var/tmp', 3, 'danger'],
    ['rm -i x', 3, null],
    ['mkfs.ext4 /dev/sdb1', 2, 'danger'],
    ['dd if=/dev/zero of=/dev/sda', 2, 'danger'],
    ['kill -9 1', 2, 'danger'],
    [': > /dev/sda', 2, 'danger'],
    ['ls\nuptime', 1, null],
  ] as const)('pasting %j to %d targets asks: %s', (text, targets, reason) => {
    expect(pasteConfirmationReason(text, targets, false, true)).toBe(reason);
  });

  it('never asks at a password prompt or without broadcast', () => {
    expect(pasteConfirmationReason('a\nb', 3, true, true)).toBeNull();
    expect(pasteConfirmationReason('a\nb', 3, false, false)).toBeNull();
    expect(isDangerousCommand('reboot')).toBe(true);
  });

  it.each([
    ['two lines', 'ls\r\nuptime\n', 'ls\ruptime\r'],
    ['blank lines dropped', '\n  \nls\n\n', 'ls\r'],
    ['only blank lines', '\n \r\n', ''],
  ])('batch text: %s', (_n, text, sent) => {
    expect(batchText(text)).toBe(sent);
  });

  it('writes a 20,000-character batch in three slices', () => {
    const parts = slices('x'.repeat(20_000));
    expect(parts.map((p) => p.length)).toEqual([8_192, 8_192, 3_616]);
    const pair = slices('a'.repeat(8_191) + '😀');
    expect(pair.map((p) => p.length)).toEqual([8_191, 2]);
  });
});

describe('snippets', () => {
  it('finds the parameters of both placeholder forms, skipping built-ins', () => {
    const params = detectParams('tar czf backup-{[date]}.tgz {{dir:/var/www}}');
    expect(params).toEqual([{ name: 'dir', defaultValue: '/var/www' }]);
    const filled = fillSnippet('tar czf backup-{[date]}.tgz {{dir:/var/www}}', { dir: '/srv' }, new Date(2024, 4, 6, 7, 8, 9));
    expect(filled).toBe('tar czf backup-2024-05-06.tgz /srv');
  });

  it('lists snippets by group in the groups’ order, unknown groups last as Ungrouped', () => {
    const s = (id: string, groupId: string) => ({ id, name: id, content: id, groupId }) as Snippet;
    const groups = [{ id: 'g2', name: 'Two' }, { id: 'g1', name: 'One' }, { id: 'empty', name: 'Empty' }] as SnippetGroup[];
    const out = groupSnippets([s('a', 'g1'), s('b', '0'), s('c', 'g2'), s('d', 'nope')], groups);
    expect(out.map((g) => [g.name, g.snippets.map((x) => x.id)])).toEqual([
      ['Two', ['c']],
      ['One', ['a']],
      ['Ungrouped', ['b', 'd']],
    ]);
  });
});
