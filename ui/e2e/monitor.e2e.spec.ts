// The system monitor panel in Chromium against the real core and Debian's sshd on loopback
// (the login user is this machine's, so the host is this machine): figures that match what
// the machine says within two samples, every tab, a process killed from the list, a listener
// found, a large file found and emptied, and the diagnostics of an SSH and a serial
// connection exported to files that hold their reports as the core gives them.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Browser, type Page } from '@playwright/test';
import { invoke } from './fixtures';
import { startCore, type ServedCore } from './harness';
import { openHostTab, seedHost, startRig, type LoopbackRig } from './session';
import { freePort } from './sshd';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));
const TABS = ['ALL', 'CPU', 'GPU', 'MEM', 'DISK', 'NET'] as const;

test.use({ locale: 'en-US', viewport: { width: 1280, height: 860 } });
test.describe.configure({ mode: 'serial' });

let rig: LoopbackRig;
let page: Page;
let hostId = '';
const children: ChildProcess[] = [];
const folders: string[] = [];

test.beforeAll(async ({ browser }) => {
  mkdirSync(RESULTS, { recursive: true });
  rig = await startRig(browser);
  page = rig.page;
});
test.afterAll(async () => {
  for (const c of children) c.kill('SIGKILL');
  for (const f of folders) rmSync(f, { recursive: true, force: true });
  await rig?.stop();
});

const monitor = (p: Page = page) => p.getByTestId('system-monitor');
const sessionId = (p: Page = page) => p.locator('[data-testid="tab-body"]:not([hidden]) [data-testid="terminal-pane"][data-kind="Ssh"]').first().getAttribute('data-session-id');

async function openMonitored(p: Page, trustKey: boolean): Promise<void> {
  await openHostTab(p, hostId, { trustKey });
  await expect(p.getByTestId('progress-overlay')).toBeHidden({ timeout: 30_000 });
  await expect(monitor(p)).toHaveAttribute('data-state', 'data', { timeout: 20_000 });
}

async function tab(p: Page, id: (typeof TABS)[number]) {
  await p.getByTestId(`monitor-tab-${id}`).click();
  await expect(p.getByTestId(`monitor-body-${id}`)).toBeVisible();
}

test('figures match the host within two samples, on every tab', async () => {
  await page.goto(rig.core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  hostId = await seedHost(page, rig.sshd);
  const opened = Date.now();
  await openMonitored(page, true);
  // The compact row over the file manager, with figures.
  const compact = page.getByTestId('monitor-compact');
  await expect(compact).toContainText('%');
  console.log(`[monitor] first figures ${Date.now() - opened} ms after the tab opened`);
  await page.screenshot({ path: `${RESULTS}monitor-compact.png` });

  await page.getByTestId('monitor-toggle').click();
  await expect(page.getByTestId('file-manager-strip')).toBeVisible();
  const cores = Number(execFileSync('nproc', [], { encoding: 'utf8' }).trim());
  const memTotalGiB = Number(/^MemTotal:\s+(\d+)/m.exec(readFileSync('/proc/meminfo', 'utf8'))![1]) / 1024 / 1024;
  await expect(page.getByTestId('monitor-host')).toContainText('loop');
  await expect(page.getByTestId('card-mem')).toContainText(`/ ${(Math.round(memTotalGiB * 100) / 100).toFixed(1)} GB`);
  // A second sample gives a real usage: the CPU history holds two points or more.
  await expect.poll(() => page.getByTestId('chart-cpu-trend').getAttribute('data-points'), { timeout: 15_000 }).not.toMatch(/^[01]$/);
  for (const id of TABS) {
    await tab(page, id);
    if (id === 'CPU') {
      await expect(page.getByText(`Cores: ${cores}`)).toBeVisible();
      await expect(page.getByTestId('cpu-cores').locator('.mon-core')).toHaveCount(cores);
    }
    if (id === 'GPU') await expect(page.getByTestId('gpu-none')).toBeVisible();
    if (id === 'DISK') await expect(page.getByTestId('disk-card').filter({ hasText: '/' }).first()).toBeVisible();
    await page.screenshot({ path: `${RESULTS}monitor-${id.toLowerCase()}-en-US-dark.png` });
  }
  expect(await monitor().innerText()).not.toMatch(/[\u4e00-\u9fff]/);
});

test('a busy process is listed and killed from the CPU tab', async () => {
  // A CPU-bound loop that calls itself "sleep": first in the list by CPU.
  const busy = spawn('perl', ['-e', '$0 = "sleep 300"; 1 while 1'], { stdio: 'ignore' });
  children.push(busy);
  const ended = new Promise<NodeJS.Signals | null>((resolve) => busy.on('exit', (_code, signal) => resolve(signal)));
  await tab(page, 'CPU');
  const row = page.locator(`[data-testid="process-row"][data-pid="${busy.pid}"]`);
  await expect
    .poll(
      async () => {
        await page.getByTestId('process-refresh').click();
        return row.count();
      },
      { timeout: 20_000 },
    )
    .toBe(1);
  await expect(row).toContainText('sleep');
  await row.getByTestId('process-kill').click();
  await expect(page.getByTestId('confirm-dialog')).toContainText(`PID ${busy.pid}`);
  await page.screenshot({ path: `${RESULTS}monitor-kill-confirm.png` });
  await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Confirm Kill' }).click();
  expect(await ended).toBe('SIGTERM');
  await expect(row).toHaveCount(0, { timeout: 10_000 });
});

// The port tool lists the lowest 100 listening ports; on a machine that serves many, a port
// from the ephemeral range may be past them. A free privileged port (the tests run as root, as
// `ss -p` needs) sorts first; without the right to bind one, an ephemeral port.
async function lowFreePort(): Promise<number> {
  for (let port = 700; port < 1024; port++) {
    const bound = await new Promise<boolean>((resolve) => {
      const server = createServer();
      server.once('error', () => resolve(false));
      server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
    });
    if (bound) return port;
  }
  return freePort();
}

test('a socat listener shows in the NET tab with its process', async () => {
  const port = await lowFreePort();
  const socat = spawn('socat', [`TCP-LISTEN:${port},bind=127.0.0.1,reuseaddr,fork`, 'SYSTEM:true'], { stdio: 'ignore' });
  children.push(socat);
  await expect.poll(() => execFileSync('ss', ['-ltn'], { encoding: 'utf8' }).includes(`127.0.0.1:${port} `)).toBe(true);
  await tab(page, 'NET');
  const row = page.locator(`[data-testid="listening-port"][data-port="${port}"]`);
  await page.getByTestId('ports-refresh').click();
  await expect(row).toContainText('socat', { timeout: 20_000 });
  await expect(page.getByTestId('net-connections')).not.toContainText('-');
  await page.screenshot({ path: `${RESULTS}monitor-net-ports.png` });
});

test('a large file is found and emptied from the DISK tab', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'marvolt-e2e-large-'));
  folders.push(dir);
  const file = join(dir, "it's big.bin");
  execFileSync('fallocate', ['-l', '3M', file]);
  await tab(page, 'DISK');
  await page.getByTestId('files-paths').fill(dir);
  await page.getByTestId('files-min').fill('1');
  await page.getByTestId('files-scan').click();
  const row = page.locator('[data-testid="large-file"]').filter({ hasText: "it's big.bin" });
  await expect(row).toContainText('3.0M', { timeout: 30_000 });
  await page.screenshot({ path: `${RESULTS}monitor-large-files.png` });
  await row.getByTestId('file-clean').click();
  await expect(page.getByTestId('clean-dialog')).toBeVisible();
  await page.screenshot({ path: `${RESULTS}monitor-clean-dialog.png` });
  await page.getByTestId('clean-truncate').click();
  await expect.poll(() => statSync(file).size).toBe(0);
  await expect(page.getByText('No large files found')).toBeVisible({ timeout: 30_000 });
});

test('the host list shows a pinged host online, and one whose address is refused offline', async ({ browser }) => {
  // Only loopback is ever pinged: an address that reads as an option is answered offline
  // without a process.
  const unreachable = await invoke<{ id: string }>(page, 'create_host', {
    input: { name: 'nowhere', protocol: 'SSH', ip: '-c9', port: 22, username: 'u', authMethod: 'PASSWORD', password: '', group: '', tags: [], osType: 'linux' },
  });
  // A page that starts pings every host.
  const p = await browser.newPage({ locale: 'en-US' });
  try {
    await p.goto(rig.core.url);
    await p.getByTestId('sidebar').getByRole('button', { name: 'Hosts', exact: true }).click();
    const dot = (name: string) => p.locator(`[data-host-name="${name}"] .status-dot`).first();
    await expect(dot('loop')).toHaveClass(/online/, { timeout: 20_000 });
    await expect(dot('nowhere')).toHaveClass(/offline/, { timeout: 20_000 });
    await p.screenshot({ path: `${RESULTS}monitor-host-list-ping.png` });
  } finally {
    await p.close();
    await invoke(page, 'delete_host', { id: unreachable.id });
  }
});

async function screenshots(browser: Browser, lang: 'en-US' | 'zh-CN', theme: string, shade: string) {
  const p = await browser.newPage({ locale: lang, viewport: { width: 1280, height: 860 } });
  try {
    await p.addInitScript(
      ([l, th]) => {
        window.localStorage.setItem('lang', l);
        window.localStorage.setItem('kestro_terminal_theme', th);
      },
      [lang, theme] as const,
    );
    await p.goto(rig.core.url);
    await expect(p.getByTestId('desktop-app')).toBeVisible();
    await openMonitored(p, false);
    await p.getByTestId('monitor-toggle').click();
    for (const id of TABS) {
      await tab(p, id);
      await p.screenshot({ path: `${RESULTS}monitor-${id.toLowerCase()}-${lang}-${shade}.png` });
    }
    if (lang === 'en-US') expect(await monitor(p).innerText()).not.toMatch(/[\u4e00-\u9fff]/);
    else await expect(p.getByTestId('monitor-tab-MEM')).toHaveText('内存');
  } finally {
    await p.close();
  }
}

for (const [lang, theme, shade] of [
  ['en-US', 'catppuccin-latte', 'light'],
  ['zh-CN', 'tokyo-night', 'dark'],
  ['zh-CN', 'catppuccin-latte', 'light'],
] as const) {
  test(`every tab in ${lang}, ${shade}`, async ({ browser }) => screenshots(browser, lang, theme, shade));
}

test("an SSH tab's diagnostics export holds its report as the core gives it", async () => {
  const id = await sessionId();
  expect(id).toBeTruthy();
  for (const pid of rig.sshd.connectionPids()) process.kill(pid, 'SIGKILL');
  const overlay = page.locator('[data-testid="tab-body"]:not([hidden])').getByTestId('disconnected-overlay').first();
  await expect(overlay).toBeVisible({ timeout: 30_000 });
  // The monitor notices the session is gone and keeps its last figures.
  await expect(page.getByTestId('monitor-notice')).toContainText('SSH session disconnected', { timeout: 20_000 });
  await page.screenshot({ path: `${RESULTS}monitor-disconnected.png` });
  const download = page.waitForEvent('download');
  await overlay.getByTestId('export-diagnostics').click();
  const file = await download;
  expect(file.suggestedFilename()).toMatch(/^calvex_ssh_diagnostic_127\.0\.0\.1_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.json$/);
  const text = readFileSync((await file.path())!, 'utf8');
  const exported = JSON.parse(text);
  expect(Object.keys(exported)).toEqual(['exportedAt', 'app', 'note', 'report']);
  expect(exported.app).toBe('Marvolt');
  const report = await invoke(page, 'ssh_diagnostic_report', { id });
  expect(JSON.stringify(exported.report)).toBe(JSON.stringify(report));
  expect(text).not.toContain(rig.sshd.password());
  await expect(page.getByText('SSH diagnostics exported')).toBeVisible();
});

test("a serial tab's diagnostics export holds the port's closing", async ({ browser }) => {
  // A fake sysfs tree presents one end of a pseudo-terminal pair as a USB adapter.
  const root = mkdtempSync(join(tmpdir(), 'marvolt-monitor-sysfs-'));
  folders.push(root);
  const port = join(root, 'dev', 'ttyUSB7');
  const far = join(root, 'far');
  const usb = join(root, 'sys/devices/pci0000:00/usb1/1-1');
  mkdirSync(join(usb, '1-1:1.0/ttyUSB7'), { recursive: true });
  writeFileSync(join(usb, 'idVendor'), '1a86\n');
  writeFileSync(join(usb, 'idProduct'), '7523\n');
  mkdirSync(join(root, 'sys/class/tty/ttyUSB7'), { recursive: true });
  symlinkSync('../../../../sys/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB7', join(root, 'sys/class/tty/ttyUSB7/device'));
  mkdirSync(join(root, 'dev'));
  const socat = spawn('socat', [`pty,raw,echo=0,link=${port}`, `pty,raw,echo=0,link=${far}`], { stdio: 'ignore' });
  children.push(socat);
  await expect.poll(() => existsSync(port) && existsSync(far)).toBe(true);
  process.env.MARVOLT_SERIAL_ROOT = root;
  let core: ServedCore | undefined;
  try {
    core = await startCore();
  } finally {
    delete process.env.MARVOLT_SERIAL_ROOT;
  }
  const p = await browser.newPage({ locale: 'en-US' });
  try {
    await p.goto(core.url);
    await p.getByTestId('sidebar').getByRole('button', { name: 'Terminal', exact: true }).click();
    await p.getByTestId('remote-serial-card').getByRole('button', { name: 'Serial Port' }).click();
    const dialog = p.getByTestId('serial-connect-dialog');
    await expect(dialog.getByLabel('Serial Port')).toContainText(port);
    await dialog.getByRole('button', { name: 'Connect' }).click();
    const pane = p.locator('[data-testid="terminal-pane"][data-kind="Serial"]');
    const text = () => pane.evaluate((el) => (el as HTMLElement & { terminalText?: () => string }).terminalText?.() ?? '');
    await expect.poll(text).toContain(`[Connected to ${port}`);
    const id = await pane.getAttribute('data-session-id');
    socat.kill('SIGKILL');
    const overlay = pane.getByTestId('disconnected-overlay');
    await expect(overlay).toBeVisible({ timeout: 30_000 });
    const download = p.waitForEvent('download');
    await overlay.getByTestId('export-diagnostics').click();
    const file = await download;
    expect(file.suggestedFilename()).toMatch(/^calvex_serial_diagnostic_.*ttyUSB7_\d{4}-/);
    const exported = JSON.parse(readFileSync((await file.path())!, 'utf8'));
    expect(exported.report.protocol).toBe('serial');
    expect(exported.report.id).toBe(id);
    expect(exported.report.events.map((e: { message: string }) => e.message)).toContain('serial port closed');
    expect(exported.report.outcome).toBe('disconnected');
    expect(JSON.stringify(exported.report)).toBe(JSON.stringify(await invoke(p, 'connection_diagnostic_report', { id })));
    await expect(p.getByText('Diagnostics exported')).toBeVisible();
    await p.screenshot({ path: `${RESULTS}monitor-serial-export.png` });
  } finally {
    await p.close();
    await core.stop();
  }
});
