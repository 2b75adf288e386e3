// Local paths dropped or pasted onto the file manager: folders go to the folder upload,
// files to single-file uploads, into the folder the drop names or the one on screen.

import { errorText } from './folderTransfer';
import type { InvokeFn } from './sftpPort';
import { tw } from '../../i18n/twins';

export type ToastKind = 'success' | 'error' | 'warning' | 'info';

export interface LocalPathsContext {
  invoke: InvokeFn;
  hasSession: boolean;
  /** The file manager is collapsed (its listing not on screen). */
  collapsed: boolean;
  /** The folder the file manager shows, when it is open. */
  currentFolder: string | null;
  /** The terminal's working folder, when the shell reports it. */
  terminalFolder: string | null;
  toast: (kind: ToastKind, text: string) => void;
  /** The file manager's own multi-file upload into its current folder. */
  uploadFilesHere: (paths: string[]) => Promise<void>;
  uploadFile: (localPath: string, remotePath: string) => Promise<void>;
  uploadFolder: (localPath: string, remoteFolder: string) => Promise<void>;
  refresh: () => void;
}

function baseName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p.length > 0);
  return parts.length > 0 ? parts[parts.length - 1] : '';
}

export async function handleLocalPaths(paths: string[], ctx: LocalPathsContext, target?: string): Promise<void> {
  if (!ctx.hasSession) {
    ctx.toast('error', tw('请先连接 SSH 会话'));
    return;
  }
  if (ctx.collapsed && !ctx.terminalFolder) {
    ctx.toast('warning', tw('请先开启目录跟随（Shell Integration）或展开文件管理器'));
    return;
  }
  const unique = [...new Set(paths.map((p) => p.trim()).filter((p) => p.length > 0))];
  const openFolder = ctx.collapsed ? null : ctx.currentFolder;
  const folder = target || openFolder || ctx.terminalFolder;
  if (!folder) {
    ctx.toast('error', tw('无法确定上传目标目录'));
    return;
  }
  const folders: string[] = [];
  const files: string[] = [];
  for (const path of unique) {
    try {
      (await ctx.invoke<boolean>('is_directory', { path }) ? folders : files).push(path);
    } catch (error) {
      ctx.toast('error', tw('无法读取本地路径: {{path}} - {{error}}', { path, error: errorText(error) }));
    }
  }
  const intoOpenFolder = openFolder !== null && folder === openFolder;
  if (files.length > 0) {
    try {
      if (intoOpenFolder) {
        await ctx.uploadFilesHere(files);
      } else {
        let uploaded = 0;
        for (const file of files) {
          const name = baseName(file) || 'upload.bin';
          try {
            await ctx.uploadFile(file, `${folder}/${name}`.replace(/\/{2,}/g, '/'));
            uploaded++;
          } catch (error) {
            ctx.toast('error', tw('上传失败: {{name}} - {{error}}', { name, error: errorText(error) }));
          }
        }
        if (uploaded > 0) ctx.toast('success', tw('已上传 {{uploaded}} 个文件到 {{folder}}', { uploaded, folder }));
      }
    } catch (error) {
      ctx.toast('error', tw('文件上传失败: {{error}}', { error: errorText(error) }));
    }
  }
  for (const path of folders) {
    try {
      await ctx.uploadFolder(path, folder);
      ctx.toast('success', tw('文件夹 "{{path}}" 上传已开始', { path: baseName(path) }));
    } catch (error) {
      ctx.toast('error', tw('文件夹上传失败: {{error}}', { error: errorText(error) }));
    }
  }
  if (intoOpenFolder) ctx.refresh();
}
