import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import '../../i18n';
import { setTerminalBridge } from '../terminal/lib/bridge';
import { scriptedBridge } from '../terminal/test/scriptedBridge';
import { getTheme } from '../themes/themes';
import { ZMODEM_UPLOAD_COMPLETE_EVENT, ZmodemTransferPanel } from './ZmodemTransferPanel';

const colors = getTheme('default').colors;
let core: ReturnType<typeof scriptedBridge>;
let picks: unknown[];

beforeEach(() => {
  picks = [];
  core = scriptedBridge({
    'plugin:dialog|open': () => picks.shift() ?? null,
    ssh_zmodem_send: () => null,
    ssh_zmodem_receive: () => null,
    ssh_zmodem_cancel: () => null,
  });
  setTerminalBridge(core.bridge);
});
afterEach(() => setTerminalBridge(null));

async function mount(id = 's1') {
  render(<ZmodemTransferPanel sessionId={id} colors={colors} />);
  await waitFor(() => expect(core.listenerCount('zmodem-finished')).toBe(1));
}
const emit = (event: string, payload: Record<string, unknown>) => act(() => core.emit(event, { id: 's1', ...payload }));
const status = () => screen.getByTestId('zmodem-status').textContent;

describe('ZmodemTransferPanel', () => {
  it('uploads the chosen files and tells the file browser when done', async () => {
    const done: unknown[] = [];
    const onDone = (e: Event) => done.push((e as CustomEvent).detail);
    window.addEventListener(ZMODEM_UPLOAD_COMPLETE_EVENT, onDone);
    picks.push(['/home/u/a b.txt', 'C:\\Users\\u\\résumé 文件.txt']);
    await mount();
    emit('zmodem-detected', { detection_type: 'rz_upload' });
    expect(status()).toBe('等待选择...');
    emit('zmodem-request', { request_type: 'select_files' });
    emit('zmodem-request', { request_type: 'select_files' });  // busy: ignored
    await waitFor(() => expect(core.called('ssh_zmodem_send')).toHaveLength(1));
    expect(core.called('plugin:dialog|open')).toEqual([{ cmd: 'plugin:dialog|open', args: { options: { multiple: true, directory: false, title: '选择要上传的文件' } } }]);
    expect(core.called('ssh_zmodem_send')[0].args).toEqual({
      id: 's1',
      files: [
        { path: '/home/u/a b.txt', name: 'a b.txt', size: 0, mtime: null },
        { path: 'C:\\Users\\u\\résumé 文件.txt', name: 'résumé 文件.txt', size: 0, mtime: null },
      ],
    });
    expect(screen.getByTestId('zmodem-file').textContent).toBe('[1/2]文件: 2 个文件');

    emit('zmodem-file-start', { filename: 'résumé 文件.txt', size: 2048, is_upload: true, file_index: 1, total_files: 2 });
    emit('zmodem-progress', { filename: 'résumé 文件.txt', transferred: 1024, total: 2048, percent: 50 });
    expect(status()).toBe('上传中 [2/2]');
    expect(screen.getByTestId('zmodem-progress').textContent).toBe('进度 1 KB / 2 KB (50%)');
    emit('zmodem-complete', { filename: 'résumé 文件.txt', size: 2048, success: true, error: null });
    emit('zmodem-finished', { files_count: 2, success: true });
    expect(status()).toBe('传输完成');
    expect(screen.getByTestId('zmodem-panel').className).toContain('passive');
    expect(done).toEqual([{ sessionId: 's1', mode: 'upload', filesCount: 2 }]);
    await waitFor(() => expect(screen.queryByTestId('zmodem-panel')).toBeNull(), { timeout: 3000 });
    window.removeEventListener(ZMODEM_UPLOAD_COMPLETE_EVENT, onDone);
  });

  it('downloads into the chosen folder, counting files it was not told about', async () => {
    picks.push('/home/u/下载');
    await mount();
    emit('zmodem-detected', { detection_type: 'sz_download' });
    emit('zmodem-request', { request_type: 'select_dir' });
    await waitFor(() => expect(core.called('ssh_zmodem_receive')).toHaveLength(1));
    expect(core.called('ssh_zmodem_receive')[0].args).toEqual({ id: 's1', dir: '/home/u/下载' });
    expect(core.called('plugin:dialog|open')[0].args).toEqual({ options: { multiple: false, directory: true, title: '选择保存目录' } });
    emit('zmodem-file-start', { filename: 'a', size: 10, is_upload: false, file_index: 0, total_files: 0 });
    expect(status()).toBe('下载中 [第 1 个]');
    emit('zmodem-file-start', { filename: 'b', size: 1_000_000, is_upload: false, file_index: 1, total_files: 0 });
    emit('zmodem-progress', { filename: 'b', transferred: 1, total: 1_000_000, percent: 0 });
    expect(status()).toBe('下载中 [2/2]');
    expect(screen.getByTestId('zmodem-progress').textContent).toBe('进度 1 B / 976.56 KB (0.0%)');
    expect(screen.getByTestId('zmodem-bar').style.width).toBe('0.5%');
    emit('zmodem-complete', { filename: 'b', size: 1_000_000, success: false, error: '文件不完整' });
    emit('zmodem-finished', { files_count: 1, success: false });
    expect(status()).toBe('传输失败');
    expect(screen.getByTestId('zmodem-error').textContent).toBe('文件不完整');  // kept, not replaced
  });

  it('cancels when nothing is chosen and ignores other sessions', async () => {
    await mount();
    act(() => core.emit('zmodem-detected', { id: 'other', detection_type: 'sz_download' }));
    expect(screen.queryByTestId('zmodem-panel')).toBeNull();
    emit('zmodem-detected', { detection_type: 'sz_download' });
    emit('zmodem-request', { request_type: 'select_dir' });
    await waitFor(() => expect(core.called('ssh_zmodem_cancel')).toEqual([{ cmd: 'ssh_zmodem_cancel', args: { id: 's1' } }]));
    expect(screen.queryByTestId('zmodem-panel')).toBeNull();
    // The busy mark went with the empty choice: the next request is served.
    emit('zmodem-request', { request_type: 'select_files' });
    await waitFor(() => expect(core.called('plugin:dialog|open')).toHaveLength(2));
  });

  it('shows why a pick, a start or a cancel failed', async () => {
    core.handle('plugin:dialog|open', () => {
      throw 'no dialog';
    });
    await mount();
    emit('zmodem-request', { request_type: 'select_files' });
    await waitFor(() => expect(screen.getByTestId('zmodem-error').textContent).toBe('文件上传失败: no dialog'));

    emit('zmodem-finished', { files_count: 0, success: false });  // frees the busy mark
    picks.push('/tmp/in');
    core.handle('plugin:dialog|open', () => picks.shift() ?? null);
    core.handle('ssh_zmodem_receive', () => {
      throw '会话不存在';
    });
    emit('zmodem-request', { request_type: 'select_dir' });
    await waitFor(() => expect(screen.getByTestId('zmodem-error').textContent).toBe('文件下载失败: 会话不存在'));

    emit('zmodem-file-start', { filename: 'x', size: 10, is_upload: false, file_index: 0, total_files: 0 });
    core.handle('ssh_zmodem_cancel', () => {
      throw '发送失败: channel closed';
    });
    fireEvent.click(screen.getByRole('button', { name: '取消传输' }));
    await waitFor(() => expect(screen.getByTestId('zmodem-error').textContent).toBe('取消失败: 发送失败: channel closed'));
    core.handle('ssh_zmodem_cancel', () => null);
    emit('zmodem-progress', { filename: 'x', transferred: 5, total: 10, percent: 50 });  // the button is back
    fireEvent.click(screen.getByRole('button', { name: '取消传输' }));
    await waitFor(() => expect(screen.getByTestId('zmodem-error').textContent).toBe('传输已取消'));
    expect(status()).toBe('传输失败');
  });
});
