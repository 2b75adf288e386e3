// A reply drawn as Markdown with tables and lists. Raw HTML is never rendered (it shows as
// text), links leave only for http, https and mailto through the system opener, and images are
// shown as text: a reply cannot make the page fetch an address.
import type { ReactNode } from 'react';
import ReactMarkdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { useTranslation } from 'react-i18next';
import { invoke } from '../../lib/bridge';
import { safeLink } from '../notes/model';
import { openExternal } from '../settings/openExternal';

export interface CodeBlockProps {
  lang: string;
  code: string;
}

function openLink(href: string): void {
  if (href.toLowerCase().startsWith('mailto:')) {
    invoke('plugin:opener|open_url', { url: href }).catch(() => {});
  } else {
    void openExternal(href);
  }
}

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}

/** Raw HTML nodes become their own text, so markup in a reply is seen, not run or dropped. */
const remarkHtmlAsText = () => (tree: MdNode) => {
  const walk = (node: MdNode) => {
    for (const child of node.children ?? []) {
      if (child.type === 'html') child.type = 'text';
      else walk(child);
    }
  };
  walk(tree);
};

export function AiMarkdown({ text, renderCode }: { text: string; renderCode(block: CodeBlockProps): ReactNode }) {
  const { t } = useTranslation();
  return (
    <div className="ai-markdown">
      <ReactMarkdown
        remarkPlugins={[remarkGfm, remarkHtmlAsText]}
        urlTransform={(url) => url}
        components={{
          a: ({ href, children }) => {
            const target = safeLink(href);
            if (!target) return <span className="ai-link-refused">{children}</span>;
            return (
              <a
                href={target}
                rel="noreferrer noopener"
                target="_blank"
                onClick={(event) => {
                  event.preventDefault();
                  openLink(target);
                }}
              >
                {children}
              </a>
            );
          },
          img: ({ alt, src }) => (
            <span className="ai-image-text" data-testid="ai-image-text">
              {t('aiAssistant.imageAsText', { alt: alt ?? '', src: typeof src === 'string' ? src : '', interpolation: { escapeValue: false } })}
            </span>
          ),
          pre: ({ children }) => <>{children}</>,
          code: ({ className, children }) => {
            const content = String(children ?? '');
            const match = /language-([\w+-]+)/.exec(className ?? '');
            const isBlock = !!match || content.includes('\n');
            if (!isBlock) return <code className="ai-inline-code">{children}</code>;
            return <>{renderCode({ lang: (match?.[1] ?? '').toLowerCase(), code: content.replace(/\n$/, '') })}</>;
          },
        }}
      >
        {text}
      </ReactMarkdown>
    </div>
  );
}
