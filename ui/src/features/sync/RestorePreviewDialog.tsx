// The preview of a restore: the mode, what it adds and updates per category, and the restore
// itself with its stage.
import { Loader2 } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import { useToast } from '../../components/Toast';
import { invoke } from '../../lib/bridge';
import type { SyncData } from './bundle';
import { CATEGORIES, restore, totals, type Category, type RestoreMode, type RestorePreview, type RestoreStage } from './syncRestoreService';
import { nowText } from './timeText';
import { LAST_SYNC_KEY } from './webdavConfig';
import type { BackupEntry } from './webdavSyncProvider';

export interface OpenedBackup {
  entry: BackupEntry;
  data: SyncData;
  preview: RestorePreview;
}

const CATEGORY_LABEL: Record<Category, string> = {
  hosts: 'settings.sync.stats.hosts',
  groups: 'settings.sync.stats.hostGroups',
  snippets: 'settings.sync.stats.snippets',
  snippetGroups: 'settings.sync.stats.snippetGroups',
  notes: 'settings.sync.stats.notes',
  noteGroups: 'settings.sync.stats.noteGroups',
  credentials: 'settings.sync.stats.credentials',
};

export function RestorePreviewDialog({ backup, onClose, onDone }: { backup: OpenedBackup; onClose(): void; onDone(changed: boolean): void }) {
  const { t } = useTranslation();
  const { show } = useToast();
  const [mode, setMode] = useState<RestoreMode>('merge');
  const [stage, setStage] = useState<RestoreStage | null>(null);
  const restoring = stage !== null && stage !== 'done' && stage !== 'error';

  const run = async () => {
    setStage('preparing');
    const result = await restore(backup.data, mode, setStage);
    const sum = totals(result);
    if (sum.failed > 0) show(t('settings.sync.restorePartial', { added: sum.added, updated: sum.updated, failed: sum.failed }), 'info');
    else show(t('settings.sync.restoreSuccess', { added: sum.added, updated: sum.updated }), 'success');
    await invoke('set_setting', { key: LAST_SYNC_KEY, value: nowText() }).catch(() => {});
    onDone(sum.added + sum.updated > 0);
  };

  return (
    <Modal title={t('settings.sync.restorePreview.title')} onClose={() => !restoring && onClose()} width={520} testId="sync-restore-preview" closeOnBackdrop={!restoring}>
      <div className="sync-modes" role="radiogroup" aria-label={t('settings.sync.restoreMode.title')}>
        {(['merge', 'replace'] as const).map((m) => (
          <label key={m} className={`sync-mode${mode === m ? ' active' : ''}`}>
            <input type="radio" name="sync-restore-mode" checked={mode === m} disabled={restoring} onChange={() => setMode(m)} data-testid={`sync-mode-${m}`} />
            <span>
              <strong>{t(`settings.sync.restoreMode.${m}`)}</strong>
              <small>{t(`settings.sync.restoreMode.${m}Desc`)}</small>
            </span>
          </label>
        ))}
      </div>
      <h4 className="sync-diff-title">{t('settings.sync.diff.title')}</h4>
      <ul className="sync-diff" data-testid="sync-diff">
        {CATEGORIES.map((c) => {
          const p = backup.preview[c];
          return (
            <li key={c} data-category={c}>
              <span>{t(CATEGORY_LABEL[c])}</span>
              <span className="sync-diff-add">{t('settings.sync.diff.toAdd', { count: p.toAdd })}</span>
              {p.toUpdate > 0 && <span className="sync-diff-update">{t('settings.sync.diff.toUpdate', { count: p.toUpdate })}</span>}
              <span className="sync-diff-same">
                {p.unchanged} {t('settings.sync.diff.unchanged')}
              </span>
            </li>
          );
        })}
      </ul>
      {stage && (
        <div className="sync-stage" data-testid="sync-restore-stage">
          {restoring && <Loader2 size={14} className="spin" />} {t(`settings.sync.restoreStage.${stage}`)}
        </div>
      )}
      <div className="modal-footer">
        <button type="button" className="btn" disabled={restoring} onClick={onClose}>
          {t('common.cancel', '取消')}
        </button>
        <button type="button" className="btn btn-primary" disabled={restoring} onClick={() => void run()} data-testid="sync-restore-confirm">
          {restoring ? t('settings.sync.restoring') : t('settings.sync.restore')}
        </button>
      </div>
    </Modal>
  );
}
