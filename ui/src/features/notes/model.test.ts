import { describe, expect, it } from 'vitest';
import type { Note, NoteGroup } from '../../models/records';
import {
  breadcrumb,
  buildGroupTree,
  deleteGroupBlocker,
  formatSize,
  linkTarget,
  nextNoteOrder,
  safeLink,
  searchNotes,
  targetGroupForNewNote,
  wrapSelection,
} from './model';

const group = (id: string, parentId: string | null, createdAt: string, name = id): NoteGroup => ({
  id,
  name,
  parentId,
  createdAt,
  updatedAt: createdAt,
  syncStatus: 0,
  version: 1,
});
const note = (id: string, updatedAt: string, over: Partial<Note> = {}): Note => ({
  id,
  title: id,
  content: '',
  plainText: '',
  groupId: 'default',
  type: 1,
  tags: [],
  syncStatus: 0,
  version: 1,
  createdAt: updatedAt,
  updatedAt,
  ...over,
});

describe('notes sidebar', () => {
  it('builds the tree without "default", orphans at the top, siblings oldest first', () => {
    const tree = buildGroupTree([group('default', null, '1'), group('b', null, '3'), group('a', null, '2'), group('a1', 'a', '4'), group('o', 'gone', '5')]);
    expect(tree.map((n) => n.group.id)).toEqual(['a', 'b', 'o']);
    expect(tree[0].children.map((n) => n.group.id)).toEqual(['a1']);
  });

  it('keeps the order stable across edits, puts new notes first and drops vanished ones', () => {
    const first = nextNoteOrder(null, [note('x', '2024-01-01'), note('y', '2024-03-01')]);
    expect(first).toEqual(['y', 'x']);
    const edited = nextNoteOrder(first, [note('x', '2025-01-01'), note('y', '2024-03-01')]);
    expect(edited).toEqual(['y', 'x']);
    expect(nextNoteOrder(edited, [note('x', '1'), note('z', '2')])).toEqual(['z', 'x']);
  });

  it('finds notes by title, text or tag in every group, newest first', () => {
    const notes = [note('a', '1', { tags: ['Prod'], groupId: 'g' }), note('b', '2', { plainText: 'my prod box' }), note('c', '3')];
    expect(searchNotes(notes, 'PROD').map((n) => n.id)).toEqual(['b', 'a']);
  });

  it.each([
    ['', '0 B'],
    ['a'.repeat(2048), '2.0 KB'],
    ['汉'.repeat(400), '1.2 KB'],
    ['a'.repeat(3 * 1024 * 1024), '3.0 MB'],
  ])('shows the size of %#', (text, size) => {
    expect(formatSize(text)).toBe(size);
  });

  it('files a new note in the chosen group, the view group, the active note group or default', () => {
    const active = note('n', '1', { groupId: 'g2' });
    expect(targetGroupForNewNote('g1', 'v', active)).toBe('g1');
    expect(targetGroupForNewNote(undefined, 'v', active)).toBe('v');
    expect(targetGroupForNewNote(undefined, null, active)).toBe('g2');
    expect(targetGroupForNewNote(undefined, null, undefined)).toBe('default');
  });

  it('refuses to delete a group with children or notes, and walks the breadcrumb', () => {
    const groups = [group('a', null, '1'), group('b', 'a', '2')];
    expect(deleteGroupBlocker(groups, [], 'a')).toBe('children');
    expect(deleteGroupBlocker(groups, [note('n', '1', { groupId: 'b' })], 'b')).toBe('notes');
    expect(deleteGroupBlocker(groups, [], 'b')).toBeNull();
    expect(breadcrumb(groups, 'b').map((g) => g.id)).toEqual(['a', 'b']);
  });
});

describe('links and the Markdown toolbar', () => {
  it.each([
    ['https://example.com', 'https://example.com'],
    ['HTTP://x', 'HTTP://x'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    [' data:text/html,x', null],
    ['', null],
  ])('opens %j as %j', (url, expected) => {
    expect(safeLink(url)).toBe(expected);
  });

  it('prefers a visible address that differs from the link', () => {
    expect(linkTarget('https://a', 'https://b')).toBe('https://b');
    expect(linkTarget('https://a', 'click here')).toBe('https://a');
  });

  it('wraps the selection and keeps it on the wrapped text', () => {
    expect(wrapSelection('say hi now', 4, 6, '**', '**')).toEqual({ text: 'say **hi** now', selectionStart: 6, selectionEnd: 8 });
    expect(wrapSelection('code', 0, 4, '```\n', '\n```').text).toBe('```\ncode\n```');
  });
});
