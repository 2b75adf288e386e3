// ZMODEM in an SSH terminal, in Chromium against the real core and Debian's sshd with lrzsz
// on loopback: `sz` opens the transfer panel, which asks for a folder (the pickers answer
// from a file: the serve back-end has no window for them), shows the progress and the file
// lands whole; `rz` asks for files and they arrive whole; a cancel from the panel gives the
// terminal back.
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Locator, type Page } from '@playwright/test';
import type { ServedCore } from './harness';
import { openHostTab, seedHost, startRig, type LoopbackRig } from './session';
import type { Sshd } from './sshd';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));

test.use({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
test.describe.configure({ mode: 'serial' });

let rig: LoopbackRig;
let core: ServedCore;
let sshd: Sshd;
let page: Page;
let work = '';
let answers = '';

test.beforeAll(async ({ browser }) => {
  mkdirSync(RESULTS, { recursive: true });
  work = mkdtempSync(join(tmpdir(), 'marvolt-e2e-zmodem-'));
  answers = join(work, 'answers.json');
  writeFileSync(answers, '{}');
  rig = await startRig(browser, { core: { env: { MARVOLT_DIALOG_RESPONSES: answers } } });
  ({ sshd, core, page } = rig);
});
test.afterAll(async () => {
  await rig?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const pane = () => page.locator('[data-testid="tab-body"]:not([hidden]) [data-testid="terminal-pane"][data-kind="Ssh"]');
const paneText = (p: Locator) => p.evaluate((el) => (el as HTMLElement & { terminalText?: () => string }).terminalText?.() ?? '');
const panel = () => pane().getByTestId('zmodem-panel');

/** Types a line into the pane. */
async function type(line: string) {
  await pane().locator('.xterm-screen').click();
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
}

/** The shell prompts on a line of its own again (lrzsz has exited), and answers a command. */
async function terminalBack(tag: string) {
  await expect.poll(() => paneText(pane()), { timeout: 20_000 }).toMatch(/[$#] +$/m);
  await type(`echo back_${tag}_$((40+2))`);
  await expect.poll(() => paneText(pane()), { timeout: 15_000 }).toContain(`back_${tag}_42`);
}

test('the terminal opens on the sshd', async () => {
  await page.goto(core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  await openHostTab(page, await seedHost(page, sshd, { name: 'zm' }), { trustKey: true });
  await expect(page.getByTestId('progress-overlay')).toBeHidden({ timeout: 20_000 });
  await type('echo ready_$((6*7))');
  await expect.poll(() => paneText(pane()), { timeout: 15_000 }).toContain('ready_42');
});

test('sz: the panel asks for a folder, shows the progress, and the file lands whole', async () => {
  const remote = join(work, 'remote');
  const into = join(work, 'downloads');
  mkdirSync(remote);
  mkdirSync(into);
  const content = randomBytes(24 << 20);
  writeFileSync(join(remote, 'big file.bin'), content);
  writeFileSync(answers, JSON.stringify({ open: into }));
  await type(`cd '${remote}' && sz -b 'big file.bin'`);
  await expect(panel()).toBeVisible({ timeout: 20_000 });
  await expect(panel()).toHaveAttribute('data-status', 'transferring', { timeout: 20_000 });
  await expect(panel().getByTestId('zmodem-progress')).toBeVisible({ timeout: 20_000 });
  await page.screenshot({ path: `${RESULTS}zmodem-download-progress.png` });
  await expect(panel()).toHaveAttribute('data-status', 'complete', { timeout: 120_000 });
  await page.screenshot({ path: `${RESULTS}zmodem-download-complete.png` });
  expect(readdirSync(into)).toEqual(['big file.bin']);
  expect(readFileSync(join(into, 'big file.bin')).equals(content)).toBe(true);
  await expect(panel()).toBeHidden({ timeout: 10_000 });  // the panel steps aside after a while
  await terminalBack('sz');
});

test('rz: the panel asks for files and both arrive whole', async () => {
  const local = join(work, 'outbox');
  const inbox = join(work, 'inbox');
  mkdirSync(local);
  mkdirSync(inbox);
  const files = { 'one.bin': randomBytes(3 << 20), 'résumé 文件.txt': randomBytes(70_000) };
  for (const [name, data] of Object.entries(files)) writeFileSync(join(local, name), data);
  writeFileSync(answers, JSON.stringify({ open: Object.keys(files).map((name) => join(local, name)) }));
  await type(`cd '${inbox}' && rz -b`);
  await expect(panel()).toBeVisible({ timeout: 20_000 });
  await expect(panel()).toHaveAttribute('data-status', 'complete', { timeout: 120_000 });
  await page.screenshot({ path: `${RESULTS}zmodem-upload-complete.png` });
  for (const [name, data] of Object.entries(files)) expect(readFileSync(join(inbox, name)).equals(data)).toBe(true);
  await expect(panel()).toBeHidden({ timeout: 10_000 });
  await terminalBack('rz');
});

test('a cancel from the panel stops the download and gives the terminal back', async () => {
  const remote = join(work, 'remote-big');
  const into = join(work, 'cancelled');
  mkdirSync(remote);
  mkdirSync(into);
  writeFileSync(join(remote, 'huge.bin'), '');
  truncateSync(join(remote, 'huge.bin'), 1 << 30);
  writeFileSync(answers, JSON.stringify({ open: into }));
  await type(`cd '${remote}' && sz -b huge.bin`);
  await expect(panel().getByTestId('zmodem-progress')).toBeVisible({ timeout: 20_000 });
  await panel().locator('.zmodem-cancel').click();
  await expect(panel()).toHaveAttribute('data-status', 'error', { timeout: 20_000 });
  await page.screenshot({ path: `${RESULTS}zmodem-cancelled.png` });
  await expect.poll(() => paneText(pane()), { timeout: 20_000 }).toContain('Cleanup complete.');
  // lrzsz may still hold the tty raw for a moment: Ctrl+C until the shell prompts again.
  await expect(async () => {
    await pane().locator('.xterm-screen').click();
    await page.keyboard.press('Control+u');
    await page.keyboard.press('Control+c');
    await expect.poll(async () => (await paneText(pane())).split('^C').pop(), { timeout: 2_000 }).toMatch(/[$#] /);
  }).toPass({ timeout: 30_000 });
  await terminalBack('cancel');
  // The cut file is not left behind as if whole.
  expect(existsSync(join(into, 'huge.bin'))).toBe(false);
});
