// Uploads of the files on the system clipboard into a remote folder: one at a time per
// screen, the targets in flight remembered so a repeated request names what is running.

import { errorText } from '../../file-transfers/folderTransfer';
import type { ToastKind } from '../../file-transfers/localPaths';
import { joinUnix } from '../paths';
import { lastComponent } from './transferQueue';
import { tw } from '../../../i18n/twins';

export interface ClipboardUploadDeps {
  readPaths(): Promise<string[]>;
  handleLocalPaths(paths: string[], target: string): Promise<void>;
  show(text: string, kind: ToastKind): void;
  /** Target paths in flight (shared by the screen's requests). */
  running: Set<string>;
}

function cleanPaths(paths: unknown): string[] {
  if (!Array.isArray(paths)) return [];
  return [...new Set(paths.filter((p): p is string => typeof p === 'string').map((p) => p.trim()).filter(Boolean))];
}

export async function uploadFromClipboard(target: string, deps: ClipboardUploadDeps): Promise<void> {
  let paths: string[];
  try {
    paths = cleanPaths(await deps.readPaths());
  } catch {
    paths = [];
  }
  const targetOf = (p: string) => joinUnix(target, lastComponent(p, 'upload.bin'));
  if (deps.running.size > 0) {
    const first = paths[0];
    if (first && deps.running.has(targetOf(first))) deps.show(tw('正在上传中：{{first}}', { first: lastComponent(first, first) }), 'info');
    else deps.show(tw('正在上传中，请稍候…'), 'info');
    return;
  }
  if (paths.length === 0) {
    deps.show(tw('剪贴板中没有可上传的文件'), 'info');
    return;
  }
  deps.show(paths.length === 1 ? tw('开始从剪贴板上传：{{paths}}', { paths: lastComponent(paths[0], paths[0]) }) : tw('开始从剪贴板上传 {{count}} 项…', { count: paths.length }), 'info');
  const targets = paths.map((p) => {
    try {
      return targetOf(p);
    } catch {
      return null;
    }
  }).filter((t): t is string => t !== null);
  for (const t of targets) deps.running.add(t);
  try {
    await deps.handleLocalPaths(paths, target);
  } catch (error) {
    deps.show(tw('上传失败: {{error}}', { error: errorText(error) }), 'error');
  } finally {
    for (const t of targets) deps.running.delete(t);
  }
}
