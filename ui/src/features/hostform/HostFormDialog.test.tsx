import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../../i18n';
import { ToastProvider } from '../../components/Toast';
import type { Host } from '../../models/records';
import { HostFormDialog } from './HostFormDialog';
import { openForm } from './model';
import { announceTestHostKeyTrusted } from '../sshauth/authPrompts';

const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
// Answers of the next connection tests, oldest first; a test without one passes.
const testAnswers: Array<() => Promise<unknown>> = [];
vi.mock('../../lib/bridge', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    if (cmd === 'update_host') return { ...stored, ...(args.updates as object), id: args.id };
    if (cmd === 'create_host') return { ...(args.input as object), id: 'new-id' };
    if (cmd === 'check_x_server') return { available: false, install_hint: 'install one' };
    if (cmd === 'ssh_test_connection') return testAnswers.shift()?.() ?? { ok: true, logs: ['连接到 10.0.0.1:22'] };
    if (cmd.startsWith('list_')) return [];
    throw new Error(`Command ${cmd} not found`);
  }),
  listen: vi.fn(async () => () => {}),
}));

const stored = { ...openForm(null).draft, id: 'h1', name: 'web', ip: '10.0.0.1', password: 'old', createdAt: 1, updatedAt: 1 } as Host;

function renderForm(host: Host | null = stored, onSave?: (record: unknown) => Promise<Host>) {
  const onSaved = vi.fn();
  const onClose = vi.fn();
  render(
    <ToastProvider>
      <HostFormDialog open host={host} onClose={onClose} onSaved={onSaved} onSave={onSave} hosts={[]} groups={['a/b']} tags={[]} />
    </ToastProvider>,
  );
  return { onSaved, onClose };
}

const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd);

beforeEach(async () => {
  await i18n.changeLanguage('en-US');
  calls.length = 0;
  testAnswers.length = 0;
});

describe('host form dialog', () => {
  it('keeps an untouched password out of the update and sends a cleared one as null', async () => {
    const { onSaved } = renderForm();
    fireEvent.change(screen.getByLabelText('Host Alias'), { target: { value: 'web2' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Host' }));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    const first = sent('update_host')[0].args.updates as Record<string, unknown>;
    expect(first.name).toBe('web2');
    expect(first).not.toHaveProperty('password');

    fireEvent.change(screen.getByLabelText('Password'), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Host' }));
    await waitFor(() => expect(sent('update_host')).toHaveLength(2));
    expect((sent('update_host')[1].args.updates as Record<string, unknown>).password).toBeNull();
  });

  // One character typed into the password, then key authentication with a pasted key: the
  // host list receives the key and no password, so the stored password stays.
  it('sends a password typed before a switch to key authentication not at all', async () => {
    const onSave = vi.fn(async (record: unknown) => ({ ...stored, ...(record as object) }) as Host);
    const { onSaved } = renderForm(stored, onSave);
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'oldx' } });
    fireEvent.click(screen.getByRole('radio', { name: /^KeySign in with a private key/ }));
    fireEvent.change(screen.getByLabelText('Private Key'), { target: { value: '-----BEGIN OPENSSH PRIVATE KEY-----' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Host' }));
    await waitFor(() => expect(onSaved).toHaveBeenCalledTimes(1));
    const changes = onSave.mock.calls[0][0] as Record<string, unknown>;
    expect(changes).not.toHaveProperty('password');
    expect(changes.privateKey).toBe('-----BEGIN OPENSSH PRIVATE KEY-----');
    expect(changes.authMethod).toBe('KEY');
    // Nothing reconciles behind the host list's back.
    expect(sent('update_host')).toHaveLength(0);
  });

  it('colours the tag toggles with their palette colours', () => {
    render(
      <ToastProvider>
        <HostFormDialog open host={stored} onClose={() => {}} onSaved={() => {}} hosts={[]} groups={[]}
          tags={[{ name: '生产', color: 'red' }, { name: 'own', color: '#123456' }]} />
      </ToastProvider>,
    );
    const colour = (name: string) => screen.getByRole('button', { name }).style.getPropertyValue('--tag-color');
    expect(colour('生产')).toBe('#ef4444');
    expect(colour('own')).toBe('#123456');
  });

  it('gives a new host the session-log defaults of the terminal settings', async () => {
    const onSave = vi.fn(async (record: unknown) => ({ ...(record as object), id: 'n' }) as Host);
    const onSaved = vi.fn();
    render(
      <ToastProvider>
        <HostFormDialog open host={null} onClose={() => {}} onSaved={onSaved} onSave={onSave} hosts={[]} groups={[]} tags={[]}
          terminalSettings={{ sessionLogDefaults: { enabled: true, mode: 'all', logDir: '/logs', autoFilename: false } }} />
      </ToastProvider>,
    );
    fireEvent.change(screen.getByLabelText('Host / IP'), { target: { value: '10.0.0.9' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Host' }));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect((onSave.mock.calls[0][0] as Host).sessionLog).toEqual({ mode: 'all', logDir: '/logs', autoFilename: false });
  });

  it('refuses a blank address without calling the store, then creates the host named by its address', async () => {
    const { onSaved, onClose } = renderForm(null);
    fireEvent.click(screen.getByRole('button', { name: 'Save Host' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Please enter host IP');
    expect(sent('create_host')).toHaveLength(0);

    fireEvent.change(screen.getByLabelText('Host / IP'), { target: { value: ' 10.9.9.9 ' } });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fireEvent.click(screen.getByRole('button', { name: 'Save Host' }));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(sent('create_host')[0].args.input).toMatchObject({ name: '10.9.9.9', port: 22, username: 'root', osType: 'linux' });
    await act(async () => {
      vi.advanceTimersByTime(350);
    });
    expect(onClose).toHaveBeenCalled();
    vi.useRealTimers();
  });

  it('switches the endpoint defaults with the protocol and shows the RDP options', () => {
    renderForm(null);
    fireEvent.click(screen.getByRole('radio', { name: 'RDP' }));
    expect(screen.getByLabelText('Port')).toHaveValue(3389);
    expect(screen.getByLabelText('Username')).toHaveValue('administrator');
    fireEvent.click(screen.getByRole('button', { name: 'Advanced Settings' }));
    expect(screen.getByTestId('rdp-options')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Advanced Settings' }));
  });

  it('checks the X server once when X11 forwarding is first switched on', async () => {
    renderForm();
    fireEvent.click(screen.getByRole('button', { name: 'Advanced Settings' }));
    const x11 = screen.getByRole('checkbox', { name: 'X11 Forwarding' });
    fireEvent.click(x11);
    expect(await screen.findByTestId('x-server-status')).toHaveTextContent('install one');
    fireEvent.click(x11);
    fireEvent.click(x11);
    expect(sent('check_x_server')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Check Again' }));
    await waitFor(() => expect(sent('check_x_server')).toHaveLength(2));
  });
  it('checks the X server of a host saved with X11 forwarding as soon as its settings show', async () => {
    // A fresh page run: the X server's state is kept for the run, across forms.
    vi.resetModules();
    const { HostFormDialog: Fresh } = await import('./HostFormDialog');
    const { ToastProvider: FreshToasts } = await import('../../components/Toast');
    render(
      <FreshToasts>
        <Fresh open host={{ ...stored, x11Forward: { enabled: true, trusted: false } }} onClose={() => {}} onSaved={() => {}}
          hosts={[]} groups={[]} tags={[]} />
      </FreshToasts>,
    );
    expect(sent('check_x_server')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Advanced Settings' }));
    await waitFor(() => expect(sent('check_x_server')).toHaveLength(1));
    await waitFor(() => expect(screen.queryByText('Looking for an X server...')).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Advanced Settings' }));  // as the next form expects it
  });


  // The shared host-key dialog trusts the key a test met: the form that ran the test runs it
  // again, once its running test has answered; a form that ran no test stays as it is.
  it('runs its connection test again once the key that test met is trusted', async () => {
    renderForm();
    announceTestHostKeyTrusted('ssh-test-1');
    await act(async () => {});
    expect(sent('ssh_test_connection')).toHaveLength(0);

    let answerFirst: (v: unknown) => void = () => {};
    testAnswers.push(() => new Promise((resolve) => (answerFirst = resolve)));
    fireEvent.click(screen.getByRole('button', { name: 'Test Connection' }));
    await waitFor(() => expect(sent('ssh_test_connection')).toHaveLength(1));
    announceTestHostKeyTrusted('ssh-test-2');  // while the first test still runs
    await act(async () => {});
    expect(sent('ssh_test_connection')).toHaveLength(1);
    await act(async () => answerFirst({ ok: false, logs: ['连接失败: Unknown server key'] }));
    await waitFor(() => expect(sent('ssh_test_connection')).toHaveLength(2));
    expect(await screen.findByText('Connection successful')).toBeTruthy();
    expect(sent('ssh_test_connection')[1].args).toEqual(sent('ssh_test_connection')[0].args);

    announceTestHostKeyTrusted('ssh-test-3');  // after it ended
    await waitFor(() => expect(sent('ssh_test_connection')).toHaveLength(3));
  });
});
