// What a connection that does not get in says, in the English interface, against Debian's sshd
// on loopback: a typed password the server refuses brings the dialog back saying so, and the
// right one then logs in; a cancelled prompt leaves its reason in the terminal and ends the
// progress panel (Retry, no Cancel); a refused saved password ends it with the login's own
// words; a changed server key that is rejected ends it with the rejection. The file panel of
// such a tab says it is not connected instead of loading for ever.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { expectNoChinese } from './englishScan';
import { openHostTab, seedHost, startRig, type LoopbackRig } from './session';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));

test.use({ locale: 'en-US', viewport: { width: 1400, height: 860 } });
test.describe.configure({ mode: 'serial' });

let rig: LoopbackRig;
let page: Page;

test.beforeAll(async ({ browser }) => {
  rig = await startRig(browser);
  page = rig.page;
  await page.goto(rig.core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
});
test.afterAll(async () => rig?.stop());

const body = () => page.locator('[data-testid="tab-body"]:not([hidden])');
const pane = () => body().locator('[data-testid="terminal-pane"][data-kind="Ssh"]');
const paneText = (p: Locator) => p.evaluate((el) => (el as HTMLElement & { terminalText?: () => string }).terminalText?.() ?? '');
const overlay = () => body().getByTestId('progress-overlay');
const dialog = () => page.getByTestId('ssh-password-dialog');

/** The progress panel ended in failure: it says why, offers Retry and no longer Cancel. */
async function endedWith(text: string | RegExp) {
  await expect(overlay().getByTestId('progress-failure')).toHaveText(text, { timeout: 30_000 });
  await expect(overlay().getByRole('button', { name: 'Retry' })).toBeVisible();
  await expect(overlay().getByRole('button', { name: 'Cancel' })).toHaveCount(0);
  await expect(overlay().locator('h4')).toHaveText('Connection failed');
  await expectNoChinese(page, 'a failed connection');
  // Nor does the monitor strip claim to be connecting.
  await expect(page.getByTestId('system-monitor')).not.toHaveAttribute('data-state', 'connecting');
  // The tab's file panel knows: not connected, not loading.
  const fm = page.getByTestId('file-manager');
  await expect(fm.locator('.fm-notice')).toBeVisible();
  await expect(fm.locator('.fm-status-left')).toHaveText('');
}

async function answer(password: string) {
  await expect(dialog()).toBeVisible({ timeout: 30_000 });
  await dialog().getByTestId('ssh-password-input').fill(password);
  await dialog().getByTestId('ssh-password-submit').click();
}

test('a refused password brings the dialog back saying so; the right one logs in', async () => {
  test.setTimeout(120_000);
  const id = await seedHost(page, rig.sshd, { name: 'typed', password: '' });
  await openHostTab(page, id, { trustKey: true });
  await expect(dialog()).toBeVisible({ timeout: 30_000 });
  await expect(dialog().getByTestId('ssh-password-rejected')).toHaveCount(0);
  await expect(dialog()).toContainText('Selected method: Password');
  await answer('not-the-password');
  await expect(dialog().getByTestId('ssh-password-rejected')).toHaveText('Password rejected — attempt 2 of 3', { timeout: 30_000 });
  await expect(dialog().getByTestId('ssh-password-input')).toHaveValue('');
  await expectNoChinese(page, 'the password dialog after a refusal');
  await page.screenshot({ path: `${RESULTS}login-password-rejected-en-dark.png` });
  await answer(rig.sshd.password());
  await expect(overlay()).toBeHidden({ timeout: 30_000 });
  await expect.poll(() => paneText(pane()), { timeout: 60_000 }).toMatch(/[$#] $/m);
});

test('a cancelled prompt after a refusal says so in the terminal and ends the panel', async () => {
  test.setTimeout(120_000);
  const id = await seedHost(page, rig.sshd, { name: 'cancelled', password: '' });
  await openHostTab(page, id);
  await answer('wrong-again');
  await expect(dialog().getByTestId('ssh-password-rejected')).toBeVisible({ timeout: 30_000 });
  await dialog().getByRole('button', { name: 'Cancel' }).click();
  await expect.poll(() => paneText(pane()), { timeout: 10_000 }).toContain('[Login cancelled: the password was rejected (attempt 2 of 3)]');
  await endedWith('[Auth] You cancelled the password: sign-in ended');
  await page.screenshot({ path: `${RESULTS}login-cancelled-en-dark.png` });
});

test('a refused saved password ends the panel with the login\'s own words', async () => {
  test.setTimeout(120_000);
  const id = await seedHost(page, rig.sshd, { name: 'saved-wrong', password: 'saved-but-wrong' });
  await openHostTab(page, id);
  await endedWith(/^\[Auth failed\] Every sign-in method failed \(the server accepts: .*password.*\)$/);
  // Every step of the list is English; the core's own text stays beside it (and in the log
  // and the exported diagnostics).
  const steps = overlay().getByTestId('progress-steps').locator('li');
  await expect(steps.last()).toHaveText(/^\[Auth failed\]/);
  expect(await steps.last().getAttribute('data-original')).toMatch(/^\[认证失败\]/);
});

test('a changed server key that is rejected ends the panel with the rejection', async () => {
  test.setTimeout(120_000);
  const id = await seedHost(page, rig.sshd, { name: 'changed-key' });
  // The key on record is another one: the next connection meets a changed key.
  const db = join(rig.core.home, 'data', 'marvolt');
  execFileSync('bash', ['-c', `sqlite3 "$(ls ${db}/*.db | head -n1)" "UPDATE known_hosts SET fingerprint='SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA'"`]);
  await openHostTab(page, id);
  const hostKey = page.getByTestId('hostkey-dialog');
  await expect(hostKey).toBeVisible({ timeout: 30_000 });
  await hostKey.getByTestId('hostkey-reject').click();
  await expect(hostKey).toBeHidden();
  await endedWith('Server key rejected: the connection was not made. Connect again to decide once more.');
  await expect.poll(() => paneText(pane()), { timeout: 10_000 }).toContain('[Server key rejected: not connected]');
  await page.screenshot({ path: `${RESULTS}login-hostkey-rejected-en-dark.png` });
});
