import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { EditorIo } from './editorIo';
import { useRemoteFileEditor } from './useRemoteFileEditor';

// Reads answer from a table of files by path; saves are not reached here.
function io(files: Record<string, string>): EditorIo {
  return {
    exec: async () => '',
    listen: async () => () => {},
    invoke: (async (cmd: string, args: Record<string, unknown> = {}) => {
      if (cmd !== 'sftp_read_file') throw new Error(cmd);
      const text = files[String(args.path)];
      if (text === undefined) throw { code: 'NOT_FOUND', message: 'No such file or directory' };
      return { dataBase64: Buffer.from(text, 'latin1').toString('base64'), truncated: false };
    }) as EditorIo['invoke'],
  };
}

const entry = (name: string, size = 10) => ({ name, path: `/srv/${name}`, size });

describe('editor tabs', () => {
  it('the same path twice from one session activates the first tab; another session opens a second', async () => {
    const files = { '/srv/a.txt': 'a\n' };
    const show = vi.fn();
    const { result, rerender } = renderHook(({ sessionId }) => useRemoteFileEditor({ sessionId, io: io(files), show }), {
      initialProps: { sessionId: 's1' as string | null },
    });
    act(() => result.current.openFile(entry('a.txt')));
    act(() => result.current.openFile(entry('a.txt')));
    expect(result.current.tabs).toHaveLength(1);
    rerender({ sessionId: 's2' });
    act(() => result.current.openFile(entry('a.txt')));
    expect(result.current.tabs.map((t) => t.sessionId)).toEqual(['s1', 's2']);
    await waitFor(() => expect(result.current.tabs.every((t) => !t.loading)).toBe(true));
  });

  it('closing the active middle tab of three activates the one that took its place', () => {
    const { result } = renderHook(() => useRemoteFileEditor({ sessionId: 's1', io: io({}), show: vi.fn() }));
    act(() => ['a', 'b', 'c'].forEach((n) => result.current.openFile(entry(n))));
    const [, middle, last] = result.current.tabs;
    act(() => result.current.switchTab(middle.id));
    act(() => result.current.closeTab(middle.id));
    expect(result.current.activeTabId).toBe(last.id);
    act(() => result.current.closeTab(last.id));
    expect(result.current.activeTabId).toBe(result.current.tabs[0].id);
  });

  it('a GBK file opened as UTF-8 warns, and switching to GBK reads it right', async () => {
    const gbk = Buffer.from([0xd6, 0xd0, 0xce, 0xc4]).toString('latin1');
    const show = vi.fn();
    const { result } = renderHook(() => useRemoteFileEditor({ sessionId: 's1', io: io({ '/srv/g.txt': gbk }), show }));
    act(() => result.current.openFile(entry('g.txt')));
    await waitFor(() => expect(result.current.tabs[0].loading).toBe(false));
    expect(result.current.tabs[0].content).toContain('\ufffd');
    expect(show).toHaveBeenCalledWith(expect.stringContaining('UTF-8'), 'info');
    act(() => result.current.changeEncoding(result.current.tabs[0].id, 'gbk'));
    await waitFor(() => expect(result.current.tabs[0].content).toBe('中文'));
  });

  it('a failed read ends loading with its message', async () => {
    const { result } = renderHook(() => useRemoteFileEditor({ sessionId: 's1', io: { ...io({}), exec: async () => 'cat: x: No such file\n__CALVEX_EXIT_CODE__:1' }, show: vi.fn() }));
    act(() => result.current.openFile(entry('gone.txt')));
    await waitFor(() => expect(result.current.tabs[0].loading).toBe(false));
    expect(result.current.tabs[0].loadError).toContain('No such file');
  });

  it('a finished save tells its path (the file list refreshes); a failed one does not', async () => {
    for (const [exit, calls] of [[0, [['/srv/a.txt']]], [1, []]] as const) {
      const onSaved = vi.fn();
      // SFTP staging is refused: the content goes through the shell, which answers `exit`.
      const saving: EditorIo = { ...io({ '/srv/a.txt': 'a\n' }), exec: async () => `\n__CALVEX_EXIT_CODE__:${exit}` };
      const base = saving.invoke;
      saving.invoke = (async (cmd: string, args?: Record<string, unknown>) => {
        if (cmd === 'sftp_read_file') return base(cmd, args);
        throw new Error('no ' + cmd);
      }) as EditorIo['invoke'];
      const { result } = renderHook(() => useRemoteFileEditor({ sessionId: 's1', io: saving, show: vi.fn(), onSaved }));
      act(() => result.current.openFile(entry('a.txt')));
      await waitFor(() => expect(result.current.tabs[0].loading).toBe(false));
      await act(() => result.current.saveFile(result.current.tabs[0].id, 'b\n').catch(() => {}));
      expect(onSaved.mock.calls).toEqual(calls);
    }
  });
});
