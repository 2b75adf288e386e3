import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import i18n from '../../i18n';
import { setTerminalBridge } from '../terminal/lib/bridge';
import { RdpConnectDialog } from './RdpConnectDialog';

const saved = { fullscreen: true, multiMonitor: true, width: 1920, height: 1080, enableClipboard: true, enableDrives: false, enablePrinters: false, enableAudio: true, authenticationLevel: 2 };
const host = { id: 'h1', name: 'win', ip: '10.0.0.5', port: 3389, username: 'alice', protocol: 'RDP', rdpOptions: saved };

function renderDialog() {
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  setTerminalBridge({
    invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      if (cmd === 'check_rdp_client') return { available: true, clientName: 'xfreerdp', clientPath: '/usr/bin/xfreerdp', platform: 'linux' } as T;
      if (cmd === 'connect_rdp') return 'session-1' as T;
      return null as T;
    },
    listen: async () => () => {},
  });
  const onClose = vi.fn();
  render(<RdpConnectDialog host={host} onClose={onClose} toast={() => {}} />);
  return { calls, onClose };
}

afterEach(() => {
  setTerminalBridge(null);
  void i18n.changeLanguage('zh-CN');
});

describe('the RDP dialog\'s options of one launch', () => {
  it('launches with what was changed in the dialog and leaves the saved options alone', async () => {
    await act(() => i18n.changeLanguage('zh-CN'));
    const { calls } = renderDialog();
    await screen.findByText('RDP客户端已就绪');
    expect(screen.getByTestId('rdp-client').textContent).toContain('xfreerdp (linux)');
    expect(screen.queryByTestId('rdp-launch-options')).toBeNull();
    fireEvent.click(screen.getByTestId('rdp-options-toggle'));
    const panel = screen.getByTestId('rdp-launch-options');
    // Saved as older builds saved every host: on Linux that resolves to a window.
    expect(screen.getByRole('checkbox', { name: '全屏' })).not.toBeChecked();
    fireEvent.change(screen.getByRole('spinbutton', { name: '宽' }), { target: { value: '1600' } });
    fireEvent.change(screen.getByRole('spinbutton', { name: '高' }), { target: { value: '' } });
    fireEvent.change(screen.getByRole('combobox', { name: '远程音频' }), { target: { value: '2' } });
    fireEvent.change(screen.getByRole('combobox', { name: '服务器身份验证失败时' }), { target: { value: '0' } });
    fireEvent.click(screen.getByRole('checkbox', { name: '使用多显示器' }));
    expect(panel.textContent).toContain('指定显示器 ID');
    fireEvent.change(screen.getByRole('textbox', { name: '指定显示器 ID' }), { target: { value: '1,2' } });
    fireEvent.click(screen.getByRole('checkbox', { name: '使用多显示器' }));
    expect(panel.textContent).not.toContain('指定显示器 ID');
    fireEvent.click(screen.getByTestId('rdp-connect'));
    await waitFor(() => expect(calls.some(([c]) => c === 'connect_rdp')).toBe(true));
    const [, args] = calls.find(([c]) => c === 'connect_rdp')!;
    expect(args!.options).toMatchObject({
      fullscreen: false,
      width: 1600,
      height: 0,
      audioMode: 2,
      enableAudio: false,
      authenticationLevel: 0,
      multiMonitor: false,
      selectedMonitors: '',
      keyboardHookSchema: 'mstsc',
    });
    expect(host.rdpOptions).toEqual(saved);
    expect(calls.some(([c, a]) => c === 'update_host' && JSON.stringify(a).includes('rdpOptions'))).toBe(false);
  });

  it('shows the groups and choices in English too', async () => {
    await act(() => i18n.changeLanguage('en-US'));
    renderDialog();
    await screen.findByTestId('rdp-client');
    fireEvent.click(screen.getByTestId('rdp-options-toggle'));
    const panel = screen.getByTestId('rdp-launch-options');
    for (const text of ['Display', 'Local resources', 'Experience', 'Highest quality (32 bit)', 'Connect and warn me', 'LAN (10 Mbps or higher)'])
      expect(panel.textContent).toContain(text);
    expect(panel.textContent).not.toMatch(/[\u4e00-\u9fff]/);
  });
});
