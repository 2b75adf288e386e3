// The folder transfers of one file manager, bound to the session it shows.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { invoke, listen } from '../../lib/bridge';
import { FolderTransferController, type FolderTransfer } from './folderTransfer';
import { createSftpPort, type InvokeFn } from './sftpPort';
import { tw } from '../../i18n/twins';

// The web-view shell's path service: base directory 12 is the system temporary folder.
const TEMP_DIRECTORY = 12;

export interface UseFolderTransferOptions {
  /** The file manager refreshes its listing after a finished transfer. */
  onRefresh?: () => void;
}

export function useFolderTransfer(sessionId: string | null, options: UseFolderTransferOptions = {}) {
  const [folderTransfers, setFolderTransfers] = useState<FolderTransfer[]>([]);
  const refresh = useRef(options.onRefresh);
  refresh.current = options.onRefresh;
  const controller = useRef<FolderTransferController | null>(null);

  useEffect(() => {
    const call = invoke as InvokeFn;
    const c = new FolderTransferController({
      sessionId,
      sftp: createSftpPort(call, sessionId),
      invoke: call,
      listen: (event, callback) => listen(event, callback),
      tempDir: () => call<string>('plugin:path|resolve_directory', { directory: TEMP_DIRECTORY }),
      joinPath: (...paths) => call<string>('plugin:path|join', { paths }),
      onChange: setFolderTransfers,
      onRefresh: () => refresh.current?.(),
    });
    controller.current = c;
    return () => {
      c.dispose();
      controller.current = null;
    };
    // One controller for the life of the file manager; a session change resets it below.
  }, []);

  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    controller.current?.changeSession(sessionId, createSftpPort(invoke as InvokeFn, sessionId));
  }, [sessionId]);

  const uploadFolder = useCallback((localPath: string, remotePath: string) => {
    if (!controller.current) return Promise.reject(new Error(tw('组件已卸载')));
    return controller.current.uploadFolder(localPath, remotePath);
  }, []);
  const downloadFolder = useCallback((remotePath: string, localPath: string) => {
    if (!controller.current) return Promise.reject(new Error(tw('组件已卸载')));
    return controller.current.downloadFolder(remotePath, localPath);
  }, []);
  const cancelFolderTransfer = useCallback((opId: string) => controller.current?.cancelFolderTransfer(opId), []);
  const removeFolderTransferHistory = useCallback(
    (opId: string) => controller.current?.removeFolderTransferHistory(opId), []);
  const removeFolderTransferHistories = useCallback(
    (opIds: string[]) => controller.current?.removeFolderTransferHistories(opIds), []);
  const hasPendingFolderTransfer = useMemo(
    () => folderTransfers.some((r) => r.status === 'running' || r.status === 'queued'), [folderTransfers]);

  return {
    folderTransfers,
    uploadFolder,
    downloadFolder,
    cancelFolderTransfer,
    removeFolderTransferHistory,
    removeFolderTransferHistories,
    hasPendingFolderTransfer,
  };
}
