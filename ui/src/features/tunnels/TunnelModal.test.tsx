import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../../i18n';
import type { SavedTunnel, TunnelInfo } from './model';
import { TunnelModal } from './TunnelModal';

const settings = new Map<string, string>();
const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
const listeners = new Map<string, (e: { payload: unknown }) => void>();
let running: TunnelInfo[] = [];
let createError: string | null = null;

vi.mock('../../lib/bridge', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    if (cmd === 'get_setting') return settings.get(args.key as string) ?? null;
    if (cmd === 'set_setting') return void settings.set(args.key as string, args.value as string);
    if (cmd === 'tunnel_list') return running;
    if (cmd === 'tunnel_create') {
      if (createError) throw createError;
      const config = args.config as TunnelInfo;
      running = [...running, { ...config, status: 'running', error: null, connections: 0, bytes_transferred: 0 }];
      return config;
    }
    if (cmd === 'tunnel_stop') {
      running = running.filter((r) => r.id !== args.id);
      return null;
    }
    throw new Error(`unexpected ${cmd}`);
  }),
  listen: vi.fn(async (name: string, cb: (e: { payload: unknown }) => void) => {
    listeners.set(name, cb);
    return () => listeners.delete(name);
  }),
}));

const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd);
const stored = (): SavedTunnel[] => JSON.parse(settings.get('tunnels_saved_v1') ?? '[]');
const saved = (over: Partial<SavedTunnel>): SavedTunnel => ({
  id: 's-1',
  hostId: 'h1',
  name: 'db',
  tunnel_type: 'local',
  local_host: '127.0.0.1',
  local_port: 13306,
  remote_host: 'db',
  remote_port: 3306,
  autoStartOnTerminalOpen: false,
  ...over,
});

function open(hostId: string | null = 'h1') {
  const onClose = vi.fn();
  render(<TunnelModal sessionId="sess" hostId={hostId} onClose={onClose} refreshEvery={60_000} />);
  return { onClose };
}

function fillForm(values: { type?: RegExp; local?: string; localHost?: string; remoteHost?: string; remotePort?: string }) {
  fireEvent.click(screen.getByRole('button', { name: /Create Tunnel/ }));
  if (values.type) fireEvent.click(screen.getByRole('button', { name: values.type }));
  if (values.localHost !== undefined) fireEvent.change(screen.getByLabelText('Local Host'), { target: { value: values.localHost } });
  if (values.local !== undefined) fireEvent.change(screen.getByLabelText('Local Port'), { target: { value: values.local } });
  if (values.remoteHost !== undefined) fireEvent.change(screen.getByLabelText('Remote Host'), { target: { value: values.remoteHost } });
  if (values.remotePort !== undefined) fireEvent.change(screen.getByLabelText('Remote Port'), { target: { value: values.remotePort } });
}
const submit = () => fireEvent.click(within(screen.getByRole('dialog')).getAllByRole('button', { name: 'Create Tunnel' }).at(-1)!);

beforeEach(async () => {
  await i18n.changeLanguage('en-US');
  settings.clear();
  calls.length = 0;
  listeners.clear();
  running = [];
  createError = null;
});

describe('tunnel dialog', () => {
  it('refuses bad ports and missing remote hosts without calling anything', async () => {
    open();
    const cases: Array<[Parameters<typeof fillForm>[0], string]> = [
      [{ local: '' }, 'Port number must be between 1-65535'],
      [{ local: '0' }, 'Port number must be between 1-65535'],
      [{ local: '65536' }, 'Port number must be between 1-65535'],
      [{ local: '8080', remoteHost: '  ', remotePort: '22' }, 'Please fill in the required port information'],
      [{ local: '8080', remoteHost: 'db', remotePort: '70000' }, 'Port number must be between 1-65535'],
    ];
    for (const [values, error] of cases) {
      fillForm(values);
      submit();
      expect(await screen.findByText(error)).toBeInTheDocument();
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    }
    expect(sent('tunnel_create')).toHaveLength(0);
  });

  it('creates, saves for the host with automatic start off, and clears the form', async () => {
    open();
    fillForm({ local: '8080', remoteHost: 'db', remotePort: '3306' });
    submit();
    await waitFor(() => expect(sent('tunnel_create')).toHaveLength(1));
    const config = sent('tunnel_create')[0].args.config as Record<string, unknown>;
    expect(config).toMatchObject({ session_id: 'sess', tunnel_type: 'local', local_host: '127.0.0.1', local_port: 8080, remote_host: 'db', remote_port: 3306, name: 'L:8080' });
    expect(config.id).toMatch(/^tunnel-\d+-[0-9a-z]{4}$/);
    await waitFor(() => expect(stored()).toEqual([{ ...saved({}), id: config.id, name: 'L:8080', local_port: 8080 }]));
    expect(await screen.findByTestId(`tunnel-card-${config.id}`)).toHaveTextContent('127.0.0.1:8080 → db:3306');
    fireEvent.click(screen.getByRole('button', { name: /Create Tunnel/ }));
    expect(screen.getByLabelText('Local Port')).toHaveValue(null);
  });

  it('without a host only starts the tunnel', async () => {
    open(null);
    fillForm({ type: /Dynamic Proxy/, local: '1080' });
    submit();
    await waitFor(() => expect(sent('tunnel_create')).toHaveLength(1));
    expect((sent('tunnel_create')[0].args.config as Record<string, unknown>).remote_port).toBe(0);
    expect(sent('set_setting')).toHaveLength(0);
  });

  it('asks before listening where other machines can connect', async () => {
    open();
    fillForm({ type: /HTTP Proxy/, local: '7890', localHost: '0.0.0.0' });
    submit();
    const warning = await screen.findByRole('alertdialog');
    expect(warning).toHaveTextContent('0.0.0.0:7890');
    expect(warning).toHaveTextContent('no authentication');
    fireEvent.click(within(warning).getByRole('button', { name: 'Cancel' }));
    expect(sent('tunnel_create')).toHaveLength(0);
    submit();
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Listen anyway' }));
    await waitFor(() => expect(sent('tunnel_create')).toHaveLength(1));
    // A remote forward on the server's loopback needs no warning; its placeholder says so.
    fillForm({ type: /Remote Forward/ });
    expect(screen.getByLabelText('Remote Host')).toHaveAttribute('placeholder', '127.0.0.1');
  });

  it('shows start failures in the banner and reports tunnel errors from the task', async () => {
    settings.set('tunnels_saved_v1', JSON.stringify([saved({ id: 'bad-port', remote_port: 0 }), saved({ id: 'odd', tunnel_type: 'weird', name: '' })]));
    open();
    const badCard = await screen.findByTestId('tunnel-card-bad-port');
    fireEvent.click(within(badCard).getByRole('button', { name: 'Start' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Failed to start tunnel: Port number must be between 1-65535');
    // An unknown type starts as a local forward with the made-up name.
    fireEvent.click(within(screen.getByTestId('tunnel-card-odd')).getByRole('button', { name: 'Start' }));
    await waitFor(() => expect(sent('tunnel_create')).toHaveLength(1));
    expect(sent('tunnel_create')[0].args.config).toMatchObject({ id: 'odd', tunnel_type: 'local', name: 'local:13306' });
    await act(async () => listeners.get('tunnel-error')?.({ payload: { tunnel_id: 'odd', error: '无法绑定本地端口 127.0.0.1:13306: Address already in use' } }));
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to start tunnel: 无法绑定本地端口 127.0.0.1:13306: Address already in use');
    await act(async () => listeners.get('tunnel-started')?.({ payload: { tunnel_id: 'odd', error: null } }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('writes the automatic-start flag and deletes a running saved tunnel after stopping it', async () => {
    settings.set('tunnels_saved_v1', JSON.stringify([saved({ id: 'a' }), saved({ id: 'x', hostId: 'h2' }), saved({ id: 'b' })]));
    running = [{ ...saved({ id: 'b' }), tunnel_type: 'local', session_id: 'sess', status: 'running', error: null, connections: 2, bytes_transferred: 1536 }];
    open();
    await screen.findByTestId('tunnel-card-a');
    const b = screen.getByTestId('tunnel-card-b');
    expect(b).toHaveTextContent('Running');
    expect(b).toHaveTextContent('Connections: 2 · Total: 1.5 KB');
    fireEvent.click(within(screen.getByTestId('tunnel-card-a')).getByRole('checkbox'));
    await waitFor(() => expect(stored().map((t) => [t.id, t.autoStartOnTerminalOpen])).toEqual([['x', false], ['a', true], ['b', false]]));
    fireEvent.click(within(b).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(stored().map((t) => t.id)).toEqual(['x', 'a']));
    expect(sent('tunnel_stop')[0].args).toEqual({ id: 'b' });
  });

  it('closes the form first, then the dialog, on Escape', () => {
    const { onClose } = open();
    fireEvent.click(screen.getByRole('button', { name: /Create Tunnel/ }));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByLabelText('Local Port')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();
  });
});
