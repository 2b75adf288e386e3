// The update dialog: the check's result, the release notes, and the installation with a
// progress bar; while it installs the dialog cannot be closed.
import { AlertTriangle, CheckCircle2, Loader2, RefreshCw, X } from 'lucide-react';
import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useToast } from '../../../components/Toast';
import { errorText } from '../../../store/util';
import { APP_VERSION, checkUpdate, installUpdate, type CheckResult } from './updater';

// The Markdown libraries load when a dialog first shows release notes, not with the page.
const ReleaseNotes = lazy(() => import('./ReleaseNotes').then((m) => ({ default: m.ReleaseNotes })));

interface UpdateDialogProps {
  isOpen: boolean;
  onClose(): void;
  autoCheck?: boolean;
  /** For tests: the operations. */
  ops?: { check: typeof checkUpdate; install: typeof installUpdate };
}

export function UpdateDialog({ isOpen, onClose, autoCheck = false, ops = { check: checkUpdate, install: installUpdate } }: UpdateDialogProps) {
  const { t } = useTranslation();
  const { show } = useToast();
  const [result, setResult] = useState<CheckResult | null>(null);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [percent, setPercent] = useState(0);
  const resultRef = useRef(result);
  resultRef.current = result;
  const opsRef = useRef(ops);
  opsRef.current = ops;

  const check = async () => {
    setChecking(true);
    setResult(null);
    const next = await opsRef.current.check();
    setResult(next);
    setChecking(false);
  };

  useEffect(() => {
    if (isOpen && (autoCheck || !resultRef.current)) void check();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen, autoCheck]);

  useEffect(() => {
    if (!isOpen || installing) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [isOpen, installing, onClose]);

  const install = async () => {
    setInstalling(true);
    setPercent(0);
    try {
      await opsRef.current.install((p) => setPercent(p));
    } catch (error) {
      setResult((r) => ({ ...(r ?? { available: true }), error: errorText(error) }));
      setInstalling(false);
    }
  };

  if (!isOpen) return null;
  const error = result?.error;
  return (
    <div className="modal-backdrop" style={{ zIndex: 1010 }} onMouseDown={(e) => e.target === e.currentTarget && !installing && onClose()}>
      <div className="modal-panel update-dialog" role="dialog" aria-modal="true" style={{ width: 520 }} data-testid="update-dialog">
        <div className="modal-header">
          <h3>{t('update.title', '软件更新')}</h3>
          {!installing && (
            <button type="button" className="icon-btn" aria-label={t('common.close', '关闭')} onClick={onClose} data-testid="update-close">
              <X size={16} />
            </button>
          )}
        </div>
        <div className="modal-body">
          {checking && (
            <div className="update-state" data-testid="update-checking">
              <Loader2 size={18} className="spin" />
              <span>{t('update.checking', '正在检查更新...')}</span>
            </div>
          )}
          {!checking && error && (
            <div className="update-error" data-testid="update-error">
              <div className="update-error-title">
                <AlertTriangle size={16} />
                {t('update.checkFailedTitle', '更新检查失败')}
              </div>
              <p className="settings-desc">{error.includes('404') ? t('update.checkFailed404', '更新文件地址不存在（404）。请确认已发布对应版本的安装包。') : t('update.checkFailedHint', '请检查网络或更新服务地址后重试。')}</p>
              <div className="update-error-caption">{t('update.errorDetail', '错误详情')}</div>
              <pre className="update-error-text">{error}</pre>
              <button type="button" className="btn" onClick={() => void check()} disabled={installing} data-testid="update-retry">
                <RefreshCw size={14} /> {t('update.retry', '重试')}
              </button>
            </div>
          )}
          {!checking && result && !result.available && !error && (
            <div className="update-state" data-testid="update-latest">
              <CheckCircle2 size={18} />
              <span>{t('update.latestTitle', '已是最新版本')}</span>
              <span className="badge">Current v{APP_VERSION}</span>
            </div>
          )}
          {!checking && result?.available && (
            <div className="update-available" data-testid="update-available">
              <div className="update-versions">
                <span>
                  {t('update.new', '新版本')} available <strong>v{result.version}</strong>
                </span>
                <span className="muted">
                  Current <s>v{APP_VERSION}</s>
                </span>
              </div>
              <div className="update-notes-title">{t('update.notes', '更新内容')}</div>
              {result.notes ? (
                <Suspense fallback={<Loader2 size={14} className="spin" />}>
                  <ReleaseNotes text={result.notes} onLinkFailed={(url) => show(url, 'info', 8000)} />
                </Suspense>
              ) : (
                <p className="muted">{t('update.noNotes', '暂无更新日志')}</p>
              )}
            </div>
          )}
          {!checking && result?.available && (
            <div className={`modal-footer update-footer${installing ? ' installing' : ''}`}>
              {installing ? (
                <div className="update-progress" data-testid="update-progress">
                  <div className="progress-bar">
                    <div className="progress-fill" style={{ width: `${Math.round(percent)}%` }} />
                  </div>
                  <div className="update-progress-line">
                    <span data-testid="update-percent">{Math.round(percent)}%</span>
                    <span>{percent < 100 ? t('update.downloading', '正在下载...') : t('update.installing', '正在安装... (应用即将重启)')}</span>
                    <span className="muted">{t('update.doNotClose', '请勿关闭')}</span>
                  </div>
                </div>
              ) : (
                <>
                  <button type="button" className="btn" onClick={onClose}>
                    {t('common.cancel', '取消')}
                  </button>
                  <button type="button" className="btn btn-primary" onClick={() => void install()} data-testid="update-now">
                    {t('update.updateNow', '立即更新')}
                  </button>
                </>
              )}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
