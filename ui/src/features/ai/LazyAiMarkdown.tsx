// The assistant's Markdown view, loaded with its first answer rather than with the page; until
// the Markdown libraries are in, the text shows as it is.
import { lazy, Suspense, type ComponentProps } from 'react';

const Markdown = lazy(() => import('./AiMarkdown').then((m) => ({ default: m.AiMarkdown })));

export function AiMarkdown(props: ComponentProps<typeof Markdown>) {
  return (
    <Suspense fallback={<div className="whitespace-pre-wrap">{props.text}</div>}>
      <Markdown {...props} />
    </Suspense>
  );
}
