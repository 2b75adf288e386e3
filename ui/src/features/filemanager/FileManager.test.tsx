import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock('../../lib/bridge', () => ({
  invoke: (cmd: string, args?: unknown) => bridge.invoke(cmd, args),
  listen: () => Promise.resolve(() => {}),
  emit: () => Promise.resolve(),
}));

import '../../i18n';
import { ToastProvider } from '../../components/Toast';
import type { SftpEntry } from '../../models/records';
import { FileManager } from './FileManager';
import { rememberedPaths } from './useSftpDirectory';

const entry = (dir: string, name: string, kind: SftpEntry['kind'], size = 1): SftpEntry => ({
  name,
  path: `${dir === '/' ? '' : dir}/${name}`,
  kind,
  size,
  mtime: 1_700_000_000,
  permissions: 0o644,
  encodingLossy: false,
});

// A server: folders and their entries; a folder listed as null refuses SFTP listing.
type Tree = Record<string, SftpEntry[] | null>;
const HOME: Tree = {
  '/home/u': [
    entry('/home/u', 'notes.txt', 'file', 2048),
    entry('/home/u', 'src', 'folder', 4096),
    entry('/home/u', '.env', 'file', 10),
    entry('/home/u', 'a.log', 'file', 9000),
    entry('/home/u', 'b.log', 'file', 10),
  ],
  '/home/u/src': [entry('/home/u/src', 'main.rs', 'file'), entry('/home/u/src', 'notes.txt', 'file')],
  '/home': [entry('/home', 'u', 'folder')],
  '/etc': null,
};
const ETC_LS = 'total 8\n-rw-r--r-- 1 root root 12 Dec 19 12:00 hostname\ndrwxr-xr-x 2 root root 4096 Dec 19 12:00 ssh\n';

interface ServeOptions {
  cdFails?: boolean;
  autoSync?: string;
  favorites?: string;
  storeFails?: boolean;
}

function serve(tree: Tree, opts: ServeOptions = {}) {
  bridge.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'get_setting') {
      if (args.key === 'sftp_auto_sync') return opts.autoSync ?? null;
      return args.key === 'file_manager_favorites' ? (opts.favorites ?? null) : null;
    }
    if (cmd === 'set_setting') {
      if (opts.storeFails) throw { code: 'DB_ERROR', message: 'disk full' };
      return null;
    }
    if (cmd === 'sftp_list_dir') {
      const list = tree[args.path as string];
      if (list === undefined) throw { code: 'SFTP_ERROR', message: 'No such file' };
      if (list === null) throw { code: 'SFTP_ERROR', message: 'AdministrativelyProhibited' };
      return list;
    }
    if (cmd === 'sftp_stat') {
      const path = args.path as string;
      if (tree[path] !== undefined) return { ...entry('/', path, 'folder'), path };
      const found = Object.values(tree).flatMap((l) => l ?? []).find((e) => e.path === path);
      if (found) return found;
      throw { code: 'SFTP_ERROR', message: 'No such file' };
    }
    if (cmd === 'ssh_exec_command') {
      const command = args.command as string;
      if (command.startsWith('sh -lc ')) return '__CALVEX_EXIT_CODE__:0';
      if (command === 'echo $HOME') return '/home/u\n';
      if (command === "LC_ALL=C ls -la '/etc' 2>&1") return ETC_LS;
      if (command.startsWith('LC_ALL=C ls -la ')) return `ls: cannot access: No such file or directory\n`;
      if (command.startsWith('cd ')) {
        if (opts.cdFails) throw { code: 'SFTP_ERROR', message: 'no such dir' };
        return '';
      }
    }
    throw { code: 'SFTP_ERROR', message: `unexpected ${cmd}` };
  });
}

async function flush() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

function mount(props: Partial<Parameters<typeof FileManager>[0]> = {}) {
  const view = (p: typeof props) => (
    <ToastProvider>
      <FileManager sessionId="s1" {...p} />
    </ToastProvider>
  );
  const { rerender } = render(view(props));
  return { rerender: (next: typeof props) => rerender(view(next)) };
}

const shown = () => [...document.querySelectorAll('[data-sftp-row]')].map((r) => r.getAttribute('data-sftp-path')!.split('/').pop());
const row = (name: string) => document.querySelector(`[data-sftp-path$="/${name}"]`) as HTMLElement;
const selected = () => shown().filter((n) => row(n!).getAttribute('data-selected') === '1');
const commands = (cmd: string) => bridge.invoke.mock.calls.filter((c) => c[0] === cmd).map((c) => c[1]);

beforeEach(() => {
  bridge.invoke.mockReset();
  rememberedPaths.clear();
});

describe('FileManager', () => {
  it('starts in the home folder, hides dot files, sorts and filters', async () => {
    serve(HOME);
    mount();
    await flush();
    expect(commands('sftp_list_dir')).toEqual([{ sessionId: 's1', path: '/home/u' }]);
    expect(shown()).toEqual(['src', 'a.log', 'b.log', 'notes.txt']);

    fireEvent.click(screen.getByText('大小'));
    expect(shown()).toEqual(['src', 'a.log', 'notes.txt', 'b.log']);
    expect(screen.getByText('大小 ↓')).toBeInTheDocument();

    fireEvent.click(screen.getByText('显示隐藏文件'));
    expect(shown()).toContain('.env');

    fireEvent.change(screen.getByPlaceholderText('搜索...'), { target: { value: 'LOG' } });
    expect(shown()).toEqual(['a.log', 'b.log']);
    fireEvent.click(screen.getByLabelText('刷新'));
    await flush();
    expect((screen.getByPlaceholderText('搜索...') as HTMLInputElement).value).toBe('');
    expect(shown()).toHaveLength(5);
  });

  it('opens a folder with one click, checks it with a quoted cd, and goes up again', async () => {
    serve(HOME);
    mount();
    await flush();
    fireEvent.click(row('src'));
    await flush();
    expect(shown()).toEqual(['main.rs', 'notes.txt']);
    expect(commands('ssh_exec_command').at(-1)).toEqual({ sessionId: 's1', command: "cd '/home/u/src'", timeoutSecs: null });

    fireEvent.click(screen.getByLabelText('返回上一级'));
    await flush();
    expect(shown()).toContain('notes.txt');
    // The mouse's back button goes up as well.
    fireEvent.mouseDown(screen.getByTestId('file-manager'), { button: 3 });
    await flush();
    expect(shown()).toEqual(['u']);
  });

  it('navigates by breadcrumb and by the edit field, and lists through ls where SFTP is refused', async () => {
    serve(HOME);
    mount();
    await flush();
    fireEvent.click(row('src'));
    await flush();
    fireEvent.click(screen.getByTitle('home/u'));
    fireEvent.click(screen.getByRole('menuitem', { name: '/home' }));
    await flush();
    expect(shown()).toEqual(['u']);

    fireEvent.click(screen.getByTitle('点击编辑路径'));
    const field = screen.getByLabelText('路径');
    fireEvent.change(field, { target: { value: '/etc' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await flush();
    expect(commands('ssh_exec_command').some((a) => (a as { command: string }).command === "LC_ALL=C ls -la '/etc' 2>&1")).toBe(true);
    expect(shown()).toEqual(['ssh', 'hostname']);

    // Escape leaves the path as it was.
    fireEvent.click(screen.getByTitle('点击编辑路径'));
    fireEvent.change(screen.getByLabelText('路径'), { target: { value: '/home' } });
    fireEvent.keyDown(screen.getByLabelText('路径'), { key: 'Escape' });
    await flush();
    expect(shown()).toEqual(['ssh', 'hostname']);
  });

  it('selects with Ctrl, Shift and Ctrl+A', async () => {
    serve(HOME);
    mount();
    await flush();
    fireEvent.click(row('a.log'));
    fireEvent.click(row('notes.txt'), { shiftKey: true });
    expect(selected()).toEqual(['a.log', 'b.log', 'notes.txt']);
    fireEvent.click(row('b.log'), { ctrlKey: true });
    expect(selected()).toEqual(['a.log', 'notes.txt']);
    fireEvent.click(row('src'), { ctrlKey: true });
    expect(commands('sftp_list_dir')).toHaveLength(1);
    expect(screen.getByText('已选 3')).toBeInTheDocument();
    fireEvent.keyDown(screen.getByTestId('file-manager'), { key: 'a', ctrlKey: true });
    expect(selected()).toEqual(['src', 'a.log', 'b.log', 'notes.txt']);
  });

  it('selects with a rubber band, and a press on the empty area clears the selection', async () => {
    serve(HOME);
    mount();
    await flush();
    // Rows 20 px high below a 20 px header, the list and table 300 px wide.
    const spy = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const rows = [...document.querySelectorAll('[data-sftp-row]')];
      const i = rows.indexOf(this);
      const top = i < 0 ? 0 : 20 + i * 20;
      const bottom = i < 0 ? 400 : top + 20;
      return { left: 0, right: 300, top, bottom, x: 0, y: top, width: 300, height: bottom - top, toJSON: () => ({}) } as DOMRect;
    });
    const list = document.querySelector('.fm-list')!;
    fireEvent.mouseDown(row('a.log'), { button: 0, clientX: 100, clientY: 45 });
    fireEvent.mouseMove(window, { clientX: 103, clientY: 48 });
    fireEvent.mouseMove(window, { clientX: 120, clientY: 85 });
    fireEvent.mouseUp(window);
    fireEvent.click(row('a.log'));
    expect(selected()).toEqual(['a.log', 'b.log', 'notes.txt']);

    // With Ctrl the band adds to what is selected.
    fireEvent.mouseDown(list, { button: 0, ctrlKey: true, clientX: 10, clientY: 25 });
    fireEvent.mouseMove(window, { clientX: 10, clientY: 35 });
    fireEvent.mouseUp(window);
    expect(selected()).toEqual(['src', 'a.log', 'b.log', 'notes.txt']);

    fireEvent.mouseDown(list, { button: 0, clientX: 10, clientY: 300 });
    fireEvent.mouseMove(window, { clientX: 14, clientY: 304 });
    fireEvent.mouseUp(window);
    expect(selected()).toEqual([]);
    spy.mockRestore();
  });

  it('copies the selection with Ctrl+C and pastes it with Ctrl+V, asking about a name that exists', async () => {
    serve(HOME);
    mount();
    await flush();
    const panel = screen.getByTestId('file-manager');
    fireEvent.click(row('a.log'));
    fireEvent.click(row('notes.txt'), { ctrlKey: true });
    fireEvent.keyDown(panel, { key: 'c', ctrlKey: true });
    expect(screen.getByText('已复制 2 项')).toBeInTheDocument();
    fireEvent.click(row('src'));
    await flush();
    fireEvent.keyDown(panel, { key: 'v', ctrlKey: true });
    await flush();
    const dialog = screen.getByRole('dialog', { name: '检测到同名目标' });
    expect(dialog.textContent).toContain('/home/u/notes.txt');
    expect(dialog.textContent).toContain('/home/u/src/notes.txt');
    fireEvent.click(within(dialog).getByText('覆盖'));
    await flush();
    const scripts = commands('ssh_exec_command').map((a) => (a as { command: string }).command).filter((c) => c.startsWith('sh -lc'));
    expect(scripts).toHaveLength(2);
    expect(scripts.filter((c) => c.includes('.marvolt_tmp_'))).toHaveLength(1);
    expect(scripts.filter((c) => c.includes("'\\''/home/u/a.log'\\''") && c.includes('cp -a --'))).toHaveLength(1);
    expect(screen.getByText('粘贴完成：成功 2，跳过 0，覆盖 1')).toBeInTheDocument();
  });

  it('shows a listing failure and a failed cd as their texts', async () => {
    serve({ ...HOME, '/home/u/src': undefined as never }, { cdFails: true });
    mount();
    await flush();
    fireEvent.click(row('src'));
    await flush();
    expect(screen.getByText('目录不存在: /home/u/src')).toBeInTheDocument();
    expect(shown()).toEqual([]);
    expect(within(document.body).getByText('Failed to change directory: no such dir')).toBeInTheDocument();
  });

  it('without a session sends nothing and disables the tools', async () => {
    serve(HOME);
    mount({ sessionId: null });
    await flush();
    expect(bridge.invoke.mock.calls.filter((c) => c[0] !== 'get_setting')).toEqual([]);
    expect(screen.getByText('未连接 SSH 会话（请先在终端连接主机）')).toBeInTheDocument();
    expect(screen.getByPlaceholderText('搜索...')).toBeDisabled();
    expect(screen.getByLabelText('刷新')).toBeDisabled();
  });

  it.each([
    ['follows a reported directory', {}, '/home/u/src', ['main.rs', 'notes.txt']],
    ['ignores a directory with a control character', {}, '/home/u/src\x1b', ['src', 'a.log', 'b.log', 'notes.txt']],
    ['ignores a relative directory', {}, 'src', ['src', 'a.log', 'b.log', 'notes.txt']],
    ['stays put with sftp_auto_sync off', { autoSync: 'false' }, '/home/u/src', ['src', 'a.log', 'b.log', 'notes.txt']],
  ])("the terminal's directory: %s", async (_, opts, cwd, rows) => {
    serve(HOME, opts);
    const { rerender } = mount({ terminalCwd: '/home/u' });
    await flush();
    expect(shown()).toEqual(['src', 'a.log', 'b.log', 'notes.txt']);
    rerender({ terminalCwd: cwd });
    await flush();
    expect(shown()).toEqual(rows);
  });

  it('goes to a favourite, and removes one for good only when it is stored', async () => {
    const favorites = JSON.stringify([
      { id: '1', path: '/home/u/src' },
      { id: '2', path: '/home' },
    ]);
    serve(HOME, { favorites, storeFails: true });
    mount();
    await flush();
    fireEvent.click(screen.getByLabelText('收藏列表'));
    fireEvent.click(screen.getByRole('menuitem', { name: '/home/u/src' }));
    await flush();
    expect(shown()).toEqual(['main.rs', 'notes.txt']);
    expect(screen.queryByText('收藏路径')).toBeNull();

    // The current folder is a favourite: removing it closes the drop-down; the failed store brings it back.
    fireEvent.click(screen.getByLabelText('收藏列表'));
    fireEvent.click(screen.getByRole('menuitem', { name: '取消收藏当前路径' }));
    expect(screen.queryByText('收藏路径')).toBeNull();
    await flush();
    fireEvent.click(screen.getByLabelText('收藏列表'));
    expect(screen.getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['取消收藏当前路径', '/home/u/src', '/home']);
    expect(commands('set_setting')).toEqual([{ key: 'file_manager_favorites', value: JSON.stringify([{ id: '2', path: '/home' }]) }]);
    expect(screen.queryByText('已取消收藏')).toBeNull();
  });

  it('shows the empty favourites list and removes a favourite that is stored', async () => {
    serve(HOME, { favorites: JSON.stringify([{ id: '2', path: '/home' }]) });
    mount();
    await flush();
    fireEvent.click(screen.getByLabelText('收藏列表'));
    fireEvent.click(screen.getByLabelText('删除收藏'));
    await flush();
    expect(screen.getByText('暂无收藏路径')).toBeInTheDocument();
    expect(screen.getByText('已取消收藏')).toBeInTheDocument();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByText('暂无收藏路径')).toBeNull();
  });

  it('collapsed, shows the folder summary', async () => {
    serve(HOME);
    mount({ collapsed: true, terminalCwd: '/home/u/' });
    await flush();
    const strip = screen.getByTestId('file-manager-strip');
    expect(within(strip).getByText('/home/u')).toBeInTheDocument();
    expect(strip.textContent).toContain('DIR1');
    expect(strip.textContent).toContain('FILE4');
    expect(strip.textContent).toContain('TOTAL14.81 KB');
  });
});
