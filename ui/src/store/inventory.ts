// The inventory half of the global store: hosts, tags, host groups, notes and snippets in
// memory, loaded at start and on every `calvex:refresh-hosts`, and the operations through
// which every screen changes them. Each operation calls one command, updates the lists and
// reports the outcome in a notice.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { ToastType } from '../components/Toast';
import i18n from '../i18n';
import { invoke } from '../lib/bridge';
import { error as logError, warn } from '../lib/logger';
import type { CreateHostInput, GroupTag, Host, Note, NoteGroup, Snippet, SnippetGroup, Tag } from '../models/records';
import { normalizeHost, toCreateInput, toImportInput, toUpdateInput, type HostDraft, type PageHost } from './hostNormalize';
import { dispatchWindowEvent, listenWindowEvent } from '../lib/windowEvents';
import { errorText, newId, nowIso, sleep } from './util';

export const DEFAULT_GROUP_ID = 'default';
const DEFAULT_TAG_COLOR = 'zinc';

type Show = (message: string, type?: ToastType, duration?: number) => number;

export interface InventoryState {
  hosts: PageHost[];
  tags: Tag[];
  groups: string[];
  groupTags: Record<string, string[]>;
  groupCounts: Record<string, number>;
  notes: Note[];
  noteGroups: NoteGroup[];
  activeNoteId: string | null;
  activeNoteGroupId: string;
  snippets: Snippet[];
  snippetGroups: SnippetGroup[];
  /** True once the first load has ended (successfully or not). */
  inventoryLoaded: boolean;
}

export interface InventoryOperations {
  addHost(form: HostDraft): Promise<PageHost>;
  importHosts(entries: HostDraft[]): Promise<{ created: PageHost[]; failed: number }>;
  updateHost(id: string, changes: HostDraft): Promise<PageHost>;
  deleteHost(id: string): Promise<void>;
  deleteHosts(ids: string[]): Promise<{ deleted: string[]; failed: number }>;
  addTag(tag: Tag): Promise<Tag>;
  deleteTag(name: string): Promise<void>;
  addGroup(path: string, parentPath?: string | null): Promise<string>;
  deleteGroup(path: string): Promise<void>;
  updateGroupTags(path: string, tagNames: string[]): Promise<void>;
  addNote(fields: Partial<Note>): Promise<Note | null>;
  updateNote(id: string, changes: Partial<Note>): Promise<void>;
  deleteNote(id: string): Promise<void>;
  addNoteGroup(name: string, parentId?: string | null): Promise<NoteGroup | null>;
  updateNoteGroup(id: string, name: string): Promise<void>;
  deleteNoteGroup(id: string): Promise<void>;
  setActiveNoteId(id: string | null): void;
  setActiveNoteGroupId(id: string): void;
  addSnippet(fields: Partial<Snippet>): Promise<Snippet | null>;
  updateSnippet(id: string, changes: Partial<Snippet>): Promise<void>;
  deleteSnippet(id: string): Promise<void>;
  addSnippetGroup(name: string): Promise<SnippetGroup | null>;
  updateSnippetGroup(id: string, name: string): Promise<void>;
  deleteSnippetGroup(id: string): Promise<void>;
  refreshHostPing(id: string): Promise<void>;
  refreshAllHostPing(gap?: number): Promise<void>;
  refreshAllData(): Promise<void>;
}

export type Inventory = InventoryState & InventoryOperations;

const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options ?? {});

// What note groups and snippet groups share.
interface InventoryGroup {
  id: string;
  name: string;
  syncStatus: number;
  version: number;
  updatedAt: string;
}
type ListUpdate<G> = (update: (list: G[]) => G[]) => void;

// Creates the group in the core first and adds it to the list; null when the core refuses.
async function createGroup<G extends InventoryGroup>(
  group: G,
  setList: ListUpdate<G>,
  command: string,
  failedKey: string,
  show: Show,
): Promise<G | null> {
  try {
    await invoke(command, { group });
  } catch (error) {
    show(t(failedKey, { error: errorText(error) }), 'error');
    return null;
  }
  setList((list) => [...list, group]);
  return group;
}

// Renames the group in the list at once and puts it back when the core refuses the change.
async function renameGroup<G extends InventoryGroup>(
  current: G[],
  setList: ListUpdate<G>,
  id: string,
  name: string,
  command: string,
  failedKey: string,
  show: Show,
): Promise<void> {
  const previous = current.find((g) => g.id === id);
  if (!previous) return;
  const next: G = { ...previous, name, updatedAt: nowIso(), version: (previous.version ?? 0) + 1, syncStatus: 0 };
  setList((list) => list.map((g) => (g.id === id ? next : g)));
  try {
    await invoke(command, { group: next });
  } catch (error) {
    setList((list) => list.map((g) => (g.id === id ? previous : g)));
    show(t(failedKey, { error: errorText(error) }), 'error');
  }
}

function sortedUnique(paths: Iterable<string>): string[] {
  return [...new Set(paths)].filter((p) => p !== '').sort();
}

export function defaultNoteGroup(): NoteGroup {
  const now = nowIso();
  return { id: DEFAULT_GROUP_ID, name: '默认分组', parentId: null, syncStatus: 0, version: 1, createdAt: now, updatedAt: now };
}

/** Missing parents become null; the "default" group is put first when the store has none. */
export function normalizeNoteGroups(groups: NoteGroup[]): NoteGroup[] {
  const list = groups.map((g) => ({ ...g, parentId: g.parentId ?? null }));
  return list.some((g) => g.id === DEFAULT_GROUP_ID) ? list : [defaultNoteGroup(), ...list];
}

/** Notes whose group is gone are shown under "default"; the changed ones are returned too. */
export function adoptOrphanNotes(notes: Note[], groups: NoteGroup[]): { notes: Note[]; repaired: Note[] } {
  const known = new Set(groups.map((g) => g.id));
  const repaired: Note[] = [];
  const out = notes.map((note) => {
    if (note.groupId === DEFAULT_GROUP_ID || known.has(note.groupId)) return note;
    const fixed = { ...note, groupId: DEFAULT_GROUP_ID };
    repaired.push(fixed);
    return fixed;
  });
  return { notes: out, repaired };
}

/** Drops the "0" group and repeated identifiers; snippets outside a kept group go to "default". */
export function normalizeSnippets(
  snippets: Snippet[],
  groups: SnippetGroup[],
): { snippets: Snippet[]; groups: SnippetGroup[]; repaired: Snippet[] } {
  const seen = new Set<string>();
  const kept = groups.filter((g) => {
    if (g.id === '0' || seen.has(g.id)) return false;
    seen.add(g.id);
    return true;
  });
  const repaired: Snippet[] = [];
  const out = snippets.map((s) => {
    if (s.groupId === DEFAULT_GROUP_ID || seen.has(s.groupId)) return s;
    const fixed = { ...s, groupId: DEFAULT_GROUP_ID };
    repaired.push(fixed);
    return fixed;
  });
  return { snippets: out, groups: kept, repaired };
}

function buildGroupTags(rows: GroupTag[]): Record<string, string[]> {
  const map: Record<string, string[]> = {};
  for (const row of rows) (map[row.group_path] ??= []).push(row.tag_name);
  return map;
}

function buildGroupCounts(pairs: Array<[string, number]>): Record<string, number> {
  const map: Record<string, number> = {};
  for (const pair of pairs) if (Array.isArray(pair)) map[String(pair[0])] = Number(pair[1]);
  return map;
}

async function orEmpty<T>(what: string, call: Promise<T[]>): Promise<T[]> {
  try {
    const value = await call;
    return Array.isArray(value) ? value : [];
  } catch (error) {
    warn(`[GlobalStore] ${what} 加载失败:`, error);
    return [];
  }
}

export function useInventory(show: Show): Inventory {
  const [hosts, setHosts] = useState<PageHost[]>([]);
  const [tags, setTags] = useState<Tag[]>([]);
  const [groups, setGroups] = useState<string[]>([]);
  const [groupTags, setGroupTags] = useState<Record<string, string[]>>({});
  const [groupCounts, setGroupCounts] = useState<Record<string, number>>({});
  const [notes, setNotes] = useState<Note[]>([]);
  const [noteGroups, setNoteGroups] = useState<NoteGroup[]>(() => [defaultNoteGroup()]);
  const [activeNoteId, setActiveNoteId] = useState<string | null>(null);
  const [activeNoteGroupId, setActiveNoteGroupId] = useState<string>(DEFAULT_GROUP_ID);
  const [snippets, setSnippets] = useState<Snippet[]>([]);
  const [snippetGroups, setSnippetGroups] = useState<SnippetGroup[]>([]);
  const [inventoryLoaded, setInventoryLoaded] = useState(false);

  // Current values for operations that read before they write.
  const hostsRef = useRef(hosts);
  hostsRef.current = hosts;
  const notesRef = useRef(notes);
  notesRef.current = notes;
  const noteGroupsRef = useRef(noteGroups);
  noteGroupsRef.current = noteGroups;
  const snippetsRef = useRef(snippets);
  snippetsRef.current = snippets;
  const snippetGroupsRef = useRef(snippetGroups);
  snippetGroupsRef.current = snippetGroups;
  const groupTagsRef = useRef(groupTags);
  groupTagsRef.current = groupTags;

  const mergeGroupAndTags = useCallback((host: PageHost) => {
    if (host.group) setGroups((list) => (list.includes(host.group) ? list : sortedUnique([...list, host.group])));
    if (host.tags.length > 0) {
      setTags((list) => {
        const names = new Set(list.map((tag) => tag.name));
        const missing = host.tags.filter((name) => !names.has(name));
        return missing.length === 0 ? list : [...list, ...missing.map((name) => ({ name, color: DEFAULT_TAG_COLOR }))];
      });
    }
  }, []);

  const refreshGroupCounts = useCallback(async () => {
    try {
      const pairs = await invoke<Array<[string, number]>>('list_group_counts');
      setGroupCounts(buildGroupCounts(pairs ?? []));
    } catch (error) {
      warn('刷新分组数量失败:', error);
    }
  }, []);

  const pingOne = useCallback(async (host: PageHost) => {
    let latency = -1;
    try {
      const answer = await invoke<number | null>('ping_host', { ip: host.ip });
      latency = typeof answer === 'number' ? answer : -1;
    } catch {
      latency = -1;
    }
    const status = latency >= 0 ? 'online' : 'offline';
    setHosts((list) => list.map((h) => (h.id === host.id ? { ...h, latency, status } : h)));
  }, []);

  const refreshHostPing = useCallback(
    async (id: string) => {
      const host = hostsRef.current.find((h) => h.id === id);
      if (host) await pingOne(host);
    },
    [pingOne],
  );

  const refreshAllHostPing = useCallback(
    async (gap = 200) => {
      for (const host of [...hostsRef.current]) {
        await pingOne(host);
        await sleep(gap);
      }
    },
    [pingOne],
  );

  const measureAll = useCallback(
    async (list: PageHost[]) => {
      const queue = [...list];
      const worker = async () => {
        for (let host = queue.shift(); host; host = queue.shift()) await pingOne(host);
      };
      await Promise.all([worker(), worker(), worker(), worker()]);
    },
    [pingOne],
  );

  const loadAll = useCallback(
    async (initial: boolean) => {
      const [hostList, tagList, groupList] = await Promise.all([
        invoke<Host[]>('list_hosts'),
        invoke<Tag[]>('list_tags'),
        invoke<Array<{ path: string }>>('list_groups'),
      ]);
      const [counts, groupTagRows, initErrors, noteList, noteGroupList, snippetList, snippetGroupList] = await Promise.all([
        orEmpty('list_group_counts', invoke<Array<[string, number]>>('list_group_counts')),
        orEmpty('list_group_tags', invoke<GroupTag[]>('list_group_tags')),
        initial ? orEmpty('get_init_errors', invoke<string[]>('get_init_errors')) : Promise.resolve([] as string[]),
        orEmpty('list_notes', invoke<Note[]>('list_notes')),
        orEmpty('list_note_groups', invoke<NoteGroup[]>('list_note_groups')),
        orEmpty('list_snippets', invoke<Snippet[]>('list_snippets')),
        orEmpty('list_snippet_groups', invoke<SnippetGroup[]>('list_snippet_groups')),
      ]);
      const normalized = (hostList ?? []).map(normalizeHost);
      setHosts(normalized);
      setTags(tagList ?? []);
      setGroups(sortedUnique((groupList ?? []).map((g) => g.path)));
      setGroupTags(buildGroupTags(groupTagRows));
      setGroupCounts(buildGroupCounts(counts));
      if (initErrors.length > 0) show(t('hosts.store.initDiagnostics', { errors: initErrors.join(' | ') }), 'error');

      const groupsNow = normalizeNoteGroups(noteGroupList);
      setNoteGroups(groupsNow);
      const adopted = adoptOrphanNotes(noteList, groupsNow);
      setNotes(adopted.notes);
      if (initial && adopted.repaired.length > 0) {
        void (async () => {
          for (const note of adopted.repaired) {
            try {
              await invoke('update_note', { note });
            } catch (error) {
              warn(`[GlobalStore] 修复笔记 "${note.title}" 失败:`, error);
            }
          }
        })();
      }

      const fixed = normalizeSnippets(snippetList, snippetGroupList);
      setSnippetGroups(fixed.groups);
      setSnippets(fixed.snippets);
      const repairSnippets = async () => {
        for (const item of fixed.repaired) {
          try {
            await invoke('update_snippet', { item });
          } catch (error) {
            warn(`[GlobalStore] 修复代码片段 "${item.name}" 失败:`, error);
          }
        }
      };
      if (initial) void repairSnippets();
      else await repairSnippets();
      return normalized;
    },
    [show],
  );

  const refreshAllData = useCallback(async () => {
    try {
      await loadAll(false);
    } catch (error) {
      logError('刷新数据失败:', error);
      throw error;
    }
  }, [loadAll]);

  useEffect(() => {
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    loadAll(true)
      .then((list) => {
        if (cancelled) return;
        timer = setTimeout(() => void measureAll(list), 600);
      })
      .catch((error: unknown) => {
        if (!cancelled) show(t('hosts.store.initFailed', { error: errorText(error) }), 'error');
      })
      .finally(() => {
        if (!cancelled) setInventoryLoaded(true);
      });
    const onRefresh = () => void refreshAllData().catch(() => {});
    const stopRefresh = listenWindowEvent('calvex:refresh-hosts', onRefresh);
    return () => {
      cancelled = true;
      if (timer) clearTimeout(timer);
      stopRefresh();
    };
  }, [loadAll, measureAll, refreshAllData, show]);

  const addHost = useCallback(
    async (form: HostDraft) => {
      let host: PageHost;
      try {
        host = normalizeHost(await invoke<Host>('create_host', { input: toCreateInput(form) }));
      } catch (error) {
        show(t('hosts.store.createFailed', { error: errorText(error) }), 'error');
        throw error;
      }
      setHosts((list) => [host, ...list.filter((h) => h.id !== host.id)]);
      mergeGroupAndTags(host);
      show(t('hosts.store.created'), 'success');
      void pingOne(host);
      dispatchWindowEvent('calvex:refresh-hosts');
      return host;
    },
    [mergeGroupAndTags, pingOne, show],
  );

  const importHosts = useCallback(
    async (entries: HostDraft[]) => {
      const created: PageHost[] = [];
      let failed = 0;
      let lastError = '';
      for (const entry of entries) {
        try {
          const input: CreateHostInput = toImportInput(entry);
          created.push(normalizeHost(await invoke<Host>('create_host', { input })));
        } catch (error) {
          failed += 1;
          lastError = errorText(error);
        }
      }
      if (created.length > 0) {
        setHosts((list) => [...created, ...list]);
        setGroups((list) => sortedUnique([...list, ...created.map((h) => h.group)]));
        setTags((list) => {
          const names = new Set(list.map((tag) => tag.name));
          const missing = [...new Set(created.flatMap((h) => h.tags))].filter((n) => !names.has(n));
          return [...list, ...missing.map((name) => ({ name, color: DEFAULT_TAG_COLOR }))];
        });
        show(
          failed > 0
            ? t('hosts.store.importedPartial', { count: created.length, failed })
            : t('hosts.store.imported', { count: created.length }),
          'success',
        );
        dispatchWindowEvent('calvex:refresh-hosts');
      } else if (failed > 0) {
        show(t('hosts.store.importFailed', { failed, error: lastError }), 'error');
      }
      return { created, failed };
    },
    [show],
  );

  const updateHost = useCallback(
    async (id: string, changes: HostDraft) => {
      let host: PageHost;
      try {
        host = normalizeHost(await invoke<Host>('update_host', { id, updates: toUpdateInput(changes) }));
      } catch (error) {
        show(t('hosts.store.updateFailed', { error: errorText(error) }), 'error');
        throw error;
      }
      // The measurement belongs to the page; the stored record has none.
      setHosts((list) =>
        list.map((h) => (h.id === id ? { ...host, status: h.status, ...(h.latency !== undefined ? { latency: h.latency } : {}) } : h)),
      );
      mergeGroupAndTags(host);
      show(t('hosts.store.updated'), 'success');
      if ('group' in changes) await refreshGroupCounts();
      return host;
    },
    [mergeGroupAndTags, refreshGroupCounts, show],
  );

  const deleteHost = useCallback(
    async (id: string) => {
      try {
        await invoke('delete_host', { id });
      } catch (error) {
        show(t('hosts.store.deleteFailed', { error: errorText(error) }), 'error');
        throw error;
      }
      setHosts((list) => list.filter((h) => h.id !== id));
      show(t('hosts.store.deleted'), 'success');
      await refreshGroupCounts();
    },
    [refreshGroupCounts, show],
  );

  const deleteHosts = useCallback(
    async (ids: string[]) => {
      const results = await Promise.allSettled(ids.map((id) => invoke('delete_host', { id })));
      const deleted = ids.filter((_, i) => results[i].status === 'fulfilled');
      const failed = ids.length - deleted.length;
      const gone = new Set(deleted);
      setHosts((list) => list.filter((h) => !gone.has(h.id)));
      if (deleted.length > 0) {
        show(
          failed > 0
            ? t('hosts.store.batchDeletedPartial', { count: deleted.length, failed })
            : t('hosts.store.batchDeleted', { count: deleted.length }),
          'success',
        );
      } else if (failed > 0) {
        show(t('hosts.store.batchDeleteFailed', { failed }), 'error');
      }
      await refreshGroupCounts();
      return { deleted, failed };
    },
    [refreshGroupCounts, show],
  );

  const addTag = useCallback(
    async (tag: Tag) => {
      let stored: Tag;
      try {
        stored = await invoke<Tag>('create_tag', { input: { name: tag.name, color: tag.color } });
      } catch (error) {
        show(t('hosts.store.tagAddFailed', { error: errorText(error) }), 'error');
        throw error;
      }
      setTags((list) => {
        const at = list.findIndex((x) => x.name === stored.name);
        if (at < 0) return [...list, stored];
        const copy = [...list];
        copy[at] = stored;
        return copy;
      });
      show(t('hosts.store.tagAdded'), 'success');
      return stored;
    },
    [show],
  );

  const deleteTag = useCallback(
    async (name: string) => {
      try {
        await invoke('delete_tag', { name });
      } catch (error) {
        show(t('hosts.store.tagDeleteFailed', { error: errorText(error) }), 'error');
        throw error;
      }
      setTags((list) => list.filter((x) => x.name !== name));
      setHosts((list) => list.map((h) => (h.tags.includes(name) ? { ...h, tags: h.tags.filter((x) => x !== name) } : h)));
      setGroupTags((map) => {
        const out: Record<string, string[]> = {};
        for (const [path, names] of Object.entries(map)) out[path] = names.filter((x) => x !== name);
        return out;
      });
      show(t('hosts.store.tagDeleted'), 'success');
    },
    [show],
  );

  const addGroup = useCallback(
    async (path: string, parentPath: string | null = null) => {
      let stored: { path: string };
      try {
        stored = await invoke<{ path: string }>('create_group', { input: { path, parent_path: parentPath ?? null } });
      } catch (error) {
        show(t('hosts.store.groupCreateFailed', { error: errorText(error) }), 'error');
        throw error;
      }
      setGroups((list) => sortedUnique([...list, stored.path]));
      show(t('hosts.store.groupCreated'), 'success');
      return stored.path;
    },
    [show],
  );

  const deleteGroup = useCallback(
    async (path: string) => {
      try {
        await invoke('delete_group', { path });
      } catch (error) {
        const text = errorText(error);
        show(
          text.includes('仍有') && text.includes('主机')
            ? t('hosts.store.groupNotEmpty')
            : t('hosts.store.groupDeleteFailed', { error: text }),
          'error',
        );
        throw error;
      }
      // The store puts a default group back when the last one goes.
      try {
        const list = await invoke<Array<{ path: string }>>('list_groups');
        setGroups(sortedUnique(list.map((g) => g.path)));
      } catch {
        setGroups((list) => list.filter((p) => p !== path));
      }
      setGroupTags((map) => {
        const { [path]: _gone, ...rest } = map;
        return rest;
      });
      show(t('hosts.store.groupDeleted'), 'success');
    },
    [show],
  );

  const updateGroupTags = useCallback(
    async (path: string, tagNames: string[]) => {
      const previous = groupTagsRef.current[path];
      const names = [...new Set(tagNames)];
      setGroupTags((map) => ({ ...map, [path]: names }));
      try {
        await invoke('set_group_tags', { path, tagNames: names });
      } catch (error) {
        setGroupTags((map) => {
          const copy = { ...map };
          if (previous === undefined) delete copy[path];
          else copy[path] = previous;
          return copy;
        });
        show(t('hosts.store.groupTagsFailed', { error: errorText(error) }), 'error');
        throw error;
      }
    },
    [show],
  );

  const addNote = useCallback(
    async (fields: Partial<Note>) => {
      const now = nowIso();
      const note: Note = {
        title: '',
        content: '',
        plainText: '',
        groupId: DEFAULT_GROUP_ID,
        type: 0,
        tags: [],
        ...fields,
        id: newId(),
        createdAt: now,
        updatedAt: now,
        version: 1,
        syncStatus: 0,
      };
      try {
        await invoke('create_note', { note });
      } catch (error) {
        show(t('hosts.store.noteCreateFailed', { error: errorText(error) }), 'error');
        return null;
      }
      setNotes((list) => [note, ...list]);
      setActiveNoteId(note.id);
      return note;
    },
    [show],
  );

  const updateNote = useCallback(
    async (id: string, changes: Partial<Note>) => {
      const previous = notesRef.current.find((n) => n.id === id);
      if (!previous) return;
      const next: Note = { ...previous, ...changes, id, updatedAt: nowIso(), syncStatus: 0, version: previous.version };
      setNotes((list) => list.map((n) => (n.id === id ? next : n)));
      try {
        await invoke('update_note', { note: next });
      } catch (error) {
        setNotes((list) => list.map((n) => (n.id === id ? previous : n)));
        show(t('hosts.store.noteUpdateFailed', { error: errorText(error) }), 'error');
      }
    },
    [show],
  );

  const deleteNote = useCallback(
    async (id: string) => {
      try {
        await invoke('delete_note', { id });
      } catch (error) {
        show(t('hosts.store.noteDeleteFailed', { error: errorText(error) }), 'error');
        return;
      }
      setNotes((list) => list.filter((n) => n.id !== id));
      setActiveNoteId((current) => (current === id ? null : current));
      show(t('hosts.store.noteDeleted'), 'success');
    },
    [show],
  );

  const addNoteGroup = useCallback(
    async (name: string, parentId: string | null = null) => {
      const now = nowIso();
      const group: NoteGroup = { id: newId(), name, parentId, syncStatus: 0, version: 1, createdAt: now, updatedAt: now };
      return createGroup(group, setNoteGroups, 'create_note_group', 'hosts.store.noteGroupCreateFailed', show);
    },
    [show],
  );

  const updateNoteGroup = useCallback(
    async (id: string, name: string) => {
      await renameGroup(
        noteGroupsRef.current, setNoteGroups, id, name, 'update_note_group', 'hosts.store.noteGroupUpdateFailed', show,
      );
    },
    [show],
  );

  const deleteNoteGroup = useCallback(
    async (id: string) => {
      if (id === DEFAULT_GROUP_ID) {
        show(t('hosts.store.defaultGroupUndeletable'), 'error');
        return;
      }
      try {
        await invoke('delete_note_group', { id });
      } catch (error) {
        show(t('hosts.store.noteGroupDeleteFailed', { error: errorText(error) }), 'error');
        return;
      }
      setNoteGroups((list) => list.filter((g) => g.id !== id));
      setNotes((list) => list.map((n) => (n.groupId === id ? { ...n, groupId: DEFAULT_GROUP_ID } : n)));
      setActiveNoteGroupId((current) => (current === id ? DEFAULT_GROUP_ID : current));
      show(t('hosts.store.noteGroupDeleted'), 'success');
    },
    [show],
  );

  const addSnippet = useCallback(
    async (fields: Partial<Snippet>) => {
      const now = nowIso();
      const item: Snippet = {
        name: '',
        content: '',
        description: '',
        groupId: DEFAULT_GROUP_ID,
        tags: [],
        params: [],
        ...fields,
        id: newId(),
        createdAt: now,
        updatedAt: now,
        version: 1,
        syncStatus: 0,
      };
      try {
        await invoke('create_snippet', { item });
      } catch (error) {
        show(t('hosts.store.snippetCreateFailed', { error: errorText(error) }), 'error');
        return null;
      }
      setSnippets((list) => [item, ...list]);
      return item;
    },
    [show],
  );

  const updateSnippet = useCallback(
    async (id: string, changes: Partial<Snippet>) => {
      const previous = snippetsRef.current.find((s) => s.id === id);
      if (!previous) return;
      const next: Snippet = { ...previous, ...changes, id, updatedAt: nowIso(), version: (previous.version ?? 0) + 1, syncStatus: 0 };
      try {
        await invoke('update_snippet', { item: next });
      } catch (error) {
        show(t('hosts.store.snippetUpdateFailed', { error: errorText(error) }), 'error');
        return;
      }
      setSnippets((list) => list.map((s) => (s.id === id ? next : s)));
    },
    [show],
  );

  const deleteSnippet = useCallback(
    async (id: string) => {
      try {
        await invoke('delete_snippet', { id });
      } catch (error) {
        show(t('hosts.store.snippetDeleteFailed', { error: errorText(error) }), 'error');
        return;
      }
      setSnippets((list) => list.filter((s) => s.id !== id));
    },
    [show],
  );

  const addSnippetGroup = useCallback(
    async (name: string) => {
      const now = nowIso();
      const group: SnippetGroup = { id: newId(), name, syncStatus: 0, version: 1, createdAt: now, updatedAt: now };
      return createGroup(group, setSnippetGroups, 'create_snippet_group', 'hosts.store.snippetGroupCreateFailed', show);
    },
    [show],
  );

  const updateSnippetGroup = useCallback(
    async (id: string, name: string) => {
      await renameGroup(
        snippetGroupsRef.current,
        setSnippetGroups,
        id,
        name,
        'update_snippet_group',
        'hosts.store.snippetGroupUpdateFailed',
        show,
      );
    },
    [show],
  );

  const deleteSnippetGroup = useCallback(
    async (id: string) => {
      try {
        await invoke('delete_snippet_group', { id });
      } catch (error) {
        show(t('hosts.store.snippetGroupDeleteFailed', { error: errorText(error) }), 'error');
        return;
      }
      setSnippetGroups((list) => list.filter((g) => g.id !== id));
      setSnippets((list) => list.map((s) => (s.groupId === id ? { ...s, groupId: DEFAULT_GROUP_ID } : s)));
    },
    [show],
  );

  return useMemo(
    () => ({
      hosts, tags, groups, groupTags, groupCounts, notes, noteGroups, activeNoteId, activeNoteGroupId,
      snippets, snippetGroups, inventoryLoaded,
      addHost, importHosts, updateHost, deleteHost, deleteHosts, addTag, deleteTag, addGroup, deleteGroup,
      updateGroupTags, addNote, updateNote, deleteNote, addNoteGroup, updateNoteGroup, deleteNoteGroup,
      setActiveNoteId, setActiveNoteGroupId, addSnippet, updateSnippet, deleteSnippet, addSnippetGroup,
      updateSnippetGroup, deleteSnippetGroup, refreshHostPing, refreshAllHostPing, refreshAllData,
    }),
    [
      hosts, tags, groups, groupTags, groupCounts, notes, noteGroups, activeNoteId, activeNoteGroupId,
      snippets, snippetGroups, inventoryLoaded,
      addHost, importHosts, updateHost, deleteHost, deleteHosts, addTag, deleteTag, addGroup, deleteGroup,
      updateGroupTags, addNote, updateNote, deleteNote, addNoteGroup, updateNoteGroup, deleteNoteGroup,
      addSnippet, updateSnippet, deleteSnippet, addSnippetGroup, updateSnippetGroup, deleteSnippetGroup,
      refreshHostPing, refreshAllHostPing, refreshAllData,
    ],
  );
}
