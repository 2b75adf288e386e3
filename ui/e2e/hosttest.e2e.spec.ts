// The host form's connection test against a real sshd on loopback (throw-away configuration):
// the first test meets a server key nobody trusts yet, so it is refused before any credential
// is sent and the host-key dialog asks; trusting it runs the test again, which logs in. The
// log texts are checked in order, and sshd's own log shows it never saw a login attempt
// before the key was trusted.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from '@playwright/test';
import { startCore, type ServedCore } from './harness';
import { Sshd } from './sshd';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));

test.use({ locale: 'en-US', viewport: { width: 1280, height: 800 } });

let core: ServedCore;
let sshd: Sshd;

test.beforeAll(async () => {
  mkdirSync(RESULTS, { recursive: true });
  sshd = new Sshd();
  await sshd.start();
  core = await startCore();
});
test.afterAll(async () => {
  await core?.stop();
  sshd?.stop();
});

const logLines = async (page: Page) => (await page.locator('.hf-logs pre').innerText()).split('\n');

test('the host form tests a new host: the key is asked for, trusted, and the rerun logs in', async ({ page }) => {
  await page.goto(core.url);
  await expect.poll(() => page.evaluate(() => window.__CALVEX_APP_MOUNTED__ === true)).toBe(true);
  await page.locator('[data-screen="HOSTS"]').first().click();
  await page.getByTestId('new-host').click();
  const form = page.getByTestId('host-form');
  await form.getByLabel('Host / IP').fill('127.0.0.1');
  await form.getByLabel('Port', { exact: true }).fill(String(sshd.port));
  const user = execFileSync('id', ['-un'], { encoding: 'utf8' }).trim();
  await form.getByLabel('Username').fill(user);
  await form.getByLabel('Password', { exact: true }).fill(sshd.password());
  await form.getByRole('button', { name: 'Test Connection' }).click();

  const dialog = page.getByTestId('hostkey-dialog');
  await expect(dialog).toBeVisible();
  await expect(dialog.getByTestId('hostkey-server')).toHaveText(`127.0.0.1:${sshd.port}`);
  await expect(dialog.getByTestId('hostkey-type')).toHaveText('ssh-ed25519');
  await expect(dialog.getByTestId('hostkey-fingerprint')).toHaveText(sshd.fingerprint());
  await expect(page.getByTestId('host-test-status')).toHaveText('Connection failed');
  expect(await logLines(page)).toEqual([
    `连接到 127.0.0.1:${sshd.port}`,
    '连接失败: Unknown server key',
    `主机密钥尚未受信任: ssh-ed25519 ${sshd.fingerprint()}，未发送任何凭据`,
  ]);
  // Nothing of a login reached the server.
  expect(sshd.log()).not.toMatch(/Failed |Accepted |authenticating user/);
  await page.screenshot({ path: join(RESULTS, 'host-test-new-key.png') });

  await dialog.getByTestId('hostkey-trust').click();
  await expect(dialog).toBeHidden();
  await expect(page.getByTestId('host-test-status')).toHaveText('Connection successful');
  expect(await logLines(page)).toEqual([`连接到 127.0.0.1:${sshd.port}`, 'TCP连接成功', '尝试密码认证', '密码认证成功']);
  expect(sshd.log()).toMatch(/Accepted password for /);
  await page.screenshot({ path: join(RESULTS, 'host-test-passed.png') });
});
