// How an edited text file ends its lines and whether it starts with a byte-order mark, so
// that a save writes back what was read.

export type EolStyle = 'none' | 'lf' | 'crlf' | 'mixed';

export function detectEol(text: string): EolStyle {
  if (!text.includes('\n') && !text.includes('\r')) return 'none';
  let crlf = 0;
  let lf = 0;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) {
    if (i > 0 && text.charCodeAt(i - 1) === 13) crlf++;
    else lf++;
  }
  if (crlf > 0 && lf > 0) return 'mixed';
  return crlf > 0 ? 'crlf' : 'lf';
}

/** The text without a leading U+FEFF, and whether it had one. */
export function stripBom(text: string): { text: string; hadBom: boolean } {
  return text.charCodeAt(0) === 0xfeff ? { text: text.slice(1), hadBom: true } : { text, hadBom: false };
}

/** Every "\r\n", then every lone "\r", as "\n". */
export function normalizeEol(text: string): string {
  return text.replace(/\r\n/g, '\n').replace(/\r/g, '\n');
}

/** The edited text as it goes back: "\n" as CRLF for a CRLF file, the mark restored. */
export function restoreFormat(text: string, eol: EolStyle, hadBom: boolean): string {
  const body = eol === 'crlf' ? normalizeEol(text).replace(/\n/g, '\r\n') : text;
  return hadBom ? `\ufeff${body}` : body;
}
