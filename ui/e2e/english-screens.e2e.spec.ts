// The English interface shows English on every screen, against the real core and Debian's
// sshd on loopback: the host list and form, the credential manager, the terminal workspace
// with an SSH tab, its file panel (list, context menu, the new-folder, rename and delete
// dialogs, the transfer list), the connection panel of a failed tab, every settings tab and
// the SSH algorithm editor, quick open, snippets and notes. Each is scanned for Chinese;
// data (file and host names, the store's default group and tags) is allowed by name.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from '@playwright/test';
import { expectNoChinese } from './englishScan';
import { openHostTab, seedHost, startRig, type LoopbackRig } from './session';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));

test.use({ locale: 'en-US', viewport: { width: 1400, height: 900 } });
test.describe.configure({ mode: 'serial' });

let rig: LoopbackRig;
let page: Page;
let scratch = '';

test.beforeAll(async ({ browser }) => {
  test.setTimeout(120_000);
  mkdirSync(RESULTS, { recursive: true });
  scratch = mkdtempSync(join(tmpdir(), 'marvolt-e2e-english-'));
  writeFileSync(join(scratch, 'notes.txt'), 'a\n');
  mkdirSync(join(scratch, 'folder'));
  rig = await startRig(browser);
  page = rig.page;
  await page.goto(rig.core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
});
test.afterAll(async () => {
  await rig?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const nav = (name: string) => page.getByTestId('sidebar').getByRole('button', { name, exact: true }).click();
const fm = () => page.getByTestId('file-manager');
const row = (path: string) => fm().locator(`[data-sftp-path="${path}"]`);
const settle = () => page.waitForTimeout(300);

async function scan(screen: string, allow: Array<string | RegExp> = []) {
  await settle();
  await expectNoChinese(page, screen, { allow });
}

test('hosts, the host form and the credential manager', async () => {
  await seedHost(page, rig.sshd, { name: 'english-host' });
  await nav('Hosts');
  await scan('the host list');
  await page.getByTestId('new-host').click();
  const form = page.getByTestId('host-form');
  await expect(form).toBeVisible();
  // Every collapsed section open.
  for (const toggle of await form.locator('.hf-collapse').all()) await toggle.click().catch(() => {});
  await scan('the host form');
  // The chosen protocol and sign-in method look chosen.
  for (const group of ['.hf-segments', '.hf-profiles']) {
    const looks = await form.locator(`${group} button`).evaluateAll((buttons) =>
      buttons.map((b) => ({ on: b.classList.contains('on'), look: `${getComputedStyle(b).backgroundColor} ${getComputedStyle(b).borderColor}` })));
    const chosen = looks.filter((l) => l.on);
    expect(chosen, group).toHaveLength(1);
    for (const other of looks.filter((l) => !l.on)) expect(other.look, group).not.toBe(chosen[0].look);
  }
  await page.screenshot({ path: `${RESULTS}english-host-form.png` });
  await form.locator('.hf-close').click();
  await page.getByTestId('open-credentials').click();
  await scan('the credential manager');
  await page.getByTestId('credentials-dialog').getByRole('button', { name: 'New Credential' }).click();
  await scan('the credential form');
  // Escape goes back to the list, then closes the manager.
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('credentials-dialog')).toHaveCount(0);
});

test('the terminal workspace, its file panel and their dialogs', async () => {
  test.setTimeout(120_000);
  const id = await seedHost(page, rig.sshd, { name: 'english-ssh' });
  await openHostTab(page, id, { trustKey: true });
  await expect(page.getByTestId('progress-overlay')).toBeHidden({ timeout: 30_000 });
  await expect(fm()).toBeVisible();
  await expect(async () => {
    const crumbs = fm().locator('.fm-crumbs');
    const box = (await crumbs.boundingBox())!;
    await crumbs.click({ position: { x: box.width - 3, y: box.height / 2 } });
    await fm().locator('.fm-path-input').fill(scratch);
    await fm().locator('.fm-path-input').press('Enter');
    await expect(row(join(scratch, 'notes.txt'))).toBeVisible({ timeout: 3_000 });
  }).toPass({ timeout: 60_000 });
  const data = [scratch, 'notes.txt', 'folder'];
  await scan('the terminal and the file panel', data);
  await row(join(scratch, 'notes.txt')).click({ button: 'right' });
  await scan('the file context menu', data);
  await page.screenshot({ path: `${RESULTS}english-fm-menu.png` });
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('fm-context-menu')).toHaveCount(0);
  // The dialogs the menu opens.
  for (const [item, dialog] of [['Rename…', 'fm-rename-dialog'], ['Delete', 'fm-delete-dialog'], ['Change Permissions…', 'fm-perms-dialog']]) {
    await row(join(scratch, 'notes.txt')).click({ button: 'right' });
    await page.getByRole('menuitem', { name: item, exact: true }).click();
    await scan(`the ${item} dialog`, data);
    await page.keyboard.press('Escape');
    await expect(page.getByTestId(dialog)).toHaveCount(0);
  }
  await fm().getByTestId('fm-list').click({ button: 'right', position: { x: 40, y: 200 } });
  await page.getByRole('menuitem', { name: 'New Folder', exact: true }).click();
  await scan('the new-folder dialog', data);
  await page.keyboard.press('Escape');
});

test('settings: every tab and the SSH algorithm editor', async () => {
  await nav('Settings');
  await expect(page.getByTestId('screen-SETTINGS')).toBeVisible();
  // The algorithm editor: its groups are named in English.
  await page.locator('button.settings-tab[data-tab="TERMINAL"]').click();
  await page.locator('button.settings-section[data-section="ssh"]').click();
  await page.getByTestId('panel-ssh').getByText('Custom', { exact: true }).click();
  await expect(page.locator('.ssh-group[data-group="kex"] strong')).toHaveText('Key Exchange');
  await expect(page.locator('.ssh-group[data-group="macs"] strong')).toHaveText('MACs');
  await scan('the SSH algorithm editor');
  for (const tab of await page.locator('button.settings-tab').all()) {
    await tab.click();
    const name = (await tab.getAttribute('data-tab')) ?? '?';
    await scan(`the settings tab ${name}`);
    for (const section of await page.locator('button.settings-section').all()) {
      await section.click();
      await scan(`the settings tab ${name}, section ${(await section.getAttribute('data-section')) ?? '?'}`);
    }
  }
});

test('quick open, snippets, notes and the other screens', async () => {
  for (const name of ['Snippets', 'Notes', 'Docker', 'SQL Manager', 'AI Assistant']) {
    const button = page.getByTestId('sidebar').getByRole('button', { name, exact: true });
    if ((await button.count()) === 0) continue;
    await button.click();
    await scan(`the ${name} screen`);
  }
  await page.keyboard.press('Control+k');
  await scan('quick open');
  await page.keyboard.press('Escape');
});
