// Links from notes leave the page only as web or mail addresses.
import { invoke } from '../../lib/bridge';
import { logger } from '../../lib/logger';
import { safeLink } from './model';

export async function openLink(url: string): Promise<boolean> {
  const target = safeLink(url);
  if (!target) {
    logger.warn('[notes] refused to open a link that is not http, https or mailto:', url);
    return false;
  }
  for (const [cmd, args] of [
    ['open_external_url', { url: target }],
    ['plugin:opener|open_url', { url: target }],
  ] as const) {
    try {
      await invoke(cmd, args);
      return true;
    } catch {
      // try the next way
    }
  }
  window.open(target, '_blank', 'noopener,noreferrer');
  return true;
}
