// The rich-text editor of notes (HTML content).
import Link from '@tiptap/extension-link';
import { Placeholder } from '@tiptap/extension-placeholder';
import TextAlign from '@tiptap/extension-text-align';
import { EditorContent, useEditor, type Editor } from '@tiptap/react';
import StarterKit from '@tiptap/starter-kit';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { linkTarget, safeLink } from './model';
import { openLink } from './openLink';

export interface RichTextEditorProps {
  content: string;
  onChange(html: string, text: string): void;
}

function ToolbarButton({ label, active, onClick }: { label: string; active?: boolean; onClick(): void }) {
  return (
    <button type="button" className={active ? 'on' : ''} aria-pressed={!!active} title={label} onMouseDown={(e) => e.preventDefault()} onClick={onClick}>
      {label}
    </button>
  );
}

export function RichTextEditor({ content, onChange }: RichTextEditorProps) {
  const { t } = useTranslation();
  const [linkDialog, setLinkDialog] = useState<{ url: string; text: string } | null>(null);
  // The editor is made once; its update handler must reach the latest callback.
  const changed = useRef(onChange);
  changed.current = onChange;
  const editor = useEditor({
    extensions: [
      StarterKit.configure({ link: false, heading: { levels: [1, 2, 3, 4] } }),
      Link.configure({
        openOnClick: false,
        autolink: true,
        protocols: ['http', 'https', 'mailto'],
        isAllowedUri: (url) => safeLink(url) !== null,
        HTMLAttributes: { target: '_blank', rel: 'noopener noreferrer' },
      }),
      TextAlign.configure({ types: ['heading', 'paragraph'] }),
      Placeholder.configure({ placeholder: t('notes.richPlaceholder') }),
    ],
    content,
    parseOptions: { preserveWhitespace: 'full' },
    onUpdate: ({ editor: e }) => changed.current(e.getHTML(), e.getText()),
    editorProps: {
      handleClick: (_view, _pos, event) => {
        const anchor = (event.target as HTMLElement | null)?.closest?.('a');
        if (!anchor) return false;
        event.preventDefault();
        if (event.ctrlKey || event.metaKey) void openLink(linkTarget(anchor.getAttribute('href') ?? '', anchor.textContent ?? ''));
        return true;
      },
    },
  });

  // Content changed elsewhere while the editor is not being used: take it.
  useEffect(() => {
    if (editor && !editor.isFocused && editor.getHTML() !== content) {
      editor.commands.setContent(content, { emitUpdate: false, parseOptions: { preserveWhitespace: 'full' } });
    }
  }, [content, editor]);

  if (!editor) return null;
  const chain = () => editor.chain().focus();
  const saveLink = (ed: Editor, url: string, text: string) => {
    const href = safeLink(url);
    if (!href) return;
    ed.chain().focus().extendMarkRange('link').run();
    const { from, to, empty } = ed.state.selection;
    if (text || empty) {
      ed.chain().focus().insertContentAt({ from, to }, { type: 'text', text: text || href, marks: [{ type: 'link', attrs: { href } }] }).run();
    } else ed.chain().focus().setLink({ href }).run();
  };

  return (
    <div className="notes-rich" data-testid="rich-editor">
      <div className="notes-toolbar" role="toolbar">
        <ToolbarButton label="B" active={editor.isActive('bold')} onClick={() => chain().toggleBold().run()} />
        <ToolbarButton label="I" active={editor.isActive('italic')} onClick={() => chain().toggleItalic().run()} />
        <ToolbarButton label="S" active={editor.isActive('strike')} onClick={() => chain().toggleStrike().run()} />
        <ToolbarButton label="</>" active={editor.isActive('code')} onClick={() => chain().toggleCode().run()} />
        {([1, 2, 3, 4] as const).map((level) => (
          <ToolbarButton key={level} label={`H${level}`} active={editor.isActive('heading', { level })} onClick={() => chain().toggleHeading({ level }).run()} />
        ))}
        {(['left', 'center', 'right'] as const).map((align) => (
          <ToolbarButton key={align} label={align[0].toUpperCase()} active={editor.isActive({ textAlign: align })} onClick={() => chain().setTextAlign(align).run()} />
        ))}
        <ToolbarButton label="•" active={editor.isActive('bulletList')} onClick={() => chain().toggleBulletList().run()} />
        <ToolbarButton label="1." active={editor.isActive('orderedList')} onClick={() => chain().toggleOrderedList().run()} />
        <ToolbarButton label="❝" active={editor.isActive('blockquote')} onClick={() => chain().toggleBlockquote().run()} />
        <ToolbarButton label="↶" onClick={() => chain().undo().run()} />
        <ToolbarButton label="↷" onClick={() => chain().redo().run()} />
        <ToolbarButton
          label="🔗"
          active={editor.isActive('link')}
          onClick={() => {
            const { from, to } = editor.state.selection;
            setLinkDialog({ url: (editor.getAttributes('link').href as string) ?? '', text: editor.state.doc.textBetween(from, to) });
          }}
        />
      </div>
      <EditorContent editor={editor} className="notes-rich-content" />
      {linkDialog ? (
        <div className="hf-overlay" role="presentation" onClick={() => setLinkDialog(null)}>
          <div className="hf-dialog notes-link" role="dialog" aria-label={t('notes.linkUrl')} onClick={(e) => e.stopPropagation()}>
            <div className="hf-body">
              <label className="hf-field">
                <span>{t('notes.linkUrl')}</span>
                <input autoFocus value={linkDialog.url} onChange={(e) => setLinkDialog({ ...linkDialog, url: e.target.value })} />
              </label>
              <label className="hf-field">
                <span>{t('notes.linkText')}</span>
                <input placeholder={t('notes.enterLinkText')} value={linkDialog.text} onChange={(e) => setLinkDialog({ ...linkDialog, text: e.target.value })} />
              </label>
            </div>
            <footer className="hf-foot">
              <button
                type="button"
                onClick={() => {
                  editor.chain().focus().extendMarkRange('link').unsetLink().run();
                  setLinkDialog(null);
                }}
              >
                {t('notes.removeLink')}
              </button>
              <span className="hf-spacer" />
              <button
                type="button"
                className="hf-primary"
                disabled={!safeLink(linkDialog.url)}
                onClick={() => {
                  saveLink(editor, linkDialog.url, linkDialog.text);
                  setLinkDialog(null);
                }}
              >
                OK
              </button>
            </footer>
          </div>
        </div>
      ) : null}
    </div>
  );
}
