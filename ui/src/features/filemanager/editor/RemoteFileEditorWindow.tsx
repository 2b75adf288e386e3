// The editor window: a tab per file, the toolbar of the active tab, the code editor and a
// status bar. It floats over the page (moved by its tab strip, resized by its corner) or
// docks beside the terminal, sharing the width with it.

import { ChevronLeft, ChevronRight, Columns2, Download, RotateCcw, Save, Search, Undo2, X } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../../../components/Modal';
import { editorSize, encodingLabel, ENCODINGS } from './encoding';
import { EDIT_MAX_BYTES } from './editorIo';
import { FileTabEditor, type FileTabEditorHandle } from './FileTabEditor';
import { languageName } from './language';
import { isDirty, type FileEditorTab } from './useRemoteFileEditor';
import './editor.css';
import { tw } from '../../../i18n/twins';

export interface RemoteFileEditorWindowProps {
  isOpen: boolean;
  tabs: FileEditorTab[];
  activeTabId: string | null;
  dark: boolean;
  onClose(): void;
  /** Closing the window with unsaved tabs, confirmed: every tab goes. */
  onCloseAll?(): void;
  onCloseTab(id: string): void;
  onSwitchTab(id: string): void;
  onSave(id: string, content: string): Promise<void> | void;
  onDownload(id: string): void;
  onReload(id: string): void;
  onEncodingChange(id: string, encoding: string): void;
  onContentChange(id: string, text: string): void;
  entryButtonRef?: RefObject<HTMLElement | null>;
  dockTarget?: HTMLElement | null;
  onDockWidthChange?(width: number): void;
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The window's box kept inside the viewport with 12 px to spare. */
export function clampRect(r: Rect, vw: number, vh: number): Rect {
  const maxW = vw - 24;
  const maxH = vh - 24;
  const width = Math.max(Math.min(560, maxW), Math.min(r.width, maxW));
  const height = Math.max(Math.min(360, maxH), Math.min(r.height, maxH));
  const left = Math.max(12, Math.min(r.left, vw - width - 12));
  const top = Math.max(12, Math.min(r.top, vh - height - 12));
  return { left, top, width, height };
}

export function initialRect(vw: number, vh: number): Rect {
  const width = Math.min(1280, vw - 48);
  const height = Math.min(900, vh - 64);
  return clampRect({ left: (vw - width) / 2, top: (vh - height) / 2, width, height }, vw, vh);
}

/** The docked width for an area width and a ratio, leaving the terminal its share. */
export function dockedWidth(area: number, ratio: number): number {
  const min = Math.min(360, area / 2);
  const max = area - Math.min(280, area / 2);
  return Math.round(Math.max(min, Math.min(area * ratio, max)));
}

type Ask = { kind: 'tab'; id: string } | { kind: 'window'; count: number } | { kind: 'reset'; id: string } | null;

const NOT_DRAGGABLE = 'button, input, select, textarea, [role="menu"], [data-editor-tab]';

export function RemoteFileEditorWindow(props: RemoteFileEditorWindowProps) {
  const { isOpen, tabs, activeTabId, dark, dockTarget, onDockWidthChange } = props;
  const { t } = useTranslation();
  const active = tabs.find((tab) => tab.id === activeTabId) ?? null;
  const [rect, setRect] = useState<Rect>(() => initialRect(window.innerWidth, window.innerHeight));
  const [docked, setDocked] = useState(false);
  const [ratio, setRatio] = useState(0.5);
  const [areaWidth, setAreaWidth] = useState(0);
  const [ask, setAsk] = useState<Ask>(null);
  const [encodingMenu, setEncodingMenu] = useState(false);
  const [closing, setClosing] = useState(false);
  const editor = useRef<FileTabEditorHandle>(null);
  const root = useRef<HTMLDivElement>(null);
  const strip = useRef<HTMLDivElement>(null);
  const [overflow, setOverflow] = useState(false);
  const isDocked = docked && !!dockTarget;

  useEffect(() => {
    const onResize = () => setRect((r) => clampRect(r, window.innerWidth, window.innerHeight));
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  // The docked width follows the terminal area's size.
  useLayoutEffect(() => {
    if (!isDocked || !dockTarget) return;
    const measure = () => setAreaWidth(dockTarget.getBoundingClientRect().width);
    measure();
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    observer?.observe(dockTarget);
    return () => observer?.disconnect();
  }, [isDocked, dockTarget]);
  const dockWidth = isDocked && areaWidth > 0 ? dockedWidth(areaWidth, ratio) : 0;
  const shownWidth = isOpen && tabs.length > 0 ? dockWidth : 0;
  useEffect(() => onDockWidthChange?.(shownWidth), [shownWidth, onDockWidthChange]);

  useLayoutEffect(() => {
    const el = strip.current;
    if (el) setOverflow(el.scrollWidth > el.clientWidth + 1);
  }, [tabs.length, rect.width, dockWidth, isOpen]);

  const save = useCallback(() => {
    if (!active || !isDirty(active) || active.saving || active.loading) return;
    void Promise.resolve(props.onSave(active.id, active.content)).catch(() => {});
  }, [active, props]);

  const closeTab = (id: string) => {
    const tab = tabs.find((x) => x.id === id);
    if (tab && isDirty(tab)) setAsk({ kind: 'tab', id });
    else props.onCloseTab(id);
  };

  const closeWindow = useCallback(() => {
    const dirty = tabs.filter(isDirty).length;
    if (dirty > 0) {
      setAsk({ kind: 'window', count: dirty });
      return;
    }
    const target = props.entryButtonRef?.current;
    if (!target || isDocked) {
      props.onClose();
      return;
    }
    setClosing(true);
    setTimeout(() => {
      setClosing(false);
      props.onClose();
    }, 300);
  }, [tabs, props, isDocked]);

  const onKeyDown = (event: React.KeyboardEvent) => {
    const mod = event.ctrlKey || event.metaKey;
    const key = event.key.toLowerCase();
    if (mod && key === 's') {
      event.preventDefault();
      save();
    } else if (mod && key === 'f') {
      event.preventDefault();
      editor.current?.openSearch(false);
    } else if (mod && key === 'h') {
      event.preventDefault();
      editor.current?.openSearch(true);
    } else if (mod && key === 'w') {
      event.preventDefault();
      if (active) closeTab(active.id);
    } else if (event.ctrlKey && event.key === 'Tab' && tabs.length > 0) {
      event.preventDefault();
      const at = tabs.findIndex((x) => x.id === activeTabId);
      const next = (at + (event.shiftKey ? -1 : 1) + tabs.length) % tabs.length;
      props.onSwitchTab(tabs[next].id);
    } else if (event.key === 'Escape' && !ask) {
      if (root.current?.querySelector('.cm-panel.cm-search')?.contains(event.target as Node)) return;
      if (!tabs.some(isDirty)) closeWindow();
    }
  };

  // Moving by the tab strip; a release near the terminal area's right edge docks.
  const startMove = (event: ReactPointerEvent) => {
    if (event.button !== 0 || (event.target as HTMLElement).closest(NOT_DRAGGABLE)) return;
    const startX = event.clientX;
    const startY = event.clientY;
    const from = rect;
    let moving = false;
    const move = (e: PointerEvent) => {
      const dx = e.clientX - startX;
      const dy = e.clientY - startY;
      if (!moving && Math.abs(dx) + Math.abs(dy) < 4) return;
      if (!moving && isDocked) setDocked(false);
      moving = true;
      setRect(clampRect({ ...from, left: from.left + dx, top: from.top + dy }, window.innerWidth, window.innerHeight));
    };
    const up = (e: PointerEvent) => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      const area = dockTarget?.getBoundingClientRect();
      if (moving && area && Math.abs(e.clientX - area.right) <= 40 && e.clientY >= area.top && e.clientY <= area.bottom) setDocked(true);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const startResize = (event: ReactPointerEvent) => {
    event.preventDefault();
    event.stopPropagation();
    const startX = event.clientX;
    const startY = event.clientY;
    const from = rect;
    const move = (e: PointerEvent) => {
      const width = Math.min(from.width + e.clientX - startX, window.innerWidth - 12 - from.left);
      const height = Math.min(from.height + e.clientY - startY, window.innerHeight - 12 - from.top);
      setRect(clampRect({ ...from, width, height }, window.innerWidth, window.innerHeight));
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const startDockResize = (event: ReactPointerEvent) => {
    if (!dockTarget) return;
    event.preventDefault();
    const area = dockTarget.getBoundingClientRect();
    const move = (e: PointerEvent) => setRatio(Math.max(0.05, Math.min(0.95, (area.right - e.clientX) / area.width)));
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const counts = useMemo(() => {
    const text = active?.content ?? '';
    let lines = 1;
    for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) lines++;
    return { lines, chars: text.length };
  }, [active?.content]);

  if (!isOpen || tabs.length === 0) return null;

  const tooLarge = !!active && (active.fileSize > EDIT_MAX_BYTES || active.truncated);
  const busy = !!active && (active.loading || active.saving);
  const style = isDocked
    ? { width: dockWidth }
    : closing && props.entryButtonRef?.current
      ? flyTo(props.entryButtonRef.current.getBoundingClientRect())
      : { left: rect.left, top: rect.top, width: rect.width, height: rect.height };

  const body = (
    <div
      ref={root}
      className={`rfe ${isDocked ? 'rfe-docked' : 'rfe-floating'} ${closing ? 'rfe-closing' : ''} ${dark ? 'rfe-dark' : 'rfe-light'}`}
      style={style}
      role="dialog"
      aria-label={active?.fileName}
      data-testid="remote-file-editor"
      tabIndex={-1}
      onKeyDown={onKeyDown}
    >
      {isDocked && <div className="rfe-dock-handle" onPointerDown={startDockResize} />}
      <div className="rfe-strip" onPointerDown={startMove} title={tw('拖拽移动编辑器；拖到终端区域右边缘可平铺')}>
        {overflow && (
          <button type="button" className="rfe-scroll" onClick={() => strip.current?.scrollBy({ left: -200, behavior: 'smooth' })}>
            <ChevronLeft size={14} />
          </button>
        )}
        <div className="rfe-tabs" ref={strip}>
          {tabs.map((tab) => (
            <div
              key={tab.id}
              data-editor-tab
              data-testid="editor-tab"
              className={`rfe-tab ${tab.id === activeTabId ? 'active' : ''}`}
              title={tab.filePath}
              onClick={() => props.onSwitchTab(tab.id)}
            >
              <span className="rfe-tab-name">{tab.fileName}</span>
              {isDirty(tab) && <span className="rfe-dirty" data-testid="editor-dirty">●</span>}
              <button type="button" className="rfe-tab-close" aria-label={t('fileManager.editor.closeTab')} onClick={(e) => (e.stopPropagation(), closeTab(tab.id))}>
                <X size={12} />
              </button>
            </div>
          ))}
        </div>
        {overflow && (
          <button type="button" className="rfe-scroll" onClick={() => strip.current?.scrollBy({ left: 200, behavior: 'smooth' })}>
            <ChevronRight size={14} />
          </button>
        )}
        <span className="rfe-strip-gap" />
        <button
          type="button"
          className={`rfe-icon ${isDocked ? 'on' : ''}`}
          title={isDocked ? tw('退出平铺') : tw('与终端平铺')}
          disabled={!dockTarget}
          data-testid="editor-dock"
          onClick={() => setDocked((d) => !d)}
        >
          <Columns2 size={14} />
        </button>
        <button type="button" className="rfe-icon" aria-label={t('common.close', '关闭')} data-testid="editor-close" onClick={closeWindow}>
          <X size={14} />
        </button>
      </div>
      {active && (
        <div className="rfe-toolbar">
          <div className="rfe-file">
            <strong>{active.fileName}</strong>
            <span className="rfe-path">{active.filePath}</span>
          </div>
          <button type="button" title={t('fileManager.editor.searchTooltip')} onClick={() => editor.current?.openSearch(false)} disabled={tooLarge || !!active.loadError}>
            <Search size={13} /> {t('fileManager.editor.search')}
          </button>
          <span className="rfe-menu-anchor">
            <button type="button" title={t('fileManager.editor.switchEncoding')} disabled={busy} data-testid="editor-encoding" onClick={() => setEncodingMenu((o) => !o)}>
              {encodingLabel(active.encoding)}
            </button>
            {encodingMenu && (
              <div className="rfe-menu" role="menu">
                <div className="rfe-menu-head">{t('fileManager.editor.encodingFormat')}</div>
                {ENCODINGS.map((e) => (
                  <button
                    type="button"
                    role="menuitem"
                    key={e.value}
                    className={e.value === active.encoding ? 'on' : ''}
                    onClick={() => {
                      setEncodingMenu(false);
                      if (e.value !== active.encoding) props.onEncodingChange(active.id, e.value);
                    }}
                  >
                    {e.label}
                  </button>
                ))}
              </div>
            )}
          </span>
          <button type="button" disabled={busy} onClick={() => props.onReload(active.id)} title={t('fileManager.editor.reloadFile')}>
            <RotateCcw size={13} /> {t('fileManager.editor.reloadFile')}
          </button>
          <button type="button" onClick={() => props.onDownload(active.id)} title={t('fileManager.editor.downloadFile')}>
            <Download size={13} /> {t('fileManager.editor.downloadFile')}
          </button>
          {isDirty(active) && (
            <button type="button" onClick={() => setAsk({ kind: 'reset', id: active.id })}>
              <Undo2 size={13} /> {t('fileManager.editor.reset')}
            </button>
          )}
          <button type="button" className="rfe-save" data-testid="editor-save" disabled={!isDirty(active) || active.saving} onClick={save}>
            <Save size={13} /> {active.saving ? t('fileManager.editor.saving') : t('fileManager.editor.save')}
          </button>
        </div>
      )}
      <div className="rfe-body">
        {active?.loading ? (
          <div className="rfe-notice" data-testid="editor-loading">{t('fileManager.editor.loading')}</div>
        ) : active?.loadError ? (
          <div className="rfe-notice" data-testid="editor-load-error">
            <strong>{t('fileManager.editor.loadFailed')}</strong>
            <p>{active.loadError}</p>
            <button type="button" onClick={() => props.onReload(active.id)}>{t('fileManager.editor.reload')}</button>
          </div>
        ) : active && tooLarge ? (
          <div className="rfe-notice" data-testid="editor-too-large">
            <strong>{t('fileManager.editor.fileTooLargeTitle')}</strong>
            <p>{t('fileManager.editor.fileTooLargeDesc', { maxSize: '3.00 MB' })}</p>
            <p>
              {t('fileManager.editor.currentFileSize')}: {active.truncated && active.fileSize <= EDIT_MAX_BYTES ? '> 5.00 MB' : editorSize(active.fileSize)}
            </p>
            <button type="button" onClick={() => props.onDownload(active.id)}>{t('fileManager.editor.downloadToEdit')}</button>
          </div>
        ) : active ? (
          <FileTabEditor
            ref={editor}
            tabId={active.id}
            fileName={active.fileName}
            content={active.content}
            dark={dark}
            openTabIds={tabs.map((x) => x.id)}
            onChange={props.onContentChange}
          />
        ) : null}
      </div>
      <div className="rfe-status">
        <span><kbd>Ctrl+S</kbd> {t('fileManager.editor.save')}</span>
        <span><kbd>Ctrl+F</kbd> {t('fileManager.editor.search')}</span>
        <span><kbd>Ctrl+W</kbd> {t('fileManager.editor.closeTab')}</span>
        <span className="rfe-status-gap" />
        {active && (
          <>
            <span data-testid="editor-lines">{counts.lines} {t('fileManager.editor.lines')}</span>
            <span>{counts.chars.toLocaleString('en-US')} {t('fileManager.editor.chars')}</span>
            <span data-testid="editor-encoding-label">{encodingLabel(active.encoding)}</span>
            <span>{languageName(active.fileName)}</span>
          </>
        )}
        <span>{tabs.length} {t('fileManager.editor.tabsCount')}</span>
      </div>
      {!isDocked && <div className="rfe-grip" onPointerDown={startResize} />}
      {ask?.kind === 'tab' && (
        <ConfirmDialog
          layer={20}
          title={t('fileManager.editor.unsavedChanges')}
          message={t('fileManager.editor.unsavedChangesDesc')}
          confirmLabel={t('fileManager.editor.closeBtn')}
          cancelLabel={t('fileManager.editor.continueEditing')}
          danger
          onConfirm={() => (props.onCloseTab(ask.id), setAsk(null))}
          onCancel={() => setAsk(null)}
        />
      )}
      {ask?.kind === 'window' && (
        <ConfirmDialog
          layer={20}
          title={t('fileManager.editor.unsavedChanges')}
          message={t('fileManager.editor.multiUnsavedDesc', { count: ask.count })}
          confirmLabel={t('fileManager.editor.closeAll')}
          cancelLabel={t('common.cancel', '取消')}
          danger
          onConfirm={() => (setAsk(null), props.onCloseAll?.(), props.onClose())}
          onCancel={() => setAsk(null)}
        />
      )}
      {ask?.kind === 'reset' && (
        <ConfirmDialog
          layer={20}
          title={t('fileManager.editor.discardChanges')}
          message={t('fileManager.editor.discardChangesDesc')}
          confirmLabel={t('fileManager.editor.discardBtn')}
          cancelLabel={t('common.cancel', '取消')}
          danger
          onConfirm={() => {
            const tab = tabs.find((x) => x.id === ask.id);
            if (tab) props.onContentChange(tab.id, tab.originalContent);
            setAsk(null);
          }}
          onCancel={() => setAsk(null)}
        />
      )}
    </div>
  );
  return isDocked && dockTarget ? createPortal(body, dockTarget) : createPortal(body, document.body);
}

function flyTo(to: DOMRect) {
  return {
    left: to.left,
    top: to.top,
    width: Math.max(to.width, 40),
    height: Math.max(to.height, 20),
    opacity: 0,
    transition: 'all 300ms ease-in',
  } as const;
}
