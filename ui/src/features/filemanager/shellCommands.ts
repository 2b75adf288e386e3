// Shell texts the file manager sends to the server. Every value is single-quoted; a name a
// server listed can never become an option: archive entries go as "./name" and every rm,
// cp and mv ends its options with "--".

import { shellQuote } from '../file-transfers/remoteShell';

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

export function cpCommand(from: string, to: string): string {
  return `cp -a -- ${shellQuote(from)} ${shellQuote(to)}`;
}

export function mvCommand(from: string, to: string): string {
  return `mv -f -- ${shellQuote(from)} ${shellQuote(to)}`;
}

/** The navigation's directory check: "cd" and the quoted path. */
export function cdCommand(path: string): string {
  return `cd ${shellQuote(path)}`;
}

/** The shell listing used when the server refuses SFTP listing. */
export function lsCommand(path: string): string {
  return `LC_ALL=C ls -la ${shellQuote(path)} 2>&1`;
}
