// Names and texts of listed entries: local names unique within a batch, archive names,
// kind classes, and the size and time texts of the list.

import type { SftpEntry } from '../../models/records';

/** Stem and extension; the extension starts at the last "." unless that is the first character. */
export function splitExtension(name: string): [string, string] {
  const at = name.lastIndexOf('.');
  return at > 0 ? [name.slice(0, at), name.slice(at)] : [name, ''];
}

/**
 * One local name per remote name, unique within the batch: a name already taken becomes
 * "stem (n).ext" with the smallest free n.
 */
export function uniqueBatchNames(names: readonly string[]): string[] {
  const taken = new Set<string>();
  return names.map((name) => {
    let chosen = name;
    if (taken.has(chosen)) {
      const [stem, ext] = splitExtension(name);
      for (let n = 1; taken.has(chosen); n++) chosen = `${stem} (${n})${ext}`;
    }
    taken.add(chosen);
    return chosen;
  });
}

const ARCHIVE_EXTENSIONS = ['.tar.gz', '.tgz', '.tar', '.zip'];

export function isArchiveName(name: string): boolean {
  const lower = name.toLowerCase();
  return ARCHIVE_EXTENSIONS.some((ext) => lower.endsWith(ext));
}

export function stripArchiveExtension(name: string): string {
  const lower = name.toLowerCase();
  const ext = ARCHIVE_EXTENSIONS.find((e) => lower.endsWith(e));
  return ext ? name.slice(0, name.length - ext.length) : name;
}

export type ArchiveFormat = 'tar.gz' | 'zip';

export function archiveNameFor(name: string, format: ArchiveFormat): string {
  const trimmed = name.trim();
  const lower = trimmed.toLowerCase();
  if (format === 'tar.gz') return lower.endsWith('.tar.gz') || lower.endsWith('.tgz') ? trimmed : `${trimmed}.tar.gz`;
  return lower.endsWith('.zip') ? trimmed : `${trimmed}.zip`;
}

/** `name` when unused among `existing`, else "stem (n).ext" for the first free n. */
export function freeName(name: string, existing: Iterable<string>, nowMs: () => number = Date.now): string {
  const used = new Set(existing);
  if (!used.has(name)) return name;
  const lower = name.toLowerCase();
  const archiveExt = ARCHIVE_EXTENSIONS.find((e) => lower.endsWith(e));
  const [stem, ext] = archiveExt
    ? [name.slice(0, name.length - archiveExt.length), name.slice(name.length - archiveExt.length)]
    : splitExtension(name);
  for (let n = 1; n <= 9998; n++) {
    const candidate = `${stem} (${n})${ext}`;
    if (!used.has(candidate)) return candidate;
  }
  return `${stem} (${nowMs()})${ext}`;
}

export type KindClass = 'folder' | 'code' | 'text' | 'image' | 'archive' | 'data' | 'executable' | 'file';

const CLASS_OF: Record<string, KindClass> = {};
const CLASSES: Array<[KindClass, string]> = [
  ['code', 'bat c cc conf cpp cs css go h hpp html ini java js json jsx kt lua md php ps1 py rb rs sh sql toml ts tsx vue xml yaml yml'],
  ['text', 'csv env log properties txt'],
  ['image', 'bmp gif jpeg jpg png svg webp'],
  ['archive', '7z bz2 gz rar tar tgz xz zip'],
  ['data', 'db dump sqlite sqlite3'],
  ['executable', 'appimage bin cmd exe msi'],
];
for (const [cls, list] of CLASSES) for (const ext of list.split(' ')) CLASS_OF[ext] = cls;

export function kindClass(entry: Pick<SftpEntry, 'name' | 'kind'>): KindClass {
  if (entry.kind === 'folder') return 'folder';
  const name = entry.name.split('/').pop() ?? '';
  const at = name.lastIndexOf('.');
  if (at <= 0 || at === name.length - 1) return 'file';
  return CLASS_OF[name.slice(at + 1).toLowerCase()] ?? 'file';
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB'];

export function formatSize(bytes: number, decimals = 2): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const power = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), UNITS.length - 1);
  const value = Number((bytes / 1024 ** power).toFixed(decimals));
  return `${value} ${UNITS[power]}`;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** "MM-DD HH:mm" within the current year, else "YYYY-MM-DD". */
export function shortTime(mtimeSecs: number | null | undefined, nowMs: number = Date.now()): string {
  if (mtimeSecs == null || !Number.isFinite(mtimeSecs)) return '-';
  const d = new Date(mtimeSecs * 1000);
  if (d.getFullYear() === new Date(nowMs).getFullYear()) {
    return `${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
  }
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function fullTime(mtimeSecs: number | null | undefined): string {
  if (mtimeSecs == null || !Number.isFinite(mtimeSecs)) return '';
  const d = new Date(mtimeSecs * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}
