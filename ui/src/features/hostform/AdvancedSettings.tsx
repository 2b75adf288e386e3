// The form's advanced section: SSH session settings, or the RDP options for an RDP host.
import { useEffect, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { LogMode, RdpConnectionOptions } from '../../models/records';
import { resolveOptions, type ResolvedRdpOptions } from '../../models/rdpOptions';
import { numberOr, type HostDraft } from './model';
import { checkXServer, X11Section, type XServerState } from './X11Section';
import { tw } from '../../i18n/twins';
import { audioChoices, keyboardHookChoices, rdpClipboardNote, rdpControls, securityChoices } from './rdpControls';

export { checkXServer, type XServerState } from './X11Section';

interface Props {
  draft: HostDraft;
  update(patch: Partial<HostDraft>): void;
  open: boolean;
  onToggle(): void;
  xServer: XServerState;
  setXServer(state: XServerState): void;
  platform: string;
  encodingSelect: ReactNode;
  backspaceSelect: ReactNode;
}

/** One RDP option changed: the whole resolved object is stored, with the side effects. */
export function changeRdpOption(stored: RdpConnectionOptions | null, platform: string, patch: Partial<ResolvedRdpOptions>): RdpConnectionOptions {
  const next: Record<string, unknown> = { ...resolveOptions(stored, platform), ...patch };
  if (patch.multiMonitor === false) next.selectedMonitors = '';
  if (patch.audioMode !== undefined && patch.audioMode !== null) next.enableAudio = patch.audioMode !== 2;
  if (patch.keyboardHook !== undefined) next.keyboardHookSchema = 'mstsc';
  return next as unknown as RdpConnectionOptions;
}

function Help({ text }: { text: string }) {
  return (
    <span className="hf-help" title={text} aria-label={text}>
      ?
    </span>
  );
}

export function AdvancedSettings(props: Props) {
  const { draft, update, open, onToggle, xServer, setXServer } = props;
  const { t } = useTranslation();
  const k = (key: string) => t(`hosts.edit.${key}`);

  // A host saved with X11 forwarding on is checked as soon as its settings show, as one the
  // user switches on is.
  const x11On = !!draft.x11Forward?.enabled;
  useEffect(() => {
    if (open && x11On && xServer.status === 'unknown') void checkXServer(setXServer);
  }, [open, x11On, xServer.status, setXServer]);

  return (
    <section className="hf-section">
      <button type="button" className="hf-collapse" aria-expanded={open} onClick={onToggle}>
        {k('advanced')}
      </button>
      {open ? (draft.protocol === 'RDP' ? <RdpOptions {...props} /> : renderSsh()) : null}
    </section>
  );

  function renderSsh() {
    const keepalive = draft.keepalive;
    const timeout = draft.timeout;
    const log = draft.sessionLog;
    const cmds = draft.localCommands;
    const numberInput = (id: string, value: number, hint: string, onChange: (v: number) => void, fallback: number) => (
      <input id={id} type="number" placeholder={hint} value={value} onChange={(e) => onChange(numberOr(e.target.value, fallback))} />
    );
    return (
      <div className="hf-advanced">
        <label className="hf-check">
          <input type="checkbox" checked={keepalive.enabled} onChange={(e) => update({ keepalive: { ...keepalive, enabled: e.target.checked } })} />
          Keep-Alive <span className="hf-muted">{keepalive.enabled ? tw('已启用') : tw('已禁用')}</span>
        </label>
        <div className="hf-grid">
          <label className="hf-field">
            <span>
              {k('keepalive.interval')} (10-300 {k('seconds')})
            </span>
            {numberInput('hf-ka-interval', keepalive.intervalSecs, '10-300', (v) => update({ keepalive: { ...keepalive, intervalSecs: v } }), 30)}
          </label>
          <label className="hf-field">
            <span>
              {k('keepalive.maxRetries')} (1-10 {k('times')})
            </span>
            {numberInput('hf-ka-max', keepalive.maxCount, '1-10', (v) => update({ keepalive: { ...keepalive, maxCount: v } }), 3)}
          </label>
          <label className="hf-field">
            <span>
              {k('timeout.title')} · {k('timeout.connect')} (5-60)
            </span>
            {numberInput('hf-timeout-connect', timeout.connectTimeoutSecs, '5-60', (v) => update({ timeout: { ...timeout, connectTimeoutSecs: v } }), 15)}
          </label>
          <label className="hf-field">
            <span>{k('timeout.auth')} (10-120)</span>
            {numberInput('hf-timeout-auth', timeout.authTimeoutSecs, '10-120', (v) => update({ timeout: { ...timeout, authTimeoutSecs: v } }), 30)}
          </label>
        </div>
        {props.encodingSelect}
        <small className="hf-hint">{k('encoding.hint')}</small>
        {props.backspaceSelect}
        <label className="hf-field">
          <span>{k('sessionLog.title')}</span>
          <select id="hf-log-mode" value={log.mode ?? 'disabled'} onChange={(e) => update({ sessionLog: { ...log, mode: e.target.value as LogMode } })}>
            <option value="disabled">{k('sessionLog.disabled')}</option>
            <option value="printable">{k('sessionLog.printable')}</option>
            <option value="all">{k('sessionLog.all')}</option>
          </select>
        </label>
        {log.mode && log.mode !== 'disabled' ? (
          <>
            <input
              id="hf-log-dir"
              aria-label={k('sessionLog.dirPlaceholder')}
              placeholder={k('sessionLog.dirPlaceholder')}
              value={log.logDir ?? ''}
              onChange={(e) => update({ sessionLog: { ...log, logDir: e.target.value } })}
            />
            <label className="hf-check">
              <input type="checkbox" checked={log.autoFilename} onChange={(e) => update({ sessionLog: { ...log, autoFilename: e.target.checked } })} />
              {k('sessionLog.autoFilename')}
            </label>
          </>
        ) : null}
        <h4>{k('localCmd.title')}</h4>
        {(
          [
            ['preConnect', 'PreConnect'],
            ['postConnect', 'PostConnect'],
            ['preDisconnect', 'PreDisconnect'],
          ] as const
        ).map(([field, help]) => (
          <label className="hf-field" key={field}>
            <span>
              {k(`localCmd.${field}`)} <Help text={k(`localCmd.help${help}`)} />
            </span>
            <textarea
              id={`hf-cmd-${field}`}
              rows={2}
              placeholder={k(`localCmd.${field}Placeholder`)}
              value={cmds[field] ?? ''}
              onChange={(e) => update({ localCommands: { ...cmds, [field]: e.target.value } })}
            />
          </label>
        ))}
        <label className="hf-check">
          <input type="checkbox" checked={draft.disableMonitoring} onChange={(e) => update({ disableMonitoring: e.target.checked })} />
          {k('disableMonitoring')}
        </label>
        <small className="hf-hint">{k('disableMonitoringHint')}</small>
        <X11Section draft={draft} update={update} xServer={xServer} setXServer={setXServer} />
      </div>
    );
  }

}

function RdpOptions({ draft, update, platform }: Props) {
  const o = resolveOptions(draft.rdpOptions, platform);
  const set = (patch: Partial<ResolvedRdpOptions>) => update({ rdpOptions: changeRdpOption(draft.rdpOptions, platform, patch) });
  const windows = platform === 'windows';
  const fileClipboardForced = windows && o.enableDrives;
  const { check, select } = rdpControls(o, set);
  const audio = o.audioMode ?? (o.enableAudio ? 0 : 2);
  const clipboardNote = rdpClipboardNote(platform, fileClipboardForced);

  return (
    <div className="hf-advanced" data-testid="rdp-options">
      <h4>{tw('RDP 高级选项')}</h4>
      {check(tw('全屏'), 'fullscreen')}
      {check(tw('使用多显示器'), 'multiMonitor')}
      {o.multiMonitor ? (
        <label className="hf-field">
          <span>{tw('指定显示器 ID')}</span>
          <input placeholder={tw('0 或 1,2')} value={o.selectedMonitors ?? ""} onChange={(e) => set({ selectedMonitors: e.target.value })} />
        </label>
      ) : null}
      {!o.fullscreen ? (
        <div className="hf-grid">
          <label className="hf-field">
            <span>{tw('宽')}</span>
            <input type="number" value={o.width ?? 1920} onChange={(e) => set({ width: Number(e.target.value) })} />
          </label>
          <label className="hf-field">
            <span>{tw('高')}</span>
            <input type="number" value={o.height ?? 1080} onChange={(e) => set({ height: Number(e.target.value) })} />
          </label>
        </div>
      ) : null}
      {check(tw('显示连接栏'), 'displayConnectionBar', { checked: o.displayConnectionBar ?? true })}
      {select(tw('颜色深度'), 'colorDepth', o.colorDepth ?? 32, [32, 24, 16, 8].map((d) => [d, tw('{{d}}位', { d })]))}
      {check(tw('剪贴板'), 'enableClipboard')}
      {check(tw('文件复制粘贴'), 'enableFileClipboard', {
        disabled: !o.enableClipboard || fileClipboardForced,
        checked: fileClipboardForced ? true : (o.enableFileClipboard ?? true),
      })}
      <small className="hf-hint">{clipboardNote}</small>
      {check(tw('驱动器'), 'enableDrives')}
      {check(tw('打印机'), 'enablePrinters')}
      {select(tw('远程音频'), 'audioMode', audio, audioChoices())}
      {select(tw('Windows 组合键'), 'keyboardHook', o.keyboardHook ?? 2, keyboardHookChoices())}
      {select(tw('连接质量'), 'connectionType', o.connectionType ?? 7, [
        [7, tw('自动')],
        [6, 'LAN'],
        [4, tw('高速宽带')],
        [2, tw('低速宽带')],
        [1, tw('调制解调器')],
      ])}
      {select(tw('服务器身份验证失败时'), 'authenticationLevel', o.authenticationLevel ?? 2, [
        [2, tw('连接但不警告')],
        [1, tw('连接并警告')],
        [0, tw('不连接')],
      ])}
      {platform === 'macos' || platform === 'linux'
        ? select(tw('安全类型'), 'securityType', o.securityType ?? 'auto', securityChoices())
        : null}
      {windows ? check(tw('启用 NLA (CredSSP)'), 'enableCredSspSupport', { checked: o.enableCredSspSupport ?? true }) : null}
      {check(tw('连接时提示输入凭据'), 'promptForCredentials', { checked: o.promptForCredentials ?? true })}
      <label className="hf-check">
        <input type="checkbox" checked={!!o.gatewayEnabled} onChange={(e) => set({ gatewayEnabled: e.target.checked })} />
        {tw('RD Gateway (远程桌面网关)')} <span className="hf-muted">{o.gatewayEnabled ? tw('已启用') : tw('已禁用')}</span>
      </label>
      {o.gatewayEnabled ? (
        <div className="hf-grid">
          <label className="hf-field">
            <span>{tw('网关地址 *')}</span>
            <input placeholder="gateway.example.com" value={o.gatewayHostname ?? ''} onChange={(e) => set({ gatewayHostname: e.target.value })} />
          </label>
          <label className="hf-field">
            <span>{tw('端口')}</span>
            <input type="number" value={o.gatewayPort ?? 443} onChange={(e) => set({ gatewayPort: Number(e.target.value) })} />
          </label>
          {select(tw('使用方式'), 'gatewayUsageMethod', o.gatewayUsageMethod ?? 1, [
            [1, tw('总是使用')],
            [4, tw('自动检测')],
            [0, tw('不使用')],
          ])}
          {check(tw('使用与 RDP 相同的凭据'), 'gatewayUseSameCredentials', { checked: o.gatewayUseSameCredentials ?? true })}
          {o.gatewayUseSameCredentials === false ? (
            <>
              <label className="hf-field">
                <span>{tw('网关用户名')}</span>
                <input placeholder="gateway_user" value={o.gatewayUsername ?? ''} onChange={(e) => set({ gatewayUsername: e.target.value })} />
              </label>
              <label className="hf-field">
                <span>{tw('网关密码')}</span>
                <input type="password" autoComplete="new-password" value={o.gatewayPassword ?? ''} onChange={(e) => set({ gatewayPassword: e.target.value })} />
              </label>
              <label className="hf-field">
                <span>{tw('网关域（可选）')}</span>
                <input placeholder="DOMAIN" value={o.gatewayDomain ?? ''} onChange={(e) => set({ gatewayDomain: e.target.value })} />
              </label>
            </>
          ) : null}
          <small className="hf-hint">{tw('💡 RD Gateway 类似于 SSH 跳板机，用于通过公网安全访问内网 RDP 服务器')}</small>
        </div>
      ) : null}
    </div>
  );
}
