// The user's decision on a server key the known hosts do not vouch for: a first meeting, a
// changed key (both fingerprints shown; Enter and Escape reject, Trust only on purpose) or a
// revoked key (only Close, which rejects). Enter on a focused button presses that button.
import { ShieldAlert, ShieldCheck, ShieldX } from 'lucide-react';
import { useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import type { HostKeyVerify } from './authPrompts';
import { errorText } from './PromptFooter';
import { pressesAControl } from './keys';
import './texts';

interface HostKeyDialogProps {
  request: HostKeyVerify;
  /** Stores the key; resolves once it is trusted, rejects with the core's text. */
  onTrust(): Promise<void>;
  onReject(): void;
  layer?: number;
}

export function HostKeyDialog({ request, onTrust, onReject, layer }: HostKeyDialogProps) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const server = `${request.host}:${request.port}`;
  const changed = request.status === 'changed';
  const revoked = request.status === 'revoked';

  const trust = () => {
    if (busy || revoked) return;
    setBusy(true);
    setError(null);
    onTrust()
      .catch((e: unknown) => setError(errorText(e)))
      .finally(() => setBusy(false));
  };

  // Enter on a button does what that button says (the browser's own click). Elsewhere in
  // the dialog it takes the default: never trust for a changed (or revoked) key; trust on a
  // first meeting.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Enter' || pressesAControl(event.target)) return;
    event.preventDefault();
    event.stopPropagation();
    if (changed || revoked) onReject();
    else trust();
  };

  const title = revoked
    ? t('sshAuth.hostKey.revokedTitle', '服务器密钥已吊销')
    : changed
      ? t('sshAuth.hostKey.changedTitle', '服务器密钥已变更')
      : t('sshAuth.hostKey.title', '验证服务器密钥');
  const Icon = revoked ? ShieldX : changed ? ShieldAlert : ShieldCheck;
  const message = revoked
    ? t('sshAuth.hostKey.revoked', { server })
    : changed
      ? t('sshAuth.hostKey.changed', { server })
      : t('sshAuth.hostKey.newHost', { server });

  return (
    <Modal title={title} onClose={onReject} width={560} layer={layer} closeOnBackdrop={false} testId="hostkey-dialog">
      <div onKeyDownCapture={onKeyDown} data-status={request.status} className={`sshauth sshauth-hostkey ${request.status}`}>
        <div className="sshauth-banner">
          <Icon size={22} aria-hidden />
          <p>{message}</p>
        </div>
        <dl className="sshauth-facts">
          <dt>{t('sshAuth.hostKey.server', '服务器')}</dt>
          <dd className="mono" data-testid="hostkey-server">{server}</dd>
          <dt>{t('sshAuth.hostKey.keyType', '密钥类型')}</dt>
          <dd className="mono" data-testid="hostkey-type">{request.key_type}</dd>
          <dt>{changed ? t('sshAuth.hostKey.newFingerprint', '新指纹') : t('sshAuth.hostKey.fingerprint', '指纹')}</dt>
          <dd className="mono sshauth-fingerprint" data-testid="hostkey-fingerprint">{request.fingerprint}</dd>
          {changed && request.old_fingerprint && (
            <>
              <dt>{t('sshAuth.hostKey.oldFingerprint', '已记录的指纹')}</dt>
              <dd className="mono sshauth-fingerprint old" data-testid="hostkey-old-fingerprint">{request.old_fingerprint}</dd>
            </>
          )}
        </dl>
        {error && (
          <p className="form-error" role="alert" data-testid="hostkey-error">
            {t('sshAuth.hostKey.trustFailed', { error })}
          </p>
        )}
        <div className="modal-footer">
          {revoked ? (
            <button type="button" className="btn btn-primary" autoFocus onClick={onReject} data-testid="hostkey-close">
              {t('sshAuth.common.close', '关闭')}
            </button>
          ) : changed ? (
            <>
              <button type="button" className="btn btn-danger" disabled={busy} onClick={trust} data-testid="hostkey-trust">
                {busy ? t('sshAuth.hostKey.trusting', '正在保存…') : t('sshAuth.hostKey.trustChanged', '信任新密钥')}
              </button>
              <button type="button" className="btn btn-primary" autoFocus onClick={onReject} data-testid="hostkey-reject">
                {t('sshAuth.hostKey.reject', '拒绝')}
              </button>
            </>
          ) : (
            <>
              <button type="button" className="btn" onClick={onReject} data-testid="hostkey-reject">
                {t('sshAuth.hostKey.reject', '拒绝')}
              </button>
              <button type="button" className="btn btn-primary" autoFocus disabled={busy} onClick={trust} data-testid="hostkey-trust">
                {busy ? t('sshAuth.hostKey.trusting', '正在保存…') : t('sshAuth.hostKey.trust', '信任并连接')}
              </button>
            </>
          )}
        </div>
      </div>
    </Modal>
  );
}
