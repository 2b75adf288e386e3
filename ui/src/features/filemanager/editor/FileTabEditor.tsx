// The code editor of the active tab. One editor view serves every tab; a tab's full state
// (selection, undo history, folds) and scroll position are kept while another tab is shown
// and come back with it when its text is still the same.

import { closeBrackets, closeBracketsKeymap } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import {
  bracketMatching,
  defaultHighlightStyle,
  foldGutter,
  foldKeymap,
  indentOnInput,
  syntaxHighlighting,
} from '@codemirror/language';
import { lintKeymap } from '@codemirror/lint';
import { highlightSelectionMatches, openSearchPanel, search, searchKeymap } from '@codemirror/search';
import { Compartment, EditorState, type Extension } from '@codemirror/state';
import { oneDark } from '@codemirror/theme-one-dark';
import {
  drawSelection,
  dropCursor,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
  rectangularSelection,
} from '@codemirror/view';
import { indentationMarkers } from '@replit/codemirror-indentation-markers';
import { forwardRef, useEffect, useImperativeHandle, useRef } from 'react';
import i18n from '../../../i18n';
import { languageExtension, languageOf } from './language';

export interface FileTabEditorHandle {
  openSearch(replace: boolean): void;
  focus(): void;
}

interface Props {
  tabId: string;
  fileName: string;
  content: string;
  dark: boolean;
  openTabIds: string[];
  onChange(tabId: string, text: string): void;
}

function searchPhrases(): Record<string, string> {
  const t = (key: string) => i18n.t(`fileManager.editor.${key}`);
  return {
    Find: t('searchPanel.find'),
    Replace: t('searchPanel.replace'),
    next: t('searchPanel.next'),
    previous: t('searchPanel.previous'),
    all: t('searchPanel.replaceAll'),
    'match case': t('searchPanel.matchCase'),
    'by word': t('searchPanel.wholeWord'),
    regexp: t('searchPanel.useRegex'),
    replace: t('searchPanel.replaceBtn'),
    'replace all': t('searchPanel.replaceAll'),
    close: t('searchPanel.close'),
    'Go to line': t('goToLine'),
    go: t('go'),
  };
}

function markers(): Extension {
  try {
    return indentationMarkers();
  } catch {
    return [];
  }
}

/** The editors' font and height, shared with the SQL editor. */
export const baseTheme = EditorView.theme({
  '&': { height: '100%', fontSize: '13px' },
  '.cm-scroller': { fontFamily: "'JetBrains Mono', var(--font-mono, monospace)" },
});

function extensions(fileName: string, dark: boolean, themeSlot: Compartment, phraseSlot: Compartment, onDoc: (text: string) => void): Extension[] {
  const language = languageExtension(languageOf(fileName));
  return [
    EditorView.lineWrapping,
    lineNumbers(),
    highlightActiveLineGutter(),
    highlightSpecialChars(),
    history(),
    foldGutter(),
    drawSelection(),
    dropCursor(),
    EditorState.allowMultipleSelections.of(true),
    indentOnInput(),
    syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
    bracketMatching(),
    closeBrackets(),
    rectangularSelection(),
    highlightActiveLine(),
    highlightSelectionMatches(),
    search({ top: true }),
    keymap.of([...closeBracketsKeymap, ...defaultKeymap, ...searchKeymap, ...historyKeymap, ...foldKeymap, ...lintKeymap, indentWithTab]),
    markers(),
    ...(language ? [language] : []),
    baseTheme,
    themeSlot.of(dark ? oneDark : []),
    phraseSlot.of(EditorState.phrases.of(searchPhrases())),
    EditorView.updateListener.of((update) => {
      if (update.docChanged) onDoc(update.state.doc.toString());
    }),
  ];
}

interface Kept {
  state: EditorState;
  scrollTop: number;
  scrollLeft: number;
}

export const FileTabEditor = forwardRef<FileTabEditorHandle, Props>(function FileTabEditor(
  { tabId, fileName, content, dark, openTabIds, onChange },
  ref,
) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const shown = useRef<string | null>(null);
  const kept = useRef(new Map<string, Kept>());
  const themeSlot = useRef(new Compartment());
  const phraseSlot = useRef(new Compartment());
  const changed = useRef(onChange);
  changed.current = onChange;
  const darkNow = useRef(dark);
  darkNow.current = dark;

  useImperativeHandle(ref, () => ({
    openSearch(replace: boolean) {
      const v = view.current;
      if (!v) return;
      openSearchPanel(v);
      if (replace) {
        setTimeout(() => v.dom.querySelector<HTMLInputElement>('.cm-search input[name="replace"]')?.focus(), 100);
      }
    },
    focus() {
      view.current?.focus();
    },
  }));

  const stateFor = (id: string, name: string, text: string): EditorState => {
    const saved = kept.current.get(id);
    if (saved && saved.state.doc.toString() === text) return saved.state;
    kept.current.delete(id);
    return EditorState.create({
      doc: text,
      extensions: extensions(name, darkNow.current, themeSlot.current, phraseSlot.current, (doc) => changed.current(id, doc)),
    });
  };

  useEffect(() => {
    if (!host.current) return;
    const v = new EditorView({ parent: host.current, state: stateFor(tabId, fileName, content) });
    view.current = v;
    shown.current = tabId;
    return () => {
      v.destroy();
      view.current = null;
    };
    // The view is made once; tab changes swap its state below.
  }, []);

  // Another tab: keep the leaving one's state and scroll, show the coming one's.
  useEffect(() => {
    const v = view.current;
    if (!v || shown.current === tabId) return;
    if (shown.current) kept.current.set(shown.current, { state: v.state, scrollTop: v.scrollDOM.scrollTop, scrollLeft: v.scrollDOM.scrollLeft });
    const saved = kept.current.get(tabId);
    const next = stateFor(tabId, fileName, content);
    v.setState(next);
    v.dispatch({ effects: themeSlot.current.reconfigure(darkNow.current ? oneDark : []) });
    if (saved && saved.state === next) {
      v.scrollDOM.scrollTop = saved.scrollTop;
      v.scrollDOM.scrollLeft = saved.scrollLeft;
    }
    shown.current = tabId;
  }, [tabId]);

  // Text replaced from outside (load, reload, reset): the editor follows.
  useEffect(() => {
    const v = view.current;
    if (!v || shown.current !== tabId) return;
    const current = v.state.doc.toString();
    if (current !== content) v.dispatch({ changes: { from: 0, to: current.length, insert: content } });
  }, [content, tabId]);

  useEffect(() => {
    view.current?.dispatch({ effects: themeSlot.current.reconfigure(dark ? oneDark : []) });
  }, [dark]);

  useEffect(() => {
    const refresh = () => view.current?.dispatch({ effects: phraseSlot.current.reconfigure(EditorState.phrases.of(searchPhrases())) });
    i18n.on('languageChanged', refresh);
    return () => i18n.off('languageChanged', refresh);
  }, []);

  // States of closed tabs go.
  useEffect(() => {
    for (const id of kept.current.keys()) if (!openTabIds.includes(id)) kept.current.delete(id);
  }, [openTabIds]);

  return <div className="rfe-code" ref={host} data-testid="editor-code" />;
});
