// The one quoting of a text for a POSIX shell on the page's side: every command line the
// page builds for a server is fixed text, checked numbers and this function's output.
import i18n from '../i18n';

/** A text that no shell word can carry: nothing is run. */
export class ShellTextError extends Error {}

/**
 * A value between single quotes; each single quote inside becomes '\''. Everything else
 * (blanks, "$", backquotes, backslashes, line breaks) stands as it is. A value holding a
 * NUL is refused: the command line would end there.
 */
export function shellQuote(value: string): string {
  if (value.includes('\0')) {
    throw new ShellTextError(i18n.t('errors.nulInShellText', { defaultValue: '命令参数包含 NUL 字符' }));
  }
  return `'${value.replace(/'/g, "'\\''")}'`;
}
