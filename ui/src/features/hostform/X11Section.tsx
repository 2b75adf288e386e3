// The X11 forwarding settings of the host form's SSH advanced section, with the check for
// a running local X server. The X11 texts are the same fixed Chinese texts in both languages.
import { Check, Loader2 } from 'lucide-react';
import { invoke } from '../../lib/bridge';
import type { HostDraft } from './model';
import { tw } from '../../i18n/twins';
import { shownNativeText } from '../../i18n/nativeTexts';

/** The `XServerStatus` of `check_x_server` as the page holds it. */
export interface XServerStatus {
  available: boolean;
  name: string;
  path?: string;
  displayNumber: number;
  host: string;
  port: number;
  platform: string;
  installHint?: string;
}

export interface XServerState {
  status: 'unknown' | 'checking' | 'available' | 'unavailable';
  name?: string | null;
  details?: XServerStatus | null;
}

interface RawStatus {
  available?: boolean;
  name?: string;
  path?: string | null;
  display_number?: number;
  host?: string;
  port?: number;
  platform?: string;
  install_hint?: string | null;
}

export function toXServerStatus(raw: RawStatus): XServerStatus {
  return {
    available: !!raw.available,
    name: raw.name ?? '',
    ...(raw.path ? { path: raw.path } : {}),
    displayNumber: raw.display_number ?? 0,
    host: raw.host ?? '',
    port: raw.port ?? 0,
    platform: raw.platform ?? '',
    ...(raw.install_hint ? { installHint: raw.install_hint } : {}),
  };
}

export async function checkXServer(setXServer: (s: XServerState) => void): Promise<void> {
  setXServer({ status: 'checking' });
  try {
    const details = toXServerStatus(await invoke<RawStatus>('check_x_server'));
    setXServer({ status: details.available ? 'available' : 'unavailable', name: details.name || null, details });
  } catch {
    setXServer({ status: 'unavailable', name: null, details: null });
  }
}

/** host:port, or the socket path alone for a display on a Unix socket. */
function where(d: XServerStatus): string {
  return d.host.startsWith('/') ? d.host : `${d.host}:${d.port}`;
}

/** Windows or macOS by the browser's platform text; anything else shows the native hint only. */
export function browserPlatform(text: string): 'windows' | 'macos' | 'other' {
  if (text.includes('Win')) return 'windows';
  if (text.includes('Mac')) return 'macos';
  return 'other';
}

interface Props {
  draft: HostDraft;
  update(patch: Partial<HostDraft>): void;
  xServer: XServerState;
  setXServer(state: XServerState): void;
  /** The browser's platform text (navigator.platform). */
  platformText?: string;
}

const TRUSTED_HELP = '等同于 ssh -Y，允许 X11 客户端完全访问 X Server。不受信任模式更安全，但部分应用可能无法正常工作。';

export function X11Section({ draft, update, xServer, setXServer, platformText }: Props) {
  const x11 = draft.x11Forward;
  const text = platformText ?? (typeof navigator !== 'undefined' ? navigator.platform || navigator.userAgent : '');
  const platform = browserPlatform(text);
  return (
    <div className="hf-x11" data-testid="x11-section">
      <label className="hf-check">
        <input
          type="checkbox"
          checked={x11.enabled}
          onChange={(e) => {
            update({ x11Forward: { ...x11, enabled: e.target.checked } });
            if (e.target.checked && xServer.status === 'unknown') void checkXServer(setXServer);
          }}
        />
        {tw('X11 转发')}
      </label>
      {x11.enabled ? (
        <>
          {result()}
          <label className="hf-check">
            <input type="checkbox" checked={!!x11.trusted} onChange={(e) => update({ x11Forward: { ...x11, trusted: e.target.checked } })} />
            {tw('受信任模式 (ForwardX11Trusted)')}{' '}
            <span className="hf-help" title={tw(TRUSTED_HELP)} aria-label={tw('X11 受信任模式说明')}>
              ?
            </span>
          </label>
        </>
      ) : null}
    </div>
  );

  function result() {
    switch (xServer.status) {
      case 'checking':
        return (
          <div className="hf-info hf-x-checking" data-testid="x-server-status">
            <Loader2 size={14} className="hf-spin" /> {tw('正在检测 X Server...')}
          </div>
        );
      case 'available': {
        const d = xServer.details;
        return (
          <div className="hf-info hf-x-ok" data-testid="x-server-status">
            <Check size={14} /> {tw('X Server 已运行')}{xServer.name ? ` (${xServer.name})` : ''} {d ? where(d) : ''}
          </div>
        );
      }
      case 'unavailable': {
        const hint = xServer.details?.installHint;
        return (
          <div className="hf-warn" data-testid="x-server-status">
            <strong>{tw('未检测到 X Server')}</strong>
            <p>
              {tw('X11 转发需要本地运行 X Server。')}
              {platform === 'windows' ? (
                <>
                  <br />
                  <b>{tw('Windows 推荐使用 VcXsrv')}</b>{tw('（免费、开源）')}
                </>
              ) : null}
              {platform === 'macos' ? (
                <>
                  <br />
                  <b>{tw('macOS 推荐使用 XQuartz')}</b>
                </>
              ) : null}
            </p>
            {hint ? (
              <p className="hf-pre" data-original={hint}>
                {shownNativeText(hint)}
              </p>
            ) : null}
            {platform === 'windows' ? (
              <a href="https://sourceforge.net/projects/vcxsrv/" target="_blank" rel="noopener noreferrer">
                {tw('下载 VcXsrv')}
              </a>
            ) : null}
            {platform === 'macos' ? (
              <a href="https://www.xquartz.org/" target="_blank" rel="noopener noreferrer">
                {tw('下载 XQuartz')}
              </a>
            ) : null}
            <button type="button" onClick={() => void checkXServer(setXServer)}>
              {tw('重新检测')}
            </button>
            {platform === 'macos' ? <p>{tw('提示：启动 XQuartz 后确认允许网络客户端连接')}</p> : null}
          </div>
        );
      }
      default:
        return null;
    }
  }
}
