// The cloud-sync tab's place: the sync and backup screens arrive with their own feature.
import { Cloud } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { RestoreHeader, SettingsCard } from './ui';

export function SyncTab() {
  const { t } = useTranslation();
  return (
    <div className="settings-tab-body" data-testid="tab-SYNC">
      <RestoreHeader title={t('settings.tabs.sync', '云同步')} />
      <SettingsCard title="WebDAV" description={t('settings.sync.webdavDesc', '通过 WebDAV 服务同步加密数据')}>
        <div className="settings-empty-state">
          <Cloud size={28} />
          <span className="settings-desc">{t('settings.sync.pending', '云同步与备份将在后续版本中提供。')}</span>
        </div>
      </SettingsCard>
    </div>
  );
}
