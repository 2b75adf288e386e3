// The browser of the active SSH session's server, beside the terminal: path bar and tools,
// search, the sorted and filtered list with its selection and menus, the file actions and
// their dialogs, and the status bar. Transfers, the editor and the shell directory sync are
// hosted through the props below; without them their buttons do nothing.

import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../../components/Toast';
import { tw } from '../../i18n/twins';
import { invoke, listen } from '../../lib/bridge';
import type { SftpEntry } from '../../models/records';
import { writeClipboard } from '../hostform/fileAccess';
import { execWithExitCode } from '../file-transfers/remoteShell';
import { createSftpPort, normalizeError, type InvokeFn } from '../file-transfers/sftpPort';
import { ContextMenu, menuItems, type MenuAction } from './contextMenu';
import { ActionConfirmDialog, ArchiveDialog, CopyToDialog, DeleteDialog, NewEntryDialog, PermissionsDialog, RenameDialog } from './dialogs';
import {
  BAND_THRESHOLD_PX,
  bandRect,
  bandSelection,
  breadcrumb,
  clickRow,
  isSelectable,
  nextSort,
  ROW_HEIGHT_PX,
  rowWindow,
  selectAll,
  visibleRows,
  type Box,
  type Selection,
  type SortDir,
  type SortKey,
} from './fileList';
import { formatSize, fullTime, kindClass, shortTime } from './names';
import { normalizeScreenPath, parentPath } from './paths';
import { cdCommand } from './shellCommands';
import {
  copyOrMoveItemsTo,
  pasteItems,
  pasteSummary,
  type ClipboardItem,
  type ClipboardMode,
  type ConflictAction,
  type ConflictQuestion,
} from './remoteClipboard';
import { useFavorites } from './useFavorites';
import { useFileActions } from './useFileActions';
import { useRemoteArchive, type ArchiveDeps } from './useRemoteArchive';
import { usableReportedDir, useSftpDirectory } from './useSftpDirectory';
import { useEditorHost } from './editor/useEditorHost';
import { useShellSyncHost } from './shellSync/useShellSyncHost';
import './filemanager.css';

/** What the status bar shows of the transfers (drawn by the transfer list's owner). */
export interface TransferSummary {
  text: string;
  /** 0..100 when known. */
  percent?: number | null;
}

export interface DirectorySyncRequest {
  sessionId: string;
  /** Called when the dialog has set the shell up and knows its directory (null: unusable). */
  onSynced: (dir: string | null) => void;
}

export interface FileManagerProps {
  sessionId: string | null;
  collapsed?: boolean;
  onHide?: () => void;
  /** The session's terminal working directory, when known. */
  terminalCwd?: string | null;
  /** The session's terminal encoding; a change lists the folder again. */
  encoding?: string | null;
  // Transfers: each gets the remote folder (or the entries) it works on.
  onUploadFiles?: (remoteDir: string) => void;
  onUploadFolder?: (remoteDir: string) => void;
  onUploadFromClipboard?: (remoteDir: string) => void;
  /** Files and folders to download; `chooseFolder` asks for the local folder first. */
  onDownload?: (items: SftpEntry[], options: { chooseFolder: boolean }) => void;
  transferSummary?: TransferSummary | null;
  onShowTransfers?: () => void;
  // Editing.
  onOpenEditor?: (items: SftpEntry[]) => void;
  onOpenLocal?: (item: SftpEntry) => void;
  /** The editor's button at the right of the status bar. */
  editorButton?: ReactNode;
  /** Opens the shell directory sync dialog. */
  onOpenDirectorySync?: (request: DirectorySyncRequest) => void;
  /** The terminal area the editor window docks into, and its docked width (0 when not). */
  editorDockTarget?: HTMLElement | null;
  onEditorDockWidthChange?: (width: number) => void;
  /** A change lists the folder again (transfers into it have finished). */
  refreshSignal?: number;
  /** Whether a double click on a file opens the built-in editor (else the host acts on it). */
  doubleClickEditor?: boolean;
  /** Whether the session's shell is up (the directory-sync offer waits for it). */
  isShellUp?: (sessionId: string) => boolean;
}

const EMPTY: Selection = { paths: new Set(), anchor: null };
const shellAlwaysUp = () => true;
const COLUMNS: Array<[SortKey, string]> = [
  ['name', '名称'],
  ['size', '大小'],
  ['mtime', '时间'],
];
const PROBE = 'printf "\\033]7;file://%s%s\\033\\\\" "${HOSTNAME:-${HOST:-localhost}}" "$PWD"';
const PROBE_WAIT_MS = 2000;
const AUTO_PROMPT_MS = 2000;
const SHELL_POLL_MS = 1000;
const PROMPTED_KEY = 'marvolt.fm.syncPrompted';

// The sessions already asked about directory sync, kept across a reload of the page (the
// sessions themselves outlive it).
function syncPromptShown(sessionId: string): boolean {
  try {
    return (JSON.parse(sessionStorage.getItem(PROMPTED_KEY) ?? '[]') as unknown[]).includes(sessionId);
  } catch {
    return false;
  }
}

function rememberSyncPrompt(sessionId: string): void {
  try {
    const list = (JSON.parse(sessionStorage.getItem(PROMPTED_KEY) ?? '[]') as unknown[]).filter((x) => typeof x === 'string');
    sessionStorage.setItem(PROMPTED_KEY, JSON.stringify([...list, sessionId].slice(-200)));
  } catch {
    // a storage failure only asks again after a reload
  }
}
const noop = () => {};

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.closest('input, textarea, select, [contenteditable="true"], [contenteditable=""]')) return true;
  const role = target.getAttribute('role');
  return role === 'textbox' || role === 'searchbox';
}

const toItem = (e: SftpEntry): ClipboardItem => ({ path: e.path, name: e.name, kind: e.kind });

export function FileManager({
  sessionId,
  collapsed = false,
  onHide,
  terminalCwd = null,
  encoding = null,
  onUploadFiles = noop,
  onUploadFolder = noop,
  onUploadFromClipboard = noop,
  onDownload = noop,
  transferSummary = null,
  onShowTransfers = noop,
  onOpenEditor,
  onOpenLocal = noop,
  editorButton,
  onOpenDirectorySync,
  editorDockTarget = null,
  onEditorDockWidthChange,
  refreshSignal = 0,
  doubleClickEditor = true,
  isShellUp = shellAlwaysUp,
}: FileManagerProps) {
  const toast = useToast();
  const port = useMemo(() => createSftpPort(invoke as InvokeFn, sessionId), [sessionId]);
  const readSetting = useCallback(
    (key: string) => invoke<string | null>('get_setting', { key }).then((v) => (typeof v === 'string' ? v : null)),
    [],
  );
  const dir = useSftpDirectory({ sessionId, collapsed, terminalCwd, port, readSetting, encoding });
  // A saved file of the folder shown is listed again: its size and time changed.
  const dirRef = useRef(dir);
  dirRef.current = dir;
  const onEditorSaved = useCallback((path: string) => {
    const d = dirRef.current;
    if (parentPath(path) === d.currentPath) d.refresh();
  }, []);
  const editorHost = useEditorHost({ sessionId, dockTarget: editorDockTarget, onDockWidthChange: onEditorDockWidthChange, onSaved: onEditorSaved });
  const openEditorItems = (items: SftpEntry[]) => {
    for (const e of items) if (e.kind === 'file') editorHost.openFile({ name: e.name, path: e.path, size: e.size }, encoding ?? undefined);
  };
  const shellSync = useShellSyncHost({
    sessionId,
    terminalCwd,
    execCommand: useCallback((command: string) => port.exec(command, 30), [port]),
    onDirectory: useCallback((path: string) => dir.goToPath(path), [dir.goToPath]),
  });
  const openInEditor = (e: MouseEvent) => {
    if (!doubleClickEditor) return;
    const path = (e.target as HTMLElement).closest('tr[data-sftp-path]')?.getAttribute('data-sftp-path');
    const entry = dir.entries.find((x) => x.path === path && x.kind === 'file');
    if (entry) openEditorItems([entry]);
  };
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
  const [menu, setMenu] = useState<{ x: number; y: number; entry: SftpEntry | null } | null>(null);
  const [copyTo, setCopyTo] = useState<{ mode: ClipboardMode; items: ClipboardItem[] } | null>(null);
  const [syncing, setSyncing] = useState(false);

  const hasSession = sessionId !== null;
  const busy = dir.loading;
  const show = useCallback((text: string, kind: 'success' | 'error' | 'info') => toast.show(text, kind), [toast]);
  const run = useCallback((command: string, secs: number) => execWithExitCode(port.exec, command, secs), [port]);

  const clearAndRefresh = useCallback(() => {
    setSelection(EMPTY);
    dir.refresh();
  }, [dir]);

  const actions = useFileActions({ port, run, show, refresh: clearAndRefresh, currentPath: dir.currentPath, entries: dir.entries });
  const archiveDeps = useMemo<ArchiveDeps>(() => ({ run, show, refresh: clearAndRefresh, confirm: actions.confirmAsync }), [run, show, clearAndRefresh, actions.confirmAsync]);
  const archive = useRemoteArchive(archiveDeps);

  const askConflict = useCallback(
    (question: ConflictQuestion) =>
      new Promise<{ action: ConflictAction; applyToAll: boolean }>((resolve) => setConflict({ question, answer: resolve })),
    [],
  );

  const putOnClipboard = (mode: ClipboardMode, items: ClipboardItem[]) => {
    if (items.length === 0) {
      toast.show(tw('未选择可操作的文件/文件夹'), 'error');
      return;
    }
    setClipboard({ mode, items });
    toast.show(mode === 'copy' ? tw('已复制 {{count}} 项', { count: items.length }) : tw('已剪切 {{count}} 项', { count: items.length }), 'success');
  };
  const selectedItems = () => dir.entries.filter((e) => selection.paths.has(e.path) && isSelectable(e));

  const pasteInto = async (folder: string) => {
    if (!sessionId || pasting) return;
    if (!clipboard) {
      toast.show(tw('剪贴板为空'), 'error');
      return;
    }
    setPasting(true);
    try {
      const result = await pasteItems(port, clipboard.mode, clipboard.items, folder, askConflict);
      if (clipboard.mode === 'cut') setClipboard(null);
      const summary = pasteSummary('粘贴完成', result);
      toast.show(summary.text, summary.error ? 'error' : 'success');
    } catch (raw) {
      toast.show(raw instanceof Error ? raw.message : normalizeError(raw).message, 'error');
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
    void favorites.remove(path).then((ok) => ok && toast.show(tw('已取消收藏'), 'info'));
  };
  const addFavorite = (path: string) => {
    if (favorites.isFavorite(path)) return;
    void favorites.add(path).then((ok) => ok && toast.show(tw('已添加到收藏'), 'success'));
  };

  const rows = useMemo(
    () => visibleRows(dir.entries, { showHidden, filter, sortKey, sortDir }),
    [dir.entries, showHidden, filter, sortKey, sortDir],
  );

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

  useEffect(() => {
    setSelection(EMPTY);
    setMenu(null);
  }, [sessionId]);
  const firstSignal = useRef(refreshSignal);
  useEffect(() => {
    if (refreshSignal !== firstSignal.current) dir.refresh();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [refreshSignal]);

  const goUp = () => {
    if (dir.currentPath !== '/' && dir.currentPath !== '') navigate(parentPath(dir.currentPath));
  };

  // ---- sync with the terminal ----
  const terminalDir = usableReportedDir(terminalCwd);
  const syncTo = useCallback(
    (path: string) => {
      navigate(path);
      toast.show(tw('已同步到: {{path}}', { path }), 'success');
    },
    [navigate, toast],
  );
  const openSyncDialog = useCallback(
    (id: string) => {
      // Without a host of its own the screen shows the shell set-up dialog itself.
      if (!onOpenDirectorySync) {
        shellSync.openDialog();
        return;
      }
      onOpenDirectorySync({
        sessionId: id,
        onSynced: (reported) => {
          const path = usableReportedDir(reported);
          if (path) syncTo(path);
          else toast.show(tw('未获取到终端当前目录'), 'info');
        },
      });
    },
    [onOpenDirectorySync, syncTo, toast, shellSync.openDialog],
  );

  /** Types the probe into the shell and waits for the directory report it prints. */
  const probe = useCallback(async (id: string): Promise<string | null> => {
    let found: (cwd: string | null) => void = () => {};
    const reported = new Promise<string | null>((resolve) => (found = resolve));
    // Listening starts before the probe is typed, so a quick answer is not missed.
    const unlisten = await listen<{ id: string; cwd: string }>('terminal-cwd', (event) => {
      const p = event.payload;
      if (p && p.id === id && typeof p.cwd === 'string') found(p.cwd.slice(0, 4096));
    });
    const timer = setTimeout(() => found(null), PROBE_WAIT_MS);
    try {
      await invoke('session_write', { id, data: `${PROBE}\r` });
      const raw = await reported;
      return usableReportedDir(raw === null ? null : normalizeScreenPath(raw));
    } finally {
      clearTimeout(timer);
      unlisten();
    }
  }, []);

  const syncWithTerminal = async () => {
    if (!sessionId || syncing) return;
    // A directory the shell already reported is used as it is; the probe is typed only without one.
    if (terminalDir) {
      syncTo(terminalDir);
      return;
    }
    setSyncing(true);
    try {
      const found = await probe(sessionId);
      if (found) syncTo(found);
      else openSyncDialog(sessionId);
    } catch (raw) {
      toast.show(tw('获取终端当前目录失败: {{error}}', { error: normalizeError(raw).message }), 'info');
      openSyncDialog(sessionId);
    } finally {
      setSyncing(false);
    }
  };

  // ---- the automatic directory-sync prompt: once per session, only where no directory was seen ----
  const prompted = useRef(new Set<string>());
  const reporting = useRef(new Set<string>());
  const promptState = useRef({ sessionId, collapsed, terminalDir });
  promptState.current = { sessionId, collapsed, terminalDir };
  if (sessionId && terminalDir) reporting.current.add(sessionId);
  // The host may pass a new callback on every render; the 2 s wait must not restart for that.
  const openSyncRef = useRef(openSyncDialog);
  openSyncRef.current = openSyncDialog;
  useEffect(() => {
    if (!sessionId || collapsed || terminalDir || prompted.current.has(sessionId) || reporting.current.has(sessionId)) return;
    if (syncPromptShown(sessionId)) return;
    // Only a session whose shell is up is asked (a connection that failed has none); it
    // waits for the shell's first prompt, then gives the shell its time to report.
    let timer: ReturnType<typeof setTimeout>;
    const arm = (ms: number) => {
      timer = setTimeout(() => {
        const now = promptState.current;
        if (now.sessionId !== sessionId || now.collapsed || now.terminalDir || reporting.current.has(sessionId)) return;
        if (!isShellUp(sessionId)) return arm(SHELL_POLL_MS);
        void readSetting('sftp_auto_sync')
          .catch(() => null)
          .then((value) => {
            if (value === 'false' || prompted.current.has(sessionId)) return;
            prompted.current.add(sessionId);
            rememberSyncPrompt(sessionId);
            openSyncRef.current(sessionId);
          });
      }, ms);
    };
    arm(AUTO_PROMPT_MS);
    return () => clearTimeout(timer);
  }, [sessionId, collapsed, terminalDir, readSetting, isShellUp]);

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

  // ---- the long list: only the rows around the visible part are drawn ----
  const [view, setView] = useState({ top: 0, height: 0 });
  const scrollFrame = useRef(0);
  const onScroll = () => {
    if (scrollFrame.current) return;
    scrollFrame.current = requestAnimationFrame(() => {
      scrollFrame.current = 0;
      const el = list.current;
      if (el) setView({ top: el.scrollTop, height: el.clientHeight });
    });
  };
  useEffect(() => {
    const el = list.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setView({ top: el.scrollTop, height: el.clientHeight }));
    observer.observe(el);
    return () => observer.disconnect();
  }, [collapsed]);
  useEffect(() => () => cancelAnimationFrame(scrollFrame.current), []);
  useEffect(() => {
    if (list.current) list.current.scrollTop = 0;
  }, [dir.currentPath]);
  const windowed = rowWindow(rows.length, view.top, view.height || 800);

  // ---- menus and the actions they start ----
  /** The clicked entry, or the selection's files and folders when it belongs to a larger selection. */
  const targetsOf = (entry: SftpEntry): SftpEntry[] => {
    if (selection.paths.has(entry.path) && selection.paths.size > 1) return selectedItems();
    return [entry];
  };
  const openMenu = (event: MouseEvent, entry: SftpEntry | null) => {
    event.preventDefault();
    event.stopPropagation();
    if (!hasSession) return;
    setMenu({ x: event.clientX, y: event.clientY, entry });
  };
  const menuContext = { hasSession, clipboardFull: !!clipboard && clipboard.items.length > 0, isFavorite: favorites.isFavorite, currentPath: dir.currentPath };

  const pick = (action: MenuAction, entry: SftpEntry | null) => {
    const here = dir.currentPath;
    if (!entry) {
      if (action === 'refresh') refresh();
      else if (action === 'paste') void pasteInto(here);
      else if (action === 'uploadFromClipboard') onUploadFromClipboard(here);
      else if (action === 'newFolder') actions.openCreateFolder();
      else if (action === 'newFile') actions.openCreateFile();
      else if (action === 'uploadFiles') onUploadFiles(here);
      else if (action === 'uploadFolder') onUploadFolder(here);
      return;
    }
    const targets = targetsOf(entry);
    const usable = targets.filter(isSelectable);
    const inBatch = selection.paths.has(entry.path) && selection.paths.size > 1;
    switch (action) {
      case 'open':
        dir.goToPath(entry.path);
        break;
      case 'pasteInto':
        void pasteInto(entry.path);
        break;
      case 'uploadFromClipboardInto':
        onUploadFromClipboard(entry.path);
        break;
      case 'copy':
      case 'cut':
        putOnClipboard(action, usable.map(toItem));
        break;
      case 'copyTo':
      case 'moveTo':
        if (usable.length === 0) toast.show(tw('未选择可操作的文件/文件夹'), 'error');
        else setCopyTo({ mode: action === 'copyTo' ? 'copy' : 'cut', items: usable.map(toItem) });
        break;
      case 'copyPath':
        void writeClipboard(entry.path).catch(() => {});
        break;
      case 'extract':
        archive.openExtract(entry);
        break;
      case 'compress':
        archive.openCompress(entry, inBatch ? usable.map((e) => e.name) : []);
        break;
      case 'edit':
        (onOpenEditor ?? openEditorItems)(inBatch ? usable.filter((e) => e.kind === 'file') : [entry]);
        break;
      case 'openLocal':
        onOpenLocal(entry);
        break;
      case 'download':
      case 'downloadFolder':
        onDownload(inBatch ? usable : [entry], { chooseFolder: false });
        break;
      case 'downloadTo':
      case 'downloadFolderTo':
        onDownload(inBatch ? usable : [entry], { chooseFolder: true });
        break;
      case 'favoriteFolder':
        addFavorite(entry.path);
        break;
      case 'unfavoriteFolder':
        removeFavorite(entry.path);
        break;
      case 'favoriteParent':
        addFavorite(here);
        break;
      case 'unfavoriteParent':
        removeFavorite(here);
        break;
      case 'rename':
        actions.openRename(entry);
        break;
      case 'permissions':
        actions.openPerms(entry);
        break;
      case 'delete':
        if (hasSession) actions.openDeleteConfirm(inBatch ? usable : [entry]);
        break;
      default:
        break;
    }
  };

  const anyDialog =
    !!conflict || !!copyTo || !!archive.archiveModal || !!actions.renameModal || !!actions.permModal || !!actions.createModal || !!actions.deleteConfirm || !!actions.actionConfirm;

  const onKeyDown = (event: KeyboardEvent) => {
    if (collapsed || !hasSession || busy || anyDialog || isEditable(event.target)) return;
    if (!(event.ctrlKey || event.metaKey)) return;
    const key = event.key.toLowerCase();
    if (key === 'a') {
      event.preventDefault();
      setSelection(selectAll(rows));
    } else if (key === 'c' || key === 'x') {
      event.preventDefault();
      const items = selectedItems();
      if (items.length > 0) putOnClipboard(key === 'c' ? 'copy' : 'cut', items.map(toItem));
    } else if (key === 'v') {
      event.preventDefault();
      if (clipboard && clipboard.items.length > 0) void pasteInto(dir.currentPath);
      else onUploadFromClipboard(dir.currentPath);
    }
  };

  // The panel takes focus on a press inside it (not on a field) and gives it up on a press elsewhere.
  useEffect(() => {
    const outside = (event: globalThis.MouseEvent) => {
      const el = panel.current;
      if (el && !el.contains(event.target as Node) && el.contains(document.activeElement) && document.activeElement instanceof HTMLElement) {
        document.activeElement.blur();
      }
    };
    document.addEventListener('mousedown', outside, true);
    return () => document.removeEventListener('mousedown', outside, true);
  }, []);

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

  const selectedCount = selection.paths.size;
  const downloadable = selectedItems();
  return (
    <div className="fm" ref={panel} tabIndex={-1} onKeyDown={onKeyDown} onMouseDown={onMouseDown} data-testid="file-manager" data-status={dir.status}>
      <div className="fm-header">
        <div className="fm-pathbar">
          <button type="button" title={tw('返回上一级')} aria-label={tw('返回上一级')} disabled={!hasSession || busy || dir.currentPath === '/'} onClick={goUp}>
            ↑
          </button>
          {editing !== null ? (
            <input
              className="fm-path-input"
              aria-label={tw('路径')}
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
            <div className="fm-crumbs" title={tw('点击编辑路径')} onClick={() => hasSession && setEditing(dir.currentPath)}>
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
          {selectedCount > 0 && <span className="fm-count">{tw('已选 {{count}}', { count: selectedCount })}</span>}
          <span className="fm-fav" ref={favBox}>
            <button
              type="button"
              title={tw('收藏列表')}
              aria-label={tw('收藏列表')}
              className={favorites.favorites.length > 0 ? 'fm-fav-filled' : ''}
              disabled={!hasSession}
              onClick={() => setFavOpen((v) => !v)}
            >
              {favorites.favorites.length > 0 ? '★' : '☆'}
            </button>
            {favOpen && (
              <div className="fm-fav-menu" role="menu">
                <div className="fm-fav-head">{tw('收藏路径')}</div>
                {favorites.isFavorite(dir.currentPath) && (
                  <button type="button" role="menuitem" onClick={() => removeFavorite(dir.currentPath)}>
                    {tw('取消收藏当前路径')}
                  </button>
                )}
                {favorites.favorites.length === 0 && <div className="fm-fav-empty">{tw('暂无收藏路径')}</div>}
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
                    <button type="button" title={tw('删除收藏')} aria-label={tw('删除收藏')} onClick={() => removeFavorite(f.path)}>
                      ✕
                    </button>
                  </div>
                ))}
              </div>
            )}
          </span>
          <button
            type="button"
            title={showHidden ? tw('隐藏隐藏文件') : tw('显示隐藏文件')}
            aria-label={showHidden ? tw('隐藏隐藏文件') : tw('显示隐藏文件')}
            className={showHidden ? 'fm-on' : ''}
            disabled={!hasSession}
            onClick={() => setShowHidden((v) => !v)}
          >
            {showHidden ? '◉' : '◌'}
          </button>
          <button
            type="button"
            title={terminalDir ? tw('与终端同步 ({{dir}})', { dir: terminalDir }) : tw('与终端同步（点击配置）')}
            aria-label={tw('与终端同步')}
            data-testid="fm-sync"
            disabled={!hasSession || busy || syncing}
            onClick={() => void syncWithTerminal()}
          >
            ⇄
          </button>
          <button type="button" title={tw('刷新')} aria-label={tw('刷新')} disabled={!hasSession || busy} className={busy ? 'fm-spin' : ''} onClick={refresh}>
            ⟳
          </button>
          <button type="button" title={tw('上传文件')} aria-label={tw('上传文件')} disabled={!hasSession || busy} onClick={() => onUploadFiles(dir.currentPath)}>
            ⤒
          </button>
          <button type="button" title={tw('上传文件夹')} aria-label={tw('上传文件夹')} disabled={!hasSession || busy} onClick={() => onUploadFolder(dir.currentPath)}>
            ⇪
          </button>
          <button
            type="button"
            title={downloadable.length > 0 ? tw('批量下载（已选 {{count}}）', { count: downloadable.length }) : tw('批量下载（请先选择项目）')}
            aria-label={tw('批量下载')}
            disabled={!hasSession || busy || downloadable.length === 0}
            onClick={() => onDownload(downloadable, { chooseFolder: false })}
          >
            ⤓
          </button>
          {onHide && (
            <button type="button" title={tw('隐藏面板')} aria-label={tw('隐藏文件列表面板')} onClick={onHide}>
              ✕
            </button>
          )}
        </div>
      </div>
      <input
        className="fm-search"
        type="search"
        placeholder={tw('搜索...')}
        value={filter}
        disabled={!hasSession}
        title={hasSession ? undefined : tw('未连接 SSH 会话')}
        onChange={(e) => setFilter(e.target.value)}
      />
      <div
        className="fm-list"
        ref={list}
        onMouseDown={onListMouseDown}
        onScroll={onScroll}
        onContextMenu={(e) => openMenu(e, null)}
        data-testid="fm-list"
      >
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
                  {tw(label)}
                  {sortKey === key ? (sortDir === 'asc' ? ' ↑' : ' ↓') : ''}
                </th>
              ))}
            </tr>
          </thead>
          <tbody onDoubleClick={openInEditor}>
            {windowed.start > 0 && <tr className="fm-spacer" style={{ height: windowed.start * ROW_HEIGHT_PX }} aria-hidden="true" />}
            {rows.slice(windowed.start, windowed.end).map((entry, i) => (
              <Row
                key={entry.path}
                entry={entry}
                selected={selection.paths.has(entry.path)}
                onClick={(e) => onRowClick(e, windowed.start + i)}
                onContextMenu={(e) => openMenu(e, entry)}
              />
            ))}
            {windowed.end < rows.length && (
              <tr className="fm-spacer" style={{ height: (rows.length - windowed.end) * ROW_HEIGHT_PX }} aria-hidden="true" />
            )}
          </tbody>
        </table>
        {!hasSession && <div className="fm-notice">{tw('未连接 SSH 会话（请先在终端连接主机）')}</div>}
        {hasSession && dir.error && <div className="fm-error">{dir.error}</div>}
      </div>
      <div className="fm-status">
        <span className="fm-status-left">{busy ? tw('加载中…') : ''}</span>
        <span className="fm-status-mid">
          {transferSummary && (
            <button type="button" className="fm-transfer" title={tw('查看传输详情')} onClick={onShowTransfers} data-testid="fm-transfer-summary">
              <span className="fm-transfer-text">{transferSummary.text}</span>
              {transferSummary.percent != null && (
                <span className="fm-bar">
                  <span style={{ width: `${Math.max(0, Math.min(100, transferSummary.percent))}%` }} />
                </span>
              )}
            </button>
          )}
        </span>
        <span className="fm-status-right">{editorButton ?? editorHost.statusButton}</span>
      </div>
      {editorHost.window}
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          items={menuItems(menu.entry, menuContext)}
          onClose={() => setMenu(null)}
          onPick={(action) => pick(action, menu.entry)}
        />
      )}
      {shellSync.dialog}
      {conflict && <ConflictDialog question={conflict.question} answer={conflict.answer} t={t} onDone={() => setConflict(null)} />}
      {copyTo && (
        <CopyToDialog
          mode={copyTo.mode}
          items={copyTo.items}
          currentPath={dir.currentPath}
          onClose={() => setCopyTo(null)}
          onSubmit={async (target) => {
            const ok = await copyOrMoveItemsTo(port, copyTo.mode, copyTo.items, target, askConflict, show, dir.refresh);
            if (ok && copyTo.mode === 'cut') setSelection(EMPTY);
            return ok;
          }}
        />
      )}
      {archive.archiveModal && (
        <ArchiveDialog
          key={`${archive.archiveModal.mode}:${archive.archiveModal.entry.path}`}
          modal={archive.archiveModal}
          onClose={archive.closeArchiveModal}
          onSubmit={(form) => archive.handleArchiveSubmit(form, dir.currentPath || '/', dir.entries)}
        />
      )}
      {actions.renameModal && (
        <RenameDialog description={actions.renameModal.path} currentName={actions.renameModal.name} onClose={actions.closeRename} onSubmit={actions.handleRename} />
      )}
      {actions.permModal && (
        <PermissionsDialog
          title={tw('修改权限')}
          description={actions.permModal.path}
          initialMode={actions.permModal.permissions ?? 0}
          onClose={actions.closePerms}
          onSubmit={actions.handlePermissions}
        />
      )}
      {actions.createModal && (
        <NewEntryDialog
          kind={actions.createModal.kind}
          basePath={actions.createModal.basePath}
          existingNames={actions.createModal.existingNames}
          onClose={actions.closeCreate}
          onSubmit={actions.handleCreate}
        />
      )}
      {actions.deleteConfirm && <DeleteDialog entries={actions.deleteConfirm} onCancel={actions.closeDeleteConfirm} onConfirm={() => void actions.handleDelete()} />}
      {actions.actionConfirm && <ActionConfirmDialog options={actions.actionConfirm} onAnswer={actions.answerConfirm} />}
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

function Row({
  entry,
  selected,
  onClick,
  onContextMenu,
}: {
  entry: SftpEntry;
  selected: boolean;
  onClick: (e: MouseEvent) => void;
  onContextMenu: (e: MouseEvent) => void;
}) {
  const cls = kindClass(entry);
  return (
    <tr
      data-sftp-row="1"
      data-sftp-path={entry.path}
      data-sftp-kind={entry.kind}
      data-selected={selected ? '1' : '0'}
      className={`fm-row${selected ? ' fm-selected' : ''}${isSelectable(entry) ? '' : ' fm-other'}`}
      onClick={onClick}
      onContextMenu={onContextMenu}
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
