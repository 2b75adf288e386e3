import './i18n';
import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import '@fontsource/inter/600.css';
import '@fontsource/inter/700.css';
import '@fontsource/jetbrains-mono/400.css';
import '@fontsource/jetbrains-mono/500.css';
import './styles/index.css';

import { lazy, StrictMode, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { ErrorBoundary } from './components/ErrorBoundary';
import { ToastProvider } from './components/Toast';
import { invoke, serveToken } from './lib/bridge';
import { getPlatform, isMobilePlatform } from './lib/platform';
import { renderMainErrorCard } from './startup/errorCard';
import { installAutocompleteOff, installFindAndMenuBlock } from './startup/inputGuards';
import { installStartupLog } from './startup/startupLog';
import { installZeroTimeouts } from './startup/zeroTimeouts';
import { GlobalProvider } from './store/GlobalProvider';

const startupLog = installStartupLog(performance.now());
startupLog('main 脚本加载');

const isMounted = () => window.__CALVEX_APP_MOUNTED__ === true;

window.addEventListener('error', (event) => {
  if (isMounted()) return;
  console.error('[startup] window error', event.error ?? event.message);
  renderMainErrorCard(event.error ?? event.message);
});
window.addEventListener('unhandledrejection', (event) => {
  if (isMounted()) return;
  console.error('[startup] unhandled rejection', event.reason);
  renderMainErrorCard(event.reason);
});

installZeroTimeouts();
installAutocompleteOff();
installFindAndMenuBlock();
// The serve back-end's token leaves the address bar and the history as the page starts.
serveToken();

const DesktopApp = lazy(() => import('./App'));

function removeLoader(): void {
  const loader = document.getElementById('app-loader');
  if (!loader) return;
  loader.style.opacity = '0';
  loader.style.pointerEvents = 'none';
  setTimeout(() => loader.remove(), 200);
}

const container = document.getElementById('root');
if (!container) throw new Error('Could not find root element to mount to');

startupLog('创建 React root');
const root = createRoot(container);
startupLog('开始 React 渲染');

// The touch interface is never chosen: the platform is fixed when the page is built.
const desktop = !isMobilePlatform(getPlatform());
startupLog(`平台检测: ${desktop ? '桌面端' : '移动端'}`);

root.render(
  <StrictMode>
    <ErrorBoundary>
      <ToastProvider>
        <GlobalProvider>
          <Suspense fallback={<div className="app-placeholder" />}>
            <DesktopApp />
          </Suspense>
        </GlobalProvider>
      </ToastProvider>
    </ErrorBoundary>
  </StrictMode>,
);
startupLog('React render() 调用完成');

async function showMainWindow(): Promise<void> {
  startupLog('showMainWindow 开始');
  await new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
  removeLoader();
  window.__CALVEX_APP_MOUNTED__ = true;
  await invoke('show_main_window');
  startupLog('showMainWindow 完成');
}

showMainWindow().catch((error: unknown) => console.error('[main] Failed to show main window:', error));
// The window's tests ask for a run of a probe: the terminal bench (tests/integration/
// window_flood.sh), the file choosers' transfers ("transfers:<file>", window_transfers.sh)
// or the screenshots of the form controls ("shots:<folder>", window_shots.sh).
invoke<string | null>('get_env_var', { name: 'MARVOLT_PAGE_PROBE' })
  .then((probe) => {
    if (probe?.startsWith('shots:')) {
      void import('./features/hosts/probe/controlsProbe').then((m) => m.runControlsProbe(probe.slice('shots:'.length)));
    } else if (probe?.startsWith('transfers:')) {
      void import('./features/filemanager/probe/transferProbe').then((m) => m.startTransferProbe(probe.slice('transfers:'.length)));
    } else if (probe) void import('./features/terminal/probe/floodProbe').then((m) => m.startProbeFromEnvironment(probe));
  })
  .catch(() => {});
// The spinner never outstays the start by more than 3 s, whatever the interface does.
setTimeout(removeLoader, 3000);
