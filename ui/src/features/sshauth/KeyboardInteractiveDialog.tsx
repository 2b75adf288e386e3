// The questions of one keyboard-interactive round, as the server asks them: one field per
// prompt (shown or hidden as the server says). The title names who asks (user@host:port);
// the server's own name and instruction stand below it, marked as the server's and cleaned
// of control and reordering characters, so a server cannot pose as this program. The saved
// password goes into one field only, and only when the round hides exactly one answer and
// that one asks for a password. In combined mode the server's one question takes the
// password and the code sent to the user together, so the dialog asks for both and answers
// with the password followed by the code. Cancel abandons the round (no answers).
import { MessageSquareLock } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import type { AuthDialogRequest } from '../terminal/pane/authPrompts';
import { isJumpHostId, serverText } from './authPrompts';
import { errorText, PromptFooter } from './PromptFooter';
import './texts';

export type KeyboardInteractiveRequest = Extract<AuthDialogRequest, { kind: 'keyboard-interactive' }>;

const PASSWORD_WORD = /password|passwd|pwd|密码|口令/i;
const CODE_WORD = /\b(?:mfa|2fa|otp|totp|oath)\b|one-time|verification|token|验证码|动态/i;

/** The field the saved password goes into: the round's one hidden prompt, when it asks for a password. */
export function savedPasswordField(prompts: Array<[string, boolean]>): number {
  const hidden = prompts.flatMap(([text, echo], i) => (echo ? [] : [[i, text] as const]));
  if (hidden.length !== 1) return -1;
  const [at, text] = hidden[0];
  return PASSWORD_WORD.test(text) && !CODE_WORD.test(text) ? at : -1;
}

interface KeyboardInteractiveDialogProps {
  /** With the saved password, placed in the hidden password fields (never in combined mode). */
  request: KeyboardInteractiveRequest;
  onSubmit(responses: string[]): Promise<void>;
  onCancel(): void;
  layer?: number;
}

export function KeyboardInteractiveDialog({ request, onSubmit, onCancel, layer }: KeyboardInteractiveDialogProps) {
  const { t } = useTranslation();
  const prompts = request.prompts ?? [];
  const { combined, storedPassword } = request;
  const joined = combined && prompts.length === 1;
  const [values, setValues] = useState<string[]>(() => {
    const saved = !combined && storedPassword ? savedPasswordField(prompts) : -1;
    return prompts.map((_, i) => (i === saved ? (storedPassword ?? '') : ''));
  });
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    onSubmit(joined ? [password + code] : values)
      .catch((e: unknown) => setError(errorText(e)))
      .finally(() => setBusy(false));
  };

  const asker = request.asker?.trim();
  const title = asker ? t('sshAuth.ki.asks', { asker }) : combined ? t('sshAuth.ki.combinedTitle', '密码与验证码') : t('sshAuth.ki.title', '服务器验证');
  const name = serverText(request.name);
  const instruction = serverText(request.instruction);
  return (
    <Modal title={title} onClose={onCancel} width={460} layer={layer} closeOnBackdrop={false} testId="ssh-ki-dialog">
      <form className="sshauth" onSubmit={submit} data-mode={combined ? 'combined' : 'prompts'}>
        <div className="sshauth-banner">
          <MessageSquareLock size={20} aria-hidden />
          <p>
            {combined
              ? t('sshAuth.ki.combinedTitle', '密码与验证码')
              : prompts.length === 0
                ? t('sshAuth.ki.noPrompts', '服务器发送了一条没有问题的消息。')
                : t('sshAuth.ki.answer', '请回答服务器的问题。')}
          </p>
        </div>
        <ServerTexts name={name} instruction={instruction} testId="ssh-ki-server-text" />
        {isJumpHostId(request.sessionId) && <p className="sshauth-note">{t('sshAuth.common.jumpHost', '此会话的跳板机')}</p>}
        {combined && <p className="sshauth-note">{t('sshAuth.ki.combinedHint')}</p>}
        {joined ? (
          <>
            <label className="field">
              <span>{t('sshAuth.ki.combinedPassword', '密码')}</span>
              <input type="password" value={password} autoFocus autoComplete="off" onChange={(e) => setPassword(e.target.value)} data-testid="ssh-ki-combined-password" />
            </label>
            <label className="field">
              <span>{t('sshAuth.ki.combinedCode', '验证码')}</span>
              <input type="text" inputMode="numeric" value={code} autoComplete="one-time-code" onChange={(e) => setCode(e.target.value)} data-testid="ssh-ki-combined-code" />
            </label>
          </>
        ) : (
          prompts.map(([text, echo], i) => (
            <label className="field" key={i}>
              <span>{serverText(text) || `#${i + 1}`}</span>
              <input
                type={echo ? 'text' : 'password'}
                value={values[i] ?? ''}
                autoFocus={i === values.findIndex((v) => v === '')}
                autoComplete="off"
                spellCheck={false}
                onChange={(e) => setValues((old) => old.map((v, j) => (j === i ? e.target.value : v)))}
                data-testid={`ssh-ki-input-${i}`}
              />
            </label>
          ))
        )}
        <PromptFooter error={error} busy={busy} onCancel={onCancel} testIdPrefix="ssh-ki" />
      </form>
    </Modal>
  );
}

/** What the server said of its round, set apart and marked as the server's words. */
export function ServerTexts({ name, instruction, testId }: { name: string; instruction: string; testId: string }) {
  const { t } = useTranslation();
  if (!name && !instruction) return null;
  return (
    <figure className="sshauth-server-text" data-testid={testId}>
      <figcaption>{t('sshAuth.common.fromServer', '服务器发来的文字')}</figcaption>
      {name && <p className="sshauth-server-name">{name}</p>}
      {instruction && <p className="sshauth-server-instruction">{instruction}</p>}
    </figure>
  );
}
