// Rename, permissions, new folder, new file and delete of remote entries, with the dialog
// states the screen draws and a confirmation the other actions can ask for.

import { useCallback, useRef, useState } from 'react';
import i18n from '../../i18n';
import type { SftpEntry } from '../../models/records';
import { shellQuote } from '../../lib/shellQuote';
import { normalizeError, type SftpSessionPort } from '../file-transfers/sftpPort';
import { joinUnix, parentPath } from './paths';
import { rmCommand } from './shellCommands';
import type { ConfirmFn, ConfirmOptions, RunShFn, ShowFn } from './useRemoteArchive';
import { tw } from '../../i18n/twins';

export const LOSSY_NAME = '该文件名无法按原始字节还原，请刷新目录后重试';
export const LOSSY_DELETE = '所选条目包含无法还原的文件名，请刷新目录后重试';

export interface ActionDeps {
  port: Pick<SftpSessionPort, 'rename' | 'mkdir' | 'setPermissions' | 'removeFile'>;
  run: RunShFn;
  show: ShowFn;
  refresh: () => void;
}

export class ActionError extends Error {
  constructor(
    message: string,
    readonly code = 'ACTION_FAILED',
  ) {
    super(message);
  }
}

const tr = (key: string, fallback: string) => i18n.t(key, fallback);

export async function renameEntry(deps: ActionDeps, entry: SftpEntry, newName: string, listing: readonly SftpEntry[]): Promise<void> {
  if (entry.encodingLossy) {
    deps.show(tw(LOSSY_NAME), 'error');
    throw new ActionError(tw(LOSSY_NAME));
  }
  let dest: string;
  try {
    dest = joinUnix(parentPath(entry.path), newName);
  } catch (raw) {
    const message = (raw as Error).message;
    deps.show(`${tr('fileManager.messages.renameFailed', '重命名失败')}: ${message}`, 'error');
    throw new ActionError(message);
  }
  const name = dest.slice(dest.lastIndexOf('/') + 1);
  if (listing.some((e) => e.name === name && e.path !== entry.path)) {
    const message = tr('fileManager.messages.duplicateName', '文件名已存在');
    deps.show(message, 'error');
    throw new ActionError(message, 'ALREADY_EXISTS');
  }
  try {
    await deps.port.rename(entry.path, dest);
  } catch (raw) {
    const message = normalizeError(raw).message;
    deps.show(`${tr('fileManager.messages.renameFailed', '重命名失败')}: ${message}`, 'error');
    throw new ActionError(message);
  }
  deps.show(tr('fileManager.messages.renamed', '已重命名'), 'success');
  deps.refresh();
}

export async function changePermissions(deps: ActionDeps, entry: SftpEntry, mode: number): Promise<void> {
  if (entry.encodingLossy) {
    deps.show(tw(LOSSY_NAME), 'error');
    throw new ActionError(tw(LOSSY_NAME));
  }
  try {
    await deps.port.setPermissions(entry.path, mode);
  } catch (raw) {
    const message = normalizeError(raw).message;
    deps.show(tw('修改权限失败: {{error}}', { error: message }), 'error');
    throw new ActionError(message);
  }
  deps.show(tw('权限已更新'), 'success');
  deps.refresh();
}

export async function createEntry(deps: ActionDeps, kind: 'folder' | 'file', folder: string, name: string): Promise<void> {
  try {
    const path = joinUnix(folder, name);
    if (kind === 'folder') await deps.port.mkdir(path);
    else await deps.run(`touch -- ${shellQuote(path)}`, 300);
  } catch (raw) {
    const message = raw instanceof Error ? raw.message : normalizeError(raw).message;
    deps.show(tw('创建失败: {{error}}', { error: message }), 'error');
    throw new ActionError(message);
  }
  deps.show(kind === 'folder' ? tw('已创建文件夹') : tw('已创建文件'), 'success');
  deps.refresh();
}

/** Deletes every entry (folders through the shell, files by SFTP) and reports once. */
export async function deleteEntries(deps: ActionDeps, entries: readonly SftpEntry[]): Promise<{ deleted: number; failed: string[] }> {
  let deleted = 0;
  const failed: string[] = [];
  for (const entry of entries) {
    try {
      if (entry.encodingLossy) throw new ActionError(tw(LOSSY_DELETE));
      if (entry.kind === 'folder') await deps.run(rmCommand([entry.path], true), 300);
      else await deps.port.removeFile(entry.path);
      deleted++;
    } catch (raw) {
      console.warn('[useFileActions] delete failed', entry.path, normalizeError(raw));
      failed.push(entry.name);
    }
  }
  if (failed.length === 0) deps.show(deleted === 1 ? tw('已删除') : tw('已删除 {{count}} 个项目', { count: deleted }), 'success');
  else if (deleted === 0) deps.show(tw('删除失败: {{names}}', { names: failed.join(', ') }), 'error');
  else deps.show(tw('已删除 {{count}} 个项目，{{failed}} 个失败', { count: deleted, failed: failed.length }), 'error');
  deps.refresh();
  return { deleted, failed };
}

export interface NameDialogState {
  kind: 'folder' | 'file';
  basePath: string;
  existingNames: string[];
}

export function useFileActions(deps: ActionDeps & { currentPath: string; entries: readonly SftpEntry[] }) {
  const [renameModal, setRenameModal] = useState<SftpEntry | null>(null);
  const [permModal, setPermModal] = useState<SftpEntry | null>(null);
  const [createModal, setCreateModal] = useState<NameDialogState | null>(null);
  const [deleteConfirm, setDeleteConfirm] = useState<SftpEntry[] | null>(null);
  const [actionConfirm, setActionConfirm] = useState<(ConfirmOptions & { answer: (ok: boolean) => void }) | null>(null);
  const depsRef = useRef(deps);
  depsRef.current = deps;

  const refuseLossy = (entry: SftpEntry) => {
    if (!entry.encodingLossy) return false;
    depsRef.current.show(tw(LOSSY_NAME), 'error');
    return true;
  };
  const openRename = useCallback((entry: SftpEntry) => void (refuseLossy(entry) || setRenameModal(entry)), []);
  const openPerms = useCallback((entry: SftpEntry) => void (refuseLossy(entry) || setPermModal(entry)), []);
  const openCreate = useCallback((kind: 'folder' | 'file') => {
    const d = depsRef.current;
    setCreateModal({ kind, basePath: d.currentPath, existingNames: d.entries.map((e) => e.name) });
  }, []);
  const openDeleteConfirm = useCallback((entries: SftpEntry[]) => {
    if (entries.length === 0) return;
    if (entries.some((e) => e.encodingLossy)) {
      depsRef.current.show(tw(LOSSY_DELETE), 'error');
      return;
    }
    setDeleteConfirm(entries);
  }, []);

  const confirmAsync: ConfirmFn = useCallback(
    (options) => new Promise<boolean>((resolve) => setActionConfirm({ ...options, answer: resolve })),
    [],
  );
  const answerConfirm = useCallback((ok: boolean) => {
    setActionConfirm((current) => {
      current?.answer(ok);
      return null;
    });
  }, []);

  return {
    renameModal,
    permModal,
    createModal,
    deleteConfirm,
    actionConfirm,
    openRename,
    openPerms,
    openCreateFolder: useCallback(() => openCreate('folder'), [openCreate]),
    openCreateFile: useCallback(() => openCreate('file'), [openCreate]),
    openDeleteConfirm,
    closeRename: useCallback(() => setRenameModal(null), []),
    closePerms: useCallback(() => setPermModal(null), []),
    closeCreate: useCallback(() => setCreateModal(null), []),
    closeDeleteConfirm: useCallback(() => setDeleteConfirm(null), []),
    handleRename: (name: string) => (renameModal ? renameEntry(deps, renameModal, name, deps.entries) : Promise.resolve()),
    handlePermissions: (mode: number) => (permModal ? changePermissions(deps, permModal, mode) : Promise.resolve()),
    handleCreate: (name: string) => (createModal ? createEntry(deps, createModal.kind, createModal.basePath, name) : Promise.resolve()),
    handleDelete: async () => {
      const list = deleteConfirm;
      setDeleteConfirm(null);
      if (list) await deleteEntries(deps, list);
    },
    confirmAsync,
    answerConfirm,
  };
}
