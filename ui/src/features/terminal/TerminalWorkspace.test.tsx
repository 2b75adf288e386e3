import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBridge } from './test/scriptedBridge';
import { stubMissingDom } from '../../test/domStubs';
import { dispatchWindowEvent, type DetailArgs, type WindowEventName } from '../../lib/windowEvents';

// One scripted core behind both the page's bridge and the terminal's.
const core = vi.hoisted(() => ({ current: null as ReturnType<typeof import('./test/scriptedBridge').scriptedBridge> | null }));
vi.mock('../../lib/bridge', () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => core.current!.bridge.invoke(cmd, args),
  listen: (event: string, cb: (e: { payload: unknown }) => void) => core.current!.bridge.listen(event, (payload) => cb({ payload })),
  emit: async () => {},
}));

const HOST = {
  id: 'h1',
  name: 'web',
  protocol: 'SSH',
  ip: '127.0.0.1',
  port: 2222,
  username: 'u',
  authMethod: 'PASSWORD',
  password: 'pw',
  group: '',
  tags: [],
  osType: 'linux',
  osDistribution: 'Debian',
  disableMonitoring: true,
  keepalive: { enabled: true, intervalSecs: 30, maxCount: 3 },
  timeout: { connectTimeoutSecs: 15, authTimeoutSecs: 30 },
  sessionLog: { mode: 'disabled', logDir: null, autoFilename: true },
  localCommands: {},
  x11Forward: { enabled: false },
  jumpHost: { enabled: false, hostIds: [] },
  encoding: 'UTF-8',
  backspaceSequence: 'DEL',
  telnetLineEnding: 'CRLF',
  createdAt: 0,
  updatedAt: 0,
  lastConnectTimestamp: null,
};

beforeAll(() => {
  // What jsdom lacks for the widget to open.
  stubMissingDom();
  Object.defineProperty(HTMLElement.prototype, 'getBoundingClientRect', {
    configurable: true,
    value: () => ({ width: 800, height: 480, top: 0, left: 0, right: 800, bottom: 480, x: 0, y: 0, toJSON() {} }),
  });
  Element.prototype.scrollIntoView ??= function scrollIntoView() {};
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

async function mount() {
  const [{ GlobalProvider }, { ToastProvider }, { default: TerminalWorkspace }] = await Promise.all([
    import('../../store/GlobalProvider'),
    import('../../components/Toast'),
    import('./TerminalWorkspace'),
    // The pane tree the workspace loads with its first tab: transformed here, not in a test's wait.
    import('./workspace/PaneTreeView'),
  ]);
  await import('../../i18n');
  render(
    <ToastProvider>
      <GlobalProvider>
        <TerminalWorkspace />
      </GlobalProvider>
    </ToastProvider>,
  );
  await waitFor(() => expect(core.current!.called('list_hosts').length).toBeGreaterThan(0));
  await act(async () => new Promise((r) => setTimeout(r, 50)));
}

const fire = <K extends WindowEventName>(name: K, ...detail: DetailArgs<K>) => act(async () => dispatchWindowEvent(name, ...detail));
const tabs = () => screen.queryAllByTestId('terminal-tab');

describe('terminal workspace on the page bus', { timeout: 20_000 }, () => {
  beforeEach(() => {
    window.localStorage.clear();
    core.current = scriptedBridge({
      list_hosts: () => [HOST],
      list_tags: () => [],
      list_groups: () => [],
      list_group_tags: () => [],
      list_group_counts: () => [],
      list_notes: () => [],
      list_note_groups: () => [],
      list_snippets: () => [],
      list_snippet_groups: () => [],
      get_setting: () => null,
      session_create: () => null,
      session_clone_ssh: () => null,
      session_resize: () => null,
      session_write: () => null,
      session_kill: () => null,
      update_host: () => HOST,
      ping_host: () => null,
    });
  });
  afterEach(async () => {
    const { sessionCache } = await import('./cache/sessionCache');
    for (const id of sessionCache.createdIds()) sessionCache.forget(id);
  });

  it('batch-executes on a host: opens a tab whose pane runs the command once connected, then writes into that session', async () => {
    await mount();
    await fire('calvex:batch-execute', { hostIds: ['h1', 'unknown'], command: 'uptime' });
    await waitFor(() => expect(tabs()).toHaveLength(1));
    await waitFor(() => expect(core.current!.called('session_create')).toHaveLength(1));
    const id = core.current!.called('session_create')[0].args.id as string;
    expect(core.current!.called('session_create')[0].args).not.toHaveProperty('autoExec');
    await act(async () => core.current!.emit('session-data', { id, data: 'u@h:~$ ' }));
    await waitFor(() => expect(core.current!.called('session_write').map((c) => c.args)).toContainEqual({ id, data: 'uptime\r' }), { timeout: 2000 });

    await fire('calvex:batch-execute', { hostIds: ['h1'], command: 'df -h' });
    await waitFor(() => expect(core.current!.called('session_write').map((c) => c.args)).toContainEqual({ id, data: 'df -h\r' }));
    expect(tabs()).toHaveLength(1);
    expect(core.current!.called('session_create')).toHaveLength(1);
  });

  it('opens one clone tab for the same source, command and folder, and shows it again', async () => {
    await mount();
    await fire('open-terminal-with-host', { hostId: 'h1' });
    await waitFor(() => expect(core.current!.called('session_create')).toHaveLength(1));
    const source = core.current!.called('session_create')[0].args.id as string;
    await fire('calvex:open-ssh-clone-terminal', { sourceSessionId: source, command: 'tail -f /var/log/syslog', title: 'logs' });
    await waitFor(() => expect(tabs()).toHaveLength(2));
    await fire('calvex-action', { action: 'TAB_PREV' });
    await fire('calvex:open-ssh-clone-terminal', { sourceSessionId: source, command: 'tail -f /var/log/syslog', title: 'logs' });
    expect(tabs()).toHaveLength(2);
    expect(tabs()[1].className).toContain('active');
    expect(core.current!.called('session_clone_ssh')).toHaveLength(1);
    expect(core.current!.called('session_clone_ssh')[0].args).toMatchObject({ sourceSessionId: source, cols: expect.any(Number) });
  });

  it('refuses a clone of a session that is not live', async () => {
    await mount();
    await fire('calvex:open-ssh-clone-terminal', { sourceSessionId: 'nope', command: 'ls' });
    expect(tabs()).toHaveLength(0);
    expect(await screen.findByText('Open an SSH session first')).toBeInTheDocument();
  });

  it("hands the pane's \"AI Analyze\" selection to the AI tab, which asks about it once", async () => {
    await mount();
    await fire('open-terminal-with-host', { hostId: 'h1' });
    await waitFor(() => expect(core.current!.called('session_create')).toHaveLength(1));
    await fire('calvex:ai-analyze', { selectedText: 'explain-41-41' });
    // The workspace clears the handover as soon as the tab takes it; the question still goes out.
    const asked = await screen.findByTestId('ai-message-user');
    expect(asked).toHaveTextContent('Please analyse the following terminal content, explain what it means and give advice:');
    expect(asked).toHaveTextContent('explain-41-41');
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(screen.getAllByTestId('ai-message-user')).toHaveLength(1);
  });

  it('closes the only pane of the only tab into a fresh local terminal, kills the old session and forgets its folder', async () => {
    await mount();
    await fire('open-terminal-with-host', { hostId: 'h1' });
    await waitFor(() => expect(core.current!.called('session_create')).toHaveLength(1));
    const id = core.current!.called('session_create')[0].args.id;
    const storedFolders = () => new Map<string, string>(JSON.parse(window.localStorage.getItem('kestro_terminal_cwd_map') ?? '[]'));
    await act(async () => core.current!.emit('terminal-cwd', { id, cwd: '/srv/app' }));
    await waitFor(() => expect(storedFolders().get(id as string)).toBe('/srv/app'));
    await fire('calvex-action', { action: 'PANE_CLOSE' });
    await waitFor(() => expect(core.current!.called('session_kill').map((c) => c.args.id)).toContain(id));
    await waitFor(() => expect(storedFolders().has(id as string)).toBe(false));
    expect(tabs()).toHaveLength(1);
    await waitFor(() => expect(core.current!.called('session_create').map((c) => c.args.sessionType)).toEqual(['ssh', 'pty']));
    expect(core.current!.called('update_host')[0].args).toMatchObject({ id: 'h1', updates: { lastConnectTimestamp: expect.any(Number) } });
  });

  it('opens a serial tab from the empty workspace\'s Remote/Serial Session card; the toolbar\'s encoding is kept in the tab and in the saved workspace', async () => {
    core.current!.handle('serial_list_ports', () => [{ port_name: '/dev/ttyUSB0', port_type: 'USB', product: 'CP2102' }]);
    core.current!.handle('serial_create', () => null);
    core.current!.handle('serial_get_status', () => ({ cts: false, dsr: false, dcd: false, ri: false }));
    await mount();
    const card = screen.getByTestId('remote-serial-card');
    expect(card).toHaveTextContent('Remote/Serial Session');
    expect(card).toHaveTextContent('Pick a target from host list, quickly create SSH or serial session');
    expect(within(card).getByRole('button', { name: 'Connect to a host…' })).toBeInTheDocument();
    fireEvent.click(within(card).getByRole('button', { name: 'Serial Port' }));
    await screen.findByRole('option', { name: '/dev/ttyUSB0 - CP2102 (USB)' });
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await waitFor(() => expect(core.current!.called('serial_create')).toHaveLength(1));
    expect(tabs()[0]).toHaveTextContent('Serial · /dev/ttyUSB0');
    const id = core.current!.called('serial_create')[0].args.id as string;
    const saved = () => JSON.parse(window.localStorage.getItem('marvolt_terminal_state_v1') ?? 'null')?.sessions?.[id];
    await waitFor(() => expect(saved()).toMatchObject({ kind: 'Serial', encoding: 'UTF-8' }));

    const encoding = (await screen.findByLabelText('Character Encoding')) as HTMLSelectElement;
    fireEvent.change(encoding, { target: { value: 'GBK' } });
    await waitFor(() => expect(saved()).toMatchObject({ encoding: 'GBK' }));
    expect((screen.getByLabelText('Character Encoding') as HTMLSelectElement).value).toBe('GBK');
    // Only what is shown changes: the port is not opened again.
    expect(core.current!.called('serial_create')).toHaveLength(1);
    expect(within(screen.getByTestId('tab-body')).getAllByTestId('terminal-pane')).toHaveLength(1);
  });

  it('merges a saved host into another endpoint without its secrets, and saves by name instead of duplicating', async () => {
    core.current!.handle('create_host', () => ({ ...HOST, id: 'h2' }));
    await mount();
    await fire('open-terminal-with-ssh', {
      ssh: { host: '192.0.2.7', port: 2200, username: 'bob', password: 'typed' },
      connectionMode: 'merge',
      mergeHostId: 'h1',
      saveOptions: { saveAs: 'web', updateOnSave: true },
    });
    await waitFor(() => expect(core.current!.called('session_create')).toHaveLength(1));
    const args = core.current!.called('session_create')[0].args;
    expect(args).toMatchObject({ host: '192.0.2.7', port: 2200, username: 'bob', password: 'typed', hostId: null });
    expect(JSON.stringify(args)).not.toContain('"pw"');
    await waitFor(() => expect(core.current!.called('update_host').map((c) => c.args.id)).toContain('h1'));
    expect(core.current!.called('create_host')).toHaveLength(0);

    await fire('open-terminal-with-ssh', { ssh: { host: '192.0.2.8', username: 'eve' }, connectionMode: 'direct', saveOptions: { save: true, updateOnSave: true } });
    await waitFor(() => expect(core.current!.called('create_host')).toHaveLength(1));
    expect(core.current!.called('create_host')[0].args.input).toMatchObject({ name: 'eve@192.0.2.8', ip: '192.0.2.8', port: 22, protocol: 'SSH' });
  });
});
