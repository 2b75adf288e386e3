// The browser of the active SSH session's server, beside the terminal: path bar, search,
// the sorted and filtered list with its selection, and the status bar.

import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../../components/Toast';
import { invoke } from '../../lib/bridge';
import type { SftpEntry } from '../../models/records';
import { createSftpPort, normalizeError, type InvokeFn } from '../file-transfers/sftpPort';
import {
  BAND_THRESHOLD_PX,
  bandRect,
  bandSelection,
  breadcrumb,
  clickRow,
  isSelectable,
  nextSort,
  selectAll,
  visibleRows,
  type Box,
  type Selection,
  type SortDir,
  type SortKey,
} from './fileList';
import { formatSize, fullTime, kindClass, shortTime } from './names';
import { parentPath } from './paths';
import { cdCommand } from './shellCommands';
import { pasteItems, pasteSummary, type ClipboardItem, type ClipboardMode, type ConflictAction, type ConflictQuestion } from './remoteClipboard';
import { useFavorites } from './useFavorites';
import { useSftpDirectory } from './useSftpDirectory';
import './filemanager.css';

export interface FileManagerProps {
  sessionId: string | null;
  collapsed?: boolean;
  onHide?: () => void;
  /** The session's terminal working directory, when known. */
  terminalCwd?: string | null;
}

const EMPTY: Selection = { paths: new Set(), anchor: null };
const COLUMNS: Array<[SortKey, string]> = [
  ['name', '名称'],
  ['size', '大小'],
  ['mtime', '时间'],
];

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.closest('input, textarea, select, [contenteditable="true"]')) return true;
  const role = target.getAttribute('role');
  return role === 'textbox' || role === 'searchbox';
}

export function FileManager({ sessionId, collapsed = false, onHide, terminalCwd = null }: FileManagerProps) {
  const toast = useToast();
  const port = useMemo(() => createSftpPort(invoke as InvokeFn, sessionId), [sessionId]);
  const readSetting = useCallback(
    (key: string) => invoke<string | null>('get_setting', { key }).then((v) => (typeof v === 'string' ? v : null)),
    [],
  );
  const dir = useSftpDirectory({ sessionId, collapsed, terminalCwd, port, readSetting });
  const [selection, setSelection] = useState<Selection>(EMPTY);
  const [sortKey, setSortKey] = useState<SortKey>('name');
  const [sortDir, setSortDir] = useState<SortDir>('asc');
  const [filter, setFilter] = useState('');
  const [showHidden, setShowHidden] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const [crumbMenu, setCrumbMenu] = useState(false);
  const panel = useRef<HTMLDivElement>(null);
  const { t } = useTranslation();
  const [clipboard, setClipboard] = useState<{ mode: ClipboardMode; items: ClipboardItem[] } | null>(null);
  const [conflict, setConflict] = useState<{ question: ConflictQuestion; answer: (a: { action: ConflictAction; applyToAll: boolean }) => void } | null>(null);
  const [pasting, setPasting] = useState(false);

  const putOnClipboard = (mode: ClipboardMode) => {
    const items = dir.entries
      .filter((e) => selection.paths.has(e.path) && isSelectable(e))
      .map((e) => ({ path: e.path, name: e.name, kind: e.kind }));
    if (items.length === 0) return;
    setClipboard({ mode, items });
    toast.show(`${mode === 'copy' ? '已复制 ' : '已剪切 '}${items.length} 项`, 'success');
  };

  const pasteInto = async (folder: string) => {
    if (!clipboard || pasting) return;
    setPasting(true);
    try {
      const ask = (question: ConflictQuestion) =>
        new Promise<{ action: ConflictAction; applyToAll: boolean }>((resolve) => setConflict({ question, answer: resolve }));
      const result = await pasteItems(port, clipboard.mode, clipboard.items, folder, ask);
      if (clipboard.mode === 'cut') setClipboard(null);
      const summary = pasteSummary('粘贴完成', result);
      toast.show(summary.text, summary.error ? 'error' : 'success');
    } catch (raw) {
      toast.show(normalizeError(raw).message, 'error');
    } finally {
      setPasting(false);
      setConflict(null);
      dir.refresh();
    }
  };
  const favorites = useFavorites(
    useMemo(() => ({ get: (key: string) => invoke('get_setting', { key }), set: (key: string, value: string) => invoke('set_setting', { key, value }) }), []),
  );
  const [favOpen, setFavOpen] = useState(false);
  const favBox = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (!favOpen) return;
    const close = (e: globalThis.MouseEvent) => {
      if (!favBox.current?.contains(e.target as Node)) setFavOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [favOpen]);
  const removeFavorite = (path: string) => {
    if (path === dir.currentPath) setFavOpen(false);
    void favorites.remove(path).then((ok) => ok && toast.show('已取消收藏', 'info'));
  };

  const rows = useMemo(
    () => visibleRows(dir.entries, { showHidden, filter, sortKey, sortDir }),
    [dir.entries, showHidden, filter, sortKey, sortDir],
  );
  const hasSession = sessionId !== null;
  const busy = dir.loading;

  const navigate = useCallback(
    (path: string) => {
      setSelection(EMPTY);
      dir.goToPath(path);
      if (!sessionId) return;
      // A check on the session's own exec channel: the terminal's directory is what the
      // shell reports, never what the browser shows.
      port.exec(cdCommand(path), null).catch((raw) => {
        const error = normalizeError(raw);
        console.warn('[FileManager] cd failed', error);
        toast.show(`Failed to change directory: ${error.message}`, 'error');
      });
    },
    [dir, sessionId, port, toast],
  );

  const refresh = useCallback(() => {
    setFilter('');
    setSelection(EMPTY);
    dir.refresh();
  }, [dir]);

  useEffect(() => setSelection(EMPTY), [sessionId]);

  const goUp = () => {
    if (dir.currentPath !== '/' && dir.currentPath !== '') navigate(parentPath(dir.currentPath));
  };

  // ---- rubber band ----
  const list = useRef<HTMLDivElement>(null);
  const [band, setBand] = useState<Box | null>(null);
  const swallowClick = useRef(false);
  const selectionRef = useRef(selection);
  selectionRef.current = selection;

  const onListMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || !hasSession || !list.current) return;
    if ((event.target as HTMLElement).closest('thead')) return;
    const onRow = (event.target as HTMLElement).closest('[data-sftp-row]') !== null;
    const additive = event.ctrlKey || event.metaKey;
    const base = additive ? new Set(selectionRef.current.paths) : new Set<string>();
    const x0 = event.clientX;
    const y0 = event.clientY;
    let dragging = false;
    let frame = 0;
    let last = { x: x0, y: y0 };
    const previousUserSelect = document.body.style.userSelect;
    document.body.style.userSelect = 'none';
    const update = () => {
      frame = 0;
      const area = list.current?.getBoundingClientRect();
      const table = list.current?.querySelector('table')?.getBoundingClientRect();
      if (!area || !table) return;
      const rect = bandRect(x0, y0, last.x, last.y, area);
      const rowsInView = [...list.current!.querySelectorAll<HTMLElement>('[data-sftp-row]')].map((el) => ({
        path: el.dataset.sftpPath ?? '',
        kind: el.dataset.sftpKind ?? '',
        box: el.getBoundingClientRect(),
      }));
      setBand(rect);
      setSelection((s) => ({ paths: bandSelection(rect, table, rowsInView, base), anchor: s.anchor }));
    };
    const move = (e: globalThis.MouseEvent) => {
      last = { x: e.clientX, y: e.clientY };
      if (!dragging && Math.abs(last.x - x0) <= BAND_THRESHOLD_PX && Math.abs(last.y - y0) <= BAND_THRESHOLD_PX) return;
      dragging = true;
      if (!frame) frame = requestAnimationFrame(update);
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      if (frame) cancelAnimationFrame(frame);
      document.body.style.userSelect = previousUserSelect;
      if (dragging) {
        update();
        setBand(null);
        swallowClick.current = true;
        setTimeout(() => (swallowClick.current = false), 0);
      } else if (!onRow) {
        setSelection(EMPTY);
      }
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const onRowClick = (event: MouseEvent, index: number) => {
    if (swallowClick.current) {
      swallowClick.current = false;
      return;
    }
    const outcome = clickRow(rows, index, selection, { shift: event.shiftKey, ctrl: event.ctrlKey || event.metaKey });
    if (outcome.open) navigate(outcome.open.path);
    else setSelection(outcome.selection);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (collapsed || !hasSession || busy || isEditable(event.target)) return;
    if (!(event.ctrlKey || event.metaKey)) return;
    const key = event.key.toLowerCase();
    if (key === 'a') {
      event.preventDefault();
      setSelection(selectAll(rows));
    } else if (key === 'c' || key === 'x') {
      event.preventDefault();
      putOnClipboard(key === 'c' ? 'copy' : 'cut');
    } else if (key === 'v' && clipboard) {
      event.preventDefault();
      void pasteInto(dir.currentPath);
    }
  };

  const onMouseDown = (event: MouseEvent) => {
    if (event.button === 3) {
      event.preventDefault();
      goUp();
      return;
    }
    if (!isEditable(event.target)) panel.current?.focus();
  };

  const onHeader = (key: SortKey) => {
    const next = nextSort(sortKey, sortDir, key);
    setSortKey(next.sortKey);
    setSortDir(next.sortDir);
  };

  const crumbs = breadcrumb(dir.currentPath);
  const finishEdit = (commit: boolean) => {
    const typed = (editing ?? '').trim();
    setEditing(null);
    if (commit && typed !== '' && typed !== dir.currentPath) navigate(typed);
  };

  if (collapsed) {
    const folders = dir.entries.filter((e) => e.kind === 'folder').length;
    const files = dir.entries.filter((e) => e.kind === 'file').length;
    const total = dir.entries.reduce((sum, e) => sum + (e.size ?? 0), 0);
    return (
      <div className="fm-strip" data-testid="file-manager-strip">
        {[
          ['PATH', dir.currentPath],
          ['DIR', String(folders)],
          ['FILE', String(files)],
          ['TOTAL', formatSize(total)],
        ].map(([label, value]) => (
          <div key={label} className="fm-card">
            <span className="fm-card-label">{label}</span>
            <span className="fm-card-value" title={value}>
              {value}
            </span>
          </div>
        ))}
      </div>
    );
  }

  return (
    <div className="fm" ref={panel} tabIndex={-1} onKeyDown={onKeyDown} onMouseDown={onMouseDown} data-testid="file-manager">
      <div className="fm-header">
        <div className="fm-pathbar">
          <button type="button" title="返回上一级" aria-label="返回上一级" disabled={!hasSession || busy || dir.currentPath === '/'} onClick={goUp}>
            ↑
          </button>
          {editing !== null ? (
            <input
              className="fm-path-input"
              aria-label="路径"
              value={editing}
              autoFocus
              onFocus={(e) => e.currentTarget.select()}
              onChange={(e) => setEditing(e.target.value)}
              onBlur={() => finishEdit(false)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') finishEdit(true);
                else if (e.key === 'Escape') finishEdit(false);
              }}
            />
          ) : (
            <div className="fm-crumbs" title="点击编辑路径" onClick={() => hasSession && setEditing(dir.currentPath)}>
              <button type="button" title="/" className="fm-crumb" onClick={(e) => (e.stopPropagation(), navigate('/'))}>
                /
              </button>
              {crumbs.hidden.length > 0 && (
                <span className="fm-crumb-more">
                  <button
                    type="button"
                    className="fm-crumb"
                    title={crumbs.hidden.map((c) => c.name).join('/')}
                    onClick={(e) => (e.stopPropagation(), setCrumbMenu((v) => !v))}
                  >
                    …
                  </button>
                  {crumbMenu && (
                    <div className="fm-crumb-menu" role="menu">
                      {crumbs.hidden.map((c) => (
                        <button
                          key={c.path}
                          type="button"
                          role="menuitem"
                          onClick={(e) => {
                            e.stopPropagation();
                            setCrumbMenu(false);
                            navigate(c.path);
                          }}
                        >
                          {c.path}
                        </button>
                      ))}
                    </div>
                  )}
                </span>
              )}
              {crumbs.last && <span className="fm-crumb-last">{crumbs.last.name}</span>}
            </div>
          )}
        </div>
        <div className="fm-tools">
          {selection.paths.size > 0 && <span className="fm-count">已选 {selection.paths.size}</span>}
          <span className="fm-fav" ref={favBox}>
            <button
              type="button"
              title="收藏列表"
              aria-label="收藏列表"
              className={favorites.favorites.length > 0 ? 'fm-fav-filled' : ''}
              disabled={!hasSession}
              onClick={() => setFavOpen((v) => !v)}
            >
              ★
            </button>
            {favOpen && (
              <div className="fm-fav-menu" role="menu">
                <div className="fm-fav-head">收藏路径</div>
                {favorites.isFavorite(dir.currentPath) && (
                  <button type="button" role="menuitem" onClick={() => removeFavorite(dir.currentPath)}>
                    取消收藏当前路径
                  </button>
                )}
                {favorites.favorites.length === 0 && <div className="fm-fav-empty">暂无收藏路径</div>}
                {favorites.favorites.map((f) => (
                  <div key={f.id} className="fm-fav-item">
                    <button
                      type="button"
                      role="menuitem"
                      className="fm-fav-path"
                      title={f.path}
                      onClick={() => {
                        setFavOpen(false);
                        navigate(f.path);
                      }}
                    >
                      {f.path}
                    </button>
                    <button type="button" title="删除收藏" aria-label="删除收藏" onClick={() => removeFavorite(f.path)}>
                      ✕
                    </button>
                  </div>
                ))}
              </div>
            )}
          </span>
          <button type="button" disabled={!hasSession} onClick={() => setShowHidden((v) => !v)}>
            {showHidden ? '隐藏隐藏文件' : '显示隐藏文件'}
          </button>
          <button type="button" title="刷新" aria-label="刷新" disabled={!hasSession || busy} className={busy ? 'fm-spin' : ''} onClick={refresh}>
            ⟳
          </button>
          {onHide && (
            <button type="button" title="隐藏面板" aria-label="隐藏文件列表面板" onClick={onHide}>
              ✕
            </button>
          )}
        </div>
      </div>
      <input
        className="fm-search"
        type="search"
        placeholder="搜索..."
        value={filter}
        disabled={!hasSession}
        title={hasSession ? undefined : '未连接 SSH 会话'}
        onChange={(e) => setFilter(e.target.value)}
      />
      <div className="fm-list" ref={list} onMouseDown={onListMouseDown}>
        {band && (
          <div
            className="fm-band"
            style={{ left: band.left, top: band.top, width: band.right - band.left, height: band.bottom - band.top }}
          />
        )}
        <table>
          <thead>
            <tr>
              {COLUMNS.map(([key, label]) => (
                <th key={key} onClick={() => onHeader(key)} className={`fm-col-${key}`}>
                  {label}
                  {sortKey === key ? (sortDir === 'asc' ? ' ↑' : ' ↓') : ''}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((entry, index) => (
              <Row key={entry.path} entry={entry} selected={selection.paths.has(entry.path)} onClick={(e) => onRowClick(e, index)} />
            ))}
          </tbody>
        </table>
        {!hasSession && <div className="fm-notice">未连接 SSH 会话（请先在终端连接主机）</div>}
        {hasSession && dir.error && <div className="fm-error">{dir.error}</div>}
      </div>
      <div className="fm-status">{busy ? '加载中…' : ''}</div>
      {conflict && <ConflictDialog question={conflict.question} answer={conflict.answer} t={t} onDone={() => setConflict(null)} />}
    </div>
  );
}

function ConflictDialog({
  question,
  answer,
  onDone,
  t,
}: {
  question: ConflictQuestion;
  answer: (a: { action: ConflictAction; applyToAll: boolean }) => void;
  onDone: () => void;
  t: (key: string) => string;
}) {
  const [all, setAll] = useState(false);
  const k = (key: string) => t(`fileManager.remotePasteConflict.${key}`);
  const reply = (action: ConflictAction) => {
    onDone();
    answer({ action, applyToAll: action === 'cancel' ? false : all });
  };
  return (
    <div className="fm-modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && reply('cancel')}>
      <div className="fm-modal" role="dialog" aria-label={k(question.targetKind === 'folder' ? 'folderTarget' : 'sameNameTarget')}>
        <h3>{k(question.targetKind === 'folder' ? 'folderTarget' : 'sameNameTarget')}</h3>
        <p>{k(question.mode === 'cut' ? 'instructionCut' : 'instructionCopy')}</p>
        <dl>
          <dt>{k('sourcePath')}</dt>
          <dd>{question.sourcePath}</dd>
          <dt>{k('targetPath')}</dt>
          <dd>{question.targetPath}</dd>
        </dl>
        <label>
          <input type="checkbox" checked={all} onChange={(e) => setAll(e.target.checked)} /> {k('applyToAll')}
        </label>
        <div className="fm-modal-buttons">
          <button type="button" onClick={() => reply('cancel')}>
            {t('fileManager.common.cancel')}
          </button>
          <button type="button" onClick={() => reply('skip')}>
            {k('skip')}
          </button>
          <button type="button" title={k('overwriteTooltip')} onClick={() => reply('overwrite')}>
            {k('overwrite')}
          </button>
        </div>
      </div>
    </div>
  );
}

function Row({ entry, selected, onClick }: { entry: SftpEntry; selected: boolean; onClick: (e: MouseEvent) => void }) {
  const cls = kindClass(entry);
  return (
    <tr
      data-sftp-row="1"
      data-sftp-path={entry.path}
      data-sftp-kind={entry.kind}
      data-selected={selected ? '1' : '0'}
      className={`fm-row${selected ? ' fm-selected' : ''}${isSelectable(entry) ? '' : ' fm-other'}`}
      onClick={onClick}
    >
      <td title={entry.path}>
        <span className={`fm-icon fm-kind-${cls}`} aria-hidden="true" />
        {entry.name}
      </td>
      <td className="fm-num">{entry.kind === 'folder' || entry.size == null ? '-' : formatSize(entry.size)}</td>
      <td className="fm-num" title={fullTime(entry.mtime)}>
        {shortTime(entry.mtime)}
      </td>
    </tr>
  );
}
