import { describe, expect, it } from 'vitest';
import { MAX_ADDRESSES, MAX_CORES, MAX_DISKS, MAX_FREQUENCIES, MAX_GPUS, MAX_INTERFACES, MONITOR_MARKER, buildMonitorView, isCompleteMonitorOutput, parseMonitorOutput } from './monitorParser';

const D = MONITOR_MARKER;

/** A sample in the script's layout; `over` replaces sections by number (1..11). */
function sample(over: Partial<Record<number, string>> = {}, banner = ''): string {
  const sections: Record<number, string> = {
    1: 'cpu  100 0 50 800 10 0 5 0 0 0\ncpu0 50 0 25 400 5 0 2 0 0 0\ncpu1 50 0 25 400 5 0 3 0 0 0',
    2: 'MemTotal: 8000000 kB\nMemFree: 1000000 kB\nMemAvailable: 4000000 kB\nBuffers: 200000 kB\nCached: 2000000 kB\nSwapTotal: 1048576 kB\nSwapFree: 524288 kB',
    3: '/dev/sda1 107374182400 53687091200 53687091200 50% /\n/dev/sdb1 2147483648 1073741824 1073741824 50% /data',
    4: '    lo: 100 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n  eth0: 1048576 100 0 0 0 0 0 0 2097152 200 0 0 0 0 0 0',
    5: 'CORES|logical=2|physical=1',
    6: 'eth0|10.0.0.5/24\neth0|10.0.0.6/24',
    7: '2400000\n1800000',
    8: '45000',
    9: '',
    10: '0.50 0.40 0.30',
    11: 'web1|1000.5|6.1.0|10.0.0.5|Linux web1 6.1.0 x86_64|10.0.0.1',
    ...over,
  };
  let text = banner;
  for (let i = 1; i <= 11; i++) text += `${D}\n${sections[i]}\n`;
  return `${text}${D}\nEOF\n`;
}

const at = (ms: number) => [new Date(2024, 0, 1, 8, 15, 30), ms] as const;

describe('parseMonitorOutput', () => {
  it('reads every section of a sample', () => {
    const r = parseMonitorOutput(sample(), ...at(0));
    expect(r.timestamp).toBe('08:15:30');
    expect(r.cpuRaw).toEqual({ user: 100, nice: 0, system: 50, idle: 800, iowait: 10, irq: 0, softirq: 5, steal: 0, total: 965 });
    expect(r.cpuCoresRaw).toHaveLength(2);
    expect(r.memory).toEqual({ total: 8000000, free: 1000000, available: 4000000, buffers: 200000, cached: 2000000, swapTotal: 1048576, swapFree: 524288 });
    expect(r.disks[1]).toEqual({ device: '/dev/sdb1', total: 2147483648, used: 1073741824, available: 1073741824, percent: 50, mount: '/data' });
    expect(r.network).toEqual([{ name: 'eth0', rxBytes: 1048576, rxPackets: 100, txBytes: 2097152, txPackets: 200 }]);
    expect({ ...r.networkIpMap }).toEqual({ eth0: '10.0.0.5' });
    expect(r.cpuCores).toEqual({ logical: 2, physical: 1 });
    expect(r.cpuFrequencies).toEqual([2400000, 1800000]);
    expect(r.cpuTemp).toBe(45000);
    expect(r.loadAverage).toEqual([0.5, 0.4, 0.3]);
    expect(r.hostInfo).toEqual({ hostname: 'web1', uptimeSeconds: 1000.5, kernel: '6.1.0', ip: '10.0.0.5', uname: 'Linux web1 6.1.0 x86_64', gatewayIp: '10.0.0.1' });
    expect(r.parseErrors).toEqual([]);
  });

  it.each([
    ['a banner before the first marker', sample({}, 'Welcome!\nLast login: today\n'), (r: ReturnType<typeof parseMonitorOutput>) => expect(r.cpuRaw.total).toBe(965)],
    [
      'an older script without the cores section',
      sample().replace(`${D}\nCORES|logical=2|physical=1\n`, ''),
      (r: ReturnType<typeof parseMonitorOutput>) => {
        expect(r.cpuCores).toEqual({ logical: 0, physical: 0 });
        expect(r.networkIpMap.eth0).toBe('10.0.0.5');
        expect(r.cpuFrequencies).toEqual([2400000, 1800000]);
        expect(r.hostInfo.hostname).toBe('web1');
      },
    ],
    [
      'an empty address section',
      sample({ 6: '' }),
      (r: ReturnType<typeof parseMonitorOutput>) => {
        expect({ ...r.networkIpMap }).toEqual({});
        expect(r.cpuFrequencies).toEqual([2400000, 1800000]);
        expect(r.cpuTemp).toBe(45000);
        expect(r.loadAverage).toEqual([0.5, 0.4, 0.3]);
        expect(r.hostInfo.gatewayIp).toBe('10.0.0.1');
      },
    ],
    ['an unreadable /proc/stat', sample({ 1: 'cpu 0 0 0 0 0 0 0 0 0 0' }), (r: ReturnType<typeof parseMonitorOutput>) => expect(r.cpuRaw.total).toBe(0)],
    [
      'a device with one blank in its name',
      sample({ 3: 'map auto_home 0 0 0 100% /System/Volumes/Data/home' }),
      (r: ReturnType<typeof parseMonitorOutput>) => expect(r.disks).toEqual([{ device: 'map auto_home', total: 0, used: 0, available: 0, percent: 100, mount: '/System/Volumes/Data/home' }]),
    ],
    [
      'placeholder disks and tmpfs',
      sample({ 3: 'none 0 0 0 0% none\ntmpfs 1 1 0 100% /run\nshort 1 2' }),
      (r: ReturnType<typeof parseMonitorOutput>) => expect(r.disks).toEqual([]),
    ],
    [
      'GPU lines of both forms',
      sample({ 9: 'BASIC|1|Intel Corporation UHD Graphics 630\nBASIC|0|Matrox | G200\nBASIC|2|\n0, Tesla T4, 35, 1024, 15360, 52\n1, , [N/A], 10, 20, 30, 40, 70.5\nshort, line' }),
      (r: ReturnType<typeof parseMonitorOutput>) => {
        expect(r.gpus.map((g) => [g.index, g.name, g.metricsAvailable])).toEqual([
          [1, 'Intel Corporation UHD Graphics 630', false],
          [1, 'Matrox | G200', false],
          [0, 'Tesla T4', true],
          [1, 'Unknown GPU', true],
        ]);
        expect(r.gpus[2]).toMatchObject({ usage: 35, memoryUsed: 1024, memoryTotal: 15360, temp: 52, fanSpeed: 0, powerDraw: 0 });
        expect(r.gpus[3]).toMatchObject({ usage: 0, fanSpeed: 40, powerDraw: 70.5 });
      },
    ],
    ['a host line without "|"', sample({ 11: 'just text' }), (r: ReturnType<typeof parseMonitorOutput>) => expect(r.hostInfo.hostname).toBe('')],
    ['the word EOF as host line', sample({ 11: 'EOF' }), (r: ReturnType<typeof parseMonitorOutput>) => expect(r.hostInfo.uptimeSeconds).toBe(0)],
    [
      'an interface named like an object key',
      sample({ 4: '__proto__: 1 1 0 0 0 0 0 0 1 1', 6: '__proto__|10.1.1.1/8\nconstructor|10.2.2.2/8' }),
      (r: ReturnType<typeof parseMonitorOutput>) => {
        expect(r.networkIpMap['__proto__']).toBe('10.1.1.1');
        expect(r.networkIpMap['constructor']).toBe('10.2.2.2');
        expect(buildMonitorView(r).network[0]).toMatchObject({ name: '__proto__', ip: '10.1.1.1' });
      },
    ],
  ])('%s', (_name, text, check) => {
    const r = parseMonitorOutput(text);
    expect(r.parseErrors).toEqual([]);
    check(r);
  });

  it('checks completeness by the marker and EOF anywhere', () => {
    expect(isCompleteMonitorOutput(sample())).toBe(true);
    expect(isCompleteMonitorOutput(`EOF junk ${D}`)).toBe(true);
    expect(isCompleteMonitorOutput('EXEC_ERROR: 命令执行超时')).toBe(false);
    expect(isCompleteMonitorOutput(`${D}\ncpu 1 2`)).toBe(false);
  });

  it('keeps a host within its caps', () => {
    const many = (n: number, f: (i: number) => string) => Array.from({ length: n }, (_, i) => f(i)).join('\n');
    const r = parseMonitorOutput(
      sample({
        1: `cpu 1 1 1 1 1 1 1 1\n${many(MAX_CORES + 50, (i) => `cpu${i} 1 1 1 1 1 1 1 1`)}`,
        3: many(MAX_DISKS + 10, (i) => `/dev/d${i} 1 1 0 50% /m${i}`),
        4: many(MAX_INTERFACES + 10, (i) => `if${i}: 1 1 0 0 0 0 0 0 1 1`),
        6: many(MAX_ADDRESSES + 10, (i) => `if${i}|10.0.${i >> 8}.${i & 255}/32`),
        7: many(MAX_FREQUENCIES + 10, () => '1000'),
        9: many(MAX_GPUS + 10, (i) => `BASIC|${i}|card ${i}`),
      }),
    );
    expect(r.cpuCoresRaw).toHaveLength(MAX_CORES);
    expect(r.disks).toHaveLength(MAX_DISKS);
    expect(r.network).toHaveLength(MAX_INTERFACES);
    expect(Object.keys(r.networkIpMap)).toHaveLength(MAX_ADDRESSES);
    expect(r.cpuFrequencies).toHaveLength(MAX_FREQUENCIES);
    expect(r.gpus).toHaveLength(MAX_GPUS);
    // A host claiming a million cores is drawn with at most 1,024.
    const claimed = parseMonitorOutput(sample({ 5: 'CORES|logical=1000000|physical=1' }));
    expect(buildMonitorView(claimed).cpu.cores).toHaveLength(MAX_CORES);
  });
});

describe('buildMonitorView', () => {
  const first = parseMonitorOutput(sample(), ...at(0));

  it('shows the first sample without rates or usage', () => {
    const v = buildMonitorView(first, null, null);
    expect(v.cpu).toMatchObject({ total: 0, user: 0, system: 0, idle: 100, iowait: 0, temp: 45, loadAvg: [0.5, 0.4, 0.3] });
    expect(v.cpu.cores).toEqual([
      { id: 0, usage: 0, freq: '2.40 GHz' },
      { id: 1, usage: 0, freq: '1.80 GHz' },
    ]);
    expect(v.network).toEqual([{ name: 'eth0', ip: '10.0.0.5', rx: 0, tx: 0 }]);
    expect(v.memory).toEqual({ total: 7.63, used: 3.81, cached: 1.91, free: 0.95, buffers: 0.19, available: 3.81, swapTotal: 1, swapUsed: 0.5 });
    expect(v.disks[0]).toEqual({ mount: '/', device: '/dev/sda1', total: 100, used: 50, percent: 50 });
    expect(v.hostInfo?.hostname).toBe('web1');
  });

  it('takes each core from its own counters, or the overall figure without them', () => {
    const next = parseMonitorOutput(
      sample({ 1: 'cpu  160 0 70 920 10 0 5 0\ncpu0 110 0 35 405 5 0 2 0\ncpu1 50 0 35 515 5 0 3 0', 11: 'web1|1003.5|6.1.0|10.0.0.5|u|10.0.0.1' }),
      ...at(3000),
    );
    const v = buildMonitorView(next, first, 2);
    // Overall: 200 ticks, 120 idle.
    expect(v.cpu).toMatchObject({ total: 40, user: 30, system: 10, idle: 60, iowait: 0 });
    // Core 0: 75 ticks, 5 idle; core 1: 125 ticks, 115 idle.
    expect(v.cpu.cores.map((c) => c.usage)).toEqual([93, 8]);
    const withoutCores = parseMonitorOutput(sample({ 1: 'cpu  160 0 70 920 10 0 5 0' }), ...at(3000));
    const spread = buildMonitorView(withoutCores, parseMonitorOutput(sample({ 1: 'cpu  100 0 50 800 10 0 5 0 0 0' }), ...at(0)), 4);
    expect(spread.cpu.cores.map((c) => c.usage)).toEqual([40, 40]);
    // Equal totals: nothing happened.
    expect(buildMonitorView(first, first).cpu).toMatchObject({ total: 0, idle: 100 });
  });

  it.each([
    ['1 s by the uptime', 1001.5, 3000, 1024, 2048],
    ['6 s by the uptime', 1006.5, 1000, 171, 341],
    ['the arrival gap when the uptime did not grow', 1000.5, 2000, 512, 1024],
    ['the arrival gap without an uptime', 0, 4000, 256, 512],
  ])('divides rates by the real gap: %s', (_name, uptime, arrivedAt, rx, tx) => {
    const next = parseMonitorOutput(sample({ 4: '  eth0: 2097152 200 0 0 0 0 0 0 4194304 400 0 0 0 0 0 0', 11: `web1|${uptime}|6.1.0|10.0.0.5|u|gw` }), ...at(arrivedAt));
    expect(buildMonitorView(next, first).network[0]).toMatchObject({ rx, tx });
  });

  it('falls back to 3 s when the samples give no gap', () => {
    const next = parseMonitorOutput(sample({ 4: '  eth0: 4194304 200 0 0 0 0 0 0 2097152 400 0 0 0 0 0 0', 11: 'x' }), ...at(0));
    const before = parseMonitorOutput(sample({ 11: 'x' }), ...at(0));
    // 3 MiB received over 3 s, and a counter that went back reads 0.
    expect(buildMonitorView(next, before).network[0]).toMatchObject({ rx: 1024, tx: 0 });
  });

  it('fills in what a sample lacks', () => {
    const bare = parseMonitorOutput(`${D}\n${D}\n${D}\n${D}\n${D}\nEOF`);
    const v = buildMonitorView(bare, undefined, 3);
    expect(v.cpu.cores).toHaveLength(3);
    expect(v.disks).toEqual([{ mount: '/', device: 'unknown', total: 0, used: 0, percent: 0 }]);
    expect(v.network).toEqual([{ name: 'eth0', ip: '', rx: 0, tx: 0 }]);
    expect(v.hostInfo).toBeUndefined();
    expect(v.gpu).toEqual([]);
    expect(buildMonitorView(bare).cpu.cores).toHaveLength(1);
    const gpu = buildMonitorView(parseMonitorOutput(sample({ 9: '0, Tesla T4, 35, 1024, 15360, 52' }))).gpu[0];
    expect(gpu).toMatchObject({ id: 'gpu0', memoryUsed: 1, memoryTotal: 15 });
  });
});
