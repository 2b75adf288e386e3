import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import '../i18n';
import { CredentialsManagerDialog } from '../features/credentials/CredentialsManagerDialog';
import { Modal } from './Modal';

/** Stands in for the terminal: it handles Escape itself and lets no key go further. */
function Terminal() {
  return <textarea data-testid="terminal" onKeyDown={(e) => e.stopPropagation()} />;
}

describe('Escape', () => {
  it('closes the dialog in front even while the terminal behind it has the focus', () => {
    const back = vi.fn();
    const front = vi.fn();
    const { rerender } = render(
      <>
        <Terminal />
        <Modal title="back" onClose={back}>b</Modal>
        <Modal title="front" onClose={front}>f</Modal>
      </>,
    );
    fireEvent.keyDown(screen.getByTestId('terminal'), { key: 'Escape' });
    expect(front).toHaveBeenCalledTimes(1);
    expect(back).not.toHaveBeenCalled();
    rerender(
      <>
        <Terminal />
        <Modal title="back" onClose={back}>b</Modal>
      </>,
    );
    fireEvent.keyDown(screen.getByTestId('terminal'), { key: 'Escape' });
    expect(back).toHaveBeenCalledTimes(1);
  });

  it('takes the credential manager back from its form to the list, then closes it', () => {
    const onClose = vi.fn();
    render(
      <>
        <Terminal />
        <CredentialsManagerDialog isOpen onClose={onClose} credentials={[]} onAdd={vi.fn()} onUpdate={vi.fn()} onDelete={vi.fn()} />
      </>,
    );
    fireEvent.click(screen.getByRole('button', { name: /新建凭证|New Credential/ }));
    expect(screen.getByText(/^(新建凭证|New Credential)$/, { selector: 'h3' })).toBeTruthy();
    fireEvent.keyDown(screen.getByTestId('terminal'), { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.queryByText(/^(新建凭证|New Credential)$/, { selector: 'h3' })).toBeNull();
    fireEvent.keyDown(screen.getByTestId('terminal'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
