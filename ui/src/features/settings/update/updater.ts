// The page's two update operations over the shell's updater: the check, and the download
// and installation with progress, followed by a restart of the program.
import { Channel, invoke } from '../../../lib/bridge';
import { error as logError } from '../../../lib/logger';
import { errorText } from '../../../store/util';

/** The running version, the same text as the package version of the configuration. */
export const APP_VERSION = '3.1.63';

export interface CheckResult {
  available: boolean;
  version?: string;
  notes?: string;
  error?: string;
}

interface UpdateDescription {
  rid: number;
  version: string;
  date?: string | null;
  body?: string | null;
  currentVersion?: string;
}

type DownloadEvent = { event: 'Started'; data?: { contentLength?: number | null } } | { event: 'Progress'; data?: { chunkLength?: number } } | { event: 'Finished' };

/** Never throws: a failed check is a result with its error text. */
export async function checkUpdate(): Promise<CheckResult> {
  try {
    const update = await invoke<UpdateDescription | null>('plugin:updater|check', {});
    if (!update) return { available: false };
    return { available: true, version: update.version, notes: update.body ?? '' };
  } catch (error) {
    logError('Check update failed:', error);
    return { available: false, error: errorText(error) };
  }
}

/** Percentages from the updater's progress events; without a total the bar stays at 0 until the end. */
export function progressTracker(onProgress: (percent: number) => void): (event: DownloadEvent) => void {
  let total = 0;
  let downloaded = 0;
  return (e) => {
    if (e.event === 'Started') total = Number(e.data?.contentLength) > 0 ? Number(e.data?.contentLength) : 0;
    else if (e.event === 'Progress') {
      downloaded += Number(e.data?.chunkLength) || 0;
      if (total > 0) onProgress(Math.min(100, (downloaded / total) * 100));
    } else if (e.event === 'Finished') onProgress(100);
  };
}

const CLOSED = 'The connection to the Marvolt core was closed';

/** Checks again, downloads and installs, then asks for the restart. Throws the updater's error. */
export async function installUpdate(onProgress: (percent: number) => void): Promise<void> {
  const update = await invoke<UpdateDescription | null>('plugin:updater|check', {});
  if (!update) return;
  const channel = new Channel<DownloadEvent>(progressTracker(onProgress));
  try {
    await invoke('plugin:updater|download_and_install', { rid: update.rid, onEvent: channel });
  } finally {
    channel.close();
  }
  try {
    await invoke('plugin:process|restart');
  } catch (error) {
    // The restart replaces the process: the page's connection goes with it.
    if (!errorText(error).startsWith(CLOSED)) throw error;
  }
}
