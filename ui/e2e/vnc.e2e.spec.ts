// VNC tabs on Debian's Xvnc (tigervnc), a throw-away display with a password made by
// vncpasswd, reached through the program's local WebSocket proxy from `marvolt --serve`; and
// the RDP connect dialog with its launch options, in both languages and a dark and a light theme.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from '@playwright/test';
import { invoke, SCREENSHOT_LOOKS } from './fixtures';
import { startCore, type ServedCore } from './harness';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));
const PASSWORD = 'vnc-pw-38';

test.use({ locale: 'en-US', viewport: { width: 1280, height: 800 } });

async function freePort(): Promise<number> {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

let core: ServedCore;
let xvnc: ChildProcess;
let xterm: ChildProcess | undefined;
let vncPort = 0;
// Made in beforeAll: the runner also loads this file to list the tests, and a folder made at
// load time there would never be removed.
let root = '';
const display = `:${40 + Math.floor(Math.random() * 400)}`;

test.beforeAll(async () => {
  mkdirSync(RESULTS, { recursive: true });
  root = mkdtempSync(join(tmpdir(), 'marvolt-vnc-'));
  const passwd = join(root, 'passwd');
  writeFileSync(passwd, execFileSync('vncpasswd', ['-f'], { input: `${PASSWORD}\n${PASSWORD}\n` }));
  vncPort = await freePort();
  xvnc = spawn('Xvnc', [display, '-rfbport', String(vncPort), '-localhost', '-interface', '127.0.0.1', '-SecurityTypes', 'VncAuth', '-PasswordFile', passwd, '-geometry', '1024x700', '-depth', '24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  await expect
    .poll(() => {
      try {
        execFileSync('xdpyinfo', ['-display', display], { stdio: 'ignore' });
        return true;
      } catch {
        return false;
      }
    }, { timeout: 20_000 })
    .toBe(true);
  xterm = spawn('xterm', ['-display', display, '-geometry', '80x20+40+40', '-bg', '#203040', '-fg', 'white', '-e', `cat > ${join(root, 'typed')}`], { stdio: 'ignore' });
  core = await startCore();
});

test.afterAll(async () => {
  await core?.stop();
  xterm?.kill('SIGKILL');
  xvnc?.kill('SIGKILL');
  if (root) rmSync(root, { recursive: true, force: true });
});

async function openVncHost(page: Page, password: string): Promise<string> {
  // The page keeps the serve token once it has started; the helper's socket needs it.
  await expect(page.getByTestId('sidebar')).toBeVisible({ timeout: 30_000 });
  const host = await invoke<{ id: string }>(page, 'create_host', {
    input: { name: 'lab desktop', protocol: 'VNC', ip: '127.0.0.1', port: vncPort, username: '', authMethod: 'PASSWORD', password, group: '', tags: [], osType: 'linux' },
  });
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('calvex:refresh-hosts')));
  await page.waitForTimeout(300);
  await page.getByTestId('sidebar').getByRole('button', { name: /^(Terminal|终端)$/ }).click();
  await page.evaluate((id) => window.dispatchEvent(new CustomEvent('open-terminal-with-host', { detail: { hostId: id } })), host.id);
  return host.id;
}

test('a VNC tab shows the desktop, types into it, and a closed tab leaves no listener', async ({ page }) => {
  await page.goto(core.url);
  await openVncHost(page, PASSWORD);
  const viewer = page.getByTestId('vnc-viewer');
  await expect(viewer).toHaveAttribute('data-status', 'connected', { timeout: 30_000 });
  await expect(viewer.locator('canvas')).toBeVisible();
  await page.waitForTimeout(500);
  await page.screenshot({ path: `${RESULTS}vnc-connected.png` });

  const canvas = viewer.locator('canvas');
  await canvas.click({ position: { x: 200, y: 120 } });
  await page.keyboard.type('hello38');
  await page.keyboard.press('Enter');
  await expect.poll(() => {
    try {
      return readFileSync(join(root, 'typed'), 'utf8');
    } catch {
      return '';
    }
  }, { timeout: 15_000 }).toContain('hello38');

  const sessions = await invoke<Array<{ localPort: number; vncTarget: string; websocketUrl: string }>>(page, 'vnc_session_list');
  expect(sessions.length).toBe(1);
  expect(sessions[0].vncTarget).toBe('(hidden)');
  const port = sessions[0].localPort;
  await page.getByTestId('vnc-viewer').getByTitle('Close panel').click();
  await expect.poll(async () => (await invoke<unknown[]>(page, 'vnc_session_list')).length).toBe(0);
  const refused = await new Promise<boolean>((resolve) => {
    const s = connect(port, '127.0.0.1');
    s.on('connect', () => (s.destroy(), resolve(false)));
    s.on('error', () => resolve(true));
  });
  expect(refused).toBe(true);
});

test('a wrong password ends in the error overlay, and the export has no password', async ({ page }) => {
  await page.goto(core.url);
  await openVncHost(page, 'not-the-password');
  const viewer = page.getByTestId('vnc-viewer');
  await expect(viewer).toHaveAttribute('data-status', 'error', { timeout: 30_000 });
  await expect(page.getByTestId('vnc-ended')).toContainText('VNC connection failed');
  await page.screenshot({ path: `${RESULTS}vnc-wrong-password.png` });
  const download = page.waitForEvent('download');
  await page.getByTestId('vnc-ended').getByRole('button', { name: 'Export Diagnostics' }).click();
  const file = await (await download).path();
  const text = readFileSync(file!, 'utf8');
  expect(text).toContain('"outcome": "failed"');
  expect(text).not.toContain('not-the-password');
  expect(text).not.toContain('token=');
});

for (const [lang, theme, shade] of SCREENSHOT_LOOKS) {
  test(`screenshots of the VNC tab and the RDP dialog: ${lang} ${shade}`, async ({ browser }) => {
    const p = await browser.newPage({ locale: lang, viewport: { width: 1280, height: 800 } });
    try {
      await p.addInitScript(([l, th]) => {
        window.localStorage.setItem('lang', l);
        window.localStorage.setItem('kestro_terminal_theme', th);
      }, [lang, theme] as const);
      await p.goto(core.url);
      await openVncHost(p, PASSWORD);
      const viewer = p.getByTestId('vnc-viewer');
      await expect(viewer).toHaveAttribute('data-status', 'connected', { timeout: 30_000 });
      await p.screenshot({ path: `${RESULTS}vnc-${lang}-${shade}.png` });
      await viewer.getByTitle(lang === 'en-US' ? 'Close panel' : '关闭面板').click();

      await invoke(p, 'create_host', {
        input: { name: `rdp ${lang} ${shade}`, protocol: 'RDP', ip: '127.0.0.1', port: 3389, username: 'administrator', authMethod: 'PASSWORD', password: '', group: '', tags: [], osType: 'windows' },
      });
      await p.getByTestId('sidebar').getByRole('button', { name: /^(Hosts|主机)$/ }).click();
      await p.evaluate(() => window.dispatchEvent(new CustomEvent('calvex:refresh-hosts')));
      const card = p.locator('[data-testid="host-card"]').filter({ hasText: `rdp ${lang} ${shade}` });
      const row = p.locator('[data-testid="host-row"]').filter({ hasText: `rdp ${lang} ${shade}` });
      await expect(card.or(row).first()).toBeVisible({ timeout: 20_000 });
      if (await card.count()) await card.getByRole('button', { name: /Quick Connect|快速连接/ }).click();
      else await row.dblclick();
      const dialog = p.getByTestId('rdp-dialog');
      await expect(dialog.getByTestId('rdp-client')).toContainText('xfreerdp (linux)', { timeout: 20_000 });
      await dialog.getByTestId('rdp-options-toggle').click();
      await expect(dialog.getByTestId('rdp-launch-options')).toBeVisible();
      await p.screenshot({ path: `${RESULTS}rdp-dialog-${lang}-${shade}.png` });
      if (lang === 'en-US') expect(await dialog.innerText()).not.toMatch(/[\u4e00-\u9fff]/);
    } finally {
      await p.close();
    }
  });
}
