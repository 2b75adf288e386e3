import { act, render, screen, waitFor } from '@testing-library/react';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { dispatchWindowEvent, listenWindowEvent } from './lib/windowEvents';
import { stubMissingDom } from './test/domStubs';
import type { Screen } from './features/shell/screens';

const core = vi.hoisted(() => ({ current: null as ReturnType<typeof import('./features/terminal/test/scriptedBridge').scriptedBridge> | null }));
vi.mock('./lib/bridge', () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => core.current!.bridge.invoke(cmd, args),
  listen: (event: string, cb: (e: { payload: unknown }) => void) => core.current!.bridge.listen(event, (payload) => cb({ payload })),
  emit: async () => {},
}));

const HOST = { id: 'h1', name: 'web', protocol: 'SSH', ip: '10.0.0.1', port: 22, username: 'u', authMethod: 'PASSWORD', group: '', tags: [], createdAt: 0, updatedAt: 0 };

beforeAll(() => {
  stubMissingDom();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

beforeEach(async () => {
  const { scriptedBridge } = await import('./features/terminal/test/scriptedBridge');
  window.localStorage.clear();
  window.sessionStorage.clear();
  const none = () => [];
  core.current = scriptedBridge({
    list_hosts: () => [HOST],
    list_tags: none,
    list_groups: none,
    list_group_tags: none,
    list_group_counts: none,
    list_notes: none,
    list_note_groups: none,
    list_snippets: none,
    list_snippet_groups: none,
    list_credentials: none,
    get_setting: () => null,
    set_setting: () => null,
    ping_host: () => null,
    check_x_server: () => ({ available: false }),
  });
});

async function mountApp(from: Screen) {
  const [{ GlobalProvider }, { ToastProvider }, { default: App }, i18n] = await Promise.all([
    import('./store/GlobalProvider'),
    import('./components/Toast'),
    import('./App'),
    import('./i18n'),
  ]);
  await i18n.default.changeLanguage('en-US');
  render(
    <ToastProvider>
      <GlobalProvider>
        <App />
      </GlobalProvider>
    </ToastProvider>,
  );
  await waitFor(() => expect(screen.getByText('web')).toBeInTheDocument());
  await act(async () => dispatchWindowEvent('calvex:goto-tab', { tab: from }));
  await waitFor(() => expect(screen.getByTestId('desktop-app').dataset.screen).toBe(from));
}

// What a navigation carries for the screen it opens is handed over when that screen has
// mounted: no timer runs between the request and the hand-over.
describe('navigation that hands the opened screen a request', { timeout: 20_000 }, () => {
  it.each<[string, Screen]>([
    ['from the terminal', 'TERMINAL'],
    ['from the host list itself', 'HOSTS'],
    ['from the notes', 'NOTES'],
  ])('opens the host form of an edit request %s', async (_, from) => {
    await mountApp(from);
    await act(async () => dispatchWindowEvent('calvex:edit-host', { hostId: 'h1' }));
    expect(screen.getByTestId('desktop-app').dataset.screen).toBe('HOSTS');
    expect(screen.getByTestId('host-form')).toBeInTheDocument();
    expect(screen.getByLabelText('Host Alias')).toHaveValue('web');
  });

  it('switches the settings tab only once the settings screen is on the page', async () => {
    await mountApp('HOSTS');
    const delivered: Array<[string, boolean]> = [];
    const off = listenWindowEvent('calvex:settings-switch-tab', (d) => delivered.push([d.tab, !!screen.queryByTestId('screen-SETTINGS')]));
    await act(async () => dispatchWindowEvent('calvex:navigate-settings', { tab: 'TERMINAL' }));
    // The settings screen's code loads with it: the request waits for it, however long.
    await waitFor(() => expect(delivered).toEqual([['TERMINAL', true]]));
    off();
  });

  it('drops the request when the user goes elsewhere before the screen mounted', async () => {
    await mountApp('TERMINAL');
    await act(async () => {
      dispatchWindowEvent('calvex:edit-host', { hostId: 'h1' });
      dispatchWindowEvent('calvex:goto-tab', { tab: 'TERMINAL' });
    });
    await act(async () => dispatchWindowEvent('calvex:goto-tab', { tab: 'HOSTS' }));
    expect(screen.getByTestId('desktop-app').dataset.screen).toBe('HOSTS');
    expect(screen.queryByTestId('host-form')).toBeNull();
  });
});
