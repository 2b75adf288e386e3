// The touch sampler: its script on this machine's shell, the run schedule, and what each
// answer does.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../../i18n';
import { scriptedBridge } from '../terminal/test/scriptedBridge';
import { INITIAL_SAMPLER, MOBILE_GAP_MS, MOBILE_MONITOR_COMMAND, MobileSampler, applyAnswer, mobileRate, mobileSize, type SamplerState } from './mobileMonitor';
import { MONITOR_MARKER, isCompleteMonitorOutput, parseMonitorOutput } from './monitorParser';

const D = MONITOR_MARKER;
const answer = (total: number) => `banner\n${D}\ncpu ${total} 0 ${total} ${total * 2} 0 0 0 0\n${D}\nMemTotal: 2097152 kB\nMemAvailable: 1048576 kB\n${D}\n/dev/sda1 2147483648 1073741824 1073741824 50% /\n${D}\n${D}\nCORES|logical=4|physical=4\n${D}\ndefault|10.0.0.2/32\n${D}\n0\n${D}\n0\n${D}\n\n${D}\n0.1 0.2 0.3\n${D}\nh|5|k|10.0.0.2|u|gw\n${D}\nEOF`;

beforeEach(() => i18n.changeLanguage('en-US'));

describe('the touch script', () => {
  it('runs under /bin/sh -c as one quoted word and reads as a sample of this machine', () => {
    const text = execFileSync('sh', ['-c', MOBILE_MONITOR_COMMAND], { encoding: 'utf8' });
    expect(isCompleteMonitorOutput(text)).toBe(true);
    const r = parseMonitorOutput(text);
    expect(r.parseErrors).toEqual([]);
    expect(r.cpuRaw.total).toBeGreaterThan(0);
    expect(r.memory.total).toBe(Number(/^MemTotal:\s+(\d+)/m.exec(readFileSync('/proc/meminfo', 'utf8'))![1]));
    const cores = Number(execFileSync('nproc', [], { encoding: 'utf8' }).trim());
    expect(r.cpuCores).toEqual({ logical: cores, physical: cores });
    expect(r.disks.some((d) => d.mount === '/' && d.total > 0)).toBe(true);
    expect(r.disks.some((d) => /^(tmpfs|devtmpfs|udev|proc|sysfs)$/.test(d.device))).toBe(false);
    expect(Object.keys(r.networkIpMap)).toEqual(['default']);
    expect(r.hostInfo.uptimeSeconds).toBeGreaterThan(0);
  });
});

describe('applyAnswer', () => {
  it('calibrates on the first sample, then counts, trends and skips repeats', () => {
    const one = applyAnswer(INITIAL_SAMPLER, null, answer(100));
    expect(one.go).toBe(true);
    expect(one.state).toMatchObject({ status: 'connected', samples: 1, trend: [], coreCount: 4, line: '#1 sample cpuTotal=400 (calibrating)' });
    // Sizes in GiB without rounding.
    expect(one.state.view?.disks[0]).toMatchObject({ total: 2, used: 1 });
    const two = applyAnswer(one.state, one.record, answer(200));
    expect(two.state.line).toBe('#2 cpu=50.0% diff=400 mem=1.0G');
    expect(two.state.trend).toEqual([50]);
    const same = applyAnswer(two.state, two.record, answer(200));
    expect(same.go).toBe(true);
    expect(same.state.samples).toBe(2);
    expect(same.state.line).toBe('Duplicate sample skipped cpuTotal=800');
    let s: SamplerState = two.state;
    let prev = two.record;
    for (let i = 3; i < 40; i++) {
      const next = applyAnswer(s, prev, answer(i * 100));
      s = next.state;
      prev = next.record;
    }
    expect(s.trend).toHaveLength(30);
  });

  it('stops on an answer without EOF, telling its length and start', () => {
    const bad = applyAnswer(INITIAL_SAMPLER, null, `Welcome\n\n\tto   the ${D} host`);
    expect(bad.go).toBe(false);
    expect(bad.state.status).toBe('error');
    expect(bad.state.error).toBe(`Invalid monitor output len=${`Welcome\n\n\tto   the ${D} host`.length} "Welcome to the ${D} host..."`);
    expect(bad.state.line).toBe(`Sampler stopped: ${bad.state.error}`);
  });
});

describe('MobileSampler', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs at once, then 3 s after each finished run, until stopped', async () => {
    const core = scriptedBridge();
    let n = 0;
    core.handle('ssh_exec_command', async (args) => {
      expect(args).toEqual({ sessionId: 's', command: MOBILE_MONITOR_COMMAND, timeoutSecs: 6 });
      await new Promise((r) => setTimeout(r, 1000));
      return answer(100 * ++n);
    });
    const states: SamplerState[] = [];
    const sampler = new MobileSampler(core.bridge, 's', (s) => states.push(s));
    sampler.start();
    expect(states[0].line).toBe('Starting mobile sampler...');
    expect(core.called('ssh_exec_command')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000 + MOBILE_GAP_MS - 1);
    expect(core.called('ssh_exec_command')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.called('ssh_exec_command')).toHaveLength(2);
    sampler.stop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(core.called('ssh_exec_command')).toHaveLength(2);
    expect(states.at(-1)?.samples).toBe(1);
  });

  it('stops on a rejection, reading CODE: message texts too', async () => {
    const core = scriptedBridge({ ssh_exec_command: () => Promise.reject('TIMEOUT: 命令执行超时') });
    const states: SamplerState[] = [];
    new MobileSampler(core.bridge, 's', (s) => states.push(s)).start();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(core.called('ssh_exec_command')).toHaveLength(1);
    expect(states.at(-1)).toMatchObject({ status: 'error', error: 'TIMEOUT: 命令执行超时', line: 'Sampler stopped: TIMEOUT: 命令执行超时' });
  });
});

describe('the dashboard forms', () => {
  it.each([
    [0.5, '512 B/s'],
    [1, '1.0 K/s'],
    [1023.9, '1023.9 K/s'],
    [2048, '2.0 M/s'],
  ])('rate %s KiB/s', (kib, text) => expect(mobileRate(kib)).toBe(text));
  it.each([
    [0.5, '512M'],
    [1, '1.0G'],
    [15.25, '15.3G'],
  ])('size %s GiB', (gib, text) => expect(mobileSize(gib)).toBe(text));
});
