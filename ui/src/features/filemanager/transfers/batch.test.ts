import { describe, expect, it, vi } from 'vitest';
import type { BatchFile } from '../../file-transfers/sftpPort';
import type { SftpEntry } from '../../../models/records';
import { planBatchNames, startBatchDownloadToDir, type BatchDownloadDeps } from './batchDownload';
import { mapLimited, uploadManyToDir, type BatchUploadDeps } from './batchUpload';

const file = (name: string, dir = '/srv'): SftpEntry => ({
  name, path: `${dir}/${name}`.replace('//', '/'), kind: 'file', size: 10, mtime: 0, permissions: 0o644, encodingLossy: false,
});
const folder = (name: string): SftpEntry => ({ ...file(name), kind: 'folder', size: null });

describe('local names of a batch', () => {
  it.each([
    [['a.txt', 'a.txt', 'a (1).txt', 'a.txt'], ['a.txt', 'a (1).txt', 'a (1) (1).txt', 'a (2).txt']],
    [['.bashrc', '.bashrc'], ['.bashrc', '.bashrc (1)']],
    // Names a server should never send are made safe before they are made unique: "a/b"
    // and "a_b" would otherwise land on one file.
    [['a/b', 'a_b'], ['a_b', 'a_b (1)']],
    [['line\nbreak', 'esc\u001b[31m'], ['line_break', 'esc_[31m']],
  ])('%j land as %j in the chosen folder', (names, expected) => {
    expect(planBatchNames(names, '/home/u/dl').map((p) => p.localPath)).toEqual(expected.map((n) => `/home/u/dl/${n}`));
  });

  it.each(['..', '.', ''])('refuses %j with a message and no path', (name) => {
    const [plan] = planBatchNames([name], '/home/u/dl');
    expect(plan.localPath).toBeUndefined();
    expect(plan.refusal).toMatch(/已拒绝/);
  });
});

function downloadDeps(entries: SftpEntry[], overrides: Partial<BatchDownloadDeps> = {}) {
  let n = 0;
  const toasts: Array<[string, string]> = [];
  const updates: Array<[string, unknown]> = [];
  const deps: BatchDownloadDeps = {
    hasSession: true,
    entries,
    download: vi.fn(async () => {}),
    downloadFolder: vi.fn(async () => {}),
    registerTransfers: vi.fn(),
    updateTransfer: (id, c) => updates.push([id, c]),
    cancelled: new Set(),
    show: (text, kind) => toasts.push([kind, text]),
    makeOpId: () => `op${n++}`,
    ...overrides,
  };
  return { deps, toasts, updates };
}

describe('batch download', () => {
  it('downloads files one after another into direct children of the folder, then the folders', async () => {
    const entries = [file('a.txt'), file('..'), file('x/y'), folder('logs'), { ...file('dev'), kind: 'other' as const }];
    const order: string[] = [];
    const { deps, toasts, updates } = downloadDeps(entries, {
      download: vi.fn(async (r: string, l: string) => void order.push(`${r} -> ${l}`)),
      downloadFolder: vi.fn(async (r: string, l: string) => void order.push(`folder ${r} -> ${l}`)),
    });
    const summary = await startBatchDownloadToDir(entries.map((e) => e.path), '/dl', deps);
    expect(order).toEqual(['/srv/a.txt -> /dl/a.txt', '/srv/x/y -> /dl/x_y', 'folder /srv/logs -> /dl']);
    expect(summary).toEqual({ succeeded: 2, skipped: 0, failed: 1, folders: 1, foldersFailed: 0 });
    expect(updates).toEqual([['op1', { status: 'error', message: expect.stringContaining('已拒绝') }]]);
    expect(toasts[0][0]).toBe('error');
    expect(toasts.at(-1)).toEqual(['success', '批量下载完成：成功 2，失败 1，文件夹 1']);
  });

  it('skips items cancelled before their turn, counts a cancelled running item as failed, and goes on', async () => {
    const entries = [file('1'), file('2'), file('3')];
    const cancelled = new Set<string>(['op2']);
    const { deps, toasts, updates } = downloadDeps(entries, {
      cancelled,
      download: vi.fn(async (_r: string, _l: string, id: string) => {
        if (id === 'op0') throw { code: 'CANCELLED', message: '传输已取消' };
      }),
    });
    const summary = await startBatchDownloadToDir(entries.map((e) => e.path), '/dl', deps);
    expect(summary).toMatchObject({ succeeded: 1, skipped: 1, failed: 1 });
    expect(updates).toContainEqual(['op2', { status: 'skipped', message: '已跳过' }]);
    expect(toasts.at(-1)).toEqual(['success', '批量下载完成：成功 1，跳过 1，失败 1']);
  });

  it('starts the files that can go in one command, and counts each by its own outcome', async () => {
    const entries = [file('1'), file('..'), file('2'), file('3'), file('4')];
    const cancelled = new Set<string>(['op3']);
    const sent: string[][] = [];
    let cancelLater = () => {};
    const { deps, toasts, updates } = downloadDeps(entries, {
      cancelled,
      downloadMany: vi.fn((files: BatchFile[]) => {
        sent.push(files.map((f) => `${f.remotePath} -> ${f.localPath} ${f.opId}`));
        return files.map((f) => {
          if (f.opId === 'op2') return Promise.reject(new Error('Permission denied'));
          if (f.opId === 'op4') return new Promise<void>((_resolve, reject) => {
            cancelLater = () => reject({ code: 'CANCELLED', message: '传输已取消' });
          });
          return Promise.resolve();
        });
      }),
    });
    const running = startBatchDownloadToDir(entries.map((e) => e.path), '/dl', deps);
    // op4 is cancelled from the list while the batch runs: it ends as skipped.
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    cancelled.add('op4');
    cancelLater();
    const summary = await running;
    // Neither the refused name nor the file cancelled before the start is sent.
    expect(sent).toEqual([['/srv/1 -> /dl/1 op0', '/srv/2 -> /dl/2 op2', '/srv/4 -> /dl/4 op4']]);
    expect(deps.download).not.toHaveBeenCalled();
    expect(summary).toMatchObject({ succeeded: 1, skipped: 2, failed: 2 });
    expect(updates).toContainEqual(['op4', { status: 'skipped', message: '已跳过' }]);
    expect(toasts.at(-1)).toEqual(['success', '批量下载完成：成功 1，跳过 2，失败 2']);
  });

  it('says so when nothing listed can be downloaded, and fails the summary when all failed', async () => {
    const none = downloadDeps([]);
    await startBatchDownloadToDir(['/srv/missing'], '/dl', none.deps);
    expect(none.toasts).toEqual([['error', '没有可下载的项目']]);

    const all = downloadDeps([file('a')], { download: vi.fn(async () => { throw new Error('Permission denied'); }) });
    await startBatchDownloadToDir(['/srv/a'], '/dl', all.deps);
    expect(all.toasts).toEqual([['error', '下载失败: Permission denied'], ['error', '批量下载完成：失败 1']]);
  });
});

describe('batch upload', () => {
  function uploadDeps(remote: Record<string, 'file' | 'folder' | Error>, overrides: Partial<BatchUploadDeps> = {}) {
    let n = 0;
    const toasts: Array<[string, string]> = [];
    const uploaded: string[] = [];
    const deps: BatchUploadDeps = {
      stat: vi.fn(async (path: string) => {
        const found = remote[path];
        if (found instanceof Error) throw found;
        if (!found) throw { code: 'NOT_FOUND', message: 'No such file' };
        return { ...file(path.split('/').pop()!), kind: found };
      }),
      upload: vi.fn(async (_l: string, r: string) => void uploaded.push(r)),
      registerTransfers: vi.fn(),
      updateTransfer: vi.fn(),
      cancelled: new Set(),
      askConflicts: vi.fn(async () => ({ defaultAction: 'overwrite' as const, choices: {} })),
      refresh: vi.fn(),
      show: (text, kind) => toasts.push([kind, text]),
      makeOpId: () => `u${n++}`,
      ...overrides,
    };
    return { deps, toasts, uploaded };
  }

  it('asks about conflicts, never overwrites a folder, and applies per-row choices over the default', async () => {
    const { deps, toasts, uploaded } = uploadDeps(
      { '/srv/a.txt': 'file', '/srv/b.txt': 'file', '/srv/logs': 'folder' },
      { askConflicts: vi.fn(async () => ({ defaultAction: 'overwrite' as const, choices: { u1: 'skip' as const, u2: 'overwrite' as const } })) },
    );
    await uploadManyToDir(['/l/a.txt', '/l/b.txt', 'C:\\x\\logs', '/l/new.bin'], '/srv', deps);
    expect((deps.askConflicts as ReturnType<typeof vi.fn>).mock.calls[0][0].map((c: { fileName: string; isFolder: boolean }) => [c.fileName, c.isFolder]))
      .toEqual([['a.txt', false], ['b.txt', false], ['logs', true]]);
    expect(uploaded).toEqual(['/srv/a.txt', '/srv/new.bin']);
    expect(deps.updateTransfer).toHaveBeenCalledWith('u2', { status: 'skipped', message: '已跳过（同名冲突）' });
    expect(toasts.at(-1)).toEqual(['success', '批量上传完成：成功 2，跳过 2']);
  });

  it('sends the files left after the conflicts in one command and reports each by its own outcome', async () => {
    const sent: string[][] = [];
    const { deps, toasts, uploaded } = uploadDeps(
      { '/srv/a.txt': 'file', '/srv/logs': 'folder' },
      {
        askConflicts: vi.fn(async () => ({ defaultAction: 'skip' as const, choices: {} })),
        uploadMany: vi.fn((files: BatchFile[]) => {
          sent.push(files.map((f) => `${f.localPath} -> ${f.remotePath} ${f.opId}`));
          return files.map((f) => (f.opId === 'u3' ? Promise.reject(new Error('Permission denied')) : Promise.resolve()));
        }),
      },
    );
    await uploadManyToDir(['/l/a.txt', '/l/logs', '/l/b.bin', '/l/c.bin'], '/srv', deps);
    expect(sent).toEqual([['/l/b.bin -> /srv/b.bin u2', '/l/c.bin -> /srv/c.bin u3']]);
    expect(uploaded).toEqual([]);
    expect(deps.updateTransfer).toHaveBeenCalledWith('u3', { status: 'error', message: '权限不足，请检查文件权限' });
    expect(toasts.at(-1)).toEqual(['success', '批量上传完成：成功 1，跳过 2']);
  });

  it('ends the batch on a pre-scan failure other than "not found", and on a cancelled dialog', async () => {
    const broken = uploadDeps({ '/srv/a': new Error('Permission denied') });
    await uploadManyToDir(['/l/a'], '/srv', broken.deps);
    expect(broken.toasts).toEqual([['error', '预扫描失败: 权限不足，请检查文件权限']]);
    expect(broken.uploaded).toEqual([]);

    const cancelled = uploadDeps({ '/srv/a': 'file' }, { askConflicts: vi.fn(async () => null) });
    await uploadManyToDir(['/l/a'], '/srv', cancelled.deps);
    expect(cancelled.toasts).toEqual([['info', '已取消批量上传']]);
    expect(cancelled.deps.registerTransfers).not.toHaveBeenCalled();
  });

  it('keeps at most six checks in flight and the results in input order', async () => {
    let inFlight = 0;
    let most = 0;
    const out = await mapLimited(Array.from({ length: 20 }, (_, i) => i), 6, async (i) => {
      inFlight++;
      most = Math.max(most, inFlight);
      await new Promise((r) => setTimeout(r, (20 - i) % 3));
      inFlight--;
      return i * 2;
    });
    expect(most).toBe(6);
    expect(out).toEqual(Array.from({ length: 20 }, (_, i) => i * 2));
  });
});
