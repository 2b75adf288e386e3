import { describe, expect, it, vi } from 'vitest';
import '../../i18n';
import type { SftpEntry } from '../../models/records';
import { menuItems, placeMenu } from './contextMenu';
import { archiveNameError, deleteTexts, newFileError, newFolderError, normalizeTargetDir, renameError, submittedMode, targetDirError } from './dialogs';
import { rowWindow } from './fileList';
import { changePermissions, createEntry, deleteEntries, LOSSY_DELETE, LOSSY_NAME, renameEntry, type ActionDeps } from './useFileActions';

const entry = (name: string, kind: SftpEntry['kind'], extra: Partial<SftpEntry> = {}): SftpEntry => ({
  name,
  path: `/srv/${name}`,
  kind,
  size: 1,
  mtime: 1,
  permissions: 0o100644,
  encodingLossy: false,
  ...extra,
});

describe('dialog checks', () => {
  it.each([
    ['rename', () => renameError('  ', 'a'), 'fileManager.rename.validation.empty'],
    ['rename', () => renameError('x/y', 'a'), 'fileManager.rename.validation.slash'],
    ['rename', () => renameError(' a ', 'a'), 'fileManager.rename.validation.unchanged'],
    ['rename', () => renameError('b', 'a'), null],
    ['new folder', () => newFolderError('', []), 'fileManager.createFolder.validation.empty'],
    ['new folder', () => newFolderError('a/b', []), 'fileManager.createFolder.validation.slash'],
    ['new folder', () => newFolderError('..', []), 'fileManager.createFolder.validation.invalid'],
    ['new folder', () => newFolderError('logs ', ['logs']), '已存在同名文件或文件夹'],
    ['new file', () => newFileError('', []), '请输入文件名'],
    ['new file', () => newFileError('a/b', []), '文件名不能包含 /'],
    ['new file', () => newFileError('.', []), '文件名无效'],
    ['new file', () => newFileError('x', ['x']), '已存在同名文件或文件夹'],
    ['new file', () => newFileError('-rf', []), null],
    ['archive', () => archiveNameError(' ', 'compress'), 'fileManager.archive.validationEmptyCompress'],
    ['archive', () => archiveNameError('', 'extract'), 'fileManager.archive.validationEmptyExtract'],
    ['archive', () => archiveNameError('a\\b', 'extract'), 'fileManager.archive.validationSlash'],
    ['archive', () => archiveNameError('..', 'compress'), 'fileManager.archive.validationInvalid'],
    ['copy-to', () => targetDirError('  '), '请输入目标目录'],
    ['copy-to', () => targetDirError('var/www'), '请输入绝对路径，例如 /var/www'],
    ['copy-to', () => targetDirError('/var'), null],
  ])('%s: %s', (_, check, expected) => {
    expect(check()).toBe(expected);
  });

  it.each([
    ['\\srv\\\\www\\', '/srv/www'],
    ['//a//b/', '/a/b'],
    ['/', '/'],
  ])('copy-to target %j is %j', (typed, path) => expect(normalizeTargetDir(typed)).toBe(path));

  it('the permissions keep the file-type bits and replace only the nine permission bits', () => {
    expect(submittedMode(0o104755, 0o640)).toBe(0o100640);
    expect(submittedMode(0o040755, 0o1777)).toBe(0o040777);
  });
});

describe('delete texts', () => {
  it.each([
    [[entry('a', 'file')], '⚠删除文件', null, '确定要删除此文件吗？此操作无法撤销。', '确认删除'],
    [[entry('d', 'folder')], '⚠删除文件夹', null, '确定要删除此文件夹及其所有内容吗？此操作无法撤销。', '确认删除'],
    [[entry('a', 'file'), entry('b', 'file')], '⚠批量删除 2 个项目', '您即将删除 2 个项目。此操作不可撤销！', null, '确认删除 2 个项目'],
    [
      [entry('a', 'file'), entry('d', 'folder'), entry('e', 'folder')],
      '⚠批量删除 3 个项目',
      '您即将删除 3 个项目，其中包含 2 个文件夹。此操作不可撤销！',
      '文件夹内的所有内容都将被永久删除。',
      '确认删除 3 个项目',
    ],
  ])('%#', (entries, title, warning, body, confirm) => {
    expect(deleteTexts(entries)).toEqual({ title, warning, body, confirm });
  });
});

describe('menus', () => {
  const ctx = { hasSession: true, clipboardFull: false, isFavorite: (p: string) => p === '/srv/fav', currentPath: '/srv' };
  const labels = (e: SftpEntry | null, c = ctx) => menuItems(e, c).map((i) => i.label);
  it.each([
    ['background', null, ctx, ['刷新', '从剪贴板上传', '新建文件夹', '新建文件', '上传文件到此处', '上传文件夹到此处']],
    ['background with a clipboard', null, { ...ctx, clipboardFull: true }, ['刷新', '粘贴', '新建文件夹', '新建文件', '上传文件到此处', '上传文件夹到此处']],
    [
      'folder',
      entry('src', 'folder'),
      ctx,
      ['打开', '从剪贴板上传到此处', '复制', '剪切', '复制到...', '移动到...', '复制路径', '压缩…', '下载文件夹', '下载文件夹到...', '收藏此路径', '重命名…', '修改权限…', '删除'],
    ],
    ['favourite folder with a clipboard', entry('fav', 'folder'), { ...ctx, clipboardFull: true }, ['打开', '粘贴到此处', '复制', '剪切', '复制到...', '移动到...', '复制路径', '压缩…', '下载文件夹', '下载文件夹到...', '取消收藏', '重命名…', '修改权限…', '删除']],
    [
      'archive file',
      entry('Site.TGZ', 'file'),
      ctx,
      ['复制', '剪切', '复制到...', '移动到...', '复制路径', '解压…', '压缩…', '编辑', '用本地程序打开', '下载', '下载到...', '收藏所在目录', '重命名…', '修改权限…', '删除'],
    ],
    ['link or device', entry('dev', 'other'), { ...ctx, currentPath: '/srv/fav' }, ['取消收藏所在目录', '重命名…', '修改权限…', '删除']],
  ])('%s', (_, e, c, expected) => expect(labels(e, c)).toEqual(expected));

  it('"删除" is the danger entry', () => {
    expect(menuItems(entry('a', 'file'), ctx).filter((i) => i.danger).map((i) => i.label)).toEqual(['删除']);
  });

  it.each([
    [100, 100, { left: 100, top: 100 }],
    [990, 100, { left: 1000 - 200 - 8, top: 100 }],
    [2, 790, { left: 8, top: 800 - 300 - 8 }],
  ])('a menu opened at %i,%i stays 8 px inside the window', (x, y, at) => {
    expect(placeMenu(x, y, { width: 200, height: 300 }, { width: 1000, height: 800 })).toEqual(at);
  });
});

describe('long lists', () => {
  it.each([
    ['a short list is drawn whole', 300, 5000, 600, { start: 0, end: 300 }],
    ['the top of a long one', 20000, 0, 600, { start: 0, end: 45 }],
    ['the middle', 20000, 24 * 10000, 600, { start: 9980, end: 10045 }],
    ['past the end', 20000, 24 * 30000, 600, { start: 20000, end: 20000 }],
  ])('%s', (_, count, top, height, expected) => expect(rowWindow(count, top, height)).toEqual(expected));
});

function actionDeps(fail: Partial<Record<'rename' | 'mkdir' | 'setPermissions' | 'removeFile' | 'run', string>> = {}) {
  const shown: Array<[string, string]> = [];
  const call = (name: keyof typeof fail) => vi.fn(async () => {
    if (fail[name]) throw { code: 'SFTP_ERROR', message: fail[name] };
    return '';
  });
  const deps = {
    port: { rename: call('rename'), mkdir: call('mkdir'), setPermissions: call('setPermissions'), removeFile: call('removeFile') },
    run: call('run'),
    show: (text: string, kind: string) => void shown.push([text, kind]),
    refresh: vi.fn(),
  };
  return { deps: deps as unknown as ActionDeps & typeof deps, shown };
}

describe('file actions', () => {
  it('rename joins under the parent, refuses a name in the listing and lossy names', async () => {
    const { deps, shown } = actionDeps();
    const listing = [entry('a', 'file'), entry('b', 'file')];
    await renameEntry(deps, listing[0], 'c', listing);
    expect(deps.port.rename).toHaveBeenCalledWith('/srv/a', '/srv/c');
    await expect(renameEntry(deps, listing[0], 'b', listing)).rejects.toMatchObject({ code: 'ALREADY_EXISTS' });
    await expect(renameEntry(deps, entry('x', 'file', { encodingLossy: true }), 'y', listing)).rejects.toThrow(LOSSY_NAME);
    await expect(changePermissions(deps, entry('x', 'file', { encodingLossy: true }), 0o644)).rejects.toThrow(LOSSY_NAME);
    expect(shown).toEqual([
      ['已重命名', 'success'],
      ['文件名已存在', 'error'],
      [LOSSY_NAME, 'error'],
      [LOSSY_NAME, 'error'],
    ]);
    expect(deps.refresh).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['folder', {}, '已创建文件夹', 'success'],
    ['file', {}, '已创建文件', 'success'],
    ['folder', { mkdir: 'Permission denied' }, '创建失败: Permission denied', 'error'],
    ['file', { run: 'touch: cannot touch' }, '创建失败: touch: cannot touch', 'error'],
  ] as const)('new %s: %s', async (kind, fail, text, type) => {
    const { deps, shown } = actionDeps(fail);
    await createEntry(deps, kind, '/srv', "it's").catch(() => {});
    expect(shown).toEqual([[text, type]]);
    if (kind === 'file' && !('run' in fail)) expect(deps.run).toHaveBeenCalledWith("touch -- '/srv/it'\\''s'", 300);
  });

  it.each([
    ['one file', [entry('a', 'file')], {}, '已删除', 'success'],
    ['a folder and a file', [entry('d', 'folder'), entry('a', 'file')], {}, '已删除 2 个项目', 'success'],
    ['all fail', [entry('a', 'file'), entry('b', 'file')], { removeFile: 'denied' }, '删除失败: a, b', 'error'],
    ['some fail', [entry('d', 'folder'), entry('a', 'file'), entry('b', 'file', { encodingLossy: true })], { removeFile: 'denied' }, '已删除 1 个项目，2 个失败', 'error'],
  ] as const)('delete %s', async (_, entries, fail, text, type) => {
    const { deps, shown } = actionDeps(fail);
    await deleteEntries(deps, entries);
    expect(shown).toEqual([[text, type]]);
    expect(deps.refresh).toHaveBeenCalledTimes(1);
    const folder = entries.find((e) => e.kind === 'folder');
    if (folder) expect(deps.run).toHaveBeenCalledWith(`rm -rf -- '${folder.path}'`, 300);
  });

  it('a lossy name is never handed to rm or SFTP', async () => {
    const { deps } = actionDeps();
    await deleteEntries(deps, [entry('x\ufffd', 'folder', { encodingLossy: true })]);
    expect(deps.run).not.toHaveBeenCalled();
    expect(LOSSY_DELETE).toBe('所选条目包含无法还原的文件名，请刷新目录后重试');
  });
});
