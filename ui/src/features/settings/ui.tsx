// Small building blocks of the settings tabs: cards, rows, switches, segment buttons.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

export function SettingsCard({ title, description, children, testId, badge }: { title?: ReactNode; description?: ReactNode; children?: ReactNode; testId?: string; badge?: ReactNode }) {
  return (
    <section className="settings-card" data-testid={testId}>
      {(title || description) && (
        <div className="settings-card-head">
          {title && (
            <h3>
              {title}
              {badge}
            </h3>
          )}
          {description && <p className="settings-desc">{description}</p>}
        </div>
      )}
      {children}
    </section>
  );
}

export function SettingRow({ label, description, children, disabled, testId }: { label: ReactNode; description?: ReactNode; children?: ReactNode; disabled?: boolean; testId?: string }) {
  return (
    <div className={`settings-row${disabled ? ' disabled' : ''}`} data-testid={testId}>
      <div className="settings-row-text">
        <label className="settings-label">{label}</label>
        {description && <div className="settings-desc">{description}</div>}
      </div>
      {children !== undefined && <div className="settings-row-control">{children}</div>}
    </div>
  );
}

export function Toggle({ checked, onChange, disabled, testId, label }: { checked: boolean; onChange(next: boolean): void; disabled?: boolean; testId?: string; label?: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      className={`toggle${checked ? ' on' : ''}`}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      data-testid={testId}
    >
      <span className="toggle-knob" />
    </button>
  );
}

export function Segmented<T extends string>({ options, value, onChange, testId, disabled }: { options: ReadonlyArray<readonly [T, ReactNode]>; value: T; onChange(v: T): void; testId?: string; disabled?: boolean }) {
  return (
    <div className="segmented" data-testid={testId}>
      {options.map(([v, label]) => (
        <button key={v} type="button" className={value === v ? 'active' : ''} aria-pressed={value === v} disabled={disabled} onClick={() => onChange(v)} data-value={v}>
          {label}
        </button>
      ))}
    </div>
  );
}

/** The placeholder a panel shows until its stored values are read. */
export function Pulse() {
  return <div className="settings-pulse" aria-busy="true" />;
}

/** A tab's heading, with the restore-defaults button where the tab has one. */
export function RestoreHeader({ title, onRestore }: { title: ReactNode; onRestore?(): void }) {
  const { t } = useTranslation();
  return (
    <div className="settings-header">
      <h2>{title}</h2>
      {onRestore && (
        <button type="button" className="btn" onClick={onRestore} data-testid="restore-defaults">
          {t('settings.restore.button', '恢复默认设置')}
        </button>
      )}
    </div>
  );
}

/** The update state of the Basic tab, kept while the settings page lives. */
export interface UpdateState {
  result: import('./update/updater').CheckResult | null;
  checking: boolean;
  check(): void;
  openDialog(): void;
}
