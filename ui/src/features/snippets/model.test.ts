import { describe, expect, it } from 'vitest';
import type { Host, Snippet, SnippetGroup } from '../../models/records';
import { effectiveOrder, hostChoices, moveBefore, readOrder, visibleSnippets } from './model';

const group = (id: string): SnippetGroup => ({ id, name: id, syncStatus: 0, version: 1, createdAt: '', updatedAt: '' });
const snippet = (id: string, over: Partial<Snippet>): Snippet => ({
  id,
  name: id,
  content: '',
  description: '',
  groupId: 'default',
  tags: [],
  params: [],
  syncStatus: 0,
  version: 1,
  createdAt: '',
  updatedAt: '',
  ...over,
});

describe('snippet groups', () => {
  it.each([
    ['["c","a","c","gone"]', ['c', 'a', 'b']],
    ['{"a":1}', ['a', 'b', 'c']],
    ['not json', ['a', 'b', 'c']],
    [null, ['a', 'b', 'c']],
  ])('orders the groups by the saved setting %j', (saved, order) => {
    expect(effectiveOrder(readOrder(saved), [group('a'), group('b'), group('c')])).toEqual(order);
  });

  it('moves a dragged group right before its target', () => {
    expect(moveBefore(['a', 'b', 'c', 'd'], 'a', 'c')).toEqual(['b', 'a', 'c', 'd']);
    expect(moveBefore(['a', 'b', 'c', 'd'], 'd', 'b')).toEqual(['a', 'd', 'b', 'c']);
  });
});

describe('snippet list and hosts', () => {
  const list = [
    snippet('old', { groupId: 'g', updatedAt: '1', tags: ['Docker'] }),
    snippet('new', { updatedAt: '2', content: 'docker ps' }),
    snippet('other', { updatedAt: '3' }),
  ];
  it('filters by exact group and by name, tag or content, newest first', () => {
    expect(visibleSnippets(list, null, 'DOCKER').map((s) => s.id)).toEqual(['new', 'old']);
    expect(visibleSnippets(list, 'default', '').map((s) => s.id)).toEqual(['other', 'new']);
    expect(visibleSnippets(list, 'g', '').map((s) => s.id)).toEqual(['old']);
  });

  it('matches the address in its exact case and lists connected hosts first', () => {
    const hosts = [
      { id: '1', name: 'Web', ip: 'web.EXAMPLE', description: null },
      { id: '2', name: 'db', ip: '10.0.0.2', description: 'Example box' },
    ] as Host[];
    expect(hostChoices(hosts, 'example', new Set(['2'])).map((h) => h.id)).toEqual(['2']);
    expect(hostChoices(hosts, 'EXAMPLE', new Set(['2'])).map((h) => h.id)).toEqual(['2', '1']);
  });
});
