// Saving a CSV text: the shell's save dialog and file write, or a browser download where
// the shell offers no dialog or the write fails.
import { invoke } from '../../lib/bridge';
import { logger } from '../../lib/logger';

export function today(): string {
  const d = new Date();
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** Hands bytes to the browser as a downloaded file. */
export function browserDownload(bytes: Uint8Array, name: string, type = 'text/csv;charset=utf-8'): void {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

/** False when the user cancelled the dialog (nothing written). */
export async function saveCsv(text: string, proposedName: string): Promise<boolean> {
  const bytes = new TextEncoder().encode(text.startsWith('\uFEFF') ? text : `\uFEFF${text}`);
  let path: string | null;
  try {
    path = await invoke<string | null>('plugin:dialog|save', {
      options: { defaultPath: proposedName, filters: [{ name: 'CSV Files', extensions: ['csv'] }] },
    });
  } catch (error) {
    logger.warn('save dialog unavailable, downloading instead:', error);
    browserDownload(bytes, proposedName);
    return true;
  }
  if (!path) return false;
  try {
    await invoke('write_file', { path, contents: Array.from(bytes) });
  } catch (error) {
    logger.warn('writing the CSV file failed, downloading instead:', error);
    browserDownload(bytes, proposedName);
  }
  return true;
}
