// The monitor panel over a scripted core: what it shows in each state, the compact row, each
// tab, and the process, port and large-file tools it drives.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import i18n from '../../i18n';
import { stubMissingDom } from '../../test/domStubs';
import { scriptedBridge } from '../terminal/test/scriptedBridge';
import { MonitorProvider, useMonitorContext, type MonitorContextValue } from './MonitorContext';
import { MONITOR_MARKER, buildMonitorView, parseMonitorOutput } from './monitorParser';
import { forgetPanelSettings, SystemMonitorPanel } from './SystemMonitorPanel';

// The charts the panel loads when it first draws one: transformed here, not in a test's wait.
beforeAll(() => import('./MonitorCharts'), 60_000);
beforeAll(stubMissingDom);

const D = MONITOR_MARKER;
function sample(total: number, disks = '/dev/sda1 1073741824000 966367641600 107374182400 90% /\ntmpfs 100 1 99 1% /run\n/dev/sdb1 1073741824 1 1 0% /var/lib/docker', gpu = ''): string {
  return [
    '',
    `cpu ${total} 0 ${total} ${total * 2} 0 0 0 0\ncpu0 ${total} 0 ${total} ${total * 2} 0 0 0 0\ncpu1 ${total} 0 ${total} ${total * 2} 0 0 0 0`,
    'MemTotal: 8388608 kB\nMemFree: 1048576 kB\nMemAvailable: 4194304 kB\nBuffers: 524288 kB\nCached: 2097152 kB\nSwapTotal: 2097152 kB\nSwapFree: 1048576 kB',
    disks,
    `eth0: ${total * 61440} 1 0 0 0 0 0 0 ${total * 31458} 1\ndocker0: 5 1 0 0 0 0 0 0 5 1`,
    'CORES|logical=2|physical=1',
    'eth0|192.0.2.7/24',
    '2400000\n2400000',
    '65000',
    gpu,
    '2.50 1.00 0.50',
    `web1|${90061 + (total / 100) * 3}|6.1.0-13-amd64|192.0.2.7|Linux web1 6.1.0-13-amd64 x86_64|192.0.2.1`,
    'EOF',
  ].join(`\n${D}\n`);
}

let core: ReturnType<typeof scriptedBridge>;
let ctx: MonitorContextValue;
function Probe() {
  ctx = useMonitorContext();
  return null;
}

function mount(props: { compact?: boolean; hasSshSession?: boolean } = {}) {
  return render(
    <MonitorProvider>
      <Probe />
      <SystemMonitorPanel compact={props.compact ?? false} hasSshSession={props.hasSshSession ?? true} host={{ name: 'web1', username: 'root' }} onHide={() => {}} bridge={core.bridge} />
    </MonitorProvider>,
  );
}

/** Two samples 3 s apart: usage 50 %, 2 MiB/s down and 1 MiB/s up on eth0. */
function feed(gpu = '') {
  act(() => {
    ctx.select('s1');
    const a = parseMonitorOutput(sample(100, undefined, gpu), new Date(), 0);
    const b = parseMonitorOutput(sample(200, undefined, gpu), new Date(), 3000);
    ctx.addSample('s1', buildMonitorView(a), a, 0);
    ctx.addSample('s1', buildMonitorView(b, a), b, 3000);
  });
}

beforeEach(async () => {
  forgetPanelSettings();
  await i18n.changeLanguage('en-US');
  core = scriptedBridge({
    get_setting: () => null,
    get_top_cpu_processes: () => [
      { pid: 4321, user: 'root', cpu: 97.5, mem: 0.1, memMb: 1, command: 'sleep 300', name: 'sleep' },
      { pid: 0, user: 'x', cpu: 1, mem: 1, memMb: 1, command: 'bad', name: 'bad' },
      { pid: 1.5, user: 'x', cpu: 1, mem: 1, memMb: 1, command: 'bad', name: 'bad' },
    ],
    get_top_memory_processes: () => [],
    kill_process: () => null,
    get_listening_ports: () => [
      { port: 22, protocol: 'TCP', process: 'sshd', pid: 1, address: '0.0.0.0' },
      { port: 5353, protocol: 'UDP', process: '', pid: null, address: '0.0.0.0' },
    ],
    get_network_stats: () => ({ totalConnections: 40, tcpEstablished: 1, tcpListen: 2, tcpTimeWait: 0, udpConnections: 1 }),
    get_file_handle_limits: () => ({ currentUsed: 1504, systemMax: 1048576, userSoft: 1024, userHard: null, usagePercent: 0.143 }),
    scan_large_files: () => [
      { path: '/var/log/big one.log', size: '1.5G', sizeBytes: 1610612736 },
      { path: '/swapfile', size: '2.0G', sizeBytes: 2147483648 },
    ],
    clean_file: () => null,
  });
});
afterEach(() => cleanup());

describe('what the panel shows', () => {
  it.each([
    ['no session at all', {}, false, false, null],
    ['no data, full', {}, true, false, ['No monitoring data', "Monitoring is off for this host, or the host doesn't support it", 'Hide Panel']],
    ['no data, compact', {}, true, true, ['No monitoring data']],
    ['connecting, full', { connecting: true }, true, false, ['Connecting monitor...']],
    ['connecting, compact', { connecting: true }, true, true, ['Connecting...']],
    ['started, waiting, full', { connected: true }, true, false, ['Waiting for data...']],
    ['started, waiting, compact', { connected: true }, true, true, ['Loading...']],
    ['failed start with data, full', { data: true, error: 'TIMEOUT: 命令执行超时' }, true, false, ['Failed to start monitoring: TIMEOUT: The command timed out']],
    ['failed start with data, compact', { data: true, error: 'X: y' }, true, true, ['Monitor Error']],
  ])('%s', (_name, setup: { connecting?: boolean; connected?: boolean; data?: boolean; error?: string }, hasSsh, compact, texts) => {
    const { container } = mount({ compact, hasSshSession: hasSsh });
    act(() => {
      if (setup.connecting) ctx.select('s1');
      if (setup.connected) {
        ctx.select('s1');
        ctx.setStatus('connected');
      }
    });
    if (setup.data) feed();
    if (setup.error) act(() => ctx.setStatus('error', setup.error));
    if (!texts) return expect(container.textContent).toBe('');
    for (const text of texts) expect(screen.getByText(text, { exact: false })).toBeTruthy();
  });

  it('shows the compact row of CPU, memory, main disk and network', async () => {
    mount({ compact: true });
    feed();
    const row = await screen.findByTestId('monitor-compact');
    expect(row.textContent).toContain('50.0%');
    expect(row.textContent).toContain('50%');
    // The root disk at 90 %, above 85: red. Container mounts and tmpfs are hidden.
    expect(within(row).getByTitle('DISK').className).toContain('mon-red');
    expect(row.textContent).toContain('↓2M ↑1M');
  });

  it('keeps the last figures under the message of a monitor that stopped itself', async () => {
    mount();
    feed();
    act(() => {
      ctx.setStatus('disconnected');
      ctx.setNotice('s1', '监控已自动关闭：Dropbear 会话使用交互终端兼容模式');
    });
    expect((await screen.findByTestId('monitor-notice')).textContent).toBe('Monitoring turned off: Dropbear sessions run in interactive-terminal compatibility mode');
    expect(screen.getByTestId('cpu-total').textContent).toBe('50.0%');
  });

  it('draws each tab in English without a Chinese character', async () => {
    const { container } = mount();
    feed('0, Tesla T4, 35, 1024, 15360, 52, 30, 70.5');
    await screen.findByTestId('monitor-host');
    expect(screen.getByTestId('monitor-uptime').textContent).toBe('1d 1h');
    for (const tab of ['ALL', 'CPU', 'GPU', 'MEM', 'DISK', 'NET']) {
      fireEvent.click(screen.getByTestId(`monitor-tab-${tab}`));
      await screen.findByTestId(`monitor-body-${tab}`);
      expect(container.textContent).not.toMatch(/[\u4e00-\u9fff]/);
    }
    fireEvent.click(screen.getByTestId('monitor-tab-CPU'));
    expect(within(screen.getByTestId('cpu-cores')).getAllByText(/^#\d$/)).toHaveLength(2);
    expect(screen.getByText('Cores: 2')).toBeTruthy();
    // Temperature 65 °C: high.
    expect(screen.getByText('High Temp')).toBeTruthy();
    fireEvent.click(screen.getByTestId('monitor-tab-GPU'));
    expect(screen.getByTestId('gpu-card').textContent).toContain('Tesla T4');
    expect(screen.getByTestId('gpu-card').textContent).toContain('70.5 W');
    fireEvent.click(screen.getByTestId('monitor-tab-DISK'));
    expect(screen.getAllByTestId('disk-card')).toHaveLength(1);
  });

  it('tells of a host without a GPU', async () => {
    mount();
    feed();
    fireEvent.click(await screen.findByTestId('monitor-tab-GPU'));
    expect(screen.getByTestId('gpu-none').textContent).toContain('No monitorable GPU detected');
    expect(screen.getByText('sudo apt update && sudo apt install -y nvidia-driver-535')).toBeTruthy();
  });
});

describe('a later sample', () => {
  // The third sample: the root disk from 90 % to 95 % (950 of 1,000 GiB), an hour more uptime.
  const fuller = '/dev/sda1 1073741824000 1020054732800 53687091200 95% /\ntmpfs 100 1 99 1% /run\n/dev/sdb1 1073741824 1 1 0% /var/lib/docker';
  function feedFuller() {
    act(() => {
      const before = ctx.current().lastRawData!;
      const c = parseMonitorOutput(sample(120_000, fuller), new Date(), 6000);
      ctx.addSample('s1', buildMonitorView(c, before), c, 6000);
    });
  }

  it.each([
    ['ALL', 'card-disk', '90%', '95%'],
    ['ALL', 'monitor-host', 'Uptime: 1d 1h', 'Uptime: 1d 2h'],
    ['ALL', 'monitor-body-ALL', 'Disk Partitions/90%', 'Disk Partitions/95%'],
    ['DISK', 'disk-card', 'Used 900.0 GB', 'Used 950.0 GB'],
    ['DISK', 'disk-card', 'Free 100.0 GB', 'Free 50.0 GB'],
  ])('on the %s tab, %s goes from %s to %s', async (tab, testId, before, after) => {
    mount();
    feed();
    fireEvent.click(await screen.findByTestId(`monitor-tab-${tab}`));
    const text = () => screen.getByTestId(testId).textContent ?? '';
    const shows = (figure: string) => {
      const [head, value] = figure.includes('/') ? figure.split('/') : ['', figure];
      const at = text().indexOf(head);
      return at >= 0 && text().indexOf(value, at) >= 0;
    };
    expect(shows(before)).toBe(true);
    feedFuller();
    expect(shows(after)).toBe(true);
    expect(shows(before)).toBe(false);
  });

  it('leaves the fetched ports as they were', async () => {
    mount();
    feed();
    fireEvent.click(await screen.findByTestId('monitor-tab-NET'));
    await waitFor(() => expect(screen.getAllByTestId('listening-port')).toHaveLength(2));
    feedFuller();
    expect(screen.getAllByTestId('listening-port')).toHaveLength(2);
    expect(core.called('get_listening_ports')).toHaveLength(1);
  });
});

describe('the tools', () => {
  it('lists the top processes and kills one after the confirmation', async () => {
    const at: Record<string, number[]> = { list: [], kill: [] };
    const list = core.calls;
    mount();
    feed();
    fireEvent.click(await screen.findByTestId('monitor-tab-CPU'));
    await waitFor(() => expect(screen.getAllByTestId('process-row').map((r) => r.dataset.pid)).toEqual(['4321']));
    expect(core.called('get_top_cpu_processes').map((c) => c.args)).toEqual([{ sessionId: 's1', limit: 15 }]);
    core.handle('get_top_cpu_processes', () => (at.list.push(Date.now()), []));
    core.handle('kill_process', () => (at.kill.push(Date.now()), null));
    fireEvent.click(screen.getByTestId('process-kill'));
    const dialog = await screen.findByTestId('confirm-dialog');
    expect(dialog.textContent).toContain('Are you sure you want to terminate process PID 4321? This action cannot be undone.');
    fireEvent.click(within(dialog).getByText('Confirm Kill'));
    await waitFor(() => expect(at.list).toHaveLength(1), { timeout: 3000 });
    expect(list.filter((c) => c.cmd === 'kill_process').map((c) => c.args)).toEqual([{ sessionId: 's1', pid: 4321, force: false }]);
    // The list is fetched again half a second after the kill.
    expect(at.list[0] - at.kill[0]).toBeGreaterThanOrEqual(450);
  });

  it('fetches ports, counts and limits once per session', async () => {
    mount();
    feed();
    fireEvent.click(await screen.findByTestId('monitor-tab-NET'));
    await waitFor(() => expect(screen.getAllByTestId('listening-port')).toHaveLength(2));
    expect(screen.getAllByTestId('listening-port')[1].textContent).toContain('Unknown process');
    expect(screen.getByTestId('net-connections').textContent).toContain('40');
    expect(screen.getByTestId('net-handles').textContent).toContain('1,504 / 1049K');
    for (const cmd of ['get_listening_ports', 'get_network_stats', 'get_file_handle_limits']) expect(core.called(cmd)).toHaveLength(1);
    fireEvent.click(screen.getByTestId('ports-refresh'));
    await waitFor(() => expect(core.called('get_listening_ports')).toHaveLength(2));
  });

  it('scans for large files, warns of system files, cleans and scans again', async () => {
    mount();
    feed();
    fireEvent.click(await screen.findByTestId('monitor-tab-DISK'));
    expect(screen.getByText("Click 'Scan Large Files' button to start analysis")).toBeTruthy();
    fireEvent.click(screen.getByTestId('files-scan'));
    await waitFor(() => expect(screen.getAllByTestId('large-file')).toHaveLength(2));
    expect(core.called('scan_large_files')[0].args).toEqual({ sessionId: 's1', searchPaths: '/home /var /opt', minSizeMb: 100, topN: 20 });
    const swap = screen.getAllByTestId('large-file')[1];
    expect(swap.className).toContain('mon-protected');
    expect(within(swap).getByTitle('Swap file used for virtual memory, deletion may cause system crash')).toBeTruthy();
    fireEvent.click(within(swap).getByTestId('file-clean'));
    expect((await screen.findByTestId('clean-dialog')).textContent).toContain('System Critical File Warning');
    fireEvent.click(screen.getByTestId('clean-truncate'));
    await waitFor(() => expect(core.called('clean_file').map((c) => c.args)).toEqual([{ sessionId: 's1', filePath: '/swapfile', action: 'truncate' }]));
    await waitFor(() => expect(core.called('scan_large_files')).toHaveLength(2));
    // A failure shows its message, in English where the core's text is known.
    core.handle('scan_large_files', () => Promise.reject("扫描文件失败: sort: invalid option -- 'h'"));
    fireEvent.click(screen.getByTestId('files-scan'));
    expect((await screen.findByTestId('files-error')).textContent).toBe("Scan failed: sort: invalid option -- 'h'");
  });
});
