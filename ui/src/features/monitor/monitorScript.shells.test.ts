// The monitor script as the hosts run it: under dash, bash, busybox sh and a PATH of busybox
// applets only, each in a network namespace of its own with one interface of known address
// and a default route. The reader must find in each run what the machine itself says (its
// memory, cores, root file system, kernel and name) and the namespace's interface, address
// and gateway. Needs root for the namespace; skipped otherwise.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, symlinkSync } from 'node:fs';
import { hostname, release, tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { MONITOR_MARKER, buildMonitorView, isCompleteMonitorOutput, parseMonitorOutput } from './monitorParser';

// Tests run in the page's folder (ui/).
const SCRIPT_SOURCE = join(process.cwd(), '..', 'src', 'monitor', 'monitor_script.cpp');
const script = (() => {
  const source = readFileSync(SCRIPT_SOURCE, 'utf8');
  const start = source.indexOf('R"SH(') + 5;
  return source.slice(start, source.indexOf(')SH"', start));
})();

const run = (cmd: string, args: string[], input?: string) => spawnSync(cmd, args, { input, encoding: 'utf8', timeout: 20_000 });
const canIsolate = typeof process.getuid === 'function' && process.getuid() === 0 && run('unshare', ['-n', 'true']).status === 0;
const have = (cmd: string) => run('sh', ['-c', `command -v ${cmd}`]).status === 0;

const busyboxOnly = mkdtempSync(join(tmpdir(), 'marvolt-busybox-path-'));
afterAll(() => rmSync(busyboxOnly, { recursive: true, force: true }));
if (have('busybox')) {
  for (const applet of run('busybox', ['--list']).stdout.split('\n').filter(Boolean)) symlinkSync('/bin/busybox', join(busyboxOnly, applet));
}

// The namespace's one interface (a dummy one where the kernel has them, else a tap device).
const NETNS_SETUP =
  'ip link add mv0 type dummy 2>/dev/null || ip tuntap add dev mv0 mode tap; ' +
  'ip addr add 10.77.0.7/24 dev mv0 && ip link set mv0 up && ip route add default via 10.77.0.1 dev mv0 onlink && exec "$@"';

function sampleUnder(shell: string[]): string {
  const r = run('unshare', ['-n', 'sh', '-c', NETNS_SETUP, 'setup', ...shell], script);
  expect(r.status, r.stderr).toBe(0);
  return r.stdout;
}

const memTotal = Number(/^MemTotal:\s+(\d+)/m.exec(readFileSync('/proc/meminfo', 'utf8'))![1]);
const cores = Number(run('nproc', []).stdout.trim());
const rootFs = run('df', ['-P', '-B1', '/']).stdout.trim().split('\n')[1].split(/\s+/);

const SHELLS: Array<[string, string[], boolean]> = [
  ['dash', ['dash', '-s'], have('dash')],
  ['bash', ['bash', '-s'], have('bash')],
  ['busybox sh', ['busybox', 'sh', '-s'], have('busybox')],
  ['a busybox-only PATH', ['env', '-i', `PATH=${busyboxOnly}`, '/bin/busybox', 'sh', '-s'], have('busybox')],
];

describe.skipIf(!canIsolate)('the monitor script on a host', () => {
  const layouts: string[] = [];

  it.each(SHELLS)('under %s', (_name, shell, available) => {
    if (!available) return;
    const text = sampleUnder(shell);
    expect(isCompleteMonitorOutput(text)).toBe(true);
    // The layout: the same markers and section starts whatever the shell.
    const parts = text.split(MONITOR_MARKER);
    expect(parts).toHaveLength(13);
    layouts.push(parts.map((p) => p.trim().split('\n')[0].replace(/[\d.]+/g, '#').replace(/\s+/g, ' ')).join('|'));

    const r = parseMonitorOutput(text);
    expect(r.parseErrors).toEqual([]);
    expect(r.cpuRaw.total).toBeGreaterThan(0);
    expect(r.cpuCoresRaw.filter(Boolean)).toHaveLength(cores);
    expect(r.memory.total).toBe(memTotal);
    expect(r.cpuCores.logical).toBe(cores);
    expect(r.cpuCores.physical).toBeGreaterThan(0);
    expect(r.cpuCores.physical).toBeLessThanOrEqual(cores);
    expect(r.disks).toContainEqual(expect.objectContaining({ device: rootFs[0], total: Number(rootFs[1]), mount: '/' }));
    expect(r.disks.some((d) => /^(tmpfs|devtmpfs|overlay|proc|sysfs)/.test(d.device) || d.mount.startsWith('/proc'))).toBe(false);
    expect(r.network.map((n) => n.name)).toEqual(['mv0']);
    expect({ ...r.networkIpMap }).toEqual({ mv0: '10.77.0.7' });
    expect(r.hostInfo).toMatchObject({ hostname: hostname(), kernel: release(), ip: '10.77.0.7', gatewayIp: '10.77.0.1' });
    expect(r.hostInfo.uptimeSeconds).toBeGreaterThan(0);
    expect(r.hostInfo.uname).toContain(release());
    expect(r.loadAverage.every((n) => n >= 0)).toBe(true);
    const v = buildMonitorView(r, parseMonitorOutput(sampleUnder(shell)), null);
    expect(v.cpu.cores).toHaveLength(cores);
    expect(v.network).toEqual([{ name: 'mv0', ip: '10.77.0.7', rx: 0, tx: 0 }]);
  });

  it('prints one layout under every shell', () => {
    expect(layouts.length).toBeGreaterThan(0);
    expect(new Set(layouts).size).toBe(1);
  });
});
