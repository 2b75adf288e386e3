// The right-click menus of the file list: which entries a row or the empty area offers, and
// the menu itself, kept 8 px inside the window.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { SftpEntry } from '../../models/records';
import { isArchiveName } from './names';
import { useEscape } from '../../components/escape';
import { tw } from '../../i18n/twins';

export type MenuAction =
  | 'refresh'
  | 'paste'
  | 'uploadFromClipboard'
  | 'newFolder'
  | 'newFile'
  | 'uploadFiles'
  | 'uploadFolder'
  | 'open'
  | 'pasteInto'
  | 'uploadFromClipboardInto'
  | 'copy'
  | 'cut'
  | 'copyTo'
  | 'moveTo'
  | 'copyPath'
  | 'extract'
  | 'compress'
  | 'edit'
  | 'openLocal'
  | 'download'
  | 'downloadTo'
  | 'downloadFolder'
  | 'downloadFolderTo'
  | 'favoriteFolder'
  | 'unfavoriteFolder'
  | 'favoriteParent'
  | 'unfavoriteParent'
  | 'rename'
  | 'permissions'
  | 'delete';

export interface MenuItem {
  action: MenuAction;
  label: string;
  danger?: boolean;
}

export interface MenuContext {
  hasSession: boolean;
  clipboardFull: boolean;
  isFavorite: (path: string) => boolean;
  currentPath: string;
}

/** The entries of the background menu (entry null) or of an entry's menu, in order. */
export function menuItems(entry: SftpEntry | null, ctx: MenuContext): MenuItem[] {
  const items: MenuItem[] = [];
  const add = (action: MenuAction, label: string, when = true, danger = false) => when && items.push({ action, label, danger });
  if (!entry) {
    add('refresh', tw('刷新'));
    add('paste', tw('粘贴'), ctx.clipboardFull);
    add('uploadFromClipboard', tw('从剪贴板上传'), ctx.hasSession && !ctx.clipboardFull);
    add('newFolder', tw('新建文件夹'));
    add('newFile', tw('新建文件'));
    add('uploadFiles', tw('上传文件到此处'));
    add('uploadFolder', tw('上传文件夹到此处'));
    return items;
  }
  const folder = entry.kind === 'folder';
  const file = entry.kind === 'file';
  add('open', tw('打开'), folder);
  add('pasteInto', tw('粘贴到此处'), folder && ctx.clipboardFull);
  add('uploadFromClipboardInto', tw('从剪贴板上传到此处'), folder && ctx.hasSession && !ctx.clipboardFull);
  if (file || folder) {
    add('copy', tw('复制'));
    add('cut', tw('剪切'));
    add('copyTo', tw('复制到...'));
    add('moveTo', tw('移动到...'));
    add('copyPath', tw('复制路径'));
  }
  add('extract', tw('解压…'), file && isArchiveName(entry.name));
  add('compress', tw('压缩…'), file || folder);
  add('edit', tw('编辑'), file);
  add('openLocal', tw('用本地程序打开'), file);
  add('download', tw('下载'), file);
  add('downloadTo', tw('下载到...'), file);
  add('downloadFolder', tw('下载文件夹'), folder);
  add('downloadFolderTo', tw('下载文件夹到...'), folder);
  if (folder) {
    if (ctx.isFavorite(entry.path)) add('unfavoriteFolder', tw('取消收藏'));
    else add('favoriteFolder', tw('收藏此路径'));
  } else if (ctx.isFavorite(ctx.currentPath)) add('unfavoriteParent', tw('取消收藏所在目录'));
  else add('favoriteParent', tw('收藏所在目录'));
  add('rename', tw('重命名…'));
  add('permissions', tw('修改权限…'));
  add('delete', tw('删除'), true, true);
  return items;
}

const MARGIN = 8;

/** Moves a menu of `size` opened at (x, y) so that it stays MARGIN px inside the window. */
export function placeMenu(x: number, y: number, size: { width: number; height: number }, view: { width: number; height: number }) {
  const left = Math.max(MARGIN, Math.min(x, view.width - size.width - MARGIN));
  const top = Math.max(MARGIN, Math.min(y, view.height - size.height - MARGIN));
  return { left, top };
}

export function ContextMenu({ x, y, items, onPick, onClose }: { x: number; y: number; items: MenuItem[]; onPick: (a: MenuAction) => void; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  useEscape(onClose);
  useLayoutEffect(() => {
    const box = ref.current?.getBoundingClientRect();
    if (box) setPos(placeMenu(x, y, box, { width: window.innerWidth, height: window.innerHeight }));
  }, [x, y]);
  useEffect(() => {
    const outside = (e: globalThis.MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    document.addEventListener('mousedown', outside, true);
    document.addEventListener('contextmenu', outside, true);
    return () => {
      document.removeEventListener('mousedown', outside, true);
      document.removeEventListener('contextmenu', outside, true);
    };
  }, [onClose]);
  return (
    <div ref={ref} className="fm-menu" role="menu" style={{ left: pos.left, top: pos.top }} data-testid="fm-context-menu" onContextMenu={(e) => e.preventDefault()}>
      {items.map((item) => (
        <button
          key={item.action}
          type="button"
          role="menuitem"
          className={item.danger ? 'fm-menu-danger' : undefined}
          onClick={() => {
            onClose();
            onPick(item.action);
          }}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}
