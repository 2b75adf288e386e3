import { describe, expect, it } from 'vitest';

import { pasteTarget, pasteUpload, type OverwriteChoice } from './pasteUpload';

type Stat = { kind: string } | { fail: unknown };

function rig(remote: Record<string, Stat>, opts: { folders?: string[]; failUpload?: string; answers?: OverwriteChoice[] } = {}) {
  const notes: string[] = [];
  const uploads: string[] = [];
  const answers = [...(opts.answers ?? [])];
  const deps = {
    async invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
      if (cmd === 'is_directory') return (opts.folders ?? []).includes(String(args.path)) as T;
      if (cmd === 'sftp_stat') {
        const s = remote[String(args.path)];
        if (!s) throw { code: 'NOT_FOUND', message: 'No such file' };
        if ('fail' in s) throw s.fail;
        return s as T;
      }
      if (cmd === 'sftp_upload') {
        if (args.localPath === opts.failUpload) throw new Error('Permission denied');
        uploads.push(`${args.localPath} -> ${args.remotePath} (${String(args.opId).replace(/_\d+_[0-9a-f]+$/, '')})`);
        return null as T;
      }
      throw new Error(cmd);
    },
    notify: (m: string) => { notes.push(m); },
    askOverwrite: async () => answers.shift() ?? { action: 'skip' as const, applyToAll: false },
    log: () => {},
    now: () => 1,
    random: () => 0.5,
  };
  return { deps, notes, uploads };
}

describe('paste upload', () => {
  it.each([
    ['/home/u', 'a.txt', '/home/u/a.txt'],
    ['/home/u//', 'a.txt', '/home/u/a.txt'],
    ['/', 'a.txt', '/a.txt'],
    ['C:\\Users\\u\\', 'a.txt', 'C:\\Users\\u\\a.txt'],
    ['/srv/a\\b', 'x', '/srv/a\\b/x'],
  ])('joins %s and %s as %s', (cwd, name, target) => expect(pasteTarget(cwd, name)).toBe(target));

  it('uploads new files, skips folders and repeats, and asks before overwriting', async () => {
    const { deps, notes, uploads } = rig({ '/srv/old.txt': { kind: 'file' }, '/srv/dir': { kind: 'folder' } },
      { folders: ['/l/docs'], answers: [{ action: 'overwrite', applyToAll: false }] });
    await pasteUpload('s1', '/srv', ['/l/new.txt', '/l/docs', '/l/dir', '/l/old.txt', '/m/new.txt'], deps);
    expect(uploads).toEqual(['/l/new.txt -> /srv/new.txt (term_paste)', '/l/old.txt -> /srv/old.txt (term_paste)']);
    expect(notes).toEqual([
      '开始粘贴上传 5 项…', '暂不支持粘贴上传文件夹：docs', '远端存在同名文件夹，已跳过：dir', '正在上传中：new.txt',
      '粘贴上传完成：成功 2，跳过 3',
    ]);
  });

  it('a stat that fails for another reason than "not found" never overwrites', async () => {
    const { deps, notes, uploads } = rig({ '/srv/a': { fail: { code: 'PERMISSION_DENIED', message: 'Permission denied' } } });
    await pasteUpload('s1', '/srv', ['/l/a'], deps);
    expect(uploads).toEqual([]);
    expect(notes).toEqual(['开始粘贴上传：a', '检查远端文件失败：a', '未上传任何文件（跳过 1）']);
  });

  it('a cancel and a failed upload each end the paste without a summary', async () => {
    const cancelled = rig({ '/srv/a': { kind: 'file' } }, { answers: [{ action: 'cancel', applyToAll: true }] });
    await pasteUpload('s1', '/srv', ['/l/a', '/l/b'], cancelled.deps);
    expect(cancelled.uploads).toEqual([]);
    expect(cancelled.notes).toEqual(['开始粘贴上传 2 项…', '已取消粘贴上传']);

    const failed = rig({}, { failUpload: '/l/a' });
    await pasteUpload('s1', '/srv', ['/l/a', '/l/b'], failed.deps);
    expect(failed.uploads).toEqual([]);
    expect(failed.notes).toEqual(['开始粘贴上传 2 项…', 'Permission denied']);
  });

  it('a remembered choice answers the rest of the paste', async () => {
    const { deps, uploads } = rig({ '/srv/a': { kind: 'file' }, '/srv/b': { kind: 'file' } },
      { answers: [{ action: 'overwrite', applyToAll: true }] });
    await pasteUpload('s1', '/srv', ['/l/a', '/l/b'], deps);
    expect(uploads).toHaveLength(2);
  });
});
