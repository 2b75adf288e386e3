// Files and the clipboard for the terminal screens: the shell's dialogs and file writes
// where it offers them, the browser's own ways (download, file input) where it does not.
import { invoke } from '../../../lib/bridge';
import { warn } from '../../../lib/logger';
import { browserPort, localFiles, type FileFilter } from '../../../lib/localFiles';

export type { FileFilter };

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

/** The save dialog's path; 'download' where the browser's downloads take files; null when cancelled. */
export async function chooseSavePath(name: string, filters: FileFilter[]): Promise<string | 'download' | null> {
  if ((await localFiles.mode()) === 'browser') return 'download';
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
    browserPort.download(new Blob([bytes as BlobPart], { type }), name);
    return true;
  }
  await invoke('write_file', { path, contents: Array.from(bytes) });
  return true;
}

export async function saveTextFile(text: string, name: string, filters: FileFilter[]): Promise<boolean> {
  return (await localFiles.saveFile(name, text, { filters, type: 'text/plain;charset=utf-8' })) !== null;
}

/** A file the user picks: its path from the window's chooser, or its text in a browser. */
export async function pickFile(filters: FileFilter[]): Promise<{ path: string } | { text: string } | null> {
  if ((await localFiles.mode()) === 'browser') {
    const chosen = await localFiles.chooseText({ filters });
    return chosen && { text: chosen.text };
  }
  const chosen = await localFiles.choosePaths({ filters });
  return chosen ? { path: chosen.paths[0] } : null;
}
