import { Zap } from 'lucide-react';
import { useTranslation } from 'react-i18next';

// The desktop interface. For now a dark full-window frame that tells the page is up.
export default function App() {
  const { t } = useTranslation();
  return (
    <main className="desktop-app" data-testid="desktop-app">
      <div className="desktop-ready">
        <Zap className="desktop-ready-icon" size={40} aria-hidden="true" />
        <h1>{t('app.ready', 'Marvolt 已就绪')}</h1>
        <p>{t('app.readyDetail', '连接核心完成，主界面即将在这里展开。')}</p>
      </div>
    </main>
  );
}
