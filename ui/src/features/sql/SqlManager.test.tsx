import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../../i18n';
import i18n from '../../i18n';

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), settings: new Map<string, string>() }));
vi.mock('../../lib/bridge', () => ({
  listen: () => Promise.resolve(() => {}),
  invoke: (cmd: string, args?: unknown) => bridge.invoke(cmd, args),
}));

import { ToastProvider } from '../../components/Toast';
import { dispatchWindowEvent } from '../../lib/windowEvents';
import SqlManager from './SqlManager';

async function flush() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

const lite = { id: 'c1', name: 'Local', kind: 'sqlite', path: '/tmp/x.db' };

beforeEach(() => {
  bridge.settings.clear();
  bridge.settings.set('sql_manager_connections', JSON.stringify([lite]));
  bridge.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'get_setting') return bridge.settings.get(args.key as string) ?? null;
    if (cmd === 'set_setting') return void bridge.settings.set(args.key as string, args.value as string);
    if (cmd === 'sql_list_tables') return [{ name: 't', objectType: 'table' }, { name: 'v', objectType: 'view' }];
    if (cmd === 'sql_execute_query') {
      if ((args.sql as string).includes('fail')) throw 'no such table: fail';
      return { columns: ['x'], rows: [[{ value: '1', valueType: 'integer' }]], affectedRows: 0, elapsedMs: 4, truncated: true, hasMore: false };
    }
    return null;
  });
});
afterEach(() => {
  vi.clearAllMocks();
  void i18n.changeLanguage('zh-CN');
});

describe('SQL manager screen', () => {
  it('opens with the first saved connection, runs statements and records history', async () => {
    await i18n.changeLanguage('zh-CN');
    render(<ToastProvider><SqlManager /></ToastProvider>);
    await flush();
    expect(screen.getByTestId('sql-header').textContent).toBe('Local');
    expect(screen.getByTestId('sql-object-t')).toBeTruthy();
    fireEvent.click(screen.getByTestId('sql-run'));
    await flush();
    expect(screen.getByTestId('sql-grid')).toBeTruthy();
    expect(screen.getByTestId('sql-truncated').textContent).toBe('结果过大或超过 1000 行，仅显示前 1 行');
    const stored = JSON.parse(bridge.settings.get('sql_manager_query_history')!);
    expect(stored[0]).toMatchObject({ connectionId: 'c1', connectionName: 'Local', success: true, elapsedMs: 4 });
    expect(stored[0].sql).toMatch(/^SELECT name, type FROM sqlite_master/);
  });

  it('answers the page actions and shows English without Chinese', async () => {
    await i18n.changeLanguage('en-US');
    const { container } = render(<ToastProvider><SqlManager /></ToastProvider>);
    await flush();
    act(() => dispatchWindowEvent('calvex:sql-manager-action', { action: 'history' }));
    expect(screen.getByTestId('sql-history')).toBeTruthy();
    act(() => dispatchWindowEvent('calvex:sql-manager-action', { action: 'new-connection' }));
    const dialog = screen.getByTestId('sql-connection-dialog');
    expect(within(dialog).getByTestId('sql-field-name')).toHaveProperty('value', 'MySQL Connection');
    fireEvent.click(within(dialog).getByTestId('sql-kind-sqlite'));
    expect(within(dialog).getByTestId('sql-field-name')).toHaveProperty('value', 'SQLite Connection');
    expect(/[\u4e00-\u9fff]/.test(container.ownerDocument.body.textContent ?? '')).toBe(false);
  });
});
