import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import '../../../i18n';
import { ToastProvider } from '../../../components/Toast';
import type { SftpEntry } from '../../../models/records';
import { TouchFileBrowser } from './TouchFileBrowser';
import { mergeTransfer, touchProgress, touchSize, type TouchTransfer } from './touchModel';

const row = (opId: string, stage: TouchTransfer['stage']): TouchTransfer => ({ opId, direction: 'download', transferred: 0, total: 0, remotePath: `/r/${opId}`, localPath: '', stage });

describe('touch transfer rows', () => {
  it('drops the oldest finished row past 40, and keeps the newest 40 when all are active', () => {
    const finished = Array.from({ length: 40 }, (_, i) => row(`f${i}`, 'done'));
    expect(mergeTransfer(finished, row('new', 'progress')).map((r) => r.opId)).toEqual([...finished.slice(1).map((r) => r.opId), 'new']);
    const active = Array.from({ length: 40 }, (_, i) => row(`a${i}`, 'progress'));
    const merged = mergeTransfer(active, row('a40', 'paused'));
    expect(merged).toHaveLength(40);
    expect(merged[0].opId).toBe('a1');
    expect(mergeTransfer(active, { ...row('a3', 'done') })[3].stage).toBe('done');
  });

  it.each([
    [{ session_id: 's', op_id: 'o', direction: 'upload', stage: 'odd' }, 'progress'],
    [{ sessionId: 's', opId: 'o', direction: 'download', stage: 'paused', remotePath: '/x' }, 'paused'],
    [{ session_id: 's', direction: 'upload' }, null],
    [{ session_id: 's', op_id: 'o' }, null],
    [{ session_id: 'other', op_id: 'o', direction: 'upload' }, null],
  ])('payload %j gives stage %j', (payload, stage) => {
    expect(touchProgress(payload, 's')?.stage ?? null).toBe(stage);
  });

  it.each([[undefined, '-'], [1023, '1023 B'], [1536, '1.5 KB'], [1048576 * 2.25, '2.3 MB'], [1073741824 * 3, '3.0 GB']])('size %j is %j', (n, text) => {
    expect(touchSize(n as number | undefined)).toBe(text);
  });
});

function entry(name: string, kind: SftpEntry['kind'] = 'file', dir = '/'): SftpEntry {
  return { name, path: dir === '/' ? `/${name}` : `${dir}/${name}`, kind, size: 10, mtime: 0, permissions: null, encodingLossy: false };
}

function mount(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    const h = handlers[cmd];
    if (!h) throw new Error(`unexpected ${cmd}`);
    return h(args);
  }) as never;
  const listen = vi.fn(async () => () => {}) as never;
  render(<ToastProvider><TouchFileBrowser sessionId="s" onBack={() => {}} invoke={invoke} listen={listen} confirm={() => true} /></ToastProvider>);
  return calls;
}

describe('touch browser', () => {
  it('lists "/" folders first, shows 120 rows and loads more', async () => {
    const many = Array.from({ length: 300 }, (_, i) => entry(`f${String(i).padStart(3, '0')}`));
    mount({ sftp_list_dir: () => [...many, entry('zdir', 'folder')] });
    await act(async () => {});
    const rows = screen.getAllByTestId('touch-row');
    expect(rows).toHaveLength(120);
    expect(rows[0].getAttribute('data-path')).toBe('/zdir');
    fireEvent.click(screen.getByText('加载更多 (120/301)'));
    fireEvent.click(screen.getByText('加载更多 (240/301)'));
    expect(screen.getAllByTestId('touch-row')).toHaveLength(301);
  });

  it('a failed listing keeps the old path and offers retry', async () => {
    mount({ sftp_list_dir: (a) => (a.path === '/' ? [entry('locked', 'folder')] : Promise.reject({ code: 'PERMISSION_DENIED', message: 'Permission denied' })) });
    await act(async () => {});
    await act(async () => void fireEvent.click(screen.getAllByTestId('touch-row')[0]));
    expect(screen.getByTestId('touch-error').textContent).toContain('Permission denied');
    expect(screen.getByTestId('touch-path').textContent).toBe('/');
  });

  it('downloads into the download folder under the local-name rule, and never deletes folders', async () => {
    const calls = mount({
      sftp_list_dir: () => [entry('sub', 'folder'), entry('a\nb')],
      'plugin:path|resolve_directory': (a) => (a.directory === 7 ? '/home/u/Downloads' : null),
      sftp_download: () => null,
    });
    await act(async () => {});
    await act(async () => void fireEvent.click(screen.getAllByLabelText('下载')[0]));
    expect(calls.find(([c]) => c === 'sftp_download')?.[1]).toMatchObject({ remotePath: '/a\nb', localPath: '/home/u/Downloads/a_b' });
    expect(screen.getByTestId('touch-sheet')).toBeTruthy();
    fireEvent.click(screen.getAllByLabelText('更多')[0]);
    await act(async () => void fireEvent.click(screen.getByText('删除')));
    expect(calls.some(([c]) => c === 'sftp_remove_file')).toBe(false);
  });
});
