import { describe, expect, it } from 'vitest';
import { CHECK_FAILED, enableOnce, type ShellSyncDeps } from './syncActions';

/** A shell that reports `reply` (for this session or another) after each typed "cd .". */
function deps(reply: { id: string; cwd: unknown } | null) {
  const typed: string[] = [];
  const settings: string[] = [];
  let listener: ((e: { id: string; cwd: unknown }) => void) | null = null;
  const d: ShellSyncDeps = {
    sessionId: 's1',
    execCommand: async () => '',
    write: async (_id, data) => {
      typed.push(data);
      if (data === 'cd .\r' && reply) setTimeout(() => listener?.(reply), 5);
    },
    onTerminalCwd: async (cb) => {
      listener = cb;
      return () => (listener = null);
    },
    setSetting: async (key, value) => void settings.push(`${key}=${value}`),
    sleep: async () => {},
  };
  return { d, typed, settings };
}

describe('enable once', () => {
  it('stores the setting only once the shell reported', async () => {
    const ok = deps({ id: 's1', cwd: '/root' });
    expect(await enableOnce(ok.d, 's1', 'bash')).toBe('/root');
    expect(ok.settings).toEqual(['sftp_auto_sync=true']);
    expect(ok.typed[0].startsWith('PROMPT_COMMAND=')).toBe(true);
  });
});

describe('a shell busy in a full-screen program', () => {
  it('times out with the check message and leaves the setting alone', async () => {
    const busy = deps(null);
    await expect(enableOnce(busy.d, 's1', 'zsh')).rejects.toThrow(CHECK_FAILED);
    expect(busy.settings).toEqual([]);
  }, 5000);
});
