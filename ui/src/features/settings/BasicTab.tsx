// The Basic tab: version and update state, language, the feature switches, the close
// action, the interface font and the configuration export.
import { ArrowRight, Download, Palette, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../../components/Toast';
import { changeLanguage, type Language } from '../../i18n';
import { invoke } from '../../lib/bridge';
import { localFiles } from '../../lib/localFiles';
import { error as logError } from '../../lib/logger';
import { useGlobalStore } from '../../store/GlobalProvider';
import type { CloseAction, GeneralSettings } from '../../store/preferences';
import { useHasTray } from '../shell/useHasTray';
import { buildConfigExport, exportFileName } from './configExport';
import { DEFAULT_APP_FONT_STACK } from './fonts';
import { FontPicker } from './FontPicker';
import { RestoreHeader, SettingRow, SettingsCard, Toggle, type UpdateState } from './ui';
import { APP_VERSION } from './update/updater';

const LANGUAGES: Array<[Language, string]> = [
  ['zh-CN', '中文'],
  ['en-US', 'English'],
];

export function applyAppFont(text: string): void {
  const font = text.trim();
  if (font) document.documentElement.style.setProperty('--app-font-family', font);
  else document.documentElement.style.removeProperty('--app-font-family');
}

export function ProductCard({ children }: { children?: React.ReactNode }) {
  const { t } = useTranslation();
  return (
    <div className="product-card">
      <img src="logo-128.png" alt="" className="product-logo" />
      <div className="product-text">
        <div className="product-name">Marvolt</div>
        <div className="settings-desc">
          {t('settings.about.version', '当前版本')} <span data-testid="app-version">{APP_VERSION}</span>
        </div>
      </div>
      {children}
    </div>
  );
}

function UpdateStatus({ update }: { update: UpdateState }) {
  const { t } = useTranslation();
  const { result, checking } = update;
  if (checking) return <div className="update-status muted">{t('update.checking', '正在检查更新...')}</div>;
  if (result?.available) {
    return (
      <div className="update-status" data-testid="update-status">
        <span>
          {t('settings.basic.newVersion', '新版本')} v{result.version}
        </span>
        <button type="button" className="btn btn-primary" onClick={update.openDialog} data-testid="open-update">
          {t('update.updateNow', '立即更新')}
        </button>
      </div>
    );
  }
  if (result?.error) {
    return (
      <div className="update-status" data-testid="update-status">
        <span className="text-danger">{t('update.checkFailed', '检查更新失败')}</span>
        <button type="button" className="btn" onClick={update.check}>
          <RefreshCw size={14} /> {t('update.retry', '重试')}
        </button>
      </div>
    );
  }
  return (
    <div className="update-status" data-testid="update-status">
      <span className="muted">{t('update.latestTitle', '已是最新版本')}</span>
      <button type="button" className="btn" onClick={update.check}>
        {t('settings.basic.checkNow', '立即检查')}
      </button>
    </div>
  );
}

export function BasicTab({ update, onRestore, onGoTerminal }: { update: UpdateState; onRestore(): void; onGoTerminal(): void }) {
  const { t, i18n } = useTranslation();
  const { show } = useToast();
  const tray = useHasTray();
  const store = useGlobalStore();
  const { generalSettings, setGeneralSettings } = store;
  const [font, setFont] = useState('');
  const saveTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const checkRef = useRef(update.check);
  checkRef.current = update.check;

  // The check runs every time the tab is shown.
  useEffect(() => checkRef.current(), []);

  useEffect(() => {
    let gone = false;
    invoke<string | null>('get_setting', { key: 'app_font_family' })
      .then((v) => {
        if (gone) return;
        const text = typeof v === 'string' ? v.trim() : '';
        setFont(text);
        applyAppFont(text);
      })
      .catch(() => {});
    return () => {
      gone = true;
    };
  }, []);
  useEffect(() => () => clearTimeout(saveTimer.current), []);

  const editFont = (text: string) => {
    setFont(text);
    applyAppFont(text);
    clearTimeout(saveTimer.current);
    saveTimer.current = setTimeout(() => {
      invoke('set_setting', { key: 'app_font_family', value: text.trim() }).catch(() => {});
    }, 400);
  };
  const resolveAppFont = useCallback((value: string) => value.trim() || DEFAULT_APP_FONT_STACK, []);

  const setGeneral = (patch: Partial<GeneralSettings>) => setGeneralSettings({ ...generalSettings, ...patch });

  const exportConfig = async () => {
    const now = new Date();
    const text = buildConfigExport({ ...store, groups: store.groups }, now);
    try {
      const path = await localFiles.saveFile(exportFileName(now), text, { filters: [{ name: 'JSON', extensions: ['json'] }], type: 'application/json' });
      if (!path) return;
      show(t('settings.basic.exported', '配置文件已导出'), 'success');
    } catch (error) {
      logError('[Settings] Failed to export config:', error);
      show(t('settings.basic.exportFailed', '导出配置文件失败'), 'error');
    }
  };

  return (
    <div className="settings-tab-body" data-testid="tab-APPEARANCE">
      <RestoreHeader title={t('settings.basic.title', '基础设置')} onRestore={onRestore} />
      <SettingsCard>
        <ProductCard>
          <UpdateStatus update={update} />
        </ProductCard>
      </SettingsCard>
      <SettingsCard>
        <SettingRow label={t('settings.basic.themeMoved', '应用主题')} description={t('settings.basic.themeMovedDesc', '主题设置已移至「终端设置」中的终端主题')}>
          <button type="button" className="btn" onClick={onGoTerminal} data-testid="goto-terminal-theme">
            <Palette size={14} /> {t('settings.tabs.terminal', '终端')} <ArrowRight size={14} />
          </button>
        </SettingRow>
      </SettingsCard>
      <SettingsCard>
        <SettingRow label={t('settings.basic.language', '界面语言')} description={t('settings.basic.languageDesc', '选择应用的显示语言')}>
          <div className="segmented" data-testid="language-switch">
            {LANGUAGES.map(([lang, label]) => (
              <button key={lang} type="button" className={i18n.language === lang ? 'active' : ''} aria-pressed={i18n.language === lang} onClick={() => void changeLanguage(lang)}>
                {label}
              </button>
            ))}
          </div>
        </SettingRow>
        <SettingRow label={t('settings.basic.notes', '笔记随记')} description={t('settings.basic.notesDesc', '在侧边栏显示笔记功能')}>
          <Toggle checked={generalSettings.enableNotes} onChange={(v) => setGeneral({ enableNotes: v })} testId="toggle-notes" />
        </SettingRow>
        <SettingRow label={t('settings.basic.sql', 'SQL 管理')} description={t('settings.basic.sqlDesc', '在侧边栏显示 SQL 管理功能')}>
          <Toggle checked={generalSettings.enableSqlManager} onChange={(v) => setGeneral({ enableSqlManager: v })} testId="toggle-sql" />
        </SettingRow>
        <SettingRow label="Docker" description={t('settings.basic.dockerDesc', '在侧边栏显示 Docker 管理功能')}>
          <Toggle checked={generalSettings.enableDockerManager} onChange={(v) => setGeneral({ enableDockerManager: v })} testId="toggle-docker" />
        </SettingRow>
        <SettingRow label={t('settings.basic.closeAction', '关闭按钮行为')} description={t('settings.basic.closeActionDesc', '点击窗口关闭按钮时的行为')}>
          <select value={generalSettings.closeAction} onChange={(e) => setGeneral({ closeAction: e.target.value as CloseAction })} data-testid="close-action">
            <option value="ask">{t('settings.basic.closeAsk', '每次询问')}</option>
            <option value="minimize">{tray ? t('app.closeConfirm.minimize', '最小化到托盘') : t('app.closeConfirm.minimizeWindow')}</option>
            <option value="quit">{t('app.closeConfirm.quit', '完全退出')}</option>
          </select>
        </SettingRow>
      </SettingsCard>
      <SettingsCard>
        <SettingRow label={t('settings.basic.appFont', '界面字体')} description={t('settings.basic.appFontDesc', '设置应用界面的字体')} />
        <FontPicker value={font} onChange={editFont} placeholder={DEFAULT_APP_FONT_STACK} resolveStack={resolveAppFont} testId="app-font" />
      </SettingsCard>
      <SettingsCard>
        <SettingRow
          label={t('settings.basic.export', '导出配置文件')}
          description={t('settings.basic.exportDesc', '导出主机、分组、终端、快捷键、笔记和指令集配置；密码、私钥等敏感信息不会包含在文件中')}
        >
          <button type="button" className="btn" onClick={() => void exportConfig()} data-testid="export-config">
            <Download size={14} /> {t('settings.basic.exportButton', '导出')}
          </button>
        </SettingRow>
      </SettingsCard>
    </div>
  );
}
