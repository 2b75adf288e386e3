// A serial tab opened from the connection dialog, on a pseudo-terminal pair that a fake
// sysfs tree presents as a USB adapter.
import { spawn, type ChildProcess } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, rmSync, symlinkSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test } from '@playwright/test';
import { startCore, type ServedCore } from './harness';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));

test.use({ locale: 'en-US', viewport: { width: 1280, height: 800 } });

let core: ServedCore;
let socat: ChildProcess;
const root = mkdtempSync(join(tmpdir(), 'marvolt-sysfs-'));
const port = join(root, 'dev', 'ttyUSB9');
const far = join(root, 'far');

test.beforeAll(async () => {
  mkdirSync(RESULTS, { recursive: true });
  const usb = join(root, 'sys/devices/pci0000:00/usb1/1-1');
  mkdirSync(join(usb, '1-1:1.0/ttyUSB9'), { recursive: true });
  writeFileSync(join(usb, 'idVendor'), '1a86\n');
  writeFileSync(join(usb, 'idProduct'), '7523\n');
  writeFileSync(join(usb, 'product'), 'Bench Adapter\n');
  mkdirSync(join(root, 'sys/class/tty/ttyUSB9'), { recursive: true });
  symlinkSync('../../../../sys/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB9', join(root, 'sys/class/tty/ttyUSB9/device'));
  mkdirSync(join(root, 'dev'));
  socat = spawn('socat', [`pty,raw,echo=0,link=${port}`, `pty,raw,echo=0,link=${far}`], { stdio: 'ignore' });
  await expect.poll(() => existsSync(port) && existsSync(far)).toBe(true);
  process.env.MARVOLT_SERIAL_ROOT = root;
  core = await startCore();
  delete process.env.MARVOLT_SERIAL_ROOT;
});
test.afterAll(async () => {
  await core?.stop();
  socat?.kill('SIGKILL');
  rmSync(root, { recursive: true, force: true });
});

test('the dialog lists the adapter and opens a serial tab that shows what the line sends', async ({ page }) => {
  await page.goto(core.url);
  await page.getByTestId('sidebar').getByRole('button', { name: 'Terminal', exact: true }).click();
  const card = page.getByTestId('remote-serial-card');
  await expect(card).toContainText('Remote/Serial Session');
  await page.screenshot({ path: `${RESULTS}terminal-empty-serial-card.png` });
  await card.getByRole('button', { name: 'Serial Port' }).click();
  const dialog = page.getByTestId('serial-connect-dialog');
  await expect(dialog.getByLabel('Serial Port')).toContainText(`${port} - Bench Adapter (USB)`);
  await dialog.getByLabel('Baud Rate').selectOption('9600');
  await page.screenshot({ path: `${RESULTS}serial-connect-dialog.png` });
  await dialog.getByRole('button', { name: 'Connect' }).click();
  await expect(page.getByTestId('terminal-tab')).toContainText(`Serial · ${port}`);

  const pane = page.locator('[data-testid="terminal-pane"][data-kind="Serial"]');
  const text = () => pane.evaluate((el) => (el as HTMLElement & { terminalText?: () => string }).terminalText?.() ?? '');
  await expect.poll(text).toContain(`[Connected to ${port} @ 9600 baud]`);
  await pane.getByTestId('serial-toolbar').getByTitle(/^Timestamp: OFF/).click();
  const fd = openSync(far, 'w');
  writeSync(fd, 'ready\n');
  closeSync(fd);
  await expect.poll(text).toMatch(/\[\d\d:\d\d:\d\d\.\d{3}\] ready/);
  await page.screenshot({ path: `${RESULTS}serial-tab-timestamps.png` });

  // GBK from the far end shows once the toolbar's encoding is GBK, and the saved workspace
  // keeps the choice.
  await pane.getByTestId('serial-toolbar').getByLabel('Character Encoding').selectOption('GBK');
  const gbk = openSync(far, 'w');
  writeSync(gbk, Buffer.from([0xd6, 0xd0, 0xce, 0xc4, 0x0a]));
  closeSync(gbk);
  await expect.poll(text).toContain('中文');
  const savedEncodings = () =>
    page.evaluate(() => Object.values(JSON.parse(localStorage.getItem('marvolt_terminal_state_v1') ?? '{}').sessions ?? {}).map((s) => (s as { encoding?: string }).encoding));
  await expect.poll(savedEncodings).toEqual(['GBK']);
});
