// The SFTP group of the Terminal tab: directory sync prompt, download folder, transfer mode,
// bulk edit limits, the double-click action and the file associations. Each row reads its
// keys once when shown and writes through `set_setting`.
import { Trash2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../../components/Toast';
import { invoke } from '../../lib/bridge';
import { localFiles, type ChooseOptions } from '../../lib/localFiles';
import { useCanChoosePaths } from './useCanChoosePaths';
import { dispatchWindowEvent } from '../../lib/windowEvents';
import { errorText } from '../../store/util';
import { parseAssociations, type FileAssociation } from '../filemanager/transfers/localEdit';
import '../filemanager/transfers/texts';
import { isOnUnlessFalse } from './nativeSettings';
import { getSetting } from './terminalPanels';
import { addAssociation, bulkLimitsToStore, doubleClickAction, shownBulkLimits, type DoubleClickAction } from './sftpSettings';
import { Pulse, Segmented, SettingRow, SettingsCard, Toggle } from './ui';
import { tw } from '../../i18n/twins';

const setSetting = (key: string, value: string) => invoke('set_setting', { key, value });

const pick = (options: ChooseOptions) => localFiles.choosePath(options);

interface Loaded {
  autoSync: boolean;
  downloadDir: string;
  mode: 'interactive' | 'performance';
  files: string;
  mb: string;
  doubleClick: DoubleClickAction;
  associations: FileAssociation[];
}

export function SftpPanel() {
  const { t } = useTranslation();
  const { show } = useToast();
  const [v, setV] = useState<Loaded | null>(null);
  const [saving, setSaving] = useState<string | null>(null);
  const [ext, setExt] = useState('');
  const [app, setApp] = useState('');
  const browsable = useCanChoosePaths();
  useEffect(() => {
    void (async () => {
      const [autoSync, dir, mode, files, bytes, dbl, assoc] = await Promise.all(
        ['sftp_auto_sync', 'sftp_download_dir', 'sftp_transfer_mode', 'sftp_bulk_edit_max_files',
          'sftp_bulk_edit_max_total_bytes', 'sftp_double_click_action', 'file_associations'].map(getSetting));
      const limits = shownBulkLimits(files, bytes);
      setV({
        autoSync: isOnUnlessFalse(autoSync),
        downloadDir: (dir ?? '').trim(),
        mode: mode === 'performance' ? 'performance' : 'interactive',
        files: String(limits.files),
        mb: String(limits.mb),
        doubleClick: doubleClickAction(dbl),
        associations: parseAssociations(assoc),
      });
    })();
  }, []);
  const failed = (error: unknown) =>
    show(t('settings.common.saveFailed', { error: errorText(error), defaultValue: 'Save failed: {{error}}' }), 'error');
  const saveLabel = (id: string) => (saving === id ? t('settings.common.saving', 'Saving…') : t('settings.common.save', 'Save'));

  const title = t('settings.terminal.groups.sftp', 'SFTP Configuration');
  if (!v) return <SettingsCard title={title} testId="panel-sftp"><Pulse /></SettingsCard>;
  const patch = (p: Partial<Loaded>) => setV((old) => (old ? { ...old, ...p } : old));

  const setAutoSync = async (on: boolean) => {
    try {
      await setSetting('sftp_auto_sync', on ? 'true' : 'false');
      patch({ autoSync: on });
      show(on ? t('settings.terminal.sftp.autoSyncOn', '已启用 SFTP 自动同步提示') : t('settings.terminal.sftp.autoSyncOff', '已关闭 SFTP 自动同步提示'), 'success');
    } catch (error) {
      failed(error);
    }
  };
  const browseDir = async () => {
    try {
      const picked = await pick({ directory: true, multiple: false });
      if (picked) patch({ downloadDir: picked });
    } catch (error) {
      show(t('settings.terminal.sftp.download.chooseDirFailed', { error: errorText(error), defaultValue: 'Failed to choose directory: {{error}}' }), 'error');
    }
  };
  const saveDir = async () => {
    setSaving('dir');
    try {
      const text = v.downloadDir.trim();
      await setSetting('sftp_download_dir', text);
      patch({ downloadDir: text });
      show(t('settings.terminal.sftp.download.saved', 'SFTP download directory setting saved'), 'success');
    } catch (error) {
      failed(error);
    } finally {
      setSaving(null);
    }
  };
  const setMode = async (mode: 'interactive' | 'performance') => {
    patch({ mode });
    try {
      await setSetting('sftp_transfer_mode', mode);
      await invoke('sftp_set_transfer_mode', { performance: mode === 'performance' });
      show(mode === 'performance'
        ? t('settings.terminal.sftp.transferMode.onPerf', 'Switched to performance priority')
        : t('settings.terminal.sftp.transferMode.onInter', 'Switched to interactive priority'), 'success');
    } catch (error) {
      show(errorText(error), 'error');
    }
  };
  const saveBulk = async () => {
    const stored = bulkLimitsToStore(v.files, v.mb);
    if (!stored) return show(t('settings.common.invalidValue', 'Invalid value'), 'error');
    setSaving('bulk');
    try {
      await setSetting('sftp_bulk_edit_max_files', stored.files);
      await setSetting('sftp_bulk_edit_max_total_bytes', stored.bytes);
      patch({ files: stored.files, mb: String(Number(stored.bytes) / (1024 * 1024)) });
      show(t('settings.terminal.sftp.bulkEdit.saved', 'Bulk edit limits saved'), 'success');
    } catch (error) {
      failed(error);
    } finally {
      setSaving(null);
    }
  };
  const setDoubleClick = async (action: DoubleClickAction) => {
    try {
      await setSetting('sftp_double_click_action', action);
      patch({ doubleClick: action });
      dispatchWindowEvent('calvex:sftp-double-click-action', action);
      show(tw('已保存'), 'success');
    } catch (error) {
      show(tw('保存失败: {{error}}', { error: errorText(error) }), 'error');
    }
  };
  const storeAssociations = async (list: FileAssociation[]) => {
    setSaving('assoc');
    try {
      await setSetting('file_associations', JSON.stringify(list));
      patch({ associations: list });
      show(t('settings.common.saved', 'Saved'), 'success');
      return true;
    } catch (error) {
      failed(error);
      return false;
    } finally {
      setSaving(null);
    }
  };
  const add = async () => {
    const result = addAssociation(v.associations, ext, app);
    if (!result.ok) return show(t(`settings.terminal.sftp.fileAssociations.${result.error}`), 'error');
    if (await storeAssociations(result.list)) {
      setExt('');
      setApp('');
    }
  };
  const browseApp = async () => {
    try {
      const picked = await pick({ multiple: false, directory: false, filters: [{ name: 'Executable', extensions: ['exe', 'bat', 'cmd', 'app', 'sh'] }] });
      if (picked) setApp(picked);
    } catch (error) {
      show(t('settings.terminal.sftp.download.chooseDirFailed', { error: errorText(error), defaultValue: 'Failed to choose directory: {{error}}' }), 'error');
    }
  };

  return (
    <SettingsCard title={title} testId="panel-sftp">
      <SettingRow label={t('settings.terminal.sftp.autoSync', 'SFTP 目录自动同步')} description={t('settings.terminal.sftp.autoSyncDesc', '启用后，打开 SFTP 面板时将自动提示配置目录同步功能')}>
        <Toggle checked={v.autoSync} onChange={(on) => void setAutoSync(on)} testId="sftp-auto-sync" />
      </SettingRow>
      <SettingRow label={t('settings.terminal.sftp.download.label', 'SFTP Download Directory')} description={t('settings.terminal.sftp.download.desc', '')}>
        <div className="settings-inline">
          <input className="settings-input" data-testid="sftp-download-dir" value={v.downloadDir}
            placeholder={t('settings.terminal.sftp.download.placeholder', 'Leave blank to choose before each download')}
            onChange={(e) => patch({ downloadDir: e.target.value })} />
          {browsable && <button type="button" className="btn" onClick={() => void browseDir()}>{t('settings.common.browse', 'Browse')}</button>}
          <button type="button" className="btn btn-primary" disabled={saving === 'dir'} data-testid="sftp-download-save" onClick={() => void saveDir()}>{saveLabel('dir')}</button>
        </div>
      </SettingRow>
      <SettingRow label={t('settings.terminal.sftp.transferMode.title', 'Transfer mode')} description={t('settings.terminal.sftp.transferMode.desc', '')}>
        <Segmented testId="sftp-transfer-mode" value={v.mode} onChange={(m) => void setMode(m)}
          options={[['interactive', t('settings.terminal.sftp.transferMode.interactive', 'Interactive priority (default)')], ['performance', t('settings.terminal.sftp.transferMode.performance', 'Performance priority')]]} />
      </SettingRow>
      <SettingRow label={t('settings.terminal.sftp.bulkEdit.title', 'Bulk edit limits')} description={t('settings.terminal.sftp.bulkEdit.desc', '')}>
        <div className="settings-inline">
          <label>{t('settings.terminal.sftp.bulkEdit.maxFiles.label', 'Max files')}
            <input className="settings-input narrow" type="number" min={1} placeholder="5" data-testid="sftp-bulk-files" value={v.files} onChange={(e) => patch({ files: e.target.value })} />
          </label>
          <label>{t('settings.terminal.sftp.bulkEdit.maxTotalSizeMb.label', 'Max total size (MB)')}
            <input className="settings-input narrow" type="number" min={1} placeholder="10" data-testid="sftp-bulk-mb" value={v.mb} onChange={(e) => patch({ mb: e.target.value })} />
          </label>
          <button type="button" className="btn btn-primary" disabled={saving === 'bulk'} data-testid="sftp-bulk-save" onClick={() => void saveBulk()}>{saveLabel('bulk')}</button>
        </div>
      </SettingRow>
      <SettingRow label={tw('双击文件默认操作')} description={tw('双击远程文件时使用内置编辑器，或使用外部程序并监测修改后上传')}>
        <select className="settings-select" data-testid="sftp-double-click" value={v.doubleClick} onChange={(e) => void setDoubleClick(e.target.value as DoubleClickAction)}>
          <option value="builtin">{tw('内置编辑器（推荐）')}</option>
          <option value="external">{tw('外部程序（编辑后提示上传）')}</option>
        </select>
      </SettingRow>
      <SettingRow label={t('settings.terminal.sftp.fileAssociations.title', 'File associations')} description={t('settings.terminal.sftp.fileAssociations.desc', '')}>
        <div className="settings-stack" data-testid="sftp-associations">
          {v.associations.map((a) => (
            <div key={a.extension} className="settings-inline" data-testid="sftp-association">
              <code>.{a.extension}</code>
              <span className="settings-desc">{a.appPath}</span>
              <button type="button" className="icon-btn" aria-label={t('common.delete', 'Delete')} disabled={saving === 'assoc'}
                onClick={() => void storeAssociations(v.associations.filter((x) => x.extension !== a.extension))}>
                <Trash2 size={14} />
              </button>
            </div>
          ))}
          <div className="settings-inline">
            <input className="settings-input narrow" placeholder="pdf" data-testid="sftp-assoc-ext" value={ext} onChange={(e) => setExt(e.target.value)} />
            <input className="settings-input" placeholder={t('settings.terminal.sftp.fileAssociations.appPlaceholder', 'Program path')} data-testid="sftp-assoc-app" value={app} onChange={(e) => setApp(e.target.value)} />
            {browsable && <button type="button" className="btn" onClick={() => void browseApp()}>{t('settings.terminal.sftp.fileAssociations.browse', 'Browse')}</button>}
            <button type="button" className="btn btn-primary" data-testid="sftp-assoc-add" disabled={saving === 'assoc' || !ext.trim() || !app.trim()} onClick={() => void add()}>
              {t('common.add', 'Add')}
            </button>
          </div>
        </div>
      </SettingRow>
    </SettingsCard>
  );
}
