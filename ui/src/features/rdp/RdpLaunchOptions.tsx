// The connect dialog's options for one launch, grouped as display, local resources,
// experience and security. Changes stay in the dialog; the host's saved options are not
// touched. The platform's client decides the security controls and the clipboard note, as
// in the host editor.
import type { RdpConnectionOptions } from '../../models/records';
import type { ResolvedRdpOptions } from '../../models/rdpOptions';
import { changeRdpOption } from '../hostform/AdvancedSettings';
import { audioChoices, keyboardHookChoices, rdpClipboardNote, rdpControls, securityChoices } from '../hostform/rdpControls';
import { tw } from '../../i18n/twins';

interface Props {
  options: ResolvedRdpOptions;
  platform: string;
  onChange(next: ResolvedRdpOptions): void;
}

export function RdpLaunchOptions({ options: o, platform, onChange }: Props) {
  const set = (patch: Partial<ResolvedRdpOptions>) =>
    onChange(changeRdpOption(o as unknown as RdpConnectionOptions, platform, patch) as unknown as ResolvedRdpOptions);
  const windows = platform === 'windows';
  const fileClipboardForced = windows && o.enableDrives;
  const { check, select } = rdpControls(o, set);
  const number = (label: string, key: 'width' | 'height', value: number) => (
    <label className="hf-field">
      <span>{label}</span>
      <input type="number" value={value} onChange={(e) => set({ [key]: Number(e.target.value) || 0 })} />
    </label>
  );
  const clipboardNote = rdpClipboardNote(platform, fileClipboardForced);

  return (
    <div className="rdp-options" data-testid="rdp-launch-options">
      <fieldset>
        <legend>{tw('显示')}</legend>
        {check(tw('全屏'), 'fullscreen')}
        {check(tw('使用多显示器'), 'multiMonitor')}
        {o.multiMonitor ? (
          <label className="hf-field">
            <span>{tw('指定显示器 ID')}</span>
            <input placeholder={tw('0 或 1,2')} value={o.selectedMonitors ?? ''} onChange={(e) => set({ selectedMonitors: e.target.value })} />
          </label>
        ) : null}
        {!o.fullscreen ? (
          <div className="hf-grid">
            {number(tw('宽'), 'width', o.width ?? 1920)}
            {number(tw('高'), 'height', o.height ?? 1080)}
          </div>
        ) : null}
        {check(tw('显示连接栏'), 'displayConnectionBar', { checked: o.displayConnectionBar ?? true })}
        {select(tw('颜色深度'), 'colorDepth', o.colorDepth ?? 32, [
          [32, tw('最高质量(32位)')],
          [24, tw('真彩色(24位)')],
          [16, tw('增强色(16位)')],
          [8, tw('256色(8位)')],
        ])}
      </fieldset>
      <fieldset>
        <legend>{tw('本地资源')}</legend>
        {check(tw('剪贴板'), 'enableClipboard')}
        {check(tw('文件复制粘贴'), 'enableFileClipboard', {
          disabled: !o.enableClipboard || fileClipboardForced,
          checked: o.enableClipboard && (fileClipboardForced || (o.enableFileClipboard ?? true)),
        })}
        <small className="hf-hint">{clipboardNote}</small>
        {check(tw('打印机'), 'enablePrinters')}
        {check(tw('驱动器'), 'enableDrives')}
        {select(tw('远程音频'), 'audioMode', o.audioMode ?? (o.enableAudio ? 0 : 2), audioChoices())}
        {select(tw('Windows 组合键'), 'keyboardHook', o.keyboardHook ?? 2, keyboardHookChoices())}
      </fieldset>
      <fieldset>
        <legend>{tw('体验')}</legend>
        {select(tw('连接质量'), 'connectionType', o.connectionType ?? 7, [
          [7, tw('自动检测连接质量')],
          [1, tw('调制解调器(56 kbps)')],
          [2, tw('低速宽带(256 kbps - 2 Mbps)')],
          [3, tw('卫星(2 Mbps - 16 Mbps，高延迟)')],
          [4, tw('高速宽带(2 Mbps - 10 Mbps)')],
          [5, tw('WAN(10 Mbps 或更高，高延迟)')],
          [6, tw('LAN(10 Mbps 或更高)')],
        ])}
      </fieldset>
      <fieldset>
        <legend>{tw('高级')}</legend>
        {select(tw('服务器身份验证失败时'), 'authenticationLevel', o.authenticationLevel ?? 2, [
          [2, tw('连接但不警告')],
          [1, tw('连接并警告我')],
          [0, tw('不连接')],
        ])}
        {platform === 'macos' || platform === 'linux'
          ? select(tw('安全类型'), 'securityType', o.securityType ?? 'auto', securityChoices())
          : check(tw('启用 NLA (CredSSP)'), 'enableCredSspSupport', { checked: o.enableCredSspSupport ?? true })}
        {check(tw('连接时提示输入凭据'), 'promptForCredentials', { checked: o.promptForCredentials ?? true })}
      </fieldset>
    </div>
  );
}
