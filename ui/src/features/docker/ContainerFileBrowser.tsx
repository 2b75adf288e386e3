// The files of a running container: list, open and save text files, create, rename,
// re-permission and delete entries, upload a local file and download one, copy paths, and
// open a container shell in a folder.
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowUp, File, Folder, Loader2, RefreshCw, Save, X } from 'lucide-react';
import { invoke } from '../../lib/bridge';
import { useToast } from '../../components/Toast';
import { ConfirmDialog, Modal } from '../../components/Modal';
import { toFriendlyError } from '../file-transfers/friendlyError';
import { chooseSavePath, writeClipboardText } from '../terminal/lib/files';
import { localFiles } from '../../lib/localFiles';
import {
  base64ToText,
  formatModified,
  formatPermissions,
  formatSize,
  joinPath,
  localFileName,
  parentPath,
  parsePermissionText,
  shortId,
  textToBase64,
  type ContainerFileEntry,
} from './model';
import { friendlyText } from './texts';

const ERROR_MS = 5000;
const READ_LIMIT = 2097152;

interface Props {
  sessionId: string;
  container: { id: string; name: string };
  onOpenShell?: (directory: string) => void;
}

type DialogKind = 'file' | 'folder' | 'rename' | 'chmod';
interface NameDialog {
  kind: DialogKind;
  title: string;
  label: string;
  value: string;
  entry?: ContainerFileEntry;
}
interface Editor {
  entry: ContainerFileEntry;
  content: string;
  saved: string;
  loading: boolean;
  saving: boolean;
  error: string | null;
  truncated: boolean;
}
interface Menu {
  x: number;
  y: number;
  entry?: ContainerFileEntry;
}

const errorText = (error: unknown) => (typeof error === 'string' ? error : error instanceof Error ? error.message : String(error));

export function ContainerFileBrowser({ sessionId, container, onOpenShell }: Props) {
  const { t, i18n } = useTranslation();
  const { show } = useToast();
  const friendly = useCallback((text: string) => friendlyText(text, i18n.language, toFriendlyError), [i18n.language]);
  const [dir, setDir] = useState('/');
  const [pathInput, setPathInput] = useState('/');
  const [entries, setEntries] = useState<ContainerFileEntry[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [listing, setListing] = useState(false);
  const [listError, setListError] = useState<string | null>(null);
  const [pending, setPending] = useState<string | null>(null);
  const [dialog, setDialog] = useState<NameDialog | null>(null);
  const [editor, setEditor] = useState<Editor | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [deleting, setDeleting] = useState<ContainerFileEntry | null>(null);
  const generation = useRef(0);
  const editorPath = useRef<string | null>(null);
  const busy = listing || pending !== null;
  const base = { sessionId, containerRef: container.id };

  const list = useCallback(
    async (path: string) => {
      const mine = ++generation.current;
      setListing(true);
      setListError(null);
      setMenu(null);
      try {
        const rows = await invoke<ContainerFileEntry[]>('docker_remote_container_list_dir', { sessionId, containerRef: container.id, path });
        if (mine !== generation.current) return;
        setEntries(rows);
        setDir(path);
        setPathInput(path);
        setSelected(null);
      } catch (error) {
        if (mine !== generation.current) return;
        const text = errorText(error);
        setListError(text);
        setEntries([]);
        show(friendly(text), 'error', ERROR_MS);
      } finally {
        if (mine === generation.current) setListing(false);
      }
    },
    [sessionId, container.id, show, friendly],
  );

  useEffect(() => {
    setDir('/');
    setPathInput('/');
    setSelected(null);
    setDialog(null);
    setEditor(null);
    editorPath.current = null;
    setMenu(null);
    setPending(null);
    void list('/');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [container.id]);

  useEffect(() => {
    if (!menu) return undefined;
    const close = (e: KeyboardEvent | MouseEvent) => {
      if (e instanceof KeyboardEvent && e.key !== 'Escape') return;
      setMenu(null);
    };
    window.addEventListener('keydown', close);
    window.addEventListener('click', close);
    return () => {
      window.removeEventListener('keydown', close);
      window.removeEventListener('click', close);
    };
  }, [menu]);

  /** Runs one operation; true when it succeeded. */
  const operate = async (key: string, work: () => Promise<unknown>, success?: string): Promise<boolean> => {
    setPending(key);
    try {
      await work();
      if (success) show(success, 'success');
      await list(dir);
      return true;
    } catch (error) {
      show(friendly(errorText(error)), 'error', ERROR_MS);
      return false;
    } finally {
      setPending(null);
    }
  };

  const openEditor = async (entry: ContainerFileEntry) => {
    editorPath.current = entry.path;
    setEditor({ entry, content: '', saved: '', loading: true, saving: false, error: null, truncated: false });
    try {
      const r = await invoke<{ dataBase64: string; truncated: boolean }>('docker_remote_container_read_file', { ...base, path: entry.path, maxBytes: READ_LIMIT });
      if (editorPath.current !== entry.path) return;
      const text = base64ToText(r.dataBase64);
      if (text === null) throw new Error(t('docker.files.invalidBase64'));
      setEditor({ entry, content: text, saved: text, loading: false, saving: false, error: null, truncated: r.truncated });
      if (r.truncated) show(t('docker.files.previewTruncated'), 'info', ERROR_MS);
    } catch (error) {
      if (editorPath.current !== entry.path) return;
      setEditor({ entry, content: '', saved: '', loading: false, saving: false, error: friendly(errorText(error)), truncated: false });
    }
  };

  const save = async () => {
    if (!editor || editor.loading || editor.saving || editor.truncated || editor.content === editor.saved) return;
    const sent = editor.content;
    setEditor({ ...editor, saving: true });
    try {
      await invoke('docker_remote_container_write_file', { ...base, path: editor.entry.path, dataBase64: textToBase64(sent) });
      setEditor((e) => (e ? { ...e, saved: sent, saving: false } : e));
      show(t('docker.files.saved'), 'success');
      void list(dir);
    } catch (error) {
      setEditor((e) => (e ? { ...e, saving: false } : e));
      show(friendly(errorText(error)), 'error', ERROR_MS);
    }
  };

  const confirmDialog = async () => {
    if (!dialog) return;
    const value = dialog.value.trim();
    if (!value) return show(t('docker.files.nameRequired'), 'error', ERROR_MS);
    if (dialog.kind !== 'chmod' && value.includes('/')) return show(t('docker.files.nameInvalid'), 'error', ERROR_MS);
    let ok = false;
    if (dialog.kind === 'chmod') {
      const mode = parsePermissionText(value);
      if (mode === null) return show(t('docker.files.permissionInvalid'), 'error', ERROR_MS);
      const entry = dialog.entry!;
      ok = await operate(`chmod:${entry.path}`, () => invoke('docker_remote_container_set_permissions', { ...base, path: entry.path, permissions: mode }), t('docker.files.permissionsChanged'));
    } else {
      const parent = dialog.kind === 'rename' ? parentPath(dialog.entry!.path) : dir;
      const joined = joinPath(parent, value);
      if ('error' in joined) return;
      if (dialog.kind === 'file') {
        ok = await operate('create-file', () => invoke('docker_remote_container_create_file', { ...base, path: joined.path }), t('docker.files.createdFile'));
      } else if (dialog.kind === 'folder') {
        ok = await operate('create-folder', () => invoke('docker_remote_container_mkdir', { ...base, path: joined.path }), t('docker.files.createdFolder'));
      } else {
        const from = dialog.entry!.path;
        ok = await operate(`rename:${from}`, () => invoke('docker_remote_container_rename_path', { ...base, from, to: joined.path }), t('docker.files.renamed'));
      }
    }
    if (ok) setDialog(null);
  };

  const upload = async () => {
    // In a browser tab the chosen file is a staged copy the core can read, removed afterwards.
    const chosen = await localFiles.choosePaths({ multiple: false });
    if (!chosen) return;
    try {
      const localPath = chosen.paths[0];
      const joined = joinPath(dir, localFileName(localPath));
      if ('error' in joined) return;
      await operate('upload', () => invoke('docker_remote_container_upload_file', { ...base, localPath, containerPath: joined.path }), t('docker.files.uploaded'));
    } finally {
      await chosen.release();
    }
  };

  const download = async (entry: ContainerFileEntry) => {
    if (entry.kind === 'folder') return show(t('docker.files.folderDownloadUnsupported'), 'error', ERROR_MS);
    if (entry.kind !== 'file') return show(t('docker.files.unsupported'), 'error', ERROR_MS);
    const target = await chooseSavePath(entry.name, []);
    if (target === null) return;
    if (target !== 'download') {
      await operate(`download:${entry.path}`, () => invoke('docker_remote_container_download_file', { ...base, containerPath: entry.path, localPath: target }), t('docker.files.downloaded'));
      return;
    }
    // Where the browser's downloads take files: the core writes a staged file, handed over then.
    const place = await localFiles.downloadPlace('downloads');
    if (!place) return;
    try {
      const localPath = `${place.folder}/${entry.name}`;
      await operate(
        `download:${entry.path}`,
        async () => {
          await invoke('docker_remote_container_download_file', { ...base, containerPath: entry.path, localPath });
          await place.deliver(localPath, entry.name);
        },
        t('docker.files.downloaded'),
      );
    } finally {
      await place.release();
    }
  };

  const copyPath = async (path: string) => {
    try {
      await writeClipboardText(path);
      show(t('docker.files.pathCopied'), 'success');
    } catch {
      show(t('docker.files.copyPathFailed'), 'error', ERROR_MS);
    }
  };

  const openMenu = (e: ReactMouseEvent, entry?: ContainerFileEntry) => {
    e.preventDefault();
    e.stopPropagation();
    if (busy) return;
    if (entry) setSelected(entry.path);
    const x = Math.min(e.clientX, window.innerWidth - 228);
    const y = Math.min(e.clientY, window.innerHeight - 8 - 360);
    setMenu({ x: Math.max(8, x), y: Math.max(8, y), entry });
  };

  const choose = (action: () => void) => () => {
    setMenu(null);
    window.setTimeout(action, 0);
  };

  const newDialog = (kind: 'file' | 'folder') =>
    setDialog({
      kind,
      title: kind === 'file' ? t('docker.files.newFile') : t('docker.files.newFolder'),
      label: kind === 'file' ? t('docker.files.fileName') : t('docker.files.folderName'),
      value: '',
    });

  const rowPending = (path: string) => pending !== null && pending.endsWith(path) && pending.includes(':');

  return (
    <div className="dk-files" data-testid="docker-files" data-busy={busy ? 'true' : 'false'} onContextMenu={(e) => openMenu(e)}>
      <div className="dk-row">
        <button type="button" className="dk-icon" title={t('docker.files.parent')} aria-label={t('docker.files.parent')} disabled={busy || dir === '/'} onClick={() => void list(parentPath(dir))}>
          <ArrowUp size={15} />
        </button>
        <input
          className="dk-path"
          aria-label={t('docker.files.columns.name')}
          value={pathInput}
          disabled={busy}
          onChange={(e) => setPathInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void list(pathInput.trim() || '/');
          }}
        />
        <button type="button" className="dk-icon" title={t('common.refresh')} aria-label={t('common.refresh')} onClick={() => void list(dir)}>
          <RefreshCw size={15} className={listing ? 'dk-spin' : ''} />
        </button>
      </div>
      <div className="dk-muted">
        {container.name || shortId(container.id)} · {entries.length} {t('docker.files.items')}
      </div>
      {listError && <pre className="dk-pre dk-error">{listError}</pre>}
      <table className="dk-table dk-file-table">
        <thead>
          <tr>
            <th>{t('docker.files.columns.name')}</th>
            <th>{t('docker.files.columns.size')}</th>
            <th>{t('docker.files.columns.modified')}</th>
            <th>{t('docker.files.columns.perm')}</th>
          </tr>
        </thead>
        <tbody>
          {entries.map((entry) => (
            <tr
              key={entry.path}
              className={entry.path === selected ? 'selected' : ''}
              data-testid="docker-file-row"
              onClick={() => (entry.kind === 'folder' ? void list(entry.path) : setSelected(entry.path))}
              onDoubleClick={() => entry.kind === 'file' && void openEditor(entry)}
              onContextMenu={(e) => openMenu(e, entry)}
            >
              <td title={entry.path}>
                {entry.kind === 'folder' ? <Folder size={14} /> : <File size={14} />} {entry.name}
                {rowPending(entry.path) && <Loader2 size={12} className="dk-spin" />}
              </td>
              <td>{formatSize(entry)}</td>
              <td title={entry.mtime === null ? undefined : new Date(entry.mtime * 1000).toLocaleString()}>{formatModified(entry.mtime)}</td>
              <td className="dk-mono">{formatPermissions(entry.permissions)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {!listing && !listError && entries.length === 0 && <p className="dk-empty">{t('docker.files.empty')}</p>}
      {selected && <div className="dk-muted dk-mono">{selected}</div>}

      {menu && (
        <div className="dk-menu" role="menu" style={{ left: menu.x, top: menu.y }} onClick={(e) => e.stopPropagation()}>
          {!menu.entry && (
            <>
              <button type="button" role="menuitem" onClick={choose(() => void list(dir))}>{t('common.refresh')}</button>
              <button type="button" role="menuitem" onClick={choose(() => newDialog('folder'))}>{t('docker.files.newFolder')}</button>
              <button type="button" role="menuitem" onClick={choose(() => newDialog('file'))}>{t('docker.files.newFile')}</button>
              <button type="button" role="menuitem" onClick={choose(() => void upload())}>{t('docker.files.uploadHere')}</button>
              {onOpenShell && <button type="button" role="menuitem" onClick={choose(() => onOpenShell(dir))}>{t('docker.files.openShellHere')}</button>}
            </>
          )}
          {menu.entry && (
            <>
              {menu.entry.kind === 'folder' ? (
                <>
                  <button type="button" role="menuitem" disabled={busy} onClick={choose(() => void list(menu.entry!.path))}>{t('docker.files.openFolder')}</button>
                  {onOpenShell && <button type="button" role="menuitem" disabled={busy} onClick={choose(() => onOpenShell(menu.entry!.path))}>{t('docker.files.openShellHere')}</button>}
                </>
              ) : (
                menu.entry.kind === 'file' && (
                  <>
                    <button type="button" role="menuitem" disabled={busy} onClick={choose(() => void openEditor(menu.entry!))}>{t('docker.files.edit')}</button>
                    <button type="button" role="menuitem" disabled={busy} onClick={choose(() => void download(menu.entry!))}>{t('docker.files.download')}</button>
                  </>
                )
              )}
              <button type="button" role="menuitem" disabled={busy} onClick={choose(() => newDialog('folder'))}>{t('docker.files.newFolder')}</button>
              <button type="button" role="menuitem" disabled={busy} onClick={choose(() => newDialog('file'))}>{t('docker.files.newFile')}</button>
              <button type="button" role="menuitem" disabled={busy} onClick={choose(() => void upload())}>{t('docker.files.uploadHere')}</button>
              <button type="button" role="menuitem" onClick={choose(() => void copyPath(menu.entry!.path))}>{t('docker.files.copyPath')}</button>
              <button type="button" role="menuitem" disabled={busy} onClick={choose(() => setDialog({ kind: 'rename', title: t('docker.files.rename'), label: t('docker.files.newName'), value: menu.entry!.name, entry: menu.entry }))}>{t('docker.files.rename')}</button>
              <button type="button" role="menuitem" disabled={busy} onClick={choose(() => setDialog({ kind: 'chmod', title: t('docker.files.permissions'), label: t('docker.files.permissionsLabel'), value: menu.entry!.permissions === null ? '' : formatPermissions(menu.entry!.permissions), entry: menu.entry }))}>{t('docker.files.permissions')}</button>
              <button type="button" role="menuitem" className="dk-danger" disabled={busy} onClick={choose(() => setDeleting(menu.entry!))}>{t('docker.files.delete')}</button>
            </>
          )}
        </div>
      )}

      {dialog && (
        <Modal title={dialog.title} onClose={() => setDialog(null)} width={380} testId="docker-name-dialog">
          <label className="dk-field">
            {dialog.label}
            <input
              autoFocus
              value={dialog.value}
              onChange={(e) => setDialog({ ...dialog, value: e.target.value })}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void confirmDialog();
                if (e.key === 'Escape') setDialog(null);
              }}
            />
          </label>
          <div className="modal-footer">
            <button type="button" className="btn" onClick={() => setDialog(null)}>{t('common.cancel')}</button>
            <button type="button" className="btn btn-primary" disabled={pending !== null} onClick={() => void confirmDialog()}>
              {pending !== null && <Loader2 size={13} className="dk-spin" />} {t('fileManager.common.confirm')}
            </button>
          </div>
        </Modal>
      )}

      {deleting && (
        <ConfirmDialog
          title={t('docker.files.deleteTitle')}
          message={t('docker.files.deleteDescription', { name: deleting.name })}
          confirmLabel={t('docker.actions.confirmRemove')}
          cancelLabel={t('common.cancel')}
          danger
          onCancel={() => setDeleting(null)}
          onConfirm={() => {
            const entry = deleting;
            setDeleting(null);
            void operate(`remove:${entry.path}`, () => invoke('docker_remote_container_remove_path', { ...base, path: entry.path }), t('docker.files.deleted'));
          }}
        />
      )}

      {editor && (
        <div className="dk-editor" data-testid="docker-editor">
          <div className="dk-row">
            <span className="dk-mono">{editor.entry.path}</span>
            {editor.truncated && <span className="dk-badge warn">{t('docker.files.truncated')}</span>}
            <span className="dk-spacer" />
            <button
              type="button"
              className="dk-icon"
              title={t('fileManager.editor.save')}
              aria-label={t('fileManager.editor.save')}
              disabled={editor.loading || editor.saving || editor.truncated || editor.content === editor.saved}
              onClick={() => void save()}
            >
              {editor.saving ? <Loader2 size={15} className="dk-spin" /> : <Save size={15} />}
            </button>
            <button
              type="button"
              className="dk-icon"
              title={t('fileManager.editor.closeTooltip')}
              aria-label={t('fileManager.editor.closeTooltip')}
              onClick={() => {
                editorPath.current = null;
                setEditor(null);
              }}
            >
              <X size={15} />
            </button>
          </div>
          {editor.loading ? (
            <p className="dk-muted">{t('fileManager.editor.loading')}</p>
          ) : editor.error ? (
            <pre className="dk-pre dk-error">{editor.error}</pre>
          ) : (
            <textarea
              className="dk-textarea"
              spellCheck={false}
              readOnly={editor.truncated}
              value={editor.content}
              onChange={(e) => setEditor({ ...editor, content: e.target.value })}
              onKeyDown={(e) => {
                if (e.key === 'Escape') {
                  editorPath.current = null;
                  setEditor(null);
                }
                if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
                  e.preventDefault();
                  void save();
                }
              }}
            />
          )}
        </div>
      )}
    </div>
  );
}
