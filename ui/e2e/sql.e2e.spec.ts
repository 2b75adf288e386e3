// The SQL manager against the real core and real servers: switched on in Settings, three
// connections made, tested and saved (PostgreSQL, MariaDB, an SQLite file picked in the open
// dialog), the catalogue browsed, statements run with Ctrl+Enter, the history, paging, a
// cell edited, a row saved beside a BLOB whose bytes stay as they were, an insert and a
// delete, "取消" during a long statement; no test password in the local store or its WAL;
// screenshots in both languages and themes.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from '@playwright/test';
import { screenshotSettled } from './fixtures';
import { startCore, type ServedCore } from './harness';
import { SqlPeer } from './sqlPeers';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));

test.describe.configure({ mode: 'serial' });
test.use({ locale: 'zh-CN' });

let pg: SqlPeer;
let my: SqlPeer;
let core: ServedCore;
let liteDir: string;

test.beforeAll(async () => {
  test.setTimeout(180_000);
  pg = new SqlPeer('postgres');
  my = new SqlPeer('mariadb');
  await Promise.all([pg.start(), my.start()]);
  pg.cli(
    "CREATE TABLE items (id int PRIMARY KEY, name text, payload bytea, born date); " +
      "INSERT INTO items SELECT g, 'item ' || g, CASE WHEN g = 1 THEN '\\x00ff10'::bytea END, DATE '2024-01-01' + g FROM generate_series(1, 150) g; " +
      'CREATE TABLE nokey (v text); INSERT INTO nokey VALUES (\'x\')',
  );
  my.cli("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(40), score INT); INSERT INTO people VALUES (1, 'ann', 10), (2, 'bob', 20)");
  liteDir = mkdtempSync(join(tmpdir(), 'marvolt-sql-e2e-lite-'));
  const dialogs = join(liteDir, 'answers.json');
  writeFileSync(dialogs, JSON.stringify({ open: join(liteDir, 'notes.db') }));
  core = await startCore({ env: { MARVOLT_DIALOG_RESPONSES: dialogs } });
});

test.afterAll(async () => {
  await core?.stop();
  pg?.stop();
  my?.stop();
  if (liteDir) rmSync(liteDir, { recursive: true, force: true });
});

async function notice(page: Page, text: string | RegExp) {
  await expect(page.getByRole('status').filter({ hasText: text }).first()).toBeVisible();
}

async function openManager(page: Page) {
  await page.goto(core.url);
  await page.getByTestId('sidebar').getByRole('button', { name: /^(设置|Settings)$/ }).click();
  const toggle = page.getByTestId('toggle-sql');
  if (!(await toggle.isChecked().catch(() => false))) await toggle.click();
  await page.getByTestId('sidebar').getByRole('button', { name: /^(SQL 管理|SQL Manager)$/ }).click();
  await expect(page.getByTestId('sql-manager')).toBeVisible();
}

async function newConnection(page: Page, fields: { kind: 'postgres' | 'mysql' | 'sqlite'; name: string; port?: number; password?: string; database?: string }) {
  await page.getByTestId('sql-new').click();
  const dialog = page.getByTestId('sql-connection-dialog');
  await dialog.getByTestId(`sql-kind-${fields.kind}`).click();
  await dialog.getByTestId('sql-field-name').fill(fields.name);
  if (fields.kind === 'sqlite') {
    await dialog.getByRole('button', { name: '选择文件' }).click();
    await expect(dialog.getByTestId('sql-field-path')).toHaveValue(join(liteDir, 'notes.db'));
  } else {
    await dialog.getByTestId('sql-field-host').fill('127.0.0.1');
    await dialog.getByTestId('sql-field-port').fill(String(fields.port));
    await dialog.getByTestId('sql-field-database').fill(fields.database ?? '');
    await dialog.getByTestId('sql-field-username').fill('marvolt');
    await dialog.getByTestId('sql-field-password').fill(fields.password ?? '');
  }
  return dialog;
}

const editor = (page: Page) => page.getByTestId('sql-editor').locator('.cm-content');

/** The cell of `column` in the row whose name cell reads `name` (rows move as PostgreSQL rewrites them). */
async function cellOf(page: Page, name: string, column: string) {
  const nameCell = page.locator('[data-testid^="sql-cell-"][data-testid$="-name"]').filter({ hasText: new RegExp(`^${name}$`) });
  await expect(nameCell).toHaveCount(1);
  const id = (await nameCell.getAttribute('data-testid'))!;
  const row = id.split('-')[2];
  return page.getByTestId(`sql-cell-${row}-${column}`);
}

async function runInEditor(page: Page, sql: string) {
  await editor(page).click();
  await page.keyboard.press('Control+A');
  await page.keyboard.insertText(sql);
  await page.keyboard.press('Control+Enter');
}

test('connections are made, tested, browsed, queried, paged and edited', async ({ page }) => {
  test.setTimeout(240_000);
  mkdirSync(RESULTS, { recursive: true });
  await openManager(page);

  // PostgreSQL: a failed test shows the server's refusal, a good one "连接成功".
  let dialog = await newConnection(page, { kind: 'postgres', name: 'pg', port: pg.port, password: 'wrong', database: 'marvolt' });
  await dialog.getByTestId('sql-dialog-test').click();
  await expect(dialog.getByTestId('sql-dialog-status')).toContainText('连接 PostgreSQL 失败');
  await dialog.getByTestId('sql-field-password').fill(pg.password);
  await dialog.getByTestId('sql-dialog-test').click();
  await expect(dialog.getByTestId('sql-dialog-status')).toHaveText('连接成功');
  await dialog.getByTestId('sql-dialog-test-save').click();
  await notice(page, '测试通过，连接已保存');

  // MariaDB without a database lists the databases; choosing one stores it.
  dialog = await newConnection(page, { kind: 'mysql', name: 'maria', port: my.port, password: my.password });
  await dialog.getByTestId('sql-dialog-save').click();
  await notice(page, /^连接已保存$/);
  await expect(page.getByTestId('sql-db-marvolt')).toBeVisible();
  await page.getByTestId('sql-db-marvolt').click();
  await expect(page.getByTestId('sql-object-people')).toBeVisible();
  await expect(editor(page)).toHaveText('SHOW TABLES;');

  // SQLite: the file comes from the open dialog and is created by the test.
  dialog = await newConnection(page, { kind: 'sqlite', name: 'lite' });
  await dialog.getByTestId('sql-dialog-test-save').click();
  await notice(page, '测试通过，连接已保存');
  await runInEditor(page, 'CREATE TABLE notes (body TEXT)');
  await expect(page.getByTestId('sql-done')).toBeVisible();
  await runInEditor(page, "INSERT INTO notes VALUES ('one'), ('two')");
  await notice(page, '已影响 2 行');
  await expect(page.getByTestId('sql-object-notes')).toBeVisible();

  // Browse PostgreSQL: schema public, table items, 150 rows in pages of 100.
  await page.getByTestId('sql-connection-pg').locator('.sql-tree-connection-name').click();
  const clickToPage = Date.now();
  await page.getByTestId('sql-object-public.items').click();
  await expect(page.getByTestId('sql-range')).toHaveText('1-500'.replace('500', '150'));
  const firstPageMs = Date.now() - clickToPage;
  await page.getByTestId('sql-page-size').selectOption('100');
  await expect(page.getByTestId('sql-range')).toHaveText('1-100');
  const stepStart = Date.now();
  await page.getByTestId('sql-next').click();
  await expect(page.getByTestId('sql-range')).toHaveText('101-150');
  const stepMs = Date.now() - stepStart;
  console.log(`grid timings: click to first page drawn ${firstPageMs} ms, a page step ${stepMs} ms`);
  await expect(page.getByTestId('sql-next')).toBeDisabled();
  await page.getByTestId('sql-prev').click();
  await expect(page.getByTestId('sql-range')).toHaveText('1-100');

  // Edit a cell: the date column takes the text; the key is an integer column.
  await (await cellOf(page, 'item 2', 'born')).dblclick();
  await page.getByTestId('sql-cell-editor').fill('2030-05-06');
  await page.getByTestId('sql-cell-editor').press('Enter');
  await notice(page, '单元格已更新');
  expect(pg.cli('SELECT born FROM items WHERE id = 2')).toBe('2030-05-06');

  // Save the row holding a BLOB: only the changed field goes, the bytes stay.
  const before = pg.cli("SELECT encode(payload, 'hex') FROM items WHERE id = 1");
  await (await cellOf(page, 'item 1', 'name')).click();
  await page.getByTestId('sql-row-detail').click();
  await expect(page.getByTestId('sql-row-field-payload')).toHaveValue('[BLOB 3 bytes]');
  await page.getByTestId('sql-row-field-name').fill('renamed');
  await page.getByTestId('sql-row-save').click();
  await notice(page, '行已更新');
  expect(pg.cli('SELECT name FROM items WHERE id = 1')).toBe('renamed');
  expect(pg.cli("SELECT encode(payload, 'hex') FROM items WHERE id = 1")).toBe(before);
  expect(before).toBe('00ff10');

  // Insert and delete.
  await page.getByTestId('sql-insert').click();
  await page.getByTestId('sql-insert-field-id').fill('500');
  await page.getByTestId('sql-insert-field-name').fill('added');
  await page.getByTestId('sql-insert-submit').click();
  await notice(page, '新行已插入');
  expect(pg.cli('SELECT name FROM items WHERE id = 500')).toBe('added');
  await (await cellOf(page, 'item 3', 'name')).click();
  await page.getByTestId('sql-row-detail').click();
  await page.getByTestId('sql-row-delete').click();
  await notice(page, '行已删除');
  expect(pg.cli('SELECT count(*) FROM items WHERE id = 3')).toBe('0');

  // A row that went meanwhile: the edit says so and the cell keeps its value.
  pg.cli('DELETE FROM items WHERE id = 4');
  const ghost = await cellOf(page, 'item 4', 'name');
  await ghost.dblclick();
  await page.getByTestId('sql-cell-editor').fill('ghost');
  await page.getByTestId('sql-cell-editor').press('Enter');
  await notice(page, '未找到要更新的行，可能已被修改或删除');
  await page.getByTestId('sql-cell-editor').press('Escape');
  await expect(ghost).toHaveText('item 4');

  // Ctrl+Enter, then the history puts the statement back.
  await runInEditor(page, 'SELECT count(*) AS n FROM items');
  await expect(page.getByTestId('sql-cell-0-n')).toHaveText('149');
  await page.getByTestId('sql-history-toggle').click();
  const entry = page.getByTestId('sql-history').getByText('SELECT count(*) AS n FROM items');
  await expect(entry).toBeVisible();
  await runInEditor(page, 'SELECT 1');
  await entry.click();
  await expect(editor(page)).toHaveText('SELECT count(*) AS n FROM items');

  // "取消" frees the screen at once; the late answer records nothing.
  await runInEditor(page, 'SELECT pg_sleep(20)');
  await expect(page.getByTestId('sql-cancel')).toBeVisible();
  await page.getByTestId('sql-cancel').click();
  await notice(page, '已取消等待，后台操作完成后会被忽略');
  await expect(page.getByTestId('sql-run')).toBeEnabled();
  await page.getByTestId('sql-history-toggle').click();
  await expect(page.getByTestId('sql-history').getByText('SELECT pg_sleep(20)')).toHaveCount(0);

  await screenshotSettled(page, join(RESULTS, 'sql-manager-zh-dark.png'));
});

test('no password of a saved connection is in the local store or its WAL', async () => {
  const data = join(core.home, 'data', 'marvolt');
  const files = readdirSync(data).filter((f) => f.startsWith('marvolt.db'));
  expect(files).toContain('marvolt.db');
  for (const f of files) {
    const bytes = readFileSync(join(data, f));
    for (const secret of [pg.password, my.password]) expect(bytes.includes(Buffer.from(secret)), `${secret} in ${f}`).toBe(false);
  }
  expect(existsSync(join(data, 'marvolt.db'))).toBe(true);
});

test('screens in both languages and themes', async ({ page }) => {
  test.setTimeout(120_000);
  await openManager(page);
  await page.getByTestId('sql-connection-maria').locator('.sql-tree-connection-name').click();
  await page.getByTestId('sql-object-people').click();
  await expect(page.getByTestId('sql-range')).toHaveText('1-2');
  await (await cellOf(page, 'ann', 'name')).click();
  await page.getByTestId('sql-row-detail').click();
  await screenshotSettled(page, join(RESULTS, 'sql-manager-zh-row.png'));
  for (const [language, theme] of [['en-US', 'light'], ['en-US', 'dark'], ['zh-CN', 'light']] as const) {
    await page.evaluate(([l, t]) => {
      localStorage.setItem('lang', l);
      localStorage.setItem('kestro_terminal_theme', t === 'light' ? 'github-light' : 'tokyo-night');
    }, [language, theme]);
    await page.reload();
    await page.getByTestId('sidebar').getByRole('button', { name: /^(SQL 管理|SQL Manager)$/ }).click();
    await page.getByTestId('sql-connection-maria').locator('.sql-tree-connection-name').click();
    await page.getByTestId('sql-object-people').click();
    await expect(page.getByTestId('sql-range')).toHaveText('1-2');
    if (language === 'en-US') expect(/[\u4e00-\u9fff]/.test(await page.getByTestId('sql-manager').innerText())).toBe(false);
    await screenshotSettled(page, join(RESULTS, `sql-manager-${language}-${theme}.png`));
  }
});
