import { render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import i18n from '../../../i18n';
import type { FolderTransfer } from '../../file-transfers/folderTransfer';
import { TransferListDialog } from './TransferListDialog';
import type { TransferRow } from './transferQueue';

const noop = () => {};

function show(transfers: TransferRow[], folderTransfers: FolderTransfer[] = []) {
  render(
    <TransferListDialog isOpen onClose={noop} transfers={transfers} folderTransfers={folderTransfers} onCancel={noop}
      onPause={noop} onResume={noop} onCancelFolder={noop} onRemoveHistory={noop} onRemoveFolderHistory={noop}
      onRemoveHistories={noop} onRetry={noop} onRetryFolder={noop} />,
  );
}

const upload: TransferRow = {
  opId: 'u1', direction: 'upload', localPath: '/l/run.sh', remotePath: '/r/run.sh', fileName: 'run.sh',
  transferred: 10, total: 10, status: 'done', createdAt: 1, updatedAt: 2,
  warning: '[PERMISSIONS_NOT_KEPT] 服务器拒绝设置文件权限 0755，新文件未保留原文件的权限: [REMOTE_ERROR] 远端返回错误(3): Permission denied',
};

const folder = (over: Partial<FolderTransfer>): FolderTransfer => ({
  opId: 'f1', direction: 'download', folderName: 'docs', localPath: '/home/u/docs', remotePath: '/srv/docs',
  phase: 'done', status: 'done', phaseProgress: 100, totalProgress: 100, phaseDescription: '下载完成',
  createdAt: 1, updatedAt: 2, ...over,
});

describe('finished transfers with something to tell', () => {
  afterEach(() => i18n.changeLanguage('en-US'));

  it.each([
    ['en-US', 'Completed with warnings',
      'Uploaded, but the server refused to set permissions 0755 on the new file: [REMOTE_ERROR] 远端返回错误(3): Permission denied',
      '2 entries of the archive lay outside the folder and were left out: .bashrc, ../x',
      '30 files changed while they were read and were stored as read: a.log, b.db, …'],
    ['zh-CN', '完成（有警告）',
      '已上传，但服务器拒绝为新文件设置权限 0755: [REMOTE_ERROR] 远端返回错误(3): Permission denied',
      '归档中有 2 个条目位于文件夹之外，已跳过: .bashrc, ../x',
      '有 30 个文件在读取时发生了变化，已按读取到的内容打包: a.log, b.db, …'],
  ])('%s: the row says so', async (language, badge, permissions, leftOut, changed) => {
    await i18n.changeLanguage(language);
    show([upload], [
      folder({ leftOut: { count: 2, paths: ['.bashrc', '../x'] } }),
      folder({ opId: 'f2', direction: 'upload', changedWhileRead: { count: 30, paths: ['a.log', 'b.db'] } }),
    ]);
    expect(screen.getByTestId('transfer-warning').textContent).toBe(`⚠️ ${permissions}`);
    expect(screen.getByTestId('folder-left-out').textContent).toBe(`⚠️ ${leftOut}`);
    expect(screen.getByTestId('folder-changed-while-read').textContent).toBe(`⚠️ ${changed}`);
    expect(screen.getAllByText(badge)).toHaveLength(3);
  });

  it('a plain finished row shows no warning', () => {
    show([{ ...upload, warning: undefined }], [folder({})]);
    expect(screen.queryByTestId('transfer-warning')).toBeNull();
    expect(screen.queryByTestId('folder-left-out')).toBeNull();
    expect(screen.getAllByText('Completed')).toHaveLength(2);
  });
});
