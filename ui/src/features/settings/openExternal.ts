// Web pages open in the system's browser, never in the program's own web view. Only http
// and https addresses are opened at all.
import { invoke } from '../../lib/bridge';

export function isWebAddress(url: unknown): url is string {
  if (typeof url !== 'string') return false;
  try {
    const parsed = new URL(url);
    return (parsed.protocol === 'http:' || parsed.protocol === 'https:') && parsed.hostname !== '';
  } catch {
    return false;
  }
}

/** True when the system opener took the address; false when it is not a web address or opening failed. */
export async function openExternal(url: unknown): Promise<boolean> {
  if (!isWebAddress(url)) return false;
  try {
    await invoke('plugin:opener|open_url', { url });
    return true;
  } catch {
    return false;
  }
}
