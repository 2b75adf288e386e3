// The notes sidebar's rules: the group tree, the stable note order, search and the figures
// shown on each row.
import type { Note, NoteGroup } from '../../models/records';

export const DEFAULT_NOTE_GROUP = 'default';

export interface GroupNode {
  group: NoteGroup;
  children: GroupNode[];
}

/** Groups other than "default", each under its parent when that exists; siblings oldest first. */
export function buildGroupTree(groups: NoteGroup[]): GroupNode[] {
  const visible = groups.filter((g) => g.id !== DEFAULT_NOTE_GROUP);
  const ids = new Set(visible.map((g) => g.id));
  const nodes = new Map(visible.map((g) => [g.id, { group: g, children: [] as GroupNode[] }]));
  const roots: GroupNode[] = [];
  for (const g of visible) {
    const node = nodes.get(g.id)!;
    if (g.parentId && g.parentId !== g.id && ids.has(g.parentId)) nodes.get(g.parentId)!.children.push(node);
    else roots.push(node);
  }
  const sort = (list: GroupNode[]) => {
    list.sort((a, b) => a.group.createdAt.localeCompare(b.group.createdAt));
    list.forEach((n) => sort(n.children));
  };
  sort(roots);
  return roots;
}

const byUpdatedDesc = (a: Note, b: Note) => b.updatedAt.localeCompare(a.updatedAt);

/**
 * The display order of note identifiers: built newest first once, then new notes go to the
 * front, vanished ones drop out and the rest keep their places (editing does not move a note).
 */
export function nextNoteOrder(previous: string[] | null, notes: Note[]): string[] {
  if (previous === null || previous.length === 0) return [...notes].sort(byUpdatedDesc).map((n) => n.id);
  const present = new Set(notes.map((n) => n.id));
  const known = new Set(previous);
  const fresh = notes.filter((n) => !known.has(n.id)).sort(byUpdatedDesc).map((n) => n.id);
  return [...fresh, ...previous.filter((id) => present.has(id))];
}

export function searchNotes(notes: Note[], text: string): Note[] {
  const needle = text.toLowerCase();
  return notes
    .filter(
      (n) =>
        n.title.toLowerCase().includes(needle) ||
        n.plainText.toLowerCase().includes(needle) ||
        n.tags.some((t) => t.toLowerCase().includes(needle)),
    )
    .sort(byUpdatedDesc);
}

export function formatSize(text: string): string {
  const bytes = new TextEncoder().encode(text).length;
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export function formatDate(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}.${pad(d.getMonth() + 1)}.${pad(d.getDate())}`;
}

/** The group a new note lands in. */
export function targetGroupForNewNote(explicit: string | null | undefined, viewGroup: string | null, activeNote: Note | undefined): string {
  return explicit ?? viewGroup ?? activeNote?.groupId ?? DEFAULT_NOTE_GROUP;
}

/** The chain of groups from the top down to `id`. */
export function breadcrumb(groups: NoteGroup[], id: string | null): NoteGroup[] {
  const byId = new Map(groups.map((g) => [g.id, g]));
  const chain: NoteGroup[] = [];
  const seen = new Set<string>();
  let current = id ? byId.get(id) : undefined;
  while (current && !seen.has(current.id) && current.id !== DEFAULT_NOTE_GROUP) {
    seen.add(current.id);
    chain.unshift(current);
    current = current.parentId ? byId.get(current.parentId) : undefined;
  }
  return chain;
}

/** Why a group cannot be deleted, or null when it can. */
export function deleteGroupBlocker(groups: NoteGroup[], notes: Note[], id: string): 'children' | 'notes' | null {
  if (groups.some((g) => g.parentId === id && g.id !== id)) return 'children';
  if (notes.some((n) => n.groupId === id)) return 'notes';
  return null;
}

const SAFE_LINK = /^(https?:|mailto:)/i;

/** Only web and mail links leave the page; anything else is refused. */
export function safeLink(url: string | null | undefined): string | null {
  const text = (url ?? '').trim();
  return SAFE_LINK.test(text) ? text : null;
}

/** The address a link opens: its visible text when that is itself an address that differs. */
export function linkTarget(href: string, text: string): string {
  const visible = text.trim();
  return /^http/i.test(visible) && visible !== href ? visible : href;
}

export interface WrapResult {
  text: string;
  selectionStart: number;
  selectionEnd: number;
}

/** Wraps the selection in Markdown syntax and keeps the selection on the wrapped text. */
export function wrapSelection(text: string, start: number, end: number, before: string, after = ''): WrapResult {
  const selected = text.slice(start, end);
  return {
    text: text.slice(0, start) + before + selected + after + text.slice(end),
    selectionStart: start + before.length,
    selectionEnd: start + before.length + selected.length,
  };
}

export const MARKDOWN_ACTIONS: Array<{ key: string; label: string; before: string; after?: string }> = [
  { key: 'bold', label: 'Bold', before: '**', after: '**' },
  { key: 'italic', label: 'Italic', before: '*', after: '*' },
  { key: 'h1', label: 'H1', before: '# ' },
  { key: 'h2', label: 'H2', before: '## ' },
  { key: 'h3', label: 'H3', before: '### ' },
  { key: 'bulletList', label: 'Bullet List', before: '- ' },
  { key: 'orderedList', label: 'Ordered List', before: '1. ' },
  { key: 'taskList', label: 'Task List', before: '- [ ] ' },
  { key: 'quote', label: 'Quote', before: '> ' },
  { key: 'codeBlock', label: 'Code Block', before: '```\n', after: '\n```' },
  { key: 'link', label: 'Link', before: '[', after: '](url)' },
  { key: 'image', label: 'Image', before: '![alt](', after: ')' },
];
