// The update dialog against a copy of the real core and a loopback update server (python3):
// a package whose download stalls fails with the error shown and the program unchanged; a
// package signed by Debian's minisign installs over the copy, which restarts into it.
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { appendFileSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { expect, test } from '@playwright/test';
import { coreBinary, startCore } from './harness';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));
const SERVER = fileURLToPath(new URL('../../tests/fixtures/update/server.py', import.meta.url));

test.use({ locale: 'zh-CN' });

const sha256 = (file: string) => createHash('sha256').update(readFileSync(file)).digest('hex');
const b64 = (text: string) => Buffer.from(text).toString('base64');

test('the update dialog: a stalled download changes nothing, a signed package installs and restarts', async ({ page }) => {
  test.setTimeout(240_000);
  mkdirSync(RESULTS, { recursive: true });
  const work = mkdtempSync(join(tmpdir(), 'marvolt-e2e-update-'));
  const apps = join(work, 'apps');
  const site = join(work, 'site');
  mkdirSync(apps);
  mkdirSync(join(site, 'current', 'linux', 'x86_64'), { recursive: true });
  mkdirSync(join(site, 'pkg'));

  // The installed copy, and the new version: the same program with a few bytes more.
  const program = join(apps, 'marvolt');
  execFileSync('objcopy', ['--strip-all', coreBinary(), program]);
  const oldHash = sha256(program);
  const pkg = join(site, 'pkg', 'marvolt-3.1.64');
  copyFileSync(program, pkg);
  appendFileSync(pkg, '\nmarvolt 3.1.64 for the update dialog test\n');
  const newHash = sha256(pkg);

  execFileSync('minisign', ['-G', '-f', '-W', '-p', join(work, 'k.pub'), '-s', join(work, 'k.key')]);
  execFileSync('minisign', ['-S', '-s', join(work, 'k.key'), '-m', pkg, '-x', join(work, 'pkg.minisig'), '-t', 'marvolt 3.1.64 linux x86_64']);
  const signature = readFileSync(join(work, 'pkg.minisig'), 'utf8');
  const answer = join(site, 'current', 'linux', 'x86_64', '3.1.63');
  const manifest = (url: string) =>
    writeFileSync(answer, JSON.stringify({ version: '3.1.64', notes: '**Faster** terminal\nFixed the *update* dialog', pub_date: '2026-01-31T08:05:09Z', url, signature: b64(signature) }));

  const server = spawn('python3', [SERVER, site], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise<number>((resolve) => createInterface({ input: server.stdout! }).once('line', (l) => resolve(Number(l))));
  const base = `http://127.0.0.1:${port}`;
  const core = await startCore({
    bin: program,
    env: {
      MARVOLT_UPDATE_ENDPOINT: `${base}/current/{{target}}/{{arch}}/{{current_version}}`,
      MARVOLT_UPDATE_PUBKEY: b64(readFileSync(join(work, 'k.pub'), 'utf8')),
      MARVOLT_UPDATE_STALL_MS: '3000',
      // The copy is a sanitizer build, larger than the limit a release package has.
      MARVOLT_UPDATE_MAX_PACKAGE_MIB: '1024',
    },
  });
  try {
    // A download that stalls: the bar, then the error; the program is unchanged.
    manifest(`${base}/stall/marvolt`);
    await page.goto(core.url);
    await page.getByTestId('sidebar').getByRole('button', { name: '设置' }).click();
    await expect(page.getByTestId('update-status')).toContainText('新版本 v3.1.64');
    await page.getByTestId('open-update').click();
    const dialog = page.getByTestId('update-dialog');
    await expect(dialog.getByTestId('update-available')).toContainText('新版本 available v3.1.64');
    await expect(dialog.getByTestId('release-notes').locator('br')).toHaveCount(1);
    await expect(dialog.getByTestId('release-notes').locator('strong')).toHaveText('Faster');
    await page.screenshot({ path: `${RESULTS}update-dialog-zh.png` });
    await dialog.getByTestId('update-now').click();
    await expect(dialog.getByTestId('update-progress')).toContainText('0%正在下载...请勿关闭');
    await expect(dialog.getByTestId('update-close')).toHaveCount(0);
    await page.screenshot({ path: `${RESULTS}update-dialog-installing-zh.png` });
    await expect(dialog.getByTestId('update-error')).toContainText('the update server sent nothing for 3 s', { timeout: 30_000 });
    await expect(dialog.getByTestId('update-error')).toContainText('请检查网络或更新服务地址后重试。');
    await page.screenshot({ path: `${RESULTS}update-dialog-failed-zh.png` });
    expect(sha256(program)).toBe(oldHash);
    expect(core.lines().filter((l) => l.startsWith('Marvolt serving at'))).toHaveLength(1);

    // The signed package: downloaded, checked, installed, and the copy restarts into it.
    manifest(`${base}/pkg/marvolt-3.1.64`);
    await dialog.getByTestId('update-retry').click();
    await expect(dialog.getByTestId('update-available')).toBeVisible();
    // In English: the dialog opened again shows the stored result without a new check.
    await dialog.getByTestId('update-close').click();
    await page.getByTestId('language-switch').getByRole('button', { name: 'English' }).click();
    await page.getByTestId('open-update').click();
    await expect(dialog.getByTestId('update-available')).toContainText('New Version available v3.1.64');
    await page.screenshot({ path: `${RESULTS}update-dialog-en.png` });
    await dialog.getByTestId('update-now').click();
    await page.screenshot({ path: `${RESULTS}update-dialog-installing-en.png` });
    await expect.poll(() => core.lines().filter((l) => l.startsWith('Marvolt serving at')).length, { timeout: 120_000 }).toBe(2);
    expect(sha256(program)).toBe(newHash);
    expect(readlinkSync(`/proc/${core.pid}/exe`)).toBe(program);
  } finally {
    await core.stop();
    server.kill('SIGTERM');
    rmSync(work, { recursive: true, force: true });
  }
});
