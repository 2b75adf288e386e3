import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { SHORTCUTS_ENABLED_KEY } from '../../store/preferences';
import { FakeStore } from './testing/fakeStore';

const core = vi.hoisted(() => ({ store: null as unknown as { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> } }));
vi.mock('../../lib/bridge', () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => core.store.invoke(cmd, args),
  listen: async () => () => {},
  emit: async () => {},
}));

// The native side, in brief: backups are the bundle in the clear behind a marker, summaries
// are read back as they were written.
function nativeSync(store: FakeStore, records: Array<Record<string, unknown>>) {
  store.extra = {
    sync_encrypt_data: (a) => {
      const r = a!.request as { password: string; data: { hosts: unknown[] } };
      return { content: JSON.stringify({ pw: r.password, data: r.data }), numberContent: JSON.stringify({ encVersion: 2, hosts: r.data.hosts.length }) };
    },
    webdav_upload_record: (a) => {
      const r = a!.request as { content: string; numberContent: string };
      const entry = { id: `r${records.length + 1}`, userId: 0, createAt: '2025-06-01T10:00:00+00:00', numberContent: r.numberContent, content: r.content };
      records.unshift(entry);
      return entry;
    },
    webdav_list_records: () => records.map(({ content: _c, ...item }) => item),
    sync_parse_summary: (a) => {
      const s = JSON.parse(String(a!.numberContent)) as Record<string, number>;
      if ('broken' in s) throw new Error('解析新版摘要失败: x');
      if ('encVersion' in s) return { isLegacy: false, summary: { hosts: s.hosts ?? 0, snippets: 0, notes: 0, groups: 0, credentials: s.credentials ?? 0, size: 3, platform: 'linux', appVersion: '3.1.63' } };
      return { isLegacy: true, legacySummary: { hosts: s.hosts ?? 0, commands: 0, notes: 0, groups: 0, size: 1 } };
    },
    webdav_download_record: (a) => records.find((r) => r.id === a!.recordId),
    sync_decrypt_data: (a) => {
      const r = a!.request as { password: string; content: string };
      const backup = JSON.parse(r.content) as { pw: string; data: unknown };
      if (backup.pw !== r.password) throw '解密失败: 密码错误或数据已损坏';
      return { isLegacy: false, snapshot: { data: backup.data } };
    },
    webdav_delete_record: (a) => {
      records.splice(records.findIndex((r) => r.id === a!.recordId), 1);
      return null;
    },
    webdav_test_connection: () => ({ ok: true, message: 'WebDAV 连接可用，同步目录已就绪' }),
  };
}

const loadPage = () => Promise.all([import('../../store/GlobalProvider'), import('../../components/Toast'), import('./SyncSettings'), import('../../lib/windowEvents')]);
let page: Awaited<ReturnType<typeof loadPage>>;
beforeAll(async () => {
  page = await loadPage();
  vi.spyOn(console, 'error').mockImplementation(() => {});
}, 60_000);

let store: FakeStore;
let records: Array<Record<string, unknown>>;
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('lang', 'zh-CN');
  store = new FakeStore();
  records = [];
  nativeSync(store, records);
  core.store = store;
});

function mount() {
  const [{ GlobalProvider }, { ToastProvider }, { SyncSettings }] = page;
  return render(
    <ToastProvider>
      <GlobalProvider>
        <SyncSettings />
      </GlobalProvider>
    </ToastProvider>,
  );
}

/** Waits for a toast with exactly that text. */
const toast = (text: string) => waitFor(() => expect(screen.getAllByRole('status').map((e) => e.textContent)).toContain(text));

const configured = () => {
  store.settings.sync_password = 'pass';
  store.settings.sync_webdav_config = JSON.stringify({ url: 'https://dav/x', username: 'u', password: 'p', remotePath: 'Marvolt/sync', acceptInvalidCerts: false });
};

// The screen's buttons stay disabled until it has read its settings; a click before that is lost.
async function clickWhenEnabled(testId: string) {
  const button = await screen.findByTestId(testId);
  await waitFor(() => expect(button).toBeEnabled());
  fireEvent.click(button);
}

describe('the sync screen', () => {
  it('checks a new password: empty, then mismatch before length, then at least 4 characters', async () => {
    mount();
    await clickWhenEnabled('sync-password-edit');
    const save = () => fireEvent.click(screen.getByTestId('sync-password-save'));
    const type = (a: string, b: string) => {
      fireEvent.change(screen.getByTestId('sync-password-new'), { target: { value: a } });
      fireEvent.change(screen.getByTestId('sync-password-confirm'), { target: { value: b } });
    };
    save();
    expect(await screen.findByText('请输入密码')).toBeInTheDocument();
    type('abc', 'abd');
    save();
    expect(await screen.findByText('两次输入的密码不一致')).toBeInTheDocument();
    type('abc', 'abc');
    save();
    expect(await screen.findByText('密码至少需要 4 位')).toBeInTheDocument();
    type('密码四位', '密码四位');
    save();
    expect(await screen.findByText('同步密码已保存')).toBeInTheDocument();
    expect(store.settings.sync_password).toBe('密码四位');
  });

  it('saves the configuration after a test whatever its outcome, and an empty URL never', async () => {
    store.settings.sync_password = 'pass';
    mount();
    await clickWhenEnabled('sync-webdav-test');
    await toast('请先填写并保存 WebDAV 配置');
    fireEvent.change(screen.getByTestId('sync-webdav-url'), { target: { value: '  https://dav/x  ' } });
    fireEvent.change(screen.getByTestId('sync-webdav-remote'), { target: { value: '' } });
    store.extra.webdav_test_connection = () => Promise.reject('检查 WebDAV 目录失败: HTTP 401 Unauthorized ');
    fireEvent.click(screen.getByTestId('sync-webdav-test'));
    expect(await screen.findByText(/401 Unauthorized/)).toBeInTheDocument();
    expect(JSON.parse(store.settings.sync_webdav_config)).toEqual({ url: 'https://dav/x', username: '', password: '', remotePath: 'Marvolt/sync', acceptInvalidCerts: false });
    expect(screen.getByTestId('sync-webdav-status')).toHaveTextContent('已保存');
  });

  it('uploads with its stages, then lists the backups; restore with a wrong password says so', async () => {
    configured();
    store.hosts = [{ id: 'h1', name: 'web', ip: '1.2.3.4' }];
    records.push({ id: 'old', userId: 0, createAt: '2024-01-01T00:00:00+00:00', numberContent: '{"hosts":2}', content: '' });
    records.push({ id: 'bad', userId: 0, createAt: '2024-01-01T00:00:00+00:00', numberContent: '{"broken":1}', content: '' });
    mount();
    await waitFor(() => expect(screen.getAllByTestId('sync-record')).toHaveLength(1));
    expect(screen.getByTestId('sync-record-version')).toHaveTextContent('V1');
    fireEvent.click(screen.getByTestId('sync-upload'));
    expect(await screen.findByText('上传成功 (1 主机, 0 命令, 0 笔记, 0 凭证)')).toBeInTheDocument();
    expect(store.settings.last_sync_time).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
    await waitFor(() => expect(screen.getAllByTestId('sync-record')).toHaveLength(2));
    const newest = screen.getAllByTestId('sync-record')[0];
    expect(within(newest).getByTestId('sync-record-version')).toHaveTextContent('V2');
    expect(within(newest).getByTestId('sync-record-meta')).toHaveTextContent('3 KB');
    expect(within(newest).getByTestId('sync-record-platform')).toHaveTextContent('linux');

    store.settings.sync_password = 'changed';
    // The screen keeps the password it read; a wrong one is recognised from the native text.
    store.extra.sync_decrypt_data = () => Promise.reject('解密失败: 密码错误或数据已损坏');
    fireEvent.click(within(newest).getByTestId('sync-record-restore'));
    expect(await screen.findByText('解密失败：密码与备份时使用的密码不一致。请输入正确的同步密码后重试。')).toBeInTheDocument();
  });

  it('restores in merge mode from the preview, and deletes after the danger confirmation', async () => {
    configured();
    store.hosts = [{ id: 'h1', name: 'web', ip: '1.2.3.4' }];
    mount();
    await clickWhenEnabled('sync-upload');
    await waitFor(() => expect(screen.getAllByTestId('sync-record')).toHaveLength(1));
    store.hosts = [];
    fireEvent.click(screen.getByTestId('sync-record-restore'));
    const dialog = await screen.findByTestId('sync-restore-preview');
    expect(within(dialog).getByTestId('sync-diff')).toHaveTextContent('新增 1');
    fireEvent.click(within(dialog).getByTestId('sync-restore-confirm'));
    expect(await screen.findByText('恢复成功：新增 1 条，更新 0 条')).toBeInTheDocument();
    expect(store.hosts.map((h) => h.name)).toEqual(['web']);

    fireEvent.click(screen.getByTestId('sync-record-delete'));
    fireEvent.click(within(await screen.findByTestId('confirm-dialog')).getByText('确认'));
    expect(await screen.findByText('删除成功')).toBeInTheDocument();
    expect(records).toEqual([]);
  });

  it('acts on a restore sent by another screen: with no backups it says so', async () => {
    configured();
    mount();
    await screen.findByTestId('sync-records-empty');
    const [, , , { dispatchWindowEvent }] = page;
    act(() => dispatchWindowEvent('calvex:cloud-sync-action-internal', { action: 'restore' }));
    expect(await screen.findByText('暂无同步记录，请先上传备份')).toBeInTheDocument();
  });

  it('shows the upload shortcut on its button only while shortcuts are on', async () => {
    configured();
    const { unmount } = mount();
    expect(await screen.findByTestId('sync-upload')).toHaveTextContent('Alt+Shift+S');
    unmount();
    localStorage.setItem(SHORTCUTS_ENABLED_KEY, 'false');
    mount();
    await waitFor(() => expect(screen.getByTestId('sync-upload')).not.toHaveTextContent('Alt+Shift+S'));
  });
});
