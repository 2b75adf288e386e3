// The shell texts of the editor's reads and saves. A save never truncates the file before the
// new content is complete: the content goes to a temporary beside the file, is checked for
// its length and converted there, and only then is written over the file with `cat`, which
// keeps the file's owner and mode. Every temporary is removed whatever happens.

import { shellQuote } from '../../../lib/shellQuote';
import { iconvName, isUtf8 } from './encoding';
import { parentPath } from '../paths';

export const READ_START = '__CALVEX_FILE_B64_START__';
export const READ_END = '__CALVEX_FILE_B64_END__';

/** Prints the file as base64 between the two markers (`base64 -w0` where it exists). */
export function readScript(path: string): string {
  const q = shellQuote(path);
  return [
    `printf '%s\\n' ${READ_START}`,
    `if printf x | base64 -w0 >/dev/null 2>&1; then cat ${q} | base64 -w0; else cat ${q} | base64; fi || exit 1`,
    `printf '\\n%s\\n' ${READ_END}`,
  ].join('\n');
}

/**
 * The base64 text between the last start marker and the last end marker after it; without
 * markers, the whole output. A start marker with no end after it is output cut short, and
 * fails rather than showing a part of the file as if it were all of it.
 */
export function readOutputBase64(output: string): string {
  const end = output.lastIndexOf(READ_END);
  const start = end >= 0 ? output.lastIndexOf(READ_START, end) : -1;
  if (start < 0 && output.lastIndexOf(READ_START) >= 0) throw new Error('The file was read only in part (its output ended early).');
  const inner = start >= 0 ? output.slice(start + READ_START.length, end) : output;
  return inner.replace(/\s+/g, '');
}

export interface SaveTemps {
  /** The new content as UTF-8, as uploaded or decoded. */
  upload: string;
  /** The content in the file's own encoding. */
  converted: string;
  /** The base64 text the shell-only path appends to. */
  base64: string;
}

/** Temporary names in the file's own folder (same file system, same quota), from a plain token. */
export function saveTemps(target: string, token: string): SaveTemps {
  const dir = parentPath(target);
  const safe = token.replace(/[^A-Za-z0-9_-]/g, '').slice(0, 32) || 'tmp';
  const base = `${dir === '/' ? '' : dir}/.marvolt_edit_${safe}`;
  return { upload: base, converted: `${base}.conv`, base64: `${base}.b64` };
}

/** Creates the (empty) upload temporary readable by the owner only; an existing name is refused. */
export function prepareUploadScript(temps: SaveTemps): string {
  return `umask 077; set -C; : > ${shellQuote(temps.upload)}`;
}

export interface FinishOptions {
  target: string;
  temps: SaveTemps;
  /** The exact length of the UTF-8 content the page sent. */
  size: number;
  encoding: string;
  /** A raw UTF-8 byte-order mark goes in front of the converted content. */
  rawBom: boolean;
  /** The content came as base64 text in `temps.base64` (the shell-only path). */
  fromBase64: boolean;
}

/**
 * Checks the uploaded content's length, converts it into the file's encoding in a second
 * temporary, then writes it over the file. A failing step stops before the file is touched.
 */
export function finishScript(o: FinishOptions): string {
  const target = shellQuote(o.target);
  const up = shellQuote(o.temps.upload);
  const conv = shellQuote(o.temps.converted);
  const temps = [up, conv, ...(o.fromBase64 ? [shellQuote(o.temps.base64)] : [])].join(' ');
  const lines = ['exec 2>&1', 'umask 077', `trap 'rm -f -- ${temps.replace(/'/g, "'\\''")}' EXIT`];
  if (o.fromBase64) {
    lines.push(`base64 -d < ${shellQuote(o.temps.base64)} > ${up} || { echo 'base64 decoding on the server failed'; exit 1; }`);
  }
  lines.push(
    `size=$(wc -c < ${up}) || exit 1`,
    `[ "$size" -eq ${o.size} ] || { echo "incomplete content: $size of ${o.size} bytes"; exit 1; }`,
  );
  let source = up;
  const utf8 = isUtf8(o.encoding);
  if (!utf8 || o.rawBom) {
    const mark = o.rawBom ? `printf '\\357\\273\\277' && ` : '';
    // iconv's own message gives a byte offset in the UTF-8 text, which means nothing to the user.
    const body = utf8 ? `cat ${up}` : `iconv -f UTF-8 -t ${shellQuote(iconvName(o.encoding))} < ${up} 2>/dev/null`;
    lines.push(`{ ${mark}${body}; } > ${conv} || { echo ${shellQuote(`conversion to ${o.encoding.toUpperCase()} failed, the file was not changed`)}; exit 1; }`);
    source = conv;
  }
  // Once `cat` has started, the file may hold part of the new text: the complete copy is
  // then kept and named rather than removed with the other temporaries.
  const kept = source === up ? o.temps.upload : o.temps.converted;
  const others = [up, conv, ...(o.fromBase64 ? [shellQuote(o.temps.base64)] : [])].filter((q) => q !== source).join(' ');
  lines.push(
    `cat ${source} > ${target} || { trap - EXIT; rm -f -- ${others}; echo ${shellQuote(`writing the file failed; the new content is kept in ${kept}`)}; exit 1; }`,
  );
  return lines.join('\n');
}

/** The command that removes every temporary of a save (after a failed upload). */
export function cleanupScript(temps: SaveTemps): string {
  return `rm -f -- ${shellQuote(temps.upload)} ${shellQuote(temps.converted)} ${shellQuote(temps.base64)}`;
}

/** Every command the page sends stays below this many bytes. */
export const MAX_COMMAND_BYTES = 64 * 1024;

/**
 * The shell-only path's commands that write `base64` into the base64 temporary, each, once
 * wrapped by `wrap` (the runner's own framing), below MAX_COMMAND_BYTES. The first one
 * creates the temporary for the owner only.
 */
export function appendChunkCommands(temps: SaveTemps, base64: string, wrap: (command: string) => string): string[] {
  const file = shellQuote(temps.base64);
  const head = (first: boolean) => (first ? `umask 077; set -C; printf %s '' > ${file} && printf %s ` : `printf %s `);
  const tail = ` >> ${file}`;
  const bytes = (s: string) => new TextEncoder().encode(s).length;
  const overhead = Math.max(bytes(wrap(`${head(true)}''${tail}`)), bytes(wrap(`${head(false)}''${tail}`)));
  // Base64 characters stay single bytes and need no quoting; 4-character steps keep chunks decodable alone.
  const room = Math.floor((MAX_COMMAND_BYTES - 1 - overhead) / 4) * 4;
  if (room < 4) throw new Error('The file path is too long for a save through the shell.');
  const out: string[] = [];
  for (let at = 0; at < base64.length || out.length === 0; at += room) {
    out.push(`${head(out.length === 0)}'${base64.slice(at, at + room)}'${tail}`);
  }
  return out;
}
