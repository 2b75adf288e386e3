// The RDP option controls the host editor and the connect dialog share: a checkbox and a
// select bound to one field of the resolved options, the clipboard note of the platform's
// client, and the choices both offer alike.
import type { ResolvedRdpOptions } from '../../models/rdpOptions';
import { tw } from '../../i18n/twins';

export type RdpChoices = Array<[number | string, string]>;

export function rdpControls(o: ResolvedRdpOptions, set: (patch: Partial<ResolvedRdpOptions>) => void) {
  const check = (label: string, key: keyof ResolvedRdpOptions, extra: { disabled?: boolean; checked?: boolean } = {}) => (
    <label className="hf-check">
      <input
        type="checkbox"
        disabled={extra.disabled}
        checked={extra.checked ?? !!o[key]}
        onChange={(e) => set({ [key]: e.target.checked } as Partial<ResolvedRdpOptions>)}
      />
      {label}
    </label>
  );
  const select = (label: string, key: keyof ResolvedRdpOptions, value: number | string, choices: RdpChoices) => (
    <label className="hf-field">
      <span>{label}</span>
      <select
        value={value}
        onChange={(e) =>
          set({ [key]: typeof choices[0][0] === 'number' ? Number(e.target.value) : e.target.value } as Partial<ResolvedRdpOptions>)
        }
      >
        {choices.map(([v, text]) => (
          <option key={String(v)} value={v}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
  return { check, select };
}

/** The note under the file clipboard: what the platform's client needs for it. */
export function rdpClipboardNote(platform: string, fileClipboardForced: boolean): string {
  let note = tw('开启剪贴板后，可在本机与远程桌面之间复制粘贴文件，远端策略需允许。');
  if (platform === 'macos')
    note += tw(' macOS 需要带文件剪贴板支持的原生 SDL3 FreeRDP 客户端（当前可用 brew install freerdp --HEAD 安装）；取消此项可继续使用 xfreerdp/XQuartz。');
  if (platform === 'linux') note += tw(' Linux 接收远程文件需要支持 FUSE 的 FreeRDP 构建。');
  if (fileClipboardForced) note += tw(' Windows 启用驱动器共享时，也会允许原生文件剪贴板；要关闭文件复制，请同时关闭驱动器共享。');
  return note;
}

export const audioChoices = (): RdpChoices => [
  [0, tw('在此计算机上播放')],
  [1, tw('保留在远程计算机上')],
  [2, tw('不播放')],
];

export const keyboardHookChoices = (): RdpChoices => [
  [2, tw('仅在全屏时')],
  [0, tw('在此计算机上')],
  [1, tw('在远程计算机上')],
];

/** The security choices of the FreeRDP clients (macOS and Linux). */
export const securityChoices = (): RdpChoices => [
  ['auto', tw('自动协商')],
  ['nla', 'NLA (CredSSP)'],
  ['tls', 'TLS'],
  ['rdp', tw('RDP Security（旧版）')],
];
