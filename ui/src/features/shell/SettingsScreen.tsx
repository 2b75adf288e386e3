import { useTranslation } from 'react-i18next';
import { changeLanguage, type Language } from '../../i18n';
import { ThemePicker } from '../themes/ThemePicker';

// The settings screen for now: the language and theme choices, which every screen already
// follows; the full settings pages come later.
const LANGUAGE_BUTTONS: Array<[Language, string]> = [
  ['zh-CN', '中文'],
  ['en-US', 'English'],
];

export function SettingsScreen() {
  const { t, i18n } = useTranslation();
  return (
    <section className="settings-screen" data-testid="screen-SETTINGS">
      <h2>{t('settings.title', '设置')}</h2>
      <div className="settings-card">
        <div className="settings-row">
          <div>
            <div className="settings-label">{t('settings.appearance.language', '界面语言')}</div>
            <div className="settings-desc">{t('settings.appearance.languageDesc', '切换界面显示语言')}</div>
          </div>
          <div className="segmented">
            {LANGUAGE_BUTTONS.map(([lang, label]) => (
              <button
                key={lang}
                type="button"
                className={i18n.language === lang ? 'active' : ''}
                aria-pressed={i18n.language === lang}
                onClick={() => void changeLanguage(lang)}
              >
                {label}
              </button>
            ))}
          </div>
        </div>
        <div className="settings-row">
          <div>
            <div className="settings-label">{t('settings.terminal.theme', '终端主题')}</div>
            <div className="settings-desc">{t('settings.terminal.themeDesc', '支持多种流行的主题风格')}</div>
          </div>
          <ThemePicker />
        </div>
      </div>
      <p className="settings-pending">{t('settings.pending', '其余设置项将在后续版本中提供。')}</p>
    </section>
  );
}
