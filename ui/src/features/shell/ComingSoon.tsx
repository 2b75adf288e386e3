import { Construction } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { SCREEN_LABELS, type Screen } from './screens';

/** The honest face of a screen that a later version builds. */
export function ComingSoon({ screen }: { screen: Screen }) {
  const { t } = useTranslation();
  const [key, zh] = SCREEN_LABELS[screen];
  return (
    <section className="coming-soon" data-testid={`screen-${screen}`}>
      <Construction size={36} aria-hidden="true" />
      <h2>{t('app.comingSoon.title', { defaultValue: '{{screen}}尚未就绪', screen: t(key, zh) })}</h2>
      <p>{t('app.comingSoon.detail', '这个页面还在建设中，将在后续版本中提供。')}</p>
    </section>
  );
}
