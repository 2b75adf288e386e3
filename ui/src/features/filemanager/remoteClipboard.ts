// Copy, cut and paste of remote entries on the server, with a decision asked for every name
// that already exists at the destination.

import { execWithExitCode } from '../file-transfers/remoteShell';
import { normalizeError, type SftpSessionPort } from '../file-transfers/sftpPort';
import { joinUnix, normalizeSlashes } from './paths';
import { cpCommand, mvCommand, overwriteScript } from './shellCommands';
import { tw } from '../../i18n/twins';

export type ClipboardMode = 'copy' | 'cut';
export interface ClipboardItem {
  path: string;
  name: string;
  kind: string;
}
export type ConflictAction = 'cancel' | 'skip' | 'overwrite';
export interface ConflictQuestion {
  sourcePath: string;
  targetPath: string;
  targetKind: string;
  mode: ClipboardMode;
}
export type AskConflict = (q: ConflictQuestion) => Promise<{ action: ConflictAction; applyToAll: boolean }>;

export interface PasteResult {
  succeeded: number;
  skipped: number;
  overwritten: number;
  failed: string[];
  cancelled: boolean;
}

export class PasteError extends Error {}

/** Pastes `items` into `target` one after another; the caller refreshes and reports. */
export async function pasteItems(
  port: SftpSessionPort,
  mode: ClipboardMode,
  items: readonly ClipboardItem[],
  target: string,
  ask: AskConflict,
  token: () => string = () => Date.now().toString(36),
): Promise<PasteResult> {
  if (items.length === 0) throw new PasteError(tw('未选择可操作的文件/文件夹'));
  const folder = normalizeSlashes(target);
  let info;
  try {
    info = await port.stat(folder);
  } catch {
    throw new PasteError(tw('目标目录不存在或无法访问'));
  }
  if (info.kind !== 'folder') throw new PasteError(tw('目标路径不是文件夹'));
  const exec = (command: string) => execWithExitCode(port.exec, command, 300);
  const result: PasteResult = { succeeded: 0, skipped: 0, overwritten: 0, failed: [], cancelled: false };
  let remembered: ConflictAction | null = null;
  for (const item of items) {
    try {
      const dest = joinUnix(folder, item.name);
      if (dest === item.path) {
        result.skipped++;
        continue;
      }
      const existing = await port.stat(dest).catch(() => null);
      if (existing) {
        let action: ConflictAction | null = remembered;
        if (!action) {
          const answer = await ask({ sourcePath: item.path, targetPath: dest, targetKind: existing.kind, mode });
          action = answer.action;
          if (answer.applyToAll && action !== 'cancel') remembered = action;
        }
        if (action === 'cancel') {
          result.cancelled = true;
          break;
        }
        if (action === 'skip') {
          result.skipped++;
          continue;
        }
        await exec(overwriteScript(mode, item.path, dest, token()));
        result.overwritten++;
        result.succeeded++;
        continue;
      }
      if (mode === 'cut') {
        await port.rename(item.path, dest).catch(() => exec(mvCommand(item.path, dest)));
      } else {
        await exec(cpCommand(item.path, dest));
      }
      result.succeeded++;
    } catch (error) {
      console.warn('[useRemoteClipboard] paste failed', item.path, normalizeError(error));
      result.failed.push(item.name);
    }
  }
  return result;
}

/** The message after a paste, and whether it reports a failure. */
export function pasteSummary(label: '粘贴完成' | '移动完成' | '复制完成', r: PasteResult): { text: string; error: boolean } {
  let text = tw('{{label}}：成功 {{succeeded}}，跳过 {{skipped}}', { label: tw(label), succeeded: r.succeeded, skipped: r.skipped });
  if (r.overwritten > 0) text += tw('，覆盖 {{count}}', { count: r.overwritten });
  if (r.failed.length > 0) {
    const names = `${r.failed.slice(0, 3).join(', ')}${r.failed.length > 3 ? tw(' 等') : ''}`;
    text += tw('，失败 {{count}}（{{names}}）', { count: r.failed.length, names });
  }
  return { text, error: r.failed.length > 0 };
}

/**
 * Copies or moves `items` into `folder` (the copy-to and move-to dialogs): the same steps as a
 * paste, reported as "复制完成" or "移动完成". Resolves true when nothing failed.
 */
export async function copyOrMoveItemsTo(
  port: SftpSessionPort,
  mode: ClipboardMode,
  items: readonly ClipboardItem[],
  folder: string,
  ask: AskConflict,
  show: (text: string, kind: 'success' | 'error') => void,
  refresh: () => void,
): Promise<boolean> {
  let result: PasteResult;
  try {
    result = await pasteItems(port, mode, items, folder, ask);
  } catch (error) {
    show(error instanceof Error ? error.message : normalizeError(error).message, 'error');
    return false;
  }
  refresh();
  const summary = pasteSummary(mode === 'cut' ? '移动完成' : '复制完成', result);
  show(summary.text, summary.error ? 'error' : 'success');
  return !summary.error;
}
