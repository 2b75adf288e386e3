// Readers and editors of the SFTP keys in the native settings table: bulk edit limits,
// the double-click action and the file associations.

import type { FileAssociation } from '../filemanager/transfers/localEdit';

export const DEFAULT_BULK_FILES = 5;
export const DEFAULT_BULK_BYTES = 10 * 1024 * 1024;
export const MB = 1024 * 1024;

/** A stored limit: a finite number above 0, rounded down; anything else is `fallback`. */
export function storedLimit(raw: string | null | undefined, fallback: number): number {
  const n = Number((raw ?? '').trim());
  return (raw ?? '').trim() !== '' && Number.isFinite(n) && n > 0 ? Math.floor(n) : fallback;
}

/** The two fields as shown: the file count, and the byte limit in whole MB (at least 1). */
export function shownBulkLimits(files: string | null, bytes: string | null): { files: number; mb: number } {
  return {
    files: storedLimit(files, DEFAULT_BULK_FILES),
    mb: Math.max(1, Math.round(storedLimit(bytes, DEFAULT_BULK_BYTES) / MB)),
  };
}

/** The texts to store for the two fields, or null when either is not a number above 0. */
export function bulkLimitsToStore(files: string, mb: string): { files: string; bytes: string } | null {
  const f = Math.floor(Number(files));
  const m = Math.floor(Number(mb));
  if (files.trim() === '' || mb.trim() === '' || !Number.isFinite(f) || !Number.isFinite(m) || f <= 0 || m <= 0) return null;
  return { files: String(f), bytes: String(m * MB) };
}

export type DoubleClickAction = 'builtin' | 'external';
export function doubleClickAction(raw: string | null | undefined): DoubleClickAction {
  return raw === 'external' ? 'external' : 'builtin';
}

export type AddAssociation =
  | { ok: true; list: FileAssociation[] }
  | { ok: false; error: 'emptyExt' | 'emptyApp' | 'duplicateExt' };

/** The list with one more pair: the extension trimmed, lower-cased, one leading "." dropped. */
export function addAssociation(list: readonly FileAssociation[], extension: string, appPath: string): AddAssociation {
  let ext = extension.trim().toLowerCase();
  if (ext.startsWith('.')) ext = ext.slice(1);
  const app = appPath.trim();
  if (!ext) return { ok: false, error: 'emptyExt' };
  if (!app) return { ok: false, error: 'emptyApp' };
  if (list.some((a) => a.extension === ext)) return { ok: false, error: 'duplicateExt' };
  return { ok: true, list: [...list, { extension: ext, appPath: app }] };
}
