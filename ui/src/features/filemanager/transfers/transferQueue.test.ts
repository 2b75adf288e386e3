import { describe, expect, it, vi } from 'vitest';
import { TransferQueue, type TransferCommands, type TransferRow } from './transferQueue';

const SID = 's1';

function setup(sessionId: string | null = SID) {
  const commands: TransferCommands = {
    startDownload: vi.fn(async () => {}),
    startUpload: vi.fn(async () => {}),
    startBatch: vi.fn(async () => {}),
    cancel: vi.fn(async () => {}),
    pause: vi.fn(async () => {}),
    resume: vi.fn(async () => {}),
  };
  let clock = 1000;
  const q = new TransferQueue({ sessionId, commands, onChange: () => {}, now: () => clock, log: { info() {}, warn() {} } });
  const ev = (opId: string, stage: string | undefined, transferred = 0, extra: Record<string, unknown> = {}) =>
    q.applyEvent({ session_id: SID, op_id: opId, stage, transferred, total: 100, remote_path: `/r/${opId}.txt`, local_path: `/l/${opId}.txt`, ...extra }, clock);
  const row = (opId: string): TransferRow | undefined => q.transfers.find((r) => r.opId === opId);
  return { q, commands, ev, row, tick: (ms: number) => (clock += ms) };
}

describe('progress events', () => {
  it.each([
    // [stage sequence, resulting status, row message]
    [['progress'], 'running', undefined],
    [['weird-stage'], 'running', undefined],
    [[undefined], 'running', undefined],
    [['progress', 'paused'], 'paused', undefined],
    [['paused', 'progress'], 'running', undefined],
    [['progress', 'done'], 'done', undefined],
    [['progress', 'cancelled'], 'cancelled', undefined],
    [['progress', 'error'], 'error', 'boom'],
    // After a final event nothing more is applied.
    [['done', 'progress'], 'done', undefined],
  ] as Array<[Array<string | undefined>, string, string | undefined]>)('%j gives %s', (stages, status, message) => {
    const { ev, row } = setup();
    for (const s of stages) ev('a', s, 10, s === 'error' ? { error: 'boom' } : {});
    expect(row('a')?.status).toBe(status);
    expect(row('a')?.message).toBe(message);
  });

  it('a finished transfer keeps the warning its final event carries', () => {
    const { ev, row } = setup();
    ev('w', 'progress', 10, { warning: null });
    expect(row('w')?.warning).toBeUndefined();
    ev('w', 'done', 100, { warning: '[PERMISSIONS_NOT_KEPT] refused' });
    expect(row('w')).toMatchObject({ status: 'done', warning: '[PERMISSIONS_NOT_KEPT] refused' });
  });

  it('ignores other sessions, payloads without an operation, and removed rows', () => {
    const { q, ev, row } = setup();
    q.applyEvent({ session_id: 'other', op_id: 'x', stage: 'progress', transferred: 5 });
    q.applyEvent(null);
    q.applyEvent({ session_id: SID, stage: 'progress' });
    expect(q.transfers).toEqual([]);
    ev('gone', 'progress', 1);
    q.removeTransfers(['gone']);
    ev('gone', 'progress', 2);
    expect(row('gone')).toBeUndefined();
  });

  it('names the row after the local file for uploads and the remote one for downloads', () => {
    const { ev, row } = setup();
    ev('u', 'progress', 1, { direction: 'upload' });
    ev('d', 'progress', 1, { direction: 'sideways' });
    expect([row('u')?.fileName, row('u')?.direction]).toEqual(['u.txt', 'upload']);
    expect([row('d')?.fileName, row('d')?.direction]).toEqual(['d.txt', 'download']);
    ev('n', 'progress', 1, { remote_path: '', direction: 'download' });
    expect(row('n')?.fileName).toBe('n');
  });

  it('smooths the speed over events: 0.7 of the last value and 0.3 of the new one', () => {
    const { ev, row, tick } = setup();
    ev('a', 'progress', 0);
    expect(row('a')?.speedBps).toBe(0);
    tick(1000);
    ev('a', 'progress', 1000); // 1000 B/s now
    expect(row('a')?.speedBps).toBeCloseTo(300);
    tick(500);
    ev('a', 'progress', 2000); // 2000 B/s now
    expect(row('a')?.speedBps).toBeCloseTo(300 * 0.7 + 2000 * 0.3);
    // Bytes going back (a resumed download restarting) count as no speed, not a negative one.
    tick(0);
    ev('a', 'progress', 10);
    expect(row('a')?.speedBps).toBeGreaterThanOrEqual(0);
  });

  it('keeps lastProgress until its operation ends', () => {
    const { q, ev } = setup();
    ev('a', 'progress', 3);
    expect(q.progress?.opId).toBe('a');
    ev('a', 'done', 100);
    expect(q.progress).toBeNull();
  });
});

describe('waiting calls', () => {
  it.each([
    ['done', null],
    ['cancelled', 'CANCELLED'],
    ['error', 'TRANSFER_ERROR'],
  ])('a final "%s" event settles the call (code %s), even when it comes before the reply', async (stage, code) => {
    const { q, commands, ev, row } = setup();
    // The final event arrives while the command's reply is still on its way.
    (commands.startDownload as ReturnType<typeof vi.fn>).mockImplementation(async () => {
      ev('a', stage, 100, { error: stage === 'error' ? 'Permission denied' : undefined });
    });
    const done = q.download('/r/a.txt', '/l/a.txt', 'a');
    if (code === null) await expect(done).resolves.toBeUndefined();
    else await expect(done).rejects.toMatchObject({ code });
    expect(row('a')?.status).toBe(stage === 'done' ? 'done' : stage);
    if (stage === 'error') expect(row('a')?.message).toBe('权限不足，请检查文件权限');
  });

  it('a cancel from the list ends the waiting call at once, and the late "cancelled" event changes nothing', async () => {
    const { q, commands, ev, row } = setup();
    const done = q.upload('/l/big.iso', '/r/big.iso', 'b');
    await Promise.resolve();
    await q.cancelTransfer('b');
    await expect(done).rejects.toMatchObject({ code: 'CANCELLED', message: '传输已取消' });
    ev('b', 'cancelled', 50);
    expect(row('b')?.status).toBe('cancelled');
    expect(commands.cancel).toHaveBeenCalledWith('b');
  });

  it('a batch is one command; each file settles on its own final event, and a refused batch fails them all', async () => {
    const { q, commands, ev, row } = setup();
    const files = ['a', 'b', 'c'].map((id) => ({ localPath: `/l/${id}`, remotePath: `/r/${id}`, opId: id }));
    const [a, b, c] = q.batch('upload', files);
    expect(commands.startBatch).toHaveBeenCalledTimes(1);
    expect(commands.startBatch).toHaveBeenCalledWith('upload', files);
    ev('b', 'error', 0, { error: 'Permission denied' });
    ev('a', 'done', 100);
    ev('c', 'done', 100);
    await expect(a).resolves.toBeUndefined();
    await expect(b).rejects.toMatchObject({ code: 'TRANSFER_ERROR' });
    await expect(c).resolves.toBeUndefined();
    expect([row('a')?.status, row('b')?.status, row('c')?.status]).toEqual(['done', 'error', 'done']);
    (commands.startBatch as ReturnType<typeof vi.fn>).mockRejectedValue({ code: 'SESSION_NOT_FOUND', message: 'gone' });
    const refused = q.batch('download', [{ localPath: '/l/d', remotePath: '/r/d', opId: 'd' }, { localPath: '/l/e', remotePath: '/r/e', opId: 'e' }]);
    for (const p of refused) await expect(p).rejects.toMatchObject({ code: 'SESSION_NOT_FOUND' });
    expect([row('d')?.status, row('e')?.status]).toEqual(['error', 'error']);
  });

  it('a refused command leaves no waiter behind and marks the row failed', async () => {
    const { q, commands, ev, row } = setup();
    (commands.startDownload as ReturnType<typeof vi.fn>).mockRejectedValue({ code: 'SFTP_ERROR', message: 'No such file or directory' });
    await expect(q.download('/r/x', '/l/x', 'x')).rejects.toMatchObject({ code: 'SFTP_ERROR' });
    expect(row('x')).toMatchObject({ status: 'error', message: '文件或目录不存在' });
    ev('x', 'done', 1);
    expect(row('x')?.status).toBe('error');
  });

  it('pause and resume only send their command with a session, and set the row without one', async () => {
    const withSession = setup();
    withSession.ev('a', 'progress', 1);
    await withSession.q.pauseTransfer('a');
    expect(withSession.commands.pause).toHaveBeenCalledWith('a');
    expect(withSession.row('a')?.status).toBe('running');

    const without = setup(null);
    without.q.registerTransfers([{ opId: 'q', direction: 'upload', fileName: 'q' }]);
    await without.q.pauseTransfer('q');
    expect(without.row('q')?.status).toBe('paused');
    await without.q.resumeTransfer('q');
    expect(without.row('q')?.status).toBe('running');
    expect(without.commands.pause).not.toHaveBeenCalled();
  });
});

describe('the row list', () => {
  it('keeps the last 50 of a registered batch and brings a row to the front when its transfer starts', async () => {
    const { q, row } = setup();
    q.registerTransfers(Array.from({ length: 60 }, (_, i) => ({ opId: `b${i}`, direction: 'download' as const, fileName: `f${i}` })));
    expect(q.transfers).toHaveLength(50);
    expect(q.transfers[0].opId).toBe('b10');
    expect(q.transfers.every((r) => r.status === 'queued')).toBe(true);
    void q.download('/r/f0', '/l/f0', 'b0').catch(() => {});
    await Promise.resolve();
    expect(q.transfers[0]).toMatchObject({ opId: 'b0', status: 'running' });
    expect(q.transfers).toHaveLength(50);
    expect(row('b59')).toBeUndefined(); // the oldest of the front-ordered list fell off
  });

  it('a queued row becomes running on its first event; registering again keeps it in place', () => {
    const { q, ev, row } = setup();
    q.registerTransfers([{ opId: 'a', direction: 'download', fileName: 'a.txt', remotePath: '/r/a.txt' }]);
    ev('a', 'progress', 5);
    q.registerTransfers([{ opId: 'a', direction: 'download', fileName: 'other', total: 9 }]);
    expect(row('a')).toMatchObject({ status: 'running', fileName: 'a.txt', total: 100 });
  });

  it('a new session drops the rows and the finished marks', () => {
    const { q, ev, commands } = setup();
    ev('a', 'done', 1);
    q.changeSession('s2', commands);
    expect(q.transfers).toEqual([]);
    q.applyEvent({ session_id: 's2', op_id: 'a', stage: 'progress', transferred: 1 });
    expect(q.transfers[0].opId).toBe('a');
  });
});
