import { describe, expect, it, vi } from 'vitest';

import {
  FolderTransferController,
  MAX_RECORDS,
  folderNameOf,
  joinRemote,
  localArchiveName,
  newOpId,
  newSftpOpId,
  remoteArchiveName,
  totalProgress,
  type FolderTransfer,
} from './folderTransfer';
import { toFriendlyError } from './friendlyError';
import { createSftpPort, normalizeError } from './sftpPort';

type Handler = (args: Record<string, unknown>) => unknown;

/**
 * A scripted core: each command answers from `handlers`, events go to the listeners the
 * controller registered. The SFTP transfers end with a "done" progress event by default.
 */
function scriptedCore(handlers: Record<string, Handler> = {}, sessionId = 's1') {
  const listeners = new Map<string, Set<(e: { payload: unknown }) => void>>();
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((cb) => cb({ payload }));
  const finishTransfer = (args: Record<string, unknown>) => {
    setTimeout(() => {
      emit('sftp-progress', { session_id: sessionId, op_id: args.opId, transferred: 5 << 20, total: 10 << 20, stage: 'progress', error: null });
      emit('sftp-progress', { session_id: sessionId, op_id: args.opId, transferred: 10 << 20, total: 10 << 20, stage: 'done', error: null });
    }, 0);
    return null;
  };
  const all: Record<string, Handler> = {
    archive_compress_folder: (a) => {
      emit('archive-progress', { op_id: a.opId, phase: 'scanning', files_processed: 0, files_total: 0, bytes_processed: 0, bytes_total: 0, current_file: '正在扫描文件...', error: null });
      emit('archive-progress', { op_id: a.opId, phase: 'compressing', files_processed: 10, files_total: 20, bytes_processed: 1, bytes_total: 2, current_file: 'a.txt', error: null });
      return { output_path: a.outputPath, root_folder: null };
    },
    archive_extract: (a) => ({ output_path: a.outputFolder, root_folder: 'docs' }),
    sftp_upload: finishTransfer,
    sftp_download: finishTransfer,
    sftp_cancel: () => null,
    archive_cancel: () => true,
    remove_temp_file: () => null,
    ssh_exec_command: (a) => {
      const command = String(a.command);
      if (command.includes('mktemp -d')) return '/tmp/tmp.Ab12Cd\n__CALVEX_EXIT_CODE__:0\n';
      if (command.includes('.marvolt_extract_')) return '__MARVOLT_FOLDER_UPLOAD_ROOT__=docs\n__CALVEX_EXIT_CODE__:0\n';
      return '__CALVEX_EXIT_CODE__:0';
    },
    ...handlers,
  };
  const invoke = async <T,>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    calls.push({ cmd, args });
    const h = all[cmd];
    if (!h) throw new Error(`unscripted command ${cmd}`);
    return (await h(args)) as T;
  };
  const listen = async <T,>(event: string, cb: (e: { payload: T }) => void) => {
    const set = listeners.get(event) ?? new Set();
    set.add(cb as (e: { payload: unknown }) => void);
    listeners.set(event, set);
    return () => set.delete(cb as (e: { payload: unknown }) => void);
  };
  const snapshots: FolderTransfer[][] = [];
  let clock = 1700000000000;
  const controller = new FolderTransferController({
    sessionId,
    sftp: createSftpPort(invoke, sessionId, async () => {}),
    invoke,
    listen,
    tempDir: async () => '/tmp',
    joinPath: async (...parts) => parts.join('/'),
    onChange: (list) => snapshots.push(list),
    now: () => ++clock,
    random: () => 0.123456789,
    log: { info: () => {}, warn: () => {}, error: () => {} },
  });
  const commands = () => calls.filter((c) => c.cmd === 'ssh_exec_command').map((c) => String(c.args.command));
  const last = () => snapshots[snapshots.length - 1];
  return { controller, calls, commands, emit, snapshots, last };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('pure rules', () => {
  it.each([
    ['upload', 'local_compressing', 0, 0],
    ['upload', 'local_compressing', 50, 10],
    ['upload', 'transferring', 0, 20],
    ['upload', 'transferring', 50, 50],
    ['upload', 'remote_extracting', 0, 80],
    ['upload', 'cleaning', 0, 95],
    ['upload', 'done', 0, 100],
    ['download', 'remote_compressing', 100, 15],
    ['download', 'transferring', 100, 75],
    ['download', 'local_extracting', 50, 85],
    ['download', 'local_compressing', 0, 100],
  ] as const)('%s %s at %d%% is %d%% overall', (direction, phase, percent, total) => {
    expect(totalProgress(direction, phase, percent)).toBe(total);
  });

  it('names temporary archives and identifiers', () => {
    const opId = newOpId('upload', 1700000000000, 0.123456789);
    expect(opId).toBe(`folder-upload-1700000000000-${(0.123456789).toString(36).slice(2, 8)}`);
    expect(opId).toMatch(/^folder-upload-\d+-[0-9a-z]{6}$/);
    expect(localArchiveName(opId)).toBe(`marvolt_${opId}.tar.gz`);
    expect(remoteArchiveName(opId)).toBe(`.marvolt_temp_${opId}.tar.gz`);
    expect(newSftpOpId(5, 0.5)).toBe('5_8');
    expect(joinRemote('/', 'docs')).toBe('/docs');
    expect(joinRemote('/srv//data/', 'docs')).toBe('/srv/data/docs');
    expect(folderNameOf('C:\\Users\\me\\docs\\', true)).toBe('docs');
    expect(folderNameOf('/srv/a\\b', false)).toBe('a\\b');
    expect(folderNameOf('/', false)).toBe('folder');
  });

  it('shortens failures for the user', () => {
    expect(toFriendlyError('open: Permission denied (os error 13)')).toBe('权限不足，请检查文件权限');
    expect(toFriendlyError('cannot read /home/u/a.txt now')).toBe('cannot read [路径] now');
    expect(toFriendlyError('host 10.0.0.1 said C:\\x\\y no')).toBe('host [IP] said [路径] no');
    expect(toFriendlyError('q'.repeat(200))).toBe(`${'q'.repeat(80)}...`);
    expect(normalizeError('plain')).toEqual({ code: 'SFTP_ERROR', message: 'plain' });
  });
});

describe('upload', () => {
  it('packs, sends, unpacks under a free name and cleans up', async () => {
    const core = scriptedCore({
      ssh_exec_command: (a) =>
        String(a.command).includes('.marvolt_extract_')
          ? 'noise\n__MARVOLT_FOLDER_UPLOAD_ROOT__=docs_1\n__CALVEX_EXIT_CODE__:0'
          : '__CALVEX_EXIT_CODE__:0',
    });
    await core.controller.uploadFolder('/home/u/docs', '/srv');
    const record = core.last()[0];
    const opId = record.opId;
    expect(record).toMatchObject({
      direction: 'upload', folderName: 'docs', status: 'done', phase: 'done', totalProgress: 100,
      remotePath: '/srv/docs_1', renamedReason: '远端存在同名目标，已自动保存为 "docs_1"',
      phaseDescription: '上传完成（已保存为 docs_1，避免覆盖同名目录）',
    });
    const byCmd = (cmd: string) => core.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    const archive = `/tmp/marvolt_${opId}.tar.gz`;
    expect(byCmd('archive_compress_folder')).toEqual([{ folderPath: '/home/u/docs', outputPath: archive, opId }]);
    const [upload] = byCmd('sftp_upload');
    expect(upload).toMatchObject({ sessionId: 's1', localPath: archive, remotePath: `/srv/.marvolt_temp_${opId}.tar.gz` });
    expect(String(upload.opId)).toMatch(/^\d+_[0-9a-f]+$/);
    expect(byCmd('remove_temp_file')).toEqual([{ path: archive }]);
    // The phases in order, each entered at its weight.
    const entered = core.snapshots.map((s) => `${s[0].phase}@${s[0].totalProgress}`);
    const firstOf = (phase: string) => entered.find((e) => e.startsWith(`${phase}@`));
    expect(['local_compressing', 'transferring', 'remote_extracting', 'cleaning', 'done'].map(firstOf)).toEqual([
      'local_compressing@0', 'transferring@20', 'remote_extracting@80', 'cleaning@95', 'done@100',
    ]);
    expect(core.snapshots.some((s) => s[0].phaseDescription === '压缩中: a.txt (10/20)' && s[0].totalProgress === 10)).toBe(true);
    expect(core.snapshots.some((s) => s[0].phaseDescription === '传输中: 5MB / 10MB' && s[0].totalProgress === 50)).toBe(true);
    const [check, script] = core.commands();
    expect(check).toContain('ls -la');
    expect(script).toMatch(/^sh -lc '/);
    expect(core.calls.find((c) => c.args.command === script)?.args.timeoutSecs).toBe(1800);
  });

  it.each([
    ['an upload reports the files that changed while they were read', 'upload',
      { archive_compress_folder: (a: Record<string, unknown>) => ({ output_path: a.outputPath, root_folder: null, changed_count: 7, changed_paths: ['a.log', 'b/c.db'] }) },
      { changedWhileRead: { count: 7, paths: ['a.log', 'b/c.db'] } }],
    ['a download reports the entries left outside the folder', 'download',
      { archive_extract: (a: Record<string, unknown>) => ({ output_path: a.outputFolder, root_folder: 'docs', skipped_count: 2, skipped_paths: ['.bashrc', '../x'] }) },
      { leftOut: { count: 2, paths: ['.bashrc', '../x'] } }],
    ['nothing to report leaves the record without a notice', 'download', {}, {}],
  ] as const)('%s', async (_what, direction, handlers, notices) => {
    const core = scriptedCore(handlers as Record<string, Handler>);
    if (direction === 'upload') await core.controller.uploadFolder('/home/u/docs', '/srv');
    else await core.controller.downloadFolder('/srv/docs', '/home/u');
    const record = core.last()[0];
    expect(record.status).toBe('done');
    expect(record.leftOut).toEqual((notices as Partial<FolderTransfer>).leftOut);
    expect(record.changedWhileRead).toEqual((notices as Partial<FolderTransfer>).changedWhileRead);
  });

  it('to the root folder gives a single slash', async () => {
    const core = scriptedCore();
    await core.controller.uploadFolder('/home/u/docs', '/');
    expect(core.last()[0].remotePath).toBe('/docs');
    expect(core.calls.find((c) => c.cmd === 'sftp_upload')?.args.remotePath).toMatch(/^\/\.marvolt_temp_/);
  });

  it('cancelled while packing sends archive_cancel, ends cancelled and removes the remote archive', async () => {
    let release: (v: unknown) => void = () => {};
    const core = scriptedCore({
      archive_compress_folder: () => new Promise((_, reject) => { release = reject; }),
      archive_cancel: () => { release({ code: 'CANCELLED', message: '操作已取消' }); return true; },
    });
    const done = core.controller.uploadFolder('/home/u/docs', '/srv').catch((e) => e);
    await flush();
    const opId = core.last()[0].opId;
    await core.controller.cancelFolderTransfer(opId);
    expect(await done).toEqual({ code: 'CANCELLED', message: '操作已取消' });
    expect(core.last()[0]).toMatchObject({ status: 'cancelled', phase: 'cancelled', phaseDescription: '已取消' });
    expect(core.calls.some((c) => c.cmd === 'archive_cancel' && c.args.opId === opId)).toBe(true);
    expect(core.commands()).toContain(`rm -f '/srv/.marvolt_temp_${opId}.tar.gz'`);
    expect(core.calls.filter((c) => c.cmd === 'remove_temp_file').map((c) => c.args.path)).toEqual([`/tmp/marvolt_${opId}.tar.gz`]);
  });

  it('cancelled while unpacking on the server still finishes', async () => {
    let core: ReturnType<typeof scriptedCore>;
    core = scriptedCore({
      ssh_exec_command: async (a) => {
        if (!String(a.command).includes('.marvolt_extract_')) return '';
        await core.controller.cancelFolderTransfer(core.last()[0].opId);
        return '__MARVOLT_FOLDER_UPLOAD_ROOT__=docs\n__CALVEX_EXIT_CODE__:0';
      },
    });
    await core.controller.uploadFolder('/home/u/docs', '/srv');
    expect(core.last()[0]).toMatchObject({ status: 'done', phaseDescription: '上传完成', remotePath: '/srv/docs' });
  });

  it('a failed remote unpack fails with its message and removes both archives', async () => {
    const core = scriptedCore({
      ssh_exec_command: (a) =>
        String(a.command).includes('.marvolt_extract_')
          ? 'Archive missing expected root directory: docs\n__CALVEX_EXIT_CODE__:1'
          : '',
    });
    await expect(core.controller.uploadFolder('/home/u/docs', '/srv')).rejects.toThrow(
      '远程解压失败: Archive missing expected root directory: docs');
    expect(core.last()[0]).toMatchObject({
      status: 'error', error: '远程解压失败: Archive missing expected root directory: docs',
      phaseDescription: '上传失败: 远程解压失败: Archive missing expected root directory: docs',
    });
    const opId = core.last()[0].opId;
    expect(core.commands()).toContain(`rm -f '/srv/.marvolt_temp_${opId}.tar.gz'`);
    expect(core.calls.filter((c) => c.cmd === 'remove_temp_file').map((c) => c.args.path)).toEqual([`/tmp/marvolt_${opId}.tar.gz`]);
  });

  it('without a session fails before anything starts', async () => {
    const core = scriptedCore();
    core.controller.changeSession(null, createSftpPort(async () => null as never, null));
    await expect(core.controller.uploadFolder('/a', '/b')).rejects.toThrow('未连接 SSH 会话，请先连接服务器');
    expect(core.controller.folderTransfers).toEqual([]);
  });
});

describe('download', () => {
  it('packs on the server into a private folder, fetches, unpacks under the native rename and cleans up', async () => {
    const core = scriptedCore({
      ssh_exec_command: (a) =>
        String(a.command).includes('mktemp -d') ? '\x1b]0;t\x07motd line\n/var/tmp/tmp.X1\n__CALVEX_EXIT_CODE__:0\n' : '',
      archive_extract: (a) => {
        core.emit('archive-progress', { op_id: a.opId, phase: 'done', files_processed: 3, files_total: 3, bytes_processed: 9, bytes_total: 9, current_file: '', error: null, renamed_to: 'docs_1' });
        return { output_path: a.outputFolder, root_folder: 'docs_1' };
      },
    });
    await core.controller.downloadFolder('/srv/data/docs/', '/home/u/dl');
    const record = core.last()[0];
    const opId = record.opId;
    expect(record).toMatchObject({
      status: 'done', phaseDescription: '下载完成', localPath: '/home/u/dl/docs', actualLocalPath: '/home/u/dl/docs_1',
      renamedReason: '目标位置存在同名文件 "docs"，已自动重命名为 "docs_1"',
    });
    const [pack, cleanUp] = core.commands();
    expect(pack).toContain('d=$(mktemp -d) || exit 1');
    expect(pack).toContain(`cd '\\''/srv/data'\\'' && tar -czf "$d/folder.tar.gz" '\\''./docs'\\''`);
    expect(core.calls.find((c) => c.cmd === 'sftp_download')?.args).toMatchObject({ remotePath: '/var/tmp/tmp.X1/folder.tar.gz' });
    expect(cleanUp).toBe("rm -rf -- '/var/tmp/tmp.X1'");
    expect(core.calls.find((c) => c.cmd === 'archive_extract')?.args).toEqual({
      archivePath: `/tmp/marvolt_${opId}.tar.gz`, outputFolder: '/home/u/dl', opId,
    });
    expect(core.calls.filter((c) => c.cmd === 'remove_temp_file').map((c) => c.args.path)).toEqual([`/tmp/marvolt_${opId}.tar.gz`]);
  });

  it.each([
    ['tar fails', 'tar: docs: Cannot open: Permission denied\n__CALVEX_EXIT_CODE__:2', '远程压缩失败: tar: docs: Cannot open: Permission denied'],
    ['no folder is printed', '__CALVEX_EXIT_CODE__:0', '远程压缩失败: 未能创建远程临时目录'],
    ['a relative folder is printed', 'tmp.X1\n__CALVEX_EXIT_CODE__:0', '远程压缩失败: 未能创建远程临时目录'],
  ])('fails when %s, and fetches nothing', async (_name, answer, message) => {
    const core = scriptedCore({ ssh_exec_command: (a) => (String(a.command).includes('mktemp -d') ? answer : '') });
    await expect(core.controller.downloadFolder('/srv/docs', '/home/u')).rejects.toThrow(message);
    expect(core.last()[0]).toMatchObject({ status: 'error' });
    expect(core.calls.some((c) => c.cmd === 'sftp_download')).toBe(false);
  });

  it('a name from the server never becomes an option of tar', async () => {
    const core = scriptedCore();
    await core.controller.downloadFolder('/srv/--checkpoint-action=exec=touch pwned', '/home/u');
    expect(core.commands()[0]).toContain("'\\''./--checkpoint-action=exec=touch pwned'\\''");
  });

  it('a failed transfer removes the private folder and the local archive', async () => {
    const core = scriptedCore({
      sftp_download: (a) => {
        setTimeout(() => core.emit('sftp-progress', { session_id: 's1', op_id: a.opId, transferred: 0, total: null, stage: 'error', error: 'Permission denied' }), 0);
        return null;
      },
    });
    await expect(core.controller.downloadFolder('/srv/docs', '/home/u')).rejects.toThrow('Permission denied');
    const opId = core.last()[0].opId;
    expect(core.last()[0]).toMatchObject({ status: 'error', error: '权限不足，请检查文件权限' });
    expect(core.commands()).toContain("rm -rf -- '/tmp/tmp.Ab12Cd'");
    expect(core.calls.filter((c) => c.cmd === 'remove_temp_file').map((c) => c.args.path)).toEqual([`/tmp/marvolt_${opId}.tar.gz`]);
  });

  it('a leg that times out cancels its transfer', async () => {
    vi.useFakeTimers();
    try {
      const core = scriptedCore({ sftp_download: () => null });
      const done = core.controller.downloadFolder('/srv/docs', '/home/u');
      const failed = expect(done).rejects.toThrow('SFTP传输超时，请检查网络连接后重试');
      await vi.runAllTimersAsync();
      await failed;
      const started = core.calls.find((c) => c.cmd === 'sftp_download')?.args.opId;
      expect(core.calls.filter((c) => c.cmd === 'sftp_cancel').map((c) => c.args.opId)).toEqual([started]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the list and its events', () => {
  it('keeps the 20 newest records, newest first', async () => {
    const core = scriptedCore({ archive_compress_folder: () => { throw { code: 'COMPRESS_FAILED', message: 'x' }; } });
    for (let i = 0; i < MAX_RECORDS + 3; i++) await core.controller.uploadFolder(`/l/f${i}`, '/r').catch(() => {});
    const list = core.controller.folderTransfers;
    expect(list).toHaveLength(MAX_RECORDS);
    expect(list[0].folderName).toBe(`f${MAX_RECORDS + 2}`);
    expect(list[MAX_RECORDS - 1].folderName).toBe('f3');
    core.controller.removeFolderTransferHistories([list[0].opId, list[1].opId]);
    expect(core.controller.folderTransfers).toHaveLength(MAX_RECORDS - 2);
  });

  it('ignores progress of operations it did not start and of other sessions', async () => {
    let resolveCompress: (v: unknown) => void = () => {};
    const core = scriptedCore({ archive_compress_folder: () => new Promise((r) => { resolveCompress = r; }) });
    const running = core.controller.uploadFolder('/l/docs', '/r');
    await flush();
    const before = core.controller.folderTransfers;
    core.emit('archive-progress', { op_id: 'folder-upload-other', phase: 'compressing', files_processed: 1, files_total: 1, bytes_processed: 1, bytes_total: 1, current_file: 'x', error: null });
    expect(core.controller.folderTransfers).toBe(before);
    resolveCompress({});
    await flush();
    core.emit('sftp-progress', { session_id: 'other', op_id: 'x', transferred: 1, total: 1, stage: 'done', error: null });
    await running;
  });

  it('a session change rejects the waiting transfer and empties the list', async () => {
    const core = scriptedCore({ sftp_upload: () => null });  // the transfer never ends by itself
    const running = core.controller.uploadFolder('/l/docs', '/r').catch((e) => e);
    await flush();
    await flush();
    expect(core.controller.hasPendingFolderTransfer).toBe(true);
    const onNewSession: string[] = [];
    core.controller.changeSession('s2', createSftpPort(async (cmd) => { onNewSession.push(cmd); return null as never; }, 's2'));
    expect(((await running) as Error).message).toBe('会话已切换');
    expect(core.controller.folderTransfers).toEqual([]);
    // The clean-up of the old transfer goes to the session it ran on.
    expect(onNewSession).toEqual([]);
    expect(core.commands().some((c) => c.startsWith('rm -f '))).toBe(true);
  });

  it('going away rejects the waiting transfer and stops listening', async () => {
    const core = scriptedCore({ sftp_upload: () => null });
    const running = core.controller.uploadFolder('/l/docs', '/r').catch((e) => e);
    await flush();
    await flush();
    core.controller.dispose();
    expect(((await running) as Error).message).toBe('组件已卸载');
    await flush();
    const seen = core.snapshots.length;
    core.emit('archive-progress', { op_id: 'any', phase: 'done', files_processed: 0, files_total: 0, bytes_processed: 0, bytes_total: 0 });
    expect(core.snapshots.length).toBe(seen);
  });
});
