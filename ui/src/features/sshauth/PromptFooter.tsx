// The end of every prompt dialog: why the last answer could not be sent, Cancel and Continue.
import { useTranslation } from 'react-i18next';
import './texts';

export function errorText(e: unknown): string {
  return typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
}

interface PromptFooterProps {
  /** The core's text when the last answer failed. */
  error: string | null;
  busy: boolean;
  onCancel(): void;
  /** Prefix of the buttons' test ids ("<prefix>-cancel", "<prefix>-submit"). */
  testIdPrefix: string;
}

export function PromptFooter({ error, busy, onCancel, testIdPrefix }: PromptFooterProps) {
  const { t } = useTranslation();
  return (
    <>
      {error && (
        <p className="form-error" role="alert">
          {t('sshAuth.common.sendFailed', { error })}
        </p>
      )}
      <div className="modal-footer">
        <button type="button" className="btn" onClick={onCancel} data-testid={`${testIdPrefix}-cancel`}>
          {t('sshAuth.common.cancel', '取消')}
        </button>
        <button type="submit" className="btn btn-primary" disabled={busy} data-testid={`${testIdPrefix}-submit`}>
          {t('sshAuth.common.submit', '继续')}
        </button>
      </div>
    </>
  );
}
