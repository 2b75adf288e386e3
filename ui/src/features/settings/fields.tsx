// Number and colour fields of the settings pages.
import { useEffect, useRef, useState } from 'react';

const toNumber = (text: string) => (text.trim() === '' ? NaN : Number(text));

/**
 * A number field that keeps its own text while focused and writes every finite number typed
 * (`accept` may refuse some); when focus leaves it shows the stored value again.
 */
export function LiveNumber({ value, onValue, accept, step, min, max, testId, disabled }: {
  value: number;
  onValue(n: number): void;
  accept?(n: number): boolean;
  step?: number;
  min?: number;
  max?: number;
  testId?: string;
  disabled?: boolean;
}) {
  const [text, setText] = useState<string | null>(null);
  return (
    <input
      type="number"
      className="settings-number"
      value={text ?? String(value)}
      step={step}
      min={min}
      max={max}
      disabled={disabled}
      data-testid={testId}
      onFocus={() => setText(String(value))}
      onBlur={() => setText(null)}
      onChange={(e) => {
        setText(e.target.value);
        const n = toNumber(e.target.value);
        if (Number.isFinite(n) && (!accept || accept(n))) onValue(n);
      }}
    />
  );
}

/** A number field written when focus leaves or on Enter; text that is no number restores the stored value. */
export function CommitNumber({ value, onValue, testId, min, max }: { value: number; onValue(n: number): void; testId?: string; min?: number; max?: number }) {
  const [text, setText] = useState(String(value));
  const focused = useRef(false);
  useEffect(() => {
    if (!focused.current) setText(String(value));
  }, [value]);
  const commit = () => {
    const n = toNumber(text);
    if (Number.isFinite(n)) onValue(n);
    else setText(String(value));
  };
  return (
    <input
      type="number"
      className="settings-number"
      value={text}
      min={min}
      max={max}
      data-testid={testId}
      onFocus={() => (focused.current = true)}
      onBlur={() => {
        focused.current = false;
        commit();
      }}
      onKeyDown={(e) => e.key === 'Enter' && commit()}
      onChange={(e) => setText(e.target.value)}
    />
  );
}

/** A colour picker; an absent colour shows as empty and can be cleared again. */
export function ColorField({ value, fallback, onValue, label }: { value: string | undefined; fallback: string; onValue(c: string | undefined): void; label: string }) {
  return (
    <span className="settings-color">
      <input type="color" aria-label={label} value={/^#[0-9a-f]{6}$/i.test(value ?? '') ? value : fallback} onChange={(e) => onValue(e.target.value)} />
      <span className="settings-color-text">{value ?? '—'}</span>
      {value !== undefined && (
        <button type="button" className="icon-btn small" onClick={() => onValue(undefined)} aria-label="×">
          ×
        </button>
      )}
    </span>
  );
}
