// Everything the file manager screen moves between the local machine and the folder it
// shows: uploads (picker, drop, local paths), downloads (default folder, chosen folder,
// batches), folder transfers, opening files in a local program, and the transfer list.

import { createElement, useCallback, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';

import { ConfirmDialog } from '../../../components/Modal';
import { invoke } from '../../../lib/bridge';
import { browserPort, LocalFiles, localFiles, type ChosenPaths, type DownloadPlace } from '../../../lib/localFiles';
import type { SftpEntry } from '../../../models/records';
import { errorText, type FolderTransfer } from '../../file-transfers/folderTransfer';
import { handleLocalPaths as routeLocalPaths, type ToastKind } from '../../file-transfers/localPaths';
import type { BatchFile, InvokeFn } from '../../file-transfers/sftpPort';
import { useFolderTransfer } from '../../file-transfers/useFolderTransfer';
import { localChildPath, normalizeScreenPath } from '../paths';
import { startBatchDownloadToDir } from './batchDownload';
import { uploadFromClipboard as clipboardUpload } from './clipboardUpload';
import { uploadManyToDir, type ConflictAnswer, type UploadConflict } from './batchUpload';
import { LocalEditor, parseAssociations } from './localEdit';
import { makeSingleOpId, type TransferRow } from './transferQueue';
import { TransferListDialog } from './TransferListDialog';
import { UploadConflictDialog } from './UploadConflictDialog';
import { useDragDrop } from './useDragDrop';
import { useSftp } from './useSftp';
import { tw } from '../../../i18n/twins';

export interface FileManagerTransfersOptions {
  sessionId: string | null;
  currentPath: string | null;
  collapsed: boolean;
  terminalCwd: string | null;
  refresh(): void;
  show(text: string, kind: ToastKind, durationMs?: number): void;
  /** The list area that takes dropped files (the whole window when collapsed). */
  dropTarget?: RefObject<HTMLElement | null>;
  call?: InvokeFn;
}

export interface TransferSummary {
  active: number;
  total: number;
  /** "上传 a.txt 42%": the last progress the session reported. */
  text: string | null;
  percent: number | null;
}

type Confirm = { title: string; text: string; ok: string; cancel: string; answer(yes: boolean): void };

/** The choice was cancelled: the operation does not start. */
const CANCELLED_DIR = '已取消选择下载目录';

export function useFileManagerTransfers(o: FileManagerTransfersOptions) {
  const call = o.call ?? (invoke as InvokeFn);
  // Files the user points at, and where downloads go: the window's choosers, or the
  // browser's file input and downloads (the module decides).
  const files = useMemo(() => (o.call ? new LocalFiles({ ...browserPort, invoke: o.call }) : localFiles), [o.call]);
  const sftp = useSftp(o.sessionId, call);
  const latest = useRef(o);
  latest.current = o;
  const refresh = useCallback(() => latest.current.refresh(), []);
  const show = useCallback((text: string, kind: ToastKind, ms?: number) => latest.current.show(text, kind, ms), []);
  const folder = useFolderTransfer(o.sessionId, { onRefresh: refresh });
  const cancelled = useRef(new Set<string>());
  const [listOpen, setListOpen] = useState(false);
  const [conflicts, setConflicts] = useState<{ items: UploadConflict[]; answer(a: ConflictAnswer | null): void } | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);

  useEffect(() => {
    cancelled.current = new Set();
  }, [o.sessionId]);

  const readSetting = useCallback(
    (key: string) => call<string | null>('get_setting', { key }).then((v) => (typeof v === 'string' ? v : null), () => null),
    [call],
  );

  const getDefaultDownloadDir = useCallback(async (): Promise<string> => {
    const stored = (await readSetting('sftp_download_dir'))?.trim();
    if (stored) return stored;
    const place = await files.downloadPlace('choose');
    if (!place) throw new Error(tw(CANCELLED_DIR));
    return place.folder;
  }, [files, readSetting]);

  const askConflicts = useCallback(
    (items: UploadConflict[]) => new Promise<ConflictAnswer | null>((resolve) =>
      setConflicts({ items, answer: (a) => { setConflicts(null); resolve(a); } })),
    [],
  );

  const uploadManyToCurrentDir = useCallback(async (paths: string[], into?: string) => {
    const dir = into ?? latest.current.currentPath;
    if (!dir) throw new Error(tw('无法确定上传目标目录'));
    await uploadManyToDir(paths, dir, {
      stat: sftp.stat, upload: sftp.upload, uploadMany: sftp.uploadMany, registerTransfers: sftp.registerTransfers,
      updateTransfer: sftp.updateTransfer, cancelled: cancelled.current, askConflicts, refresh, show,
    });
  }, [sftp.stat, sftp.upload, sftp.uploadMany, sftp.registerTransfers, sftp.updateTransfer, askConflicts, refresh, show]);

  const getUploadTargetPath = useCallback((): string | null => {
    const cur = latest.current;
    if (!cur.collapsed && cur.currentPath) return cur.currentPath;
    return normalizeScreenPath(cur.terminalCwd);
  }, []);

  const handleLocalPaths = useCallback(async (paths: string[], target?: string) => {
    const cur = latest.current;
    await routeLocalPaths(paths, {
      invoke: call,
      hasSession: !!cur.sessionId,
      collapsed: cur.collapsed,
      currentFolder: cur.currentPath,
      terminalFolder: cur.collapsed ? getUploadTargetPath() : normalizeScreenPath(cur.terminalCwd),
      toast: (kind, text) => show(text, kind),
      uploadFilesHere: (paths) => uploadManyToCurrentDir(paths),
      uploadFile: (l, r) => sftp.upload(l, r, makeSingleOpId()),
      uploadFolder: folder.uploadFolder,
      refresh,
    }, target);
  }, [call, getUploadTargetPath, show, uploadManyToCurrentDir, sftp.upload, folder.uploadFolder, refresh]);

  const drag = useDragDrop({
    enabled: !!o.sessionId,
    onDrop: (paths) => handleLocalPaths(paths),
    onError: (error) => show(tw('上传失败: {{error}}', { error: errorText(error) }), 'error'),
    targetRef: o.collapsed ? undefined : o.dropTarget,
    call,
  });

  /** "从剪贴板上传": the clipboard's files into `target`. */
  const clipboardRunning = useRef(new Set<string>());
  const uploadFromClipboard = useCallback((target: string) => clipboardUpload(target, {
    readPaths: () => call<string[]>('read_clipboard_file_paths'),
    handleLocalPaths,
    show,
    running: clipboardRunning.current,
  }), [call, handleLocalPaths, show]);

  /** "上传文件": picked files into the current folder. */
  const uploadFiles = useCallback(async (into?: string) => {
    let chosen: ChosenPaths | null = null;
    try {
      chosen = await files.choosePaths({ multiple: true });
      if (chosen) await uploadManyToCurrentDir(chosen.paths, into);
    } catch (error) {
      show(tw('上传失败: {{error}}', { error: errorText(error) }), 'error');
    } finally {
      await chosen?.release();
    }
  }, [files, uploadManyToCurrentDir, show]);

  /** "上传文件夹": a picked folder into the current folder (or `target`). */
  const uploadFolder = useCallback(async (target?: string) => {
    const dir = target ?? latest.current.currentPath;
    let chosen: ChosenPaths | null;
    try {
      chosen = await files.choosePaths({ directory: true });
    } catch (error) {
      show(tw('文件夹上传失败: {{error}}', { error: errorText(error) }), 'error');
      return;
    }
    if (!chosen) return;
    try {
      if (!dir) return;
      show(tw('文件夹上传已开始'), 'info');
      await folder.uploadFolder(chosen.paths[0], dir);
    } catch (error) {
      show(tw('文件夹上传失败: {{error}}', { error: errorText(error) }), 'error');
    } finally {
      await chosen.release();
    }
  }, [files, folder.uploadFolder, show]);

  // Each finished file (or folder) of a download goes where the place sends it: nowhere
  // further in the window, to the browser's downloads in a browser.
  const batchDeps = useCallback((entries: readonly SftpEntry[], place: DownloadPlace) => ({
    hasSession: !!latest.current.sessionId,
    entries,
    download: async (remotePath: string, localPath: string, opId: string) => {
      await sftp.download(remotePath, localPath, opId);
      await place.deliver(localPath);
    },
    downloadMany: (list: BatchFile[]) =>
      sftp.downloadMany(list).map((done, i) => done.then(() => place.deliver(list[i].localPath))),
    downloadFolder: async (remotePath: string, localFolder: string) => {
      await folder.downloadFolder(remotePath, localFolder);
      await place.deliver(localChildPath(localFolder, remotePath.replace(/\/+$/, '').split('/').pop() || 'folder'));
    },
    registerTransfers: sftp.registerTransfers,
    updateTransfer: sftp.updateTransfer,
    cancelled: cancelled.current,
    show,
  }), [sftp.download, sftp.downloadMany, sftp.registerTransfers, sftp.updateTransfer, folder.downloadFolder, show]);

  /** The target a toast names: the user's folder, or the browser's downloads. */
  const targetText = (place: DownloadPlace) => place.userFolder ?? tw('浏览器下载');

  /**
   * "下载" / "下载文件夹" / the toolbar's batch download: one entry goes into the default
   * folder directly, several through the batch.
   */
  const download = useCallback(async (items: readonly SftpEntry[]) => {
    if (items.length === 0) return show(tw('请先选择要下载的项目'), 'warning');
    let place: DownloadPlace | null;
    try {
      place = await files.downloadPlace('default');
      if (!place) throw new Error(tw(CANCELLED_DIR));
    } catch (error) {
      return show(items.length > 1 ? tw('批量下载失败: {{error}}', { error: errorText(error) }) : tw('下载失败: {{error}}', { error: errorText(error) }), 'error');
    }
    const deps = batchDeps(items, place);
    const dir = place.folder;
    try {
      if (items.length > 1) {
        show(tw('下载已开始，目标：{{place}}', { place: targetText(place) }), 'info');
        try {
          await startBatchDownloadToDir(items.map((i) => i.path), dir, deps);
        } catch (error) {
          show(tw('批量下载失败: {{error}}', { error: errorText(error) }), 'error');
        }
        return;
      }
      const [item] = items;
      if (item.kind === 'folder') {
        show(tw('文件夹下载已开始，目标：{{place}}', { place: targetText(place) }), 'info');
        try {
          await deps.downloadFolder(item.path, dir);
        } catch (error) {
          show(tw('文件夹下载失败: {{error}}', { error: errorText(error) }), 'error');
        }
        return;
      }
      try {
        await deps.download(item.path, localChildPath(dir, item.name), makeSingleOpId());
        show(tw('已下载到 {{place}}', { place: targetText(place) }), 'success');
      } catch (error) {
        show(tw('下载失败: {{error}}', { error: errorText(error) }), 'error');
      }
    } finally {
      await place.release();
    }
  }, [files, batchDeps, show]);

  /** "下载到..." / "下载文件夹到...": the batch into a folder picked now. */
  const downloadTo = useCallback(async (items: readonly SftpEntry[]) => {
    let place: DownloadPlace | null = null;
    try {
      place = await files.downloadPlace('choose');
      if (!place) return;
      show(tw('下载已开始，目标：{{place}}', { place: targetText(place) }), 'info');
      await startBatchDownloadToDir(items.map((i) => i.path), place.folder, batchDeps(items, place));
    } catch (error) {
      show(tw('选择下载目录失败: {{error}}', { error: errorText(error) }), 'error');
    } finally {
      await place?.release();
    }
  }, [files, batchDeps, show]);

  // ---- local programs ----
  const sessionRef = useRef(o.sessionId);
  sessionRef.current = o.sessionId;
  const editorRef = useRef<LocalEditor | null>(null);
  const sftpRef = useRef(sftp);
  sftpRef.current = sftp;
  if (!editorRef.current) {
    editorRef.current = new LocalEditor({
      sessionId: () => sessionRef.current,
      workDir: () => call<string>('private_work_dir', { name: 'local-edit' }),
      download: (r, l, id) => sftpRef.current.download(r, l, id),
      upload: (l, r, id) => sftpRef.current.upload(l, r, id),
      statLocal: async (path) => {
        const info = await call<{ size: number; mtime: number | null }>('plugin:fs|stat', { path });
        return { size: Number(info.size) || 0, mtime: typeof info.mtime === 'number' ? info.mtime : null };
      },
      removeLocal: (path) => call('plugin:fs|remove', { path }).then(() => {}),
      openWithApp: (path, appPath) => call('open_path_with_app', { path, appPath }).then(() => {}),
      openWithDefault: (path) => call('open_path_with_default_app', { path }).then(() => {}),
      associations: async () => parseAssociations(await readSetting('file_associations')),
      confirm: (title, text, ok, cancel) => new Promise<boolean>((resolve) =>
        setConfirm({ title, text, ok, cancel, answer: (yes) => { setConfirm(null); resolve(yes); } })),
      show,
      refresh,
      setInterval: (fn, ms) => setInterval(fn, ms),
      clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    });
  }
  useEffect(() => editorRef.current?.sessionChanged(), [o.sessionId]);
  useEffect(() => {
    const editor = editorRef.current;
    return () => void editor?.dispose();
  }, []);
  const openLocalFile = useCallback((entry: SftpEntry) => editorRef.current!.openLocalFile(entry.path, entry.size), []);

  // ---- the list ----
  const retry = useCallback(async (row: TransferRow) => {
    if (!row.localPath || !row.remotePath) return;
    const opId = makeSingleOpId();
    try {
      if (row.direction === 'upload') await sftp.upload(row.localPath, row.remotePath, opId);
      else await sftp.download(row.remotePath, row.localPath, opId);
    } catch (error) {
      show(row.direction === 'upload' ? tw('上传失败: {{error}}', { error: errorText(error) }) : tw('下载失败: {{error}}', { error: errorText(error) }), 'error');
    }
  }, [sftp.upload, sftp.download, show]);
  const retryFolder = useCallback(async (row: FolderTransfer) => {
    try {
      if (row.direction === 'upload') await folder.uploadFolder(row.localPath, row.remotePath);
      else await folder.downloadFolder(row.remotePath, row.localPath);
    } catch (error) {
      show(row.direction === 'upload' ? tw('文件夹上传失败: {{error}}', { error: errorText(error) }) : tw('文件夹下载失败: {{error}}', { error: errorText(error) }), 'error');
    }
  }, [folder.uploadFolder, folder.downloadFolder, show]);
  const cancelFromList = useCallback((opId: string) => {
    cancelled.current.add(opId);
    void sftp.cancelTransfer(opId);
  }, [sftp.cancelTransfer]);

  const summary = useMemo<TransferSummary>(() => {
    const visible = sftp.transfers.filter((r) => !r.fileName.includes('.marvolt_temp_'));
    const running = visible.filter((r) => r.status === 'running' || r.status === 'queued' || r.status === 'paused').length
      + folder.folderTransfers.filter((f) => f.status === 'running').length;
    const p = sftp.lastProgress;
    let text: string | null = null;
    let percent: number | null = null;
    if (p) {
      const name = (p.direction === 'upload' ? p.localPath : p.remotePath)?.split(/[\\/]/).pop() ?? p.opId;
      percent = p.total ? Math.min(100, Math.round((p.transferred / p.total) * 100)) : null;
      const shown = `${name}${percent !== null ? ` ${percent}%` : ''}`;
      text = p.direction === 'upload' ? tw('上传 {{name}}', { name: shown }) : tw('下载 {{name}}', { name: shown });
    }
    return { active: running, total: visible.length + folder.folderTransfers.length, text, percent };
  }, [sftp.transfers, sftp.lastProgress, folder.folderTransfers]);

  const dialogs: ReactNode = createElement('div', { className: 'fm-transfer-dialogs' },
    createElement(TransferListDialog, {
      isOpen: listOpen,
      onClose: () => setListOpen(false),
      transfers: sftp.transfers,
      folderTransfers: folder.folderTransfers,
      onCancel: cancelFromList,
      onPause: (id: string) => void sftp.pauseTransfer(id),
      onResume: (id: string) => void sftp.resumeTransfer(id),
      onCancelFolder: (id: string) => void folder.cancelFolderTransfer(id),
      onRemoveHistory: (id: string) => sftp.removeTransfer(id),
      onRemoveFolderHistory: (id: string) => folder.removeFolderTransferHistory(id),
      onRemoveHistories: (files: string[], folders: string[]) => {
        sftp.removeTransfers(files);
        folder.removeFolderTransferHistories(folders);
      },
      onRetry: retry,
      onRetryFolder: retryFolder,
      onOpenFolder: (path: string) =>
        void call('plugin:opener|reveal_item_in_dir', { path }).catch((e) => console.warn('[useSftp] reveal failed', e)),
    }),
    conflicts && createElement(UploadConflictDialog, { conflicts: conflicts.items, onAnswer: conflicts.answer }),
    confirm && createElement(ConfirmDialog, {
      title: confirm.title, message: confirm.text, confirmLabel: confirm.ok, cancelLabel: confirm.cancel,
      onConfirm: () => confirm.answer(true), onCancel: () => confirm.answer(false), layer: 3,
    }),
  );

  return {
    sftp,
    folder,
    summary,
    dialogs,
    isDragOver: drag.isDragOver,
    openTransferList: () => setListOpen(true),
    uploadFiles,
    uploadFolder,
    uploadFromClipboard,
    uploadManyToCurrentDir,
    handleLocalPaths,
    getUploadTargetPath,
    getDefaultDownloadDir,
    download,
    downloadTo,
    openLocalFile,
  };
}
