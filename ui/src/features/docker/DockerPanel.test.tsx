import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '../../i18n';
import i18n from '../../i18n';

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock('../../lib/bridge', () => ({
  listen: () => Promise.resolve(() => {}),
  invoke: (cmd: string, args?: unknown) => bridge.invoke(cmd, args),
}));

import { ToastProvider } from '../../components/Toast';
import { dispatchWindowEvent, listenWindowEvent } from '../../lib/windowEvents';
import { DockerPanel } from './DockerPanel';

async function flush() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

const web = {
  id: 'c0ffee', name: 'web', image: 'busybox', imageId: 'sha256:1', command: 'sleep', createdAt: '', runningFor: '',
  ports: '', status: 'Up', state: 'running', size: '', labels: '',
};

afterEach(() => {
  vi.clearAllMocks();
  void i18n.changeLanguage('zh-CN');
});

describe('Docker screen', () => {
  // The screen opened while its tab's SSH session is still connecting: the first check finds
  // no session; the shell coming up checks again, also when the first check is still waiting.
  it.each([
    ['the first check has failed', false],
    ['the first check still waits', true],
  ])('lists the containers once the SSH shell comes up (%s)', async (_name, stillWaiting) => {
    await i18n.changeLanguage('en-US');
    let connected = false;
    let releaseFirst: () => void = () => {};
    bridge.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'docker_remote_check_available') {
        if (!connected) {
          if (stillWaiting) await new Promise<void>((resolve) => (releaseFirst = resolve));
          return { available: false, version: null, error: 'SSH session not found', code: 'SshUnavailable' };
        }
        return { available: true, version: '24.0.7', error: null, code: 'Available' };
      }
      if (cmd === 'docker_remote_list_containers') return [web];
      if (cmd === 'docker_remote_list_images') return [];
      return null;
    });
    const offAsk = listenWindowEvent('calvex:request-terminal-tabs', () =>
      dispatchWindowEvent('calvex:terminal-tabs-changed', {
        tabs: [{ id: 't1', title: 'h', active: true, activeSessionId: 's1', kind: 'Ssh', host: 'h' }],
        activeTabId: 't1',
      }),
    );
    render(<ToastProvider><DockerPanel /></ToastProvider>);
    await flush();
    expect(screen.queryAllByTestId('docker-container-row')).toHaveLength(0);
    connected = true;
    dispatchWindowEvent('calvex:ssh-ready', { sessionId: 'other' });
    await flush();
    expect(screen.queryAllByTestId('docker-container-row')).toHaveLength(0);
    dispatchWindowEvent('calvex:ssh-ready', { sessionId: 's1' });
    await flush();
    releaseFirst();
    await flush();
    expect(screen.getAllByTestId('docker-container-row')).toHaveLength(1);
    expect(screen.getByTestId('docker-container-row').textContent).toContain('web');
    offAsk();
  });
});
