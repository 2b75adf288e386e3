// The monitor hook against a scripted core: its start attempts and their answers, the samples
// it keeps and drops, the task's own end, reconnection and switching off.
import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dispatchWindowEvent } from '../../lib/windowEvents';
import { scriptedBridge } from '../terminal/test/scriptedBridge';
import { MonitorProvider, useMonitorContext, type MonitorContextValue } from './MonitorContext';
import { MONITOR_MARKER } from './monitorParser';
import { useRemoteMonitor } from './useRemoteMonitor';

const D = MONITOR_MARKER;
const sample = (total: number, uptime = 100) =>
  `${D}\ncpu ${total} 0 0 ${total} 0 0 0 0\ncpu0 ${total} 0 0 ${total} 0 0 0 0\n${D}\nMemTotal: 1048576 kB\nMemAvailable: 524288 kB\n${D}\n/dev/sda1 1073741824 536870912 536870912 50% /\n${D}\neth0: ${total * 1024} 1 0 0 0 0 0 0 0 1\n${D}\nCORES|logical=1|physical=1\n${D}\n${D}\n0\n${D}\n0\n${D}\n\n${D}\n0 0 0\n${D}\nh|${uptime}|k|10.0.0.2|u|gw\n${D}\nEOF`;

type Core = ReturnType<typeof scriptedBridge>;
let core: Core;
let ctx: MonitorContextValue;

function Probe({ sessionId, enabled }: { sessionId: string | null; enabled: boolean }) {
  useRemoteMonitor(sessionId, 3, enabled, enabled, core.bridge);
  ctx = useMonitorContext();
  return null;
}

function mount(sessionId: string | null = 's1', enabled = true) {
  const view = render(
    <MonitorProvider>
      <Probe sessionId={sessionId} enabled={enabled} />
    </MonitorProvider>,
  );
  return {
    rerender: (id: string | null, on: boolean) =>
      view.rerender(
        <MonitorProvider>
          <Probe sessionId={id} enabled={on} />
        </MonitorProvider>,
      ),
  };
}

const flush = () => act(async () => void (await Promise.resolve()));
async function advance(ms: number) {
  await act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
}
const starts = () => core.called('monitor_start').length;
const reject = (code: string, message = 'm') => () => Promise.reject({ code, message });

beforeEach(() => {
  vi.useFakeTimers();
  core = scriptedBridge({ monitor_start: () => null, monitor_stop: () => null, monitor_is_running: () => true });
});
afterEach(() => vi.useRealTimers());

describe('useRemoteMonitor start attempts', () => {
  it.each([
    ['a start that succeeds', [() => null], 1, 'connected', null],
    ['ALREADY_RUNNING counts as started', [reject('ALREADY_RUNNING')], 1, 'connected', null],
    ['AUTO_DISABLED is accepted without a word', [reject('AUTO_DISABLED')], 1, 'connecting', null],
    ['a session still being set up, found on the sixth attempt', [...Array(5).fill(reject('SESSION_NOT_FOUND')), () => null], 6, 'connected', null],
    ['a session never found', Array(6).fill(reject('SESSION_NOT_FOUND', 'SSH 会话不存在或已断开（请重新连接）')), 6, 'error', 'SESSION_NOT_FOUND: SSH 会话不存在或已断开（请重新连接）'],
    ['another failure, retried', Array(6).fill(() => Promise.reject('boom')), 6, 'error', 'boom'],
  ])('%s', async (_name, answers, attempts, status, error) => {
    let n = 0;
    core.handle('monitor_start', (args) => {
      expect(args).toEqual({ sessionId: 's1', intervalSecs: 3 });
      return answers[Math.min(n++, answers.length - 1)]();
    });
    mount();
    await flush();
    for (let i = 0; i < 6; i++) await advance(500);
    expect(starts()).toBe(attempts);
    expect(ctx.status).toBe(status);
    expect(ctx.error).toBe(error);
    // Attempts are 500 ms apart: none more afterwards.
    await advance(5000);
    expect(starts()).toBe(attempts);
  });

  it('asks whether a believed monitor still runs before starting again', async () => {
    const { rerender } = mount();
    await flush();
    expect(starts()).toBe(1);
    rerender('s2', true);
    await flush();
    rerender('s1', true);
    await flush();
    expect(core.called('monitor_is_running').map((c) => c.args)).toEqual([{ sessionId: 's1' }]);
    expect(starts()).toBe(2);
    core.handle('monitor_is_running', () => false);
    rerender('s2', true);
    await flush();
    rerender('s1', true);
    await flush();
    expect(starts()).toBe(4);
  });
});

describe('useRemoteMonitor samples and events', () => {
  it('keeps complete samples, drops repeats and broken ones, and feeds only the active session', async () => {
    mount();
    await flush();
    const data = (id: string, raw: string) => act(async () => core.emit('monitor-data', { id, raw_output: raw, timestamp: 1 }));
    await data('s1', sample(100));
    expect(ctx.history).toHaveLength(1);
    expect(ctx.data?.cpu.total).toBe(0);
    await data('s1', sample(100));
    await data('s1', 'EXEC_ERROR: 命令执行超时');
    await data('s1', `${D}\ncpu 1`);
    expect(ctx.history).toHaveLength(1);
    await data('s1', sample(200, 103));
    expect(ctx.history).toHaveLength(2);
    expect(ctx.data?.cpu.total).toBe(50);
    // 100 KiB more over 3 s of uptime.
    expect(ctx.data?.network[0].rx).toBe(33);
    await data('other', sample(500));
    expect(ctx.history).toHaveLength(2);
    expect(ctx.cpuCoreCount).toBe(1);
  });

  it('keeps the last figures under the message when the task stops itself, and starts anew later', async () => {
    const { rerender } = mount();
    await flush();
    await act(async () => core.emit('monitor-data', { id: 's1', raw_output: sample(100) }));
    await act(async () => core.emit('monitor-status', { id: 's1', status: 'AUTO_DISABLED', code: 'disconnected', message: '监控已自动关闭：该主机疑似堡垒机或不支持监控命令' }));
    expect(ctx.data).not.toBeNull();
    expect(ctx.status).toBe('disconnected');
    expect(ctx.notice).toBe('监控已自动关闭：该主机疑似堡垒机或不支持监控命令');
    // The marks are gone: coming back starts without asking monitor_is_running.
    rerender('s2', true);
    await flush();
    rerender('s1', true);
    await flush();
    expect(core.called('monitor_is_running')).toHaveLength(0);
    expect(starts()).toBe(3);
  });

  it('restarts a reconnected session 300 ms after the event', async () => {
    mount();
    await flush();
    expect(starts()).toBe(1);
    act(() => dispatchWindowEvent('calvex:ssh-reconnected', { sessionId: 'other' }));
    act(() => dispatchWindowEvent('calvex:ssh-reconnected', { sessionId: 's1' }));
    await advance(299);
    expect(starts()).toBe(1);
    await advance(1);
    expect(starts()).toBe(2);
    expect(core.called('monitor_is_running')).toHaveLength(0);
  });

  it('stops the monitor it started when switched off, and shows nothing of it', async () => {
    const { rerender } = mount();
    await flush();
    await act(async () => core.emit('monitor-data', { id: 's1', raw_output: sample(100) }));
    rerender('s1', false);
    await flush();
    expect(core.called('monitor_stop').map((c) => c.args)).toEqual([{ sessionId: 's1' }]);
    expect(ctx.sessionId).toBeNull();
    expect(ctx.status).toBe('disconnected');
    expect(ctx.history).toEqual([]);
    // Back on: the cached figures of the session show at once.
    rerender('s1', true);
    await flush();
    expect(ctx.history).toHaveLength(1);
  });
});
