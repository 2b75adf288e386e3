// Encrypted backups through Debian's Apache httpd (mod_dav, Basic authentication) on loopback,
// against the real core: the password rules, the WebDAV test and save, an upload and its
// stages, the list, restores in merge and replace mode, a wrong password, a delete, the host
// list's sync menu, the upload shortcut, and a second data folder restoring the first one's
// backup. Screenshots of the screen in both languages, on a dark and a light theme.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from '@playwright/test';
import { invoke, screenshotSettled } from './fixtures';
import { startCore, type ServedCore } from './harness';
import { freePort } from './sshd';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));
const FIXTURES = fileURLToPath(new URL('../../tests/fixtures/webdav/', import.meta.url));

test.describe.configure({ mode: 'serial' });
test.use({ locale: 'zh-CN' });

class Apache {
  readonly dir = mkdtempSync(join(tmpdir(), 'marvolt-e2e-dav-'));
  port = 0;
  readonly user = 'backup';
  readonly password = 'dav-e2e-secret';
  async start() {
    for (let attempt = 0; ; attempt++) {
      this.port = await freePort();
      const run = spawnSync(join(FIXTURES, 'start-apache'), [this.dir, String(this.port), this.user, this.password], { encoding: 'utf8', timeout: 30_000 });
      if (run.status === 0) return;
      if (run.status !== 75 || attempt === 4) throw new Error(`start-apache failed: ${run.stderr}`);
    }
  }
  url = () => `http://127.0.0.1:${this.port}/dav/`;
  config = () => ({ url: this.url(), username: this.user, password: this.password, remotePath: 'Marvolt/sync', acceptInvalidCerts: false });
  stop() {
    spawnSync(join(FIXTURES, 'stop-apache'), [this.dir], { stdio: 'ignore' });
    rmSync(this.dir, { recursive: true, force: true });
  }
}

async function notice(page: Page, text: string | RegExp) {
  await expect(page.getByRole('status').filter({ hasText: text }).first()).toBeVisible();
}

async function openSync(page: Page) {
  await page.getByTestId('sidebar').getByRole('button', { name: /^(设置|Settings)$/ }).click();
  await page.locator('button.settings-tab[data-tab="SYNC"]').click();
  await expect(page.getByTestId('sync-settings')).toBeVisible();
}

const HOST = {
  name: 'backup-web', protocol: 'SSH', ip: '10.9.8.7', port: 22, username: 'deploy', authMethod: 'PASSWORD',
  password: 'host-pass-123', group: '', tags: [], osType: 'linux',
};

async function hostsOf(page: Page) {
  return invoke<Array<Record<string, unknown>>>(page, 'list_hosts');
}

test('back up, restore, delete and upload from the host list and the shortcut; a second machine restores', async ({ page, browser }) => {
  test.setTimeout(300_000);
  mkdirSync(RESULTS, { recursive: true });
  const apache = new Apache();
  await apache.start();
  let core: ServedCore | null = null;
  let second: ServedCore | null = null;
  try {
    core = await startCore();
    await page.goto(core.url);
    await invoke(page, 'create_host', { input: HOST });
    await page.reload();
    await openSync(page);

    // The password: three characters are too few, then a good one.
    await page.getByTestId('sync-password-edit').click();
    await page.getByTestId('sync-password-new').fill('abc');
    await page.getByTestId('sync-password-confirm').fill('abc');
    await page.getByTestId('sync-password-save').click();
    await notice(page, '密码至少需要 4 位');
    await page.getByTestId('sync-password-new').fill('sync-pass-1');
    await page.getByTestId('sync-password-confirm').fill('sync-pass-1');
    await page.getByTestId('sync-password-save').click();
    await notice(page, '同步密码已保存');
    // Handed back decrypted, kept encrypted at rest.
    expect(await invoke(page, 'get_setting', { key: 'sync_password' })).toBe('sync-pass-1');
    const atRest = () =>
      spawnSync('sqlite3', [join(core!.home, 'data/marvolt/marvolt.db'), "SELECT key || '=' || value FROM settings WHERE key LIKE 'sync_%'"], { encoding: 'utf8' }).stdout;

    // WebDAV: the test creates the folders and saves the configuration.
    await page.getByTestId('sync-webdav-url').fill(apache.url());
    await page.getByTestId('sync-webdav-username').fill(apache.user);
    await page.getByTestId('sync-webdav-password').fill(apache.password);
    await page.getByTestId('sync-webdav-test').click();
    await notice(page, 'WebDAV 连接可用，同步目录已就绪');
    await expect(page.getByTestId('sync-webdav-status')).toHaveText('已保存');
    expect(readFileSync(join(apache.dir, 'dav/Marvolt/sync/index.json'), 'utf8')).toContain('"records": []');
    const rows = atRest();
    expect(rows).toContain('sync_password=');
    expect(rows).toContain('sync_webdav_config=');
    for (const secret of ['sync-pass-1', apache.password, apache.user]) expect(rows).not.toContain(secret);

    // Upload, watching the button go through its stages.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { __stages: string[] }).__stages = seen;
      const button = document.querySelector('[data-testid="sync-upload"]')!;
      new MutationObserver(() => seen.push(button.textContent ?? '')).observe(button, { childList: true, subtree: true, characterData: true });
    });
    await page.getByTestId('sync-upload').click();
    await notice(page, '上传成功 (1 主机, 0 命令, 0 笔记, 0 凭证)');
    const stages = await page.evaluate(() => (window as unknown as { __stages: string[] }).__stages.join('|'));
    for (const stage of ['正在收集数据…', '正在加密…', '正在上传…']) expect(stages).toContain(stage);
    const record = page.getByTestId('sync-record');
    await expect(record).toHaveCount(1);
    await expect(record.getByTestId('sync-record-version')).toHaveText('V2');
    await expect(record.getByTestId('sync-record-meta')).toContainText(/\d+ KB/);
    await expect(record.getByTestId('sync-record-platform')).toHaveText('linux');
    await expect(page.getByTestId('sync-last-sync')).not.toContainText('--');
    const stored = readFileSync(join(apache.dir, 'dav/Marvolt/sync/index.json'), 'utf8');
    for (const secret of ['host-pass-123', 'sync-pass-1', apache.password]) expect(stored).not.toContain(secret);
    await screenshotSettled(page, `${RESULTS}sync-zh-dark.png`, true);
    await page.getByTestId('sync-password-card').scrollIntoViewIfNeeded();
    await screenshotSettled(page, `${RESULTS}sync-zh-dark-top.png`);

    // The host goes; a merge restore brings it back with its password.
    const [local] = await hostsOf(page);
    await invoke(page, 'delete_host', { id: local.id });
    await record.getByTestId('sync-record-restore').click();
    const preview = page.getByTestId('sync-restore-preview');
    await expect(preview.getByTestId('sync-diff').locator('[data-category="hosts"]')).toContainText('新增 1');
    await screenshotSettled(page, `${RESULTS}sync-zh-dark-preview.png`);
    await preview.getByTestId('sync-restore-confirm').click();
    await notice(page, '恢复成功：新增 1 条，更新 0 条');
    await expect(preview).toHaveCount(0);
    let hosts = await hostsOf(page);
    expect(hosts).toHaveLength(1);
    expect(hosts[0]).toMatchObject({ name: HOST.name, ip: HOST.ip, password: HOST.password, username: HOST.username });

    // Replace: the local change goes back to the backup's value; what a backup does not carry
    // (the monitoring switch) stays.
    await invoke(page, 'update_host', { id: hosts[0].id, updates: { username: 'changed', disable_monitoring: true } });
    await record.getByTestId('sync-record-restore').click();
    await preview.getByTestId('sync-mode-replace').check();
    await preview.getByTestId('sync-restore-confirm').click();
    await notice(page, '恢复成功：新增 0 条，更新 1 条');
    hosts = await hostsOf(page);
    expect(hosts).toHaveLength(1);
    expect(hosts[0]).toMatchObject({ username: HOST.username, disableMonitoring: true, password: HOST.password });

    // The wrong password is told as such.
    await page.getByTestId('sync-password-edit').click();
    await page.getByTestId('sync-password-new').fill('another-pass');
    await page.getByTestId('sync-password-confirm').fill('another-pass');
    await page.getByTestId('sync-password-save').click();
    await record.getByTestId('sync-record-restore').click();
    await notice(page, '解密失败：密码与备份时使用的密码不一致。请输入正确的同步密码后重试。');
    await invoke(page, 'set_setting', { key: 'sync_password', value: 'sync-pass-1' });

    // The host list's menu uploads; its restore opens the newest backup on the sync screen.
    await page.reload();
    await page.getByTestId('cloud-sync-button').click();
    await screenshotSettled(page, `${RESULTS}sync-zh-dark-hosts-menu.png`);
    await page.getByTestId('cloud-sync-upload').click();
    await notice(page, '上传成功');
    await page.getByTestId('cloud-sync-button').click();
    await page.getByTestId('cloud-sync-restore').click();
    await expect(page.getByTestId('sync-restore-preview')).toBeVisible();
    await expect(page.getByTestId('sync-record')).toHaveCount(2);
    await page.getByTestId('sync-restore-preview').getByRole('button', { name: '取消' }).click();

    // Alt+Shift+S uploads from anywhere.
    await page.getByTestId('sidebar').getByRole('button', { name: /^(主机|Hosts)$/ }).click();
    await page.keyboard.press('Alt+Shift+S');
    await notice(page, '上传成功 (1 主机, 0 命令, 0 笔记, 0 凭证)');
    const index = JSON.parse(readFileSync(join(apache.dir, 'dav/Marvolt/sync/index.json'), 'utf8')) as { records: unknown[] };
    expect(index.records).toHaveLength(3);

    // Delete, after the confirmation.
    await openSync(page);
    await expect(page.getByTestId('sync-record')).toHaveCount(3);
    await page.getByTestId('sync-record').first().getByTestId('sync-record-delete').click();
    await page.getByTestId('confirm-dialog').getByRole('button', { name: '确认' }).click();
    await notice(page, '删除成功');
    await expect(page.getByTestId('sync-record')).toHaveCount(2);

    // A second machine, a data folder of its own: the same password and folder restore it all.
    second = await startCore();
    const other = await browser.newPage({ locale: 'en-US' });
    await other.addInitScript(() => {
      localStorage.setItem('lang', 'en-US');
      localStorage.setItem('kestro_terminal_theme', 'github-light');
    });
    await other.goto(second.url);
    await invoke(other, 'set_setting', { key: 'sync_password', value: 'sync-pass-1' });
    await invoke(other, 'set_setting', { key: 'sync_webdav_config', value: JSON.stringify(apache.config()) });
    expect(await hostsOf(other)).toHaveLength(0);
    await openSync(other);
    await expect(other.getByTestId('sync-record')).toHaveCount(2);
    await other.getByTestId('sync-record').first().getByTestId('sync-record-restore').click();
    await other.getByTestId('sync-restore-preview').getByTestId('sync-restore-confirm').click();
    await notice(other, 'Restore successful: 1 added, 0 updated');
    expect((await hostsOf(other))[0]).toMatchObject({ name: HOST.name, password: HOST.password });
    const english = await other.getByTestId('sync-settings').innerText();
    expect(english).not.toMatch(/[\u4e00-\u9fff]/);
    await screenshotSettled(other, `${RESULTS}sync-en-light.png`, true);
    await other.getByTestId('sync-password-card').scrollIntoViewIfNeeded();
    await screenshotSettled(other, `${RESULTS}sync-en-light-top.png`);
    await other.close();
  } finally {
    await second?.stop();
    await core?.stop();
    apache.stop();
  }
});
