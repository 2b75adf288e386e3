// The Docker screen in Chromium against the real core, Debian's sshd and a dockerd of the
// test's own (tests/fixtures/docker): the card without a session, listings, logs, inspect,
// start and stop, a shell in a cloned terminal that runs in the container, the file browser
// (open, save, new folder, rename, permissions, delete, upload, download through the
// scripted dialogs), the switch that hides the screen, and screenshots in both languages
// and a dark and a light theme.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from '@playwright/test';
import { SCREENSHOT_LOOKS } from './fixtures';
import { openHostTab, seedHost, startRig, type LoopbackRig } from './session';
import { Sshd } from './sshd';
import { paneText } from './terminalPage';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));
const FIXTURES = fileURLToPath(new URL('../../tests/fixtures/docker/', import.meta.url));

test.use({ viewport: { width: 1400, height: 860 } });
test.describe.configure({ mode: 'serial' });

let engine = '';
let scratch = '';
let rig: LoopbackRig;
let page: Page;
let hostId = '';
let webId = '';

const docker = (...args: string[]) =>
  execFileSync('/usr/bin/docker', args, { encoding: 'utf8', env: { ...process.env, DOCKER_HOST: `unix://${engine}/docker.sock` } }).trim();

test.beforeAll(async ({ browser }) => {
  engine = mkdtempSync(join(tmpdir(), 'marvolt-e2e-dockerd-'));
  scratch = mkdtempSync(join(tmpdir(), 'marvolt-e2e-docker-'));
  execFileSync(join(FIXTURES, 'start-dockerd'), [engine]);
  execFileSync(join(FIXTURES, 'make-images'), [engine]);
  webId = docker('run', '-d', '--init', '--network', 'none', '--name', 'web', 'marvolt-test/busybox:1', 'sh', '-c',
    'mkdir -p /srv/app && echo "port=80" > /srv/app/app.conf && echo started-web; exec sleep 100000');
  docker('run', '-d', '--init', '--network', 'none', '--name', 'idle', 'marvolt-test/busybox:1', 'sleep', '100000');
  writeFileSync(join(scratch, 'dialogs.json'), JSON.stringify({ open: join(scratch, 'upload.txt'), save: join(scratch, 'down.conf') }));
  writeFileSync(join(scratch, 'upload.txt'), 'uploaded body\n');
  rig = await startRig(browser, {
    sshdOptions: ['-o', `SetEnv=PATH=/usr/sbin:/usr/bin:/sbin:/bin DOCKER_HOST=unix://${engine}/docker.sock`],
    core: { env: { MARVOLT_DIALOG_RESPONSES: join(scratch, 'dialogs.json') } },
    page: { locale: 'en-US' },
  });
  page = rig.page;
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: rig.core.origin });
});

test.afterAll(async () => {
  await rig?.stop();
  if (engine) {
    execFileSync(join(FIXTURES, 'stop-dockerd'), [engine]);
    rmSync(engine, { recursive: true, force: true });
  }
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const panel = () => page.getByTestId('docker-panel');
const gotoDocker = (p: Page) => p.getByTestId('sidebar').getByRole('button', { name: /^Docker$/ }).click();
const row = (name: string) => panel().getByTestId('docker-container-row').filter({ hasText: name });

test('without an SSH session the card names the cause', async () => {
  await page.addInitScript(() => window.localStorage.setItem('lang', 'en-US'));
  await page.goto(rig.core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  await gotoDocker(page);
  const card = panel().getByTestId('docker-availability');
  await expect(card).toContainText('Docker unavailable');
  await expect(card).toContainText('Connect and activate an SSH session first');
  await card.getByRole('button', { name: 'Copy diagnostic command' }).click();
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toContain('command -v docker; docker version;');
});

test('lists, logs, inspects and starts and stops containers', async () => {
  hostId = await seedHost(page, rig.sshd);
  await openHostTab(page, hostId, { trustKey: true });
  await expect(page.locator('[data-testid="terminal-pane"][data-kind="Ssh"]').first()).toBeVisible({ timeout: 30_000 });
  await gotoDocker(page);
  await expect(row('web')).toBeVisible({ timeout: 30_000 });
  await expect(row('idle')).toBeVisible();
  await expect(panel()).toContainText('2 containers');
  await row('web').getByRole('button', { name: 'web' }).click();
  await expect(panel().getByTestId('docker-logs')).toHaveText('started-web');
  await panel().getByRole('button', { name: 'Inspect', exact: true }).click();
  await expect(panel().getByTestId('docker-inspect')).toContainText(webId);
  await panel().getByRole('button', { name: 'Images' }).click();
  await expect(panel().getByTestId('docker-image-row')).toHaveCount(3);
  await panel().getByPlaceholder('Search containers, images, ports...').fill('bare');
  await expect(panel().getByTestId('docker-image-row')).toHaveCount(1);
  await panel().getByPlaceholder('Search containers, images, ports...').fill('');
  await panel().getByRole('button', { name: 'Containers' }).click();
  await row('idle').getByRole('button', { name: 'Stop' }).click();
  await expect(row('idle').getByRole('button', { name: 'Start' })).toBeVisible({ timeout: 20_000 });
  expect(docker('inspect', '-f', '{{.State.Status}}', 'idle')).toBe('exited');
  await row('idle').getByRole('button', { name: 'Start' }).click();
  await expect(row('idle').getByRole('button', { name: 'Stop' })).toBeVisible({ timeout: 20_000 });
  await row('idle').getByRole('button', { name: 'Delete' }).click();
  await expect(page.getByTestId('confirm-dialog')).toContainText('Delete container "idle"?');
  await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Delete' }).click();
  await expect(row('idle')).toHaveCount(0, { timeout: 20_000 });
});

test('opens a shell that runs inside the container', async () => {
  await row('web').getByRole('button', { name: 'Open shell' }).click();
  const tab = page.getByTestId('terminal-tab').filter({ hasText: 'Docker · web' });
  await expect(tab).toBeVisible({ timeout: 20_000 });
  const pane = page.locator('[data-testid="tab-body"]:not([hidden]) [data-testid="terminal-pane"][data-kind="Ssh"]').first();
  // The clone types the line into its shell; busybox's sh in the container then prompts "/ # ".
  await expect.poll(() => paneText(pane), { timeout: 30_000 }).toMatch(/BusyBox[\s\S]*\/ # /);
  await pane.locator('.xterm-screen').click();
  await page.keyboard.type('cat /srv/app/app.conf; pwd; hostname');
  await page.keyboard.press('Enter');
  // Only what follows the typed line counts: the clone's own command line already holds the id.
  const answer = async () => (await paneText(pane)).split('pwd; hostname').slice(1).join('');
  await expect.poll(answer, { timeout: 20_000 }).toContain(webId.slice(0, 12));
  expect(await answer()).toContain('port=80');
});

test('works on the files of the container', async () => {
  await gotoDocker(page);
  await row('web').getByRole('button', { name: 'Files' }).click();
  const files = panel().getByTestId('docker-files');
  await expect(files.getByTestId('docker-file-row').filter({ hasText: 'srv' })).toBeVisible({ timeout: 20_000 });
  await files.getByLabel('Name').fill('/srv/app');
  await files.getByLabel('Name').press('Enter');
  const file = files.getByTestId('docker-file-row').filter({ hasText: 'app.conf' });
  await file.dblclick();
  const editor = files.getByTestId('docker-editor');
  await expect(editor.locator('textarea')).toHaveValue('port=80\n');
  await editor.locator('textarea').fill('port=8080\n');
  await editor.getByRole('button', { name: 'Save' }).click();
  await expect.poll(() => docker('exec', 'web', 'cat', '/srv/app/app.conf')).toBe('port=8080');
  await editor.getByRole('button', { name: 'Close (Esc)' }).click();

  const menuOn = async (target: 'background' | string, item: string) => {
    // The menu does not open while a listing or an operation runs.
    await expect(files).toHaveAttribute('data-busy', 'false');
    if (target === 'background') await files.locator('.dk-muted').first().click({ button: 'right' });
    else await files.getByTestId('docker-file-row').filter({ hasText: target }).click({ button: 'right' });
    await page.getByRole('menu').getByRole('menuitem', { name: item }).click();
  };
  const nameDialog = page.getByTestId('docker-name-dialog');
  await menuOn('background', 'New folder');
  await nameDialog.locator('input').fill("it's new");
  await nameDialog.getByRole('button', { name: 'Confirm' }).click();
  await expect(files.getByTestId('docker-file-row').filter({ hasText: "it's new" })).toBeVisible();
  await menuOn('app.conf', 'Rename');
  await nameDialog.locator('input').fill('renamed.conf');
  await nameDialog.getByRole('button', { name: 'Confirm' }).click();
  await expect(files.getByTestId('docker-file-row').filter({ hasText: 'renamed.conf' })).toBeVisible();
  await menuOn('renamed.conf', 'Change permissions');
  await nameDialog.locator('input').fill('rwx');
  await nameDialog.getByRole('button', { name: 'Confirm' }).click();
  await expect(page.getByText('Permission must be 644 or 0755')).toBeVisible();
  await nameDialog.locator('input').fill('0600');
  await nameDialog.getByRole('button', { name: 'Confirm' }).click();
  await expect.poll(() => docker('exec', 'web', 'stat', '-c', '%a', '/srv/app/renamed.conf')).toBe('600');
  await menuOn('background', 'Upload files here');
  await expect(files.getByTestId('docker-file-row').filter({ hasText: 'upload.txt' })).toBeVisible({ timeout: 20_000 });
  expect(docker('exec', 'web', 'cat', '/srv/app/upload.txt')).toBe('uploaded body');
  await menuOn('renamed.conf', 'Download');
  await expect.poll(() => { try { return readFileSync(join(scratch, 'down.conf'), 'utf8'); } catch { return ''; } }).toBe('port=8080\n');
  await menuOn("it's new", 'Delete');
  await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Delete' }).click();
  await expect(files.getByTestId('docker-file-row').filter({ hasText: "it's new" })).toHaveCount(0);
  await menuOn("upload.txt", 'Copy path');
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('/srv/app/upload.txt');
});

for (const [lang, theme, shade] of SCREENSHOT_LOOKS) {
  test(`screenshots: ${lang} ${shade}`, async ({ browser }) => {
    const p = await browser.newPage({ locale: lang });
    try {
      await p.addInitScript(([l, th]) => {
        window.localStorage.setItem('lang', l);
        window.localStorage.setItem('kestro_terminal_theme', th);
      }, [lang, theme] as const);
      await p.goto(rig.core.url);
      await expect(p.getByTestId('desktop-app')).toBeVisible();
      await openHostTab(p, hostId);
      await expect(p.locator('[data-testid="terminal-pane"][data-kind="Ssh"]').first()).toBeVisible({ timeout: 30_000 });
      await p.getByTestId('sidebar').getByRole('button', { name: /^Docker$/ }).click();
      const web = p.getByTestId('docker-container-row').filter({ hasText: 'web' });
      await expect(web).toBeVisible({ timeout: 30_000 });
      await web.getByRole('button', { name: 'web' }).click();
      await expect(p.getByTestId('docker-logs')).toHaveText('started-web');
      await p.screenshot({ path: `${RESULTS}docker-${lang}-${shade}.png` });
      await p.getByTestId('docker-details').getByRole('button', { name: lang === 'en-US' ? 'Files' : '文件', exact: true }).click();
      await expect(p.getByTestId('docker-file-row').first()).toBeVisible({ timeout: 20_000 });
      await p.getByTestId('docker-file-row').first().click({ button: 'right' });
      await p.screenshot({ path: `${RESULTS}docker-files-${lang}-${shade}.png` });
      if (lang === 'en-US') expect(await p.getByTestId('docker-panel').innerText()).not.toMatch(/[\u4e00-\u9fff]/);
    } finally {
      await p.close();
    }
  });
}

test('a user who may not use the socket gets the permission card', async () => {
  // A docker first on PATH that runs the real client as nobody.
  const shim = join(scratch, 'shim');
  execFileSync('mkdir', ['-p', shim]);
  writeFileSync(join(shim, 'docker'), '#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/docker "$@"\n', { mode: 0o755 });
  execFileSync('chmod', ['755', engine]);
  const denied = new Sshd();
  try {
    await denied.start(['-o', `SetEnv=PATH=${shim}:/usr/bin:/bin DOCKER_HOST=unix://${engine}/docker.sock`]);
    const other = await seedHost(page, denied);
    await openHostTab(page, other, { trustKey: true });
    await expect(page.locator('[data-testid="tab-body"]:not([hidden]) [data-testid="terminal-pane"][data-kind="Ssh"]')).toBeVisible({ timeout: 30_000 });
    await gotoDocker(page);
    const card = panel().getByTestId('docker-availability');
    await expect(card).toContainText('Docker permission denied', { timeout: 30_000 });
    await expect(card).toContainText('permission denied');
    await card.getByRole('button', { name: 'Copy diagnostic command' }).click();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toContain('id; id -nG; ls -l /var/run/docker.sock');
  } finally {
    denied.stop();
  }
});

test('the switch off hides the screen', async () => {
  await page.evaluate(() => {
    const key = 'kestro_general_settings';
    const current = JSON.parse(window.localStorage.getItem(key) ?? '{}');
    window.localStorage.setItem(key, JSON.stringify({ ...current, enableDockerManager: false }));
  });
  await page.reload();
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  await expect(page.getByTestId('sidebar').getByRole('button', { name: /^Docker$/ })).toHaveCount(0);
});
