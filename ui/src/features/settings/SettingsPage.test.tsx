import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

// A small core: command answers by name, and the calls made.
const core = vi.hoisted(() => ({
  calls: [] as Array<[string, Record<string, unknown> | undefined]>,
  answers: {} as Record<string, (args?: Record<string, unknown>) => unknown>,
}));
vi.mock('../../lib/bridge', () => ({
  invoke: async (cmd: string, args?: Record<string, unknown>) => {
    core.calls.push([cmd, args]);
    const answer = core.answers[cmd];
    if (!answer) return null;
    return answer(args);
  },
  listen: async () => () => {},
  emit: async () => {},
  Channel: class {
    onmessage: (m: unknown) => void;
    constructor(fn: (m: unknown) => void) {
      this.onmessage = fn;
    }
    close() {}
    toJSON() {
      return '__CHANNEL__:1';
    }
  },
}));

beforeAll(() => {
  Element.prototype.scrollIntoView ??= function scrollIntoView() {};
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('lang', 'zh-CN');
  core.calls.length = 0;
  core.answers = {
    list_hosts: () => [],
    list_groups: () => [],
    list_tags: () => [],
    get_setting: () => null,
    'plugin:updater|check': () => null,
  };
});

// The page's modules are loaded once, outside the tests' time limit: on a busy machine their
// first transform alone can take longer than a test may.
const loadPage = () =>
  Promise.all([
    import('../../store/GlobalProvider'),
    import('../../components/Toast'),
    import('./SettingsPage'),
    // The release notes the update dialog loads when it shows them.
    import('./update/ReleaseNotes'),
  ]);
let page: Awaited<ReturnType<typeof loadPage>>;
beforeAll(async () => {
  localStorage.setItem('lang', 'zh-CN');
  page = await loadPage();
}, 60_000);

async function mountSettings() {
  const [{ GlobalProvider }, { ToastProvider }, { SettingsPage }] = page;
  return render(
    <ToastProvider>
      <GlobalProvider>
        <SettingsPage />
      </GlobalProvider>
    </ToastProvider>,
  );
}

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null');

describe('settings page', () => {
  it('records a shortcut: Alt and T then Enter saves Alt T; Escape restores; disable empties', async () => {
    await mountSettings();
    fireEvent.click(screen.getByRole('button', { name: /快捷键\s*全局快捷键与终端快捷键/ }));
    const row = await screen.findByTestId('shortcut-TAB_NEW');
    fireEvent.click(within(row).getByTestId('shortcut-edit'));
    expect(within(row).getByText('请按下组合键...')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Alt', altKey: true });
    fireEvent.keyDown(window, { key: 't', altKey: true });
    fireEvent.keyDown(window, { key: 'Enter' });
    await waitFor(() => expect(stored('kestro_shortcuts').find((b: { id: string }) => b.id === 'TAB_NEW').keys).toEqual(['Alt', 'T']));

    fireEvent.click(within(row).getByTestId('shortcut-edit'));
    fireEvent.keyDown(window, { key: 'y', ctrlKey: true });
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(within(row).queryByTestId('shortcut-recording')).toBeNull());
    expect(stored('kestro_shortcuts').find((b: { id: string }) => b.id === 'TAB_NEW').keys).toEqual(['Alt', 'T']);

    fireEvent.click(within(row).getByTestId('shortcut-edit'));
    fireEvent.click(within(row).getByRole('button', { name: '禁用快捷键' }));
    await waitFor(() => expect(within(row).getByText('已禁用')).toBeInTheDocument());
    expect(stored('kestro_shortcuts').find((b: { id: string }) => b.id === 'TAB_NEW').keys).toEqual([]);

    // A terminal binding's conflict mode is written at once with its keys.
    fireEvent.change(screen.getByTestId('conflict-TERM_COPY'), { target: { value: 'terminal' } });
    await waitFor(() => expect(stored('kestro_terminal_shortcuts').find((b: { id: string }) => b.id === 'TERM_COPY')).toMatchObject({ conflictMode: 'terminal', keys: ['Ctrl', 'C'] }));
  });

  it('restoring the Terminal tab resets the store and empties its native keys, file associations untouched', async () => {
    await mountSettings();
    fireEvent.click(screen.getByRole('button', { name: /终端\s*终端、SSH、SFTP、录制与 CLI/ }));
    fireEvent.click(await screen.findByTestId('restore-defaults'));
    expect(screen.getByText('确定要恢复终端设置为默认值吗？这会重置所有终端行为、SFTP、录制导出等设置。')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '确认' }));
    await waitFor(() => expect(core.calls.filter(([c]) => c === 'set_setting')).toHaveLength(12));
    const keys = core.calls.filter(([c]) => c === 'set_setting').map(([, a]) => a);
    expect(keys.every((a) => a?.value === '')).toBe(true);
    expect(keys.map((a) => a?.key)).not.toContain('file_associations');
    expect(keys.map((a) => a?.key)).not.toContain('sftp_transfer_mode');
  });

  it.each<[string, string | null, (key: string, value: string) => unknown, string, string]>([
    // name, stored shell, what the core does with the write, the shown choice, the toast
    ['nothing stored, read back equal', null, () => null, '/bin/bash', '默认终端已保存'],
    ['a custom shell, read back changed', '/usr/bin/fish', () => 'trimmed', '__custom', '保存后读取未匹配，请重试'],
    ['the write failing', '/bin/zsh', () => {
      throw new Error('database is locked');
    }, '/bin/zsh', '保存失败: database is locked'],
  ])('the default local terminal: %s', async (_name, storedShell, onWrite, shownChoice, toast) => {
    let value = storedShell;
    core.answers.get_setting = (a) => (a?.key === 'local_shell' ? value : null);
    core.answers.set_setting = (a) => {
      const key = String(a?.key);
      const next = onWrite(key, String(a?.value));
      if (key === 'local_shell') value = typeof next === 'string' ? next : String(a?.value);
      return null;
    };
    await mountSettings();
    fireEvent.click(screen.getByRole('button', { name: /终端\s*终端、SSH、SFTP、录制与 CLI/ }));
    const panel = await screen.findByTestId('panel-shell');
    const choice = (await within(panel).findByTestId('shell-choice')) as HTMLSelectElement;
    const path = within(panel).getByTestId('shell-path') as HTMLInputElement;
    expect(within(panel).getByText('默认本地终端')).toBeInTheDocument();
    expect(path.placeholder).toBe('或输入自定义可执行文件路径');
    expect(path.value).toBe(storedShell ?? '/bin/bash');
    expect(choice.value).toBe(shownChoice);
    expect([...choice.options].map((o) => o.textContent)).toEqual(['/bin/zsh', '/bin/bash', '/bin/sh', '自定义路径']);

    // Typing a path not in the list selects the custom entry; picking a shell fills the path.
    fireEvent.change(path, { target: { value: '/opt/shells/nu' } });
    expect(choice.value).toBe('__custom');
    fireEvent.change(choice, { target: { value: '/bin/sh' } });
    expect(path.value).toBe('/bin/sh');
    fireEvent.change(path, { target: { value: '/opt/shells/nu' } });

    fireEvent.click(within(panel).getByTestId('shell-save'));
    expect(await screen.findByText(toast)).toBeInTheDocument();
    expect(core.calls.filter(([c]) => c === 'set_setting').map(([, a]) => a)).toEqual([{ key: 'local_shell', value: '/opt/shells/nu' }]);
    // The value is read back after the write, except when the write failed.
    const reads = core.calls.filter(([c, a]) => c === 'get_setting' && a?.key === 'local_shell').length;
    expect(reads).toBe(toast.startsWith('保存失败') ? 1 : 2);
  });

  it('a switch event sets the section, then the tab', async () => {
    await mountSettings();
    act(() => {
      window.dispatchEvent(new CustomEvent('calvex:settings-switch-tab', { detail: { tab: 'TERMINAL', terminalSection: 'ssh', focusText: 'SSH' } }));
    });
    expect(await screen.findByTestId('section-ssh')).toBeInTheDocument();
    expect(screen.getByTestId('panel-ssh')).toBeInTheDocument();
    // the check boxes appear only in custom mode
    expect(screen.queryByText('ssh-rsa')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /现代安全\s*禁用/ }));
    fireEvent.click(screen.getByRole('button', { name: /自定义\s*按需勾选算法/ }));
    fireEvent.click(await screen.findByRole('checkbox', { name: /ssh-rsa/ }));
    await waitFor(() => expect(stored('kestro_terminal_settings').sshAlgorithms).toMatchObject({ mode: 'custom' }));
    expect(stored('kestro_terminal_settings').sshAlgorithms.hostKeys.at(-1)).toBe('ssh-rsa');
    fireEvent.click(screen.getByRole('checkbox', { name: /ssh-ed25519/ }));
    await waitFor(() => expect(stored('kestro_terminal_settings').sshAlgorithms.hostKeys).not.toContain('ssh-ed25519'));
  });

  it('the Basic tab checks for an update each time it is shown and opens the dialog', async () => {
    core.answers['plugin:updater|check'] = () => ({ rid: 1, version: '3.1.64', body: 'line one\nline two', currentVersion: '3.1.63' });
    await mountSettings();
    const status = await screen.findByTestId('update-status');
    await waitFor(() => expect(status).toHaveTextContent('新版本 v3.1.64'));
    fireEvent.click(screen.getByTestId('open-update'));
    const dialog = await screen.findByTestId('update-dialog');
    await waitFor(() => expect(within(dialog).getByTestId('update-available')).toBeInTheDocument());
    expect((await within(dialog).findByTestId('release-notes')).querySelectorAll('br')).toHaveLength(1);
    const checks = () => core.calls.filter(([c]) => c === 'plugin:updater|check').length;
    const before = checks();
    fireEvent.click(screen.getByRole('button', { name: /快捷键\s*全局/ }));
    fireEvent.click(screen.getByRole('button', { name: /基础\s*语言/ }));
    await waitFor(() => expect(checks()).toBe(before + 1));
  });
});

describe('update dialog', () => {
  async function renderDialog(check: () => Promise<unknown>, install = vi.fn(async () => {})) {
    const [{ ToastProvider }, { UpdateDialog }] = await Promise.all([import('../../components/Toast'), import('./update/UpdateDialog')]);
    const onClose = vi.fn();
    const utils = render(
      <ToastProvider>
        <UpdateDialog isOpen onClose={onClose} ops={{ check: check as never, install: install as never }} />
      </ToastProvider>,
    );
    return { ...utils, onClose, install };
  }

  it.each<[string, { available: boolean; error?: string }, string, string]>([
    ['up to date', { available: false }, 'update-latest', '已是最新版本Current v3.1.63'],
    ['a 404', { available: false, error: 'the update server answered HTTP 404' }, 'update-error', '更新文件地址不存在（404）'],
    ['another failure', { available: false, error: 'cannot reach the update server: timeout' }, 'update-error', '请检查网络或更新服务地址后重试。'],
  ])('%s', async (_name, result, testId, text) => {
    await renderDialog(async () => result);
    const view = await screen.findByTestId(testId);
    expect(view.textContent).toContain(text);
    if (result.error) expect(view.textContent).toContain(result.error);
  });

  it('cannot be closed while installing; the bar stays at 0 without a length, and a failure shows above the details', async () => {
    let report: (p: number) => void = () => {};
    let fail: (e: unknown) => void = () => {};
    const install = vi.fn((onProgress: (p: number) => void) => {
      report = onProgress;
      return new Promise<void>((_, reject) => (fail = reject));
    });
    const { onClose } = await renderDialog(async () => ({ available: true, version: '3.1.64', notes: '' }), install as never);
    await screen.findByText('暂无更新日志');
    fireEvent.click(screen.getByTestId('update-now'));
    expect(await screen.findByTestId('update-progress')).toHaveTextContent('0%正在下载...请勿关闭');
    expect(screen.queryByTestId('update-close')).toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(document.querySelector('.modal-backdrop')!);
    expect(onClose).not.toHaveBeenCalled();
    act(() => report(100));
    expect(screen.getByTestId('update-progress')).toHaveTextContent('100%正在安装... (应用即将重启)');
    await act(async () => fail('the update package does not match its signature'));
    expect(await screen.findByTestId('update-error')).toHaveTextContent('the update package does not match its signature');
    expect(screen.getByTestId('update-available')).toBeInTheDocument();
    expect(screen.getByTestId('update-now')).toBeInTheDocument();
  });
});
