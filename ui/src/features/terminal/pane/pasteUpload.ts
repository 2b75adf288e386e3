// The paste upload of an SSH terminal pane: files copied on the desktop and pasted into the
// pane go by SFTP into the terminal's working directory, one after another, each checked
// against what the server already has there.

import { meansNotFound, normalizeError } from '../../file-transfers/sftpPort';
import { tw } from '../../../i18n/twins';

export type OverwriteChoice = { action: 'overwrite' | 'skip' | 'cancel'; applyToAll: boolean };

export interface PasteUploadDeps {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  notify(message: string, type?: 'info' | 'success' | 'error'): void;
  askOverwrite(name: string): Promise<OverwriteChoice>;
  log(message: string, error: unknown): void;
  now(): number;
  random(): number;
}

/** The last component of a local path. */
export function localName(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).pop() ?? path;
}

/** The target of `name` in the terminal directory `cwd`: joined with "\" for a Windows-style directory, else "/". */
export function pasteTarget(cwd: string, name: string): string {
  const windows = cwd.includes('\\') && !cwd.includes('/');
  const dir = cwd.replace(windows ? /\\+$/ : /\/+$/, '');
  return `${dir}${windows ? '\\' : '/'}${name.replace(/^[\\/]+/, '')}`;
}

/** Uploads `paths` into `cwd` of session `sessionId`; returns when the paste has ended. */
export async function pasteUpload(sessionId: string, cwd: string, paths: string[], deps: PasteUploadDeps): Promise<void> {
  deps.notify(paths.length === 1 ? tw('开始粘贴上传：{{name}}', { name: localName(paths[0]) }) : tw('开始粘贴上传 {{count}} 项…', { count: paths.length }), 'info');
  let uploaded = 0;
  let skipped = 0;
  let forAll: 'overwrite' | 'skip' | null = null;
  const started = new Set<string>();
  for (const path of paths) {
    const name = localName(path);
    if (await deps.invoke<boolean>('is_directory', { path }).catch(() => false)) {
      deps.notify(tw('暂不支持粘贴上传文件夹：{{name}}', { name }), 'info');
      skipped++;
      continue;
    }
    const remotePath = pasteTarget(cwd, name);
    if (started.has(remotePath)) {
      deps.notify(tw('正在上传中：{{name}}', { name }), 'info');
      skipped++;
      continue;
    }
    let exists = false;
    try {
      const entry = await deps.invoke<{ kind?: string } | null>('sftp_stat', { sessionId, path: remotePath });
      if (entry?.kind === 'folder') {
        deps.notify(tw('远端存在同名文件夹，已跳过：{{name}}', { name }), 'info');
        skipped++;
        continue;
      }
      exists = true;
    } catch (error) {
      if (!meansNotFound(error)) {
        // Not knowing what is there must not overwrite it.
        deps.log(`stat of ${remotePath} failed`, error);
        deps.notify(tw('检查远端文件失败：{{name}}', { name }), 'error');
        skipped++;
        continue;
      }
    }
    if (exists) {
      const choice: OverwriteChoice = forAll ? { action: forAll, applyToAll: true } : await deps.askOverwrite(name);
      if (choice.action === 'cancel') {
        deps.notify(tw('已取消粘贴上传'), 'info');
        return;
      }
      if (choice.applyToAll) forAll = choice.action;
      if (choice.action === 'skip') {
        skipped++;
        continue;
      }
    }
    const opId = `term_paste_${deps.now()}_${Math.floor(deps.random() * 0xffffff).toString(16)}`;
    started.add(remotePath);
    try {
      await deps.invoke('sftp_upload', { sessionId, localPath: path, remotePath, opId });
      uploaded++;
    } catch (error) {
      // The paste ends at the file that failed.
      deps.log(`paste upload of ${path} failed`, error);
      deps.notify(normalizeError(error).message, 'error');
      return;
    }
  }
  deps.notify(uploaded > 0 ? tw('粘贴上传完成：成功 {{uploaded}}，跳过 {{skipped}}', { uploaded, skipped }) : tw('未上传任何文件（跳过 {{skipped}}）', { skipped }),
    uploaded > 0 ? 'success' : 'info');
}
