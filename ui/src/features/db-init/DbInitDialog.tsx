// The start-up dialog of the local store: follows `db-init-progress` while the core creates
// or upgrades the database, then fetches the start-up log and shows the errors, if any. A
// store that could not be started at all (`failed`) leaves the user the log and the way out.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke, listen } from '../../lib/bridge';
import { dbInitTextsZh as zh } from './texts';
import { tw } from '../../i18n/twins';

export interface DbInitProgress {
  step: string;
  message: string;
  progress: number;
  /** The store could not be started; the last event of the run. */
  failed?: boolean;
}

const INITIAL: DbInitProgress = { step: '准备中', message: '正在初始化...', progress: 0 };
const FETCH_DELAY_MS = 500;
const HIDE_DELAY_MS = 1000;

function lineColour(line: string): string {
  if (line.includes('✗') || line.includes('失败')) return 'var(--theme-danger, #dc2626)';
  if (line.includes('✓')) return 'var(--theme-success, #16a34a)';
  return 'var(--theme-text-secondary, #6b7280)';
}

export function buildCopyText(title: string, logs: string[], errors: string[]): string {
  return `${title}:\n\n${logs.join('\n')}\n\n错误:\n${errors.join('\n')}`;
}

export function DbInitDialog() {
  const { t } = useTranslation();
  const [visible, setVisible] = useState(false);
  const [progress, setProgress] = useState<DbInitProgress>(INITIAL);
  const [logs, setLogs] = useState<string[]>([]);
  const [errors, setErrors] = useState<string[]>([]);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const visibleRef = useRef(false);
  const timers = useRef<number[]>([]);

  const show = useCallback((on: boolean) => {
    visibleRef.current = on;
    setVisible(on);
  }, []);

  const later = useCallback((fn: () => void, ms: number) => {
    timers.current.push(window.setTimeout(fn, ms));
  }, []);

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let active = true;
    void listen<DbInitProgress>('db-init-progress', ({ payload }) => {
      setProgress(payload);
      if (!visibleRef.current && (payload.progress < 100 || payload.failed)) show(true);
      if (payload.progress !== 100) return;
      later(() => {
        Promise.all([invoke<string[]>('get_init_logs'), invoke<string[]>('get_init_errors')])
          .then(([logLines, errorLines]) => {
            setLogs(logLines);
            setErrors(errorLines);
            if (errorLines.length > 0) setDetailsOpen(true);
            else later(() => show(false), HIDE_DELAY_MS);
          })
          .catch((err: unknown) => {
            console.error('Failed to fetch init logs:', err);
            show(false);
          });
      }, FETCH_DELAY_MS);
    }).then((fn) => {
      if (active) unlisten = fn;
      else fn();
    });
    return () => {
      active = false;
      unlisten?.();
      for (const id of timers.current) window.clearTimeout(id);
      timers.current = [];
    };
  }, [later, show]);

  if (!visible) return null;

  const title = t('database.init.title', zh.title);
  const done = progress.progress >= 100;
  const hasErrors = errors.length > 0;
  const failed = progress.failed === true;

  return (
    <div className="db-init-overlay" role="dialog" aria-modal="true" aria-labelledby="db-init-title"
      style={{ position: 'fixed', inset: 0, zIndex: 10000, display: 'flex', alignItems: 'center',
        justifyContent: 'center', background: 'rgba(0, 0, 0, 0.45)' }}>
      <div className="db-init-card" style={{ width: 480, maxWidth: '92vw', padding: 20, borderRadius: 10,
        background: 'var(--theme-bg-elevated, #fff)', color: 'var(--theme-text, #111827)',
        boxShadow: '0 10px 30px rgba(0,0,0,0.25)' }}>
        <h2 id="db-init-title" style={{ margin: '0 0 12px', fontSize: 16, display: 'flex', gap: 8, alignItems: 'center' }}>
          {done && !hasErrors && <span data-testid="db-init-done" style={{ color: '#16a34a' }}>✓</span>}
          {title}
        </h2>
        <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 13 }}>
          <span data-testid="db-init-step">{tw(progress.step)}</span>
          <span data-testid="db-init-percent">{progress.progress}%</span>
        </div>
        <div style={{ height: 6, borderRadius: 3, background: 'var(--theme-bg-tertiary, #e5e7eb)', margin: '6px 0' }}>
          <div data-testid="db-init-bar" style={{ width: `${Math.min(100, Math.max(0, progress.progress))}%`,
            height: '100%', borderRadius: 3, background: hasErrors ? '#dc2626' : '#2563eb' }} />
        </div>
        <div data-testid="db-init-message" style={{ fontSize: 12, color: 'var(--theme-text-secondary, #6b7280)' }}>
          {tw(progress.message)}
        </div>

        {hasErrors && (
          <div role="alert" style={{ marginTop: 12, padding: 10, borderRadius: 6, color: '#b91c1c',
            background: 'rgba(220, 38, 38, 0.08)', fontSize: 13 }}>
            <div>{t('database.init.errorsFound', { defaultValue: zh.errorsFound, count: errors.length })}</div>
            <div style={{ fontSize: 12 }}>
              {failed ? t('database.init.storeUnavailable', zh.storeUnavailable) : t('database.init.mayStillWork', zh.mayStillWork)}
            </div>
          </div>
        )}

        <button type="button" onClick={() => setDetailsOpen((o) => !o)}
          style={{ marginTop: 12, background: 'none', border: 'none', padding: 0, cursor: 'pointer',
            color: 'var(--theme-primary, #2563eb)', fontSize: 12 }}>
          {detailsOpen
            ? t('database.init.hideDetails', zh.hideDetails)
            : t('database.init.showDetails', { defaultValue: zh.showDetails, count: logs.length })}
        </button>
        {detailsOpen && (
          <ul data-testid="db-init-log" style={{ listStyle: 'none', margin: '8px 0 0', padding: 8, maxHeight: 240,
            overflow: 'auto', fontFamily: 'var(--font-mono, monospace)', fontSize: 11,
            background: 'var(--theme-bg-tertiary, #f3f4f6)', borderRadius: 6 }}>
            {logs.map((line, i) => (
              <li key={i} style={{ color: lineColour(line), whiteSpace: 'pre-wrap' }}>{line}</li>
            ))}
          </ul>
        )}

        {done && (
          <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 16 }}>
            {hasErrors && (
              <button type="button"
                onClick={() => void navigator.clipboard?.writeText(buildCopyText(title, logs, errors))}>
                {t('database.init.copyLog', zh.copyLog)}
              </button>
            )}
            {failed ? (
              <button type="button" onClick={() => void invoke('app_quit').catch(() => {})}>
                {t('database.init.quit', zh.quit)}
              </button>
            ) : (
              <button type="button" onClick={() => show(false)}>
                {hasErrors ? t('database.init.continueAnyway', zh.continueAnyway) : t('database.init.close', zh.close)}
              </button>
            )}
          </div>
        )}
      </div>
    </div>
  );
}

export default DbInitDialog;
