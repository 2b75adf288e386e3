import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../../i18n';
import { ToastProvider } from '../../components/Toast';
import type { SavedTunnel } from './model';
import { MobileTunnelScreen } from './MobileTunnelScreen';

const settings = new Map<string, string>();
const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
let running: Array<{ id: string }> = [];

vi.mock('../../lib/bridge', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    if (cmd === 'get_setting') return settings.get(args.key as string) ?? null;
    if (cmd === 'set_setting') return void settings.set(args.key as string, args.value as string);
    if (cmd === 'tunnel_list') return running;
    if (cmd === 'tunnel_create') {
      running = [...running, { id: (args.config as { id: string }).id }];
      return {};
    }
    if (cmd === 'tunnel_stop') return null;
    throw new Error(`unexpected ${cmd}`);
  }),
  listen: vi.fn(async () => () => {}),
}));

const stored = (): SavedTunnel[] => JSON.parse(settings.get('tunnels_saved_v1') ?? '[]');
const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd);

function open() {
  render(
    <ToastProvider>
      <MobileTunnelScreen sessionId="sess" hostId="h1" onBack={() => {}} />
    </ToastProvider>,
  );
}

async function edit(values: { type?: string; local?: string; remote?: string; host?: string }) {
  fireEvent.click(await screen.findByRole('button', { name: 'Add' }));
  if (values.type) fireEvent.click(screen.getByRole('button', { name: new RegExp(`^${values.type}`) }));
  if (values.host !== undefined) fireEvent.change(screen.getByLabelText('Local bind'), { target: { value: values.host } });
  if (values.local !== undefined) fireEvent.change(screen.getByLabelText('Local bind Port'), { target: { value: values.local } });
  if (values.remote !== undefined) fireEvent.change(screen.getByLabelText('Remote target Port'), { target: { value: values.remote } });
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
}

beforeEach(async () => {
  await i18n.changeLanguage('en-US');
  settings.clear();
  calls.length = 0;
  running = [];
});

describe('touch tunnel screen', () => {
  it('refuses a missing local or remote port and saves records with made-up names', async () => {
    open();
    expect(await screen.findByText('No tunnel configurations')).toBeInTheDocument();
    await edit({ local: 'abc' });
    expect(await screen.findByText('Enter a valid port')).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText('Local bind Port'), { target: { value: '8080' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText('Enter a valid remote port')).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText('Remote target Port'), { target: { value: '3306' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(stored()).toHaveLength(1));
    await edit({ type: 'HTTP', local: '7890' });
    await waitFor(() => expect(stored()).toHaveLength(2));
    const [local, http] = stored();
    expect(local).toMatchObject({ hostId: 'h1', name: 'local:8080→3306', tunnel_type: 'local', local_host: '127.0.0.1', remote_host: '127.0.0.1', remote_port: 3306 });
    expect(local.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(http).toMatchObject({ name: 'http:7890', tunnel_type: 'http', remote_host: '', remote_port: 0, autoStartOnTerminalOpen: false });
    // Saving starts nothing; the card shows no target for a proxy.
    expect(sent('tunnel_create')).toHaveLength(0);
    expect(screen.getByTestId(`mobile-tunnel-${http.id}`)).toHaveTextContent(/127\.0\.0\.1:7890 Start/);
    expect(screen.getByTestId(`mobile-tunnel-${local.id}`)).toHaveTextContent('127.0.0.1:8080 → 127.0.0.1:3306');
  });

  it('asks before saving a tunnel that listens for other machines', async () => {
    open();
    await edit({ type: 'Dynamic', local: '1080', host: '0.0.0.0' });
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Listen anyway' }));
    await waitFor(() => expect(stored()).toHaveLength(1));
    expect(stored()[0].local_host).toBe('0.0.0.0');
  });

  it('starts under the saved id, and deletes after an inline confirmation', async () => {
    settings.set('tunnels_saved_v1', JSON.stringify([{ id: 'keep', hostId: 'h1', name: '', tunnel_type: 'weird', local_host: '127.0.0.1', local_port: 9000, remote_host: '', remote_port: 0, autoStartOnTerminalOpen: true }]));
    open();
    const card = await screen.findByTestId('mobile-tunnel-keep');
    expect(card).toHaveTextContent('Auto start');
    fireEvent.click(within(card).getByRole('button', { name: /Start/ }));
    await waitFor(() => expect(sent('tunnel_create')).toHaveLength(1));
    // An unknown type goes as stored, for the native side to refuse.
    expect(sent('tunnel_create')[0].args.config).toEqual({ id: 'keep', session_id: 'sess', tunnel_type: 'weird', local_host: '127.0.0.1', local_port: 9000, remote_host: '', remote_port: 0, name: 'weird:9000' });
    fireEvent.click(await within(screen.getByTestId('mobile-tunnel-keep')).findByRole('button', { name: /Stop/ }));
    await waitFor(() => expect(sent('tunnel_stop')).toHaveLength(1));
    fireEvent.click(within(screen.getByTestId('mobile-tunnel-keep')).getByRole('button', { name: 'Delete' }));
    fireEvent.click(within(screen.getByTestId('mobile-tunnel-keep')).getByRole('button', { name: 'Confirm' }));
    await waitFor(() => expect(stored()).toEqual([]));
    expect(await screen.findByText('Tunnel deleted')).toBeInTheDocument();
  });
});
