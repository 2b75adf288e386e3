// Whole folders between the local disk and the server of one SSH session, as one
// gzip-compressed tar archive: an upload packs locally, sends the archive and unpacks it on
// the server; a download packs on the server, fetches the archive and unpacks it locally.
// One controller per file manager, bound to the session it shows.

import { toFriendlyError } from './friendlyError';
import {
  REMOTE_ARCHIVE_FILE, buildCompressScript, buildExtractScript, execWithExitCode, parseCompressFolder, parseUploadRoot,
  shellQuote,
} from './remoteShell';
import type { InvokeFn, SftpPort } from './sftpPort';
import { tw } from '../../i18n/twins';

export type FolderDirection = 'upload' | 'download';
export type FolderPhase =
  | 'local_compressing'
  | 'remote_compressing'
  | 'transferring'
  | 'remote_extracting'
  | 'local_extracting'
  | 'cleaning'
  | 'done'
  | 'error'
  | 'cancelled';
export type TransferStatus = 'queued' | 'running' | 'done' | 'error' | 'cancelled';

export interface FolderTransfer {
  opId: string;
  direction: FolderDirection;
  folderName: string;
  localPath: string;
  remotePath: string;
  phase: FolderPhase;
  status: TransferStatus;
  phaseProgress: number;
  totalProgress: number;
  phaseDescription: string;
  error?: string;
  actualLocalPath?: string;
  renamedReason?: string;
  /** A download's entries that lay outside the folder and were left out (count, first paths). */
  leftOut?: ArchiveNotice;
  /** An upload's files that changed while they were read and were stored as read. */
  changedWhileRead?: ArchiveNotice;
  createdAt: number;
  updatedAt: number;
}

export interface ArchiveNotice {
  count: number;
  paths: string[];
}

/** What `archive_compress_folder` and `archive_extract` answer. */
export interface ArchiveResult {
  output_path?: string | null;
  root_folder?: string | null;
  skipped_count?: number;
  skipped_paths?: string[];
  changed_count?: number;
  changed_paths?: string[];
}

function notice(count: number | undefined, paths: string[] | undefined): ArchiveNotice | undefined {
  if (!count || count <= 0) return undefined;
  return { count, paths: Array.isArray(paths) ? paths.filter((p) => typeof p === 'string') : [] };
}

export const PHASE_WEIGHTS: Record<FolderDirection, Array<[FolderPhase, number]>> = {
  upload: [
    ['local_compressing', 0.2],
    ['transferring', 0.6],
    ['remote_extracting', 0.15],
    ['cleaning', 0.05],
  ],
  download: [
    ['remote_compressing', 0.15],
    ['transferring', 0.6],
    ['local_extracting', 0.2],
    ['cleaning', 0.05],
  ],
};

export const MAX_RECORDS = 20;
export const SFTP_WAIT_MS = 1_800_000;
export const TAR_TIMEOUT_SECS = 1800;
export const ARCHIVE_CHECK_TIMEOUT_SECS = 60;
export const CANCELLED_TEXT = '操作已取消';
const LOG_TAG = '[FolderTransfer]';

/** Percent of the whole transfer when `phase` is at `percent`. */
export function totalProgress(direction: FolderDirection, phase: string, percent: number): number {
  const weights = PHASE_WEIGHTS[direction];
  const index = weights.findIndex(([p]) => p === phase);
  let sum = 0;
  if (index < 0) {
    sum = weights.reduce((acc, [, w]) => acc + w, 0);
  } else {
    for (let i = 0; i < index; i++) sum += weights[i][1];
    sum += weights[index][1] * (percent / 100);
  }
  return Math.min(100, Math.round(sum * 100));
}

/** The last non-empty segment ("/" and "\" split local paths, "/" alone remote ones). */
export function folderNameOf(path: string, local: boolean): string {
  const parts = path.split(local ? /[\\/]/ : /\//).filter((p) => p.length > 0);
  return parts.length > 0 ? parts[parts.length - 1] : 'folder';
}

export function newOpId(direction: FolderDirection, now: number, random: number): string {
  return `folder-${direction}-${now}-${random.toString(36).slice(2, 8)}`;
}

export function newSftpOpId(now: number, random: number): string {
  return `${now}_${random.toString(16).slice(2)}`;
}

export function localArchiveName(opId: string): string {
  return `marvolt_${opId}.tar.gz`;
}

export function remoteArchiveName(opId: string): string {
  return `.marvolt_temp_${opId}.tar.gz`;
}

/** `dir` joined with `name`; runs of "/" collapse, so "/" + "docs" is "/docs". */
export function joinRemote(dir: string, name: string): string {
  const base = dir === '/' ? '' : dir.replace(/\/+$/, '');
  return `${base}/${name}`.replace(/\/{2,}/g, '/');
}

/** The text of any failure: an error's message, a record's `message`, else its JSON form. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string') return message;
    try {
      return JSON.stringify(error);
    } catch {
      return String(error);
    }
  }
  return String(error);
}

export interface ArchiveProgressEvent {
  op_id: string;
  phase: string;
  files_processed: number;
  files_total: number;
  bytes_processed: number;
  bytes_total: number;
  current_file?: string;
  error?: string | null;
  renamed_to?: string;
}

export interface SftpProgressEvent {
  session_id: string;
  op_id: string;
  transferred: number;
  total: number | null;
  stage: 'progress' | 'paused' | 'done' | 'error' | 'cancelled';
  error: string | null;
}

export interface FolderTransferDeps {
  sessionId: string | null;
  sftp: SftpPort;
  /** The native commands (archive and temporary files). */
  invoke: InvokeFn;
  listen: <T>(event: string, callback: (event: { payload: T }) => void) => Promise<() => void>;
  /** The local system temporary folder and the joining of local paths. */
  tempDir: () => Promise<string>;
  joinPath: (...parts: string[]) => Promise<string>;
  onChange: (records: FolderTransfer[]) => void;
  onRefresh?: () => void;
  now?: () => number;
  random?: () => number;
  log?: Pick<Console, 'info' | 'warn' | 'error'>;
}

interface Active {
  phase: FolderPhase;
  sftpOpId?: string;
  direction: FolderDirection;
  /** The session the transfer started on: its clean-up goes there, whatever comes later. */
  sftp: SftpPort;
}

interface PendingWait {
  resolve: () => void;
  reject: (error: Error) => void;
  timer: ReturnType<typeof setTimeout>;
}

export class FolderTransferController {
  private records: FolderTransfer[] = [];
  private readonly cancelled = new Set<string>();
  private readonly active = new Map<string, Active>();
  private readonly pending = new Map<string, PendingWait>();
  private readonly unlisten: Array<Promise<() => void>> = [];
  private disposed = false;
  private sessionId: string | null;
  private sftp: SftpPort;
  private readonly now: () => number;
  private readonly random: () => number;
  private readonly log: Pick<Console, 'info' | 'warn' | 'error'>;

  constructor(private readonly deps: FolderTransferDeps) {
    this.sessionId = deps.sessionId;
    this.sftp = deps.sftp;
    this.now = deps.now ?? Date.now;
    this.random = deps.random ?? Math.random;
    this.log = deps.log ?? console;
    this.unlisten.push(deps.listen<ArchiveProgressEvent>('archive-progress', (e) => this.onArchiveProgress(e.payload)));
    this.unlisten.push(deps.listen<SftpProgressEvent>('sftp-progress', (e) => this.onSftpProgress(e.payload)));
  }

  get folderTransfers(): FolderTransfer[] {
    return this.records;
  }

  get hasPendingFolderTransfer(): boolean {
    return this.records.some((r) => r.status === 'running' || r.status === 'queued');
  }

  /** The file manager shows another session: everything of the old one is dropped. */
  changeSession(sessionId: string | null, sftp: SftpPort): void {
    this.sessionId = sessionId;
    this.sftp = sftp;
    this.records = [];
    this.cancelled.clear();
    this.active.clear();
    this.rejectAllPending(tw('会话已切换'));
    this.publish();
  }

  dispose(): void {
    this.disposed = true;
    for (const stop of this.unlisten) void stop.then((fn) => fn()).catch(() => {});
    this.rejectAllPending(tw('组件已卸载'));
  }

  removeFolderTransferHistory(opId: string): void {
    this.removeFolderTransferHistories([opId]);
  }

  removeFolderTransferHistories(opIds: string[]): void {
    const drop = new Set(opIds);
    this.records = this.records.filter((r) => !drop.has(r.opId));
    this.publish();
  }

  async cancelFolderTransfer(opId: string): Promise<void> {
    this.cancelled.add(opId);
    const active = this.active.get(opId);
    if (active) {
      if (active.phase === 'local_compressing' || active.phase === 'local_extracting') {
        try {
          await this.deps.invoke('archive_cancel', { opId });
        } catch (error) {
          this.log.warn(LOG_TAG, 'archive_cancel failed', error);
        }
      } else if (active.phase === 'transferring' && active.sftpOpId) {
        const sftpOpId = active.sftpOpId;
        active.sftp.cancel(sftpOpId).catch((error) => this.log.warn(LOG_TAG, 'sftp_cancel failed', error));
        this.settlePending(sftpOpId, new Error(tw('传输已取消')));
      }
    }
    this.update(opId, { status: 'cancelled', phaseDescription: tw('正在取消...') });
  }

  async uploadFolder(localPath: string, remotePath: string): Promise<void> {
    if (!this.sessionId) throw new Error(tw('未连接 SSH 会话，请先连接服务器'));
    const opId = newOpId('upload', this.now(), this.random());
    const folderName = folderNameOf(localPath, true);
    const remoteArchive = joinRemote(remotePath, remoteArchiveName(opId));
    this.add({
      opId, direction: 'upload', folderName, localPath, remotePath,
      phase: 'local_compressing', phaseDescription: tw('准备压缩本地文件夹...'),
    });
    const sftp = this.sftp;
    this.active.set(opId, { phase: 'local_compressing', direction: 'upload', sftp });
    let localArchive: string | null = null;
    try {
      localArchive = await this.deps.joinPath(await this.deps.tempDir(), localArchiveName(opId));
      const archive = localArchive;
      this.update(opId, { phaseDescription: tw('正在压缩本地文件夹...') });
      this.checkCancelled(opId);
      const packed = await this.deps.invoke<ArchiveResult | null>(
        'archive_compress_folder', { folderPath: localPath, outputPath: archive, opId });
      const changedWhileRead = notice(packed?.changed_count, packed?.changed_paths);
      if (changedWhileRead) this.log.warn(LOG_TAG, 'files changed while read', changedWhileRead);
      this.checkCancelled(opId);

      this.enterPhase(opId, 'transferring', tw('正在上传压缩包...'));
      await this.transfer(opId, (sftpOpId) => sftp.startUpload(archive, remoteArchive, sftpOpId));
      this.checkCancelled(opId);

      this.enterPhase(opId, 'remote_extracting', tw('正在远程解压...'));
      const exec = (command: string, timeout: number | null) => sftp.exec(command, timeout);
      try {
        const listing = await execWithExitCode(exec, `ls -la ${shellQuote(remoteArchive)}`, ARCHIVE_CHECK_TIMEOUT_SECS);
        this.log.info(LOG_TAG, 'remote archive', listing);
      } catch (error) {
        this.log.warn(LOG_TAG, 'remote archive check failed', error);
      }
      let output: string;
      try {
        output = await execWithExitCode(
          exec, buildExtractScript(remotePath, remoteArchive, folderName, opId), TAR_TIMEOUT_SECS);
      } catch (error) {
        throw new Error(tw('远程解压失败: {{error}}', { error: errorText(error) }));
      }
      const created = parseUploadRoot(output, folderName);

      this.enterPhase(opId, 'cleaning', tw('清理临时文件...'));
      await this.deps.invoke('remove_temp_file', { path: archive }).catch((error) =>
        this.log.warn(LOG_TAG, 'remove_temp_file failed', error));

      const renamed = created !== folderName;
      this.update(opId, {
        phase: 'done', status: 'done', phaseProgress: 100, totalProgress: 100,
        remotePath: joinRemote(remotePath, created),
        ...(changedWhileRead ? { changedWhileRead } : {}),
        ...(renamed ? { renamedReason: tw('远端存在同名目标，已自动保存为 "{{created}}"', { created }) } : {}),
        phaseDescription: renamed ? tw('上传完成（已保存为 {{created}}，避免覆盖同名目录）', { created }) : tw('上传完成'),
      });
      this.deps.onRefresh?.();
    } catch (error) {
      await this.fail(opId, 'upload', sftp, error, { remoteFile: remoteArchive, localArchive });
      throw error;
    } finally {
      this.active.delete(opId);
    }
  }

  async downloadFolder(remotePath: string, localPath: string): Promise<void> {
    if (!this.sessionId) throw new Error(tw('未连接 SSH 会话，请先连接服务器'));
    const opId = newOpId('download', this.now(), this.random());
    const folderName = folderNameOf(remotePath, false);
    let localArchive: string | null = null;
    let remoteFolder: string | null = null;
    this.add({
      opId, direction: 'download', folderName, localPath, remotePath,
      phase: 'remote_compressing', phaseDescription: tw('准备压缩远程文件夹...'),
    });
    const sftp = this.sftp;
    this.active.set(opId, { phase: 'remote_compressing', direction: 'download', sftp });
    try {
      localArchive = await this.deps.joinPath(await this.deps.tempDir(), localArchiveName(opId));
      this.update(opId, { phaseDescription: tw('正在压缩远程文件夹...') });
      this.checkCancelled(opId);
      const trimmed = remotePath.length > 1 ? remotePath.replace(/\/+$/, '') : remotePath;
      const parent = trimmed.slice(0, trimmed.lastIndexOf('/')) || '/';
      const exec = (command: string, timeout: number | null) => sftp.exec(command, timeout);
      let packed: string;
      try {
        packed = await execWithExitCode(exec, buildCompressScript(parent, folderName), TAR_TIMEOUT_SECS);
      } catch (error) {
        throw new Error(tw('远程压缩失败: {{error}}', { error: errorText(error) }));
      }
      remoteFolder = parseCompressFolder(packed);
      if (!remoteFolder) throw new Error(tw('远程压缩失败: 未能创建远程临时目录'));
      const remoteArchive = joinRemote(remoteFolder, REMOTE_ARCHIVE_FILE);
      this.checkCancelled(opId);

      this.enterPhase(opId, 'transferring', tw('正在下载压缩包...'));
      const archive = localArchive;
      await this.transfer(opId, (sftpOpId) => sftp.startDownload(remoteArchive, archive, sftpOpId));
      this.checkCancelled(opId);
      this.update(opId, {
        phaseProgress: 100, totalProgress: totalProgress('download', 'local_extracting', 0),
        phaseDescription: tw('下载完成，准备解压...'),
      });
      this.checkCancelled(opId);

      this.enterPhase(opId, 'local_extracting', tw('正在解压到本地...'));
      const unpacked = await this.deps.invoke<ArchiveResult | null>(
        'archive_extract', { archivePath: localArchive, outputFolder: localPath, opId });
      const leftOut = notice(unpacked?.skipped_count, unpacked?.skipped_paths);
      if (leftOut) this.log.warn(LOG_TAG, 'entries outside the folder left out', leftOut);
      this.checkCancelled(opId);

      this.enterPhase(opId, 'cleaning', tw('清理临时文件...'));
      await sftp.exec(`rm -rf -- ${shellQuote(remoteFolder)}`, null).catch((error) =>
        this.log.warn(LOG_TAG, 'remote clean-up failed', error));
      remoteFolder = null;
      await this.deps.invoke('remove_temp_file', { path: archive }).catch((error) =>
        this.log.warn(LOG_TAG, 'remove_temp_file failed', error));

      const separator = /[\\/]$/.test(localPath) ? '' : '/';
      this.update(opId, {
        phase: 'done', status: 'done', phaseProgress: 100, totalProgress: 100, phaseDescription: tw('下载完成'),
        localPath: `${localPath}${separator}${folderName}`,
        ...(leftOut ? { leftOut } : {}),
      });
      this.deps.onRefresh?.();
    } catch (error) {
      await this.fail(opId, 'download', sftp, error, { remoteFolder, localArchive });
      throw error;
    } finally {
      this.active.delete(opId);
    }
  }

  // ---- steps ------------------------------------------------------------------------------

  private checkCancelled(opId: string): void {
    if (this.cancelled.has(opId)) throw new Error(tw(CANCELLED_TEXT));
  }

  private enterPhase(opId: string, phase: FolderPhase, description: string): void {
    const active = this.active.get(opId);
    if (active) active.phase = phase;
    const record = this.records.find((r) => r.opId === opId);
    const direction = record?.direction ?? 'upload';
    this.update(opId, {
      phase, phaseProgress: 0, totalProgress: totalProgress(direction, phase, 0), phaseDescription: description,
    });
  }

  // One SFTP transfer under a fresh identifier; ends when its progress says done.
  private async transfer(opId: string, start: (sftpOpId: string) => Promise<void>): Promise<void> {
    const sftpOpId = newSftpOpId(this.now(), this.random());
    const active = this.active.get(opId);
    if (active) active.sftpOpId = sftpOpId;
    const wait = new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(sftpOpId);
        // The leg is given up: the transfer itself must not go on behind the failure.
        active?.sftp.cancel(sftpOpId).catch((error) => this.log.warn(LOG_TAG, 'sftp_cancel failed', error));
        reject(new Error(tw('SFTP传输超时，请检查网络连接后重试')));
      }, SFTP_WAIT_MS);
      this.pending.set(sftpOpId, { resolve, reject, timer });
    });
    wait.catch(() => {});  // observed below; a late rejection is never unhandled
    try {
      await Promise.all([wait, start(sftpOpId)]);
    } catch (error) {
      this.settlePending(sftpOpId, null);
      throw error;
    }
  }

  private settlePending(sftpOpId: string, error: Error | null): void {
    const wait = this.pending.get(sftpOpId);
    if (!wait) return;
    clearTimeout(wait.timer);
    this.pending.delete(sftpOpId);
    if (error) wait.reject(error);
    else wait.resolve();
  }

  private rejectAllPending(text: string): void {
    for (const id of [...this.pending.keys()]) this.settlePending(id, new Error(text));
  }

  // A failed or cancelled leg leaves nothing behind: the remote archive (or the private folder
  // a download packed into) and the local archive go.
  private async fail(
    opId: string, direction: FolderDirection, sftp: SftpPort, error: unknown,
    left: { remoteFile?: string | null; remoteFolder?: string | null; localArchive?: string | null },
  ): Promise<void> {
    const text = errorText(error);
    const friendly = toFriendlyError(text);
    this.log.error(LOG_TAG, `${direction} ${opId} failed`, text);
    if (left.remoteFolder) {
      await sftp.exec(`rm -rf -- ${shellQuote(left.remoteFolder)}`, null).catch(() => {});
    } else if (left.remoteFile) {
      await sftp.exec(`rm -f ${shellQuote(left.remoteFile)}`, null).catch(() => {});
    }
    if (left.localArchive) {
      await this.deps.invoke('remove_temp_file', { path: left.localArchive }).catch(() => {});
    }
    // The core's text or the page's own, in either language.
    if (text.includes('取消') || /cancel/i.test(text)) {
      this.update(opId, { phase: 'cancelled', status: 'cancelled', phaseDescription: tw('已取消') });
    } else {
      this.update(opId, {
        phase: 'error', status: 'error', error: friendly,
        phaseDescription: direction === 'upload' ? tw('上传失败: {{error}}', { error: friendly }) : tw('下载失败: {{error}}', { error: friendly }),
      });
    }
  }

  // ---- events -----------------------------------------------------------------------------

  private onArchiveProgress(event: ArchiveProgressEvent): void {
    const active = this.active.get(event?.op_id);
    if (!active) return;
    let percent = 0;
    if (event.files_total > 0) percent = Math.round((event.files_processed / event.files_total) * 100);
    else if (event.bytes_total > 0) percent = Math.round((event.bytes_processed / event.bytes_total) * 100);
    const counts = `${event.current_file ?? ''} (${event.files_processed}/${event.files_total})`;
    let description = '';
    switch (event.phase) {
      case 'scanning': description = tw('扫描文件...'); break;
      case 'compressing': description = tw('压缩中: {{counts}}', { counts }); break;
      case 'extracting': description = tw('解压中: {{counts}}', { counts }); break;
      case 'done':
        percent = 100;
        description = event.renamed_to ? tw('完成 (已重命名为 {{renamed_to}}，因目标位置存在同名文件)', { renamed_to: event.renamed_to }) : tw('完成');
        break;
      case 'error': description = event.error || '发生错误'; break;
      default: break;
    }
    const patch: Partial<FolderTransfer> = {
      phaseProgress: percent,
      totalProgress: totalProgress(active.direction, active.phase, percent),
      phaseDescription: description,
    };
    if (event.phase === 'error') patch.status = 'error';
    if (event.error) patch.error = event.error;
    const record = this.records.find((r) => r.opId === event.op_id);
    if (record && record.direction === 'download' && event.renamed_to) {
      const base = record.localPath.replace(/[\\/]$/, '');
      const separator = record.localPath.includes('/') ? '/' : '\\';
      patch.actualLocalPath = `${base}${separator}${event.renamed_to}`;
      patch.renamedReason = tw('目标位置存在同名文件 "{{folderName}}"，已自动重命名为 "{{renamed_to}}"', { folderName: record.folderName, renamed_to: event.renamed_to });
    }
    this.update(event.op_id, patch);
  }

  private onSftpProgress(event: SftpProgressEvent): void {
    if (!event || event.session_id !== this.sessionId) return;
    let found: [string, Active] | undefined;
    for (const entry of this.active) if (entry[1].sftpOpId === event.op_id) found = entry;
    if (!found || found[1].phase !== 'transferring') return;
    const [opId] = found;
    if (event.stage === 'progress' || event.stage === 'done') {
      const mb = (bytes: number) => Math.round(bytes / 1024 / 1024);
      const known = typeof event.total === 'number' && event.total > 0;
      const percent = known ? Math.round((event.transferred / (event.total as number)) * 100) : 0;
      const direction: FolderDirection = opId.startsWith('folder-upload') ? 'upload' : 'download';
      this.update(opId, {
        phaseProgress: percent,
        totalProgress: totalProgress(direction, 'transferring', percent),
        phaseDescription: known
          ? tw('传输中: {{transferred}}MB / {{total}}MB', { transferred: mb(event.transferred), total: mb(event.total as number) })
          : tw('传输中: {{transferred}}MB', { transferred: mb(event.transferred) }),
      });
    }
    if (event.stage === 'done') this.settlePending(event.op_id, null);
    else if (event.stage === 'error') this.settlePending(event.op_id, new Error(event.error || '传输失败，请重试'));
    else if (event.stage === 'cancelled') this.settlePending(event.op_id, new Error(tw('传输已取消')));
  }

  // ---- records ----------------------------------------------------------------------------

  private add(fields: Pick<FolderTransfer, 'opId' | 'direction' | 'folderName' | 'localPath' | 'remotePath' | 'phase' | 'phaseDescription'>): void {
    const at = this.now();
    const record: FolderTransfer = {
      ...fields, status: 'running', phaseProgress: 0, totalProgress: 0, createdAt: at, updatedAt: at,
    };
    this.records = [record, ...this.records].slice(0, MAX_RECORDS);
    this.publish();
  }

  private update(opId: string, patch: Partial<FolderTransfer>): void {
    let changed = false;
    this.records = this.records.map((r) => {
      if (r.opId !== opId) return r;
      changed = true;
      return { ...r, ...patch, updatedAt: this.now() };
    });
    if (changed) this.publish();
  }

  private publish(): void {
    if (!this.disposed) this.deps.onChange(this.records);
  }
}
