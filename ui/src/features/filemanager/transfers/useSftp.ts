// The file manager's access to the SFTP commands of its session, with the transfer list:
// `upload` and `download` end when the transfer's final event has arrived.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { invoke, listen } from '../../../lib/bridge';
import {
  createSftpPort, invokeWithRetry, type BatchFile, type InvokeFn, type SftpSessionPort,
} from '../../file-transfers/sftpPort';
import { TransferQueue, type NormalizedProgress, type RegisterItem, type TransferRow } from './transferQueue';

export interface UseSftp extends SftpSessionPort {
  transfers: TransferRow[];
  lastProgress: NormalizedProgress | null;
  download(remotePath: string, localPath: string, opId: string): Promise<void>;
  upload(localPath: string, remotePath: string, opId: string): Promise<void>;
  /** Files one after another in one command: one promise per file (see TransferQueue.batch). */
  downloadMany(files: readonly BatchFile[]): Promise<void>[];
  uploadMany(files: readonly BatchFile[]): Promise<void>[];
  cancelTransfer(opId: string): Promise<void>;
  pauseTransfer(opId: string): Promise<void>;
  resumeTransfer(opId: string): Promise<void>;
  registerTransfers(items: RegisterItem[]): void;
  updateTransfer(opId: string, changes: Partial<TransferRow>): void;
  removeTransfer(opId: string): void;
  removeTransfers(opIds: string[]): void;
  execCommandForSession(sessionId: string, command: string, timeoutSecs?: number | null): Promise<string>;
}

export function useSftp(sessionId: string | null, call: InvokeFn = invoke as InvokeFn): UseSftp {
  const [transfers, setTransfers] = useState<TransferRow[]>([]);
  const [lastProgress, setLastProgress] = useState<NormalizedProgress | null>(null);
  const port = useMemo(() => createSftpPort(call, sessionId), [call, sessionId]);
  const queueRef = useRef<TransferQueue | null>(null);
  if (!queueRef.current) {
    queueRef.current = new TransferQueue({
      sessionId,
      commands: port,
      onChange: (rows, progress) => {
        setTransfers(rows);
        setLastProgress(progress);
      },
    });
  }
  const queue = queueRef.current;

  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    queue.changeSession(sessionId, port);
  }, [queue, sessionId, port]);

  useEffect(() => {
    if (!sessionId) return;
    let stop: (() => void) | null = null;
    let gone = false;
    void listen('sftp-progress', (event) => queue.applyEvent(event.payload)).then((fn) => {
      if (gone) fn();
      else stop = fn;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, [queue, sessionId]);

  useEffect(() => () => queue.dispose(), [queue]);

  const download = useCallback((r: string, l: string, id: string) => queue.download(r, l, id), [queue]);
  const upload = useCallback((l: string, r: string, id: string) => queue.upload(l, r, id), [queue]);
  const downloadMany = useCallback((files: readonly BatchFile[]) => queue.batch('download', files), [queue]);
  const uploadMany = useCallback((files: readonly BatchFile[]) => queue.batch('upload', files), [queue]);
  const cancelTransfer = useCallback((id: string) => queue.cancelTransfer(id), [queue]);
  const pauseTransfer = useCallback((id: string) => queue.pauseTransfer(id), [queue]);
  const resumeTransfer = useCallback((id: string) => queue.resumeTransfer(id), [queue]);
  const registerTransfers = useCallback((items: RegisterItem[]) => queue.registerTransfers(items), [queue]);
  const updateTransfer = useCallback((id: string, c: Partial<TransferRow>) => queue.updateTransfer(id, c), [queue]);
  const removeTransfers = useCallback((ids: string[]) => queue.removeTransfers(ids), [queue]);
  const removeTransfer = useCallback((id: string) => queue.removeTransfers([id]), [queue]);
  const execCommandForSession = useCallback(
    (sid: string, command: string, timeoutSecs: number | null = null) =>
      invokeWithRetry<string>(call, 'ssh_exec_command', { sessionId: sid, command, timeoutSecs }),
    [call],
  );

  return useMemo(
    () => ({
      ...port,
      transfers, lastProgress, download, upload, downloadMany, uploadMany, cancelTransfer, pauseTransfer, resumeTransfer,
      registerTransfers, updateTransfer, removeTransfer, removeTransfers, execCommandForSession,
    }),
    [port, transfers, lastProgress, download, upload, downloadMany, uploadMany, cancelTransfer, pauseTransfer, resumeTransfer,
      registerTransfers, updateTransfer, removeTransfer, removeTransfers, execCommandForSession],
  );
}
