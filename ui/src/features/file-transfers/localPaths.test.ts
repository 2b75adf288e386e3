import { describe, expect, it } from 'vitest';

import { handleLocalPaths, type LocalPathsContext } from './localPaths';

function context(overrides: Partial<LocalPathsContext> = {}) {
  const log: string[] = [];
  const kinds: Record<string, boolean | Error> = { '/l/dir': true, '/l/a.txt': false, '/l/b.txt': false, '/l/gone': new Error('路径不存在: /l/gone') };
  const ctx: LocalPathsContext = {
    invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
      const kind = kinds[String(args?.path)];
      if (cmd !== 'is_directory' || kind === undefined) throw new Error(`unscripted ${cmd}`);
      if (kind instanceof Error) throw { code: 'NOT_FOUND', message: kind.message };
      return kind as T;
    },
    hasSession: true,
    collapsed: false,
    currentFolder: '/srv',
    terminalFolder: '/home/t',
    toast: (kind, text) => log.push(`${kind}: ${text}`),
    uploadFilesHere: async (paths) => void log.push(`here ${paths.join(' ')}`),
    uploadFile: async (local, remote) => {
      if (local === '/l/b.txt') throw { code: 'IO_ERROR', message: 'disk' };
      log.push(`file ${local} -> ${remote}`);
    },
    uploadFolder: async (local, remote) => void log.push(`folder ${local} -> ${remote}`),
    refresh: () => log.push('refresh'),
    ...overrides,
  };
  return { ctx, log };
}

describe('dropped local paths', () => {
  it('sorts folders from files into the open folder and refreshes it', async () => {
    const { ctx, log } = context();
    await handleLocalPaths([' /l/dir ', '/l/a.txt', '/l/a.txt', '', '/l/gone'], ctx);
    expect(log).toEqual([
      'error: 无法读取本地路径: /l/gone - 路径不存在: /l/gone',
      'here /l/a.txt',
      'folder /l/dir -> /srv',
      'success: 文件夹 "dir" 上传已开始',
      'refresh',
    ]);
  });

  it('uploads one by one into another target and reports each failure', async () => {
    const { ctx, log } = context({ collapsed: true });
    await handleLocalPaths(['/l/a.txt', '/l/b.txt'], ctx);
    expect(log).toEqual([
      'file /l/a.txt -> /home/t/a.txt',
      'error: 上传失败: b.txt - disk',
      'success: 已上传 1 个文件到 /home/t',
    ]);
  });

  it.each([
    [{ hasSession: false }, 'error: 请先连接 SSH 会话'],
    [{ collapsed: true, terminalFolder: null }, 'warning: 请先开启目录跟随（Shell Integration）或展开文件管理器'],
    [{ currentFolder: null, terminalFolder: null }, 'error: 无法确定上传目标目录'],
  ])('refuses %o', async (overrides, message) => {
    const { ctx, log } = context(overrides);
    await handleLocalPaths(['/l/a.txt'], ctx);
    expect(log).toEqual([message]);
  });
});
