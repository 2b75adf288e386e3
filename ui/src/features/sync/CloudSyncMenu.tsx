// The host list's sync menu: upload the local data to WebDAV, restore the newest backup (in the
// sync screen), or open the sync settings.
import { Cloud, ChevronDown } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../../components/Toast';
import { invoke } from '../../lib/bridge';
import { dispatchWindowEvent } from '../../lib/windowEvents';
import { registerSyncTexts } from './texts';
import { loadConfig, SYNC_PASSWORD_KEY } from './webdavConfig';
import { upload, type UploadStage } from './webdavSyncProvider';
import './sync.css';

registerSyncTexts();

const TARGET = 'WebDAV';

export function CloudSyncMenu({ hostCount }: { hostCount: number }) {
  const { t } = useTranslation();
  const { show } = useToast();
  const [open, setOpen] = useState(false);
  const [hasPassword, setHasPassword] = useState(false);
  const [stage, setStage] = useState<UploadStage | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    invoke<string | null>('get_setting', { key: SYNC_PASSWORD_KEY })
      .then((pw) => setHasPassword(!!pw))
      .catch(() => setHasPassword(false));
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener('mousedown', onDown);
    return () => window.removeEventListener('mousedown', onDown);
  }, [open]);

  const uploading = stage !== null;
  const hint = uploading
    ? t('settings.sync.uploading')
    : !hasPassword
      ? t('hosts.common.cloudSyncNotConfigured')
      : hostCount === 0
        ? t('hosts.common.cloudSyncMenu.noHosts')
        : t('hosts.common.cloudSyncMenu.uploadHint', { target: TARGET });

  const runUpload = async () => {
    setOpen(false);
    if (hostCount === 0) return show(t('hosts.common.cloudSyncMenu.noHosts'), 'error');
    const password = await invoke<string | null>('get_setting', { key: SYNC_PASSWORD_KEY }).catch(() => null);
    if (!password) return show(t('hosts.common.cloudSyncNotConfigured'), 'error');
    try {
      const config = await loadConfig();
      const result = await upload(config, password, setStage);
      if (result.success) show(t('settings.sync.uploadSuccess'), 'success');
      else show(`${t('settings.sync.uploadFailed')}: ${result.message}`, 'error');
    } finally {
      setStage(null);
    }
  };

  const stageText = stage === 'collecting' || stage === 'encrypting' || stage === 'uploading' ? t(`settings.sync.stage.${stage}`) : t('settings.sync.uploading');
  return (
    <div className="sync-menu" ref={box}>
      <button type="button" className="btn" disabled={uploading} onClick={() => setOpen((v) => !v)} data-testid="cloud-sync-button" aria-haspopup="menu" aria-expanded={open}>
        <Cloud size={14} /> {uploading ? stageText : `${t('hosts.common.cloudSync')} · ${TARGET}`} <ChevronDown size={12} />
      </button>
      {open && (
        <div className="sync-menu-list" role="menu" data-testid="cloud-sync-menu">
          <button type="button" role="menuitem" disabled={uploading || !hasPassword || hostCount === 0} title={hint} onClick={() => void runUpload()} data-testid="cloud-sync-upload">
            {t('hosts.common.cloudSyncMenu.upload', { target: TARGET })}
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setOpen(false);
              dispatchWindowEvent('calvex:cloud-sync-action', { action: 'restore' });
            }}
            data-testid="cloud-sync-restore"
          >
            {t('hosts.common.cloudSyncMenu.restore')}
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setOpen(false);
              dispatchWindowEvent('calvex:navigate-settings', { tab: 'SYNC' });
            }}
            data-testid="cloud-sync-settings"
          >
            {t('hosts.common.cloudSyncMenu.settings', { target: TARGET })}
          </button>
        </div>
      )}
    </div>
  );
}
