// Release notes: Markdown without raw HTML, every line break kept as a line break, and links
// that open in the system's browser.
import ReactMarkdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { openExternal } from '../openExternal';

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}

/** Splits text at line ends into text and hard breaks (code keeps its own lines). */
export function hardBreaks(node: MdNode): void {
  if (!node.children) return;
  const out: MdNode[] = [];
  for (const child of node.children) {
    if (child.type === 'text' && child.value && child.value.includes('\n')) {
      child.value.split('\n').forEach((part, i) => {
        if (i > 0) out.push({ type: 'break' });
        if (part) out.push({ type: 'text', value: part });
      });
    } else {
      hardBreaks(child);
      out.push(child);
    }
  }
  node.children = out;
}

const remarkHardBreaks = () => (tree: MdNode) => hardBreaks(tree);

export function ReleaseNotes({ text, onLinkFailed }: { text: string; onLinkFailed?(url: string): void }) {
  return (
    <div className="release-notes" data-testid="release-notes">
      <ReactMarkdown
        skipHtml
        remarkPlugins={[remarkGfm, remarkHardBreaks]}
        components={{
          a: ({ href, children }) => (
            <a
              href={href}
              onClick={(event) => {
                event.preventDefault();
                void openExternal(href).then((ok) => !ok && href && onLinkFailed?.(href));
              }}
            >
              {children}
            </a>
          ),
        }}
      >
        {text}
      </ReactMarkdown>
    </div>
  );
}
