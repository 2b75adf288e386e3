import { describe, expect, it } from 'vitest';
import type { SftpEntry } from '../../models/records';
import type { SftpSessionPort } from '../file-transfers/sftpPort';
import { pasteItems, pasteSummary, type AskConflict, type ClipboardItem } from './remoteClipboard';

// A server holding `paths` (folders end in "/"); it records what it is asked to run.
function server(paths: string[], opts: { renameFails?: boolean; failing?: string } = {}) {
  const log: string[] = [];
  const kind = (p: string): SftpEntry['kind'] | null =>
    paths.includes(`${p}/`) ? 'folder' : paths.includes(p) ? 'file' : null;
  const port = {
    stat: async (path: string) => {
      const k = kind(path);
      if (!k) throw { code: 'SFTP_ERROR', message: 'No such file' };
      return { name: path, path, kind: k } as SftpEntry;
    },
    rename: async (from: string, to: string) => {
      log.push(`rename ${from} ${to}`);
      if (opts.renameFails) throw { code: 'SFTP_ERROR', message: 'Failure' };
    },
    exec: async (command: string) => {
      log.push(command.includes('.marvolt_tmp_') ? 'overwrite' : command.includes(' cp -a ') ? 'cp' : command.includes(' mv -- ') ? 'mv' : command);
      const failed = opts.failing && command.includes(opts.failing);
      return `${failed ? 'cp: error' : ''}\n__CALVEX_EXIT_CODE__:${failed ? 1 : 0}`;
    },
  } as unknown as SftpSessionPort;
  return { port, log };
}

const item = (path: string, kind = 'file'): ClipboardItem => ({ path, name: path.split('/').pop()!, kind });

function answers(...list: Array<[string, boolean]>): { ask: AskConflict; asked: string[] } {
  const asked: string[] = [];
  const ask: AskConflict = async (q) => {
    asked.push(q.targetPath);
    const [action, applyToAll] = list.shift() ?? ['cancel', false];
    return { action: action as 'cancel' | 'skip' | 'overwrite', applyToAll };
  };
  return { ask, asked };
}

describe('paste', () => {
  it('copies new names, asks for existing ones, and remembers a choice made for all', async () => {
    const { port, log } = server(['/dst/', '/dst/b', '/dst/c', '/dst/d']);
    const { ask, asked } = answers(['skip', true]);
    const r = await pasteItems(port, 'copy', ['/src/a', '/src/b', '/src/c', '/src/d'].map((p) => item(p)), '/dst/', ask);
    expect(asked).toEqual(['/dst/b']);
    expect(log).toEqual(['cp']);
    expect(r).toEqual({ succeeded: 1, skipped: 3, overwritten: 0, failed: [], cancelled: false });
  });

  it('overwrites through a temporary beside the target and stops at cancel', async () => {
    const { port, log } = server(['/dst/', '/dst/a', '/dst/b', '/dst/c']);
    const { ask } = answers(['overwrite', false], ['cancel', true]);
    const r = await pasteItems(port, 'cut', ['/src/a', '/src/b', '/src/c'].map((p) => item(p)), '/dst', ask);
    expect(log).toEqual(['overwrite']);
    expect(r).toMatchObject({ succeeded: 1, overwritten: 1, cancelled: true });
  });

  it('moves by SFTP rename, by the shell when that fails, and skips an item pasted into its own folder', async () => {
    const a = server(['/dst/', '/dst/same']);
    await pasteItems(a.port, 'cut', [item('/src/x'), item('/dst/same')], '/dst', answers().ask);
    expect(a.log).toEqual(['rename /src/x /dst/x']);
    const b = server(['/dst/'], { renameFails: true });
    const r = await pasteItems(b.port, 'cut', [item('/src/x')], '/dst', answers().ask);
    expect(b.log).toEqual(['rename /src/x /dst/x', 'mv']);
    expect(r.succeeded).toBe(1);
  });

  it('counts a failing item and goes on with the next; names that climb out fail', async () => {
    const { port } = server(['/dst/'], { failing: "'/src/bad'" });
    const r = await pasteItems(port, 'copy', [item('/src/bad'), item('/src/ok'), { path: '/src/..', name: '..', kind: 'folder' }], '/dst', answers().ask);
    expect(r).toMatchObject({ succeeded: 1, failed: ['bad', '..'] });
  });

  it.each([
    [[], '/dst/', '未选择可操作的文件/文件夹'],
    [[item('/a')], '/nope', '目标目录不存在或无法访问'],
    [[item('/a')], '/dst/f', '目标路径不是文件夹'],
  ])('refuses %j into %s', async (items, target, message) => {
    const { port } = server(['/dst/', '/dst/f']);
    await expect(pasteItems(port, 'copy', items, target, answers().ask)).rejects.toThrow(message);
  });

  it.each([
    [{ succeeded: 2, skipped: 1, overwritten: 0, failed: [] }, '复制完成：成功 2，跳过 1', false],
    [{ succeeded: 2, skipped: 0, overwritten: 1, failed: ['a', 'b', 'c', 'd'] }, '复制完成：成功 2，跳过 0，覆盖 1，失败 4（a, b, c 等）', true],
    [{ succeeded: 0, skipped: 0, overwritten: 0, failed: ['a'] }, '复制完成：成功 0，跳过 0，失败 1（a）', true],
  ])('summary of %j', (r, text, error) => expect(pasteSummary('复制完成', { ...r, cancelled: false })).toEqual({ text, error }));
});
