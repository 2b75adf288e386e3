import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeStore } from './testing/fakeStore';

const core = vi.hoisted(() => ({ store: null as unknown as { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> } }));
vi.mock('../../lib/bridge', () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => core.store.invoke(cmd, args),
  listen: async () => () => {},
  emit: async () => {},
}));

// One after another: the modules share the text tables, which the first of them sets up.
const loadPage = async () =>
  [
    await import('../../store/GlobalProvider'),
    await import('../../components/Toast'),
    await import('./CloudSyncMenu'),
    await import('./runSyncUpload'),
    await import('./MobileSyncScreen'),
    await import('../../lib/windowEvents'),
  ] as const;
let page: Awaited<ReturnType<typeof loadPage>>;
beforeAll(async () => {
  page = await loadPage();
  vi.spyOn(console, 'error').mockImplementation(() => {});
}, 60_000);

let store: FakeStore;
let uploads: number;
beforeEach(() => {
  localStorage.setItem('lang', 'zh-CN');
  store = new FakeStore();
  uploads = 0;
  store.extra = {
    sync_encrypt_data: () => ({ content: 'c', numberContent: '{}' }),
    webdav_upload_record: () => {
      uploads += 1;
      return {};
    },
  };
  core.store = store;
});

const toast = (text: string) => waitFor(() => expect(screen.getAllByRole('status').map((e) => e.textContent)).toContain(text));
const withProviders = (node: React.ReactNode) => {
  const [{ GlobalProvider }, { ToastProvider }] = page;
  return render(
    <ToastProvider>
      <GlobalProvider>{node}</GlobalProvider>
    </ToastProvider>,
  );
};
const config = JSON.stringify({ url: 'https://dav/x', username: '', password: '', remotePath: 'Marvolt/sync', acceptInvalidCerts: false });

describe("the host list's sync menu", () => {
  it('offers upload only with a password and hosts, and sends restore and settings to the sync screen', async () => {
    const [, , { CloudSyncMenu }, , , { listenWindowEvent }] = page;
    const seen: string[] = [];
    const offs = [
      listenWindowEvent('calvex:cloud-sync-action', (d) => seen.push(`action ${String(d.action)}`)),
      listenWindowEvent('calvex:navigate-settings', (d) => seen.push(`settings ${String(d.tab)}`)),
    ];
    const { rerender } = withProviders(<CloudSyncMenu hostCount={0} />);
    expect(screen.getByTestId('cloud-sync-button')).toHaveTextContent('云同步 · WebDAV');
    fireEvent.click(screen.getByTestId('cloud-sync-button'));
    await waitFor(() => expect(screen.getByTestId('cloud-sync-upload')).toBeDisabled());
    expect(screen.getByTestId('cloud-sync-upload')).toHaveAttribute('title', '请先配置云同步密码');
    expect(screen.getByTestId('cloud-sync-upload')).toHaveTextContent('上传到 WebDAV');
    expect(screen.getByTestId('cloud-sync-settings')).toHaveTextContent('同步设置（当前：WebDAV）');
    fireEvent.click(screen.getByTestId('cloud-sync-restore'));
    fireEvent.click(screen.getByTestId('cloud-sync-button'));
    fireEvent.click(screen.getByTestId('cloud-sync-settings'));
    expect(seen).toEqual(['action restore', 'settings SYNC']);

    store.settings.sync_password = 'pw';
    store.settings.sync_webdav_config = config;
    store.hosts = [{ id: 'h', name: 'web', ip: '1' }];
    const [{ GlobalProvider }, { ToastProvider }] = page;
    rerender(
      <ToastProvider>
        <GlobalProvider>
          <CloudSyncMenu hostCount={1} />
        </GlobalProvider>
      </ToastProvider>,
    );
    fireEvent.click(screen.getByTestId('cloud-sync-button'));
    await waitFor(() => expect(screen.getByTestId('cloud-sync-upload')).toBeEnabled());
    expect(screen.getByTestId('cloud-sync-upload')).toHaveAttribute('title', '当前同步目标：WebDAV。上传会写入你在设置页配置的 WebDAV 目录。');
    fireEvent.click(screen.getByTestId('cloud-sync-upload'));
    await toast('上传成功');
    expect(uploads).toBe(1);
    expect(store.settings.last_sync_time).toBeUndefined();
    offs.forEach((off) => off());
  });
});

describe('the upload shortcut', () => {
  it('asks for a password first, then a configuration, then uploads and records the time', async () => {
    const [, , , { runSyncUpload }] = page;
    const shown: string[] = [];
    const show = (m: string) => shown.push(m);
    expect(await runSyncUpload(show)).toBeUndefined();
    store.settings.sync_password = 'pw';
    expect(await runSyncUpload(show)).toBeUndefined();
    store.settings.sync_webdav_config = config;
    const done = await runSyncUpload(show);
    expect(done).toMatchObject({ success: true, stats: { hosts: 0, snippets: 0, notes: 0, credentials: 0 } });
    expect(shown).toEqual(['请先配置云同步密码', '请先填写并保存 WebDAV 配置', '上传成功 (0 主机, 0 命令, 0 笔记, 0 凭证)']);
    expect(store.settings.last_sync_time).toBeDefined();
    store.extra.webdav_upload_record = () => Promise.reject('上传 WebDAV 文件失败: HTTP 507 Insufficient Storage ');
    expect((await runSyncUpload(show))?.success).toBe(false);
    expect(shown.at(-1)).toBe('上传失败: 上传 WebDAV 文件失败: HTTP 507 Insufficient Storage ');
  });
});

describe('the touch sync screen', () => {
  it('checks the URL before saving, writes nothing after a failed test, and drops a late list', async () => {
    const [, , , , { MobileSyncScreen }] = page;
    store.settings.sync_password = 'pw';
    let answer: (v: unknown) => void = () => {};
    let lists = 0;
    store.extra.webdav_list_records = () => {
      lists += 1;
      return lists === 1 ? new Promise((r) => (answer = r)) : [];
    };
    store.extra.webdav_test_connection = () => ({ ok: false, message: 'nope' });
    withProviders(<MobileSyncScreen onBack={() => {}} />);
    fireEvent.change(await screen.findByTestId('m-sync-url'), { target: { value: 'dav.example.com' } });
    fireEvent.click(screen.getByTestId('m-sync-save'));
    await toast('请输入有效的 HTTP 或 HTTPS WebDAV 地址');
    fireEvent.change(screen.getByTestId('m-sync-url'), { target: { value: 'https://dav/x' } });
    fireEvent.click(screen.getByTestId('m-sync-test'));
    await toast('nope');
    expect(store.settings.sync_webdav_config).toBeUndefined();
    fireEvent.click(screen.getByTestId('m-sync-save'));
    await toast('WebDAV 配置已保存');
    // The first listing answers after the second: its entries never show.
    await waitFor(() => expect(lists).toBe(1));
    fireEvent.change(screen.getByTestId('m-sync-remote'), { target: { value: 'other' } });
    fireEvent.click(screen.getByTestId('m-sync-save'));
    await waitFor(() => expect(lists).toBe(2));
    store.extra.sync_parse_summary = () => ({ isLegacy: true, legacySummary: { hosts: 1, commands: 0, notes: 0, groups: 0, size: 0 } });
    await act(async () => answer([{ id: 'late', userId: 0, createAt: 't', numberContent: '{}' }]));
    expect(screen.queryAllByTestId('m-sync-record')).toHaveLength(0);
  });
});
