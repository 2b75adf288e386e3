// The "SSH 兼容" section: the scenario wizard, the three modes, and in custom mode one check
// box per algorithm of the catalogue.
import { ShieldAlert } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../../components/Toast';
import { useGlobalStore } from '../../store/GlobalProvider';
import { SSH_ALGORITHM_CATALOGUE, SSH_ALGORITHM_GROUPS, normalizeSshAlgorithms, type SshAlgorithmGroup, type SshAlgorithmPreferences } from '../terminal/settings/sshAlgorithms';
import { SCENARIOS, applyMode, applyScenario, isLastChecked, toggleAlgorithm, type EditorMode } from './sshAlgorithmEditor';
import { usePatch } from './usePatch';
import { SettingsCard } from './ui';
import { tw } from '../../i18n/twins';

const GROUP_TEXT: Record<SshAlgorithmGroup, [string, string]> = {
  kex: ['密钥交换', '决定 SSH 握手阶段如何协商会话密钥'],
  hostKeys: ['主机密钥', '用于校验服务端身份，老交换机常见 ssh-rsa'],
  ciphers: ['加密方法', '数据通道加密算法，CBC 仅建议用于老设备兼容'],
  macs: ['HMAC', '消息完整性校验算法'],
  compression: ['压缩', '通常保持 none，特殊链路可启用 zlib'],
};

export function SshAlgorithmsPanel() {
  const { t } = useTranslation();
  const { show } = useToast();
  const { terminalSettings } = useGlobalStore();
  const patch = usePatch();
  const prefs = normalizeSshAlgorithms(terminalSettings.sshAlgorithms);
  const write = (next: SshAlgorithmPreferences) => patch((c) => ({ ...c, sshAlgorithms: next }));
  const modes: Array<[EditorMode, string, string, string, string]> = [
    ['compatibility', 'settings.terminal.sshAlgorithms.compatibility', '兼容模式', 'settings.terminal.sshAlgorithms.compatibilityDesc', '优先安全算法，保留老设备兜底'],
    ['modern', 'settings.terminal.sshAlgorithms.modern', '现代安全', 'settings.terminal.sshAlgorithms.modernDesc', '禁用 SHA1/CBC 等旧算法'],
    ['custom', 'settings.terminal.sshAlgorithms.custom', '自定义', 'settings.terminal.sshAlgorithms.customDesc', '按需勾选算法'],
  ];
  return (
    <SettingsCard title={t('settings.terminal.sshAlgorithms.title', 'SSH 算法兼容性')} description={t('settings.terminal.sshAlgorithms.description', '用于兼容老交换机、老堡垒机和旧版 Linux。普通服务器建议保持兼容模式；有严格安全要求时可切换到现代安全。')} testId="panel-ssh">
      <div className="ssh-wizard">
        <div className="ssh-wizard-head">
          <strong>{tw('连接兼容向导')}</strong>
          <span className="badge">{tw('推荐先用通用兼容')}</span>
        </div>
        <div className="settings-desc">{tw('按用户遇到的问题选择场景，系统会自动调整 SSH 算法兼容范围。')}</div>
        <div className="ssh-scenarios">
          {SCENARIOS.map((s) => (
            <button
              key={s.id}
              type="button"
              className="ssh-scenario"
              data-scenario={s.id}
              onClick={() => {
                write(applyScenario(s.id));
                show(tw(s.notice), s.info ? 'info' : 'success');
              }}
            >
              <span className="ssh-scenario-label">{tw(s.label)}</span>
              <span className="settings-desc">{tw(s.hint)}</span>
            </button>
          ))}
        </div>
      </div>
      <div className="ssh-modes">
        {modes.map(([mode, lk, label, dk, desc]) => (
          <button key={mode} type="button" className={`ssh-mode${prefs.mode === mode ? ' active' : ''}`} aria-pressed={prefs.mode === mode} onClick={() => write(applyMode(prefs, mode))} data-mode={mode}>
            <span className="ssh-mode-label">{t(lk, label)}</span>
            <span className="settings-desc">{t(dk, desc)}</span>
          </button>
        ))}
      </div>
      <div className="ssh-warning">
        <ShieldAlert size={14} />
        <span>{t('settings.terminal.sshAlgorithms.warning', '旧算法仅用于无法升级的内网设备兼容。当前已支持 ssh-rsa、diffie-hellman-group1/group14-sha1、AES-CBC 和 HMAC-SHA1；暂不支持 group-exchange 与 ssh-dss。')}</span>
      </div>
      {prefs.mode === 'custom' &&
        SSH_ALGORITHM_GROUPS.map((group) => {
          const [title, desc] = GROUP_TEXT[group];
          const { names, legacy } = SSH_ALGORITHM_CATALOGUE[group];
          const checked = prefs[group];
          return (
            <div key={group} className="ssh-group" data-group={group}>
              <div className="ssh-group-head">
                <strong>{t(`settings.terminal.sshAlgorithms.groups.${group}`, title)}</strong>
                <span className="muted">
                  {checked.filter((n) => names.includes(n)).length}/{names.length}
                </span>
              </div>
              <div className="settings-desc">{t(`settings.terminal.sshAlgorithms.groupDescs.${group}`, desc)}</div>
              <div className="ssh-algorithms">
                {names.map((name) => (
                  <label key={name} className="checkbox-row">
                    <input
                      type="checkbox"
                      checked={checked.includes(name)}
                      disabled={isLastChecked(prefs, group, name)}
                      onChange={() => write(toggleAlgorithm(prefs, group, name))}
                      data-algorithm={name}
                    />
                    <span>{name}</span>
                    {legacy.includes(name) && <span className="badge legacy">legacy</span>}
                  </label>
                ))}
              </div>
            </div>
          );
        })}
    </SettingsCard>
  );
}
