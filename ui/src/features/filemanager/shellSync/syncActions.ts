// The actions of the shell directory sync: typing into the interactive shell, checking that
// it reports its directory, and "sync with terminal", which uses a directory the shell has
// already reported and types its probe only when none is known.

import { detectShell, diagnose, oneTimeLine, permanentCommand, rcFile, readRcCommand, usableDirectory, type Diagnosis, type ShellKind } from './shellSync';
import { tw } from '../../../i18n/twins';

export const CHECK_TIMEOUT_MS = 2500;
export const CHECK_FAILED = '未收到终端目录同步事件，请确认当前终端在 shell 提示符下再重试';

export interface ShellSyncDeps {
  sessionId: string | null;
  /** Runs a command on its own exec channel (not in the interactive shell); its output. */
  execCommand(command: string): Promise<string>;
  /** Types text into the interactive shell. */
  write(sessionId: string, data: string): Promise<void>;
  /** Subscribes to `terminal-cwd`; the returned function ends the subscription. */
  onTerminalCwd(callback: (event: { id: string; cwd: unknown }) => void): Promise<() => void>;
  setSetting(key: string, value: string): Promise<void>;
  sleep?(ms: number): Promise<void>;
}

const realSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Subscribes first, then runs `act` (which types into the shell), and gives the first usable
 * directory this session reports within the time limit, or null.
 */
export async function checkReport(deps: ShellSyncDeps, sessionId: string, act: () => Promise<void>, timeoutMs = CHECK_TIMEOUT_MS): Promise<string | null> {
  let settle: (dir: string | null) => void = () => {};
  const result = new Promise<string | null>((resolve) => (settle = resolve));
  const stop = await deps.onTerminalCwd((event) => {
    if (event.id !== sessionId) return;
    const dir = usableDirectory(event.cwd);
    if (dir) settle(dir);
  });
  const timer = setTimeout(() => settle(null), timeoutMs);
  try {
    await act();
    return await result;
  } finally {
    clearTimeout(timer);
    stop();
  }
}

export async function resolveShell(deps: ShellSyncDeps, chosen: 'auto' | ShellKind): Promise<ShellKind> {
  if (chosen !== 'auto') return chosen;
  const kind = detectShell(await deps.execCommand('echo $0').catch(() => ''));
  if (!kind) throw new Error('DETECT_FAILED');
  return kind;
}

async function typeAndCheck(deps: ShellSyncDeps, sessionId: string, line: string, waitMs: number): Promise<string> {
  await deps.write(sessionId, `${line}\r`);
  await (deps.sleep ?? realSleep)(waitMs);
  const dir = await checkReport(deps, sessionId, () => deps.write(sessionId, 'cd .\r'));
  if (!dir) throw new Error(tw(CHECK_FAILED));
  return dir;
}

export async function enableOnce(deps: ShellSyncDeps, sessionId: string, shell: ShellKind): Promise<string> {
  const dir = await typeAndCheck(deps, sessionId, oneTimeLine(shell), 300);
  await deps.setSetting('sftp_auto_sync', 'true');
  return dir;
}

export async function enablePermanently(deps: ShellSyncDeps, sessionId: string, shell: ShellKind, added: string): Promise<{ dir: string; result: string }> {
  const output = await deps.execCommand(permanentCommand(shell, added));
  const dir = await typeAndCheck(deps, sessionId, `source ${rcFile(shell)}`, 500);
  await deps.setSetting('sftp_auto_sync', 'true');
  const cleaned = output.replace(/\x1b\[[0-9;]*[A-Za-z]/g, '').trim();
  return { dir, result: cleaned.includes(added) ? cleaned : '' };
}

export async function runDiagnosis(deps: ShellSyncDeps, shell: ShellKind): Promise<Diagnosis> {
  return diagnose(shell, await deps.execCommand(readRcCommand(shell)));
}

export async function applyFix(deps: ShellSyncDeps, sessionId: string, diagnosis: Diagnosis): Promise<string> {
  if (!diagnosis.fixCommand) throw new Error('no fix');
  await deps.execCommand(diagnosis.fixCommand);
  return typeAndCheck(deps, sessionId, `source ${rcFile(diagnosis.shell)}`, 500);
}

