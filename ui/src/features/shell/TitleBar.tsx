import { Copy, Minus, Square, X, Zap } from 'lucide-react';
import { useEffect, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { getPlatform } from '../../lib/platform';
import { windowControls } from './windowControls';

// Elements a press on which never moves the window.
const NO_DRAG =
  'button, input, textarea, select, a, [role="button"], [contenteditable="true"], .terminal-tab, .dropdown-backdrop, [data-no-drag]';

export function TitleBar() {
  const { t } = useTranslation();
  const [maximized, setMaximized] = useState(false);
  const apple = getPlatform() === 'macos';

  useEffect(() => {
    void windowControls.isMaximized().then(setMaximized);
  }, []);

  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0 || event.detail !== 1) return;
    if ((event.target as HTMLElement).closest(NO_DRAG)) return;
    void windowControls.startDragging();
  };
  const onDoubleClick = (event: MouseEvent<HTMLElement>) => {
    if ((event.target as HTMLElement).closest(NO_DRAG)) return;
    void windowControls.toggleMaximize().then(setMaximized);
  };

  return (
    <header className="title-bar" onMouseDown={onMouseDown} onDoubleClick={onDoubleClick} data-testid="title-bar">
      {apple && <div className="title-bar-apple-space" />}
      <div className="title-bar-brand">
        <Zap size={14} className="title-bar-logo" aria-hidden="true" />
        <span>{t('app.title', 'Marvolt')}</span>
      </div>
      <div className="title-bar-spacer" />
      {!apple && (
        <div className="title-bar-buttons">
          <button type="button" title={t('app.titleBar.minimize', '最小化')} onClick={() => void windowControls.minimize()}>
            <Minus size={14} />
          </button>
          <button
            type="button"
            title={maximized ? t('app.titleBar.restore', '还原') : t('app.titleBar.maximize', '最大化')}
            onClick={() => void windowControls.toggleMaximize().then(setMaximized)}
          >
            {maximized ? <Copy size={12} /> : <Square size={12} />}
          </button>
          <button
            type="button"
            className="title-bar-close"
            title={t('app.titleBar.close', '关闭')}
            onClick={() => void windowControls.close()}
          >
            <X size={14} />
          </button>
        </div>
      )}
    </header>
  );
}
