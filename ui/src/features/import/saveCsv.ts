// Saving a CSV text: the window's save dialog and a file write, or a browser download.
import { localFiles } from '../../lib/localFiles';

export function today(): string {
  const d = new Date();
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** False when the user cancelled the dialog (nothing written). */
export async function saveCsv(text: string, proposedName: string): Promise<boolean> {
  const bytes = new TextEncoder().encode(text.startsWith('\uFEFF') ? text : `\uFEFF${text}`);
  return (await localFiles.saveFile(proposedName, bytes, { filters: [{ name: 'CSV Files', extensions: ['csv'] }], type: 'text/csv;charset=utf-8' })) !== null;
}
