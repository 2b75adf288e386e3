// Files and folders dropped from the desktop onto the page in a browser. The browser hands
// over their contents, not their paths, so they are copied into a private staging folder of
// the core first; the uploads then take them from there like any other local paths, and the
// staging copy is removed once they are done.

import type { InvokeFn } from '../../file-transfers/sftpPort';
import { localChildPath } from '../paths';
import { tw } from '../../../i18n/twins';

/** One dropped tree is walked up to this many entries and this depth. */
export const MAX_DROPPED_ENTRIES = 10_000;
export const MAX_DROPPED_DEPTH = 64;
/** Bytes sent to the core per write (each write is one page task: kept short). */
export const STAGE_CHUNK_BYTES = 512 * 1024;

export interface DroppedFile {
  kind: 'file';
  name: string;
  file: Blob;
}
export interface DroppedFolder {
  kind: 'folder';
  name: string;
  children: DroppedItem[];
}
export type DroppedItem = DroppedFile | DroppedFolder;

// The parts of the browser's file-system entries we use.
interface FsEntry {
  isFile: boolean;
  isDirectory: boolean;
  name: string;
}
interface FsFileEntry extends FsEntry {
  file(ok: (file: File) => void, fail: (error: unknown) => void): void;
}
interface FsDirectoryEntry extends FsEntry {
  createReader(): { readEntries(ok: (entries: FsEntry[]) => void, fail: (error: unknown) => void): void };
}

export class DropTooLarge extends Error {}

/** Whether a drag carries files from outside the page. */
export function dragHasFiles(data: DataTransfer | null | undefined): boolean {
  return !!data && Array.from(data.types ?? []).includes('Files');
}

async function readFolder(entry: FsDirectoryEntry, depth: number, budget: { left: number }): Promise<DroppedItem[]> {
  if (depth > MAX_DROPPED_DEPTH) throw new DropTooLarge(tw('文件夹层级过深（超过 {{MAX_DROPPED_DEPTH}} 层）', { MAX_DROPPED_DEPTH }));
  const reader = entry.createReader();
  const items: DroppedItem[] = [];
  // readEntries gives the folder in batches; an empty batch ends it.
  for (;;) {
    const batch = await new Promise<FsEntry[]>((ok, fail) => reader.readEntries(ok, fail));
    if (batch.length === 0) return items;
    for (const child of batch) {
      const item = await readEntry(child, depth + 1, budget);
      if (item) items.push(item);
    }
  }
}

async function readEntry(entry: FsEntry, depth: number, budget: { left: number }): Promise<DroppedItem | null> {
  if (--budget.left < 0) throw new DropTooLarge(tw('拖放的项目过多（超过 {{MAX_DROPPED_ENTRIES}} 个）', { MAX_DROPPED_ENTRIES }));
  if (entry.isFile) {
    const file = await new Promise<File>((ok, fail) => (entry as FsFileEntry).file(ok, fail));
    return { kind: 'file', name: entry.name, file };
  }
  if (entry.isDirectory) {
    return { kind: 'folder', name: entry.name, children: await readFolder(entry as FsDirectoryEntry, depth, budget) };
  }
  return null;
}

/**
 * What a drop holds, read at once: the browser empties the drop's data once its event is
 * over, so the entries are taken synchronously and walked afterwards.
 */
export function droppedItems(data: DataTransfer): () => Promise<DroppedItem[]> {
  const entries: FsEntry[] = [];
  const files: File[] = [];
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind !== 'file') continue;
    const entry = (item as DataTransferItem & { webkitGetAsEntry?: () => FsEntry | null }).webkitGetAsEntry?.();
    if (entry) entries.push(entry);
    else {
      const file = item.getAsFile();
      if (file) files.push(file);
    }
  }
  if (entries.length === 0 && files.length === 0) files.push(...Array.from(data.files ?? []));
  return async () => {
    const budget = { left: MAX_DROPPED_ENTRIES };
    const items: DroppedItem[] = files.map((file) => ({ kind: 'file', name: file.name, file }));
    for (const entry of entries) {
      const item = await readEntry(entry, 0, budget);
      if (item) items.push(item);
    }
    return items;
  };
}

async function writeBlob(call: InvokeFn, path: string, blob: Blob, upload?: (path: string, blob: Blob) => Promise<void>): Promise<void> {
  // The served page streams the file to the core in one request (a new owner-only file).
  if (upload) return upload(path, blob);
  // The first write makes the file (owner only, never over an existing one); the rest append.
  let offset = 0;
  do {
    const chunk = new Uint8Array(await blob.slice(offset, offset + STAGE_CHUNK_BYTES).arrayBuffer());
    await call('plugin:fs|write_file', {
      path,
      data: Array.from(chunk),
      options: offset === 0 ? { createNew: true, mode: 0o600 } : { append: true, create: false },
    });
    offset += chunk.length;
    if (chunk.length === 0) break;
  } while (offset < blob.size);
}

async function writeItem(call: InvokeFn, folder: string, item: DroppedItem, upload?: (path: string, blob: Blob) => Promise<void>): Promise<string> {
  const path = localChildPath(folder, item.name);
  if (item.kind === 'file') {
    await writeBlob(call, path, item.file, upload);
    return path;
  }
  await call('plugin:fs|mkdir', { path });
  for (const child of item.children) await writeItem(call, path, child, upload);
  return path;
}

export interface StagedDrop {
  /** The local paths of the dropped top-level items, in the staging folder. */
  paths: string[];
  /** Removes the staging copy. */
  dispose(): Promise<void>;
}

/**
 * Copies the dropped items into a new folder inside the private upload staging folder.
 * Names from the drop become direct children of their folder there; a failure removes
 * what was written.
 */
export async function stageDroppedItems(call: InvokeFn, items: DroppedItem[], upload?: (path: string, blob: Blob) => Promise<void>): Promise<StagedDrop> {
  const staging = await call<string>('private_work_dir', { name: 'sftp_upload_tmp' });
  const token = `drop-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
  const root = localChildPath(staging, token);
  await call('plugin:fs|mkdir', { path: root });
  const dispose = () => call('plugin:fs|remove', { path: root, options: { recursive: true } }).then(() => {}, () => {});
  try {
    const paths: string[] = [];
    // Two dropped items of one name (from two folders) would meet in one staging folder.
    const taken = new Set<string>();
    for (const item of items) {
      if (taken.has(item.name)) continue;
      taken.add(item.name);
      paths.push(await writeItem(call, root, item, upload));
    }
    return { paths, dispose };
  } catch (error) {
    await dispose();
    throw error;
  }
}
