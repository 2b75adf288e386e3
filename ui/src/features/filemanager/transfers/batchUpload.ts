// Uploads of local files into the folder the file manager shows: every remote name is checked
// first (at most six at a time), conflicts go to the user, then the files go one after another
// (in one command when the session offers it).

import { errorText } from '../../file-transfers/folderTransfer';
import { toFriendlyError } from '../../file-transfers/friendlyError';
import { meansNotFound, normalizeError, type BatchFile } from '../../file-transfers/sftpPort';
import type { ToastKind } from '../../file-transfers/localPaths';
import type { SftpEntry } from '../../../models/records';
import { joinUnix } from '../paths';
import { lastComponent, makeSingleOpId, type RegisterItem, type TransferRow } from './transferQueue';
import { tw } from '../../../i18n/twins';

export type ConflictChoice = 'skip' | 'overwrite';

export interface UploadConflict {
  opId: string;
  fileName: string;
  localPath: string;
  remotePath: string;
  isFolder: boolean;
}

export interface ConflictAnswer {
  defaultAction: ConflictChoice;
  choices: Record<string, ConflictChoice>;
}

export interface BatchUploadDeps {
  stat(path: string): Promise<SftpEntry>;
  upload(localPath: string, remotePath: string, opId: string): Promise<void>;
  /** The files in one command, one after another: one promise per file. */
  uploadMany?(files: BatchFile[]): Promise<void>[];
  registerTransfers(items: RegisterItem[]): void;
  updateTransfer(opId: string, changes: Partial<TransferRow>): void;
  /** The operations cancelled from the list (skipped ones are added here too). */
  cancelled: Set<string>;
  /** The conflict dialog; null when the user cancels it. */
  askConflicts(conflicts: UploadConflict[]): Promise<ConflictAnswer | null>;
  refresh(): void;
  show(text: string, kind: ToastKind): void;
  makeOpId?: () => string;
}

export const PRESCAN_PARALLEL = 6;

/** `work` over `items` with at most `limit` calls in flight; results in input order. */
export async function mapLimited<T, R>(items: readonly T[], limit: number, work: (item: T) => Promise<R>): Promise<R[]> {
  const results = new Array<R>(items.length);
  let next = 0;
  const runner = async () => {
    while (next < items.length) {
      const index = next++;
      results[index] = await work(items[index]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, runner));
  return results;
}

type Existing = 'free' | 'file' | 'folder';

export async function uploadManyToDir(localPaths: readonly string[], folder: string, deps: BatchUploadDeps): Promise<void> {
  const makeOpId = deps.makeOpId ?? (() => makeSingleOpId());
  const items = localPaths.map((localPath) => {
    const fileName = lastComponent(localPath, 'upload.bin');
    return { localPath, fileName, remotePath: joinUnix(folder, fileName), opId: makeOpId() };
  });
  let existing: Existing[];
  try {
    existing = await mapLimited(items, PRESCAN_PARALLEL, async (item): Promise<Existing> => {
      try {
        const entry = await deps.stat(item.remotePath);
        return entry.kind === 'folder' ? 'folder' : 'file';
      } catch (error) {
        if (meansNotFound(error)) return 'free';
        throw error;
      }
    });
  } catch (error) {
    deps.show(tw('预扫描失败: {{error}}', { error: toFriendlyError(normalizeError(error).message) }), 'error');
    return;
  }
  const conflicts: UploadConflict[] = items
    .map((item, i) => ({ ...item, isFolder: existing[i] === 'folder', at: i }))
    .filter((c) => existing[c.at] !== 'free')
    .map(({ at: _at, ...c }) => c);
  let answer: ConflictAnswer | null = null;
  if (conflicts.length > 0) {
    answer = await deps.askConflicts(conflicts);
    if (!answer) {
      deps.show(tw('已取消批量上传'), 'info');
      return;
    }
  }
  deps.registerTransfers(items.map((i) => ({
    opId: i.opId, direction: 'upload', localPath: i.localPath, remotePath: i.remotePath, fileName: i.fileName,
  })));
  const conflictSkipped = new Set<string>();
  for (const c of conflicts) {
    const action = c.isFolder ? 'skip' : (answer?.choices[c.opId] ?? answer?.defaultAction ?? 'overwrite');
    if (action === 'skip') {
      deps.updateTransfer(c.opId, { status: 'skipped', message: tw('已跳过（同名冲突）') });
      deps.cancelled.add(c.opId);
      conflictSkipped.add(c.opId);
    }
  }
  let uploaded = 0;
  let skipped = 0;
  const started = new Map<string, Promise<void>>();
  const ready = items.filter((i) => !deps.cancelled.has(i.opId));
  if (deps.uploadMany && ready.length > 1) {
    const promises = deps.uploadMany(ready.map(({ localPath, remotePath, opId }) => ({ localPath, remotePath, opId })));
    ready.forEach((item, i) => {
      promises[i].catch(() => {});  // each is awaited in its turn
      started.set(item.opId, promises[i]);
    });
  }
  for (const item of items) {
    const running = started.get(item.opId);
    if (running && deps.cancelled.has(item.opId)) {
      // Cancelled from the list before its turn: it ends without moving anything.
      await running.catch(() => {});
      deps.updateTransfer(item.opId, { status: 'skipped', message: tw('已跳过') });
      skipped++;
      continue;
    }
    if (deps.cancelled.has(item.opId)) {
      if (!conflictSkipped.has(item.opId)) deps.updateTransfer(item.opId, { status: 'skipped', message: tw('已跳过') });
      skipped++;
      continue;
    }
    try {
      if (running) await running;
      else await deps.upload(item.localPath, item.remotePath, item.opId);
      uploaded++;
      if (items.length === 1) deps.show(tw('上传完成'), 'success');
    } catch (error) {
      const friendly = toFriendlyError(errorText(error));
      deps.updateTransfer(item.opId, { status: 'error', message: friendly });
      deps.show(tw('上传失败: {{friendly}}', { friendly }), 'error');
    }
  }
  deps.refresh();
  if (items.length > 1) deps.show(tw('批量上传完成：成功 {{uploaded}}，跳过 {{skipped}}', { uploaded, skipped }), 'success');
}
