// The transfer list of a file manager: folder transfers, queued, active and paused rows, and
// the history with its selection, retry, remove and clear tools.

import { FolderOpen, Pause, Play, RotateCcw, Trash2, X } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';

import type { ArchiveNotice, FolderTransfer } from '../../file-transfers/folderTransfer';
import { formatSize } from '../names';
import { isFinished, type TransferRow } from './transferQueue';
import './texts';
import './transfers.css';

export interface TransferListDialogProps {
  isOpen: boolean;
  onClose(): void;
  transfers: TransferRow[];
  folderTransfers?: FolderTransfer[];
  onCancel(opId: string): void;
  onPause(opId: string): void;
  onResume(opId: string): void;
  onCancelFolder(opId: string): void;
  onRemoveHistory(opId: string): void;
  onRemoveFolderHistory(opId: string): void;
  onRemoveHistories(fileOpIds: string[], folderOpIds: string[]): void;
  onRetry(row: TransferRow): Promise<void> | void;
  onRetryFolder(row: FolderTransfer): Promise<void> | void;
  onOpenFolder?(path: string): void;
}

const HIDDEN_LEG = '.marvolt_temp_';
const FOLDER_DONE = new Set(['done', 'error', 'cancelled']);

const STATUS_KEYS: Record<TransferRow['status'], [string, string]> = {
  queued: ['statusQueued', 'Queued'],
  running: ['statusDownloading', 'Downloading'],
  paused: ['statusPaused', 'Paused'],
  done: ['statusCompleted', 'Completed'],
  skipped: ['statusSkipped', 'Skipped'],
  cancelled: ['statusCancelled', 'Cancelled'],
  error: ['statusFailed', 'Failed'],
};

const PHASE_KEYS: Record<string, string> = {
  local_compressing: 'phaseLocalCompress',
  remote_compressing: 'phaseRemoteCompress',
  transferring: 'phaseTransferring',
  remote_extracting: 'phaseRemoteExtract',
  local_extracting: 'phaseLocalExtract',
  cleaning: 'phaseCleaning',
  done: 'phaseCompleted',
  error: 'phaseFailed',
  cancelled: 'phaseCancelled',
};

/** "1.5 KB / 3 KB (50.0%) · 1 KB/s" */
export function progressText(row: TransferRow): string {
  const speed = row.status === 'running' && (row.speedBps ?? 0) > 0 ? ` · ${formatSize(row.speedBps ?? 0)}/s` : '';
  if (row.total !== undefined && row.total !== null) {
    const percent = row.total > 0 ? ` (${((row.transferred / row.total) * 100).toFixed(1)}%)` : '';
    return `${formatSize(row.transferred)} / ${formatSize(row.total)}${percent}${speed}`;
  }
  return `${formatSize(row.transferred)}${speed}`;
}

const folderRunning = (f: FolderTransfer) => f.status === 'running' || !FOLDER_DONE.has(f.phase);

/** The paths of a notice, at most the first five, and "…" when there are more. */
export function noticePaths(n: ArchiveNotice): string {
  const shown = n.paths.slice(0, 5).join(', ');
  return n.count > n.paths.slice(0, 5).length ? `${shown}, …` : shown;
}

/** The warning code of a core text ("[PERMISSIONS_NOT_KEPT] …"), and the text after it. */
export function warningParts(text: string): { code: string; detail: string } {
  const m = /^\[([A-Z_]+)\]\s*(.*)$/s.exec(text);
  return m ? { code: m[1], detail: m[2] } : { code: '', detail: text };
}

export function TransferListDialog(props: TransferListDialogProps) {
  const { t } = useTranslation();
  const tt = (key: string, fallback: string) => t(`fileManager.transfer.${key}`, fallback);
  const { transfers, folderTransfers = [] } = props;
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [retrying, setRetrying] = useState<Set<string>>(new Set());

  const shown = useMemo(() => transfers.filter((r) => !r.fileName.includes(HIDDEN_LEG)), [transfers]);
  const queued = shown.filter((r) => r.status === 'queued');
  const active = shown.filter((r) => r.status === 'running');
  const paused = shown.filter((r) => r.status === 'paused');
  const fileHistory = shown.filter((r) => isFinished(r.status));
  const foldersRunning = folderTransfers.filter(folderRunning);
  const folderHistory = folderTransfers.filter((f) => !folderRunning(f));
  const historyKeys = useMemo(
    () => [...folderHistory.map((f) => `folder:${f.opId}`), ...fileHistory.map((r) => `file:${r.opId}`)],
    [folderHistory, fileHistory],
  );

  // Selections follow the rows that still exist.
  const historySignature = historyKeys.join('\n');
  useEffect(() => {
    setSelected((old) => {
      const keep = new Set([...old].filter((k) => historyKeys.includes(k)));
      return keep.size === old.size ? old : keep;
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [historySignature]);

  if (!props.isOpen) return null;

  const retry = async (key: string, work: () => Promise<void> | void) => {
    if (retrying.has(key)) return;
    setRetrying((s) => new Set(s).add(key));
    try {
      await work();
    } catch {
      /* the retried transfer shows its own failure */
    } finally {
      setRetrying((s) => {
        const next = new Set(s);
        next.delete(key);
        return next;
      });
    }
  };
  const failedFiles = fileHistory.filter((r) => r.status === 'error');
  const failedFolders = folderHistory.filter((f) => f.status === 'error');
  const retryAll = async () => {
    for (const r of failedFiles) await retry(`file:${r.opId}`, () => props.onRetry(r));
    for (const f of failedFolders) await retry(`folder:${f.opId}`, () => props.onRetryFolder(f));
  };
  const toggle = (key: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  const removeKeys = (keys: Iterable<string>) => {
    const files: string[] = [];
    const folders: string[] = [];
    for (const k of keys) (k.startsWith('folder:') ? folders : files).push(k.slice(k.indexOf(':') + 1));
    props.onRemoveHistories(files, folders);
  };
  const clearHistory = () => {
    const legs = transfers.filter((r) => r.fileName.includes(HIDDEN_LEG) && isFinished(r.status)).map((r) => `file:${r.opId}`);
    removeKeys([...historyKeys, ...legs]);
    setSelected(new Set());
  };

  const directionLabel = (d: 'upload' | 'download') => (d === 'upload' ? tt('upload', 'Upload') : tt('download', 'Download'));

  const warningText = (text: string) => {
    const { code, detail } = warningParts(text);
    const kept = code === 'PERMISSIONS_NOT_KEPT' ? /(\d{4}).*?: (.*)$/s.exec(detail) : null;
    if (kept) {
      return t('fileManager.transfer.permissionsNotKept', {
        defaultValue: 'Uploaded, but the server refused to set permissions {{mode}} on the new file: {{reason}}',
        mode: kept[1], reason: kept[2],
      });
    }
    return text;
  };

  const fileRow = (row: TransferRow) => {
    const [key, fallback] = row.status === 'done' && row.warning ? ['statusCompletedWithWarnings', 'Completed with warnings']
      : row.status === 'running' && row.direction === 'upload' ? ['statusUploading', 'Uploading'] : STATUS_KEYS[row.status];
    const history = isFinished(row.status);
    const selKey = `file:${row.opId}`;
    const controllable = row.status === 'queued' || row.status === 'running' || row.status === 'paused';
    return (
      <div key={row.opId} className={`transfer-row status-${row.status}`} data-testid="transfer-row" data-op-id={row.opId} data-status={row.status}>
        {history && (
          <input type="checkbox" aria-label={tt('selectHistory', 'Select record')} checked={selected.has(selKey)} onChange={() => toggle(selKey)} />
        )}
        <div className="transfer-main">
          <div className="transfer-title">
            <span className={`transfer-badge badge-${row.status}`}>{tt(key, fallback)}</span>
            <span className="transfer-name" title={row.remotePath ?? row.localPath}>{directionLabel(row.direction)}: {row.fileName}</span>
          </div>
          <div className="transfer-progress-line" data-testid="transfer-progress">{progressText(row)}</div>
          {row.total !== undefined && row.total > 0 && !history && (
            <div className="transfer-bar"><div style={{ width: `${Math.min(100, (row.transferred / row.total) * 100)}%` }} /></div>
          )}
          {(row.status === 'error' || row.status === 'skipped') && row.message && <div className="transfer-message">{row.message}</div>}
          {row.status === 'done' && row.warning && (
            <div className="transfer-note" data-testid="transfer-warning">⚠️ {warningText(row.warning)}</div>
          )}
        </div>
        <div className="transfer-actions">
          {row.status === 'error' && (
            <button type="button" className="icon-btn" title={tt('tooltipRetry', 'Retry')} data-testid="transfer-retry"
              disabled={retrying.has(selKey)} onClick={() => void retry(selKey, () => props.onRetry(row))}>
              <RotateCcw size={14} />
            </button>
          )}
          {controllable && (
            row.status === 'paused' ? (
              <button type="button" className="icon-btn" title={tt('tooltipResume', 'Resume')} data-testid="transfer-resume" onClick={() => props.onResume(row.opId)}>
                <Play size={14} />
              </button>
            ) : (
              <button type="button" className="icon-btn" data-testid="transfer-pause" disabled={row.status === 'queued'}
                title={row.status === 'queued' ? tt('tooltipQueued', 'Waiting in the queue') : tt('tooltipPause', 'Pause')}
                onClick={() => props.onPause(row.opId)}>
                <Pause size={14} />
              </button>
            )
          )}
          {controllable && (
            <button type="button" className="icon-btn" title={tt('cancel', 'Cancel')} data-testid="transfer-cancel" onClick={() => props.onCancel(row.opId)}>
              <X size={14} />
            </button>
          )}
          {row.status === 'done' && row.localPath && props.onOpenFolder && (
            <button type="button" className="icon-btn" title={tt('tooltipOpenFolder', 'Open Folder')} onClick={() => props.onOpenFolder?.(row.localPath!)}>
              <FolderOpen size={14} />
            </button>
          )}
          {history && (
            <button type="button" className="icon-btn" title={tt('removeHistory', 'Remove History')} data-testid="transfer-remove" onClick={() => props.onRemoveHistory(row.opId)}>
              <Trash2 size={14} />
            </button>
          )}
        </div>
      </div>
    );
  };

  const folderRow = (row: FolderTransfer) => {
    const running = folderRunning(row);
    const selKey = `folder:${row.opId}`;
    const openPath = row.actualLocalPath ?? row.localPath;
    return (
      <div key={row.opId} className={`transfer-row folder status-${row.status}`} data-testid="folder-transfer-row" data-op-id={row.opId} data-status={row.status}>
        {!running && <input type="checkbox" aria-label={tt('selectHistory', 'Select record')} checked={selected.has(selKey)} onChange={() => toggle(selKey)} />}
        <div className="transfer-main">
          <div className="transfer-title">
            <span className={`transfer-badge badge-${row.status}`}>
              {row.phase === 'done' && (row.leftOut || row.changedWhileRead)
                ? tt('phaseCompletedWithWarnings', 'Completed with warnings')
                : tt(PHASE_KEYS[row.phase] ?? 'phasePreparing', 'Preparing')}
            </span>
            <span className="transfer-name">📁 {directionLabel(row.direction)}: {row.folderName}</span>
          </div>
          {running && (
            <>
              <div className="transfer-bar"><div style={{ width: `${row.totalProgress}%` }} /></div>
              <div className="transfer-progress-line">{row.totalProgress}% {row.phaseDescription}</div>
            </>
          )}
          {row.status === 'error' && row.error && <div className="transfer-message">{row.error}</div>}
          {!running && row.renamedReason && <div className="transfer-note">⚠️ {row.renamedReason}</div>}
          {!running && row.leftOut && (
            <div className="transfer-note" data-testid="folder-left-out">
              ⚠️ {t('fileManager.transfer.leftOut', {
                defaultValue: '{{count}} entries of the archive lay outside the folder and were left out: {{paths}}',
                count: row.leftOut.count, paths: noticePaths(row.leftOut),
              })}
            </div>
          )}
          {!running && row.changedWhileRead && (
            <div className="transfer-note" data-testid="folder-changed-while-read">
              ⚠️ {t('fileManager.transfer.changedWhileRead', {
                defaultValue: '{{count}} files changed while they were read and were stored as read: {{paths}}',
                count: row.changedWhileRead.count, paths: noticePaths(row.changedWhileRead),
              })}
            </div>
          )}
        </div>
        <div className="transfer-actions">
          {row.status === 'error' && (
            <button type="button" className="icon-btn" title={tt('tooltipRetry', 'Retry')} disabled={retrying.has(selKey)}
              onClick={() => void retry(selKey, () => props.onRetryFolder(row))}>
              <RotateCcw size={14} />
            </button>
          )}
          {running && (
            <button type="button" className="icon-btn" title={tt('cancel', 'Cancel')} data-testid="folder-transfer-cancel" onClick={() => props.onCancelFolder(row.opId)}>
              <X size={14} />
            </button>
          )}
          {row.status === 'done' && row.direction === 'download' && props.onOpenFolder && (
            <button type="button" className="icon-btn" title={tt('tooltipOpenFolder', 'Open Folder')} onClick={() => props.onOpenFolder?.(openPath)}>
              <FolderOpen size={14} />
            </button>
          )}
          {!running && (
            <button type="button" className="icon-btn" title={tt('removeHistory', 'Remove History')} onClick={() => props.onRemoveFolderHistory(row.opId)}>
              <Trash2 size={14} />
            </button>
          )}
        </div>
      </div>
    );
  };

  const section = (title: string, id: string, rows: JSX.Element[]) =>
    rows.length > 0 && (
      <section className="transfer-section" data-testid={`transfer-section-${id}`}>
        <h4>{title}</h4>
        {rows}
      </section>
    );
  const nothing = foldersRunning.length + queued.length + active.length + paused.length + historyKeys.length === 0;
  const anyRetrying = retrying.size > 0;

  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div className="modal-panel transfer-dialog" role="dialog" aria-modal="true" data-testid="transfer-list-dialog">
        <div className="modal-header">
          <div>
            <h3>{tt('title', 'Transfer List')}</h3>
            <div className="transfer-subtitle">{tt('upload', 'Upload')} / {tt('download', 'Download')}</div>
          </div>
          <button type="button" className="icon-btn" aria-label={tt('close', 'Close')} onClick={props.onClose}><X size={16} /></button>
        </div>
        <div className="modal-body transfer-body">
          {nothing && <div className="transfer-empty">{tt('noActiveTransfers', 'No active transfers')}</div>}
          {section(tt('folderTransferNote', 'Folder Transfer'), 'folders', foldersRunning.map(folderRow))}
          {section(tt('sectionQueued', 'Queued'), 'queued', queued.map(fileRow))}
          {section(tt('sectionActive', 'Active'), 'active', active.map(fileRow))}
          {section(tt('sectionPaused', 'Paused'), 'paused', paused.map(fileRow))}
          {historyKeys.length > 0 && (
            <section className="transfer-section" data-testid="transfer-section-history">
              <h4>{tt('sectionHistory', 'History')}</h4>
              <div className="transfer-history-tools">
                <label>
                  <input type="checkbox" checked={selected.size > 0 && selected.size === historyKeys.length}
                    onChange={(e) => setSelected(e.target.checked ? new Set(historyKeys) : new Set())} />
                  {tt('selectAll', 'Select history')}
                </label>
                {failedFiles.length + failedFolders.length > 0 && (
                  <button type="button" className="btn btn-sm" disabled={anyRetrying} onClick={() => void retryAll()}>{tt('retryAll', 'Retry all')}</button>
                )}
                <button type="button" className="btn btn-sm" disabled={selected.size === 0} onClick={() => { removeKeys(selected); setSelected(new Set()); }}>
                  {tt('deleteSelected', 'Delete selected')}
                </button>
                <button type="button" className="btn btn-sm" onClick={clearHistory}>{tt('clearHistory', 'Clear history')}</button>
              </div>
              {folderHistory.map(folderRow)}
              {fileHistory.map(fileRow)}
            </section>
          )}
        </div>
        <div className="modal-footer">
          <button type="button" className="btn" onClick={props.onClose}>{tt('close', 'Close')}</button>
        </div>
      </div>
    </div>
  );
}
