import { describe, expect, it } from 'vitest';
import { isMonitoringExcluded } from '../terminal/pane/osDetect';
import {
  DEFAULT_PANEL_SETTINGS,
  filterDisks,
  filterInterfaces,
  formatRate,
  formatRateShort,
  formatUptime,
  loadPanelSettings,
  mainDisk,
  normalizeFailure,
  protectedKind,
  retain,
  shownHistory,
  type HistoryPoint,
} from './monitorFormat';
import type { HostLike } from '../terminal/workspace/records';
import { shouldMonitor } from './RemoteMonitorBinding';

const disk = (mount: string, total = 10, device = '/dev/x') => ({ mount, device, total, used: 1, percent: 10 });
const nic = (name: string) => ({ name, ip: '', rx: 0, tx: 0 });

describe('panel filters', () => {
  const all = ['/', '/boot/efi', '/efi', '/sys/firmware/efi/vars', '/proc/x', '/run/user/0', '/dev/shm', '/tmp', '/tmp/a', '/var/tmp', '/SWAPFILE', '/var/lib/docker/overlay2/x', '/srv/docker/v', '/data/containers/c', '/home', '/tmpdata'].map((m) => disk(m));

  it('hides special and container mounts, and disks without size', () => {
    expect(filterDisks([...all, disk('/empty', 0)], DEFAULT_PANEL_SETTINGS).map((d) => d.mount)).toEqual(['/', '/home', '/tmpdata']);
    expect(filterDisks(all, { ...DEFAULT_PANEL_SETTINGS, hideSpecialDisks: false, hideDockerDisks: false })).toHaveLength(all.length);
  });

  it('shows only the listed mounts, or all when none of them exists', () => {
    expect(filterDisks(all, { ...DEFAULT_PANEL_SETTINGS, diskOnlyMounts: ['/tmp', '/home'] }).map((d) => d.mount)).toEqual(['/tmp', '/home']);
    expect(filterDisks(all, { ...DEFAULT_PANEL_SETTINGS, diskOnlyMounts: ['/nowhere'] })).toHaveLength(all.length);
  });

  it('hides container interfaces unless asked for by name', () => {
    const list = ['eth0', 'docker0', 'Docker1', 'dockerx', 'br-1a2b', 'veth12', 'cni0', 'flannel.1', 'kube-ipvs0', 'virbr0', 'podman0', 'nerdctl0', '', 'wlan0'].map(nic);
    expect(filterInterfaces(list, DEFAULT_PANEL_SETTINGS).map((n) => n.name)).toEqual(['eth0', 'dockerx', 'wlan0']);
    expect(filterInterfaces(list, { ...DEFAULT_PANEL_SETTINGS, netOnlyIfaces: ['docker0'] }).map((n) => n.name)).toEqual(['docker0']);
    expect(filterInterfaces(list, { ...DEFAULT_PANEL_SETTINGS, netOnlyIfaces: ['none'] })).toHaveLength(list.length);
  });

  it('takes the root disk as the main one, else the largest', () => {
    expect(mainDisk([disk('/data', 50), disk('/', 20)])?.mount).toBe('/');
    expect(mainDisk([disk('/a', 5), disk('/b', 50), disk('/', 0)])?.mount).toBe('/b');
    expect(mainDisk([])).toBeUndefined();
  });

  it('reads the five settings, a failed read as absent', async () => {
    const stored: Record<string, string | null> = {
      monitor_hide_special_disks: '0',
      monitor_hide_docker_disks: 'no',
      monitor_disk_only_mounts: ' /, /data;\n/home ',
      monitor_hide_docker_nics: '',
    };
    const s = await loadPanelSettings((key) => (key === 'monitor_net_only_ifaces' ? Promise.reject('store') : Promise.resolve(stored[key] ?? null)));
    expect(s).toEqual({ hideSpecialDisks: false, hideDockerDisks: true, diskOnlyMounts: ['/', '/data', '/home'], hideDockerNics: true, netOnlyIfaces: [] });
  });
});

describe('history', () => {
  const point = (collectedAt: number, cpuTotal = 0): HistoryPoint => ({ time: '', collectedAt, cpuTotal, cpuUser: 0, cpuSys: 0, netRx: 0, netTx: 0 });

  it('keeps 15 minutes and at most 1,000 points', () => {
    const now = 10_000_000;
    const old = [point(now - 900_001), point(now - 900_000), point(now)];
    expect(retain(old, now).map((p) => p.collectedAt)).toEqual([now - 900_000, now]);
    const many = Array.from({ length: 1500 }, (_, i) => point(now - 1500 + i, i));
    const kept = retain(many, now);
    expect(kept).toHaveLength(1000);
    expect(kept[0].cpuTotal).toBe(500);
  });

  it('shows the chosen range, thinned to 300 points with both ends', () => {
    const h = Array.from({ length: 1000 }, (_, i) => point(i * 1000, i));
    expect(shownHistory(h, 1).map((p) => p.cpuTotal)).toEqual(Array.from({ length: 61 }, (_, i) => 939 + i));
    const thin = shownHistory(h, 15);
    expect(thin).toHaveLength(300);
    expect(thin[0].cpuTotal).toBe(99);
    expect(thin[299].cpuTotal).toBe(999);
    expect(new Set(thin.map((p) => p.cpuTotal)).size).toBe(300);
    expect(shownHistory([], 5)).toEqual([]);
  });
});

describe('written forms', () => {
  it.each([
    [0, '0 KB/s', '0K'],
    [1023.4, '1023 KB/s', '1023K'],
    [1024, '1.0 MB/s', '1M'],
    [1536, '1.5 MB/s', '2M'],
    [1024 * 1024 * 2.5, '2.5 GB/s', '3G'],
  ])('rate %s KiB/s', (kib, full, short) => {
    expect(formatRate(kib)).toBe(full);
    expect(formatRateShort(kib)).toBe(short);
  });

  it.each([
    [0, '0m'],
    [59, '0m'],
    [3599, '59m'],
    [3600, '1h 0m'],
    [86399, '23h 59m'],
    [90061, '1d 1h'],
    [-1, '-'],
    [undefined, '-'],
    [Number.NaN, '-'],
  ])('uptime %s s', (s, text) => expect(formatUptime(s as number)).toBe(text));

  it.each([
    ['/swapfile', 'swap'],
    ['/SWAP.img', 'swap'],
    ['/boot/vmlinuz', 'boot'],
    ['/vmlinuz.old', 'kernel'],
    ['/initrd.img', 'kernel'],
    ['/usr/sbin/sshd', 'binary'],
    ['/lib64/ld.so', 'library'],
    ['/etc/hosts.allow', 'config'],
    ['/var/lib/x', null],
    ['/home/u/swap', null],
  ])('protected %s', (path, kind) => expect(protectedKind(path)).toBe(kind));
});

describe('command failures', () => {
  it.each([
    [{ code: 'ALREADY_RUNNING', message: '该会话已在监控中' }, { code: 'ALREADY_RUNNING', message: '该会话已在监控中' }],
    ['{"code":"NOT_RUNNING","message":"监控未运行"}', { code: 'NOT_RUNNING', message: '监控未运行' }],
    ['{"code":"X"}', { code: 'X', message: '{"code":"X"}' }],
    ['plain text', { message: 'plain text' }],
    [new Error('thrown'), { message: 'thrown' }],
    [{ error: { code: 'INNER', message: 'nested' } }, { code: 'INNER', message: 'nested' }],
    [42, { message: '42' }],
    ['{ not json', { message: '{ not json' }],
  ])('%j', (error, expected) => expect(normalizeFailure(error)).toEqual(expected));

  it('reads CODE: message when asked to', () => {
    expect(normalizeFailure('TIMEOUT: 命令执行超时', true)).toEqual({ code: 'TIMEOUT', message: '命令执行超时' });
    expect(normalizeFailure('TIMEOUT: 命令执行超时')).toEqual({ message: 'TIMEOUT: 命令执行超时' });
  });
});

describe('which sessions are monitored', () => {
  const base = { id: 'h1', name: 'web', osType: 'linux', osDistribution: 'Debian GNU/Linux 12', description: '', disableMonitoring: false };
  it.each([
    ['a Linux host', {}, false],
    ['monitoring switched off', { disableMonitoring: true }, true],
    ['a network device by type', { osType: ' Network ' }, true],
    ['OpenWrt in the description', { description: 'Router running OpenWrt 23' }, true],
    ['Huawei VRP by system', { osDistribution: 'Huawei VRP 8' }, true],
    ['a Chinese vendor name', { name: '锐捷交换机' }, true],
    ['Dropbear', { description: 'dropbear ssh' }, true],
    ['words only as parts of others', { name: 'vrpt-server' }, true],
    ['unrelated words', { name: 'switchboard', description: 'routerless' }, false],
  ])('%s', (_name, over, excluded) => expect(isMonitoringExcluded({ ...base, ...over })).toBe(excluded));

  it('needs the terminal shown, the switch on, an SSH tab of a saved host', () => {
    const hosts = [base] as HostLike[];
    const ssh = { kind: 'Ssh' as const, hostId: 'h1' };
    expect(shouldMonitor(true, true, ssh, hosts)).toBe(true);
    expect(shouldMonitor(false, true, ssh, hosts)).toBe(false);
    expect(shouldMonitor(true, false, ssh, hosts)).toBe(false);
    expect(shouldMonitor(true, true, { kind: 'Ssh', hostId: undefined }, hosts)).toBe(false);
    expect(shouldMonitor(true, true, { kind: 'Ssh', hostId: 'gone' }, hosts)).toBe(false);
    expect(shouldMonitor(true, true, { kind: 'Telnet', hostId: 'h1' }, hosts)).toBe(false);
    expect(shouldMonitor(true, true, ssh, [{ ...base, description: 'iStoreOS box' }] as HostLike[])).toBe(false);
  });
});
