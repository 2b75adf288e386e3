// The editor tabs of one file manager: opening, reading, re-reading in another encoding,
// saving and closing. Each tab keeps the session it was opened from.

import { useCallback, useMemo, useRef, useState } from 'react';
import i18n from '../../../i18n';
import { toFriendlyError } from '../../file-transfers/friendlyError';
import { normalizeError } from '../../file-transfers/sftpPort';
import { decodeFile, type DecodedFile } from './encoding';
import { EDIT_MAX_BYTES, readRemoteFile, saveRemoteFile, type EditorIo } from './editorIo';
import type { EolStyle } from '../textFormat';
import './texts';

export interface FileEditorTab {
  id: string;
  fileName: string;
  filePath: string;
  sessionId: string;
  fileSize: number;
  content: string;
  originalContent: string;
  hadBom: boolean;
  /** The mark is raw UTF-8 bytes in front of the file (not a character of its encoding). */
  rawBom: boolean;
  eol: EolStyle;
  encoding: string;
  loading: boolean;
  saving: boolean;
  loadError: string | null;
  /** The read stopped at its limit: the text is not shown and cannot be saved back. */
  truncated: boolean;
  mode: 'edit';
}

export interface OpenEntry {
  name: string;
  path: string;
  size?: number | null;
}

export type ShowFn = (text: string, kind: 'info' | 'success' | 'error') => void;

export function isDirty(tab: FileEditorTab): boolean {
  return tab.content !== tab.originalContent;
}

export function newTabId(): string {
  return `tab-${Date.now()}-${Math.random().toString(36).slice(2, 11)}`;
}

/** The tab that becomes active when `closedIndex` goes away from `remaining`. */
export function nextActiveAfterClose(remaining: FileEditorTab[], closedIndex: number): string | null {
  if (remaining.length === 0) return null;
  return remaining[Math.min(closedIndex, remaining.length - 1)].id;
}

async function readAndDecode(io: EditorIo, tab: Pick<FileEditorTab, 'sessionId' | 'filePath'>, encoding: string) {
  const { bytes, truncated } = await readRemoteFile(io, tab.sessionId, tab.filePath);
  if (truncated) return { truncated, decoded: null as DecodedFile | null };
  return { truncated, decoded: decodeFile(bytes, encoding) };
}

export interface RemoteFileEditorOptions {
  sessionId: string | null;
  io: EditorIo;
  show: ShowFn;
  /** A file was written back (its listing, size and time, changed). */
  onSaved?(path: string): void;
}

export function useRemoteFileEditor({ sessionId, io, show, onSaved }: RemoteFileEditorOptions) {
  const savedRef = useRef(onSaved);
  savedRef.current = onSaved;
  const [tabs, setTabs] = useState<FileEditorTab[]>([]);
  const [activeTabId, setActiveTabId] = useState<string | null>(null);
  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  const patch = useCallback((id: string, change: Partial<FileEditorTab>) => {
    setTabs((list) => list.map((t) => (t.id === id ? { ...t, ...change } : t)));
  }, []);

  const load = useCallback(
    async (id: string, tab: Pick<FileEditorTab, 'sessionId' | 'filePath'>, encoding: string) => {
      try {
        const { decoded } = await readAndDecode(io, tab, encoding);
        if (!decoded) {
          patch(id, { loading: false, truncated: true, content: '', originalContent: '' });
          return;
        }
        patch(id, {
          loading: false,
          truncated: false,
          content: decoded.text,
          originalContent: decoded.text,
          hadBom: decoded.hadBom,
          rawBom: decoded.rawBom,
          eol: decoded.eol,
        });
        if (decoded.warning) show(decoded.warning, 'info');
      } catch (raw) {
        const message = raw instanceof Error ? raw.message : normalizeError(raw).message;
        console.warn('[editor] read failed', message);
        patch(id, { loading: false, loadError: message });
      }
    },
    [io, patch, show],
  );

  const openFile = useCallback(
    (entry: OpenEntry, encoding = 'utf-8') => {
      if (!sessionId) return;
      const existing = tabsRef.current.find((t) => t.filePath === entry.path && t.sessionId === sessionId);
      if (existing) {
        setActiveTabId(existing.id);
        return;
      }
      const tab: FileEditorTab = {
        id: newTabId(),
        fileName: entry.name,
        filePath: entry.path,
        sessionId,
        fileSize: entry.size ?? 0,
        content: '',
        originalContent: '',
        hadBom: false,
        rawBom: false,
        eol: 'none',
        encoding,
        // A file known to be over the limit shows the too-large notice without being read.
        loading: (entry.size ?? 0) <= EDIT_MAX_BYTES,
        saving: false,
        loadError: null,
        truncated: false,
        mode: 'edit',
      };
      tabsRef.current = [...tabsRef.current, tab];
      setTabs((list) => [...list, tab]);
      setActiveTabId(tab.id);
      if (tab.loading) void load(tab.id, tab, encoding);
    },
    [sessionId, load],
  );

  const reread = useCallback(
    (id: string, encoding?: string) => {
      const tab = tabsRef.current.find((t) => t.id === id);
      if (!tab) return;
      const next = encoding ?? tab.encoding;
      if (tab.fileSize > EDIT_MAX_BYTES) {
        patch(id, { encoding: next });
        return;
      }
      patch(id, { loading: true, loadError: null, encoding: next });
      void load(id, tab, next);
    },
    [load, patch],
  );
  const reloadFile = useCallback((id: string) => reread(id), [reread]);
  const changeEncoding = useCallback((id: string, encoding: string) => reread(id, encoding), [reread]);

  const saveFile = useCallback(
    async (id: string, text: string) => {
      const tab = tabsRef.current.find((t) => t.id === id);
      if (!tab) return;
      if (!tab.sessionId) {
        show(`${i18n.t('fileManager.messages.remoteCommandFailed', { code: 'NO_SESSION' })}`, 'error');
        return;
      }
      // Nothing but a fully read text is ever written back.
      if (tab.truncated || tab.loading || tab.loadError || tab.fileSize > EDIT_MAX_BYTES) return;
      patch(id, { saving: true });
      try {
        await saveRemoteFile(io, tab.sessionId, tab.filePath, text, tab);
        patch(id, { saving: false, originalContent: text });
        show(i18n.t('fileManager.messages.saveSuccess'), 'success');
        savedRef.current?.(tab.filePath);
      } catch (raw) {
        const message = raw instanceof Error ? raw.message : normalizeError(raw).message;
        console.warn('[editor] save failed', message);
        patch(id, { saving: false });
        show(i18n.t('fileManager.messages.saveFailed', { error: toFriendlyError(message) }), 'error');
        throw raw instanceof Error ? raw : new Error(message);
      }
    },
    [io, patch, show],
  );

  const setContent = useCallback((id: string, content: string) => patch(id, { content }), [patch]);

  const closeTab = useCallback((id: string) => {
    const list = tabsRef.current;
    const index = list.findIndex((t) => t.id === id);
    if (index < 0) return;
    const remaining = list.filter((t) => t.id !== id);
    tabsRef.current = remaining;
    setTabs(remaining);
    setActiveTabId((active) => (active === id ? nextActiveAfterClose(remaining, index) : active));
  }, []);
  const closeAllTabs = useCallback(() => {
    tabsRef.current = [];
    setTabs([]);
    setActiveTabId(null);
  }, []);

  return useMemo(
    () => ({
      tabs,
      activeTabId,
      hasTabs: tabs.length > 0,
      hasUnsavedChanges: tabs.some(isDirty),
      openFile,
      closeTab,
      closeAllTabs,
      switchTab: setActiveTabId,
      saveFile,
      reloadFile,
      changeEncoding,
      setContent,
    }),
    [tabs, activeTabId, openFile, closeTab, closeAllTabs, saveFile, reloadFile, changeEncoding, setContent],
  );
}

export type RemoteFileEditor = ReturnType<typeof useRemoteFileEditor>;
