// The SFTP commands and the remote command execution of one session, as the folder
// transfers use them: every call goes through the bridge, transient session failures are
// retried, and every failure comes back as {code, message}.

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

function retryable(error: ApiError): boolean {
  return (
    error.code === 'SESSION_NOT_FOUND' || error.code === 'SEND_FAILED' || /session.*not.*found/i.test(error.message)
  );
}

export const MAX_ATTEMPTS = 4;
export function retryDelayMs(attempt: number): number {
  return Math.min(500 * 1.5 ** attempt, 5000);
}

export function createSftpPort(
  invoke: InvokeFn,
  sessionId: string | null,
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
): SftpPort {
  async function call<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
    if (!sessionId) throw { code: 'NO_SESSION', message: '未连接 SSH 会话' } satisfies ApiError;
    for (let attempt = 0; ; attempt++) {
      try {
        return await invoke<T>(cmd, { sessionId, ...args });
      } catch (raw) {
        const error = normalizeError(raw);
        if (attempt + 1 >= MAX_ATTEMPTS || !retryable(error)) throw error;
        await sleep(retryDelayMs(attempt));
      }
    }
  }
  return {
    exec: (command, timeoutSecs) => call<string>('ssh_exec_command', { command, timeoutSecs }),
    startUpload: (localPath, remotePath, opId) => call('sftp_upload', { localPath, remotePath, opId }),
    startDownload: (remotePath, localPath, opId) => call('sftp_download', { remotePath, localPath, opId }),
    cancel: (opId) => call('sftp_cancel', { opId }),
  };
}
