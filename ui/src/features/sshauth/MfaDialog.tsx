// A second factor: the code of an authenticator app, a push approval, a text message or an
// email, told apart by the prompt's words. When the round also asks for the account's
// password and that password is saved, it fills its own slot and only the code is asked.
import { BellRing, Mail, MessageSquare, ShieldQuestion, Smartphone } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import type { AuthDialogRequest } from '../terminal/pane/authPrompts';
import { isJumpHostId, serverText } from './authPrompts';
import { ServerTexts } from './KeyboardInteractiveDialog';
import { errorText, PromptFooter } from './PromptFooter';
import './texts';

export type MfaRequest = Extract<AuthDialogRequest, { kind: 'mfa' }>;

interface MfaDialogProps {
  /** With the answers already known (the saved password in its slot), if any. */
  request: MfaRequest;
  onSubmit(responses: string[]): Promise<void>;
  onCancel(): void;
  layer?: number;
}

const ICONS = { totp: Smartphone, push: BellRing, sms: MessageSquare, email: Mail, unknown: ShieldQuestion } as const;

export function MfaDialog({ request, onSubmit, onCancel, layer }: MfaDialogProps) {
  const { t } = useTranslation();
  const prompts = request.prompts ?? [];
  const { mfaType } = request;
  const known = request.prefilled ?? [];
  const codeAt = prompts.findIndex((_, i) => !known[i]);
  const [code, setCode] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const Icon = ICONS[mfaType];

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const responses = prompts.map((_, i) => (known[i] ? known[i] : i === codeAt ? code : ''));
    setBusy(true);
    setError(null);
    onSubmit(responses)
      .catch((e: unknown) => setError(errorText(e)))
      .finally(() => setBusy(false));
  };

  const [promptText, echo] = prompts[codeAt] ?? ['', false];
  return (
    <Modal title={t('sshAuth.mfa.title', '双因素验证')} onClose={onCancel} width={420} layer={layer} closeOnBackdrop={false} testId="ssh-mfa-dialog">
      <form className="sshauth" onSubmit={submit} data-mfa-type={mfaType}>
        <div className="sshauth-banner">
          <Icon size={22} aria-hidden />
          <p data-testid="ssh-mfa-message">{t(`sshAuth.mfa.type.${mfaType}`)}</p>
        </div>
        {request.asker?.trim() && <p className="sshauth-note" data-testid="ssh-mfa-asker">{t('sshAuth.mfa.asker', { asker: request.asker.trim() })}</p>}
        <ServerTexts name={serverText(request.name)} instruction={serverText(request.instruction)} testId="ssh-mfa-server-text" />
        {isJumpHostId(request.sessionId) && <p className="sshauth-note">{t('sshAuth.common.jumpHost', '此会话的跳板机')}</p>}
        {known.some(Boolean) && <p className="sshauth-note">{t('sshAuth.mfa.passwordSaved', '密码问题将使用已保存的密码应答。')}</p>}
        <label className="field">
          <span>{serverText(promptText) || t('sshAuth.mfa.code', '验证码')}</span>
          <input
            type={echo ? 'text' : 'password'}
            inputMode={mfaType === 'push' ? undefined : 'numeric'}
            autoComplete="one-time-code"
            value={code}
            autoFocus
            onChange={(e) => setCode(e.target.value)}
            data-testid="ssh-mfa-code"
          />
        </label>
        <PromptFooter error={error} busy={busy} onCancel={onCancel} testIdPrefix="ssh-mfa" />
      </form>
    </Modal>
  );
}
