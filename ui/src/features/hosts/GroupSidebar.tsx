import { ChevronDown, ChevronRight, Folder, FolderPlus, KeyRound, Layers, Settings2 } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import { useToast } from '../../components/Toast';
import { useGlobalStore } from '../../store/GlobalProvider';
import { readStorage, writeStorage } from '../../store/util';
import { TagChip } from './GroupsTagsManager';
import { allGroupPaths, buildGroupTree, descendants, replacePrefix, type GroupNode } from './hostListLogic';

export const EXPANDED_KEY = 'hosts_expanded_groups';

interface GroupSidebarProps {
  selectedGroup: string | null;
  selectedTag: string | null;
  groupOrder: string[];
  onSelectGroup(path: string | null): void;
  onSelectTag(tag: string | null): void;
  onOpenManager(tab: 'groups' | 'tags'): void;
  onOpenCredentials(): void;
}

type GroupDialog =
  | { kind: 'new'; parent: string }
  | { kind: 'rename'; path: string }
  | { kind: 'move'; path: string }
  | null;

function readExpanded(): Set<string> {
  try {
    const list = JSON.parse(readStorage(EXPANDED_KEY) ?? '[]');
    return new Set(Array.isArray(list) ? list.map(String) : []);
  } catch {
    return new Set();
  }
}

export function GroupSidebar(props: GroupSidebarProps) {
  const { selectedGroup, selectedTag, groupOrder, onSelectGroup, onSelectTag, onOpenManager, onOpenCredentials } = props;
  const { t } = useTranslation();
  const { show } = useToast();
  const store = useGlobalStore();
  const { groups, hosts, tags, groupTags, groupCounts, addGroup, deleteGroup, updateHost, updateGroupTags } = store;
  const tree = useMemo(() => buildGroupTree(groups, hosts, groupOrder), [groups, hosts, groupOrder]);
  const paths = useMemo(() => allGroupPaths(groups, hosts), [groups, hosts]);
  const [expanded, setExpanded] = useState<Set<string>>(readExpanded);
  const [menu, setMenu] = useState<{ x: number; y: number; node: GroupNode } | null>(null);
  const [dialog, setDialog] = useState<GroupDialog>(null);
  const [text, setText] = useState('');
  const tagByName = new Map(tags.map((x) => [x.name, x]));

  // Top-level groups stay open; paths that went away are forgotten, but only once the
  // inventory is loaded: before that every saved path looks gone.
  useEffect(() => {
    if (!store.inventoryLoaded) return;
    setExpanded((current) => {
      const next = new Set(tree.map((n) => n.fullPath));
      for (const p of current) if (paths.includes(p)) next.add(p);
      return next;
    });
    if (selectedGroup && !paths.includes(selectedGroup)) onSelectGroup(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [paths.join('\n'), store.inventoryLoaded]);

  useEffect(() => writeStorage(EXPANDED_KEY, JSON.stringify([...expanded].sort())), [expanded]);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [menu]);

  const toggle = (path: string) =>
    setExpanded((current) => {
      const next = new Set(current);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });
  const setAll = (path: string, open: boolean) =>
    setExpanded((current) => {
      const next = new Set(current);
      for (const p of [path, ...descendants(path, paths)]) {
        if (open) next.add(p);
        else next.delete(p);
      }
      return next;
    });

  // Rename and move: create the new paths with their tags, move the hosts, drop the old paths.
  const relocate = async (from: string, to: string, kind: 'rename' | 'move') => {
    const below = descendants(from, paths);
    const parentOf = (p: string) => (p.includes('/') ? p.slice(0, p.lastIndexOf('/')) : null);
    const mergeTags = async (oldPath: string, newPath: string) => {
      const old = groupTags[oldPath] ?? [];
      if (old.length > 0) await updateGroupTags(newPath, [...new Set([...(groupTags[newPath] ?? []), ...old])]);
    };
    const moveHosts = async () => {
      for (const host of hosts.filter((h) => h.group === from || h.group.startsWith(`${from}/`))) {
        await updateHost(host.id, { ...host, group: replacePrefix(host.group, from, to) });
      }
    };
    try {
      await addGroup(to, parentOf(to));
      await mergeTags(from, to);
      if (kind === 'move') await moveHosts();
      for (const path of below) {
        const target = replacePrefix(path, from, to);
        await addGroup(target, parentOf(target));
        await mergeTags(path, target);
      }
      if (kind === 'rename') await moveHosts();
      for (const path of [...below].reverse().concat(from)) {
        if (kind === 'rename') await deleteGroup(path);
        else await deleteGroup(path).catch(() => {});
      }
      if (selectedGroup && (selectedGroup === from || selectedGroup.startsWith(`${from}/`))) {
        onSelectGroup(replacePrefix(selectedGroup, from, to));
      }
      setExpanded((current) => new Set([...current].map((p) => (p === from || p.startsWith(`${from}/`) ? replacePrefix(p, from, to) : p))));
      show(kind === 'rename' ? t('hosts.groupDialog.renamed') : t('hosts.groupDialog.moved'), 'success');
    } catch {
      show(kind === 'rename' ? t('hosts.groupDialog.renameFailed') : t('hosts.groupDialog.moveFailed'), 'error');
    }
  };

  const submitDialog = async () => {
    if (!dialog) return;
    if (dialog.kind === 'new') {
      const name = text.trim();
      if (!name) return;
      setDialog(null);
      await addGroup(`${dialog.parent}/${name}`, dialog.parent).catch(() => {});
      setExpanded((current) => new Set([...current, dialog.parent]));
      return;
    }
    const from = dialog.path;
    if (dialog.kind === 'rename') {
      const name = text.trim();
      if (!name) return;
      const parent = from.includes('/') ? from.slice(0, from.lastIndexOf('/')) : '';
      const to = parent ? `${parent}/${name}` : name;
      setDialog(null);
      if (to !== from) await relocate(from, to, 'rename');
      return;
    }
    const last = from.split('/').pop() ?? from;
    const to = text ? `${text}/${last}` : last;
    if (to === from) {
      setDialog(null);
      return;
    }
    if (to.startsWith(`${from}/`)) {
      show(t('hosts.groupDialog.ownSubgroup'), 'error');
      return;
    }
    setDialog(null);
    await relocate(from, to, 'move');
  };

  const renderNode = (node: GroupNode, depth: number) => {
    const open = expanded.has(node.fullPath);
    const nodeTags = groupTags[node.fullPath] ?? [];
    const count = groupCounts[node.fullPath] ?? node.totalCount;
    return (
      <div key={node.fullPath}>
        <div
          className={`group-node${selectedGroup === node.fullPath ? ' active' : ''}`}
          style={{ paddingLeft: 8 + depth * 14 }}
          data-testid="group-node"
          data-path={node.fullPath}
          onClick={() => {
            onSelectGroup(node.fullPath);
            if (node.children.length > 0) toggle(node.fullPath);
          }}
          onContextMenu={(e) => {
            e.preventDefault();
            e.stopPropagation();
            setMenu({ x: e.clientX, y: e.clientY, node });
          }}
        >
          {node.children.length > 0 ? (
            <button
              type="button"
              className="group-arrow"
              onClick={(e) => {
                e.stopPropagation();
                toggle(node.fullPath);
              }}
            >
              {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
            </button>
          ) : (
            <span className="group-arrow" />
          )}
          <Folder size={13} className="group-icon" />
          <span className="group-name">{node.name}</span>
          {nodeTags.slice(0, 2).map((name) => (
            <TagChip key={name} name={name} color={tagByName.get(name)?.color} />
          ))}
          {nodeTags.length > 2 && <span className="muted">+{nodeTags.length - 2}</span>}
          <span className="group-count">{count}</span>
        </div>
        {open && node.children.map((child) => renderNode(child, depth + 1))}
      </div>
    );
  };

  const dialogView = (() => {
    if (!dialog) return null;
    const close = () => setDialog(null);
    if (dialog.kind === 'move') {
      const targets = groups.filter((g) => g !== dialog.path && !g.startsWith(`${dialog.path}/`));
      return (
        <Modal title={t('hosts.groupDialog.moveTitle')} onClose={close} width={400}>
          <div className="field">
            <span>{t('hosts.groupDialog.movingGroup')}</span>
            <code>{dialog.path}</code>
          </div>
          <label className="field">
            <span>{t('hosts.groupDialog.targetLocation')}</span>
            <select value={text} onChange={(e) => setText(e.target.value)}>
              <option value="">{t('hosts.groupDialog.root')}</option>
              {targets.map((g) => (
                <option key={g} value={g}>
                  {g}
                </option>
              ))}
            </select>
          </label>
          <div className="modal-footer">
            <button type="button" className="btn" onClick={close}>
              {t('common.cancel')}
            </button>
            <button type="button" className="btn btn-primary" onClick={() => void submitDialog()}>
              {t('common.confirm')}
            </button>
          </div>
        </Modal>
      );
    }
    const isNew = dialog.kind === 'new';
    return (
      <Modal title={isNew ? t('hosts.groupDialog.newSubgroupTitle') : t('hosts.groupDialog.renameTitle')} onClose={close} width={400}>
        <div className="field">
          <span>{isNew ? t('hosts.groupDialog.parentGroup') : t('hosts.groupDialog.currentPath')}</span>
          <code>{isNew ? dialog.parent : dialog.path}</code>
        </div>
        <label className="field">
          <span>{isNew ? t('hosts.groupDialog.groupName') : t('hosts.groupDialog.newName')}</span>
          <input
            autoFocus
            type="text"
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && void submitDialog()}
          />
        </label>
        <div className="modal-footer">
          <button type="button" className="btn" onClick={close}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn btn-primary" onClick={() => void submitDialog()}>
            {t('common.confirm')}
          </button>
        </div>
      </Modal>
    );
  })();

  return (
    <aside className="host-sidebar" data-testid="host-sidebar">
      <button
        type="button"
        className={`group-node all-hosts${selectedGroup === null && selectedTag === null ? ' active' : ''}`}
        onClick={() => {
          onSelectGroup(null);
          onSelectTag(null);
        }}
      >
        <Layers size={14} />
        <span className="group-name">{t('hosts.sidebar.allHosts')}</span>
        <span className="group-count">{hosts.length}</span>
      </button>
      <div className="host-sidebar-head">
        <span>{t('hosts.sidebar.groups')}</span>
        <span className="host-sidebar-head-actions">
          <button type="button" className="icon-btn" title={t('hosts.sidebar.newGroup')} aria-label={t('hosts.sidebar.newGroup')} onClick={() => onOpenManager('groups')}>
            <FolderPlus size={14} />
          </button>
          <button type="button" className="icon-btn" title={t('hosts.sidebar.manage')} aria-label={t('hosts.sidebar.manage')} onClick={() => onOpenManager('groups')}>
            <Settings2 size={14} />
          </button>
        </span>
      </div>
      <div className="group-tree">
        {tree.length === 0 ? <div className="muted small">{t('hosts.sidebar.noGroups')}</div> : tree.map((n) => renderNode(n, 0))}
      </div>
      <div className="host-sidebar-head">
        <span>{t('hosts.sidebar.tagFilter')}</span>
        {selectedTag && (
          <button type="button" className="link-btn" onClick={() => onSelectTag(null)}>
            {t('hosts.sidebar.clear')}
          </button>
        )}
      </div>
      <div className="tag-filter">
        {tags.length === 0 && <div className="muted small">{t('hosts.sidebar.noTags')}</div>}
        {tags.map((tag) => (
          <button
            type="button"
            key={tag.name}
            className={`tag-filter-chip${selectedTag === tag.name ? ' active' : ''}`}
            data-testid="tag-filter-chip"
            onClick={() => onSelectTag(selectedTag === tag.name ? null : tag.name)}
          >
            <TagChip name={tag.name} color={tag.color} />
          </button>
        ))}
      </div>
      <div className="sidebar-spacer" />
      <button type="button" className="btn credentials-button" onClick={onOpenCredentials} data-testid="open-credentials">
        <KeyRound size={14} /> {t('credentials.manage')}
      </button>
      {menu && (
        <div className="menu context-menu" style={{ left: menu.x, top: menu.y }} onClick={(e) => e.stopPropagation()}>
          {(
            [
              ['newSubgroup', () => setDialog({ kind: 'new', parent: menu.node.fullPath })],
              ['rename', () => setDialog({ kind: 'rename', path: menu.node.fullPath })],
              ['move', () => setDialog({ kind: 'move', path: menu.node.fullPath })],
              [expanded.has(menu.node.fullPath) ? 'collapse' : 'expand', () => toggle(menu.node.fullPath)],
              ['expandAll', () => setAll(menu.node.fullPath, true)],
              ['collapseAll', () => setAll(menu.node.fullPath, false)],
              [
                'delete',
                () => {
                  const path = menu.node.fullPath;
                  void deleteGroup(path)
                    .then(() => {
                      if (selectedGroup && (selectedGroup === path || selectedGroup.startsWith(`${path}/`))) onSelectGroup(null);
                    })
                    .catch(() => {});
                },
              ],
            ] as Array<[string, () => void]>
          ).map(([key, run]) => (
            <button
              type="button"
              key={key}
              className={key === 'delete' ? 'danger' : ''}
              onClick={() => {
                setText(key === 'rename' ? (menu.node.name ?? '') : '');
                setMenu(null);
                run();
              }}
            >
              {t(`hosts.groupMenu.${key}`)}
            </button>
          ))}
        </div>
      )}
      {dialogView}
    </aside>
  );
}
