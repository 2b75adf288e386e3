// Command lines and links that open connections, against the real core and Debian's sshd on
// loopback: a second launch `marvolt connect --name web1`, `gio open ssh://...` through the
// registered desktop entry (asked first; No opens nothing, Yes opens once), a link naming a
// password file reads nothing, a launch the page cannot open ends with 1 and the page's reason
// on its standard error, the switched-off bridge ignores launches, and the algorithm
// presets reach the session request.
//
// The native SSH sessions are not part of this build yet: the tests check what the page
// sends (`session_create` and its arguments) and shows, not the shell on the server.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from '@playwright/test';
import { BridgeRecorder, invoke as coreInvoke, screenshotSettled } from './fixtures';
import { coreEnvironment, startCore, type ServedCore } from './harness';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));
const SSHD = fileURLToPath(new URL('../../tests/fixtures/sshd/', import.meta.url));

test.describe.configure({ mode: 'serial' });
test.use({ locale: 'zh-CN' });

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const port = (server.address() as { port: number }).port;
      server.close(() => resolve(port));
    });
  });
}

interface Sshd {
  dir: string;
  port: number;
  user: string;
  password: string;
  stop(): void;
}

async function startSshd(options: string[] = []): Promise<Sshd> {
  const dir = mkdtempSync(join(tmpdir(), 'marvolt-e2e-sshd-'));
  const port = await freePort();
  execFileSync(join(SSHD, 'start-sshd'), [dir, String(port), ...options], { stdio: ['ignore', 'ignore', 'inherit'] });
  return {
    dir,
    port,
    user: execFileSync('id', ['-un']).toString().trim(),
    password: readFileSync(join(dir, 'password'), 'utf8'),
    stop: () => {
      spawnSync(join(SSHD, 'stop'), [dir]);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

const invoke = coreInvoke;

/** A later launch of the program with the first one's folders; it hands over and ends with `status`. */
function laterLaunch(core: ServedCore, args: string[], status = 0) {
  const result = spawnSync(process.env.MARVOLT_BIN!, args, { env: coreEnvironment(core.home), timeout: 60_000 });
  expect(result.status, result.stderr?.toString()).toBe(status);
  return result.stderr.toString();
}

/** `gio open` of a link, as a browser or another program would hand it to the desktop. */
function gioOpen(core: ServedCore, link: string) {
  const result = spawnSync('gio', ['open', link], { env: coreEnvironment(core.home), timeout: 60_000 });
  expect(result.status, result.stderr?.toString()).toBe(0);
}

type SessionArgs = { host: string; port: number; username: string; sshAlgorithmsJson: string | null; password: string | null };

function sessionCreates(bridge: BridgeRecorder): SessionArgs[] {
  return bridge.invokes('session_create').map((f) => f.message.args as SessionArgs);
}

let core: ServedCore;
let sshd: Sshd;

/**
 * The link handler the window registers (the serve back-end registers none: it has no window
 * to open links in), written into the throw-away home, so that `gio open` hands links to a
 * later launch of the program as the desktop would.
 */
function registerLinkHandler(home: string) {
  const apps = join(home, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  const schemes = ['marvolt', 'ssh', 'telnet'];
  writeFileSync(join(apps, 'marvolt.desktop'), ['[Desktop Entry]', 'Type=Application', 'Name=Marvolt',
    `Exec="${process.env.MARVOLT_BIN}" %u`, `MimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join('')}`, ''].join('\n'));
  writeFileSync(join(home, 'config', 'mimeapps.list'),
    ['[Default Applications]', ...schemes.map((s) => `x-scheme-handler/${s}=marvolt.desktop`), ''].join('\n'));
}

test.beforeAll(async () => {
  mkdirSync(RESULTS, { recursive: true });
  sshd = await startSshd();
  core = await startCore({ prepareHome: registerLinkHandler });
});
test.afterAll(async () => {
  await core?.stop();
  sshd?.stop();
});

test('a second launch connects by name; a link asks first and opens once; links read no secrets', async ({ page }) => {
  test.setTimeout(180_000);
  const bridge = new BridgeRecorder(page);
  await page.goto(core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  const web1 = (await invoke(page, 'create_host', {
    input: { name: 'web1', protocol: 'SSH', ip: '127.0.0.1', port: sshd.port, username: sshd.user, authMethod: 'PASSWORD', password: sshd.password, group: '', tags: [], osType: 'linux' },
  })) as { id: string };
  await page.reload();
  await expect(page.getByTestId('desktop-app')).toBeVisible();

  // marvolt connect --name web1: the saved host opens in a terminal tab.
  laterLaunch(core, ['connect', '--name', 'web1']);
  await expect(page.locator('.desktop-app')).toHaveAttribute('data-screen', 'TERMINAL');
  await expect.poll(() => sessionCreates(bridge).length).toBe(1);
  expect(sessionCreates(bridge)[0]).toMatchObject({ host: '127.0.0.1', port: sshd.port, username: sshd.user });
  expect(bridge.invokes('session_create')[0].message.args).toMatchObject({ hostId: web1.id });

  // A host the page cannot find: the launching shell gets the reason the toast shows, and 1.
  const refused = laterLaunch(core, ['connect', '--name', 'nosuch', '--target-mode', 'saved'], 1);
  expect(refused).toBe('marvolt: CLI: 未找到匹配的已保存主机\n');
  await expect(page.getByText('CLI: 未找到匹配的已保存主机')).toBeVisible();
  // A link the page cannot read, handed over as a later launch.
  expect(laterLaunch(core, ['marvolt://connect?port=abc'], 1)).toMatch(/^marvolt: CLI: .+\n$/);
  expect(sessionCreates(bridge)).toHaveLength(1);

  // A link through the desktop: the dialog names the target; No opens nothing.
  const link = `ssh://${sshd.user}@127.0.0.1:${sshd.port}`;
  gioOpen(core, link);
  const dialog = page.getByTestId('cli-link-dialog');
  await expect(dialog).toBeVisible({ timeout: 30_000 });
  await expect(page.getByTestId('cli-link-url')).toHaveText(link);
  await expect(dialog).toContainText(`地址127.0.0.1`);
  await expect(dialog).toContainText(`端口${sshd.port}`);
  await expect(dialog).toContainText(`用户${sshd.user}`);
  await screenshotSettled(page, `${RESULTS}link-dialog-zh.png`);
  await page.getByTestId('cli-link-no').click();
  await expect(dialog).toHaveCount(0);
  await page.waitForTimeout(500);
  expect(sessionCreates(bridge)).toHaveLength(1);

  // The same link again (after the repeat window): Yes opens exactly one connection, though
  // the launch also arrived as a launch.
  await page.waitForTimeout(1600);
  gioOpen(core, link);
  await expect(dialog).toBeVisible({ timeout: 30_000 });
  await page.getByTestId('cli-link-yes').click();
  await expect.poll(() => sessionCreates(bridge).length).toBe(2);
  expect(sessionCreates(bridge)[1]).toMatchObject({ host: '127.0.0.1', port: sshd.port, username: sshd.user, password: null });
  await page.waitForTimeout(2000);
  expect(sessionCreates(bridge)).toHaveLength(2);
  await expect(dialog).toHaveCount(0);

  // A link naming a password file and a variable: connects without reading either.
  gioOpen(core, `marvolt://connect?ip=127.0.0.1&port=${sshd.port}&user=${sshd.user}&auth-method=PASSWORD&password-file=/etc/shadow&password-env=HOME&direct=1`);
  await expect(dialog).toBeVisible({ timeout: 30_000 });
  await page.getByTestId('cli-link-yes').click();
  await expect.poll(() => sessionCreates(bridge).length).toBe(3);
  expect(bridge.invokes('read_text_file')).toEqual([]);
  expect(bridge.invokes('get_env_var').filter((f) => (f.message.args as { name?: string }).name === 'HOME')).toEqual([]);
  expect(sessionCreates(bridge)[2]).toMatchObject({ password: null });
});

/** A new page life offers the program's current link once more; it is declined here. */
async function declineCurrentLink(page: Page) {
  const dialog = page.getByTestId('cli-link-dialog');
  await expect(dialog).toBeVisible();
  await expect(page.getByTestId('cli-link-url')).toHaveText(/^marvolt:\/\/connect\?/);
  await page.getByTestId('cli-link-no').click();
  await expect(dialog).toHaveCount(0);
}

test('with the bridge switched off a later launch opens nothing', async ({ page }) => {
  test.setTimeout(120_000);
  const bridge = new BridgeRecorder(page);
  await page.goto(core.url);
  await declineCurrentLink(page);
  await page.getByTestId('sidebar').getByRole('button', { name: '设置' }).click();
  await page.locator('button.settings-tab[data-tab="TERMINAL"]').click();
  await page.locator('button.settings-section[data-section="recording"]').click();
  await page.getByTestId('cli-enabled').click();
  await expect(page.getByTestId('cli-enabled')).toHaveAttribute('aria-checked', 'false');
  laterLaunch(core, ['connect', '--name', 'web1']);
  await page.waitForTimeout(2500);
  expect(sessionCreates(bridge)).toEqual([]);
  await expect(page.locator('.desktop-app')).toHaveAttribute('data-screen', 'SETTINGS');
  // Switching it on again replays nothing of what arrived meanwhile.
  await page.getByTestId('cli-enabled').click();
  await page.waitForTimeout(1500);
  expect(sessionCreates(bridge)).toEqual([]);
});

test('the strict and the old-switch presets reach the session request', async ({ page }) => {
  test.setTimeout(180_000);
  // A server that offers only ssh-rsa host keys, CBC ciphers and SHA-1 key exchange and MACs.
  const legacy = await startSshd([
    '-o', 'HostKeyAlgorithms=ssh-rsa',
    '-o', 'Ciphers=aes128-cbc,3des-cbc',
    '-o', 'KexAlgorithms=diffie-hellman-group14-sha1',
    '-o', 'MACs=hmac-sha1',
  ]);
  try {
    const bridge = new BridgeRecorder(page);
    await page.goto(core.url);
    const host = (await invoke(page, 'create_host', {
      input: { name: 'old-switch', protocol: 'SSH', ip: '127.0.0.1', port: legacy.port, username: legacy.user, authMethod: 'PASSWORD', password: legacy.password, group: '', tags: [], osType: 'linux' },
    })) as { id: string };
    await page.reload();
    await declineCurrentLink(page);
    const preset = async (scenario: string) => {
      await page.getByTestId('sidebar').getByRole('button', { name: '设置' }).click();
      await page.locator('button.settings-tab[data-tab="TERMINAL"]').click();
      await page.locator('button.settings-section[data-section="ssh"]').click();
      await page.locator(`[data-scenario="${scenario}"]`).click();
      await page.evaluate((id) => window.dispatchEvent(new CustomEvent('open-terminal-with-host', { detail: { hostId: id } })), host.id);
      await expect(page.locator('.desktop-app')).toHaveAttribute('data-screen', 'TERMINAL');
    };
    await preset('strict');
    await expect.poll(() => sessionCreates(bridge).length).toBe(1);
    const strict = JSON.parse(sessionCreates(bridge)[0].sshAlgorithmsJson!);
    expect(strict.mode).toBe('modern');
    expect(strict.hostKeys).not.toContain('ssh-rsa');
    expect(strict.ciphers.some((c: string) => c.endsWith('-cbc'))).toBe(false);

    await preset('legacy-switch');
    await expect.poll(() => sessionCreates(bridge).length).toBe(2);
    const old = JSON.parse(sessionCreates(bridge)[1].sshAlgorithmsJson!);
    expect(old.mode).toBe('custom');
    expect(old.hostKeys).toContain('ssh-rsa');
    expect(old.ciphers).toContain('aes128-cbc');
    expect(old.kex).toContain('diffie-hellman-group14-sha1');
    expect(old.macs).toContain('hmac-sha1');
    expect(sessionCreates(bridge)[1]).toMatchObject({ host: '127.0.0.1', port: legacy.port });
  } finally {
    legacy.stop();
  }
});
