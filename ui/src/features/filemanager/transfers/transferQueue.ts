// The transfer list of one file manager: one row per transfer operation, fed by the upload
// and download calls and by every `sftp-progress` event of the session. A call ends only
// when its operation's final event has arrived (or it was cancelled from the list).

import { toFriendlyError } from '../../file-transfers/friendlyError';
import { normalizeError, type ApiError, type BatchFile } from '../../file-transfers/sftpPort';
import { tw } from '../../../i18n/twins';

export type TransferDirection = 'upload' | 'download';
export type TransferStatus = 'queued' | 'running' | 'paused' | 'done' | 'error' | 'cancelled' | 'skipped';
export type ProgressStage = 'progress' | 'paused' | 'done' | 'error' | 'cancelled';

export interface TransferRow {
  opId: string;
  direction: TransferDirection;
  localPath?: string;
  remotePath?: string;
  fileName: string;
  transferred: number;
  total?: number;
  status: TransferStatus;
  message?: string;
  /** What a transfer that went through still has to tell (the core's text, with its code). */
  warning?: string;
  speedBps?: number;
  createdAt: number;
  updatedAt: number;
}

export interface NormalizedProgress {
  sessionId: string;
  opId: string;
  direction: TransferDirection;
  transferred: number;
  total?: number;
  localPath?: string;
  remotePath?: string;
  stage: ProgressStage;
  error?: string;
  warning?: string;
}

export interface RegisterItem {
  opId: string;
  direction: TransferDirection;
  localPath?: string;
  remotePath?: string;
  fileName: string;
  total?: number;
  createdAt?: number;
}

export const MAX_ROWS = 50;
export const HISTORY_WEIGHT = 0.7;
export const CURRENT_WEIGHT = 0.3;
// The message is read when shown, in the interface's language of that moment.
export const CANCELLED: ApiError = {
  code: 'CANCELLED',
  get message() {
    return tw('传输已取消');
  },
};

const FINISHED_STATUSES: ReadonlySet<TransferStatus> = new Set(['done', 'error', 'cancelled', 'skipped']);
export const isFinished = (status: TransferStatus) => FINISHED_STATUSES.has(status);

/** The last "/"- or "\"-separated component; `fallback` when there is none. */
export function lastComponent(path: string | undefined, fallback: string): string {
  const parts = (path ?? '').split(/[\\/]/).filter((p) => p.length > 0);
  return parts.length > 0 ? parts[parts.length - 1] : fallback;
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}
function finiteNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

/** One `sftp-progress` payload in the form the list applies; nothing for a payload that is none. */
export function normalizeProgress(payload: unknown): NormalizedProgress | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as Record<string, unknown>;
  if (p.op_id === undefined || p.op_id === null) return null;
  const raw = p.stage;
  const stage: ProgressStage =
    raw === 'paused' || raw === 'done' || raw === 'error' || raw === 'cancelled' ? raw : 'progress';
  const error = p.error === undefined || p.error === null ? undefined : String(p.error);
  const warning = typeof p.warning === 'string' && p.warning.length > 0 ? p.warning : undefined;
  return {
    sessionId: String(p.session_id ?? ''),
    opId: String(p.op_id),
    direction: p.direction === 'upload' ? 'upload' : 'download',
    transferred: finiteNumber(p.transferred) ?? 0,
    total: finiteNumber(p.total),
    localPath: text(p.local_path),
    remotePath: text(p.remote_path),
    stage,
    ...(error !== undefined ? { error } : {}),
    ...(warning !== undefined ? { warning } : {}),
  };
}

interface SpeedState {
  at: number;
  bytes: number;
  speed: number;
}

/** The smoothed speed after an event with `bytes` at `now`, and the state that follows. */
export function nextSpeed(previous: SpeedState | undefined, now: number, bytes: number): SpeedState {
  if (!previous) return { at: now, bytes, speed: 0 };
  const interval = Math.max(1, now - previous.at);
  const instant = (Math.max(0, bytes - previous.bytes) * 1000) / interval;
  return { at: now, bytes, speed: previous.speed * HISTORY_WEIGHT + instant * CURRENT_WEIGHT };
}

interface Pending {
  resolve: () => void;
  reject: (error: ApiError) => void;
}

export interface TransferCommands {
  startDownload(remotePath: string, localPath: string, opId: string): Promise<void>;
  startUpload(localPath: string, remotePath: string, opId: string): Promise<void>;
  /** One command for files moved one after another, each under its own operation. */
  startBatch(direction: TransferDirection, files: BatchFile[]): Promise<void>;
  cancel(opId: string): Promise<void>;
  pause(opId: string): Promise<void>;
  resume(opId: string): Promise<void>;
}

export interface TransferQueueDeps {
  sessionId: string | null;
  commands: TransferCommands;
  onChange: (rows: TransferRow[], lastProgress: NormalizedProgress | null) => void;
  now?: () => number;
  log?: Pick<Console, 'info' | 'warn'>;
}

export class TransferQueue {
  private rows: TransferRow[] = [];
  private lastProgress: NormalizedProgress | null = null;
  private readonly finished = new Set<string>();
  private readonly speeds = new Map<string, SpeedState>();
  private readonly pending = new Map<string, Pending>();
  private sessionId: string | null;
  private commands: TransferCommands;
  private readonly now: () => number;
  private readonly log: Pick<Console, 'info' | 'warn'>;

  constructor(private readonly deps: TransferQueueDeps) {
    this.sessionId = deps.sessionId;
    this.commands = deps.commands;
    this.now = deps.now ?? Date.now;
    this.log = deps.log ?? console;
  }

  get transfers(): TransferRow[] {
    return this.rows;
  }

  get progress(): NormalizedProgress | null {
    return this.lastProgress;
  }

  /** Another session: the rows and the per-operation state of the old one are dropped. */
  changeSession(sessionId: string | null, commands: TransferCommands): void {
    this.sessionId = sessionId;
    this.commands = commands;
    this.rows = [];
    this.lastProgress = null;
    this.finished.clear();
    this.speeds.clear();
    this.publish();
  }

  /** The screen goes away: waiting calls end as cancelled. */
  dispose(): void {
    for (const [, waiter] of this.pending) waiter.reject({ code: 'CANCELLED', message: tw('组件已卸载') });
    this.pending.clear();
  }

  download(remotePath: string, localPath: string, opId: string): Promise<void> {
    return this.run('download', opId, localPath, remotePath, lastComponent(remotePath, opId), () =>
      this.commands.startDownload(remotePath, localPath, opId));
  }

  upload(localPath: string, remotePath: string, opId: string): Promise<void> {
    return this.run('upload', opId, localPath, remotePath, lastComponent(localPath, opId), () =>
      this.commands.startUpload(localPath, remotePath, opId));
  }

  /**
   * Files one after another on one of the session's transfer channels (the next file's
   * first requests go out while the one before it ends), started by one command: one
   * promise per file, settled as `download` / `upload` settle.
   */
  batch(direction: TransferDirection, files: readonly BatchFile[]): Promise<void>[] {
    let started: Promise<void> | null = null;
    const list = files.map(({ localPath, remotePath, opId }) => ({ localPath, remotePath, opId }));
    const start = () => (started ??= this.commands.startBatch(direction, list));
    return files.map((f) => this.run(direction, f.opId, f.localPath, f.remotePath,
      lastComponent(direction === 'download' ? f.remotePath : f.localPath, f.opId), start));
  }

  private async run(
    direction: TransferDirection, opId: string, localPath: string, remotePath: string, fileName: string,
    start: () => Promise<void>,
  ): Promise<void> {
    const now = this.now();
    this.finished.delete(opId);
    this.putFront({
      opId, direction, localPath, remotePath, fileName, transferred: 0, total: undefined,
      status: 'running', message: undefined, createdAt: now, updatedAt: now,
    });
    // Registered before the command is sent: the final event may come before its reply.
    const done = new Promise<void>((resolve, reject) => this.pending.set(opId, { resolve, reject }));
    try {
      await start();
      await done;
      this.finished.add(opId);
    } catch (raw) {
      const error = normalizeError(raw);
      this.pending.delete(opId);
      this.merge(opId, {
        status: error.code === 'CANCELLED' ? 'cancelled' : 'error',
        message: toFriendlyError(error.message),
      });
      this.finished.add(opId);
      throw error;
    }
  }

  async cancelTransfer(opId: string): Promise<void> {
    if (this.sessionId) await this.commands.cancel(opId).catch((e) => this.log.warn('[useSftp] sftp_cancel failed', e));
    this.merge(opId, { status: 'cancelled' });
    this.finished.add(opId);
    const waiter = this.pending.get(opId);
    if (waiter) {
      this.pending.delete(opId);
      waiter.reject({ ...CANCELLED });
    }
  }

  async pauseTransfer(opId: string): Promise<void> {
    if (!this.sessionId) return this.merge(opId, { status: 'paused' });
    await this.commands.pause(opId).catch((e) => this.log.warn('[useSftp] sftp_pause failed', e));
  }

  async resumeTransfer(opId: string): Promise<void> {
    if (!this.sessionId) return this.merge(opId, { status: 'running' });
    await this.commands.resume(opId).catch((e) => this.log.warn('[useSftp] sftp_resume failed', e));
  }

  registerTransfers(items: RegisterItem[]): void {
    const now = this.now();
    const byId = new Map(this.rows.map((r) => [r.opId, r]));
    const rows = this.rows.map((row) => {
      const item = items.find((i) => i.opId === row.opId);
      if (!item) return row;
      return {
        ...row,
        direction: row.direction ?? item.direction,
        localPath: row.localPath ?? item.localPath,
        remotePath: row.remotePath ?? item.remotePath,
        fileName: row.fileName || item.fileName,
        total: row.total ?? item.total,
      };
    });
    const added = items
      .filter((item) => !byId.has(item.opId))
      .map((item, index): TransferRow => {
        const createdAt = item.createdAt ?? now + index;
        return {
          opId: item.opId, direction: item.direction, localPath: item.localPath, remotePath: item.remotePath,
          fileName: item.fileName, transferred: 0, total: item.total, status: 'queued',
          createdAt, updatedAt: createdAt,
        };
      })
      .sort((a, b) => a.createdAt - b.createdAt);
    for (const item of items) this.finished.delete(item.opId);
    this.rows = [...rows, ...added].slice(-MAX_ROWS);
    this.publish();
  }

  updateTransfer(opId: string, changes: Partial<TransferRow>): void {
    if (!this.rows.some((r) => r.opId === opId)) {
      const now = this.now();
      this.putFront({
        direction: 'upload', fileName: opId, transferred: 0, status: 'queued', createdAt: now, ...changes,
        opId, updatedAt: now,
      });
      return;
    }
    this.merge(opId, changes);
  }

  removeTransfers(opIds: string[]): void {
    const drop = new Set(opIds);
    for (const id of drop) this.finished.add(id);
    this.rows = this.rows.filter((r) => !drop.has(r.opId));
    this.publish();
  }

  /** One `sftp-progress` event; `now` is its arrival time. */
  applyEvent(payload: unknown, now: number = this.now()): void {
    const event = normalizeProgress(payload);
    if (!event || !this.sessionId || event.sessionId !== this.sessionId || this.finished.has(event.opId)) return;
    const speed = nextSpeed(this.speeds.get(event.opId), now, event.transferred);
    this.speeds.set(event.opId, speed);
    this.lastProgress = event;
    const terminal = event.stage === 'done' || event.stage === 'error' || event.stage === 'cancelled';
    const status: TransferStatus =
      event.stage === 'progress' ? 'running' : event.stage === 'paused' ? 'paused'
        : event.stage === 'done' ? 'done' : event.stage === 'cancelled' ? 'cancelled' : 'error';
    const path = event.direction === 'upload' ? event.localPath : event.remotePath;
    const changes: Partial<TransferRow> = {
      direction: event.direction,
      fileName: lastComponent(path, event.opId),
      ...(event.localPath !== undefined ? { localPath: event.localPath } : {}),
      ...(event.remotePath !== undefined ? { remotePath: event.remotePath } : {}),
      transferred: event.transferred,
      total: event.total,
      speedBps: speed.speed,
      status,
      ...(event.error !== undefined ? { message: event.error } : {}),
      ...(event.warning !== undefined ? { warning: event.warning } : {}),
    };
    if (this.rows.some((r) => r.opId === event.opId)) {
      this.merge(event.opId, changes, now);
    } else {
      this.putFront({ opId: event.opId, transferred: 0, createdAt: now, updatedAt: now, ...changes } as TransferRow);
    }
    if (terminal) {
      const waiter = this.pending.get(event.opId);
      this.pending.delete(event.opId);
      if (waiter) {
        if (event.stage === 'done') waiter.resolve();
        else if (event.stage === 'cancelled') waiter.reject({ code: 'CANCELLED', message: event.error ?? CANCELLED.message });
        else waiter.reject({ code: 'TRANSFER_ERROR', message: event.error ?? tw('传输失败') });
      }
      this.finished.add(event.opId);
      this.speeds.delete(event.opId);
      if (this.lastProgress?.opId === event.opId) this.lastProgress = null;
      this.publish();
    }
  }

  private putFront(row: TransferRow): void {
    this.rows = [row, ...this.rows.filter((r) => r.opId !== row.opId)].slice(0, MAX_ROWS);
    this.publish();
  }

  private merge(opId: string, changes: Partial<TransferRow>, now: number = this.now()): void {
    let found = false;
    this.rows = this.rows
      .map((r) => {
        if (r.opId !== opId) return r;
        found = true;
        return { ...r, ...changes, updatedAt: now };
      })
      .slice(0, MAX_ROWS);
    if (found) this.publish();
  }

  private publish(): void {
    this.deps.onChange(this.rows, this.lastProgress);
  }
}

/** "1700000000000_3fa9c…": single transfers, drop uploads and retries. */
export function makeSingleOpId(now: number = Date.now(), random: number = Math.random()): string {
  return `${now}_${random.toString(16).slice(2)}`;
}

/** "1700000000000-k3j9x1": the items of a batch download. */
export function makeBatchOpId(now: number = Date.now(), random: number = Math.random()): string {
  return `${now}-${random.toString(36).slice(2, 8)}`;
}
