// File manager transfers in Chromium against the real core and Debian's sshd on loopback
// (throw-away configuration; the "server" folders are scratch folders of this machine):
// uploads and downloads of files and folders with their rows in the transfer list; pause,
// resume, cancel and retry with four downloads at once while typing in the terminal stays
// smooth; names the server sends never land outside the chosen folder; and a file
// opened in a local program (a small test script) is uploaded back after the change is
// confirmed, its copy kept in the owner-only work folder and removed when the screen goes.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { invoke as coreInvoke } from './fixtures';
import type { ServedCore } from './harness';
import { openHostTab, seedHost, startRig, type LoopbackRig } from './session';
import { Sshd } from './sshd';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));
const FIXTURES = fileURLToPath(new URL('../../tests/fixtures/', import.meta.url));

test.use({ locale: 'zh-CN', viewport: { width: 1400, height: 860 } });
test.describe.configure({ mode: 'serial' });

let rig: LoopbackRig;
let core: ServedCore;
let sshd: Sshd;
let page: Page;
// Made in beforeAll: the runner's main process also loads this test file.
let scratch = '';
let REMOTE = '';
let LOCAL = '';
let DL = '';
let answers = '';

const pick = (open: string | string[] | null) => writeFileSync(answers, JSON.stringify({ open }));

test.beforeAll(async ({ browser }) => {
  test.setTimeout(150_000);
  mkdirSync(RESULTS, { recursive: true });
  scratch = mkdtempSync(join(tmpdir(), 'marvolt-e2e-fm-'));
  [REMOTE, LOCAL, DL, answers] = ['remote', 'local', 'downloads', 'dialog-answers.json'].map((n) => join(scratch, n));
  for (const d of [REMOTE, LOCAL, DL]) mkdirSync(d, { recursive: true });
  pick(null);
  rig = await startRig(browser, { core: { env: { MARVOLT_DIALOG_RESPONSES: answers } } });
  ({ sshd, core, page } = rig);
  await page.goto(core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  if (process.env.FM_DEBUG) page.on('console', (m) => console.log('[page]', m.type(), m.text().slice(0, 300)));
  await openSession(sshd, 'loop');
});
test.afterAll(async () => {
  await rig?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const invoke = (cmd: string, args: Record<string, unknown> = {}) => coreInvoke(page, cmd, args);

const fm = () => page.getByTestId('file-manager');
const row = (path: string) => fm().locator(`[data-sftp-path="${path}"]`);
const visibleBody = () => page.locator('[data-testid="tab-body"]:not([hidden])');
const paneText = (pane: Locator) => pane.evaluate((el) => (el as HTMLElement & { terminalText?: () => string }).terminalText?.() ?? '');

async function openSession(server: Sshd, name: string) {
  await openHostTab(page, await seedHost(page, server, { name }), { trustKey: true });
  await expect(page.getByTestId('progress-overlay')).toBeHidden({ timeout: 20_000 });
  await expect(fm()).toBeVisible();
  // The login shell's own start-up files run first (on a shared machine they can take a while).
  const pane = visibleBody().locator('[data-testid="terminal-pane"][data-kind="Ssh"]');
  await expect.poll(() => paneText(pane), { timeout: 90_000 }).toMatch(/[$#] $/m);
  // The screen's start folder comes from the shell as well: navigate only once it is shown.
  await expect.poll(() => fm().locator('.fm-crumbs').innerText(), { timeout: 90_000 }).toMatch(/\S/);
}

async function goTo(path: string) {
  // The screen starts listing while the session may still be being set up (its first listing
  // can fail): go there again until the folder is shown.
  await expect(async () => {
    // The path bar's free right end opens the path field (at "/" its middle is the root button).
    const crumbs = fm().locator('.fm-crumbs');
    const box = (await crumbs.boundingBox())!;
    await crumbs.click({ position: { x: box.width - 3, y: box.height / 2 } });
    const input = fm().locator('.fm-path-input');
    await input.fill(path);
    await input.press('Enter');
    await expect(fm().locator('.fm-crumbs')).toContainText(path.split('/').pop()!, { timeout: 3_000 });
    // A start folder still being asked of the shell replaces a navigation made meanwhile.
    await page.waitForTimeout(500);
    await expect(fm().locator('.fm-crumbs')).toContainText(path.split('/').pop()!, { timeout: 1_000 });
  }).toPass({ timeout: 90_000 });
}

async function refreshUntil(path: string) {
  const folder = path.slice(0, path.lastIndexOf('/'));
  if (!(await fm().locator('.fm-crumbs').innerText()).includes(folder.split('/').pop()!)) await goTo(folder);
  await expect(async () => {
    await fm().getByRole('button', { name: '刷新' }).click();
    await expect(row(path)).toBeVisible({ timeout: 2_000 });
  }).toPass({ timeout: 30_000 });
}

const transferList = () => page.getByTestId('transfer-list-dialog');
async function openList() {
  await fm().getByTestId('fm-transfer-summary').click();
  await expect(transferList()).toBeVisible();
}
async function closeList() {
  await transferList().getByRole('button', { name: '关闭' }).last().click();
  await expect(transferList()).toBeHidden();
}

function writeRandom(path: string, bytes: number) {
  writeFileSync(path, randomBytes(bytes));
}
const same = (a: string, b: string) => existsSync(a) && existsSync(b) && readFileSync(a).equals(readFileSync(b));

test('files and a folder go up and come back byte-exact, each with its row in the transfer list', async () => {
  test.setTimeout(180_000);
  writeFileSync(join(REMOTE, 'seed.txt'), 'seed\n');
  await goTo(REMOTE);
  await refreshUntil(join(REMOTE, 'seed.txt'));

  writeFileSync(join(LOCAL, 'small.txt'), '中文 text\r\nline 2\n');
  writeRandom(join(LOCAL, 'big.bin'), 6 << 20);
  pick([join(LOCAL, 'small.txt'), join(LOCAL, 'big.bin')]);
  await fm().getByRole('button', { name: '上传文件', exact: true }).click();
  await expect.poll(() => same(join(LOCAL, 'big.bin'), join(REMOTE, 'big.bin')), { timeout: 60_000 }).toBe(true);
  expect(same(join(LOCAL, 'small.txt'), join(REMOTE, 'small.txt'))).toBe(true);
  await expect(row(join(REMOTE, 'big.bin'))).toBeVisible({ timeout: 10_000 });

  // A folder: packed here, unpacked there.
  mkdirSync(join(LOCAL, 'tree', 'sub'), { recursive: true });
  writeFileSync(join(LOCAL, 'tree', 'a.txt'), 'a');
  writeRandom(join(LOCAL, 'tree', 'sub', 'b.bin'), 300_000);
  pick(join(LOCAL, 'tree'));
  await fm().getByRole('button', { name: '上传文件夹', exact: true }).click();
  await expect.poll(() => same(join(LOCAL, 'tree', 'sub', 'b.bin'), join(REMOTE, 'tree', 'sub', 'b.bin')), { timeout: 60_000 }).toBe(true);

  await openList();
  const history = transferList().getByTestId('transfer-section-history');
  await expect(history.locator('[data-testid="transfer-row"][data-status="done"]')).toHaveCount(3); // two files and the folder's archive leg
  await expect(history.getByTestId('folder-transfer-row')).toHaveCount(1);
  await expect(history.getByText('上传: big.bin')).toBeVisible();
  await expect(history.getByText('6 MB / 6 MB (100.0%)')).toBeVisible();
  await page.screenshot({ path: `${RESULTS}filemanager-transfer-list.png` });
  await closeList();

  // Back down: the two files and the folder, into the default download folder.
  await invoke('set_setting', { key: 'sftp_download_dir', value: DL });
  await refreshUntil(join(REMOTE, 'tree'));
  await row(join(REMOTE, 'small.txt')).click();
  await row(join(REMOTE, 'big.bin')).click({ modifiers: ['Control'] });
  await row(join(REMOTE, 'tree')).click({ modifiers: ['Control'] });
  await fm().getByRole('button', { name: '批量下载' }).click();
  await expect.poll(() => same(join(REMOTE, 'tree', 'sub', 'b.bin'), join(DL, 'tree', 'sub', 'b.bin')), { timeout: 60_000 }).toBe(true);
  expect(same(join(REMOTE, 'big.bin'), join(DL, 'big.bin'))).toBe(true);
  expect(same(join(REMOTE, 'small.txt'), join(DL, 'small.txt'))).toBe(true);
  await expect(page.getByText('批量下载完成：成功 2，文件夹 1')).toBeVisible();
  // The folder download's remote archive and its local one are gone.
  expect(readdirSync(REMOTE).filter((n) => n.includes('marvolt'))).toEqual([]);
});

test('files dropped from the desktop onto the list upload into the folder shown; the staging copy goes', async () => {
  test.setTimeout(120_000);
  const into = join(REMOTE, 'dropped');
  mkdirSync(into);
  writeFileSync(join(into, 'seed.txt'), 'seed\n');
  await goTo(into);
  await refreshUntil(join(into, 'seed.txt'));
  // More than one write to the core (512 KiB each), a name of another script, and an empty file.
  const big = randomBytes((2 << 20) + 12345);
  const files = [
    { name: 'big.bin', data: big.toString('base64') },
    { name: '报告 v2.txt', data: Buffer.from('第一行\r\nline 2\n').toString('base64') },
    { name: 'empty', data: '' },
  ];
  const dataTransfer = await page.evaluateHandle((list) => {
    const dt = new DataTransfer();
    for (const f of list) {
      const bytes = Uint8Array.from(atob(f.data), (c) => c.charCodeAt(0));
      dt.items.add(new File([bytes], f.name));
    }
    return dt;
  }, files);
  const list = fm().getByTestId('fm-list');
  const box = (await list.boundingBox())!;
  const at = { clientX: box.x + box.width / 2, clientY: box.y + Math.min(box.height / 2, 120) };
  const host = page.getByTestId('fm-transfers-host');

  // Over the list: tinted with the hint; leaving the window clears it.
  await list.dispatchEvent('dragenter', { dataTransfer, ...at });
  await list.dispatchEvent('dragover', { dataTransfer, ...at });
  await expect(host).toHaveClass(/fm-drop-tint/);
  await expect(host.getByText('释放以上传文件或文件夹')).toBeVisible();
  await page.evaluate((dt) => window.dispatchEvent(new DragEvent('dragleave', { dataTransfer: dt, relatedTarget: null })), dataTransfer);
  await expect(host).not.toHaveClass(/fm-drop-tint/);

  // A drop outside the list (on the side bar) uploads nothing; a drop on it uploads the files.
  const side = (await page.getByTestId('sidebar').boundingBox())!;
  await page.getByTestId('sidebar').dispatchEvent('drop', { dataTransfer, clientX: side.x + 5, clientY: side.y + 5 });
  await page.waitForTimeout(700);
  expect(readdirSync(into).sort()).toEqual(['seed.txt']);
  await list.dispatchEvent('drop', { dataTransfer, ...at });

  await expect.poll(() => readdirSync(into).sort(), { timeout: 60_000 }).toEqual(['big.bin', 'empty', 'seed.txt', '报告 v2.txt']);
  await expect.poll(() => existsSync(join(into, 'big.bin')) && readFileSync(join(into, 'big.bin')).equals(big), { timeout: 30_000 }).toBe(true);
  expect(readFileSync(join(into, '报告 v2.txt'), 'utf8')).toBe('第一行\r\nline 2\n');
  expect(statSync(join(into, 'empty')).size).toBe(0);
  await refreshUntil(join(into, 'big.bin'));
  // The local copies were made in the owner-only staging folder and are gone afterwards.
  const staging = join(core.home, 'data', 'marvolt', 'sftp_upload_tmp');
  expect(statSync(staging).mode & 0o777).toBe(0o700);
  await expect.poll(() => readdirSync(staging), { timeout: 10_000 }).toEqual([]);
});

test('four downloads at once: pause, resume, cancel and retry, and typing stays smooth', async () => {
  test.setTimeout(240_000);
  const names = ['q1.bin', 'q2.bin', 'q3.bin', 'q4.bin'];
  for (const n of names) writeRandom(join(REMOTE, n), 16 << 20);
  const fresh = mkdtempSync(join(scratch, 'four-'));
  await invoke('set_setting', { key: 'sftp_download_dir', value: fresh });
  await refreshUntil(join(REMOTE, 'q4.bin'));

  const pane = visibleBody().locator('[data-testid="terminal-pane"][data-kind="Ssh"]');
  await page.context().browser()!.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  // Four single downloads started one after another: the session runs them side by side.
  for (const n of names) {
    await row(join(REMOTE, n)).click();
    await fm().getByRole('button', { name: '批量下载' }).click();
  }
  await openList();
  const active = transferList().getByTestId('transfer-section-active');
  await expect(active.getByTestId('transfer-row')).toHaveCount(4, { timeout: 20_000 });
  const rowOf = (name: string) => transferList().locator('[data-testid="transfer-row"]', { hasText: `下载: ${name}` });

  await rowOf('q1.bin').getByTestId('transfer-pause').click();
  await expect(rowOf('q1.bin')).toHaveAttribute('data-status', 'paused', { timeout: 10_000 });
  // The file grows under its own or a partial name until it is complete.
  const written = (name: string) => readdirSync(fresh).filter((n) => n.startsWith(name)).reduce((sum, n) => sum + statSync(join(fresh, n)).size, 0);
  const pausedAt = written('q1.bin');
  await page.waitForTimeout(800);
  expect(written('q1.bin')).toBe(pausedAt);
  await page.screenshot({ path: `${RESULTS}filemanager-transfer-paused.png` });
  await rowOf('q1.bin').getByTestId('transfer-resume').click();
  await expect(rowOf('q1.bin')).toHaveAttribute('data-status', /running|done/, { timeout: 10_000 });

  await rowOf('q2.bin').getByTestId('transfer-cancel').click();
  await expect(rowOf('q2.bin')).toHaveAttribute('data-status', 'cancelled');
  await closeList();

  // Typing while the other three stream their progress.
  const started = Date.now();
  await pane.locator('.xterm-screen').click();
  await page.keyboard.type('echo typed=$((20+22))', { delay: 30 });
  await page.keyboard.press('Enter');
  await expect.poll(() => paneText(pane), { timeout: 15_000 }).toContain('typed=42');
  const trace = JSON.parse((await page.context().browser()!.stopTracing()).toString('utf8')) as { traceEvents: Array<{ name: string; ph: string; dur?: number; tid: number; pid: number; args?: { name?: string } }> };
  const mainThreads = new Set(trace.traceEvents.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const longest = Math.max(0, ...trace.traceEvents
    .filter((e) => e.name === 'RunTask' && e.ph === 'X' && mainThreads.has(`${e.pid}:${e.tid}`))
    .map((e) => (e.dur ?? 0) / 1000));
  console.log(`longest main-thread task while four transfers ran: ${longest.toFixed(1)} ms (${Date.now() - started} ms typed)`);
  expect(longest).toBeLessThan(100);

  await openList();
  for (const n of ['q1.bin', 'q3.bin', 'q4.bin']) await expect(rowOf(n)).toHaveAttribute('data-status', 'done', { timeout: 120_000 });
  // Retry of the cancelled one: a new row, the old one stays in the history.
  await expect(rowOf('q2.bin').getByTestId('transfer-retry')).toHaveCount(0); // cancelled, not failed
  await closeList();
  for (const n of ['q1.bin', 'q3.bin', 'q4.bin']) expect(same(join(REMOTE, n), join(fresh, n))).toBe(true);

  // A failed download offers retry: the remote file is unreadable, then readable again.
  writeRandom(join(REMOTE, 'locked.bin'), 1 << 20);
  execFileSync('chmod', ['000', join(REMOTE, 'locked.bin')]);
  const root = process.getuid?.() === 0;
  if (!root) {
    await refreshUntil(join(REMOTE, 'locked.bin'));
    await row(join(REMOTE, 'locked.bin')).click();
    await fm().getByRole('button', { name: '批量下载' }).click();
    await openList();
    await expect(rowOf('locked.bin')).toHaveAttribute('data-status', 'error', { timeout: 20_000 });
    execFileSync('chmod', ['644', join(REMOTE, 'locked.bin')]);
    await rowOf('locked.bin').getByTestId('transfer-retry').click();
    await expect(transferList().locator('[data-testid="transfer-row"][data-status="done"]', { hasText: 'locked.bin' })).toHaveCount(1, { timeout: 20_000 });
    await closeList();
    expect(same(join(REMOTE, 'locked.bin'), join(fresh, 'locked.bin'))).toBe(true);
  } else {
    // As root nothing is unreadable: a file removed under the listing fails instead.
    execFileSync('chmod', ['644', join(REMOTE, 'locked.bin')]);
    await refreshUntil(join(REMOTE, 'locked.bin'));
    const kept = readFileSync(join(REMOTE, 'locked.bin'));
    rmSync(join(REMOTE, 'locked.bin'));
    await row(join(REMOTE, 'locked.bin')).click();
    await fm().getByRole('button', { name: '批量下载' }).click();
    await openList();
    await expect(rowOf('locked.bin')).toHaveAttribute('data-status', 'error', { timeout: 20_000 });
    await expect(rowOf('locked.bin')).toContainText('No such file');
    writeFileSync(join(REMOTE, 'locked.bin'), kept);
    await rowOf('locked.bin').getByTestId('transfer-retry').click();
    await expect(transferList().locator('[data-testid="transfer-row"][data-status="done"]', { hasText: 'locked.bin' })).toHaveCount(1, { timeout: 20_000 });
    await closeList();
    expect(same(join(REMOTE, 'locked.bin'), join(fresh, 'locked.bin'))).toBe(true);
  }
  for (const n of names) rmSync(join(REMOTE, n));
});

/** Selects every row and starts the batch download into `chosen` (made now, picked in the dialog). */
async function downloadAllInto(chosen: string): Promise<string> {
  mkdirSync(chosen, { recursive: true });
  pick(chosen);
  await invoke('set_setting', { key: 'sftp_download_dir', value: '' });
  await fm().focus();
  await page.keyboard.press('Control+a');
  await fm().getByRole('button', { name: '批量下载' }).click();
  return chosen;
}

test('names from the server land only as direct children of the chosen folder, and nothing runs', async () => {
  test.setTimeout(120_000);
  const evil = join(scratch, 'evil');
  mkdirSync(evil);
  const stored = ['--checkpoint-action=exec=touch pwned', '-rf', 'new\nline', 'esc\u001b[31m', 'a\\b'];
  stored.forEach((n, i) => writeFileSync(join(evil, n), `content ${i}\n`));
  await refreshUntil(join(evil, '-rf'));

  const chosen = await downloadAllInto(join(scratch, 'chosen', 'inner'));
  await expect(page.getByText(/批量下载完成：成功 5/)).toBeVisible({ timeout: 30_000 });
  expect(readdirSync(chosen).sort()).toEqual(['--checkpoint-action=exec=touch pwned', '-rf', 'a\\b', 'esc_[31m', 'new_line'].sort());
  expect(readFileSync(join(chosen, 'new_line'), 'utf8')).toBe('content 2\n');
  expect(readdirSync(join(scratch, 'chosen'))).toEqual(['inner']);
  for (const dir of [evil, scratch, core.home]) expect(existsSync(join(dir, 'pwned'))).toBe(false);
  await page.screenshot({ path: `${RESULTS}filemanager-server-names.png` });
});

test('a hostile SFTP listing shows as text, and a download of it lands only as direct children of the chosen folder', async () => {
  test.setTimeout(150_000);
  // Real sshd; its "sftp" subsystem is a scripted server whose listing of "hostile-list" holds
  // names no honest server sends, each readable as the same small file.
  const scripted = new Sshd();
  await scripted.start([], { VASKA_SFTP_SUBSYSTEM: `/usr/bin/python3 ${FIXTURES}sftp/scripted-server hostile-names @DIR@/requests.log` });
  try {
    const listed = join(scratch, 'hostile-list');
    mkdirSync(listed);
    await openSession(scripted, 'scripted');
    await goTo(listed);
    const rows = fm().locator('tr[data-sftp-path]');
    // Names holding "/" ("a/b", "../x"), "." and ".." never become entries; the name given
    // twice is shown twice; markup is shown as text.
    await expect(rows).toHaveCount(6, { timeout: 20_000 });
    await fm().getByRole('button', { name: '显示隐藏文件' }).click();
    await expect(rows).toHaveCount(6);
    await expect(fm()).not.toContainText('a/b');
    await expect(fm()).not.toContainText('../x');
    await expect(fm()).toContainText('<img src=x onerror=window.__pwned=1>');
    expect(await fm().locator('img[src="x"]').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();

    const chosen = await downloadAllInto(join(scratch, 'hostile-chosen', 'inner'));
    // The 300-byte name cannot be a local file name: that one fails, the others land (the
    // second "dup" under a name of its own).
    await expect(page.getByText(/批量下载完成：成功 5.*失败 1/)).toBeVisible({ timeout: 60_000 });
    const landed = readdirSync(chosen).sort();
    expect(landed).toHaveLength(5);
    expect(landed).toEqual(expect.arrayContaining(['<img src=x onerror=window.__pwned=1>', 'bell_esc_[2Jname', 'dup', 'plain.txt']));
    for (const name of landed) {
      expect(statSync(join(chosen, name)).isFile()).toBe(true);
      expect(readFileSync(join(chosen, name), 'utf8')).toBe('hostile body\n');
    }
    expect(readdirSync(join(scratch, 'hostile-chosen'))).toEqual(['inner']);
    expect(existsSync(join(scratch, 'x'))).toBe(false);
    await page.screenshot({ path: `${RESULTS}filemanager-hostile-listing.png` });
    await fm().getByRole('button', { name: '隐藏隐藏文件' }).click();
  } finally {
    scripted.stop();
  }
});

test('a file opened in a local program is uploaded back after a confirmed change; its copy goes at unmount', async () => {
  test.setTimeout(240_000);
  const program = join(scratch, 'test-editor.sh');
  writeFileSync(program, `#!/bin/sh\nprintf 'edited by program\\n' >> "$1"\necho "$1" > "${join(scratch, 'opened')}"\n`, { mode: 0o755 });
  writeFileSync(join(REMOTE, 'notes.txt'), 'original\n');
  writeFileSync(join(REMOTE, 'keep.txt'), 'keep\n');

  // The association and the double-click action, through the settings page.
  await page.getByTestId('sidebar').getByRole('button', { name: '设置', exact: true }).click();
  await page.locator('button.settings-tab[data-tab="TERMINAL"]').click();
  await page.locator('button.settings-section[data-section="sftp"]').click();
  const panel = page.getByTestId('panel-sftp');
  await panel.getByTestId('sftp-assoc-ext').fill('.TXT');
  await panel.getByTestId('sftp-assoc-app').fill(program);
  await panel.getByTestId('sftp-assoc-add').click();
  await expect(panel.getByTestId('sftp-association')).toContainText('.txt');
  await panel.getByTestId('sftp-double-click').selectOption('external');
  await page.screenshot({ path: `${RESULTS}filemanager-sftp-settings.png` });
  expect(await invoke('get_setting', { key: 'file_associations' })).toBe(JSON.stringify([{ extension: 'txt', appPath: program }]));

  await page.getByTestId('sidebar').getByRole('button', { name: '终端', exact: true }).click();
  await page.getByTestId('terminal-tab').first().click();
  await goTo(REMOTE);
  await refreshUntil(join(REMOTE, 'notes.txt'));
  await row(join(REMOTE, 'notes.txt')).dblclick();
  await expect.poll(() => existsSync(join(scratch, 'opened')), { timeout: 20_000 }).toBe(true);
  const copy = readFileSync(join(scratch, 'opened'), 'utf8').trim();
  const workDir = join(core.home, 'data', 'marvolt', 'local-edit');
  expect(copy.startsWith(`${workDir}/`)).toBe(true);
  expect(statSync(workDir).mode & 0o777).toBe(0o700);

  const confirm = page.getByTestId('confirm-dialog');
  await expect(confirm).toContainText(`${join(REMOTE, 'notes.txt')} 已在外部程序中修改，是否上传回原服务器？`, { timeout: 15_000 });
  await confirm.getByRole('button', { name: '上传', exact: true }).click();
  await expect.poll(() => readFileSync(join(REMOTE, 'notes.txt'), 'utf8'), { timeout: 20_000 }).toBe('original\nedited by program\n');

  // A second file, changed by the program and declined: it stays on disk.
  rmSync(join(scratch, 'opened'));
  await row(join(REMOTE, 'keep.txt')).dblclick();
  await expect.poll(() => existsSync(join(scratch, 'opened')), { timeout: 20_000 }).toBe(true);
  const kept = readFileSync(join(scratch, 'opened'), 'utf8').trim();
  await expect(confirm).toContainText(join(REMOTE, 'keep.txt'), { timeout: 15_000 });
  await confirm.getByRole('button', { name: '本次不上传' }).click();
  await page.waitForTimeout(2500);
  await expect(confirm).toBeHidden();
  expect(readFileSync(join(REMOTE, 'keep.txt'), 'utf8')).toBe('keep\n');

  // Closing every tab takes the screen away: the uploaded copy goes, the declined one stays.
  while ((await page.getByTestId('terminal-tab').count()) > 0) {
    await page.locator('.terminal-tab-close').first().click();
    const dialog = page.getByTestId('confirm-dialog');
    if (await dialog.isVisible().catch(() => false)) await dialog.getByRole('button').last().click();
  }
  await expect.poll(() => existsSync(copy), { timeout: 10_000 }).toBe(false);
  expect(existsSync(kept)).toBe(true);
});
