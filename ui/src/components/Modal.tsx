import { X } from 'lucide-react';
import type { ReactNode } from 'react';
import { useEscape } from './escape';
import i18n from '../i18n';

interface ModalProps {
  title?: ReactNode;
  onClose(): void;
  children: ReactNode;
  width?: number;
  testId?: string;
  /** A click on the backdrop closes the dialog unless this is false. */
  closeOnBackdrop?: boolean;
  /** Stacks above other dialogs. */
  layer?: number;
}

/** A centred panel over a dimmed backdrop; Escape and a click outside close it. */
export function Modal({ title, onClose, children, width = 480, testId, closeOnBackdrop = true, layer = 0 }: ModalProps) {
  useEscape(onClose);
  return (
    <div
      className="modal-backdrop"
      style={{ zIndex: 1000 + layer }}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && closeOnBackdrop) onClose();
      }}
    >
      <div className="modal-panel" role="dialog" aria-modal="true" style={{ width }} data-testid={testId}>
        {title !== undefined && (
          <div className="modal-header">
            <h3>{title}</h3>
            <button type="button" className="icon-btn" aria-label={i18n.t('common.close', '关闭')} onClick={onClose}>
              <X size={16} />
            </button>
          </div>
        )}
        <div className="modal-body">{children}</div>
      </div>
    </div>
  );
}

interface ConfirmProps {
  title: ReactNode;
  message: ReactNode;
  confirmLabel: ReactNode;
  cancelLabel: ReactNode;
  danger?: boolean;
  onConfirm(): void;
  onCancel(): void;
  layer?: number;
}

export function ConfirmDialog({ title, message, confirmLabel, cancelLabel, danger, onConfirm, onCancel, layer }: ConfirmProps) {
  return (
    <Modal title={title} onClose={onCancel} width={400} layer={layer} testId="confirm-dialog">
      <p className="modal-text">{message}</p>
      <div className="modal-footer">
        <button type="button" className="btn" onClick={onCancel}>
          {cancelLabel}
        </button>
        <button type="button" className={`btn ${danger ? 'btn-danger' : 'btn-primary'}`} onClick={onConfirm}>
          {confirmLabel}
        </button>
      </div>
    </Modal>
  );
}
