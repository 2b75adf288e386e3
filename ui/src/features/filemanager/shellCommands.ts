// Shell texts the file manager sends to the server. Every value is single-quoted; a name a
// server listed can never become an option: archive entries go as "./name" and every rm,
// cp and mv ends its options with "--".

import { shellQuote } from '../../lib/shellQuote';

export { shellQuote };

/** An entry of the current folder as an archive tool's operand. */
export function archiveEntryArg(name: string): string {
  return shellQuote(name.startsWith('/') ? name : `./${name}`);
}

export function archiveEntryArgs(names: readonly string[]): string {
  return names.map(archiveEntryArg).join(' ');
}

const quoteAll = (paths: readonly string[]) => paths.map(shellQuote).join(' ');

export function rmCommand(paths: readonly string[], recursive = true): string {
  return `rm ${recursive ? '-rf' : '-f'} -- ${quoteAll(paths)}`;
}

/** A copy on the server, falling back from `cp -a` to `cp -R` and `cp -r`; 127 without cp. */
export function cpCommand(from: string, to: string): string {
  const args = `-- ${shellQuote(from)} ${shellQuote(to)}`;
  return `if command -v cp >/dev/null 2>&1; then cp -a ${args} 2>/dev/null || cp -R ${args} 2>/dev/null || cp -r ${args}; else echo "缺少依赖: cp"; exit 127; fi`;
}

/** A move on the server; 127 without mv. */
export function mvCommand(from: string, to: string): string {
  return `if command -v mv >/dev/null 2>&1; then mv -- ${shellQuote(from)} ${shellQuote(to)}; else echo "缺少依赖: mv"; exit 127; fi`;
}

/** The navigation's directory check: "cd" and the quoted path. */
export function cdCommand(path: string): string {
  return `cd ${shellQuote(path)}`;
}

/** The shell listing used when the server refuses SFTP listing. */
export function lsCommand(path: string): string {
  return `LC_ALL=C ls -la ${shellQuote(path)} 2>&1`;
}

/** A name beside `dest` for the new copy while it is written. */
export function tempBeside(dest: string, token: string): string {
  const at = dest.lastIndexOf('/');
  const dir = at <= 0 ? '' : dest.slice(0, at);
  const safe = token.replace(/[^A-Za-z0-9_-]/g, '').slice(0, 32) || 'tmp';
  return `${dir}/.marvolt_tmp_${safe}_${dest.slice(at + 1)}`.slice(0, 4096);
}

/**
 * Copies or moves `from` onto an existing `dest` without losing it on failure: the new copy
 * is made at a temporary name beside `dest` and only then replaces it; a failure removes the
 * temporary (or, for a move, puts the source back) and leaves `dest` as it was.
 */
export function overwriteScript(mode: 'copy' | 'cut', from: string, dest: string, token: string): string {
  const tmp = shellQuote(tempBeside(dest, token));
  const src = shellQuote(from);
  const dst = shellQuote(dest);
  const stage =
    mode === 'copy'
      ? `cp -a -- ${src} ${tmp} || { rm -rf -- ${tmp}; exit 1; }`
      : `mv -- ${src} ${tmp} || exit 1`;
  const undo = mode === 'copy' ? `rm -rf -- ${tmp}` : `mv -- ${tmp} ${src}`;
  return [
    stage,
    // A file replaces the old one in one rename; a folder needs the old one gone first.
    `if [ -d ${dst} ] && [ ! -L ${dst} ]; then rm -rf -- ${dst} || { ${undo}; exit 1; }; fi`,
    `mv -f -- ${tmp} ${dst} || { ${undo}; exit 1; }`,
  ].join('\n');
}
