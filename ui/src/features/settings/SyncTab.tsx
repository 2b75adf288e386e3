// The Cloud Sync tab: the sync and backup screen, announced once its listeners are in place so
// that an action another screen sends (upload, restore) reaches it.
import { useTranslation } from 'react-i18next';
import { MountSignal } from '../shell/mountSignal';
import { SyncSettings } from '../sync/SyncSettings';
import { RestoreHeader } from './ui';

export function SyncTab() {
  const { t } = useTranslation();
  return (
    <div className="settings-tab-body" data-testid="tab-SYNC">
      <RestoreHeader title={t('settings.tabs.sync', '云同步')} />
      <MountSignal point="settings:SYNC">
        <SyncSettings />
      </MountSignal>
    </div>
  );
}
