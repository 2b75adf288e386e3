import { beforeEach, describe, expect, it } from 'vitest';
import { CONVERSATIONS_KEY, expandMessage, failedReply, loadConversations, saveConversations, titleOf, type AiConversation } from './conversations';
import { TERMINAL_HISTORY_KEY, historyKey, loadTargetHistory, saveTargetHistory } from './terminalHistory';

beforeEach(() => localStorage.clear());

const message = (id: string) => ({ id, role: 'user' as const, content: id, timestamp: new Date('2026-01-01T00:00:00Z') });

describe('stored histories', () => {
  it('the assistant keeps 50 conversations, their dates revived', () => {
    const list: AiConversation[] = Array.from({ length: 51 }, (_, i) => ({
      id: `c${i}`,
      title: `t${i}`,
      messages: [message(`m${i}`)],
      mode: 'ops',
      createdAt: new Date(),
      updatedAt: new Date(),
    }));
    expect(saveConversations(list)).toBe(true);
    const loaded = loadConversations();
    expect(loaded).toHaveLength(50);
    expect(loaded[49].id).toBe('c49');
    expect(loaded[0].messages[0].timestamp).toEqual(new Date('2026-01-01T00:00:00Z'));
  });

  it('the terminal panel keeps the 20 most recently written targets and drops broken messages', () => {
    for (let i = 0; i < 21; i++) saveTargetHistory(`host:${i}`, [message(`m${i}`)], localStorage, new Date(Date.UTC(2026, 0, 1, 0, i)));
    const stored = JSON.parse(localStorage.getItem(TERMINAL_HISTORY_KEY)!);
    expect(Object.keys(stored)).toHaveLength(20);
    expect(stored['host:0']).toBeUndefined();
    stored['host:5'].messages.push({ id: 'x', role: 'robot', content: 'c', timestamp: '2026-01-01' }, { id: 'y', content: 'c', role: 'user', timestamp: 'never' });
    localStorage.setItem(TERMINAL_HISTORY_KEY, JSON.stringify(stored));
    expect(loadTargetHistory('host:5').map((m) => m.id)).toEqual(['m5']);
    saveTargetHistory('host:5', []);
    expect(JSON.parse(localStorage.getItem(TERMINAL_HISTORY_KEY)!)['host:5']).toBeUndefined();
  });

  it('a storage that does not parse reads as empty', () => {
    localStorage.setItem(CONVERSATIONS_KEY, '{not json');
    localStorage.setItem(TERMINAL_HISTORY_KEY, '[1,2]');
    expect(loadConversations()).toEqual([]);
    expect(loadTargetHistory('general')).toEqual([]);
  });
});

describe('messages', () => {
  it.each([
    [{ id: 'a', hostId: 'h1', host: 'X' }, 'host:h1'],
    [{ id: 'a', host: 'Srv.Example', username: 'root' }, 'address:root@srv.example:22'],
    [{ id: 'a', host: 'srv', port: 2222 }, 'address:@srv:2222'],
    [null, 'general'],
  ])('target of %j is %s', (session, key) => {
    expect(historyKey(session)).toBe(key);
  });

  it('a capture travels with its message; a failure keeps what arrived', () => {
    expect(expandMessage({ role: 'user', content: 'why?', terminalContent: 'E: oops' }, '--- 终端输出 ---')).toEqual({
      role: 'user',
      content: 'why?\n\n--- 终端输出 ---\nE: oops',
    });
    expect(failedReply('partial', 'API Error 500: x')).toBe('partial\n\n---\n⚠️ API Error 500: x');
    expect(failedReply('', 'boom')).toBe('⚠️ boom');
    expect(titleOf('x'.repeat(31))).toBe(`${'x'.repeat(30)}...`);
  });
});
