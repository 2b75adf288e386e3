// The warning before a tunnel listens where other machines can reach it.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';

interface Props {
  address: string;
  side: 'local' | 'remote';
  onConfirm(): void;
  onCancel(): void;
}

export function ExposedAddressConfirm({ address, side, onConfirm, onCancel }: Props) {
  const { t } = useTranslation();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      onCancel();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onCancel]);
  return (
    <div className="tn-confirm-backdrop">
      <div className="tn-confirm" role="alertdialog" aria-modal="true" aria-label={t('tunnel.exposed.title')}>
        <h3>⚠️ {t('tunnel.exposed.title')}</h3>
        <p>{t(`tunnel.exposed.${side}`, { address })}</p>
        <div className="tn-actions">
          <button type="button" onClick={onCancel}>
            {t('tunnel.form.cancel')}
          </button>
          <button type="button" className="tn-danger-solid" onClick={onConfirm}>
            {t('tunnel.exposed.confirm')}
          </button>
        </div>
      </div>
    </div>
  );
}
