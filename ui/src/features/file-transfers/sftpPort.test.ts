import { describe, expect, it } from 'vitest';
import { createSftpPort, invokeWithRetry, type InvokeFn } from './sftpPort';

function scripted(failures: unknown[]): { invoke: InvokeFn; calls: string[] } {
  const calls: string[] = [];
  const invoke = (async (cmd: string) => {
    calls.push(cmd);
    if (failures.length > 0) throw failures.shift();
    return 'ok';
  }) as InvokeFn;
  return { invoke, calls };
}

describe('invokeWithRetry', () => {
  it.each([
    ['succeeds at once', [], [], 'ok'],
    ['waits 500 ms after a missing session', [{ code: 'SESSION_NOT_FOUND', message: 'x' }], [500], 'ok'],
    [
      'waits 500, 750, 1125 ms and gives up after four calls',
      Array.from({ length: 4 }, () => ({ code: 'SEND_FAILED', message: 'busy' })),
      [500, 750, 1125],
      { code: 'SEND_FAILED', message: 'busy' },
    ],
    ['retries a message naming a missing session', [new Error('Session abc not found')], [500], 'ok'],
    ['raises other failures at once', [{ code: 'SFTP_ERROR', message: 'Permission denied' }], [], { code: 'SFTP_ERROR', message: 'Permission denied' }],
    ['normalises a plain text', ['boom'], [], { code: 'SFTP_ERROR', message: 'boom' }],
  ])('%s', async (_, failures, waits, outcome) => {
    const { invoke } = scripted([...failures]);
    const slept: number[] = [];
    const result = invokeWithRetry(invoke, 'sftp_stat', {}, async (ms) => void slept.push(ms));
    if (typeof outcome === 'string') await expect(result).resolves.toBe(outcome);
    else await expect(result).rejects.toEqual(outcome);
    expect(slept).toEqual(waits);
  });
});

describe('the session port', () => {
  it('fails without a session before sending anything', async () => {
    const { invoke, calls } = scripted([]);
    await expect(createSftpPort(invoke, null).listDir('/')).rejects.toEqual({ code: 'NO_SESSION', message: '未连接 SSH 会话' });
    expect(calls).toEqual([]);
  });

  it('sends transfer control once, browsing with retries', async () => {
    const missing = { code: 'SESSION_NOT_FOUND', message: 'x' };
    const a = scripted([missing]);
    await expect(createSftpPort(a.invoke, 's', async () => {}).cancel('op')).rejects.toEqual(missing);
    expect(a.calls).toEqual(['sftp_cancel']);
    const b = scripted([missing]);
    await expect(createSftpPort(b.invoke, 's', async () => {}).stat('/x')).resolves.toBe('ok');
    expect(b.calls).toEqual(['sftp_stat', 'sftp_stat']);
  });
});
