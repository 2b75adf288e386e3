// Files and the clipboard for the terminal screens: the shell's dialogs and file writes
// where it offers them, the browser's own ways (download, file input) where it does not.
import { invoke } from '../../../lib/bridge';
import { warn } from '../../../lib/logger';
import { pickFileText } from '../../hostform/fileAccess';
import { browserDownload } from '../../import/saveCsv';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export async function readClipboardText(): Promise<string> {
  try {
    const text = await invoke<string | null>('plugin:clipboard-manager|read_text');
    if (typeof text === 'string') return text;
  } catch {
    // the browser's clipboard below
  }
  try {
    return await navigator.clipboard.readText();
  } catch {
    return '';
  }
}

export { writeClipboard as writeClipboardText } from '../../hostform/fileAccess';

/** The save dialog's path; 'download' when the shell has none; null when cancelled. */
export async function chooseSavePath(name: string, filters: FileFilter[]): Promise<string | 'download' | null> {
  try {
    const path = await invoke<string | null>('plugin:dialog|save', { options: { defaultPath: name, filters } });
    return path ?? null;
  } catch (error) {
    warn('[terminal] no save dialog, downloading instead', error);
    return 'download';
  }
}

/** Writes bytes where the user chose; false when cancelled. */
export async function saveBytesFile(bytes: Uint8Array, name: string, filters: FileFilter[], type = 'application/octet-stream', chosen?: string | 'download' | null): Promise<boolean> {
  const path = chosen === undefined ? await chooseSavePath(name, filters) : chosen;
  if (path === null) return false;
  if (path === 'download') {
    browserDownload(bytes, name, type);
    return true;
  }
  await invoke('write_file', { path, contents: Array.from(bytes) });
  return true;
}

export async function saveTextFile(text: string, name: string, filters: FileFilter[]): Promise<boolean> {
  const path = await chooseSavePath(name, filters);
  if (path === null) return false;
  if (path === 'download') {
    browserDownload(new TextEncoder().encode(text), name, 'text/plain;charset=utf-8');
    return true;
  }
  await invoke('write_file', { path, contents: text });
  return true;
}

/** A file the user picks: its path from the shell's dialog, or its text from the page's input. */
export async function pickFile(filters: FileFilter[]): Promise<{ path: string } | { text: string } | null> {
  try {
    const result = await invoke<string | string[] | null>('plugin:dialog|open', { options: { multiple: false, directory: false, filters } });
    const path = Array.isArray(result) ? result[0] : result;
    return path ? { path } : null;
  } catch {
    const text = await pickFileText(filters.flatMap((f) => f.extensions.map((e) => `.${e}`)).join(','));
    return text === null ? null : { text };
  }
}
