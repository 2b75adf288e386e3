// The folder the file manager shows: where a session's browsing starts, its listing (SFTP,
// else `ls -la` through the session's command execution), and the user's moves.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { SftpEntry } from '../../models/records';
import { cleanTerminalText } from '../file-transfers/remoteShell';
import { normalizeError, type ApiError, type SftpSessionPort } from '../file-transfers/sftpPort';
import { parseLsListing } from './lsListing';
import { normalizeRemotePath } from './paths';
import { lsCommand } from './shellCommands';
import { tw } from '../../i18n/twins';

export type DirectoryStatus = 'idle' | 'initializing' | 'loading' | 'ready' | 'error';

/** The last folder shown per session, for as long as the page lives. */
export const rememberedPaths = new Map<string, string>();

export function listingErrorText(error: ApiError, path: string): string {
  const { code, message } = error;
  if (code === 'TIMEOUT' || /timeout|超时/i.test(message)) {
    return [tw('SFTP 连接超时。可能原因：'), tw('• 当前在 Docker 容器内（文件管理器暂不支持容器环境）'), tw('• 服务器 SFTP 服务未启用'), tw('• 网络连接不稳定')].join('\n');
  }
  if (/AdministrativelyProhibited|administratively prohibited/.test(message)) {
    return [tw('SFTP 服务被服务器禁止。可能原因：'), tw('• 服务器未启用 SFTP 子系统'), tw('• 当前用户没有 SFTP 访问权限'), tw('• 服务器 SSH 配置限制了 SFTP 功能'), '', tw('请联系服务器管理员检查 sshd_config 配置')].join('\n');
  }
  if (code === 'CHANNEL_CLOSED' || /CHANNEL_CLOSED|channel closed/.test(message)) {
    return [tw('SFTP 通道已关闭。可能原因：'), tw('• 服务器未启用 SFTP 子系统'), tw('• SSH 连接已断开'), tw('• 服务器主动关闭了连接'), '', tw('请尝试重新连接')].join('\n');
  }
  if (/No such file|not found/.test(message)) return tw('目录不存在: {{path}}', { path });
  if (/Permission denied|权限/.test(message)) return tw('权限不足: {{path}}', { path });
  return `${code || 'SFTP_ERROR'}: ${message}`;
}

/** The entries of `path`: SFTP listing, else the shell listing; fails with the last failure. */
export async function listFolder(port: SftpSessionPort, path: string): Promise<SftpEntry[]> {
  try {
    return await port.listDir(path);
  } catch (error) {
    console.warn('[useSftpDirectory] SFTP listing failed, trying ls', error);
  }
  const output = await port.exec(lsCommand(path), 10);
  try {
    return parseLsListing(typeof output === 'string' ? output : String(output ?? ''), path);
  } catch (error) {
    throw normalizeError({ code: 'SFTP_ERROR', message: (error as Error).message });
  }
}

async function shellPath(port: SftpSessionPort, command: string): Promise<string | null> {
  const out = cleanTerminalText(String((await port.exec(command, 5)) ?? '')).trim();
  return out !== '' && out !== '/' && out.startsWith('/') ? out : null;
}

/** Failures of a connection that is being made again under the same session (e.g. once its host key is trusted). */
const UNREACHABLE = new Set(['RECV_FAILED', 'SEND_FAILED', 'SESSION_NOT_FOUND']);
export const START_LOOKUP_ATTEMPTS = 30;
export const START_LOOKUP_DELAY_MS = 1000;

/** The user's home, else the shell's directory; asked again while the session's connection is being remade. */
async function lookUpStart(port: () => SftpSessionPort, live: () => boolean): Promise<string | null> {
  for (let attempt = 1; ; attempt++) {
    try {
      return (await shellPath(port(), 'echo $HOME')) ?? (await shellPath(port(), 'pwd'));
    } catch (raw) {
      if (!live() || attempt >= START_LOOKUP_ATTEMPTS || !UNREACHABLE.has(normalizeError(raw).code)) throw raw;
      await new Promise((resolve) => setTimeout(resolve, START_LOOKUP_DELAY_MS));
    }
  }
}

export interface DirectoryOptions {
  sessionId: string | null;
  collapsed: boolean;
  terminalCwd: string | null;
  port: SftpSessionPort;
  /** A setting of the local store; a failed read counts as unset. */
  readSetting: (key: string) => Promise<string | null>;
  /** The session's terminal encoding: names are decoded with it, so a change lists again. */
  encoding?: string | null;
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

/** A directory the shell reported, in normal form, when it is absolute and free of control characters. */
export function usableReportedDir(dir: string | null | undefined): string | null {
  if (!dir || !dir.startsWith('/') || CONTROL.test(dir)) return null;
  return normalizeRemotePath(dir);
}

export function useSftpDirectory({ sessionId, collapsed, terminalCwd, port, readSetting, encoding = null }: DirectoryOptions) {
  const [status, setStatus] = useState<DirectoryStatus>('idle');
  const [currentPath, setCurrentPath] = useState('/');
  const [entries, setEntries] = useState<SftpEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const loads = useRef(0);
  const started = useRef<string | null>(null);
  const portRef = useRef(port);
  portRef.current = port;
  const readRef = useRef(readSetting);
  readRef.current = readSetting;
  const pathRef = useRef(currentPath);
  pathRef.current = currentPath;
  // The terminal directory last seen, so that only a change of it moves the browser.
  const followed = useRef<string | null>(null);

  const load = useCallback(
    async (path: string, initial = false) => {
      const mine = ++loads.current;
      if (!sessionId) {
        setEntries([]);
        setError(tw('未连接 SSH 会话'));
        setStatus('error');
        return;
      }
      if (!initial) setStatus('loading');
      setError(null);
      try {
        const list = await listFolder(portRef.current, path);
        if (mine !== loads.current) return;
        setEntries(list);
        setStatus('ready');
      } catch (raw) {
        if (mine !== loads.current) return;
        setEntries([]);
        setError(listingErrorText(normalizeError(raw), path));
        setStatus('error');
      }
    },
    [sessionId],
  );

  // Where browsing starts when the session changes.
  useEffect(() => {
    started.current = null;
    followed.current = `${sessionId}\n${usableReportedDir(terminalCwd)}`;
    setEntries([]);
    setError(null);
    // Never another session's folder while this one's is being found.
    setCurrentPath((sessionId && rememberedPaths.get(sessionId)) || '/');
    if (!sessionId) {
      setStatus('error');
      setError(tw('未连接 SSH 会话'));
      return;
    }
    setStatus('initializing');
    let live = true;
    void (async () => {
      const remembered = rememberedPaths.get(sessionId);
      let start = remembered ?? usableReportedDir(terminalCwd);
      // "/" stands in only where the session could not say where its user starts: it is not
      // kept, so the next start of the session asks again instead of pinning the user to "/".
      let fallback = false;
      if (!start) {
        try {
          start = await lookUpStart(
            () => portRef.current,
            () => live && rememberedPaths.get(sessionId) === remembered,
          );
        } catch (e) {
          console.warn('[useSftpDirectory] start folder unknown, using /', e);
        }
        fallback = !start;
        start ??= '/';
      }
      if (!live) return;
      // A folder the user chose while the start was being found wins over it.
      const chosen = rememberedPaths.get(sessionId);
      if (chosen && chosen !== remembered) {
        start = chosen;
        fallback = false;
      }
      start = normalizeRemotePath(start);
      if (!fallback) rememberedPaths.set(sessionId, start);
      started.current = sessionId;
      setCurrentPath(start);
      void load(start, true);
    })();
    return () => {
      live = false;
    };
    // The terminal directory is read once at the start; later changes are followed below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessionId, load]);

  const goToPath = useCallback(
    (path: string) => {
      const next = normalizeRemotePath(path);
      if (sessionId) rememberedPaths.set(sessionId, next);
      setCurrentPath(next);
      if (!collapsed && started.current === sessionId) void load(next);
    },
    [sessionId, collapsed, load],
  );

  // The browser follows the terminal's directory, also while collapsed, unless switched off.
  useEffect(() => {
    const next = usableReportedDir(terminalCwd);
    if (!sessionId || !next || started.current !== sessionId) return;
    if (followed.current === `${sessionId}\n${next}`) return;
    followed.current = `${sessionId}\n${next}`;
    if (next === pathRef.current) return;
    readRef.current('sftp_auto_sync')
      .catch(() => null)
      .then((value) => {
        if (started.current !== sessionId || value === 'false') return;
        rememberedPaths.set(sessionId, next);
        setCurrentPath(next);
        void load(next);
      });
  }, [sessionId, terminalCwd, load]);

  // A new encoding of the session's names lists the current folder again.
  const seenEncoding = useRef(encoding);
  useEffect(() => {
    if (seenEncoding.current === encoding) return;
    seenEncoding.current = encoding;
    if (sessionId && started.current === sessionId) void load(pathRef.current);
  }, [encoding, sessionId, load]);

  const refresh = useCallback(() => void load(currentPath), [load, currentPath]);

  return {
    status,
    currentPath,
    entries,
    error,
    loading: status === 'loading' || status === 'initializing',
    goToPath,
    refresh,
    refreshPath: load,
  };
}
