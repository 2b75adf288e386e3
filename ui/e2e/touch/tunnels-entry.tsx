// The touch tunnel screen alone, for the browser tests: this program's page always renders
// its desktop interface, so the touch screen has no place of its own in it. The tests load
// the core's own page and put this module in place of its entry module, so the screen runs
// in the real document and talks to the real core.
import '../../src/i18n';
import '../../src/styles/index.css';
import { createRoot } from 'react-dom/client';
import { ToastProvider } from '../../src/components/Toast';
import { MobileTunnelScreen } from '../../src/features/tunnels/MobileTunnelScreen';

const params = new URLSearchParams(location.search);
const root = document.getElementById('root');
if (!root) throw new Error('no #root');
createRoot(root).render(
  <ToastProvider>
    <MobileTunnelScreen
      sessionId={params.get('session') ?? ''}
      hostId={params.get('host') ?? ''}
      onBack={() => document.body.setAttribute('data-left', 'true')}
    />
  </ToastProvider>,
);
// The document's start-up guard stands down once something is mounted.
window.__CALVEX_APP_MOUNTED__ = true;
