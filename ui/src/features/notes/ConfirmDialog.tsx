// A small confirmation layer shared by the notes and snippets screens.
export interface ConfirmDialogProps {
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel: string;
  onConfirm(): void;
  onCancel(): void;
}

export function ConfirmDialog({ title, message, confirmLabel, cancelLabel, onConfirm, onCancel }: ConfirmDialogProps) {
  return (
    <div className="hf-overlay hf-overlay-top" role="presentation" onClick={onCancel}>
      <div className="hf-dialog notes-confirm" role="alertdialog" aria-label={title} onClick={(e) => e.stopPropagation()}>
        <header className="hf-head">
          <h2>{title}</h2>
        </header>
        <p className="notes-confirm-text">{message}</p>
        <footer className="hf-foot">
          <span className="hf-spacer" />
          <button type="button" onClick={onCancel}>
            {cancelLabel}
          </button>
          <button type="button" className="hf-primary" onClick={onConfirm}>
            {confirmLabel}
          </button>
        </footer>
      </div>
    </div>
  );
}
