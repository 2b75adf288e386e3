// Every button that moves a file, in a plain browser tab (`marvolt --serve`, no window and no
// scripted dialog answers) against Debian's sshd on loopback: uploads through the browser's
// file chooser (one file, several, a folder), downloads as browser downloads (a file, a folder
// as .tar.gz, the editor's download) with their bytes checked by sha256, ZMODEM `sz` of two
// files and `rz` of one through the browser, a transfer the page cannot take cancelled at once
// with the shell back, and a private key imported on the credential screen. The staged copies
// in the core's private folders are gone afterwards.
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Download, type Locator, type Page } from '@playwright/test';
import type { ServedCore } from './harness';
import { openHostTab, seedHost, startRig, type LoopbackRig } from './session';
import type { Sshd } from './sshd';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));

test.use({ locale: 'zh-CN', viewport: { width: 1400, height: 860 } });
test.describe.configure({ mode: 'serial' });

let rig: LoopbackRig;
let core: ServedCore;
let sshd: Sshd;
let page: Page;
let scratch = '';
let REMOTE = '';
let LOCAL = '';

test.beforeAll(async ({ browser }) => {
  test.setTimeout(150_000);
  mkdirSync(RESULTS, { recursive: true });
  scratch = mkdtempSync(join(tmpdir(), 'marvolt-e2e-browser-files-'));
  [REMOTE, LOCAL] = ['remote', 'local'].map((n) => join(scratch, n));
  for (const d of [REMOTE, LOCAL]) mkdirSync(d, { recursive: true });
  rig = await startRig(browser, { page: { acceptDownloads: true } });
  ({ sshd, core, page } = rig);
  await page.goto(core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  await openHostTab(page, await seedHost(page, sshd, { name: 'files' }), { trustKey: true });
  await expect(page.getByTestId('progress-overlay')).toBeHidden({ timeout: 20_000 });
  await expect(fm()).toBeVisible();
  await expect.poll(() => paneText(pane()), { timeout: 90_000 }).toMatch(/[$#] $/m);
  await expect.poll(() => fm().locator('.fm-crumbs').innerText(), { timeout: 90_000 }).toMatch(/\S/);
});
test.afterAll(async () => {
  await rig?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const fm = () => page.getByTestId('file-manager');
const row = (path: string) => fm().locator(`[data-sftp-path="${path}"]`);
const pane = () => page.locator('[data-testid="tab-body"]:not([hidden]) [data-testid="terminal-pane"][data-kind="Ssh"]');
const paneText = (p: Locator) => p.evaluate((el) => (el as HTMLElement & { terminalText?: () => string }).terminalText?.() ?? '');
/** The file's sha256, or '' while it is not there yet. */
const sha256 = (path: string) => (existsSync(path) ? createHash('sha256').update(readFileSync(path)).digest('hex') : '');
const staging = (name: string) => join(core.home, 'data', 'marvolt', name);

async function goTo(path: string) {
  await expect(async () => {
    const crumbs = fm().locator('.fm-crumbs');
    const box = (await crumbs.boundingBox())!;
    await crumbs.click({ position: { x: box.width - 3, y: box.height / 2 } });
    const input = fm().locator('.fm-path-input');
    await input.fill(path);
    await input.press('Enter');
    await expect(fm().locator('.fm-crumbs')).toContainText(path.split('/').pop()!, { timeout: 3_000 });
    await page.waitForTimeout(500);
    await expect(fm().locator('.fm-crumbs')).toContainText(path.split('/').pop()!, { timeout: 1_000 });
  }).toPass({ timeout: 90_000 });
}

async function refreshUntil(path: string) {
  await expect(async () => {
    await fm().getByRole('button', { name: '刷新' }).click();
    await expect(row(path)).toBeVisible({ timeout: 2_000 });
  }).toPass({ timeout: 30_000 });
}

/** Clicks `button` and answers the browser's file chooser it opens with `files`. */
async function choose(button: Locator, files: string | string[]) {
  const chooser = page.waitForEvent('filechooser');
  await button.click();
  await (await chooser).setFiles(files);
}

/** The bytes of a browser download, saved next to the scratch files. */
async function saved(download: Download): Promise<string> {
  const path = join(scratch, `got-${Date.now()}-${download.suggestedFilename()}`);
  await download.saveAs(path);
  expect(await download.failure()).toBeNull();
  return path;
}

test('uploads through the browser file chooser: one file, several files and a folder', async () => {
  test.setTimeout(180_000);
  writeFileSync(join(REMOTE, 'seed.txt'), 'seed\n');
  await goTo(REMOTE);
  await refreshUntil(join(REMOTE, 'seed.txt'));
  const upload = fm().getByRole('button', { name: '上传文件', exact: true });

  writeFileSync(join(LOCAL, 'one.bin'), randomBytes((3 << 20) + 7));
  await choose(upload, join(LOCAL, 'one.bin'));
  await expect.poll(() => sha256(join(REMOTE, 'one.bin')), { timeout: 60_000 }).toBe(sha256(join(LOCAL, 'one.bin')));

  writeFileSync(join(LOCAL, '报告 v2.txt'), '第一行\r\nline 2\n');
  writeFileSync(join(LOCAL, 'empty'), '');
  await choose(upload, [join(LOCAL, '报告 v2.txt'), join(LOCAL, 'empty')]);
  await expect.poll(() => readdirSync(REMOTE).sort(), { timeout: 60_000 }).toEqual(['empty', 'one.bin', 'seed.txt', '报告 v2.txt']);
  expect(readFileSync(join(REMOTE, '报告 v2.txt'), 'utf8')).toBe('第一行\r\nline 2\n');

  mkdirSync(join(LOCAL, 'tree', 'sub'), { recursive: true });
  writeFileSync(join(LOCAL, 'tree', 'a.txt'), 'a');
  writeFileSync(join(LOCAL, 'tree', 'sub', 'b.bin'), randomBytes(300_000));
  await choose(fm().getByRole('button', { name: '上传文件夹', exact: true }), join(LOCAL, 'tree'));
  await expect.poll(() => sha256(join(REMOTE, 'tree', 'sub', 'b.bin')), { timeout: 60_000 }).toBe(sha256(join(LOCAL, 'tree', 'sub', 'b.bin')));
  expect(readFileSync(join(REMOTE, 'tree', 'a.txt'), 'utf8')).toBe('a');

  // The copies the browser handed over lay in the owner-only staging folder and are gone.
  expect(statSync(staging('sftp_upload_tmp')).mode & 0o777).toBe(0o700);
  await expect.poll(() => readdirSync(staging('sftp_upload_tmp')), { timeout: 15_000 }).toEqual([]);
});

test('downloads are browser downloads: a file, a folder as .tar.gz, the editor\'s download', async () => {
  test.setTimeout(180_000);
  writeFileSync(join(REMOTE, 'big.bin'), randomBytes((5 << 20) + 3));
  mkdirSync(join(REMOTE, 'proj', 'src'), { recursive: true });
  writeFileSync(join(REMOTE, 'proj', 'README'), 'read me\n');
  writeFileSync(join(REMOTE, 'proj', 'src', 'main.c'), randomBytes(200_000));
  writeFileSync(join(REMOTE, 'notes.txt'), 'line one\nline two\n');
  await refreshUntil(join(REMOTE, 'notes.txt'));
  const batch = fm().getByRole('button', { name: '批量下载' });

  await row(join(REMOTE, 'big.bin')).click();
  let download = page.waitForEvent('download', { timeout: 60_000 });
  await batch.click();
  let got = await download;
  expect(got.suggestedFilename()).toBe('big.bin');
  expect(sha256(await saved(got))).toBe(sha256(join(REMOTE, 'big.bin')));

  // A click opens a folder; the folder alone is selected with the Control key.
  await row(join(REMOTE, 'notes.txt')).click();
  await row(join(REMOTE, 'proj')).click({ modifiers: ['Control'] });
  await row(join(REMOTE, 'notes.txt')).click({ modifiers: ['Control'] });
  download = page.waitForEvent('download', { timeout: 90_000 });
  await batch.click();
  got = await download;
  expect(got.suggestedFilename()).toBe('proj.tar.gz');
  const out = join(scratch, 'unpacked');
  mkdirSync(out);
  execFileSync('tar', ['-xzf', await saved(got), '-C', out]);
  expect(sha256(join(out, 'proj', 'src', 'main.c'))).toBe(sha256(join(REMOTE, 'proj', 'src', 'main.c')));
  expect(readFileSync(join(out, 'proj', 'README'), 'utf8')).toBe('read me\n');

  // The editor's own download button.
  await row(join(REMOTE, 'notes.txt')).dispatchEvent('dblclick');
  const editor = page.getByTestId('remote-file-editor');
  await expect(editor.getByTestId('editor-loading')).toBeHidden({ timeout: 20_000 });
  download = page.waitForEvent('download', { timeout: 60_000 });
  await editor.getByRole('button', { name: '下载文件' }).click();
  got = await download;
  expect(got.suggestedFilename()).toBe('notes.txt');
  expect(readFileSync(await saved(got), 'utf8')).toBe('line one\nline two\n');
  await page.screenshot({ path: `${RESULTS}browser-editor-download.png` });
  await editor.getByRole('button', { name: '关闭' }).first().click();

  // Served once: the staged copies are gone once the browser has them.
  await expect.poll(() => readdirSync(staging('browser-downloads')), { timeout: 15_000 }).toEqual([]);
});

async function type(line: string) {
  await pane().locator('.xterm-screen').click();
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
}

/** The shell answers a command again (lrzsz has ended and nothing typed was swallowed). */
async function terminalBack(tag: string) {
  await type(`echo back_${tag}_$((40+2))`);
  await expect.poll(() => paneText(pane()), { timeout: 20_000 }).toContain(`back_${tag}_42`);
}

test('ZMODEM through the browser: sz of two files, rz of one, and a cancelled choice', async () => {
  test.setTimeout(180_000);
  const zm = join(scratch, 'zm');
  mkdirSync(zm);
  writeFileSync(join(zm, 'first.bin'), randomBytes((2 << 20) + 1));
  writeFileSync(join(zm, 'second file.txt'), 'second\n');
  const downloads: Download[] = [];
  const onDownload = (d: Download) => downloads.push(d);
  page.on('download', onDownload);
  await type(`cd '${zm}' && sz -b first.bin 'second file.txt'`);
  await expect.poll(() => downloads.length, { timeout: 60_000 }).toBe(2);
  page.off('download', onDownload);
  const byName = new Map<string, string>();
  for (const d of downloads) byName.set(d.suggestedFilename(), await saved(d));
  expect(sha256(byName.get('first.bin')!)).toBe(sha256(join(zm, 'first.bin')));
  expect(readFileSync(byName.get('second file.txt')!, 'utf8')).toBe('second\n');
  await terminalBack('sz');

  writeFileSync(join(LOCAL, 'up.bin'), randomBytes(700_000));
  const chooser = page.waitForEvent('filechooser');
  await type(`mkdir -p '${zm}/in' && cd '${zm}/in' && rz -b`);
  await (await chooser).setFiles(join(LOCAL, 'up.bin'));
  await expect.poll(() => readdirSync(join(zm, 'in')), { timeout: 60_000 }).toEqual(['up.bin']);
  await expect.poll(() => sha256(join(zm, 'in', 'up.bin')), { timeout: 30_000 }).toBe(sha256(join(LOCAL, 'up.bin')));
  await terminalBack('rz');

  // Nothing chosen: the transfer is cancelled at once, the terminal says so in one line, and
  // the next line typed reaches the shell (no Ctrl+C needed).
  const again = page.waitForEvent('filechooser');
  await type('rz -b');
  await (await again).setFiles([]);
  await expect.poll(() => paneText(pane()), { timeout: 20_000 }).toContain('[ZMODEM] 传输已取消：未选择文件');
  await terminalBack('cancelled');
  await page.screenshot({ path: `${RESULTS}browser-zmodem-cancelled.png` });
  await expect.poll(() => readdirSync(staging('sftp_upload_tmp')), { timeout: 15_000 }).toEqual([]);
  await expect.poll(() => readdirSync(staging('browser-downloads')), { timeout: 15_000 }).toEqual([]);
});

test('a private key file is imported on the credential screen', async () => {
  const key = join(LOCAL, 'id_test');
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'browser-import', '-f', key]);
  await page.getByTestId('sidebar').getByRole('button', { name: /^(Hosts|主机)$/ }).click();
  await page.getByTestId('open-credentials').click();
  const dialog = page.getByTestId('credentials-dialog');
  await dialog.getByRole('button', { name: '新建凭证' }).click();
  await dialog.getByRole('button', { name: '密钥', exact: true }).click();
  await choose(dialog.getByRole('button', { name: '导入文件' }).first(), key);
  await expect(dialog.locator('textarea').first()).toHaveValue(readFileSync(key, 'utf8'));
  await expect(dialog.getByRole('alert')).toHaveCount(0);
  await page.screenshot({ path: `${RESULTS}browser-credential-import.png` });
  await dialog.getByRole('button', { name: '关闭' }).first().click();
});
