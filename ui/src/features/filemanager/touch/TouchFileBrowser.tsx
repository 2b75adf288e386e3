// The touch interface's file browser of one SSH session: one list from "/", single-file
// downloads into the download folder, one-file uploads through the private staging folder,
// new folder, rename, file deletion, and a transfer sheet of its own.

import { ArrowDown, ArrowLeft, ArrowUp, ChevronRight, Download, File, Folder, FolderPlus, Home, List, MoreHorizontal, Pause, Play, RefreshCw, Upload, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { useToast } from '../../../components/Toast';
import { invoke as bridgeInvoke, listen as bridgeListen } from '../../../lib/bridge';
import { localFiles, type ChosenPaths } from '../../../lib/localFiles';
import type { SftpEntry } from '../../../models/records';
import type { InvokeFn } from '../../file-transfers/sftpPort';
import { localChildPath } from '../paths';
import {
  mergeTransfer, PAGE_ROWS, percentOf, touchJoin, touchOpId, touchParent, touchProgress, touchSize, touchSort, touchTime,
  type TouchTransfer,
} from './touchModel';
import './touchTexts';

// Base folder numbers of the path service.
const DOWNLOAD_DIRECTORY = 7;
const UPLOAD_REFRESH_MS = 250;

export interface TouchFileBrowserProps {
  sessionId: string;
  onBack(): void;
  invoke?: InvokeFn;
  listen?: typeof bridgeListen;
  /** The web view's confirmation. */
  confirm?: (text: string) => boolean;
}

const messageOf = (error: unknown, fallback: string) => {
  if (typeof error === 'string') return error || fallback;
  const m = (error as { message?: unknown })?.message;
  return typeof m === 'string' && m ? m : fallback;
};

export function TouchFileBrowser({ sessionId, onBack, invoke = bridgeInvoke as InvokeFn, listen = bridgeListen, confirm = (t) => window.confirm(t) }: TouchFileBrowserProps) {
  const { t } = useTranslation();
  const toast = useToast();
  const [path, setPath] = useState('/');
  const [entries, setEntries] = useState<SftpEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState(PAGE_ROWS);
  const [actionFor, setActionFor] = useState<string | null>(null);
  const [newFolder, setNewFolder] = useState<string | null>(null);
  const [rename, setRename] = useState<{ entry: SftpEntry; text: string } | null>(null);
  const [transfers, setTransfers] = useState<TouchTransfer[]>([]);
  const [sheet, setSheet] = useState(false);
  const request = useRef(0);
  const mounted = useRef(true);
  const uploads = useRef(new Map<string, string>());
  const announced = useRef(new Set<string>());
  const pending = useRef(new Map<string, TouchTransfer>());
  const frame = useRef<number | null>(null);
  const refreshTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pathRef = useRef(path);
  pathRef.current = path;

  const list = useCallback(async (target: string) => {
    const mine = ++request.current;
    setLoading(true);
    setError(null);
    try {
      const got = await invoke<SftpEntry[]>('sftp_list_dir', { sessionId, path: target });
      if (!mounted.current || mine !== request.current) return;
      setEntries(touchSort(got));
      setShown(PAGE_ROWS);
      setPath(target);
      setActionFor(null);
    } catch (e) {
      if (!mounted.current || mine !== request.current) return;
      setError(messageOf(e, 'Failed to list directory'));
    } finally {
      if (mounted.current && mine === request.current) setLoading(false);
    }
  }, [invoke, sessionId]);

  const merge = useCallback((row: TouchTransfer) => setTransfers((old) => mergeTransfer(old, row)), []);

  useEffect(() => {
    mounted.current = true;
    setPath('/');
    setEntries([]);
    setError(null);
    setShown(PAGE_ROWS);
    setTransfers([]);
    setSheet(false);
    announced.current.clear();
    pending.current.clear();
    void list('/');
    let stop: (() => void) | null = null;
    let gone = false;
    const flush = () => {
      frame.current = null;
      const updates = [...pending.current.values()];
      pending.current.clear();
      setTransfers((old) => updates.reduce(mergeTransfer, old));
    };
    void listen('sftp-progress', (event) => {
      const row = touchProgress(event.payload, sessionId);
      if (!row) return;
      pending.current.set(row.opId, row);
      if (frame.current === null) frame.current = requestAnimationFrame(flush);
      if (row.stage === 'done' || row.stage === 'error' || row.stage === 'cancelled') {
        const copy = uploads.current.get(row.opId);
        if (copy) {
          uploads.current.delete(row.opId);
          void invoke('plugin:fs|remove', { path: copy }).catch(() => {});
        }
        const key = `${row.opId}:${row.stage}`;
        if (announced.current.has(key)) return;
        announced.current.add(key);
        if (row.stage === 'done') {
          toast.show(t('sftp.transferDone'), 'success');
          if (row.direction === 'upload') {
            if (refreshTimer.current) clearTimeout(refreshTimer.current);
            refreshTimer.current = setTimeout(() => void list(pathRef.current), UPLOAD_REFRESH_MS);
          }
        } else if (row.stage === 'error') {
          toast.show(row.error || t('sftp.transferError'), 'error');
        }
      }
    }).then((fn) => (gone ? fn() : (stop = fn)));
    return () => {
      gone = true;
      mounted.current = false;
      stop?.();
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
      if (refreshTimer.current) clearTimeout(refreshTimer.current);
      pending.current.clear();
      announced.current.clear();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessionId]);

  const fail = (e: unknown, fallback: string) => toast.show(messageOf(e, fallback), 'error');

  const download = async (entry: SftpEntry) => {
    const opId = touchOpId('dl');
    let localPath = '';
    try {
      localPath = localChildPath(await invoke<string>('plugin:path|resolve_directory', { directory: DOWNLOAD_DIRECTORY }), entry.name);
    } catch (e) {
      return fail(e, 'Download failed');
    }
    merge({ opId, direction: 'download', transferred: 0, total: entry.size ?? 0, remotePath: entry.path, localPath, stage: 'progress' });
    setSheet(true);
    try {
      await invoke('sftp_download', { sessionId, remotePath: entry.path, localPath, opId });
    } catch (e) {
      fail(e, 'Download failed');
      merge({ opId, direction: 'download', transferred: 0, total: entry.size ?? 0, remotePath: entry.path, localPath, stage: 'error', error: messageOf(e, 'Download failed') });
    }
  };

  const upload = async () => {
    let chosen: ChosenPaths | null;
    try {
      chosen = await localFiles.choosePaths({ multiple: false });
    } catch (e) {
      return fail(e, t('sftp.transferError'));
    }
    if (!chosen) return;
    const picked = chosen.paths[0];
    let name = picked.split(/[\\/]/).filter(Boolean).pop() ?? '';
    try {
      name = decodeURIComponent(name);
    } catch {
      /* kept as it is */
    }
    name = name || 'upload';
    const remotePath = touchJoin(pathRef.current, name);
    const opId = touchOpId('ul');
    let copy: string;
    try {
      const staging = await invoke<string>('private_work_dir', { name: 'sftp_upload_tmp' });
      copy = localChildPath(staging, name);
      await invoke('plugin:fs|copy_file', { fromPath: picked, toPath: copy });
    } catch (e) {
      return fail(e, t('sftp.transferError'));
    } finally {
      await chosen.release();
    }
    uploads.current.set(opId, copy);
    merge({ opId, direction: 'upload', transferred: 0, total: 0, remotePath, localPath: copy, stage: 'progress' });
    setSheet(true);
    try {
      await invoke('sftp_upload', { sessionId, localPath: copy, remotePath, opId });
    } catch (e) {
      fail(e, t('sftp.transferError'));
      merge({ opId, direction: 'upload', transferred: 0, total: 0, remotePath, localPath: copy, stage: 'error', error: messageOf(e, t('sftp.transferError')) });
      uploads.current.delete(opId);
      void invoke('plugin:fs|remove', { path: copy }).catch(() => {});
    }
  };

  const createFolder = async () => {
    const name = (newFolder ?? '').trim();
    if (!name) return;
    try {
      await invoke('sftp_mkdir', { sessionId, path: touchJoin(path, name) });
      toast.show(t('sftp.folderCreated'), 'success');
      setNewFolder(null);
      void list(path);
    } catch (e) {
      fail(e, 'Failed');
    }
  };

  const doRename = async () => {
    if (!rename) return;
    const name = rename.text.trim();
    if (!name) return;
    try {
      await invoke('sftp_rename', { sessionId, from: rename.entry.path, to: touchJoin(touchParent(rename.entry.path), name) });
      toast.show(t('sftp.renamed'), 'success');
      setRename(null);
      void list(path);
    } catch (e) {
      fail(e, 'Failed');
    }
  };

  const remove = async (entry: SftpEntry) => {
    if (entry.kind === 'folder') {
      toast.show(t('sftp.mobileFolderDeletePending'), 'info');
      setActionFor(null);
      return;
    }
    if (!confirm(t('sftp.confirmDelete'))) return;
    try {
      await invoke('sftp_remove_file', { sessionId, path: entry.path });
      toast.show(t('sftp.deleted'), 'success');
      setActionFor(null);
      void list(path);
    } catch (e) {
      fail(e, 'Failed');
    }
  };

  const control = async (row: TouchTransfer, cmd: 'sftp_pause' | 'sftp_resume' | 'sftp_cancel') => {
    try {
      await invoke(cmd, { sessionId, opId: row.opId });
      merge({ ...row, stage: cmd === 'sftp_pause' ? 'paused' : cmd === 'sftp_resume' ? 'progress' : 'cancelled' });
    } catch (e) {
      if (cmd !== 'sftp_cancel') fail(e, cmd === 'sftp_pause' ? 'Pause failed' : 'Resume failed');
    }
  };

  const tap = (entry: SftpEntry) => (entry.kind === 'folder' ? void list(entry.path) : setActionFor((a) => (a === entry.path ? null : entry.path)));
  const visible = entries.slice(0, shown);
  const anyRunning = transfers.some((r) => r.stage === 'progress');

  return (
    <div className="touch-sftp" data-testid="touch-sftp">
      <header className="touch-sftp-header">
        <button type="button" aria-label="back" onClick={onBack}><ArrowLeft size={18} /></button>
        <Folder size={16} />
        <span className="touch-sftp-title">{t('sftp.title')}</span>
        <button type="button" aria-label={t('sftp.uploadFile')} onClick={() => void upload()}><Upload size={18} /></button>
        {transfers.length > 0 && (
          <button type="button" aria-label={t('sftp.transfers')} data-testid="touch-transfers" onClick={() => setSheet((s) => !s)}>
            <List size={18} />{anyRunning && <span className="touch-dot" />}
          </button>
        )}
        <button type="button" aria-label="new folder" onClick={() => setNewFolder('')}><FolderPlus size={18} /></button>
        <button type="button" aria-label="refresh" disabled={loading} className={loading ? 'spin' : ''} onClick={() => void list(path)}><RefreshCw size={18} /></button>
      </header>
      <div className="touch-sftp-path">
        <button type="button" aria-label="home" onClick={() => void list('/')}><Home size={16} /></button>
        {path !== '/' && <button type="button" aria-label="up" onClick={() => void list(touchParent(path))}><ArrowUp size={16} /></button>}
        <span data-testid="touch-path">{path}</span>
      </div>
      {newFolder !== null && (
        <div className="touch-sftp-input">
          <input autoFocus placeholder={t('sftp.folderNamePlaceholder')} value={newFolder} onChange={(e) => setNewFolder(e.target.value)}
            onKeyDown={(e) => (e.key === 'Enter' ? void createFolder() : e.key === 'Escape' && setNewFolder(null))} />
          <button type="button" onClick={() => void createFolder()}>{t('common.create')}</button>
          <button type="button" onClick={() => setNewFolder(null)}>{t('common.cancel')}</button>
        </div>
      )}
      <div className="touch-sftp-list">
        {loading && entries.length === 0 && <div className="touch-spinner" aria-busy="true" />}
        {error && (
          <div className="touch-sftp-error" data-testid="touch-error">
            {error} <button type="button" onClick={() => void list(path)}>{t('common.retry')}</button>
          </div>
        )}
        {!error && !loading && entries.length === 0 && <div className="touch-empty">{t('sftp.emptyDir')}</div>}
        {visible.map((entry) => (
          <div key={entry.path}>
            <div className="touch-row" role="button" tabIndex={0} data-testid="touch-row" data-path={entry.path}
              onClick={() => tap(entry)} onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && tap(entry)}
              onContextMenu={(e) => { e.preventDefault(); setActionFor((a) => (a === entry.path ? null : entry.path)); }}>
              {entry.kind === 'folder' ? <Folder size={18} /> : <File size={18} />}
              <div className="touch-row-text">
                <div>{entry.name}</div>
                <small>{touchSize(entry.size)} · {touchTime(entry.mtime)}</small>
              </div>
              {entry.kind !== 'folder' && (
                <button type="button" aria-label={t('sftp.download')} onClick={(e) => { e.stopPropagation(); void download(entry); }}><Download size={16} /></button>
              )}
              <button type="button" aria-label={t('common.more')} onClick={(e) => { e.stopPropagation(); setActionFor((a) => (a === entry.path ? null : entry.path)); }}><MoreHorizontal size={16} /></button>
              {entry.kind === 'folder' && <ChevronRight size={16} />}
            </div>
            {actionFor === entry.path && (
              <div className="touch-actions" data-testid="touch-actions">
                {entry.kind !== 'folder' && <button type="button" onClick={() => void download(entry)}>{t('sftp.download')}</button>}
                <button type="button" onClick={() => setRename({ entry, text: entry.name })}>{t('common.rename')}</button>
                <button type="button" onClick={() => void remove(entry)}>{t('common.delete')}</button>
              </div>
            )}
            {rename?.entry.path === entry.path && (
              <div className="touch-sftp-input">
                <input autoFocus value={rename.text} onChange={(e) => setRename({ entry, text: e.target.value })}
                  onKeyDown={(e) => (e.key === 'Enter' ? void doRename() : e.key === 'Escape' && setRename(null))} />
                <button type="button" onClick={() => void doRename()}>{t('common.confirm')}</button>
                <button type="button" onClick={() => setRename(null)}>{t('common.cancel')}</button>
              </div>
            )}
          </div>
        ))}
        {entries.length > shown && (
          <button type="button" className="touch-more" onClick={() => setShown((n) => n + PAGE_ROWS)}>
            {t('sftp.loadMore')} ({shown}/{entries.length})
          </button>
        )}
      </div>
      {sheet && (
        <div className="touch-sheet" data-testid="touch-sheet">
          <div className="touch-sheet-head">
            <strong>{t('sftp.transfers')}</strong>
            {transfers.some((r) => r.stage === 'done' || r.stage === 'error' || r.stage === 'cancelled') && (
              <button type="button" onClick={() => setTransfers((old) => old.filter((r) => r.stage === 'progress' || r.stage === 'paused'))}>{t('sftp.clearCompleted')}</button>
            )}
            <button type="button" aria-label="close" onClick={() => setSheet(false)}><X size={16} /></button>
          </div>
          {transfers.length === 0 && <div className="touch-empty">{t('sftp.noTransfers')}</div>}
          {transfers.map((r) => (
            <div key={r.opId} className={`touch-transfer stage-${r.stage}`} data-testid="touch-transfer" data-stage={r.stage}>
              {r.direction === 'upload' ? <ArrowUp size={14} /> : <ArrowDown size={14} />}
              <span>{r.remotePath.split('/').pop()}</span>
              {r.stage === 'progress' && <button type="button" aria-label={t('sftp.pause')} onClick={() => void control(r, 'sftp_pause')}><Pause size={14} /></button>}
              {r.stage === 'paused' && <button type="button" aria-label={t('sftp.resume')} onClick={() => void control(r, 'sftp_resume')}><Play size={14} /></button>}
              {(r.stage === 'progress' || r.stage === 'paused') && <button type="button" aria-label="cancel" onClick={() => void control(r, 'sftp_cancel')}><X size={14} /></button>}
              {r.stage === 'done' && <span>✓</span>}
              {r.stage === 'error' && <span>!</span>}
              <div className="touch-bar"><div style={{ width: `${percentOf(r)}%` }} /></div>
              <small>
                {r.stage === 'done' ? t('sftp.done') : r.stage === 'error' ? (r.error || t('sftp.error')) : r.stage === 'cancelled' ? t('sftp.cancelled')
                  : `${r.stage === 'paused' ? `${t('sftp.paused')} ` : ''}${touchSize(r.transferred)} / ${touchSize(r.total)} ${percentOf(r)}%`}
              </small>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
