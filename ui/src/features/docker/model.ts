// The Docker panel's rules that hold without a screen: names, states, ports, error kinds,
// filters, the container shell line and the file browser's paths, sizes and modes.
import { shellQuote } from '../../lib/shellQuote';
import type { DockerContainer, DockerErrorKind, DockerImage } from '../../models/records';

export type { DockerContainer, DockerErrorKind, DockerImage } from '../../models/records';

export interface DockerAvailability {
  available: boolean;
  version: string | null;
  error: string | null;
  code?: DockerErrorKind;
}

export interface ContainerFileEntry {
  name: string;
  path: string;
  kind: 'file' | 'folder' | 'other' | string;
  size: number | null;
  mtime: number | null;
  permissions: number | null;
}

/** Trimmed, without a leading "sha256:", the first 12 characters. */
export function shortId(id: string): string {
  return id.trim().replace(/^sha256:/, '').slice(0, 12);
}

export function isRunning(c: Pick<DockerContainer, 'state' | 'status'>): boolean {
  return c.state.trim().toLowerCase() === 'running' || c.status.trim().toLowerCase().startsWith('up ');
}

export function isPaused(c: Pick<DockerContainer, 'state' | 'status'>): boolean {
  return c.state.trim().toLowerCase() === 'paused' || c.status.toLowerCase().includes('paused');
}

export function containerLabel(c: Pick<DockerContainer, 'name' | 'id'>): string {
  return c.name || shortId(c.id);
}

export function imageName(i: Pick<DockerImage, 'repository' | 'tag'>): string {
  const repo = i.repository.trim() || '<none>';
  const tag = i.tag.trim();
  return tag && tag !== '<none>' ? `${repo}:${tag}` : repo;
}

/** The id, or the name when the id is empty. */
export function imageRef(i: DockerImage): string {
  return i.id.trim() ? i.id : imageName(i);
}

export function portText(ports: string): string {
  const parts = ports
    .split(',')
    .map((p) => p.trim().split('0.0.0.0:').join('').split('[::]:').join(''))
    .filter(Boolean);
  if (parts.length === 0) return '-';
  if (parts.length <= 3) return parts.join(', ');
  return `${parts.slice(0, 3).join(', ')} +${parts.length - 3}`;
}

export function errorKind(availability: DockerAvailability | null, shownError: string): DockerErrorKind {
  if (availability?.code) return availability.code;
  const l = shownError.toLowerCase();
  if (l.includes('permission denied') && (l.includes('docker.sock') || l.includes('docker daemon'))) return 'permissionDenied';
  if (l.includes('cannot connect to the docker daemon') || l.includes('is the docker daemon running')) return 'daemonUnavailable';
  if ((l.includes('not found') && l.includes('docker')) || l.includes('未找到 docker')) return 'dockerNotFound';
  return 'unknown';
}

export const DIAGNOSTIC_COMMANDS: Record<'permissionDenied' | 'daemonUnavailable' | 'other', string> = {
  permissionDenied:
    "id; id -nG; ls -l /var/run/docker.sock 2>/dev/null; docker context show 2>/dev/null; printf 'DOCKER_HOST=%s\\n' \"$DOCKER_HOST\"",
  daemonUnavailable: "docker version; docker context show 2>/dev/null; printf 'DOCKER_HOST=%s\\n' \"$DOCKER_HOST\"",
  other: "command -v docker; docker version; docker context show 2>/dev/null; printf 'DOCKER_HOST=%s\\n' \"$DOCKER_HOST\"",
};

export function diagnosticCommand(kind: DockerErrorKind): string {
  if (kind === 'permissionDenied') return DIAGNOSTIC_COMMANDS.permissionDenied;
  if (kind === 'daemonUnavailable') return DIAGNOSTIC_COMMANDS.daemonUnavailable;
  return DIAGNOSTIC_COMMANDS.other;
}

const has = (value: string, needle: string) => value.trim().toLowerCase().includes(needle);

export function filterContainers(list: DockerContainer[], search: string): DockerContainer[] {
  const q = search.trim().toLowerCase();
  if (!q) return list;
  return list.filter((c) => [c.name, c.id, c.image, c.status, c.state, c.ports].some((v) => has(v, q)));
}

export function filterImages(list: DockerImage[], search: string): DockerImage[] {
  const q = search.trim().toLowerCase();
  if (!q) return list;
  return list.filter((i) => [i.repository, i.tag, i.id, i.digest, i.size].some((v) => has(v, q)));
}

/** A short id is 1 to 64 lower-case hex digits. */
export function isShortIdSafe(id: string): boolean {
  return /^[0-9a-f]{1,64}$/.test(id);
}

/** A directory with a C0 control character or DEL cannot be typed into a terminal. */
export function hasControlCharacter(text: string): boolean {
  return /[\u0000-\u001f\u007f]/.test(text);
}

/**
 * The line that opens a shell in the container (bash when it has one, else sh), in the
 * directory when one is given; null when the id or the directory cannot be used.
 */
export function containerShellCommand(containerId: string, directory?: string): string | null {
  const id = shortId(containerId);
  if (!isShortIdSafe(id)) return null;
  const dir = directory?.trim() ?? '';
  if (dir && hasControlCharacter(dir)) return null;
  const w = dir ? ` -w ${shellQuote(dir)}` : '';
  const target = shellQuote(id);
  return `if docker exec${w} ${target} bash -lc 'exit' >/dev/null 2>&1; then docker exec -it${w} ${target} bash; else docker exec -it${w} ${target} sh; fi`;
}

export function shellTitle(c: Pick<DockerContainer, 'name' | 'id'>, directory?: string): string {
  const dir = directory?.trim();
  return `Docker · ${containerLabel(c)}${dir ? ` · ${dir}` : ''}`;
}

// ---- the file browser ------------------------------------------------------------------

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB'];

export function formatSize(entry: Pick<ContainerFileEntry, 'kind' | 'size'>): string {
  if (entry.kind === 'folder' || entry.size === null || entry.size === undefined) return '-';
  let value = entry.size;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = unit === 0 ? String(value) : String(Math.round(value * 10) / 10).replace(/\.0$/, '');
  return `${text} ${UNITS[unit]}`;
}

export function formatModified(mtime: number | null, now: Date = new Date()): string {
  if (mtime === null || mtime === undefined) return '-';
  const d = new Date(mtime * 1000);
  const pad = (n: number) => String(n).padStart(2, '0');
  const time = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  if (d.toDateString() === now.toDateString()) return time;
  if (d.getFullYear() === now.getFullYear()) return `${pad(d.getMonth() + 1)}/${pad(d.getDate())} ${time}`;
  return `${d.getFullYear()}/${pad(d.getMonth() + 1)}/${pad(d.getDate())}`;
}

export function formatPermissions(mode: number | null): string {
  if (mode === null || mode === undefined) return '-';
  return (mode & 0o777).toString(8).padStart(3, '0');
}

export function parentPath(path: string): string {
  if (path === '/') return '/';
  const at = path.lastIndexOf('/');
  return at <= 0 ? '/' : path.slice(0, at);
}

/** The directory joined with a typed name, or an error text (the join refuses the name). */
export function joinPath(directory: string, rawName: string): { path: string } | { error: string } {
  const name = rawName.trim();
  if (name === '.' || name === '..' || name.startsWith('./') || name.startsWith('../')) {
    return { error: `文件名不能包含目录遍历字符: "${name}"` };
  }
  const clean = name.split('/').join('');
  if (!clean) return { error: '文件名不能为空' };
  let dir = directory.split('\\').join('/');
  if (dir.endsWith('/')) dir = dir.slice(0, -1);
  return { path: `${dir}/${clean}`.replace(/\/+/g, '/') };
}

/** Three or four octal digits read as a number ("755" gives 493), else null. */
export function parsePermissionText(text: string): number | null {
  const t = text.trim();
  return /^[0-7]{3,4}$/.test(t) ? parseInt(t, 8) : null;
}

/** The last component of a local path, backslashes read as slashes. */
export function localFileName(path: string): string {
  const parts = path.split('\\').join('/').split('/');
  return parts[parts.length - 1] || path;
}

/** Base64 of the UTF-8 bytes of a text, encoded in slices of 32768 bytes. */
export function textToBase64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 32768) binary += String.fromCharCode(...bytes.subarray(i, i + 32768));
  return btoa(binary);
}

/** The text of base64 data (white space removed, invalid UTF-8 replaced); null when not base64. */
export function base64ToText(data: string): string | null {
  const compact = data.replace(/\s+/g, '');
  if (compact.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(compact)) return null;
  let binary: string;
  try {
    binary = atob(compact);
  } catch {
    return null;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder('utf-8', { fatal: false }).decode(bytes);
}
