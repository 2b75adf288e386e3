// The dialog that sets up the session's shell to report its working directory: once or
// permanently, with a diagnosis of the start-up file and its automatic fix.

import { Check, CircleAlert, Copy, Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../../components/Modal';
import { invoke } from '../../../lib/bridge';
import { oneTimeLine, usableDirectory, type Diagnosis, type ShellKind } from './shellSync';
import { applyFix, enableOnce, enablePermanently, resolveShell, runDiagnosis, type ShellSyncDeps } from './syncActions';
import './texts';
import './shellSync.css';
import { tw } from '../../../i18n/twins';

type View = 'select' | 'executing' | 'success' | 'error' | 'diagnose';

export interface ShellIntegrationModalProps {
  open: boolean;
  deps: ShellSyncDeps;
  terminalCwd: string | null;
  /** Kept by the screen across openings. */
  shellType: 'auto' | ShellKind;
  onShellTypeChange(kind: 'auto' | ShellKind): void;
  onClose(): void;
  onSuccess(dir: string): void;
}

function errorText(raw: unknown): string {
  return raw instanceof Error ? raw.message : String(raw);
}

export function ShellIntegrationModal({ open, deps, terminalCwd, shellType, onShellTypeChange, onClose, onSuccess }: ShellIntegrationModalProps) {
  const { t } = useTranslation();
  const k = (key: string, values?: Record<string, unknown>) => t(`fileManager.shellIntegration.${key}`, values);
  const [view, setView] = useState<View>('select');
  const [message, setMessage] = useState('');
  const [diagnosis, setDiagnosis] = useState<Diagnosis | null>(null);
  const [autoSync, setAutoSync] = useState<string | null>(null);
  const [copied, setCopied] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    void invoke<string | null>('get_setting', { key: 'sftp_auto_sync' }).then((v) => setAutoSync(typeof v === 'string' ? v : null), () => setAutoSync(null));
  }, [open]);
  if (!open) return null;

  const close = () => {
    setView('select');
    setMessage('');
    onClose();
  };
  const copy = (text: string, tag: string) => {
    void navigator.clipboard?.writeText(text).then(() => {
      setCopied(tag);
      setTimeout(() => setCopied(null), 2000);
    });
  };
  const failWith = (prefix: (e: string) => string) => (raw: unknown) => {
    const text = errorText(raw);
    setMessage(text === 'DETECT_FAILED' ? k('detectFailed') : prefix(text));
    setView('error');
  };
  const start = async (busy: string): Promise<{ id: string; shell: ShellKind } | null> => {
    const id = deps.sessionId;
    if (!id) {
      setMessage(k('sessionNotExist'));
      setView('error');
      return null;
    }
    setMessage(busy);
    setView('executing');
    return { id, shell: await resolveShell(deps, shellType) };
  };

  const once = () =>
    start(k('configuring'))
      .then(async (s) => {
        if (!s) return;
        const dir = await enableOnce(deps, s.id, s.shell);
        setMessage(k('enabled', { cwd: dir }));
        setView('success');
        onSuccess(dir);
      })
      .catch(failWith((e) => k('configFailed', { error: e })));
  const permanent = () =>
    start(k('persistConfiguring'))
      .then(async (s) => {
        if (!s) return;
        const { dir, result } = await enablePermanently(deps, s.id, s.shell, k('added'));
        setMessage(k('persistEnabled', { result, cwd: dir }));
        setView('success');
        onSuccess(dir);
      })
      .catch(failWith((e) => k('configFailed', { error: e })));
  const diagnoseFile = () => {
    setMessage(tw('正在分析配置文件...'));
    setView('executing');
    resolveShell(deps, shellType)
      .then((shell) => runDiagnosis(deps, shell))
      .then((d) => {
        setDiagnosis(d);
        setView('diagnose');
      })
      .catch(failWith((e) => tw('诊断失败: {{e}}', { e })));
  };
  const fix = () => {
    const id = deps.sessionId;
    if (!diagnosis || !id) return;
    setMessage(tw('正在修复配置...'));
    setView('executing');
    applyFix(deps, id, diagnosis)
      .then((dir) => {
        setMessage(tw('配置已修复并生效\n当前目录: {{dir}}', { dir }));
        setView('success');
        onSuccess(dir);
      })
      .catch(failWith((e) => tw('修复失败: {{e}}', { e })));
  };

  const known = usableDirectory(terminalCwd);
  const chosen = shellType === 'auto' ? null : shellType;
  return (
    <Modal title={k('title')} onClose={close} closeOnBackdrop={false} width={520} testId="shell-sync-dialog">
      {view === 'select' && (
        <div className="ssync">
          <p className="ssync-status" data-testid="shell-sync-status">
            {known && autoSync !== 'false' ? `${k('status.enabled')} · ${k('status.currentDir', { dir: known })}` : k('status.notEnabled')}
          </p>
          <div className="ssync-row">
            <span>{k('shellType')}</span>
            {(['auto', 'bash', 'zsh'] as const).map((kind) => (
              <button type="button" key={kind} className={shellType === kind ? 'on' : ''} onClick={() => onShellTypeChange(kind)}>
                {kind === 'auto' ? k('auto') : kind.toUpperCase()}
              </button>
            ))}
          </div>
          <p className="ssync-desc">
            {k('description')} <code>{k('descriptionCd')}</code> {k('descriptionSync')}
          </p>
          <div className="ssync-actions">
            <button type="button" data-testid="shell-sync-once" onClick={() => void once()}>
              <strong>{k('oneTime')}</strong>
              <small>{k('oneTimeDesc')}</small>
            </button>
            <button type="button" data-testid="shell-sync-permanent" onClick={() => void permanent()}>
              <strong>{k('permanent')}</strong>
              <small>{k('permanentDesc')}</small>
            </button>
          </div>
          {chosen && (
            <div className="ssync-manual">
              <span>{k('manualCopy')}</span>
              <code>{oneTimeLine(chosen)}</code>
              <button type="button" title={k('copy')} onClick={() => copy(oneTimeLine(chosen), 'line')}>
                {copied === 'line' ? <Check size={12} /> : <Copy size={12} />}
              </button>
            </div>
          )}
          <button type="button" className="ssync-link" data-testid="shell-sync-diagnose" onClick={diagnoseFile}>
            {tw('不生效？诊断配置文件')}
          </button>
        </div>
      )}
      {view === 'executing' && (
        <div className="ssync-result">
          <Loader2 size={28} className="fm-spin" />
          <p>{message}</p>
        </div>
      )}
      {view === 'success' && (
        <div className="ssync-result" data-testid="shell-sync-success">
          <Check size={28} className="ssync-ok" />
          <p>{message}</p>
          <button type="button" onClick={close}>{k('done')}</button>
        </div>
      )}
      {view === 'error' && (
        <div className="ssync-result" data-testid="shell-sync-error">
          <CircleAlert size={28} className="ssync-bad" />
          <p>{message}</p>
          <button type="button" onClick={() => setView('select')}>{k('back')}</button>
        </div>
      )}
      {view === 'diagnose' && diagnosis && (
        <div className="ssync" data-testid="shell-sync-diagnosis">
          <h4>{tw('配置诊断结果')}</h4>
          <p>{tw('检测到的问题：')}</p>
          <ul>{diagnosis.issues.map((i) => <li key={i}>{i}</li>)}</ul>
          <p>{tw('建议：')}</p>
          <ul>{diagnosis.suggestions.map((s) => <li key={s}>{s}</li>)}</ul>
          {diagnosis.fixCommand && (
            <div className="ssync-fix">
              <p>{tw('修复命令：')}</p>
              <pre>{diagnosis.fixCommand}</pre>
              <button type="button" onClick={() => copy(diagnosis.fixCommand!, 'fix')}>
                {copied === 'fix' ? <Check size={12} /> : <Copy size={12} />} {tw('复制命令')}
              </button>
            </div>
          )}
          <details>
            <summary>{tw('查看 {{file}} 内容', { file: diagnosis.file })}</summary>
            <pre className="ssync-content">{diagnosis.content || tw('(空文件)')}</pre>
          </details>
          <div className="ssync-buttons">
            <button type="button" onClick={() => setView('select')}>{tw('返回')}</button>
            {diagnosis.fixCommand && (
              <button type="button" className="primary" data-testid="shell-sync-fix" onClick={fix}>{tw('自动修复')}</button>
            )}
          </div>
        </div>
      )}
    </Modal>
  );
}
