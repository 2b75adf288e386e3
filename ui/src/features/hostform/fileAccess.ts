// Local files for the form: the shell's open dialog and text read where the shell offers
// them, the page's own file input where it does not (the served page in a browser).
import { invoke } from '../../lib/bridge';

export interface FileFilter {
  name: string;
  extensions: string[];
}

/** The chosen path, null when cancelled; rejects when the shell has no file dialog. */
export async function openFileDialog(title: string, filters: FileFilter[]): Promise<string | null> {
  const result = await invoke<string | string[] | null>('plugin:dialog|open', {
    options: { multiple: false, directory: false, title, filters },
  });
  if (Array.isArray(result)) return result[0] ?? null;
  return result ?? null;
}

/** Lets the user pick a file with the page's own input and resolves with its text (null when none). */
export function pickFileText(accept = ''): Promise<string | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.style.display = 'none';
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      input.remove();
      if (!file) resolve(null);
      else file.text().then(resolve, () => resolve(null));
    });
    document.body.appendChild(input);
    input.click();
  });
}

export async function writeClipboard(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    await invoke('plugin:clipboard-manager|write_text', { text });
  }
}
