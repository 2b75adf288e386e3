// Asks for the password of a login, or the passphrase of its private key, with the reason
// the core gave. Cancel (or Escape) tells the core that the user gave up.
import { Eye, EyeOff, KeyRound } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import i18n from '../../i18n';
import { Modal } from '../../components/Modal';
import type { AuthDialogRequest } from '../terminal/pane/authPrompts';
import { isJumpHostId, passwordReasonKey } from './authPrompts';
import { errorText, PromptFooter } from './PromptFooter';
import './texts';

export type PasswordRequest = Extract<AuthDialogRequest, { kind: 'password' }>;

/** The name of a sign-in method the core reports ("PASSWORD"), in the interface's language. */
export function methodName(method: string): string {
  const key = `sshAuth.methods.${method.toUpperCase()}`;
  return i18n.exists(key) ? i18n.t(key) : method;
}

interface PasswordDialogProps {
  request: PasswordRequest;
  onSubmit(password: string): Promise<void>;
  onCancel(): void;
  layer?: number;
}

export function PasswordDialog({ request, onSubmit, onCancel, layer }: PasswordDialogProps) {
  const { t } = useTranslation();
  const [value, setValue] = useState('');
  const [visible, setVisible] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const passphrase = request.reason === 'key_passphrase_required';
  const method = request.method?.trim();

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    onSubmit(value)
      .catch((e: unknown) => setError(errorText(e)))
      .finally(() => setBusy(false));
  };

  return (
    <Modal
      title={passphrase ? t('sshAuth.password.passphraseTitle', '私钥口令') : t('sshAuth.password.title', '需要密码')}
      onClose={onCancel}
      width={440}
      layer={layer}
      closeOnBackdrop={false}
      testId="ssh-password-dialog"
    >
      <form className="sshauth" onSubmit={submit} data-reason={request.reason}>
        <div className="sshauth-banner">
          <KeyRound size={20} aria-hidden />
          <p data-testid="ssh-password-message">{t(passwordReasonKey(request.reason))}</p>
        </div>
        {request.attempt?.rejected && (
          <p className="sshauth-rejected" role="alert" data-testid="ssh-password-rejected">
            {t(passphrase ? 'sshAuth.password.passphraseRejected' : 'sshAuth.password.rejected', {
              attempt: request.attempt.attempt,
              max: request.attempt.maxAttempts,
            })}
          </p>
        )}
        {method && <p className="sshauth-note">{t('sshAuth.password.method', { method: methodName(method) })}</p>}
        {isJumpHostId(request.sessionId) && <p className="sshauth-note">{t('sshAuth.common.jumpHost', '此会话的跳板机')}</p>}
        <label className="field">
          <span>{passphrase ? t('sshAuth.password.passphraseLabel', '口令') : t('sshAuth.password.label', '密码')}</span>
          <div className="sshauth-secret">
            <input
              type={visible ? 'text' : 'password'}
              value={value}
              autoFocus
              autoComplete="off"
              spellCheck={false}
              onChange={(e) => setValue(e.target.value)}
              data-testid="ssh-password-input"
            />
            <button
              type="button"
              className="icon-btn"
              aria-label={visible ? t('sshAuth.common.hide', '隐藏') : t('sshAuth.common.show', '显示')}
              onClick={() => setVisible((v) => !v)}
            >
              {visible ? <EyeOff size={15} /> : <Eye size={15} />}
            </button>
          </div>
        </label>
        <PromptFooter error={error} busy={busy} onCancel={onCancel} testIdPrefix="ssh-password" />
      </form>
    </Modal>
  );
}
