// The built-in editor as the file manager hosts it: the tabs, the window and the status-bar
// button that shows it again, bound to the bridge.

import { FileText } from 'lucide-react';
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useToast } from '../../../components/Toast';
import { invoke, listen } from '../../../lib/bridge';
import { localFiles, type DownloadPlace } from '../../../lib/localFiles';
import { normalizeError, type InvokeFn } from '../../file-transfers/sftpPort';
import { localChildPath } from '../paths';
import { transferFinished, type EditorIo } from './editorIo';
import { useRemoteFileEditor, type OpenEntry } from './useRemoteFileEditor';
import { tw } from '../../../i18n/twins';

// The code editor's libraries load when the first file is opened, not with the page.
const RemoteFileEditorWindow = lazy(() =>
  import('./RemoteFileEditorWindow').then((m) => ({ default: m.RemoteFileEditorWindow })),
);

/** Whether the page paints a dark theme (the root's colour scheme follows the theme). */
export function usePageIsDark(): boolean {
  const read = () => typeof document !== 'undefined' && document.documentElement.style.colorScheme !== 'light';
  const [dark, setDark] = useState(read);
  useEffect(() => {
    const observer = new MutationObserver(() => setDark(read()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['style'] });
    return () => observer.disconnect();
  }, []);
  return dark;
}

export interface EditorHostOptions {
  sessionId: string | null;
  /** The element beside the terminal the window docks into. */
  dockTarget?: HTMLElement | null;
  onDockWidthChange?(width: number): void;
  /** A file of the editor was saved. */
  onSaved?(path: string): void;
}

export function useEditorHost({ sessionId, dockTarget = null, onDockWidthChange, onSaved }: EditorHostOptions) {
  const toast = useToast();
  const show = useCallback((text: string, kind: 'info' | 'success' | 'error') => void toast.show(text, kind), [toast]);
  const io = useMemo<EditorIo>(
    () => ({
      invoke: invoke as InvokeFn,
      listen: (event, callback) => listen(event, callback),
      exec: (id, command, timeoutSecs) => (invoke as InvokeFn)<string>('ssh_exec_command', { sessionId: id, command, timeoutSecs }),
    }),
    [],
  );
  const editor = useRemoteFileEditor({ sessionId, io, show, onSaved });
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const dark = usePageIsDark();

  const openFile = useCallback(
    (entry: OpenEntry, encoding?: string) => {
      editor.openFile(entry, encoding);
      setOpen(true);
    },
    [editor],
  );

  const download = useCallback(
    async (id: string) => {
      const tab = editor.tabs.find((t) => t.id === id);
      if (!tab) return;
      // The user's Downloads folder in the window, the browser's downloads in a tab.
      let place: DownloadPlace | null = null;
      try {
        place = await localFiles.downloadPlace('downloads');
        if (!place) return;
        const local = localChildPath(place.folder, tab.fileName);
        const opId = `${Date.now()}_${Math.random().toString(16).slice(2, 10)}`;
        const watch = transferFinished(io, tab.sessionId, opId);
        try {
          await invoke('sftp_download', { sessionId: tab.sessionId, remotePath: tab.filePath, localPath: local, opId });
          await watch.done;
        } finally {
          watch.stop();
        }
        await place.deliver(local, tab.fileName);
        show(place.userFolder ? tw('已下载到 {{userFolder}}', { userFolder: place.userFolder }) : tw('已交给浏览器下载：{{fileName}}', { fileName: tab.fileName }), 'success');
      } catch (raw) {
        show(tw('下载失败: {{error}}', { error: raw instanceof Error ? raw.message : normalizeError(raw).message }), 'error');
      } finally {
        await place?.release();
      }
    },
    [editor.tabs, io, show],
  );

  // Mounted while it is open or holds a file: with the last file closed, the editors and what
  // they hold are released.
  const editorWindow = !(open || editor.tabs.length > 0) ? null : (
    <Suspense fallback={null}>
      <RemoteFileEditorWindow
        isOpen={open}
        tabs={editor.tabs}
        activeTabId={editor.activeTabId}
        dark={dark}
        onClose={() => setOpen(false)}
        onCloseAll={editor.closeAllTabs}
        onCloseTab={editor.closeTab}
        onSwitchTab={editor.switchTab}
        onSave={editor.saveFile}
        onDownload={(id) => void download(id)}
        onReload={editor.reloadFile}
        onEncodingChange={editor.changeEncoding}
        onContentChange={editor.setContent}
        entryButtonRef={button}
        dockTarget={dockTarget}
        onDockWidthChange={onDockWidthChange}
      />
    </Suspense>
  );

  const statusButton = editor.hasTabs ? (
    <button
      type="button"
      ref={button}
      className={`fm-editor-button ${editor.hasUnsavedChanges ? 'dirty' : ''}`}
      title={tw('打开文件编辑器')}
      data-testid="fm-editor-button"
      onClick={() => setOpen(true)}
    >
      <FileText size={12} /> {tw('{{count}} 个文件', { count: editor.tabs.length })}{editor.hasUnsavedChanges && <span className="rfe-dirty"> ●</span>}
    </button>
  ) : null;

  return { editor, openFile, window: editorWindow, statusButton, isOpen: open, show: () => setOpen(true) };
}
