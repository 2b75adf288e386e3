// The SSH algorithm editor's actions: scenarios, modes and the custom check boxes. Every
// action gives the whole new record, which the store normalises and keeps.
import {
  compatibilityPreset,
  legacyScenarioPreset,
  modernPreset,
  normalizeSshAlgorithms,
  type SshAlgorithmGroup,
  type SshAlgorithmPreferences,
} from '../terminal/settings/sshAlgorithms';

export type Scenario = 'normal' | 'legacy-switch' | 'mfa' | 'strict';
export type EditorMode = 'compatibility' | 'modern' | 'custom';

export const SCENARIOS: ReadonlyArray<{ id: Scenario; label: string; hint: string; notice: string; info?: boolean }> = [
  { id: 'normal', label: '通用兼容', hint: '云服务器、Linux、常见堡垒机，优先兼容。', notice: '已应用通用兼容模式，适合大多数 Linux、云服务器和堡垒机。' },
  {
    id: 'legacy-switch',
    label: '老交换机/堡垒机',
    hint: '启用 ssh-rsa、CBC、group1/group14-sha1。',
    notice: '已应用老交换机/堡垒机兼容方案，已包含 ssh-rsa、group1/group14-sha1、CBC 等旧算法。',
  },
  { id: 'mfa', label: '密码 + MFA', hint: '适合 OTP/二次验证/键盘交互登录。', notice: '已应用密码 + MFA 兼容方案。连接主机时请选择“密码 + MFA/键盘交互”。' },
  { id: 'strict', label: '严格安全', hint: '禁用 SHA1/CBC 等旧算法。', notice: '已切换为现代安全模式。旧交换机或旧堡垒机可能无法连接。', info: true },
];

export function applyScenario(scenario: Scenario): SshAlgorithmPreferences {
  switch (scenario) {
    case 'legacy-switch':
    case 'mfa':
      return legacyScenarioPreset();
    case 'strict':
      return modernPreset();
    default:
      return compatibilityPreset();
  }
}

/** Compatibility and modern apply their presets; custom keeps the lists. */
export function applyMode(current: unknown, mode: EditorMode): SshAlgorithmPreferences {
  if (mode === 'compatibility') return compatibilityPreset();
  if (mode === 'modern') return modernPreset();
  return { ...normalizeSshAlgorithms(current), mode: 'custom' };
}

/** Checking appends at the end, unchecking removes; the last checked one of a group stays. */
export function toggleAlgorithm(current: unknown, group: SshAlgorithmGroup, name: string): SshAlgorithmPreferences {
  const prefs = normalizeSshAlgorithms(current);
  const list = prefs[group];
  if (list.includes(name)) {
    if (list.length <= 1) return { ...prefs, mode: 'custom' };
    return { ...prefs, mode: 'custom', [group]: list.filter((n) => n !== name) };
  }
  return { ...prefs, mode: 'custom', [group]: [...list, name] };
}

export function isLastChecked(current: unknown, group: SshAlgorithmGroup, name: string): boolean {
  const list = normalizeSshAlgorithms(current)[group];
  return list.length === 1 && list[0] === name;
}
