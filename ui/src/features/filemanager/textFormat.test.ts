import { describe, expect, it } from 'vitest';
import { detectEol, normalizeEol, restoreFormat, stripBom } from './textFormat';

describe('line ends and byte-order mark', () => {
  it.each([
    ['', 'none'],
    ['one line', 'none'],
    ['a\nb\n', 'lf'],
    ['a\r\nb\r\n', 'crlf'],
    ['a\r\nb\n', 'mixed'],
    ['a\rb\r', 'lf'],
    ['\n\r\n', 'mixed'],
  ] as const)('%j is %s', (text, style) => expect(detectEol(text)).toBe(style));

  it('shows a CRLF file with a mark as plain lines and saves it back byte for byte', () => {
    const read = '\ufeff第一行\r\n第二行\r\n';
    const { text, hadBom } = stripBom(read);
    const eol = detectEol(text);
    const shown = normalizeEol(text);
    expect([hadBom, eol, shown]).toEqual([true, 'crlf', '第一行\n第二行\n']);
    expect(restoreFormat(shown, eol, hadBom)).toBe(read);
  });

  it('leaves a text without mark or CRLF as edited', () => {
    expect(stripBom('x')).toEqual({ text: 'x', hadBom: false });
    expect(restoreFormat('a\nb', 'lf', false)).toBe('a\nb');
    expect(normalizeEol('a\rb\r\nc')).toBe('a\nb\nc');
  });
});
