// The touch browser's own small model: its transfer rows, event payloads in either key
// spelling, and its size and time texts.

import type { SftpEntry } from '../../../models/records';

export type TouchStage = 'progress' | 'paused' | 'done' | 'error' | 'cancelled';

export interface TouchTransfer {
  opId: string;
  direction: 'upload' | 'download';
  transferred: number;
  total: number;
  remotePath: string;
  localPath: string;
  stage: TouchStage;
  error?: string;
}

export const MAX_TOUCH_TRANSFERS = 40;
export const PAGE_ROWS = 120;

const isActive = (t: TouchTransfer) => t.stage === 'progress' || t.stage === 'paused';

/** The list with `row` merged in place or appended, then cut to 40 (finished rows go first). */
export function mergeTransfer(list: readonly TouchTransfer[], row: TouchTransfer): TouchTransfer[] {
  const at = list.findIndex((t) => t.opId === row.opId);
  let out = at >= 0 ? list.map((t, i) => (i === at ? { ...t, ...row } : t)) : [...list, row];
  if (out.length <= MAX_TOUCH_TRANSFERS) return out;
  while (out.length > MAX_TOUCH_TRANSFERS) {
    const oldestFinished = out.findIndex((t) => !isActive(t));
    if (oldestFinished < 0) break;
    out = out.filter((_, i) => i !== oldestFinished);
  }
  return out.length > MAX_TOUCH_TRANSFERS ? out.slice(-MAX_TOUCH_TRANSFERS) : out;
}

function pickKey(p: Record<string, unknown>, a: string, b: string): unknown {
  return p[a] !== undefined ? p[a] : p[b];
}

/** A `sftp-progress` payload of `sessionId`, in either spelling; null for anything else. */
export function touchProgress(payload: unknown, sessionId: string): TouchTransfer | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as Record<string, unknown>;
  const sid = pickKey(p, 'session_id', 'sessionId');
  const opId = pickKey(p, 'op_id', 'opId');
  const direction = p.direction;
  if (!sid || !opId || (direction !== 'upload' && direction !== 'download') || String(sid) !== sessionId) return null;
  const stage = p.stage;
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return {
    opId: String(opId),
    direction,
    transferred: num(p.transferred),
    total: num(p.total),
    remotePath: String(pickKey(p, 'remote_path', 'remotePath') ?? ''),
    localPath: String(pickKey(p, 'local_path', 'localPath') ?? ''),
    stage: stage === 'paused' || stage === 'done' || stage === 'error' || stage === 'cancelled' ? stage : 'progress',
    ...(p.error ? { error: String(p.error) } : {}),
  };
}

export function touchSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined) return '-';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1073741824) return `${(bytes / 1048576).toFixed(1)} MB`;
  return `${(bytes / 1073741824).toFixed(1)} GB`;
}

export function touchTime(mtime: number | null | undefined): string {
  if (!mtime) return '-';
  const d = new Date(mtime * 1000);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function touchSort(entries: readonly SftpEntry[]): SftpEntry[] {
  return [...entries].sort((a, b) => {
    const fa = a.kind === 'folder' ? 0 : 1;
    const fb = b.kind === 'folder' ? 0 : 1;
    return fa !== fb ? fa - fb : a.name.localeCompare(b.name);
  });
}

export function touchJoin(dir: string, name: string): string {
  return dir === '/' ? `/${name}` : `${dir}/${name}`;
}

export function touchParent(path: string): string {
  const at = path.lastIndexOf('/');
  return at <= 0 ? '/' : path.slice(0, at);
}

export function touchOpId(kind: 'dl' | 'ul', now: number = Date.now(), random: number = Math.random()): string {
  return `${kind}-${now}-${random.toString(36).slice(2, 6).padEnd(4, '0')}`;
}

export function percentOf(t: TouchTransfer): number {
  if (t.stage === 'done') return 100;
  return t.total > 0 ? Math.min(100, Math.round((t.transferred / t.total) * 100)) : 0;
}
