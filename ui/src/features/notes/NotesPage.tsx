// The notes screen: a sidebar of note groups and notes, and the editor of the active note.
import { useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../../components/Toast';
import { listenWindowEvent, type WindowEvents } from '../../lib/windowEvents';
import type { Note, NoteGroup } from '../../models/records';
import { useGlobalStore } from '../../store/GlobalProvider';
import '../hostform/hostform.css';
import { ConfirmDialog } from './ConfirmDialog';
import { MarkdownEditor } from './MarkdownEditor';
import {
  DEFAULT_NOTE_GROUP,
  breadcrumb,
  buildGroupTree,
  deleteGroupBlocker,
  formatDate,
  formatSize,
  nextNoteOrder,
  searchNotes,
  targetGroupForNewNote,
  type GroupNode,
} from './model';
import './notes.css';
import { RichTextEditor } from './RichTextEditor';
import './texts';


type Menu = { x: number; y: number; target: { kind: 'background' } | { kind: 'group'; group: NoteGroup } | { kind: 'note'; note: Note } };
type Inline = { mode: 'create'; parentId: string | null } | { mode: 'rename'; group: NoteGroup };
type Confirm = { kind: 'group'; group: NoteGroup } | { kind: 'note'; note: Note };

export default function NotesPage() {
  const { t } = useTranslation();
  const toast = useToast();
  const store = useGlobalStore();
  const { notes, noteGroups, activeNoteId } = store;
  const [viewGroup, setViewGroup] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [order, setOrder] = useState<string[] | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [inline, setInline] = useState<Inline | null>(null);
  const [inlineName, setInlineName] = useState('');
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [moving, setMoving] = useState<Note | null>(null);
  const composing = useRef(false);

  useEffect(() => {
    setOrder((prev) => (notes.length === 0 && prev === null ? null : nextNoteOrder(prev, notes)));
  }, [notes]);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [menu]);

  const notesRef = useRef(notes);
  notesRef.current = notes;
  useEffect(() => {
    const onOpen = (detail: WindowEvents['calvex:open-note']) => {
      if (detail.groupId) setViewGroup(detail.groupId === DEFAULT_NOTE_GROUP ? null : detail.groupId);
      const target = detail.noteId ? notesRef.current.find((n) => n.id === detail.noteId) : undefined;
      if (target) {
        store.setActiveNoteId(target.id);
        setViewGroup(target.groupId === DEFAULT_NOTE_GROUP ? null : target.groupId);
      }
    };
    return listenWindowEvent('calvex:open-note', onOpen);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store.setActiveNoteId]);

  const tree = useMemo(() => buildGroupTree(noteGroups), [noteGroups]);
  const byId = useMemo(() => new Map(notes.map((n) => [n.id, n])), [notes]);
  const ordered = useMemo(() => (order ?? []).map((id) => byId.get(id)).filter((n): n is Note => !!n), [order, byId]);
  const active = activeNoteId ? byId.get(activeNoteId) : undefined;

  const findNode = (nodes: GroupNode[], id: string): GroupNode | undefined => {
    for (const n of nodes) {
      if (n.group.id === id) return n;
      const inner = findNode(n.children, id);
      if (inner) return inner;
    }
    return undefined;
  };
  const childGroups = viewGroup ? (findNode(tree, viewGroup)?.children ?? []) : tree;
  const listNotes = ordered.filter((n) => n.groupId === (viewGroup ?? DEFAULT_NOTE_GROUP));
  const results = search ? searchNotes(notes, search) : null;

  const createNote = async (type: 0 | 1, explicitGroup?: string | null) => {
    const groupId = targetGroupForNewNote(explicitGroup, viewGroup, active);
    await store.addNote({ title: t('notes.untitled'), content: '', plainText: '', groupId, type, tags: [] });
  };

  const startInline = (value: Inline) => {
    setInline(value);
    setInlineName(value.mode === 'rename' ? value.group.name : '');
  };

  const commitInline = async () => {
    const name = inlineName.trim();
    const current = inline;
    setInline(null);
    if (!current || !name) return;
    if (current.mode === 'create') await store.addNoteGroup(name, current.parentId);
    else if (name !== current.group.name) await store.updateNoteGroup(current.group.id, name);
  };

  const askDeleteGroup = (group: NoteGroup) => {
    const blocker = deleteGroupBlocker(noteGroups, notes, group.id);
    if (blocker === 'children') toast.show(t('notes.cannotDeleteChildren'), 'error');
    else if (blocker === 'notes') toast.show(t('notes.cannotDeleteNotes'), 'error');
    else setConfirm({ kind: 'group', group });
  };

  const openMenu = (event: MouseEvent, target: Menu['target']) => {
    event.preventDefault();
    event.stopPropagation();
    setMenu({ x: event.clientX, y: event.clientY, target });
  };

  const groupUpdated = (id: string) => {
    const first = ordered.find((n) => n.groupId === id);
    return formatDate(first?.updatedAt ?? noteGroups.find((g) => g.id === id)?.updatedAt ?? '');
  };

  const inlineField = (
    <input
      className="notes-inline"
      autoFocus
      maxLength={50}
      placeholder={t('notes.groupNamePlaceholder')}
      value={inlineName}
      onChange={(e) => setInlineName(e.target.value)}
      onCompositionStart={() => (composing.current = true)}
      onCompositionEnd={() => (composing.current = false)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && !composing.current && !e.nativeEvent.isComposing) void commitInline();
        if (e.key === 'Escape') setInline(null);
      }}
      onBlur={() => setInline(null)}
    />
  );

  const noteRow = (note: Note) => (
    <li key={note.id}>
      <button
        type="button"
        className={`notes-row${note.id === activeNoteId ? ' on' : ''}`}
        data-testid="note-row"
        onClick={() => store.setActiveNoteId(note.id)}
        onContextMenu={(e) => openMenu(e, { kind: 'note', note })}
      >
        <span className="notes-row-title">{note.title || t('notes.untitled')}</span>
        <small>
          {formatDate(note.updatedAt)} · {formatSize(note.plainText)}
        </small>
      </button>
    </li>
  );

  const pickGroups = (nodes: GroupNode[], depth: number): Array<{ group: NoteGroup; depth: number }> =>
    nodes.flatMap((n) => [{ group: n.group, depth }, ...pickGroups(n.children, depth + 1)]);

  return (
    <div className="notes-page" data-testid="notes-page">
      <aside className="notes-sidebar" onContextMenu={(e) => openMenu(e, { kind: 'background' })}>
        <div className="notes-actions">
          <button type="button" className="hf-primary" onClick={() => void createNote(0)}>
            {t('notes.newNote')}
          </button>
          <button type="button" className="hf-plain-button" onClick={() => startInline({ mode: 'create', parentId: viewGroup })}>
            {t('notes.newGroup')}
          </button>
        </div>
        <input className="notes-search" placeholder={t('notes.search')} aria-label={t('notes.search')} value={search} onChange={(e) => setSearch(e.target.value)} />
        <nav className="notes-crumbs" aria-label="breadcrumb">
          <button type="button" onClick={() => setViewGroup(null)}>
            {t('notes.allNotes')}
          </button>
          {breadcrumb(noteGroups, viewGroup).map((g) => (
            <button type="button" key={g.id} onClick={() => setViewGroup(g.id)}>
              / {g.name}
            </button>
          ))}
        </nav>
        {inline?.mode === 'create' ? inlineField : null}
        {results ? (
          results.length === 0 ? (
            <p className="hf-muted">{t('notes.noResults')}</p>
          ) : (
            <ul className="notes-list">{results.map(noteRow)}</ul>
          )
        ) : notes.length === 0 && noteGroups.every((g) => g.id === DEFAULT_NOTE_GROUP) ? (
          <p className="hf-muted">{t('notes.empty')}</p>
        ) : (
          <ul className="notes-list">
            {childGroups.map(({ group }) => (
              <li key={group.id}>
                {inline?.mode === 'rename' && inline.group.id === group.id ? (
                  inlineField
                ) : (
                  <button
                    type="button"
                    className="notes-row notes-group"
                    data-testid="note-group-row"
                    onClick={() => setViewGroup(group.id)}
                    onContextMenu={(e) => openMenu(e, { kind: 'group', group })}
                  >
                    <span className="notes-row-title">📁 {group.name}</span>
                    <small>{groupUpdated(group.id)}</small>
                  </button>
                )}
              </li>
            ))}
            {listNotes.map(noteRow)}
          </ul>
        )}
      </aside>

      <main className="notes-main">
        {active ? (
          <>
            <input
              className="notes-title"
              aria-label={t('notes.titlePlaceholder')}
              placeholder={t('notes.titlePlaceholder')}
              value={active.title}
              onChange={(e) => void store.updateNote(active.id, { title: e.target.value })}
            />
            {active.type === 1 ? (
              <MarkdownEditor key={active.id} content={active.content} onChange={(text) => void store.updateNote(active.id, { content: text, plainText: text })} />
            ) : (
              <RichTextEditor key={active.id} content={active.content} onChange={(html, text) => void store.updateNote(active.id, { content: html, plainText: text })} />
            )}
          </>
        ) : (
          <p className="notes-placeholder">{t('notes.selectOrCreate')}</p>
        )}
      </main>

      {menu ? (
        <ul className="notes-menu" role="menu" style={{ left: menu.x, top: menu.y }} onClick={(e) => e.stopPropagation()}>
          {(() => {
            const target = menu.target;
            const groupId = target.kind === 'group' ? target.group.id : null;
            const item = (label: string, run: () => void) => (
              <li key={label}>
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    setMenu(null);
                    run();
                  }}
                >
                  {label}
                </button>
              </li>
            );
            const items = [
              item(t('notes.newRichText'), () => void createNote(0, groupId ?? undefined)),
              item(t('notes.newMarkdown'), () => void createNote(1, groupId ?? undefined)),
            ];
            if (target.kind !== 'note') items.push(item(t('notes.newGroup'), () => startInline({ mode: 'create', parentId: groupId })));
            if (target.kind === 'group') {
              items.push(item(t('notes.rename'), () => startInline({ mode: 'rename', group: target.group })));
              items.push(item(t('notes.deleteGroup'), () => askDeleteGroup(target.group)));
            }
            if (target.kind === 'note') {
              items.push(item(t('notes.moveTo'), () => setMoving(target.note)));
              items.push(item(t('notes.deleteNote'), () => setConfirm({ kind: 'note', note: target.note })));
            }
            return items;
          })()}
        </ul>
      ) : null}

      {moving ? (
        <div className="hf-overlay" role="presentation" onClick={() => setMoving(null)}>
          <div className="hf-dialog notes-move" role="dialog" aria-label={t('notes.moveTo')} onClick={(e) => e.stopPropagation()}>
            <header className="hf-head">
              <h2>{t('notes.moveTo')}</h2>
            </header>
            <ul className="notes-list">
              {[{ group: { id: DEFAULT_NOTE_GROUP, name: t('notes.defaultGroup') } as NoteGroup, depth: 0 }, ...pickGroups(tree, 0)].map(({ group, depth }) => (
                <li key={group.id}>
                  <button
                    type="button"
                    className="notes-row"
                    style={{ paddingLeft: 12 + depth * 14 }}
                    onClick={async () => {
                      const note = moving;
                      setMoving(null);
                      await store.updateNote(note.id, { groupId: group.id });
                      toast.show(t('notes.noteMoved'), 'success');
                    }}
                  >
                    {group.name}
                  </button>
                </li>
              ))}
            </ul>
          </div>
        </div>
      ) : null}

      {confirm ? (
        <ConfirmDialog
          title={t(confirm.kind === 'group' ? 'notes.deleteGroup' : 'notes.deleteNote')}
          message={t(confirm.kind === 'group' ? 'notes.deleteGroupConfirm' : 'notes.deleteNoteConfirm')}
          confirmLabel={t('notes.confirmDelete')}
          cancelLabel={t('notes.cancel')}
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            const what = confirm;
            setConfirm(null);
            if (what.kind === 'group') {
              if (viewGroup === what.group.id) setViewGroup(what.group.parentId);
              void store.deleteNoteGroup(what.group.id);
            } else void store.deleteNote(what.note.id);
          }}
        />
      ) : null}
    </div>
  );
}
