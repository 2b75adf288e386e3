import { Component, type ErrorInfo, type ReactNode } from 'react';
import i18n from '../i18n';
import { reloadPage } from '../lib/reload';

import { TERMINAL_SETTINGS_KEY } from '../store/preferences';

export { TERMINAL_SETTINGS_KEY };

interface State {
  error: unknown;
  failed: boolean;
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message || String(error);
  return String(error);
}

/** Catches what fails while rendering below it and offers a reload. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[ErrorBoundary]', error, info.componentStack);
  }

  private retry = () => {
    reloadPage();
  };

  private resetAndRestart = () => {
    try {
      window.localStorage.removeItem(TERMINAL_SETTINGS_KEY);
    } catch (error) {
      console.error('[ErrorBoundary] failed to reset terminal settings', error);
    }
    reloadPage();
  };

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="error-boundary" role="alert">
        <h2>{i18n.t('errors.uiLoadFailed', '界面加载异常')}</h2>
        <pre>{errorText(this.state.error)}</pre>
        <div className="error-boundary-actions">
          <button type="button" onClick={this.retry}>
            {i18n.t('errors.retry', '刷新重试')}
          </button>
          <button type="button" onClick={this.resetAndRestart}>
            {i18n.t('errors.resetAndRestart', '恢复终端设置并重启')}
          </button>
        </div>
      </div>
    );
  }
}

export default ErrorBoundary;
