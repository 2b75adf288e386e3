// A fenced block of a reply: its language, a copy button, and whatever actions the panel adds.
import { Check, Copy } from 'lucide-react';
import { type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../../components/Toast';
import { useBriefMark } from '../../components/useBriefMark';

export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function CopyButton({ text, testId }: { text: string; testId?: string }) {
  const { t } = useTranslation();
  const toast = useToast();
  const [copied, setCopied] = useBriefMark(2000);
  return (
    <button
      type="button"
      className="icon-btn"
      data-testid={testId}
      title={t('aiAssistant.copy')}
      aria-label={t('aiAssistant.copy')}
      onClick={() =>
        void copyText(text).then((ok) => {
          if (!ok) return;
          setCopied(true);
          toast.show(t('aiAssistant.copied'), 'success');
        })
      }
    >
      {copied ? <Check size={13} /> : <Copy size={13} />}
    </button>
  );
}

export function CodeCard({ lang, code, actions, header }: { lang: string; code: string; actions?: ReactNode; header?: ReactNode }) {
  return (
    <div className="ai-code" data-testid="ai-code">
      <div className="ai-code-head">
        <span className="ai-code-lang">{lang || 'code'}</span>
        {header}
        <span className="ai-code-actions">
          {actions}
          <CopyButton text={code} />
        </span>
      </div>
      <pre>
        <code>{code}</code>
      </pre>
    </div>
  );
}
