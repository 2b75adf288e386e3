// The SFTP commands and the remote command execution of one session, as the file manager
// and the folder transfers use them: every call goes through the bridge, transient session
// failures are retried (transfer control is sent once), and every failure comes back as
// {code, message}.

import type { SftpEntry } from '../../models/records';
import { tw } from '../../i18n/twins';

export type InvokeFn = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface ApiError {
  code: string;
  message: string;
}

export interface SftpPort {
  /** `ssh_exec_command`: the command's printed text. */
  exec(command: string, timeoutSecs: number | null): Promise<string>;
  startUpload(localPath: string, remotePath: string, opId: string): Promise<void>;
  startDownload(remotePath: string, localPath: string, opId: string): Promise<void>;
  cancel(opId: string): Promise<void>;
}

export function normalizeError(error: unknown): ApiError {
  if (error && typeof error === 'object') {
    const e = error as { code?: unknown; message?: unknown };
    const message = typeof e.message === 'string' ? e.message : JSON.stringify(error);
    return { code: typeof e.code === 'string' ? e.code : 'SFTP_ERROR', message };
  }
  return { code: 'SFTP_ERROR', message: String(error) };
}

/** Whether a stat failure says that nothing is there. */
export function meansNotFound(error: unknown): boolean {
  const e = normalizeError(error);
  if (e.code === 'NOT_FOUND') return true;
  const m = e.message.toLowerCase();
  return m.includes('no such file') || m.includes('not found') || e.message.includes('不存在');
}

function retryable(error: ApiError): boolean {
  return (
    error.code === 'SESSION_NOT_FOUND' || error.code === 'SEND_FAILED' || /session.*not.*found/i.test(error.message)
  );
}

export const MAX_ATTEMPTS = 4;
export function retryDelayMs(attempt: number): number {
  return Math.min(500 * 1.5 ** attempt, 5000);
}

export type SleepFn = (ms: number) => Promise<void>;
const realSleep: SleepFn = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Calls `cmd`, repeating it while the session is not reachable yet: up to MAX_ATTEMPTS
 * calls, waiting retryDelayMs(attempt) between them. Other failures are raised at once;
 * every failure leaves as {code, message}.
 */
export async function invokeWithRetry<T>(
  invoke: InvokeFn,
  cmd: string,
  args: Record<string, unknown>,
  sleep: SleepFn = realSleep,
): Promise<T> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await invoke<T>(cmd, args);
    } catch (raw) {
      const error = normalizeError(raw);
      if (attempt + 1 >= MAX_ATTEMPTS || !retryable(error)) throw error;
      await sleep(retryDelayMs(attempt));
    }
  }
}

// The message is read when shown, in the interface's language of that moment.
export const NO_SESSION: ApiError = {
  code: 'NO_SESSION',
  get message() {
    return tw('未连接 SSH 会话');
  },
};

/** The browsing commands of the file manager, beside the transfer ones. */
/** One file of `sftp_download_batch` / `sftp_upload_batch`. */
export interface BatchFile {
  localPath: string;
  remotePath: string;
  opId: string;
}

export interface SftpSessionPort extends SftpPort {
  /** Files one after another on one transfer channel, each under its own operation. */
  startBatch(direction: 'download' | 'upload', files: BatchFile[]): Promise<void>;
  listDir(path: string): Promise<SftpEntry[]>;
  stat(path: string): Promise<SftpEntry>;
  mkdir(path: string): Promise<void>;
  removeFile(path: string): Promise<void>;
  rename(from: string, to: string): Promise<void>;
  setPermissions(path: string, permissions: number): Promise<void>;
  pause(opId: string): Promise<void>;
  resume(opId: string): Promise<void>;
}

export function createSftpPort(invoke: InvokeFn, sessionId: string | null, sleep: SleepFn = realSleep): SftpSessionPort {
  async function call<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
    if (!sessionId) throw { ...NO_SESSION } satisfies ApiError;
    return invokeWithRetry<T>(invoke, cmd, { sessionId, ...args }, sleep);
  }
  // Transfer control is sent once: repeating a cancel or pause gains nothing.
  async function once(cmd: string, opId: string): Promise<void> {
    if (!sessionId) throw { ...NO_SESSION } satisfies ApiError;
    try {
      await invoke(cmd, { sessionId, opId });
    } catch (raw) {
      throw normalizeError(raw);
    }
  }
  return {
    exec: (command, timeoutSecs) => call<string>('ssh_exec_command', { command, timeoutSecs }),
    startUpload: (localPath, remotePath, opId) => call('sftp_upload', { localPath, remotePath, opId }),
    startDownload: (remotePath, localPath, opId) => call('sftp_download', { remotePath, localPath, opId }),
    startBatch: (direction, files) =>
      call(direction === 'download' ? 'sftp_download_batch' : 'sftp_upload_batch', { files }),
    cancel: (opId) => once('sftp_cancel', opId),
    pause: (opId) => once('sftp_pause', opId),
    resume: (opId) => once('sftp_resume', opId),
    listDir: (path) => call<SftpEntry[]>('sftp_list_dir', { path }),
    stat: (path) => call<SftpEntry>('sftp_stat', { path }),
    mkdir: (path) => call('sftp_mkdir', { path }),
    removeFile: (path) => call('sftp_remove_file', { path }),
    rename: (from, to) => call('sftp_rename', { from, to }),
    setPermissions: (path, permissions) => call('sftp_set_permissions', { path, permissions }),
  };
}
