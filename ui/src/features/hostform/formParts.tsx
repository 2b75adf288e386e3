// The building blocks every section of the host form is made of.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

export function Section({ title, children, actions }: { title: string; children: ReactNode; actions?: ReactNode }) {
  return (
    <section className="hf-section">
      <div className="hf-section-head">
        <h3>{title}</h3>
        {actions}
      </div>
      {children}
    </section>
  );
}

export function Field({ label, htmlFor, children, hint }: { label: ReactNode; htmlFor?: string; children: ReactNode; hint?: ReactNode }) {
  return (
    <div className="hf-field">
      <label htmlFor={htmlFor}>{label}</label>
      {children}
      {hint ? <small className="hf-hint">{hint}</small> : null}
    </div>
  );
}

/** Text inputs for addresses, names and keys: no spelling help. */
export const plainText = { spellCheck: false, autoCorrect: 'off', autoCapitalize: 'off', autoComplete: 'off' } as const;

/** The host form's texts, `hosts.edit.<key>`. */
export function useFormText(): { t: ReturnType<typeof useTranslation>['t']; k: (key: string) => string } {
  const { t } = useTranslation();
  return { t, k: (key: string) => t(`hosts.edit.${key}`) };
}

const ENCODING_NOTES: Record<string, string> = {
  'UTF-8': 'encoding.recommended',
  GB18030: 'encoding.simplifiedChinese',
  BIG5: 'encoding.traditionalChinese',
  Shift_JIS: 'encoding.japanese',
  'EUC-KR': 'encoding.korean',
};

export function EncodingSelect({ id, value, choices, onChange }: { id: string; value: string; choices: string[]; onChange(value: string): void }) {
  const { k } = useFormText();
  return (
    <Field label={k('encoding.title')} htmlFor={id}>
      <select id={id} value={value} onChange={(e) => onChange(e.target.value)}>
        {choices.map((enc) => (
          <option key={enc} value={enc}>
            {enc === 'ISO-8859-1' ? 'ISO-8859-1 (Latin-1)' : ENCODING_NOTES[enc] ? `${enc} (${k(ENCODING_NOTES[enc])})` : enc}
          </option>
        ))}
      </select>
    </Field>
  );
}

export function BackspaceSelect({ value, onChange }: { value: string; onChange(value: string): void }) {
  const { k } = useFormText();
  return (
    <Field label={k('backspaceSequence.title')} htmlFor="hf-backspace" hint={k('backspaceSequence.hint')}>
      <select id="hf-backspace" value={value} onChange={(e) => onChange(e.target.value)}>
        <option value="DEL">{k('backspaceSequence.del')}</option>
        <option value="BS">{k('backspaceSequence.bs')}</option>
      </select>
    </Field>
  );
}
