import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../../i18n';
import { SerialToolbar, type SerialToolbarProps } from './SerialToolbar';
import { SerialView } from './serialView';

function setup(overrides: Partial<SerialToolbarProps> = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    serial_get_status: () => ({ cts: true, dsr: false, dcd: true, ri: false }),
  };
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    calls.push([cmd, args]);
    const answer = answers[cmd];
    return answer ? answer(args) : null;
  });
  const view = new SerialView('UTF-8');
  const saveText = vi.fn(async () => true);
  render(
    <SerialToolbar sessionId="s1" portName="/dev/ttyUSB0" baudRate={9600} encoding="UTF-8" connected view={view} invoke={invoke} saveText={saveText} onEncodingChange={() => {}} {...overrides} />,
  );
  return { calls, answers, view, saveText };
}

describe('SerialToolbar', () => {
  beforeEach(async () => {
    await i18n.changeLanguage('en-US');
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it('turns the view toggles on the pane view', () => {
    const { view } = setup();
    expect(screen.getByTestId('serial-toolbar').textContent).toContain('/dev/ttyUSB0 9600 baud');
    fireEvent.click(screen.getByRole('button', { name: 'HEX' }));
    fireEvent.click(screen.getByTitle(/Local Echo: OFF/));
    expect(view.settings).toEqual({ hexMode: true, showTimestamp: false, isRecording: false, localEcho: true });
    expect(screen.getByTitle('Local Echo: ON (click to switch)')).toBeTruthy();
  });

  it('reads the input signals after connecting and after a modem line changes', async () => {
    const { calls } = setup();
    await act(async () => void vi.advanceTimersByTime(500));
    expect(calls).toEqual([['serial_get_status', { id: 's1' }]]);
    fireEvent.click(screen.getByRole('button', { name: 'Show Status' }));
    expect(screen.getByTestId('serial-lamp-CTS').className).toContain('lit');
    expect(screen.getByTestId('serial-lamp-DSR').className).not.toContain('lit');

    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'DTR' })));
    expect(calls.at(-1)).toEqual(['serial_set_dtr', { id: 's1', value: true }]);
    await act(async () => void vi.advanceTimersByTime(100));
    expect(calls.at(-1)).toEqual(['serial_get_status', { id: 's1' }]);
    await act(async () => void vi.advanceTimersByTime(2000));
    expect(calls.filter(([c]) => c === 'serial_get_status').length).toBe(3);
  });

  it('shows failures except a session that is not registered yet', async () => {
    const { answers } = setup();
    answers.serial_get_status = () => {
      throw '串口会话 s1 不存在';
    };
    await act(async () => void vi.advanceTimersByTime(500));
    expect(screen.queryByTestId('serial-error')).toBeNull();
    answers.serial_send_break = () => {
      throw 'failed to send break: Inappropriate ioctl for device';
    };
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Break' })));
    expect(screen.getByTestId('serial-error').textContent).toBe('failed to send break: Inappropriate ioctl for device');
  });

  it('saves the recorded lines under the port name and clears them', async () => {
    const { view, saveText } = setup();
    fireEvent.click(screen.getByTitle('Start Recording'));
    view.received(new TextEncoder().encode('one'), new Date(2026, 0, 1, 10, 0, 0, 0));
    view.received(new TextEncoder().encode('two'), new Date(2026, 0, 1, 10, 0, 1, 0));
    await act(async () => void vi.advanceTimersByTime(1000));
    expect(screen.getByTestId('serial-toolbar').textContent).toContain('2 lines');
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Save Recording' })));
    expect(saveText).toHaveBeenCalledWith('[10:00:00.000] one\n[10:00:01.000] two', expect.stringMatching(/^serial_ttyUSB0_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.log$/));
    fireEvent.click(screen.getByRole('button', { name: 'Clear Recording' }));
    expect(view.recordedLines()).toEqual([]);
  });
});
