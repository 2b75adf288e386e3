// Remote files opened in a local program: the file is downloaded into the private work
// folder, opened with the program associated with its extension (or the system's), and the
// copy is watched; a change seen in two checks in a row is offered for upload. Copies whose
// last state was uploaded are removed when the screen goes away.

import { errorText } from '../../file-transfers/folderTransfer';
import type { ToastKind } from '../../file-transfers/localPaths';
import { localChildPath } from '../paths';
import { lastComponent, makeSingleOpId } from './transferQueue';
import { tw } from '../../../i18n/twins';

export const LOCAL_EDIT_LIMIT = 20 * 1024 * 1024;
export const WATCH_INTERVAL_MS = 1000;
export const UPLOAD_RETRY_MS = 10_000;
export const DOWNLOAD_TIMEOUT_MS = 60_000;

export interface LocalStat {
  size: number;
  mtime: number | null;
}

export interface FileAssociation {
  extension: string;
  appPath: string;
}

/** "size:mtime", the mark by which a change of the local copy is seen. */
export function signature(stat: LocalStat): string {
  return `${stat.size}:${stat.mtime ?? 0}`;
}

/** The program for `name`: the first association of its lower-case extension. */
export function programFor(name: string, associations: readonly FileAssociation[]): string | null {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return null;
  const ext = name.slice(dot + 1).toLowerCase();
  const found = associations.find((a) => a && a.extension === ext && typeof a.appPath === 'string' && a.appPath);
  return found ? found.appPath : null;
}

/** The stored associations; anything unreadable is an empty list. */
export function parseAssociations(raw: string | null | undefined): FileAssociation[] {
  if (!raw) return [];
  try {
    const value: unknown = JSON.parse(raw);
    if (!Array.isArray(value)) return [];
    return value.filter(
      (v): v is FileAssociation => !!v && typeof v.extension === 'string' && typeof v.appPath === 'string');
  } catch {
    return [];
  }
}

interface WatchedCopy {
  sessionId: string;
  localPath: string;
  remotePath: string;
  handled: string;
  uploaded: string;
  candidate?: string;
  retryAt: number;
}

export interface LocalEditDeps {
  sessionId: () => string | null;
  workDir: () => Promise<string>;
  download(remotePath: string, localPath: string, opId: string): Promise<void>;
  upload(localPath: string, remotePath: string, opId: string): Promise<void>;
  statLocal(path: string): Promise<LocalStat>;
  removeLocal(path: string): Promise<void>;
  openWithApp(path: string, appPath: string): Promise<void>;
  openWithDefault(path: string): Promise<void>;
  associations(): Promise<FileAssociation[]>;
  /** The screen's confirmation: true for "上传". */
  confirm(title: string, text: string, ok: string, cancel: string): Promise<boolean>;
  show(text: string, kind: ToastKind, durationMs?: number): void;
  refresh(): void;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  makeOpId?: () => string;
  /** The watch timer; tests drive `check` themselves. */
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

export class LocalEditor {
  private readonly copies = new Map<string, WatchedCopy>();
  private checking = false;
  private asking: { sessionId: string; answer: (yes: boolean) => void } | null = null;
  private timer: unknown = null;
  private disposed = false;
  private readonly now: () => number;
  private readonly sleep: (ms: number) => Promise<void>;
  private readonly makeOpId: () => string;

  constructor(private readonly deps: LocalEditDeps) {
    this.now = deps.now ?? Date.now;
    this.sleep = deps.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
    this.makeOpId = deps.makeOpId ?? (() => makeSingleOpId());
  }

  get watchedPaths(): string[] {
    return [...this.copies.keys()];
  }

  async openLocalFile(remotePath: string, remoteSize: number | null): Promise<void> {
    const sessionId = this.deps.sessionId();
    if (!sessionId) return;
    if (remoteSize !== null && remoteSize > LOCAL_EDIT_LIMIT) {
      this.deps.show(tw('文件过大（超过 20MB），无法使用本地程序打开。请先下载后查看。'), 'error');
      return;
    }
    let localPath: string | null = null;
    try {
      const opId = this.makeOpId();
      const name = lastComponent(remotePath, 'file');
      localPath = localChildPath(await this.deps.workDir(), `${opId}_${name}`);
      await this.withTimeout(this.deps.download(remotePath, localPath, opId), DOWNLOAD_TIMEOUT_MS, tw('下载超时'));
      const stat = await this.waitComplete(localPath, remoteSize);
      const sig = signature(stat);
      this.copies.set(localPath, { sessionId, localPath, remotePath, handled: sig, uploaded: sig, retryAt: 0 });
      this.startTimer();
      const app = programFor(name, await this.deps.associations().catch(() => []));
      if (app) await this.deps.openWithApp(localPath, app);
      else await this.deps.openWithDefault(localPath);
      this.deps.show(tw('已用外部程序打开，修改文件后会提示是否上传回服务器。'), 'info', 5000);
    } catch (error) {
      if (localPath) {
        this.copies.delete(localPath);
        await this.deps.removeLocal(localPath).catch(() => {});
      }
      this.deps.show(tw('打开失败: {{error}}', { error: errorText(error) }), 'error');
    }
  }

  private async withTimeout<T>(work: Promise<T>, ms: number, text: string): Promise<T> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(text)), ms);
    });
    try {
      return await Promise.race([work, limit]);
    } finally {
      clearTimeout(timer);
    }
  }

  /** Waits until the downloaded copy is on disk whole (the size the server named). */
  private async waitComplete(path: string, remoteSize: number | null): Promise<LocalStat> {
    const started = this.now();
    let failures = 0;
    let last: LocalStat = { size: 0, mtime: null };
    for (;;) {
      const waited = this.now() - started;
      try {
        last = await this.deps.statLocal(path);
        if (remoteSize !== null) {
          if (remoteSize === 0 || (last.size >= remoteSize && last.size > 0)) return last;
        } else if (last.size > 0 || waited >= 200) {
          return last;
        }
      } catch {
        failures++;
        if (failures >= 3 && waited >= 600) return last;
      }
      if (waited >= 2000) throw new Error(tw('下载文件写入超时'));
      await this.sleep(100);
    }
  }

  private startTimer(): void {
    if (this.timer !== null || this.disposed || !this.deps.setInterval) return;
    this.timer = this.deps.setInterval(() => void this.check(), WATCH_INTERVAL_MS);
  }

  private stopTimerWhenIdle(): void {
    if (this.timer !== null && this.copies.size === 0) {
      this.deps.clearInterval?.(this.timer);
      this.timer = null;
    }
  }

  /** One pass over the watched copies. */
  async check(): Promise<void> {
    if (this.checking || this.disposed) return;
    this.checking = true;
    try {
      for (const copy of [...this.copies.values()]) {
        if (this.disposed) return;
        if (!this.copies.has(copy.localPath) || copy.sessionId !== this.deps.sessionId() || copy.retryAt > this.now()) continue;
        let sig: string;
        try {
          sig = signature(await this.deps.statLocal(copy.localPath));
        } catch {
          continue;
        }
        if (sig === copy.handled) {
          copy.candidate = undefined;
          continue;
        }
        if (sig !== copy.candidate) {
          copy.candidate = sig;
          continue;
        }
        await this.offerUpload(copy);
      }
    } finally {
      this.checking = false;
    }
  }

  private async offerUpload(copy: WatchedCopy): Promise<void> {
    const yes = await new Promise<boolean>((resolve) => {
      this.asking = { sessionId: copy.sessionId, answer: resolve };
      void this.deps
        .confirm(tw('检测到外部修改'), tw('{{remotePath}} 已在外部程序中修改，是否上传回原服务器？', { remotePath: copy.remotePath }), tw('上传'), tw('本次不上传'))
        .then(resolve, () => resolve(false));
    });
    this.asking = null;
    copy.candidate = undefined;
    if (this.disposed) return;
    if (!yes) {
      try {
        copy.handled = signature(await this.deps.statLocal(copy.localPath));
      } catch {
        /* the copy is gone; the next check skips it */
      }
      return;
    }
    try {
      const sig = signature(await this.deps.statLocal(copy.localPath));
      await this.deps.upload(copy.localPath, copy.remotePath, this.makeOpId());
      copy.handled = sig;
      copy.uploaded = sig;
      this.deps.show(tw('已上传 {{remotePath}}', { remotePath: copy.remotePath }), 'success');
      if (this.deps.sessionId() === copy.sessionId) this.deps.refresh();
    } catch (error) {
      copy.retryAt = this.now() + UPLOAD_RETRY_MS;
      this.deps.show(tw('上传失败：{{error}}。本地修改保留在 {{localPath}}，稍后将再次提示。', { error: errorText(error), localPath: copy.localPath }), 'error');
    }
  }

  /** The screen shows another session: a question about another one is answered "no". */
  sessionChanged(): void {
    if (this.asking && this.asking.sessionId !== this.deps.sessionId()) this.asking.answer(false);
  }

  /** The screen goes away: copies whose last state was uploaded are removed; others stay. */
  async dispose(): Promise<void> {
    this.disposed = true;
    this.asking?.answer(false);
    if (this.timer !== null) this.deps.clearInterval?.(this.timer);
    this.timer = null;
    const copies = [...this.copies.values()];
    this.copies.clear();
    for (const copy of copies) {
      try {
        const sig = signature(await this.deps.statLocal(copy.localPath));
        if (sig === copy.uploaded) await this.deps.removeLocal(copy.localPath);
      } catch {
        /* gone already, or unreadable: left as it is */
      }
    }
  }

  /** For tests and the screen: stop watching one copy. */
  forget(localPath: string): void {
    this.copies.delete(localPath);
    this.stopTimerWhenIdle();
  }
}
