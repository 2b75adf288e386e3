import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { AiMarkdown } from './AiMarkdown';
import '../../i18n';

function draw(text: string) {
  return render(<AiMarkdown text={text} renderCode={({ lang, code }) => <pre data-lang={lang}>{code}</pre>} />).container;
}

describe('replies drawn as Markdown', () => {
  it.each([
    ['raw HTML with a handler', '<img src=x onerror="alert(1)">', '<img src=x onerror="alert(1)">'],
    ['a script tag', 'hi <script>alert(1)</script>', '<script>alert(1)</script>'],
    ['a Markdown image', '![secret](http://127.0.0.1:9/leak?d=1)', 'http://127.0.0.1:9/leak?d=1'],
  ])('%s shows as text and nothing is fetched', (_name, text, visible) => {
    const root = draw(text);
    expect(root.querySelector('img, script, iframe')).toBeNull();
    expect(root.textContent).toContain(visible);
  });

  it('only http, https and mailto links are links', () => {
    const root = draw('[a](javascript:alert(1)) [b](https://example.test/) [c](mailto:x@example.test) [d](file:///etc/passwd)');
    expect([...root.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual(['https://example.test/', 'mailto:x@example.test']);
    expect(root.textContent).toContain('a');
  });

  it('fenced blocks reach the block renderer with their language', () => {
    const root = draw('text\n\n```bash\nls -la\n```\n\n```\nplain\n```');
    expect([...root.querySelectorAll('pre')].map((p) => [p.getAttribute('data-lang'), p.textContent])).toEqual([
      ['bash', 'ls -la'],
      ['', 'plain'],
    ]);
  });
});
