import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listeners: new Map<string, (e: { payload: unknown }) => void>() }));
vi.mock('../../lib/bridge', () => ({
  invoke: (cmd: string, args?: unknown) => bridge.invoke(cmd, args),
  listen: (event: string, cb: (e: { payload: unknown }) => void) => {
    bridge.listeners.set(event, cb);
    return Promise.resolve(() => bridge.listeners.delete(event));
  },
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
  /** The home folder is answered only once this settles. */
  homeAfter?: Promise<void>;
  /** The first `echo $HOME` fails with this code (RECV_FAILED: the connection closed before it answered). */
  homeFailsOnce?: string;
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
    if (['sftp_rename', 'sftp_mkdir', 'sftp_remove_file', 'sftp_set_permissions', 'session_write'].includes(cmd)) return null;
    if (cmd === 'ssh_exec_command') {
      const command = args.command as string;
      if (command.startsWith('sh -lc ')) return '__CALVEX_EXIT_CODE__:0';
      if (command === 'echo $HOME') {
        await opts.homeAfter;
        if (opts.homeFailsOnce) {
          const code = opts.homeFailsOnce;
          opts.homeFailsOnce = undefined;
          throw { code, message: 'failed' };
        }
        return '/home/u\n';
      }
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
  bridge.listeners.clear();
  rememberedPaths.clear();
  sessionStorage.clear();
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

    fireEvent.click(screen.getByLabelText('显示隐藏文件'));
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

  describe('menus and dialogs', () => {
    const menu = (name: string | null) => {
      fireEvent.contextMenu(name ? row(name) : screen.getByTestId('fm-list'), { clientX: 40, clientY: 40 });
      return screen.getByTestId('fm-context-menu');
    };
    const choose = (name: string | null, label: string) => fireEvent.click(within(menu(name)).getByRole('menuitem', { name: label }));
    const toastText = () => document.querySelector('.toast-stack')?.textContent ?? '';

    it('renames: checks the field, keeps the dialog open on a taken name, closes after the rename', async () => {
      serve(HOME);
      mount();
      await flush();
      choose('a.log', '重命名…');
      const dialog = screen.getByTestId('fm-rename-dialog');
      const field = within(dialog).getByLabelText('名称') as HTMLInputElement;
      expect(field.value).toBe('a.log');
      expect(within(dialog).getByRole('alert').textContent).toBe('名称未变化');
      fireEvent.change(field, { target: { value: 'x/y' } });
      expect(within(dialog).getByRole('alert').textContent).toBe('名称不能包含 /');
      fireEvent.change(field, { target: { value: 'b.log' } });
      fireEvent.keyDown(field, { key: 'Enter' });
      await flush();
      expect(toastText()).toContain('文件名已存在');
      expect(screen.getByTestId('fm-rename-dialog')).toBeInTheDocument();
      fireEvent.change(field, { target: { value: 'c.log' } });
      fireEvent.keyDown(field, { key: 'Enter' });
      await flush();
      expect(commands('sftp_rename')).toEqual([{ sessionId: 's1', from: '/home/u/a.log', to: '/home/u/c.log' }]);
      expect(screen.queryByTestId('fm-rename-dialog')).toBeNull();
    });

    it('deletes a selection after the batch warning, and refuses a name that cannot be restored', async () => {
      serve({ ...HOME, '/home/u': [...HOME['/home/u']!, { ...entry('/home/u', 'bad\ufffd', 'file'), encodingLossy: true }] });
      mount();
      await flush();
      fireEvent.click(row('a.log'));
      fireEvent.click(row('src'), { ctrlKey: true });
      choose('a.log', '删除');
      const dialog = screen.getByTestId('fm-delete-dialog');
      expect(dialog.textContent).toContain('⚠批量删除 2 个项目');
      expect(dialog.textContent).toContain('您即将删除 2 个项目，其中包含 1 个文件夹。此操作不可撤销！');
      expect(dialog.textContent).toContain('文件夹内的所有内容都将被永久删除。');
      fireEvent.click(within(dialog).getByText('确认删除 2 个项目'));
      await flush();
      expect(commands('sftp_remove_file')).toEqual([{ sessionId: 's1', path: '/home/u/a.log' }]);
      expect(commands('ssh_exec_command').map((a) => (a as { command: string }).command).filter((c) => c.includes('rm -rf --'))).toHaveLength(1);
      expect(toastText()).toContain('已删除 2 个项目');

      choose('bad\ufffd', '删除');
      expect(screen.queryByTestId('fm-delete-dialog')).toBeNull();
      expect(toastText()).toContain('所选条目包含无法还原的文件名，请刷新目录后重试');
    });

    it('new folder and new file: the checks show once typed, then the folder is made in the current path', async () => {
      serve(HOME);
      mount();
      await flush();
      choose(null, '新建文件');
      let dialog = screen.getByTestId('fm-new-file-dialog');
      expect(dialog.textContent).toContain('按 Enter 创建');
      fireEvent.change(within(dialog).getByLabelText('文件名'), { target: { value: 'notes.txt' } });
      expect(within(dialog).getByRole('alert').textContent).toBe('已存在同名文件或文件夹');
      fireEvent.click(within(dialog).getByText('取消'));

      choose(null, '新建文件夹');
      dialog = screen.getByTestId('fm-new-folder-dialog');
      const field = within(dialog).getByLabelText('文件夹名称');
      fireEvent.change(field, { target: { value: '..' } });
      expect(within(dialog).getByRole('alert').textContent).toBe('名称非法');
      fireEvent.change(field, { target: { value: 'logs' } });
      fireEvent.keyDown(field, { key: 'Enter' });
      await flush();
      expect(commands('sftp_mkdir')).toEqual([{ sessionId: 's1', path: '/home/u/logs' }]);
      expect(toastText()).toContain('已创建文件夹');
    });

    it('permissions: the grid toggles bits and the mode keeps the file type', async () => {
      serve({ ...HOME, '/home/u': [{ ...entry('/home/u', 'run.sh', 'file'), permissions: 0o100644 }] });
      mount();
      await flush();
      choose('run.sh', '修改权限…');
      const dialog = screen.getByTestId('fm-perms-dialog');
      expect(within(dialog).getByTestId('fm-perms-octal').textContent).toBe('644');
      fireEvent.click(within(dialog).getByLabelText('所有者 执行'));
      fireEvent.click(within(dialog).getByLabelText('其他 读取'));
      expect(within(dialog).getByTestId('fm-perms-octal').textContent).toBe('740');
      fireEvent.click(within(dialog).getByText('保存'));
      await flush();
      expect(commands('sftp_set_permissions')).toEqual([{ sessionId: 's1', path: '/home/u/run.sh', permissions: 0o100740 }]);
      expect(toastText()).toContain('权限已更新');
    });

    it('copy-to checks the target and copies into it; move-to moves by SFTP rename', async () => {
      serve(HOME);
      mount();
      await flush();
      choose('a.log', '复制到...');
      const dialog = screen.getByTestId('fm-copyto-dialog');
      const field = within(dialog).getByLabelText('目标目录') as HTMLInputElement;
      expect(field.value).toBe('/home/u');
      fireEvent.change(field, { target: { value: 'tmp' } });
      expect(within(dialog).getByRole('alert').textContent).toBe('请输入绝对路径，例如 /var/www');
      fireEvent.change(field, { target: { value: '' } });
      expect(within(dialog).getByRole('alert').textContent).toBe('请输入目标目录');
      fireEvent.change(field, { target: { value: '//home//u/src/' } });
      fireEvent.keyDown(field, { key: 'Enter' });
      await flush();
      const cp = commands('ssh_exec_command').map((a) => (a as { command: string }).command).filter((c) => c.includes('cp -a --'));
      expect(cp).toHaveLength(1);
      expect(cp[0]).toContain("'\\''/home/u/src/a.log'\\''");
      expect(toastText()).toContain('复制完成：成功 1，跳过 0');
      expect(screen.queryByTestId('fm-copyto-dialog')).toBeNull();

      choose('b.log', '移动到...');
      const move = screen.getByTestId('fm-copyto-dialog');
      fireEvent.change(within(move).getByLabelText('目标目录'), { target: { value: '/home/u/src' } });
      fireEvent.click(within(move).getByText('移动'));
      await flush();
      expect(commands('sftp_rename')).toEqual([{ sessionId: 's1', from: '/home/u/b.log', to: '/home/u/src/b.log' }]);
      expect(toastText()).toContain('移动完成：成功 1，跳过 0');
    });

    it('the transfer and editor entries reach the host with the clicked entry or the selection', async () => {
      serve(HOME);
      const onDownload = vi.fn();
      const onOpenEditor = vi.fn();
      const onUploadFiles = vi.fn();
      mount({ onDownload, onOpenEditor, onUploadFiles });
      await flush();
      fireEvent.click(row('a.log'));
      fireEvent.click(row('b.log'), { ctrlKey: true });
      choose('b.log', '下载到...');
      expect(onDownload.mock.calls[0][0].map((e: SftpEntry) => e.name)).toEqual(['a.log', 'b.log']);
      expect(onDownload.mock.calls[0][1]).toEqual({ chooseFolder: true });
      choose('notes.txt', '编辑');
      expect(onOpenEditor.mock.calls[0][0].map((e: SftpEntry) => e.name)).toEqual(['notes.txt']);
      choose(null, '上传文件到此处');
      expect(onUploadFiles).toHaveBeenCalledWith('/home/u');
      fireEvent.click(screen.getByLabelText('批量下载'));
      expect(onDownload).toHaveBeenCalledTimes(2);
    });
  });

  describe('following the terminal', () => {
    it.each([
      ['prompts once after 2 s where no directory is known', undefined, null, 1],
      ['stays quiet with sftp_auto_sync off', 'false', null, 0],
      ['stays quiet where the terminal reported its directory', undefined, '/home/u', 0],
    ])('%s', async (_, autoSync, terminalCwd, prompts) => {
      vi.useFakeTimers();
      try {
        serve(HOME, { autoSync });
        const onOpenDirectorySync = vi.fn();
        const { rerender } = mount({ onOpenDirectorySync, terminalCwd });
        await flush();
        await act(async () => void vi.advanceTimersByTime(1000));
        // A host that passes a new callback on each render does not restart the wait.
        rerender({ onOpenDirectorySync: (r) => onOpenDirectorySync(r), terminalCwd });
        await act(async () => void vi.advanceTimersByTime(900));
        expect(onOpenDirectorySync).not.toHaveBeenCalled();
        await act(async () => void vi.advanceTimersByTime(200));
        await flush();
        expect(onOpenDirectorySync).toHaveBeenCalledTimes(prompts);
        // Collapsing and expanding again does not prompt a second time.
        rerender({ onOpenDirectorySync, terminalCwd, collapsed: true });
        rerender({ onOpenDirectorySync, terminalCwd });
        await act(async () => void vi.advanceTimersByTime(3000));
        await flush();
        expect(onOpenDirectorySync).toHaveBeenCalledTimes(prompts);
      } finally {
        vi.useRealTimers();
      }
    });

    it('asks only once the shell is up (a failed connection has none), and not again after a reload', async () => {
      vi.useFakeTimers();
      try {
        serve(HOME);
        let up = false;
        const onOpenDirectorySync = vi.fn();
        const first = mount({ onOpenDirectorySync, isShellUp: () => up });
        await flush();
        await act(async () => void vi.advanceTimersByTime(10_000));
        await flush();
        expect(onOpenDirectorySync).not.toHaveBeenCalled();
        up = true;
        await act(async () => void vi.advanceTimersByTime(1_100));
        await flush();
        expect(onOpenDirectorySync).toHaveBeenCalledTimes(1);
        // The page loads again: the same session is not asked a second time.
        first.rerender({ onOpenDirectorySync, isShellUp: () => up, sessionId: null });
        cleanup();
        mount({ onOpenDirectorySync, isShellUp: () => true });
        await flush();
        await act(async () => void vi.advanceTimersByTime(5_000));
        await flush();
        expect(onOpenDirectorySync).toHaveBeenCalledTimes(1);
      } finally {
        vi.useRealTimers();
      }
    });

    it('sync uses a known directory without typing; without one it types the probe and follows its report', async () => {
      serve(HOME);
      const { rerender } = mount({ terminalCwd: '/home/u/src' });
      await flush();
      fireEvent.click(row('main.rs'));
      rerender({ terminalCwd: '/home' });
      await flush();
      fireEvent.click(screen.getByLabelText('与终端同步'));
      await flush();
      expect(commands('session_write')).toEqual([]);
      expect(shown()).toEqual(['u']);

      rerender({ terminalCwd: null });
      fireEvent.click(screen.getByLabelText('与终端同步'));
      await flush();
      expect(commands('session_write')).toEqual([{ id: 's1', data: expect.stringContaining('printf "\\033]7;file://%s%s\\033\\\\"') }]);
      await act(async () => bridge.listeners.get('terminal-cwd')?.({ payload: { id: 's1', cwd: '/home/u/src/' } }));
      await flush();
      expect(shown()).toEqual(['main.rs', 'notes.txt']);
      expect(document.querySelector('.toast-stack')?.textContent).toContain('已同步到: /home/u/src');
    });
  });

  it('a folder of 20,000 entries draws only the rows in view, and Ctrl+A still takes them all', async () => {
    const many = Array.from({ length: 20000 }, (_, i) => entry('/big', `f${String(i).padStart(5, '0')}`, 'file'));
    serve({ ...HOME, '/big': many });
    mount({ terminalCwd: '/big' });
    await flush();
    const drawn = document.querySelectorAll('[data-sftp-row]').length;
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(200);
    fireEvent.keyDown(screen.getByTestId('file-manager'), { key: 'a', ctrlKey: true });
    expect(screen.getByText('已选 20000')).toBeInTheDocument();
  });

  it('the home is asked again while the connection is remade; a start that stays unknown shows / without keeping it', async () => {
    vi.useFakeTimers();
    try {
      serve(HOME, { homeFailsOnce: 'RECV_FAILED' });
      mount();
      await flush();
      expect(commands('sftp_list_dir')).toEqual([]);
      await act(() => vi.advanceTimersByTimeAsync(1000));
      await flush();
      expect(commands('sftp_list_dir')).toEqual([{ sessionId: 's1', path: '/home/u' }]);
    } finally {
      vi.useRealTimers();
    }

    rememberedPaths.clear();
    bridge.invoke.mockReset();
    serve(HOME, { homeFailsOnce: 'TIMEOUT' });
    const { rerender } = mount({ sessionId: 's2' });
    await flush();
    expect(commands('sftp_list_dir')).toEqual([{ sessionId: 's2', path: '/' }]);
    // The session is made again under the same id: its start asks for the home again.
    rerender({ sessionId: null });
    await flush();
    rerender({ sessionId: 's2' });
    await flush();
    expect(commands('sftp_list_dir').at(-1)).toEqual({ sessionId: 's2', path: '/home/u' });
  });

  it('a folder typed while the start folder is still being found is the one listed', async () => {
    let answer = () => {};
    serve(HOME, { homeAfter: new Promise<void>((r) => (answer = r)) });
    mount();
    await flush();
    fireEvent.click(screen.getByTitle('点击编辑路径'));
    fireEvent.change(screen.getByLabelText('路径'), { target: { value: '/home/u/src' } });
    fireEvent.keyDown(screen.getByLabelText('路径'), { key: 'Enter' });
    answer();
    await flush();
    expect(commands('sftp_list_dir')).toEqual([{ sessionId: 's1', path: '/home/u/src' }]);
    expect(shown()).toEqual(['main.rs', 'notes.txt']);
  });
});
