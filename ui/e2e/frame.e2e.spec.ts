// The desktop frame and the inventory screens against the real core and store: languages,
// themes, groups, tags, hosts, credentials, each action's notice, and a restart.
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from '@playwright/test';
import { invoke } from './fixtures';
import { startCore, type ServedCore } from './harness';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));

test.use({ locale: 'en-US' });
test.describe.configure({ mode: 'serial' });

let core: ServedCore;

test.beforeAll(async () => {
  mkdirSync(RESULTS, { recursive: true });
  core = await startCore();
});
test.afterAll(async () => {
  await core?.stop();
});

async function notice(page: Page, text: string) {
  await expect(page.getByRole('status').filter({ hasText: text }).first()).toBeVisible();
}

function card(page: Page, name: string) {
  return page.locator(`[data-testid="host-card"][data-host-name="${name}"]`);
}

async function cardNames(page: Page): Promise<string[]> {
  return page.locator('[data-testid="host-card"]').evaluateAll((cards) => cards.map((c) => c.getAttribute('data-host-name') ?? ''));
}

async function openSettings(page: Page, label: string) {
  await page.getByTestId('sidebar').getByRole('button', { name: label, exact: true }).click();
  await expect(page.getByTestId('screen-SETTINGS')).toBeVisible();
}

async function saveHostForm(page: Page) {
  const form = page.getByTestId('host-form');
  await form.getByRole('button', { name: /^(Save Host|保存主机)$/ }).click();
  await expect(form).toHaveCount(0);
}

async function fillHostForm(page: Page, host: { name: string; ip: string; port: number; user: string; password?: string; group?: string }) {
  const form = page.getByTestId('host-form');
  await expect(form).toBeVisible();
  await form.locator('#hf-name').fill(host.name);
  await form.locator('#hf-ip').fill(host.ip);
  await form.locator('#hf-port').fill(String(host.port));
  await form.locator('#hf-username').fill(host.user);
  if (host.password) await form.locator('#hf-password').fill(host.password);
  if (host.group) await form.locator('#hf-group').selectOption(host.group);
  return form;
}

test('the frame and the inventory work end to end and survive a restart', async ({ page }) => {
  test.setTimeout(180_000);
  const pageErrors: Error[] = [];
  page.on('pageerror', (error) => pageErrors.push(error));
  await page.goto(core.url);

  // An English browser starts in English, on the host list, dark by default.
  await expect(page.getByTestId('desktop-app')).toHaveAttribute('data-screen', 'HOSTS');
  await expect(page.getByText('No hosts yet')).toBeVisible();
  for (const label of ['Hosts', 'Terminal', 'Snippets', 'Docker', 'Notes', 'AI Assistant', 'Settings']) {
    await expect(page.getByTestId('sidebar').getByRole('button', { name: label, exact: true })).toBeVisible();
  }
  await expect(page.getByTestId('sidebar').getByRole('button', { name: 'SQL Manager' })).toHaveCount(0);
  expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--theme-bg').trim())).toBe('#1A1B26');

  // Each entry of the side bar leads to its screen.
  await page.getByTestId('sidebar').getByRole('button', { name: 'AI Assistant', exact: true }).click();
  await expect(page.getByTestId('desktop-app')).toHaveAttribute('data-screen', 'AI_ASSISTANT');
  await expect(page.getByTestId('ai-new-chat')).toBeVisible();
  await page.getByTestId('sidebar').getByRole('button', { name: 'Hosts', exact: true }).click();

  // Groups and tags through the manager.
  await page.getByRole('button', { name: 'New Group', exact: true }).click();
  const manager = page.getByTestId('groups-tags-manager');
  await manager.getByRole('button', { name: 'Create Group' }).click();
  await notice(page, 'Please enter group name');
  for (const name of ['prod', 'lab']) {
    await manager.getByPlaceholder('New group name').fill(name);
    await manager.getByRole('button', { name: 'Create Group' }).click();
    await notice(page, 'Group created');
  }
  // The store's own default group is there from the start.
  await expect(manager.getByTestId('manager-group-row')).toHaveText([/^lab/, /^prod/, /^默认分组/]);
  await manager.getByRole('button', { name: 'Color Tags' }).click();
  await manager.getByPlaceholder('Tag name').fill('critical');
  await manager.getByRole('button', { name: 'red', exact: true }).click();
  await manager.getByRole('button', { name: 'Add', exact: true }).click();
  await notice(page, 'Tag added');
  await manager.getByRole('button', { name: 'Close', exact: true }).click();
  await expect(page.locator('[data-testid="group-node"][data-path="prod"]')).toBeVisible();
  await expect(page.getByTestId('tag-filter-chip').filter({ hasText: 'critical' })).toBeVisible();

  // A credential: the form's checks, creation and an edit.
  await page.getByTestId('open-credentials').click();
  const dialog = page.getByTestId('credentials-dialog');
  await expect(dialog.getByText('No credentials yet. Click above to create one.')).toBeVisible();
  await dialog.getByRole('button', { name: 'New Credential' }).click();
  await dialog.getByRole('button', { name: 'Save', exact: true }).click();
  await expect(dialog.getByRole('alert')).toHaveText('Credential name is required');
  await dialog.getByPlaceholder('e.g. Production Key').fill('ops-password');
  await dialog.getByRole('button', { name: 'Save', exact: true }).click();
  await expect(dialog.getByRole('alert')).toHaveText('Private key is required');
  await dialog.getByRole('button', { name: 'Password', exact: true }).click();
  await dialog.getByPlaceholder('e.g. root or administrator (optional)').fill('ops');
  await dialog.getByPlaceholder('Enter password').fill('cred-secret');
  await dialog.getByRole('button', { name: 'Save', exact: true }).click();
  const row = dialog.getByTestId('credential-row').filter({ hasText: 'ops-password' });
  await expect(row).toBeVisible();
  await row.click({ button: 'right' });
  await page.locator('.context-menu').getByRole('button', { name: 'Edit' }).click();
  await dialog.getByPlaceholder('Notes about purpose, origin, etc.').fill('shared ops login');
  await dialog.getByRole('button', { name: 'Save', exact: true }).click();
  await expect(row).toContainText('ops · shared ops login');
  await dialog.getByRole('button', { name: 'Close' }).click();
  await expect(dialog).toHaveCount(0);

  // Hosts through the host form; the second signs in with the saved credential.
  await page.getByTestId('new-host').click();
  const form = await fillHostForm(page, { name: 'web-1', ip: '127.0.0.1', port: 2201, user: 'root', password: 'pw1', group: 'prod' });
  await form.locator('.hf-tag', { hasText: 'critical' }).click();
  await saveHostForm(page);
  await notice(page, 'Host created');
  await expect(card(page, 'web-1')).toBeVisible();

  await page.getByTestId('new-host').click();
  const second = await fillHostForm(page, { name: 'db-1', ip: '127.0.0.2', port: 2202, user: 'postgres', group: 'lab' });
  await second.getByRole('button', { name: 'Select from Credentials' }).click();
  const picker = page.getByTestId('credentials-dialog');
  await expect(picker.getByRole('heading', { name: 'Select Credential' })).toBeVisible();
  await expect(picker.getByRole('button', { name: 'Actions' })).toHaveCount(0);
  await picker.getByTestId('credential-row').filter({ hasText: 'ops-password' }).click();
  await expect(picker).toHaveCount(0);
  await saveHostForm(page);
  await notice(page, 'Host created');

  await page.getByTestId('new-host').click();
  await fillHostForm(page, { name: 'cache-1', ip: '127.0.0.3', port: 2203, user: 'redis', password: 'pw3' });
  await saveHostForm(page);
  await notice(page, 'Host created');
  await expect(page.getByTestId('host-card')).toHaveCount(3);
  expect(await cardNames(page)).toEqual(['cache-1', 'db-1', 'web-1']); // newest first

  const stored = (await invoke(page, 'list_hosts')) as Array<{ name: string; credentialId: string | null; tags: string[]; group: string }>;
  const credentials = (await invoke(page, 'list_credentials')) as Array<{ id: string; name: string }>;
  expect(stored.find((h) => h.name === 'db-1')?.credentialId).toBe(credentials.find((c) => c.name === 'ops-password')?.id);
  expect(stored.find((h) => h.name === 'web-1')).toMatchObject({ group: 'prod', tags: ['critical'] });

  // Search and filters.
  const search = page.getByTestId('host-search');
  await search.fill('db');
  expect(await cardNames(page)).toEqual(['db-1']);
  await search.fill('127.0.0.3');
  expect(await cardNames(page)).toEqual(['cache-1']);
  await search.fill('CRIT');
  expect(await cardNames(page)).toEqual(['web-1']);
  await search.fill('');
  await page.locator('[data-testid="group-node"][data-path="lab"]').click();
  expect(await cardNames(page)).toEqual(['db-1']);
  await page.getByRole('button', { name: 'All Hosts' }).click();
  await page.getByTestId('tag-filter-chip').filter({ hasText: 'critical' }).click();
  expect(await cardNames(page)).toEqual(['web-1']);
  await page.getByTestId('tag-filter-chip').filter({ hasText: 'critical' }).click();
  await page.getByTestId('protocol-filter').selectOption('TELNET');
  await expect(page.getByText('No matching hosts found')).toBeVisible();
  await page.getByRole('button', { name: 'Clear filters' }).click();
  await expect(page.getByTestId('host-card')).toHaveCount(3);

  // Edit a host from its menu.
  await card(page, 'web-1').getByTestId('host-menu').click();
  await card(page, 'web-1').getByRole('button', { name: 'Edit' }).click();
  await page.getByTestId('host-form').locator('#hf-name').fill('web-01');
  await saveHostForm(page);
  await notice(page, 'Host updated');
  await expect(card(page, 'web-01')).toBeVisible();
  await expect(card(page, 'web-1')).toHaveCount(0);

  // The list view with its columns.
  await page.getByRole('button', { name: 'List view' }).click();
  await expect(page.getByText('Last Connection')).toBeVisible();
  await expect(page.getByTestId('host-row')).toHaveCount(3);
  await page.screenshot({ path: `${RESULTS}hosts-en-dark-list.png` });
  await page.getByRole('button', { name: 'Grid view' }).click();
  await page.screenshot({ path: `${RESULTS}hosts-en-dark.png` });

  // Chinese: every screen follows at once.
  await openSettings(page, 'Settings');
  await page.getByRole('button', { name: '中文' }).click();
  await expect(page.getByTestId('sidebar').getByRole('button', { name: '主机', exact: true })).toBeVisible();
  await page.getByTestId('sidebar').getByRole('button', { name: '主机', exact: true }).click();
  await expect(page.getByTestId('new-host')).toHaveText('新建主机');
  await expect(page.getByText('全部主机')).toBeVisible();

  // Deleting a host, with the Chinese notice.
  await card(page, 'cache-1').getByTestId('host-menu').click();
  await card(page, 'cache-1').getByRole('button', { name: '删除' }).click();
  await page.getByTestId('confirm-dialog').getByRole('button', { name: '删除' }).click();
  await notice(page, '主机已删除');
  await expect(page.getByTestId('host-card')).toHaveCount(2);
  await page.screenshot({ path: `${RESULTS}hosts-zh-dark.png` });

  // A light theme recolours the whole interface.
  await openSettings(page, '设置');
  await page.locator('[data-tab="TERMINAL"]').click();
  await page.getByTestId('theme-picker').click();
  await page.locator('[data-theme-id="catppuccin-latte"]').click();
  const root = (name: string) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
  expect(await root('--theme-is-dark')).toBe('0');
  expect(await root('--theme-text-secondary')).toBe('rgba(0, 0, 0, 0.65)');
  expect(await root('--theme-panel-bg')).toBe('rgb(231, 233, 237)');
  await page.getByTestId('sidebar').getByRole('button', { name: '主机', exact: true }).click();
  await page.screenshot({ path: `${RESULTS}hosts-zh-light.png` });

  // Deleting a group that still has hosts is refused with the page's own hint.
  await page.locator('[data-testid="group-node"][data-path="lab"]').click({ button: 'right' });
  await page.locator('.context-menu').getByRole('button', { name: '删除分组' }).click();
  await notice(page, '该分组下仍有主机，请先移动后再删除。');

  // After a restart on the same data folder everything is still there.
  const before = (await invoke(page, 'list_hosts')) as Array<{ id: string }>;
  core = await core.restart();
  await page.goto(core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  await expect(page.getByTestId('new-host')).toHaveText('新建主机'); // the language choice stayed
  expect(await root('--theme-is-dark')).toBe('0'); // so did the theme
  await expect(page.getByTestId('host-card')).toHaveCount(2);
  expect(await cardNames(page)).toEqual(['db-1', 'web-01']);
  expect(((await invoke(page, 'list_hosts')) as Array<{ id: string }>).map((h) => h.id)).toEqual(before.map((h) => h.id));
  await expect(page.locator('[data-testid="group-node"][data-path="prod"]')).toBeVisible();
  await expect(page.getByTestId('tag-filter-chip').filter({ hasText: 'critical' })).toBeVisible();
  await page.getByTestId('open-credentials').click();
  await expect(page.getByTestId('credential-row').filter({ hasText: 'ops-password' })).toContainText('shared ops login');
  await page.getByTestId('credentials-dialog').getByRole('button', { name: '关闭' }).click();

  // English in the light theme.
  await openSettings(page, '设置');
  await page.getByRole('button', { name: 'English' }).click();
  await page.getByTestId('sidebar').getByRole('button', { name: 'Hosts', exact: true }).click();
  await expect(page.getByTestId('new-host')).toHaveText('New Host');
  await page.screenshot({ path: `${RESULTS}hosts-en-light.png` });

  // F5 and Ctrl+R do not reload the page.
  await page.evaluate(() => ((window as unknown as { __stay: boolean }).__stay = true));
  await page.keyboard.press('F5');
  await page.keyboard.press('Control+r');
  await page.waitForTimeout(300);
  expect(await page.evaluate(() => (window as unknown as { __stay?: boolean }).__stay)).toBe(true);

  expect(pageErrors).toEqual([]);
});
