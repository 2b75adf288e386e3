// Downloads of listed remote entries into one local folder: files one after another under
// names unique within the batch (every name made safe by the local-name rule), started by
// one command when the session offers it, then the folders by the folder download.

import type { SftpEntry } from '../../../models/records';
import type { BatchFile } from '../../file-transfers/sftpPort';
import { errorText } from '../../file-transfers/folderTransfer';
import { toFriendlyError } from '../../file-transfers/friendlyError';
import type { ToastKind } from '../../file-transfers/localPaths';
import { uniqueBatchNames } from '../names';
import { localChildPath, localNameFromRemote, PathError } from '../paths';
import { makeBatchOpId, type RegisterItem, type TransferRow } from './transferQueue';
import { tw } from '../../../i18n/twins';

export interface BatchDownloadDeps {
  hasSession: boolean;
  entries: readonly SftpEntry[];
  download(remotePath: string, localPath: string, opId: string): Promise<void>;
  /** The files in one command, one after another: one promise per file. */
  downloadMany?(files: BatchFile[]): Promise<void>[];
  downloadFolder(remotePath: string, localFolder: string): Promise<void>;
  registerTransfers(items: RegisterItem[]): void;
  updateTransfer(opId: string, changes: Partial<TransferRow>): void;
  cancelled: ReadonlySet<string>;
  show(text: string, kind: ToastKind): void;
  makeOpId?: () => string;
}

interface Planned {
  entry: SftpEntry;
  opId: string;
  localPath?: string;
  refusal?: string;
}

/**
 * Local names for a batch: each remote name made safe first, then unique within the batch,
 * then joined as a direct child of `folder`. A refused name keeps its refusal text.
 */
export function planBatchNames(names: readonly string[], folder: string): Array<{ localPath?: string; refusal?: string }> {
  const safe = names.map((name) => {
    try {
      return { name: localNameFromRemote(name) };
    } catch (error) {
      return { refusal: error instanceof PathError ? error.message : errorText(error) };
    }
  });
  const unique = uniqueBatchNames(safe.filter((s) => s.name !== undefined).map((s) => s.name as string));
  let next = 0;
  return safe.map((s) => {
    if (s.refusal !== undefined) return { refusal: s.refusal };
    const name = unique[next++];
    try {
      return { localPath: localChildPath(folder, name) };
    } catch (error) {
      return { refusal: error instanceof PathError ? error.message : errorText(error) };
    }
  });
}

export interface BatchSummary {
  succeeded: number;
  skipped: number;
  failed: number;
  folders: number;
  foldersFailed: number;
}

export function batchSummaryText(s: BatchSummary): string {
  const parts: string[] = [];
  if (s.succeeded) parts.push(tw('成功 {{succeeded}}', { succeeded: s.succeeded }));
  if (s.skipped) parts.push(tw('跳过 {{skipped}}', { skipped: s.skipped }));
  if (s.failed) parts.push(tw('失败 {{failed}}', { failed: s.failed }));
  if (s.folders) parts.push(tw('文件夹 {{folders}}', { folders: s.folders }));
  if (s.foldersFailed) parts.push(tw('文件夹失败 {{foldersFailed}}', { foldersFailed: s.foldersFailed }));
  return tw('批量下载完成：{{parts}}', { parts: parts.join(tw('，')) });
}

/** The files that can go, in one command when there are several: their promises by operation. */
function startTogether(planned: readonly Planned[], deps: BatchDownloadDeps): Map<string, Promise<void>> {
  const started = new Map<string, Promise<void>>();
  const ready = planned.filter((p) => p.localPath !== undefined && p.refusal === undefined && !deps.cancelled.has(p.opId));
  if (!deps.downloadMany || ready.length < 2) return started;
  const promises = deps.downloadMany(ready.map((p) => ({ remotePath: p.entry.path, localPath: p.localPath as string, opId: p.opId })));
  ready.forEach((p, i) => {
    promises[i].catch(() => {});  // each is awaited in its turn
    started.set(p.opId, promises[i]);
  });
  return started;
}

export async function startBatchDownloadToDir(
  paths: readonly string[], folder: string, deps: BatchDownloadDeps,
): Promise<BatchSummary | null> {
  if (!deps.hasSession || paths.length === 0) return null;
  const wanted = new Set(paths);
  const chosen = deps.entries.filter((e) => wanted.has(e.path) && (e.kind === 'file' || e.kind === 'folder'));
  if (chosen.length === 0) {
    deps.show(tw('没有可下载的项目'), 'error');
    return null;
  }
  const makeOpId = deps.makeOpId ?? (() => makeBatchOpId());
  const files = chosen.filter((e) => e.kind === 'file');
  const folders = chosen.filter((e) => e.kind === 'folder');
  const names = planBatchNames(files.map((f) => f.name), folder);
  const planned: Planned[] = files.map((entry, i) => ({ entry, opId: makeOpId(), ...names[i] }));
  deps.registerTransfers(planned.map((p) => ({
    opId: p.opId, direction: 'download', remotePath: p.entry.path, localPath: p.localPath,
    fileName: p.entry.name, total: p.entry.size ?? undefined,
  })));

  const summary: BatchSummary = { succeeded: 0, skipped: 0, failed: 0, folders: 0, foldersFailed: 0 };
  const started = startTogether(planned, deps);
  let firstFileError = true;
  for (const item of planned) {
    const running = started.get(item.opId);
    if (running && deps.cancelled.has(item.opId)) {
      // Cancelled from the list before its turn: it ends without moving anything.
      await running.catch(() => {});
      deps.updateTransfer(item.opId, { status: 'skipped', message: tw('已跳过') });
      summary.skipped++;
      continue;
    }
    if (deps.cancelled.has(item.opId)) {
      deps.updateTransfer(item.opId, { status: 'skipped', message: tw('已跳过') });
      summary.skipped++;
      continue;
    }
    try {
      if (item.refusal !== undefined || item.localPath === undefined) throw new Error(item.refusal ?? tw('无效的文件名'));
      if (running) await running;
      else await deps.download(item.entry.path, item.localPath, item.opId);
      summary.succeeded++;
    } catch (error) {
      const text = errorText(error);
      deps.updateTransfer(item.opId, { status: 'error', message: toFriendlyError(text) });
      summary.failed++;
      if (firstFileError) deps.show(tw('下载失败: {{text}}', { text }), 'error');
      firstFileError = false;
    }
  }
  let firstFolderError = true;
  for (const entry of folders) {
    try {
      await deps.downloadFolder(entry.path, folder);
      summary.folders++;
    } catch (error) {
      summary.foldersFailed++;
      if (firstFolderError && summary.failed === 0) deps.show(tw('文件夹下载失败: {{error}}', { error: errorText(error) }), 'error');
      firstFolderError = false;
    }
  }
  const failedAll = summary.failed + summary.foldersFailed > 0 && summary.succeeded + summary.folders === 0;
  deps.show(batchSummaryText(summary), failedAll ? 'error' : 'success');
  return summary;
}
