import { tw } from '../../i18n/twins';
// Remote and local path rules of the file manager: the normal form of remote paths, joining
// a name under a remote folder, and the one function that turns a name a server sent into a
// local file name under a folder the user chose.

/** "\" to "/", trimmed, a leading "/", runs of "/" folded, no trailing "/" (except "/"). */
export function normalizeRemotePath(path: string): string {
  let p = String(path ?? '').replace(/\\/g, '/').trim();
  if (p === '' || p === '/') return '/';
  if (!p.startsWith('/')) p = `/${p}`;
  p = p.replace(/\/{2,}/g, '/');
  if (p.length > 1 && p.endsWith('/')) p = p.slice(0, -1);
  return p;
}

/** The normal form, or null for a path that is empty once trimmed. */
export function normalizeScreenPath(path: string | null | undefined): string | null {
  if (path == null || String(path).trim() === '') return null;
  return normalizeRemotePath(path);
}

/** Only the slashes: "\" to "/", runs folded, a trailing "/" dropped (except for "/"). */
export function normalizeSlashes(path: string): string {
  const p = String(path ?? '').replace(/\\/g, '/').replace(/\/{2,}/g, '/');
  return p.length > 1 && p.endsWith('/') ? p.slice(0, -1) : p;
}

/** The path without its last component, "/" when nothing is left. */
export function parentPath(path: string): string {
  const p = normalizeSlashes(path);
  const at = p.lastIndexOf('/');
  return at <= 0 ? '/' : p.slice(0, at);
}

/** The last "/"-separated component. */
export function baseName(path: string): string {
  const parts = String(path ?? '').split('/').filter((p) => p.length > 0);
  return parts.length > 0 ? parts[parts.length - 1] : '';
}

export class PathError extends Error {}

/** `name` under the remote folder `dir`; a name that climbs or names nothing is refused. */
export function joinUnix(dir: string, name: string): string {
  const trimmed = String(name ?? '').trim();
  if (trimmed === '.' || trimmed === '..' || trimmed.startsWith('../') || trimmed.startsWith('./')) {
    throw new PathError(tw('文件名不能包含目录遍历字符: "{{name}}"', { name: trimmed }));
  }
  let clean = trimmed;
  if (clean.includes('/')) {
    console.warn('[joinUnix] "/" removed from a file name', JSON.stringify(clean));
    clean = clean.replace(/\//g, '').trim();
  }
  if (clean === '') throw new PathError(tw('文件名不能为空'));
  let base = String(dir ?? '') === '' ? '/' : String(dir).replace(/\\/g, '/');
  if (base.length > 1 && base.endsWith('/')) base = base.slice(0, -1);
  return `${base}/${clean}`.replace(/\/{2,}/g, '/');
}

// C0 controls, DEL and C1 controls: a terminal or a file dialog would act on them.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;

/**
 * The local file name for a name a server sent: "/" and control characters become "_";
 * "", "." and ".." are refused. Every download the page starts names its file through this.
 */
export function localNameFromRemote(remoteName: string): string {
  const name = String(remoteName ?? '');
  if (name === '' || name === '.' || name === '..') {
    throw new PathError(tw('服务器返回的文件名无效，已拒绝: "{{name}}"', { name }));
  }
  return name.replace(/\//g, '_').replace(CONTROL, '_');
}

function localSeparator(folder: string): '/' | '\\' {
  return folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
}

/**
 * The local path of a server's file in `folder`: the name made by localNameFromRemote,
 * joined so that the result is a direct child of `folder` (anything else is refused).
 */
export function localChildPath(folder: string, remoteName: string): string {
  const name = localNameFromRemote(remoteName);
  const sep = localSeparator(folder);
  const trimmedFolder = folder.length > 1 && /[\\/]$/.test(folder) ? folder.slice(0, -1) : folder;
  if (trimmedFolder === '') throw new PathError(tw('未选择本地目录'));
  const joined = trimmedFolder === sep ? `${sep}${name}` : `${trimmedFolder}${sep}${name}`;
  const at = joined.lastIndexOf(sep);
  const parent = at <= 0 ? sep : joined.slice(0, at);
  const escapes = sep === '\\' && name.includes('\\');
  if (escapes || parent !== trimmedFolder || joined.slice(at + 1) !== name) {
    throw new PathError(tw('文件名会写到所选目录之外，已拒绝: "{{name}}"', { name: remoteName }));
  }
  return joined;
}
