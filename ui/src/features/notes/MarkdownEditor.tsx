// The Markdown editor of notes: a text area with a syntax toolbar and a rendered preview.
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import ReactMarkdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { MARKDOWN_ACTIONS, safeLink, wrapSelection } from './model';
import { openLink } from './openLink';

export interface MarkdownEditorProps {
  content: string;
  onChange(text: string): void;
}

export function MarkdownEditor({ content, onChange }: MarkdownEditorProps) {
  const { t } = useTranslation();
  const [preview, setPreview] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);

  const apply = (before: string, after?: string) => {
    const el = area.current;
    if (!el) return;
    const out = wrapSelection(el.value, el.selectionStart, el.selectionEnd, before, after);
    onChange(out.text);
    requestAnimationFrame(() => {
      el.focus();
      el.setSelectionRange(out.selectionStart, out.selectionEnd);
    });
  };

  return (
    <div className="notes-md" data-testid="markdown-editor">
      <div className="notes-toolbar" role="toolbar">
        {MARKDOWN_ACTIONS.map((a) => (
          <button type="button" key={a.key} title={t(`notes.md.${a.key}`, a.label)} disabled={preview} onClick={() => apply(a.before, a.after)}>
            {t(`notes.md.${a.key}`, a.label)}
          </button>
        ))}
        <span className="hf-spacer" />
        <button type="button" aria-pressed={preview} className={preview ? 'on' : ''} onClick={() => setPreview(!preview)}>
          {t('notes.preview')}
        </button>
      </div>
      {preview ? (
        <div className="notes-md-preview" data-testid="markdown-preview">
          <ReactMarkdown
            remarkPlugins={[remarkGfm]}
            urlTransform={(url) => safeLink(url) ?? (url.startsWith('#') || !/^[a-z][a-z0-9+.-]*:/i.test(url) ? url : '')}
            components={{
              a: ({ href, children }) => (
                <a
                  href={href}
                  target="_blank"
                  rel="noopener noreferrer"
                  onClick={(e) => {
                    e.preventDefault();
                    if (href) void openLink(href);
                  }}
                >
                  {children}
                </a>
              ),
            }}
          >
            {content}
          </ReactMarkdown>
        </div>
      ) : (
        <textarea
          ref={area}
          className="notes-md-area"
          aria-label={t('notes.markdownPlaceholder')}
          placeholder={t('notes.markdownPlaceholder')}
          value={content}
          onChange={(e) => onChange(e.target.value)}
        />
      )}
    </div>
  );
}
