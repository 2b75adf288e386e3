// The file manager screen with its transfers: the screen asks (upload here, download these,
// open locally, show the list) and this wrapper carries the work out and shows the list.

import { useCallback, useEffect, useRef, useState } from 'react';

import { useToast } from '../../../components/Toast';
import { FileManager, type FileManagerProps } from '../FileManager';
import { rememberedPaths } from '../useSftpDirectory';
import { useFileManagerTransfers } from './useFileManagerTransfers';
import './transfers.css';

export const ZMODEM_UPLOAD_COMPLETE = 'calvex:zmodem-upload-complete';
export const DOUBLE_CLICK_EVENT = 'calvex:sftp-double-click-action';

type OwnProps = 'onUploadFiles' | 'onUploadFolder' | 'onDownload' | 'transferSummary' | 'onShowTransfers' | 'onOpenLocal' | 'refreshSignal';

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
  useEffect(() => {
    const onUpload = (event: Event) => {
      const detail = (event as CustomEvent<{ sessionId?: string; mode?: string }>).detail;
      if (!detail || detail.sessionId !== sessionId || detail.mode !== 'upload') return;
      refresh();
      setTimeout(refresh, 250);
    };
    window.addEventListener(ZMODEM_UPLOAD_COMPLETE, onUpload);
    return () => window.removeEventListener(ZMODEM_UPLOAD_COMPLETE, onUpload);
  }, [sessionId, refresh]);

  const { summary } = transfers;
  return (
    <div ref={dropTarget} className={`fm-transfers-host${transfers.isDragOver ? ' fm-drop-tint' : ''}`} data-testid="fm-transfers-host">
      <FileManager
        {...props}
        refreshSignal={refreshSignal}
        onUploadFiles={(dir) => void transfers.uploadFiles(dir)}
        onUploadFolder={(dir) => void transfers.uploadFolder(dir)}
        onDownload={(items, { chooseFolder }) => void (chooseFolder ? transfers.downloadTo(items) : transfers.download(items))}
        onOpenLocal={(item) => void transfers.openLocalFile(item)}
        onShowTransfers={transfers.openTransferList}
        transferSummary={summary.total > 0 ? { text: summary.text ?? `${summary.active} / ${summary.total}`, percent: summary.percent } : null}
      />
      {transfers.isDragOver && <div className="fm-drop-hint">释放以上传文件或文件夹</div>}
      {transfers.dialogs}
    </div>
  );
}
