// The Shortcuts tab: the master switch, the global and terminal bindings, recording a new
// key combination, and the terminal bindings' conflict modes.
import { Pencil } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useGlobalStore } from '../../store/GlobalProvider';
import type { ShortcutBinding } from '../shell/shortcuts';
import { CONFLICT_MODES, type ConflictMode, type TerminalShortcut } from '../terminal/settings/terminalShortcuts';
import { combinationOf, shortcutRecording } from './shortcutModel';
import { RestoreHeader, SettingRow, SettingsCard, Toggle } from './ui';
import { tw } from '../../i18n/twins';

type Editing = { kind: 'global' | 'terminal'; id: string } | null;

const MODE_TEXT: Record<ConflictMode, [string, string, string, string]> = {
  smart: ['settings.shortcuts.modes.smart', '智能', 'settings.shortcuts.modes.smartDesc', '有选中文本时执行应用功能，否则发送到终端'],
  app: ['settings.shortcuts.modes.app', '应用优先', 'settings.shortcuts.modes.appDesc', '始终执行应用功能'],
  terminal: ['settings.shortcuts.modes.terminal', '终端优先', 'settings.shortcuts.modes.terminalDesc', '始终发送到终端'],
};

function KeyCaps({ keys }: { keys: readonly string[] }) {
  const { t } = useTranslation();
  if (keys.length === 0) return <span className="muted">{t('settings.shortcuts.disabledLabel', '已禁用')}</span>;
  return (
    <span className="key-caps">
      {keys.map((k, i) => (
        <span key={`${k}-${i}`}>
          {i > 0 && '+'}
          <kbd>{k}</kbd>
        </span>
      ))}
    </span>
  );
}

function useRecorder(active: boolean, onSave: (keys: string[]) => void, onCancel: () => void) {
  const [keys, setKeys] = useState<string[]>([]);
  const live = useRef({ keys, onSave, onCancel });
  live.current = { keys, onSave, onCancel };
  useEffect(() => {
    if (!active) return;
    setKeys([]);
    // Until recording ends every key event is taken here first.
    const onDown = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      if (target?.closest?.('[data-recorder-button]')) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === 'Enter') return live.current.onSave(live.current.keys);
      if (e.key === 'Escape') return live.current.onCancel();
      const combination = combinationOf(e);
      if (combination.length > 0) setKeys(combination);
    };
    const onUp = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    const onBlur = () => live.current.onCancel();
    shortcutRecording.active = true;
    window.addEventListener('keydown', onDown, true);
    window.addEventListener('keyup', onUp, true);
    window.addEventListener('blur', onBlur);
    return () => {
      shortcutRecording.active = false;
      window.removeEventListener('keydown', onDown, true);
      window.removeEventListener('keyup', onUp, true);
      window.removeEventListener('blur', onBlur);
    };
  }, [active]);
  return keys;
}

function BindingRow({
  label,
  keys,
  editing,
  onEdit,
  onSave,
  onCancel,
  onDisable,
  extra,
  testId,
}: {
  label: string;
  keys: readonly string[];
  editing: boolean;
  onEdit(): void;
  onSave(keys: string[]): void;
  onCancel(): void;
  onDisable(): void;
  extra?: React.ReactNode;
  testId: string;
}) {
  const { t } = useTranslation();
  const recorded = useRecorder(editing, onSave, onCancel);
  return (
    <div className="settings-row shortcut-row" data-testid={testId}>
      <div className="settings-row-text">
        <label className="settings-label">{label}</label>
      </div>
      <div className="settings-row-control">
        {editing ? (
          <span className="shortcut-recording" data-testid="shortcut-recording">
            {recorded.length > 0 ? <KeyCaps keys={recorded} /> : <span className="muted">{t('settings.shortcuts.pressKeys', '请按下组合键...')}</span>}
            <button type="button" className="btn small btn-primary" data-recorder-button onClick={() => onSave(recorded)}>
              {t('common.save', '保存')}
            </button>
            <button type="button" className="btn small" data-recorder-button onClick={onCancel}>
              {t('common.cancel', '取消')}
            </button>
            <button
              type="button"
              className="btn small"
              data-recorder-button
              onClick={() => {
                onDisable();
              }}
            >
              {t('settings.shortcuts.disable', '禁用快捷键')}
            </button>
          </span>
        ) : (
          <button type="button" className="shortcut-keys" title={t('settings.shortcuts.clickToEdit', '点击修改快捷键')} onClick={onEdit} data-testid="shortcut-edit">
            <KeyCaps keys={keys} /> <Pencil size={12} />
          </button>
        )}
        {extra}
      </div>
    </div>
  );
}

export function ShortcutsTab({ onRestore }: { onRestore(): void }) {
  const { t } = useTranslation();
  const store = useGlobalStore();
  const { shortcutsEnabled, setShortcutsEnabled, shortcuts, updateShortcut, terminalShortcuts, updateTerminalShortcut } = store;
  const [editing, setEditing] = useState<Editing>(null);

  const labelOf = (b: ShortcutBinding) => (b.id === 'SYNC_UPLOAD' ? t('settings.shortcuts.syncUpload', '上传云端备份') : tw(b.label));
  const globalRow = (b: ShortcutBinding) => {
    const isEditing = editing?.kind === 'global' && editing.id === b.id;
    return (
      <BindingRow
        key={b.id}
        label={labelOf(b)}
        keys={b.keys}
        editing={isEditing}
        onEdit={() => setEditing({ kind: 'global', id: b.id })}
        onSave={(keys) => {
          if (keys.length > 0) updateShortcut(b.id, keys);
          setEditing(null);
        }}
        onCancel={() => setEditing(null)}
        onDisable={() => {
          updateShortcut(b.id, []);
          setEditing(null);
        }}
        testId={`shortcut-${b.id}`}
      />
    );
  };
  const terminalRow = (b: TerminalShortcut) => {
    const isEditing = editing?.kind === 'terminal' && editing.id === b.id;
    return (
      <BindingRow
        key={b.id}
        label={tw(b.label)}
        keys={b.keys}
        editing={isEditing}
        onEdit={() => setEditing({ kind: 'terminal', id: b.id })}
        onSave={(keys) => {
          if (keys.length > 0) updateTerminalShortcut(b.id, keys, b.conflictMode);
          setEditing(null);
        }}
        onCancel={() => setEditing(null)}
        onDisable={() => {
          updateTerminalShortcut(b.id, [], b.conflictMode);
          setEditing(null);
        }}
        extra={
          <select
            aria-label={t('settings.shortcuts.conflictMode', '冲突模式')}
            value={b.conflictMode}
            onChange={(e) => updateTerminalShortcut(b.id, b.keys, e.target.value as ConflictMode)}
            data-testid={`conflict-${b.id}`}
          >
            {CONFLICT_MODES.map((m) => (
              <option key={m} value={m}>
                {t(MODE_TEXT[m][0], MODE_TEXT[m][1])}
              </option>
            ))}
          </select>
        }
        testId={`terminal-shortcut-${b.id}`}
      />
    );
  };

  return (
    <div className="settings-tab-body" data-testid="tab-SHORTCUTS">
      <RestoreHeader title={t('settings.shortcuts.title', '快捷键设置')} onRestore={onRestore} />
      <SettingsCard>
        <SettingRow label={t('settings.shortcuts.enable', '启用快捷键')} description={t('settings.shortcuts.enableDesc', '关闭后，应用级和终端内部快捷键都不会被处理')}>
          <Toggle checked={shortcutsEnabled} onChange={setShortcutsEnabled} testId="shortcuts-enabled" />
        </SettingRow>
      </SettingsCard>
      <SettingsCard title={t('settings.shortcuts.system', '系统与导航')}>
        {shortcuts.filter((b) => b.category === 'NAVIGATION').map(globalRow)}
        {shortcuts.filter((b) => b.category === 'SYSTEM').map(globalRow)}
      </SettingsCard>
      <SettingsCard title={t('settings.shortcuts.terminalActions', '终端操作')}>{shortcuts.filter((b) => b.category === 'TERMINAL').map(globalRow)}</SettingsCard>
      <SettingsCard title={t('settings.shortcuts.terminalInternal', '终端内部快捷键')}>
        {terminalShortcuts.map(terminalRow)}
        <div className="settings-help">
          <strong>{t('settings.shortcuts.helpTitle', '终端快捷键说明')}</strong>
          <p className="settings-desc">{t('settings.shortcuts.helpText', '这些快捷键仅在终端获得焦点时生效。冲突模式决定了当快捷键与终端控制字符冲突时的行为。')}</p>
          <ul>
            {CONFLICT_MODES.map((m) => (
              <li key={m}>
                <strong>{t(MODE_TEXT[m][0], MODE_TEXT[m][1])}</strong>: {t(MODE_TEXT[m][2], MODE_TEXT[m][3])}
              </li>
            ))}
          </ul>
        </div>
      </SettingsCard>
      <div className="settings-help">
        <strong>{t('settings.shortcuts.usageTitle', '使用说明')}</strong>
        <p className="settings-desc">{t('settings.shortcuts.usage', '点击快捷键组合即可进入编辑模式。按下键盘组合后按 Enter 保存，Esc 取消。')}</p>
      </div>
    </div>
  );
}
