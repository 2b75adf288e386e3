// The file manager's editor and shell directory sync in Chromium against the real core and
// Debian's sshd on loopback. The login user's home is a throw-away folder inside sshd's
// private namespace, so files and ~/.bashrc are checked on disk here without touching the
// machine's own. Files in each encoding with a byte-order mark and CRLF come back byte-exact,
// a 1 MiB file saves, a save whose conversion fails leaves the file whole, binary and too
// large files are refused, and a bash user's shell is set up to report its directory.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from '@playwright/test';
import { invoke } from './fixtures';
import type { ServedCore } from './harness';
import { loginUser as user, openHostTab, seedHost, startRig, type LoopbackRig } from './session';
import type { Sshd } from './sshd';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));

test.use({ locale: 'en-US', viewport: { width: 1440, height: 900 } });
test.describe.configure({ mode: 'serial' });

let rig: LoopbackRig;
let core: ServedCore;
let sshd: Sshd;
let page: Page;
let home = '';
let hostId = '';
const remoteHome = execFileSync('sh', ['-c', `getent passwd ${user} | cut -d: -f6`], { encoding: 'utf8' }).trim();

test.beforeAll(async ({ browser }) => {
  mkdirSync(RESULTS, { recursive: true });
  home = mkdtempSync(join(tmpdir(), 'marvolt-e2e-home-'));
  writeFileSync(join(home, '.bashrc'), '# test user start-up file\n');
  rig = await startRig(browser, { sshdEnv: { VASKA_TEST_HOME: home } });
  ({ sshd, core, page } = rig);
});
test.afterAll(async () => {
  await rig?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

const iconv = (text: string, to: string) => execFileSync('iconv', ['-f', 'UTF-8', '-t', to], { input: text });
const BOM = Buffer.from([0xef, 0xbb, 0xbf]);
const editor = () => page.getByTestId('remote-file-editor');
const row = (name: string) => page.locator(`tr[data-sftp-path="${remoteHome}/${name}"]`);
const visiblePane = () => page.locator('[data-testid="tab-body"]:not([hidden]) [data-testid="terminal-pane"][data-kind="Ssh"]');
const paneText = () => visiblePane().evaluate((el) => (el as HTMLElement & { terminalText?: () => string }).terminalText?.() ?? '');

async function openHost(first: boolean) {
  await openHostTab(page, hostId, { trustKey: first });
  await expect(page.locator('[data-testid="tab-body"]:not([hidden]) [data-testid="progress-overlay"]')).toHaveCount(0, { timeout: 20_000 });
  await expect.poll(paneText, { timeout: 20_000 }).toMatch(/[$#] $/m);
}

/** Shows the home folder in the file manager (typed into its path field). */
async function showHome() {
  // The path bar, found by its place (its title is in the page's language).
  const crumbs = page.locator('.fm-crumbs');
  const box = (await crumbs.boundingBox())!;
  await crumbs.click({ position: { x: box.width - 2, y: box.height / 2 } });
  await page.locator('.fm-path-input').fill(remoteHome);
  await page.keyboard.press('Enter');
  await expect(row('hello.txt')).toBeVisible({ timeout: 15_000 });
}

/** Puts a file in the home, refreshes the list, opens it and waits for the load to end. */
async function openFile(name: string, bytes: Buffer) {
  writeFileSync(join(home, name), bytes);
  await page.getByRole('button', { name: /^(Refresh|刷新)$/ }).click();
  // The list settles first: a double click on rows that are still moving lands on another file.
  await expect(page.locator('[data-testid="file-manager"][data-status="ready"]')).toBeVisible({ timeout: 15_000 });
  await expect(row(name)).toBeVisible();
  // Sent to the row itself: on the merged screen a pointer double click at the row's box
  // was seen to land on the row above it (reported to the screen's owner).
  await row(name).dispatchEvent('dblclick');
  await expect(editor()).toBeVisible();
  await expect(editor().locator('.rfe-tab.active')).toHaveText(name);
  await expect(editor().getByTestId('editor-loading')).toBeHidden({ timeout: 20_000 });
}

async function switchEncoding(label: string) {
  await editor().getByTestId('editor-encoding').click();
  await editor().getByRole('menuitem', { name: label, exact: true }).click();
  await expect(editor().getByTestId('editor-encoding-label')).toHaveText(label);
  await expect(editor().getByTestId('editor-loading')).toBeHidden({ timeout: 20_000 });
}

/** Types at the end of the text and saves with Ctrl+S; waits until the tab is clean. */
async function appendAndSave(text: string, insert = false) {
  await editor().locator('.cm-content').click();
  await page.keyboard.press('Control+End');
  if (insert) await page.keyboard.insertText(text);
  else await page.keyboard.type(text);
  await expect(editor().getByTestId('editor-dirty')).toBeVisible();
  await page.keyboard.press('Control+s');
}

async function closeActiveTab() {
  await editor().locator('.rfe-status').click();
  await page.keyboard.press('Control+w');
}

test('the file manager lists the home of the session', async () => {
  await page.goto(core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  // The directory-sync offer stays away until the sync test asks for it.
  hostId = await seedHost(page, sshd, { name: 'edit' });
  writeFileSync(join(home, 'hello.txt'), 'hi\n');
  await openHost(true);
  // The list starts in the login user's home.
  await expect(async () => {
    await page.getByRole('button', { name: 'Refresh' }).click();
    await expect(row('hello.txt')).toBeVisible({ timeout: 2_000 });
  }).toPass({ timeout: 30_000 });
});

// Each file as another program wrote it: CRLF line ends, a UTF-8 mark where one is usual,
// characters that only the right table maps back (UHC's "똠", Windows-31J's "\" and "～").
const FILES: Array<[string, string, string, string, boolean]> = [
  ['utf8-bom.txt', 'UTF-8', 'UTF-8', 'héllo 中文 ✓', true],
  ['gbk.txt', 'GBK', 'CP936', '中文编码 € 路径', false],
  ['gbk-bom.txt', 'GBK', 'CP936', '带标记的中文', true],
  ['big5.txt', 'Big5', 'BIG5-HKSCS', '繁體中文 測試', false],
  ['sjis.txt', 'Shift-JIS', 'CP932', '日本語 \\ ～ テキスト', false],
  ['euckr.txt', 'EUC-KR', 'CP949', '한국어 똠방각하', false],
];

for (const [name, label, table, text, mark] of FILES) {
  test(`${label}${mark ? ' with a mark' : ''} and CRLF comes back byte-exact`, async () => {
    const body = iconv(`${text}\r\nsecond line\r\n`, table);
    const original = Buffer.concat([mark ? BOM : Buffer.alloc(0), body]);
    await openFile(name, original);
    if (label !== 'UTF-8') await switchEncoding(label);
    await expect(editor().locator('.cm-content')).toContainText(text.split(' ')[0]);
    await expect(editor().getByTestId('editor-lines')).toHaveText(/^3 /);
    await appendAndSave('added');
    await expect(editor().getByTestId('editor-dirty')).toBeHidden({ timeout: 30_000 });
    expect(readFileSync(join(home, name))).toEqual(Buffer.concat([original, Buffer.from('added')]));
    // Read back, the text is the same again (once the toasts over the toolbar are gone).
    await expect(page.locator('.toast')).toHaveCount(0);
    await editor().getByRole('button', { name: 'Reload' }).click();
    await expect(editor().locator('.cm-content')).toContainText('added');
    await expect(editor().getByTestId('editor-dirty')).toBeHidden();
    await closeActiveTab();
  });
}

test('a 1 MiB file saves whole', async () => {
  const line = `${'0123456789abcdef'.repeat(63)}0123456789abcde\n`;
  const original = Buffer.from(line.repeat(1024));
  expect(original.length).toBe(1 << 20);
  await openFile('big.txt', original);
  await appendAndSave('tail');
  await expect(editor().getByTestId('editor-dirty')).toBeHidden({ timeout: 60_000 });
  expect(readFileSync(join(home, 'big.txt')).equals(Buffer.concat([original, Buffer.from('tail')]))).toBe(true);
  await closeActiveTab();
});

test('a save whose conversion fails leaves the file whole and the tab dirty', async () => {
  const original = iconv('只有中文\r\n', 'CP936');
  await openFile('convert.txt', original);
  await switchEncoding('GBK');
  await appendAndSave('😀', true);
  await expect(page.getByText(/^Save failed: /)).toBeVisible({ timeout: 30_000 });
  await expect(editor().getByTestId('editor-dirty')).toBeVisible();
  expect(readFileSync(join(home, 'convert.txt'))).toEqual(original);
  expect(execFileSync('ls', ['-A', home], { encoding: 'utf8' })).not.toContain('.marvolt_edit_');
  await page.screenshot({ path: `${RESULTS}filemanager-editor-en-dark.png` });
  // The dirty tab asks before it closes.
  await closeActiveTab();
  await page.getByTestId('confirm-dialog').locator('.btn-danger').click();
});

test('binary and too-large files are refused', async () => {
  await openFile('blob.bin', Buffer.from([0x41, 0x00, 0x42]));
  await expect(editor().getByTestId('editor-load-error')).toContainText('File appears to be binary because it contains NUL bytes.');
  await closeActiveTab();
  await openFile('huge.log', Buffer.alloc(4 << 20, 0x61));
  await expect(editor().getByTestId('editor-too-large')).toContainText('Cannot edit files larger than 3.00 MB online');
  await expect(editor().getByTestId('editor-too-large')).toContainText('4.00 MB');
  await closeActiveTab();
  await expect(editor()).toBeHidden();
});

const syncDialog = () => page.getByTestId('shell-sync-dialog');
const terminalTab = (i: number) => page.getByTestId('terminal-tab').nth(i);

/**
 * Shows the session of tab `i` and waits for the screen's own offer of the set-up dialog,
 * which comes for a session whose shell has reported no directory yet.
 */
async function offeredDialog(i: number) {
  await terminalTab(i).click();
  await expect(syncDialog()).toBeVisible({ timeout: 10_000 });
  await expect(page.getByTestId('shell-sync-status')).toHaveText('Directory sync not enabled');
}

test('a bash user sets up directory sync once, permanently, and through the diagnosis fix', async () => {
  test.setTimeout(120_000);
  const dialog = syncDialog();
  const success = page.getByTestId('shell-sync-success');
  const rc = join(home, '.bashrc');
  const blocks = () => readFileSync(rc, 'utf8').split('# OSC 7 for SFTP directory sync').length - 1;
  // Three more sessions, opened while the offer is off: their shells started before any set-up.
  for (let i = 0; i < 3; i++) await openHost(false);
  // The user turns the offer on (what the SFTP settings row stores); each of these sessions
  // gets the dialog once the screen shows it.
  await invoke(page, 'set_setting', { key: 'sftp_auto_sync', value: 'true' });
  await offeredDialog(0);
  await dialog.getByRole('button', { name: 'BASH' }).click();
  await expect(dialog).toContainText(`PROMPT_COMMAND='printf "\\033]7;file://%s%s\\033\\\\" "\${HOSTNAME}" "\${PWD}"'`);
  await dialog.getByTestId('shell-sync-once').click();
  await expect(success).toContainText(`Enabled! Current directory: ${remoteHome}`, { timeout: 15_000 });
  await success.getByRole('button', { name: 'Done' }).click();
  expect(blocks()).toBe(0);

  // Permanently, in two sessions: one block in the start-up file, and the shell reports.
  for (const i of [1, 2]) {
    await offeredDialog(i);
    await dialog.getByTestId('shell-sync-permanent').click();
    await expect(success).toContainText('Permanently enabled! Added ~/.bashrc', { timeout: 15_000 });
    await success.getByRole('button', { name: 'Done' }).click();
    expect(blocks()).toBe(1);
  }
  expect(readFileSync(rc, 'utf8').startsWith('# test user start-up file\n')).toBe(true);

  // An old direct assignment: the diagnosis finds it, the fix replaces it and keeps a .bak.
  const old = `# test user start-up file\nPROMPT_COMMAND='printf "\\033]7;file://x%s\\033\\\\" "$PWD"'\n`;
  writeFileSync(rc, old);
  await offeredDialog(3);
  await dialog.getByTestId('shell-sync-diagnose').click();
  const diagnosis = page.getByTestId('shell-sync-diagnosis');
  await expect(diagnosis).toContainText('An old-style OSC 7 setting (a plain assignment) was found', { timeout: 15_000 });
  await diagnosis.getByTestId('shell-sync-fix').click();
  await expect(success).toContainText('The configuration was fixed and works', { timeout: 15_000 });
  await success.getByRole('button', { name: 'Done' }).click();
  expect(readFileSync(`${rc}.bak`, 'utf8')).toBe(old);
  expect(readFileSync(rc, 'utf8')).not.toContain('file://x');
  expect(blocks()).toBe(1);

  // A directory the shell reported: "sync" goes there and types nothing into the shell.
  await terminalTab(0).click();
  await visiblePane().locator('.xterm-screen').click();
  await page.keyboard.type('cd /tmp && echo moved=$((40+2))');
  await page.keyboard.press('Enter');
  await expect.poll(paneText, { timeout: 15_000 }).toContain('moved=42');
  const typed = (text: string) => text.split(']7;file://').length + text.split('cd .').length;
  const probes = typed(await paneText());
  await page.getByTestId('fm-sync').click();
  await expect(page.locator('tr[data-sftp-path^="/tmp/"]').first()).toBeVisible({ timeout: 15_000 });
  await page.waitForTimeout(500);
  expect(typed(await paneText())).toBe(probes);
});

test('a zsh shell is set up once and permanently', async () => {
  test.setTimeout(90_000);
  const dialog = syncDialog();
  const success = page.getByTestId('shell-sync-success');
  // Two new sessions whose shells become zsh before the offer is turned on again.
  await invoke(page, 'set_setting', { key: 'sftp_auto_sync', value: 'false' });
  const first = await page.getByTestId('terminal-tab').count();
  for (let i = 0; i < 2; i++) {
    await openHost(false);
    await visiblePane().locator('.xterm-screen').click();
    await page.keyboard.type('exec zsh -f');
    await page.keyboard.press('Enter');
    await page.keyboard.type('echo shell=$ZSH_NAME');
    await page.keyboard.press('Enter');
    await expect.poll(paneText, { timeout: 15_000 }).toContain('shell=zsh');
  }
  await invoke(page, 'set_setting', { key: 'sftp_auto_sync', value: 'true' });
  for (const [i, action] of [[first, 'shell-sync-once'], [first + 1, 'shell-sync-permanent']] as const) {
    await offeredDialog(i);
    await dialog.getByRole('button', { name: 'ZSH' }).click();
    await expect(dialog).toContainText('precmd() { printf');
    await dialog.getByTestId(action).click();
    await expect(success).toContainText(remoteHome, { timeout: 15_000 });
    await success.getByRole('button', { name: 'Done' }).click();
  }
  const zshrc = readFileSync(join(home, '.zshrc'), 'utf8');
  expect(zshrc.split('precmd_functions+=(__osc7_cwd)').length).toBe(2);
});

test('the editor in Chinese on a light theme', async () => {
  await invoke(page, 'set_setting', { key: 'sftp_auto_sync', value: 'false' });
  await page.evaluate(() => {
    localStorage.setItem('lang', 'zh-CN');
    localStorage.setItem('kestro_terminal_theme', 'github-light');
  });
  await page.reload();
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  await openHost(false);
  await showHome();
  await row('gbk.txt').dblclick();
  await expect(editor().getByTestId('editor-loading')).toBeHidden({ timeout: 20_000 });
  await switchEncoding('GBK');
  await expect(editor()).toContainText('保存');
  await page.screenshot({ path: `${RESULTS}filemanager-editor-zh-light.png` });
  // Docked beside the terminal: half the terminal area, which the terminal gives up.
  const area = page.locator('.terminal-panes');
  const before = (await area.boundingBox())!;
  await expect(page.locator('.toast')).toHaveCount(0);
  await editor().getByTestId('editor-dock').click();
  await expect(editor()).toHaveClass(/rfe-docked/);
  const box = (await editor().boundingBox())!;
  expect(Math.abs(box.x + box.width - (before.x + before.width))).toBeLessThan(2);
  expect(Math.abs(box.width - before.width / 2)).toBeLessThan(2);
  await expect.poll(async () => (await visiblePane().boundingBox())!.width).toBeLessThan(before.width / 2 + 2);
  await page.screenshot({ path: `${RESULTS}filemanager-editor-zh-light-docked.png` });
  // Escape with no unsaved change closes the window; the status-bar button shows it again.
  await editor().locator('.cm-content').click();
  await page.keyboard.press('Escape');
  await expect(editor()).toBeHidden();
  await page.getByTestId('fm-editor-button').click();
  await expect(editor()).toBeVisible();
  // The set-up dialog in Chinese on the light theme, as the screen offers it for a new
  // session of a user whose shell is not set up.
  writeFileSync(join(home, '.bashrc'), '# test user start-up file\n');
  await invoke(page, 'set_setting', { key: 'sftp_auto_sync', value: 'true' });
  await openHost(false);
  await expect(page.getByTestId('shell-sync-dialog')).toContainText('Shell 目录同步配置', { timeout: 10_000 });
  await page.screenshot({ path: `${RESULTS}filemanager-shell-sync-zh-light.png` });
});
