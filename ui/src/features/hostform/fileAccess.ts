// The clipboard for the form: the browser's, else the shell's.
import { invoke } from '../../lib/bridge';

export async function writeClipboard(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    await invoke('plugin:clipboard-manager|write_text', { text });
  }
}
