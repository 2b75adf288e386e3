import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../../i18n';
import { SerialConnectDialog } from './SerialConnectDialog';

describe('SerialConnectDialog', () => {
  beforeEach(async () => {
    await i18n.changeLanguage('en-US');
  });

  it('offers no connect without ports', async () => {
    const onConnect = vi.fn();
    await act(async () => void render(<SerialConnectDialog invoke={async () => []} onConnect={onConnect} onClose={() => {}} />));
    expect(screen.getByRole('option', { name: 'No serial ports detected' })).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Connect' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('chooses the first port and hands over the settings', async () => {
    const ports = [
      { port_name: '/dev/ttyUSB0', port_type: 'USB', manufacturer: 'FTDI', product: null },
      { port_name: '/dev/ttyS0', port_type: 'Unknown' },
    ];
    const onConnect = vi.fn();
    const onClose = vi.fn();
    await act(async () => void render(<SerialConnectDialog invoke={async () => ports} onConnect={onConnect} onClose={onClose} />));
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toContain('/dev/ttyUSB0 - FTDI (USB)');
    fireEvent.change(screen.getByLabelText('Baud Rate'), { target: { value: '921600' } });
    fireEvent.click(screen.getByRole('button', { name: 'Show Advanced Options' }));
    fireEvent.change(screen.getByLabelText('Parity'), { target: { value: 'Even' } });
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    expect(onConnect).toHaveBeenCalledWith({ portName: '/dev/ttyUSB0', baudRate: 921600, dataBits: '8', stopBits: '1', parity: 'Even', flowControl: 'None', dtr: true, rts: true });
    expect(onClose).toHaveBeenCalled();
  });

  it('shows a listing failure', async () => {
    await act(async () =>
      void render(
        <SerialConnectDialog
          invoke={async () => {
            throw 'cannot read /sys/class/tty';
          }}
          onConnect={() => {}}
          onClose={() => {}}
        />,
      ),
    );
    expect(screen.getByRole('alert').textContent).toBe('cannot read /sys/class/tty');
  });
});
