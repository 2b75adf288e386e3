// The upload that the SYNC_UPLOAD shortcut runs: with the stored password and configuration,
// telling the user what happened. It answers nothing when it gave up after telling them.
import i18n from '../../i18n';
import { invoke } from '../../lib/bridge';
import { registerSyncTexts } from './texts';
import { nowText } from './timeText';
import { hasConfig, LAST_SYNC_KEY, loadConfig, SYNC_PASSWORD_KEY } from './webdavConfig';
import { upload, type UploadResult } from './webdavSyncProvider';

registerSyncTexts();

type Show = (message: string, type?: 'success' | 'error' | 'info') => unknown;

export interface SyncUploadOutcome {
  success: boolean;
  message: string;
  stats?: { hosts: number; snippets: number; notes: number; credentials: number };
}

let running = false;

export async function runSyncUpload(show: Show): Promise<SyncUploadOutcome | undefined> {
  if (running) return undefined;
  running = true;
  const t = i18n.t.bind(i18n);
  try {
    const password = await invoke<string | null>('get_setting', { key: SYNC_PASSWORD_KEY }).catch(() => null);
    if (!password) {
      show(t('hosts.common.cloudSyncNotConfigured'), 'error');
      return undefined;
    }
    const config = await loadConfig().catch(() => null);
    if (!config || !hasConfig(config)) {
      show(t('settings.sync.webdav.configRequired'), 'error');
      return undefined;
    }
    const result: UploadResult = await upload(config, password);
    if (!result.success) {
      const message = `${t('settings.sync.uploadFailed')}: ${result.message}`;
      show(message, 'error');
      return { success: false, message };
    }
    await invoke('set_setting', { key: LAST_SYNC_KEY, value: nowText() }).catch(() => {});
    const { hosts, snippets, notes, credentials } = result.stats;
    const message = t('settings.sync.uploadSuccessDetail', { hosts, snippets, notes, credentials });
    show(message, 'success');
    return { success: true, message, stats: { hosts, snippets, notes, credentials } };
  } finally {
    running = false;
  }
}
