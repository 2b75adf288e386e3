import { LogOut, Minimize2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import { useHasTray } from './useHasTray';

interface CloseDialogProps {
  open: boolean;
  onCancel(): void;
  onMinimize(remember: boolean): void;
  onQuit(remember: boolean): void;
}

export function CloseDialog({ open, onCancel, onMinimize, onQuit }: CloseDialogProps) {
  const { t } = useTranslation();
  const [remember, setRemember] = useState(false);
  // Without a tray the window is minimised, never hidden where nothing brings it back.
  const tray = useHasTray();
  useEffect(() => {
    if (open) setRemember(false);
  }, [open]);
  if (!open) return null;
  return (
    <Modal title={t('app.closeConfirm.title', '关闭主窗口')} onClose={onCancel} width={440} testId="close-dialog">
      <p className="modal-text">
        {tray
          ? t('app.closeConfirm.message', '请选择关闭后的行为：最小化到系统托盘可保持后台运行（如 SSH 会话），完全退出会断开所有连接。')
          : t('app.closeConfirm.messageNoTray')}
      </p>
      <div className="close-choices">
        <button type="button" className="close-choice" onClick={() => onMinimize(remember)} data-testid="close-minimize">
          <Minimize2 size={20} />
          <span>{tray ? t('app.closeConfirm.minimize', '最小化到托盘') : t('app.closeConfirm.minimizeWindow')}</span>
        </button>
        <button type="button" className="close-choice danger" onClick={() => onQuit(remember)}>
          <LogOut size={20} />
          <span>{t('app.closeConfirm.quit', '完全退出')}</span>
        </button>
      </div>
      <label className="checkbox-row">
        <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
        <span>{t('app.closeConfirm.dontAskAgain', '记住我的选择，不再提示')}</span>
      </label>
      <div className="modal-footer">
        <button type="button" className="btn" onClick={onCancel}>
          {t('common.cancel', '取消')}
        </button>
      </div>
    </Modal>
  );
}
