// The settings screen: a sidebar with search, quick-access chips and the tabs, the main area
// with one tab, the restore-defaults dialogs, and the highlight that follows a navigation.
import { Cloud, Info, Keyboard, Search, Settings2, SquareTerminal } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../../components/Modal';
import { useToast } from '../../components/Toast';
import { invoke } from '../../lib/bridge';
import { useGlobalStore } from '../../store/GlobalProvider';
import { errorText } from '../../store/util';
import { dispatchWindowEvent, listenWindowEvent } from '../../lib/windowEvents';
import { DEFAULT_THEME_ID } from '../themes/themes';
import { AboutTab } from './AboutTab';
import { BasicTab } from './BasicTab';
import {
  QUICK_ACCESS,
  SETTINGS_TABS,
  TAB_INFO,
  highlightFocusText,
  isSettingsTab,
  isTerminalSection,
  searchSettings,
  textOf,
  type SettingsSearchEntry,
  type SettingsTab,
  type TerminalSection,
} from './catalog';
import { ShortcutsTab } from './ShortcutsTab';
import { SyncTab } from './SyncTab';
import { TerminalTab } from './TerminalTab';
import { UpdateDialog } from './update/UpdateDialog';
import { checkUpdate, type CheckResult } from './update/updater';
import type { UpdateState } from './ui';
import './settings.css';
import './texts';

export const SWITCH_TAB_EVENT = 'calvex:settings-switch-tab' as const;

export type RestoreKind = 'basic' | 'terminal' | 'shortcuts';

/** Native keys of the Terminal tab that a restore returns to their defaults. */
export const TERMINAL_RESTORE_KEYS = [
  'sftp_auto_sync',
  'sftp_download_dir',
  'sftp_bulk_edit_max_files',
  'sftp_bulk_edit_max_total_bytes',
  'monitor_hide_special_disks',
  'monitor_hide_docker_disks',
  'monitor_disk_only_mounts',
  'monitor_hide_docker_nics',
  'monitor_net_only_ifaces',
  'recording_dir',
  'local_shell',
  'cli_enabled',
] as const;

const TAB_ICONS: Record<SettingsTab, ReactNode> = {
  APPEARANCE: <Settings2 size={16} />,
  TERMINAL: <SquareTerminal size={16} />,
  SHORTCUTS: <Keyboard size={16} />,
  SYNC: <Cloud size={16} />,
  ABOUT: <Info size={16} />,
};

export function SettingsPage() {
  const { t } = useTranslation();
  const { show } = useToast();
  const store = useGlobalStore();
  const [tab, setTab] = useState<SettingsTab>('APPEARANCE');
  const [section, setSection] = useState<TerminalSection>('basic');
  const [query, setQuery] = useState('');
  const [restore, setRestore] = useState<RestoreKind | null>(null);
  // Bumped by a restore, so the tabs read their stored values again.
  const [generation, setGeneration] = useState(0);
  const [updateResult, setUpdateResult] = useState<CheckResult | null>(null);
  const [checking, setChecking] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const main = useRef<HTMLDivElement>(null);
  const timers = useRef<Array<ReturnType<typeof setTimeout>>>([]);
  const tr = useCallback((key: string, fallback: string) => t(key, fallback), [t]);

  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const later = (ms: number, fn: () => void) => timers.current.push(setTimeout(fn, ms));

  const runCheck = useCallback(() => {
    setChecking(true);
    void checkUpdate().then((result) => {
      setUpdateResult(result);
      setChecking(false);
    });
  }, []);

  const goTo = (target: SettingsTab, targetSection: TerminalSection | undefined, focus: string | undefined, delay: number) => {
    if (target === 'TERMINAL' && targetSection) setSection(targetSection);
    setTab(target);
    if (focus) later(delay, () => highlightFocusText(main.current, focus));
  };

  const openEntry = (entry: SettingsSearchEntry) => goTo(entry.tab, entry.terminalSection, entry.focusText ? textOf(tr, entry.focusText) : undefined, 120);

  useEffect(() => {
    return listenWindowEvent(SWITCH_TAB_EVENT, (d: { tab?: unknown; terminalSection?: unknown; focusText?: unknown }) => {
      if (isTerminalSection(d.terminalSection)) setSection(d.terminalSection);
      if (isSettingsTab(d.tab)) setTab(d.tab);
      if (typeof d.focusText === 'string') {
        const text = d.focusText;
        timers.current.push(setTimeout(() => highlightFocusText(main.current, text), 180));
      }
    });
  }, []);

  const results = useMemo(() => searchSettings(query, tr), [query, tr]);
  const searching = query.trim() !== '';

  const confirmRestore = async (kind: RestoreKind) => {
    setRestore(null);
    try {
      if (kind === 'basic') {
        store.setTerminalTheme(DEFAULT_THEME_ID);
        document.documentElement.style.removeProperty('--app-font-family');
        await invoke('set_setting', { key: 'app_font_family', value: '' });
      } else if (kind === 'terminal') {
        store.resetTerminalSettings();
        store.resetExportSettings();
        await Promise.all(TERMINAL_RESTORE_KEYS.map((key) => invoke('set_setting', { key, value: '' })));
        dispatchWindowEvent('calvex:cli-setting-changed', { enabled: true });
      } else {
        store.resetShortcuts();
        store.resetTerminalShortcuts();
      }
      show(t('settings.restore.done', '已恢复默认设置'), 'success');
    } catch (error) {
      show(t('settings.restore.failed', { error: errorText(error), defaultValue: '恢复默认设置失败: {{error}}' }), 'error');
    }
    setGeneration((g) => g + 1);
  };

  const restoreText: Record<RestoreKind, string> = {
    basic: t('settings.restore.basicConfirm', '确定要恢复基础设置（主题、语言、字体）为默认值吗？'),
    terminal: t('settings.restore.terminalConfirm', '确定要恢复终端设置为默认值吗？这会重置所有终端行为、SFTP、录制导出等设置。'),
    shortcuts: t('settings.restore.shortcutsConfirm', '确定要恢复所有快捷键设置为默认值吗？'),
  };

  const update: UpdateState = { result: updateResult, checking, check: runCheck, openDialog: () => setDialogOpen(true) };

  const body = (() => {
    switch (tab) {
      case 'APPEARANCE':
        return <BasicTab update={update} onRestore={() => setRestore('basic')} onGoTerminal={() => setTab('TERMINAL')} />;
      case 'TERMINAL':
        return <TerminalTab section={section} onSection={setSection} onRestore={() => setRestore('terminal')} />;
      case 'SHORTCUTS':
        return <ShortcutsTab onRestore={() => setRestore('shortcuts')} />;
      case 'SYNC':
        return <SyncTab />;
      case 'ABOUT':
        return <AboutTab />;
      default:
        return null;
    }
  })();

  return (
    <section className="settings-page" data-testid="screen-SETTINGS">
      <aside className="settings-sidebar">
        <div className="settings-search">
          <Search size={14} />
          <input
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && results[0]) openEntry(results[0]);
            }}
            placeholder={t('settings.search.placeholder', '搜索设置...')}
            data-testid="settings-search"
          />
        </div>
        {searching ? (
          <div className="settings-results" data-testid="settings-results">
            {results.length === 0 && <div className="settings-empty">{t('settings.search.none', '没有匹配的设置项')}</div>}
            {results.map((entry) => {
              const active = entry.tab === tab && (!entry.terminalSection || entry.terminalSection === section);
              return (
                <button key={entry.id} type="button" className={`settings-result${active ? ' active' : ''}`} onClick={() => openEntry(entry)} data-entry={entry.id}>
                  {TAB_ICONS[entry.tab]}
                  <span>
                    <span className="settings-result-label">{textOf(tr, entry.label)}</span>
                    <span className="settings-result-desc">{textOf(tr, entry.description)}</span>
                  </span>
                </button>
              );
            })}
          </div>
        ) : (
          <>
            <div className="settings-chips-title">{t('settings.search.quickAccess', '常用入口')}</div>
            <div className="settings-chips">
              {QUICK_ACCESS.map((entry) => (
                <button key={entry.id} type="button" className="settings-chip" onClick={() => openEntry(entry)} data-entry={entry.id}>
                  {textOf(tr, entry.label)}
                </button>
              ))}
            </div>
            <nav className="settings-tabs">
              {SETTINGS_TABS.map((id) => (
                <button key={id} type="button" className={`settings-tab${tab === id ? ' active' : ''}`} onClick={() => setTab(id)} data-tab={id}>
                  {TAB_ICONS[id]}
                  <span>
                    <span className="settings-tab-label">{textOf(tr, TAB_INFO[id].label)}</span>
                    <span className="settings-tab-desc">{textOf(tr, TAB_INFO[id].description)}</span>
                  </span>
                </button>
              ))}
            </nav>
          </>
        )}
      </aside>
      <div className="settings-main" ref={main} data-testid="settings-main" data-active-tab={tab}>
        {searching && <div className="settings-count">{t('settings.search.count', { count: results.length, defaultValue: '{{count}} 个结果' })}</div>}
        <div key={generation}>{body}</div>
      </div>
      {restore && (
        <ConfirmDialog
          title={t('settings.restore.title', '恢复默认设置')}
          message={restoreText[restore]}
          confirmLabel={t('common.confirm', '确认')}
          cancelLabel={t('common.cancel', '取消')}
          onConfirm={() => void confirmRestore(restore)}
          onCancel={() => setRestore(null)}
        />
      )}
      <UpdateDialog isOpen={dialogOpen} onClose={() => setDialogOpen(false)} />
    </section>
  );
}

export default SettingsPage;
