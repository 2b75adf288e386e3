// The statement editor: CodeMirror with its SQL language, the file editor's font and dark
// theme; Ctrl+Enter (Cmd+Enter) runs the statement.
import { autocompletion, completionKeymap } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { sql, MySQL, PostgreSQL, SQLite } from '@codemirror/lang-sql';
import { bracketMatching, defaultHighlightStyle, foldGutter, foldKeymap, syntaxHighlighting } from '@codemirror/language';
import { Compartment, EditorState } from '@codemirror/state';
import { oneDark } from '@codemirror/theme-one-dark';
import { EditorView, highlightActiveLine, highlightActiveLineGutter, keymap, lineNumbers } from '@codemirror/view';
import { useEffect, useRef } from 'react';
import { baseTheme } from '../filemanager/editor/FileTabEditor';
import type { SqlKind } from './model';

interface Props {
  value: string;
  kind: SqlKind | null;
  dark: boolean;
  onChange(text: string): void;
  onRun(): void;
}

function dialect(kind: SqlKind | null) {
  return sql({ dialect: kind === 'mysql' ? MySQL : kind === 'postgres' ? PostgreSQL : SQLite });
}

export function SqlEditor({ value, kind, dark, onChange, onRun }: Props) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const themeSlot = useRef(new Compartment());
  const languageSlot = useRef(new Compartment());
  const latest = useRef({ onChange, onRun });
  latest.current = { onChange, onRun };

  useEffect(() => {
    const run = () => {
      latest.current.onRun();
      return true;
    };
    const v = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: value,
        extensions: [
          lineNumbers(),
          highlightActiveLineGutter(),
          foldGutter(),
          history(),
          bracketMatching(),
          highlightActiveLine(),
          autocompletion(),
          syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
          keymap.of([{ key: 'Mod-Enter', run }, ...completionKeymap, ...defaultKeymap, ...historyKeymap, ...foldKeymap]),
          languageSlot.current.of(dialect(kind)),
          baseTheme,
          themeSlot.current.of(dark ? oneDark : []),
          EditorView.updateListener.of((update) => {
            if (update.docChanged) latest.current.onChange(update.state.doc.toString());
          }),
        ],
      }),
    });
    view.current = v;
    return () => {
      v.destroy();
      view.current = null;
    };
    // The editor is made once; later values arrive through the effects below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const v = view.current;
    if (v && v.state.doc.toString() !== value) v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: value } });
  }, [value]);
  useEffect(() => {
    view.current?.dispatch({ effects: themeSlot.current.reconfigure(dark ? oneDark : []) });
  }, [dark]);
  useEffect(() => {
    view.current?.dispatch({ effects: languageSlot.current.reconfigure(dialect(kind)) });
  }, [kind]);

  return <div className="sql-editor-host" ref={host} data-testid="sql-editor" />;
}
