// The file manager screen with its transfers: the screen asks (upload here, download these,
// open locally, show the list) and this wrapper carries the work out and shows the list.

import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';

import { useToast } from '../../../components/Toast';
import { invoke } from '../../../lib/bridge';
import { useWindowEvent } from '../../../lib/windowEvents';
import { doubleClickAction, type DoubleClickAction } from '../../settings/sftpSettings';
import { FileManager, type FileManagerProps } from '../FileManager';
import { rememberedPaths } from '../useSftpDirectory';
import { useFileManagerTransfers } from './useFileManagerTransfers';
import './transfers.css';
import { tw } from '../../../i18n/twins';


type OwnProps = 'onUploadFiles' | 'onUploadFolder' | 'onUploadFromClipboard' | 'onDownload' | 'transferSummary' | 'onShowTransfers' | 'onOpenLocal' | 'refreshSignal';

/** Over the collapsed strip the whole window takes the drop, into the terminal's folder. */
function CollapsedDropOverlay({ target }: { target: string | null }) {
  return (
    <div className="fm-drop-overlay" data-testid="fm-drop-overlay">
      {target ? (
        <div className="fm-drop-card">
          <div className="fm-drop-title">{tw('释放以上传到远程服务器')}</div>
          <div className="fm-drop-target">{tw('目标目录:')} <code>{target}</code></div>
        </div>
      ) : (
        <div className="fm-drop-card fm-drop-card-warn">
          <div className="fm-drop-title">{tw('需要开启目录跟随')}</div>
          <p>{tw('拖拽上传需要开启 Shell Integration（目录跟随）功能，以便获取终端当前目录。')}</p>
          <p>{tw('请展开文件管理器面板，或配置 Shell Integration 后重试。')}</p>
          <p><span className="fm-drop-badge">{tw('提示')}</span>{tw('您也可以直接拖拽到文件管理器面板进行上传')}</p>
        </div>
      )}
    </div>
  );
}

export function FileManagerWithTransfers(props: Omit<FileManagerProps, OwnProps>) {
  const toast = useToast();
  const { sessionId, collapsed = false, terminalCwd = null } = props;
  const [refreshSignal, setRefreshSignal] = useState(0);
  const refresh = useCallback(() => setRefreshSignal((n) => n + 1), []);
  const dropTarget = useRef<HTMLDivElement>(null);
  const transfers = useFileManagerTransfers({
    sessionId,
    currentPath: sessionId ? (rememberedPaths.get(sessionId) ?? null) : null,
    collapsed,
    terminalCwd,
    refresh,
    show: (text, kind, ms) => void toast.show(text, kind === 'warning' ? 'info' : kind, ms),
    dropTarget,
  });

  // A ZMODEM upload of this session changed the folder: list it now and once more shortly after.
  useWindowEvent('calvex:zmodem-upload-complete', (detail) => {
    if (!detail || detail.sessionId !== sessionId || detail.mode !== 'upload') return;
    refresh();
    setTimeout(refresh, 250);
  });

  // A double click on a file opens it in a local program when that is the chosen action;
  // the built-in editor's double click belongs to the screen.
  const [action, setAction] = useState<DoubleClickAction>('builtin');
  useEffect(() => {
    void invoke<string | null>('get_setting', { key: 'sftp_double_click_action' })
      .then((v) => setAction(doubleClickAction(v)), () => {});
  }, []);
  useWindowEvent('calvex:sftp-double-click-action', (value) => {
    if (value === 'builtin' || value === 'external') setAction(value);
  });
  const onDoubleClick = (event: MouseEvent) => {
    const row = (event.target as HTMLElement).closest?.('[data-sftp-path]');
    if (action !== 'external' || !row || row.getAttribute('data-sftp-kind') !== 'file') return;
    const path = row.getAttribute('data-sftp-path')!;
    void transfers.sftp.stat(path).then(
      (entry) => transfers.openLocalFile(entry),
      () => transfers.openLocalFile({ name: path.split('/').pop() ?? 'file', path, kind: 'file', size: null, mtime: null, permissions: null, encodingLossy: false }),
    );
  };

  const { summary } = transfers;
  return (
    <div ref={dropTarget} onDoubleClick={onDoubleClick} className={`fm-transfers-host${transfers.isDragOver ? ' fm-drop-tint' : ''}`} data-testid="fm-transfers-host">
      <FileManager
        {...props}
        refreshSignal={refreshSignal}
        doubleClickEditor={action !== 'external'}
        onUploadFiles={(dir) => void transfers.uploadFiles(dir)}
        onUploadFolder={(dir) => void transfers.uploadFolder(dir)}
        onUploadFromClipboard={(dir) => void transfers.uploadFromClipboard(dir)}
        onDownload={(items, { chooseFolder }) => void (chooseFolder ? transfers.downloadTo(items) : transfers.download(items))}
        onOpenLocal={(item) => void transfers.openLocalFile(item)}
        onShowTransfers={transfers.openTransferList}
        transferSummary={summary.total > 0 ? { text: summary.text ?? `${summary.active} / ${summary.total}`, percent: summary.percent } : null}
      />
      {transfers.isDragOver && !collapsed && <div className="fm-drop-hint">{tw('释放以上传文件或文件夹')}</div>}
      {transfers.isDragOver && collapsed && <CollapsedDropOverlay target={transfers.getUploadTargetPath()} />}
      {transfers.dialogs}
    </div>
  );
}
