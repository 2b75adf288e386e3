import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../../i18n';

type Listener = (event: { event: string; id: number; payload: unknown }) => void;
const bridge = vi.hoisted(() => ({
  listeners: new Map<string, Listener>(),
  invoke: vi.fn(),
}));

vi.mock('../../lib/bridge', () => ({
  listen: (event: string, cb: Listener) => {
    bridge.listeners.set(event, cb);
    return Promise.resolve(() => bridge.listeners.delete(event));
  },
  invoke: (cmd: string, args?: unknown) => bridge.invoke(cmd, args),
}));

import { buildCopyText, DbInitDialog } from './DbInitDialog';

function progress(value: number, step = 's', message = 'm') {
  act(() => bridge.listeners.get('db-init-progress')!({ event: 'db-init-progress', id: 1, payload: { step, message, progress: value } }));
}

async function flush() {
  await act(async () => {
    await Promise.resolve();
    await Promise.resolve();
  });
}

describe('database initialisation dialog', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    bridge.listeners.clear();
    bridge.invoke.mockReset();
  });
  afterEach(() => vi.useRealTimers());

  it('shows the steps, fetches the logs at 100 and hides a second later when all went well', async () => {
    bridge.invoke.mockImplementation((cmd: string) =>
      Promise.resolve(cmd === 'get_init_logs' ? ['✓ Schema 验证通过', '场景: 新数据库'] : []));
    render(<DbInitDialog />);
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();

    progress(30, '创建表结构', '正在创建数据表...');
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(screen.getByTestId('db-init-step')).toHaveTextContent('创建表结构');
    expect(screen.getByTestId('db-init-percent')).toHaveTextContent('30%');
    expect(screen.getByTestId('db-init-message')).toHaveTextContent('正在创建数据表...');
    expect(screen.getByTestId('db-init-bar')).toHaveStyle({ width: '30%' });

    progress(100, '完成', '数据库就绪');
    expect(bridge.invoke).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(500));
    await flush();
    expect(bridge.invoke.mock.calls.map((c) => c[0]).sort()).toEqual(['get_init_errors', 'get_init_logs']);
    expect(screen.getByTestId('db-init-done')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '关闭' })).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(999));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps the dialog open with the details when there are errors, and copies the log', async () => {
    const logs = ['✓ 所有表创建成功', '❌ hosts 表缺少列: rdp_options', '迁移失败 x'];
    const errors = ['hosts 表缺少列: rdp_options'];
    bridge.invoke.mockImplementation((cmd: string) => Promise.resolve(cmd === 'get_init_logs' ? logs : errors));
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });

    render(<DbInitDialog />);
    await flush();
    progress(85);
    progress(100);
    await act(async () => vi.advanceTimersByTime(500));
    await flush();
    await act(async () => vi.advanceTimersByTime(5000));

    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(screen.queryByTestId('db-init-done')).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent('初始化过程中发现 1 个问题');
    expect(screen.getByTestId('db-init-bar')).toHaveStyle({ background: '#dc2626' });
    const items = screen.getByTestId('db-init-log').querySelectorAll('li');
    expect([...items].map((li) => li.textContent)).toEqual(logs);
    expect(items[0]).toHaveStyle({ color: 'var(--theme-success, #16a34a)' });
    expect(items[2]).toHaveStyle({ color: 'var(--theme-danger, #dc2626)' });

    fireEvent.click(screen.getByRole('button', { name: '复制日志' }));
    expect(writeText).toHaveBeenCalledWith(buildCopyText('数据库初始化', logs, errors));
    expect(buildCopyText('T', ['a', 'b'], ['e'])).toBe('T:\n\na\nb\n\n错误:\ne');

    fireEvent.click(screen.getByRole('button', { name: '隐藏详细日志' }));
    expect(screen.getByRole('button', { name: '查看详细日志 (3 条)' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '仍然继续' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows a store that could not start, even from its closing event alone, and offers quitting instead of going on', async () => {
    const failure = '数据库初始化失败: 数据库迁移失败 (v0 -> v1): 查询失败: 添加列 hosts.protocol 失败: no such table: hosts';
    bridge.invoke.mockImplementation((cmd: string) => Promise.resolve(cmd === 'get_init_logs' ? [`❌ ${failure}`] : cmd === 'get_init_errors' ? [failure] : null));
    render(<DbInitDialog />);
    await flush();
    act(() =>
      bridge.listeners.get('db-init-progress')!({ event: 'db-init-progress', id: 1, payload: { step: '初始化失败', message: failure, progress: 100, failed: true } }),
    );
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(500));
    await flush();
    await act(async () => vi.advanceTimersByTime(5000));

    expect(screen.getByTestId('db-init-message')).toHaveTextContent(failure);
    expect(screen.getByRole('alert')).toHaveTextContent('初始化过程中发现 1 个问题');
    expect(screen.getByRole('alert')).toHaveTextContent('本地数据库无法使用');
    expect(screen.getByTestId('db-init-log')).toHaveTextContent(failure);
    expect(screen.queryByRole('button', { name: '仍然继续' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '退出' }));
    expect(bridge.invoke).toHaveBeenCalledWith('app_quit', undefined);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('hides itself when the logs cannot be fetched', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.invoke.mockRejectedValue('boom');
    render(<DbInitDialog />);
    await flush();
    progress(10);
    progress(100);
    await act(async () => vi.advanceTimersByTime(500));
    await flush();
    expect(error).toHaveBeenCalledWith('Failed to fetch init logs:', 'boom');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
