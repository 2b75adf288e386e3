// The file manager beside an SSH terminal, in Chromium against the real core and Debian's
// sshd on loopback (throw-away configuration) over a fixture tree: listing, sort, filter,
// hidden files, navigation, selection, keys, every dialog of the menus with its checks, and
// names a hostile server may hold (tar options, -rf, a line break, an escape) packed,
// unpacked and copied without anything running. A folder of 20,000 entries lists and scrolls
// without long tasks. Screenshots in both languages, dark and light.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { SCREENSHOT_LOOKS } from './fixtures';
import type { ServedCore } from './harness';
import { openHostTab, seedHost, startRig, type LoopbackRig } from './session';
import type { Sshd } from './sshd';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));
const HOSTILE = ['--checkpoint-action=exec=touch pwned', '-rf', 'line\nbreak', 'esc\x1b[31mred', "it's"];
const MANY = 20_000;

test.use({ viewport: { width: 1400, height: 860 } });
test.describe.configure({ mode: 'serial' });

let rig: LoopbackRig;
let core: ServedCore;
let sshd: Sshd;
let page: Page;
let hostId = '';
let scratch = '';
let tree = '';

function makeTree() {
  scratch = mkdtempSync(join(tmpdir(), 'marvolt-e2e-fm-'));
  tree = join(scratch, 'tree');
  const file = (path: string, body: string) => {
    mkdirSync(join(tree, path, '..'), { recursive: true });
    writeFileSync(join(tree, path), body);
  };
  file('docs/readme.md', '# docs');
  file('docs/deep/er/note.txt', 'deep');
  file('src/main.c', 'int main(void) { return 0; }\n');
  file('site/index.html', '<h1>site</h1>');
  file('site/css/site.css', 'body {}');
  file('.hidden', 'secret');
  file('big.log', 'x'.repeat(5000));
  file('small.txt', 'abc');
  file('mid.json', '{"a": 1}'.repeat(40));
  for (const name of HOSTILE) file(`hostile/${name}`, `body of ${name}`);
  mkdirSync(join(tree, 'many'));
  for (let i = 0; i < MANY; i++) writeFileSync(join(tree, 'many', `entry-${String(i).padStart(5, '0')}.txt`), '');
}

test.beforeAll(async ({ browser }) => {
  mkdirSync(RESULTS, { recursive: true });
  makeTree();
  rig = await startRig(browser, { page: { locale: 'zh-CN' } });
  ({ sshd, core, page } = rig);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: core.origin });
});
test.afterAll(async () => {
  await page?.close();
  await core?.stop();
  rig?.sshd.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

/** Opens the loopback host in a terminal tab and waits for the file manager to list. */
async function openSession(p: Page) {
  await p.goto(core.url);
  await expect(p.getByTestId('desktop-app')).toBeVisible();
  if (!hostId) hostId = await seedHost(p, sshd);
  await openHostTab(p, hostId);
  const dialog = p.getByTestId('hostkey-dialog');
  // The first listing (of the home folder, which may hold only hidden files) has ended.
  const listed = p.locator('[data-testid="file-manager"][data-status="ready"]');
  await expect(dialog.or(listed)).toBeVisible({ timeout: 30_000 });
  if (await dialog.isVisible()) {
    await dialog.getByTestId('hostkey-trust').click();
    await expect(dialog).toBeHidden();
  }
  await expect(listed).toBeVisible({ timeout: 30_000 });
}

const fm = () => page.getByTestId('file-manager');
const rows = () => fm().locator('[data-sftp-row]');
const paths = () => rows().evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.sftpPath ?? ''));
const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);
const names = async () => (await paths()).map(baseName);
/** A CSS string of exactly `text`: quotes, backslashes and control characters escaped. */
const cssString = (text: string) =>
  `"${text.replace(/["\\]/g, '\\$&').replace(/[\u0000-\u001f\u007f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}"`;
/**
 * The row of `name`, once the listing holds it, found by its path. A refresh still on its
 * way may reorder or shorten the list: a row taken by its place would then be another file,
 * or a place past the end, where a click waits until the test's time is up.
 */
async function rowNamed(name: string): Promise<Locator> {
  await expect.poll(names).toContain(name);
  const path = (await paths()).find((p) => baseName(p) === name)!;
  return fm().locator(`[data-sftp-row][data-sftp-path=${cssString(path)}]`);
}
const selectedNames = async () =>
  (await rows().evaluateAll((els) => els.filter((e) => (e as HTMLElement).dataset.selected === '1').map((e) => (e as HTMLElement).dataset.sftpPath ?? ''))).map((p) =>
    p.slice(p.lastIndexOf('/') + 1),
  );
const menu = () => page.getByTestId('fm-context-menu');
const toast = (text: string) => expect(page.locator('.toast-stack').getByText(text, { exact: true }).last()).toBeVisible();

async function goTo(path: string) {
  await fm().getByTitle('点击编辑路径').click();
  const field = fm().getByLabel('路径');
  await field.fill(path);
  await field.press('Enter');
  await expect.poll(async () => (await rows().first().getAttribute('data-sftp-path'))?.startsWith(`${path}/`), { timeout: 20_000 }).toBe(true);
}

async function openMenu(name: string | null) {
  if (name === null) {
    const box = (await fm().getByTestId('fm-list').boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height - 10, { button: 'right' });
  } else {
    await (await rowNamed(name)).click({ button: 'right' });
  }
  await expect(menu()).toBeVisible();
}
async function choose(name: string | null, label: string) {
  await openMenu(name);
  await menu().getByRole('menuitem', { name: label, exact: true }).click();
}

const pwned = () => [tree, join(tree, 'hostile'), homedir(), '/tmp'].filter((d) => existsSync(join(d, 'pwned')));

test('lists the fixture tree: folders first, sorted by header, filtered, hidden files on request', async () => {
  await openSession(page);
  await goTo(tree);
  const top = await names();
  expect(top.slice(0, 5)).toEqual(['docs', 'hostile', 'many', 'site', 'src']);
  expect(top).not.toContain('.hidden');
  expect(top.slice(5).sort()).toEqual(['big.log', 'mid.json', 'small.txt']);

  await fm().getByRole('columnheader', { name: '大小' }).click();
  await expect(fm().getByRole('columnheader', { name: '大小 ↓' })).toBeVisible();
  expect((await names()).slice(5)).toEqual(['big.log', 'mid.json', 'small.txt']);
  await fm().getByRole('columnheader', { name: /^大小/ }).click();
  await expect(fm().getByRole('columnheader', { name: '大小 ↑' })).toBeVisible();
  expect((await names()).slice(5)).toEqual(['small.txt', 'mid.json', 'big.log']);
  await fm().getByRole('columnheader', { name: /^名称/ }).click();

  await fm().getByPlaceholder('搜索...').fill('BIG.L');
  await expect.poll(names).toEqual(['big.log']);
  await fm().getByLabel('显示隐藏文件').click();
  await fm().getByPlaceholder('搜索...').fill('');
  await expect.poll(names).toContain('.hidden');
  await fm().getByPlaceholder('搜索...').fill('mid');
  await fm().getByLabel('刷新').click();
  await expect(fm().getByPlaceholder('搜索...')).toHaveValue('');
  await expect.poll(async () => (await names()).length).toBe(9);
  await fm().getByLabel('隐藏隐藏文件').click();
});

test('navigates by a folder click, the breadcrumb drop-down, the parent button, the mouse back button and the path field', async () => {
  await (await rowNamed('docs')).click();
  await expect.poll(names).toEqual(['deep', 'readme.md']);
  await (await rowNamed('deep')).click();
  await (await rowNamed('er')).click();
  await expect.poll(names).toEqual(['note.txt']);
  await fm().getByRole('button', { name: '…' }).click();
  await fm().getByRole('menuitem', { name: join(tree, 'docs'), exact: true }).click();
  await expect.poll(names).toEqual(['deep', 'readme.md']);
  await fm().getByLabel('返回上一级').click();
  await expect.poll(async () => (await names()).slice(0, 2)).toEqual(['docs', 'hostile']);
  await (await rowNamed('src')).click();
  await expect.poll(names).toEqual(['main.c']);
  await fm().dispatchEvent('mousedown', { button: 3 });
  await expect.poll(async () => (await names()).slice(0, 2)).toEqual(['docs', 'hostile']);
  // Escape leaves the path as it was.
  await fm().getByTitle('点击编辑路径').click();
  await fm().getByLabel('路径').fill('/nowhere');
  await fm().getByLabel('路径').press('Escape');
  await expect(fm().getByLabel('路径')).toBeHidden();
  expect((await names()).slice(0, 2)).toEqual(['docs', 'hostile']);
  // A folder that is not there says so.
  await fm().getByTitle('点击编辑路径').click();
  await fm().getByLabel('路径').fill(join(tree, 'nowhere'));
  await fm().getByLabel('路径').press('Enter');
  await expect(fm().locator('.fm-error')).toHaveText(`目录不存在: ${join(tree, 'nowhere')}`);
  await goTo(tree);
});

test('selects with Ctrl and Shift clicks, a rubber band, Ctrl+A, and a press on the empty area', async () => {
  await (await rowNamed('big.log')).click();
  await (await rowNamed('small.txt')).click({ modifiers: ['Shift'] });
  expect(await selectedNames()).toEqual(['big.log', 'mid.json', 'small.txt']);
  await (await rowNamed('mid.json')).click({ modifiers: ['Control'] });
  expect(await selectedNames()).toEqual(['big.log', 'small.txt']);
  await (await rowNamed('site')).click({ modifiers: ['Control'] });
  await expect(fm().getByText('已选 3')).toBeVisible();

  // The band from below the last row up to the second row.
  const list = (await fm().getByTestId('fm-list').boundingBox())!;
  const second = (await (await rowNamed('hostile')).boundingBox())!;
  await page.mouse.move(list.x + 60, list.y + list.height - 20);
  await page.mouse.down();
  await page.mouse.move(list.x + 80, second.y + 30, { steps: 8 });
  await page.mouse.move(list.x + 80, second.y + 5, { steps: 4 });
  await page.mouse.up();
  expect(await selectedNames()).toEqual(['hostile', 'many', 'site', 'src', 'big.log', 'mid.json', 'small.txt']);

  await page.mouse.click(list.x + 60, list.y + list.height - 20);
  expect(await selectedNames()).toEqual([]);
  await (await rowNamed('small.txt')).click();
  await page.keyboard.press('Control+a');
  expect(await selectedNames()).toEqual(await names());
  await expect(fm().getByText('已选 8')).toBeVisible();
  await fm().getByLabel('刷新').click();
});

test('new folder, new file, rename, permissions, copy path: each dialog with its checks', async () => {
  await choose(null, '新建文件夹');
  let dialog = page.getByTestId('fm-new-folder-dialog');
  await dialog.getByLabel('文件夹名称').fill('docs');
  await expect(dialog.getByRole('alert')).toHaveText('已存在同名文件或文件夹');
  await dialog.getByLabel('文件夹名称').fill('..');
  await expect(dialog.getByRole('alert')).toHaveText('名称非法');
  await dialog.getByLabel('文件夹名称').fill('a/b');
  await expect(dialog.getByRole('alert')).toHaveText('名称不能包含 /');
  await dialog.getByLabel('文件夹名称').fill('made');
  await dialog.getByLabel('文件夹名称').press('Enter');
  await toast('已创建文件夹');
  await expect(dialog).toBeHidden();
  expect(statSync(join(tree, 'made')).isDirectory()).toBe(true);

  await choose(null, '新建文件');
  dialog = page.getByTestId('fm-new-file-dialog');
  await expect(dialog.getByText('按 Enter 创建')).toBeVisible();
  await dialog.getByLabel('文件名').fill('small.txt');
  await expect(dialog.getByRole('alert')).toHaveText('已存在同名文件或文件夹');
  await dialog.getByLabel('文件名').fill('.');
  await expect(dialog.getByRole('alert')).toHaveText('文件名无效');
  await dialog.getByLabel('文件名').fill('fresh.txt');
  await dialog.getByRole('button', { name: '创建' }).click();
  await toast('已创建文件');
  expect(existsSync(join(tree, 'fresh.txt'))).toBe(true);

  await choose('fresh.txt', '重命名…');
  dialog = page.getByTestId('fm-rename-dialog');
  await expect(dialog.getByRole('alert')).toHaveText('名称未变化');
  await dialog.getByLabel('名称').fill('');
  await expect(dialog.getByRole('alert')).toHaveText('请输入名称');
  await dialog.getByLabel('名称').fill('x/y');
  await expect(dialog.getByRole('alert')).toHaveText('名称不能包含 /');
  await dialog.getByLabel('名称').fill('small.txt');
  await dialog.getByLabel('名称').press('Enter');
  await toast('文件名已存在');
  await expect(dialog).toBeVisible();
  await dialog.getByLabel('名称').fill('renamed.txt');
  await dialog.getByLabel('名称').press('Enter');
  await toast('已重命名');
  await expect(dialog).toBeHidden();
  expect(existsSync(join(tree, 'renamed.txt'))).toBe(true);

  await choose('renamed.txt', '修改权限…');
  dialog = page.getByTestId('fm-perms-dialog');
  const before = statSync(join(tree, 'renamed.txt')).mode & 0o777;
  await expect(dialog.getByTestId('fm-perms-octal')).toHaveText(before.toString(8).padStart(3, '0'));
  await dialog.getByLabel('所有者 执行').click();
  await dialog.getByLabel('其他 读取').click();
  await dialog.getByRole('button', { name: '保存' }).click();
  await toast('权限已更新');
  expect(statSync(join(tree, 'renamed.txt')).mode & 0o777).toBe((before ^ 0o100) ^ 0o004);

  await choose('renamed.txt', '复制路径');
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(join(tree, 'renamed.txt'));
});

test('copy-to, move-to, paste with the conflict dialog, and delete with its confirmation', async () => {
  await choose('small.txt', '复制到...');
  let dialog = page.getByTestId('fm-copyto-dialog');
  await expect(dialog.getByLabel('目标目录')).toHaveValue(tree);
  await dialog.getByLabel('目标目录').fill('made');
  await expect(dialog.getByRole('alert')).toHaveText('请输入绝对路径，例如 /var/www');
  await dialog.getByLabel('目标目录').fill(' ');
  await expect(dialog.getByRole('alert')).toHaveText('请输入目标目录');
  await dialog.getByLabel('目标目录').fill(`${tree}//made/`);
  await dialog.getByRole('button', { name: '复制', exact: true }).click();
  await toast('复制完成：成功 1，跳过 0');
  await expect(dialog).toBeHidden();
  expect(readFileSync(join(tree, 'made', 'small.txt'), 'utf8')).toBe('abc');

  await choose('renamed.txt', '移动到...');
  dialog = page.getByTestId('fm-copyto-dialog');
  await dialog.getByLabel('目标目录').fill(join(tree, 'made'));
  await dialog.getByLabel('目标目录').press('Enter');
  await toast('移动完成：成功 1，跳过 0');
  expect(existsSync(join(tree, 'renamed.txt'))).toBe(false);
  expect(existsSync(join(tree, 'made', 'renamed.txt'))).toBe(true);

  // Ctrl+C here, Ctrl+V in made: small.txt exists there, so the conflict dialog asks.
  writeFileSync(join(tree, 'small.txt'), 'new content');
  await (await rowNamed('small.txt')).click();
  await (await rowNamed('mid.json')).click({ modifiers: ['Control'] });
  await page.keyboard.press('Control+c');
  await toast('已复制 2 项');
  await (await rowNamed('made')).click();
  await expect.poll(names).toEqual(['renamed.txt', 'small.txt']);
  await page.keyboard.press('Control+v');
  const conflict = page.getByRole('dialog', { name: '检测到同名目标' });
  await expect(conflict).toContainText(join(tree, 'made', 'small.txt'));
  await conflict.getByRole('button', { name: '覆盖' }).click();
  await toast('粘贴完成：成功 2，跳过 0，覆盖 1');
  expect(readFileSync(join(tree, 'made', 'small.txt'), 'utf8')).toBe('new content');
  expect(readdirSync(join(tree, 'made')).filter((n) => n.startsWith('.marvolt_tmp_'))).toEqual([]);

  await choose('renamed.txt', '删除');
  dialog = page.getByTestId('fm-delete-dialog');
  await expect(dialog).toContainText('⚠删除文件');
  await expect(dialog).toContainText('确定要删除此文件吗？此操作无法撤销。');
  await expect(dialog).toContainText(join(tree, 'made', 'renamed.txt'));
  await dialog.getByRole('button', { name: '确认删除' }).click();
  await toast('已删除');
  expect(existsSync(join(tree, 'made', 'renamed.txt'))).toBe(false);

  await (await rowNamed('small.txt')).click();
  await page.keyboard.press('Control+a');
  await choose('small.txt', '删除');
  dialog = page.getByTestId('fm-delete-dialog');
  await expect(dialog).toContainText('⚠批量删除 2 个项目');
  await expect(dialog).toContainText('您即将删除 2 个项目。此操作不可撤销！');
  await dialog.getByRole('button', { name: '取消' }).click();
  expect(readdirSync(join(tree, 'made')).sort()).toEqual(['mid.json', 'small.txt']);
  await fm().getByLabel('返回上一级').click();
  await expect.poll(async () => (await names()).slice(0, 1)).toEqual(['docs']);
});

test('hostile names are copied, packed as tar.gz and zip, and unpacked again as names; nothing runs', async () => {
  await (await rowNamed('hostile')).click();
  await expect.poll(async () => (await names()).length).toBe(HOSTILE.length);
  await page.keyboard.press('Control+a');
  await choose('-rf', '复制到...');
  const copyTo = page.getByTestId('fm-copyto-dialog');
  await expect(copyTo).toContainText(`${HOSTILE.length} 个项目`);
  await copyTo.getByLabel('目标目录').fill(join(tree, 'made'));
  await copyTo.getByLabel('目标目录').press('Enter');
  await toast(`复制完成：成功 ${HOSTILE.length}，跳过 0`);
  for (const name of HOSTILE) expect(readFileSync(join(tree, 'made', name), 'utf8')).toBe(`body of ${name}`);

  for (const format of ['tar.gz', 'zip'] as const) {
    await (await rowNamed('-rf')).click();
    await page.keyboard.press('Control+a');
    await choose('-rf', '压缩…');
    const dialog = page.getByTestId('fm-archive-dialog');
    await expect(dialog.getByLabel('输出名称')).toHaveValue('-rf.tar.gz');
    if (format === 'zip') await dialog.getByLabel('zip').check();
    await dialog.getByLabel('输出名称').fill('');
    await expect(dialog.getByRole('alert')).toHaveText('请输入压缩包名称');
    await dialog.getByLabel('输出名称').fill('a/b');
    await expect(dialog.getByRole('alert')).toHaveText('名称不能包含 / 或 \\');
    await dialog.getByLabel('输出名称').fill('bundle');
    await expect(dialog.getByText('支持 Enter 提交，Esc 取消')).toBeVisible();
    await dialog.getByRole('button', { name: '开始压缩' }).click();
    await toast('压缩完成');
    await expect(dialog).toBeHidden();
  }
  const listing = execFileSync('tar', ['-tzf', join(tree, 'hostile', 'bundle.tar.gz')], { encoding: 'utf8' });
  for (const name of ['-rf', '--checkpoint-action=exec=touch pwned', "it's"]) expect(listing).toContain(`./${name}`);
  expect(execFileSync('unzip', ['-Z1', join(tree, 'hostile', 'bundle.zip')], { encoding: 'utf8' })).toContain('-rf');

  await choose('bundle.tar.gz', '解压…');
  const extract = page.getByTestId('fm-archive-dialog');
  await expect(extract.getByLabel('目标目录')).toHaveValue('bundle');
  await extract.getByLabel('目标目录').fill('..');
  await expect(extract.getByRole('alert')).toHaveText('名称非法');
  await extract.getByLabel('目标目录').fill('out');
  await extract.getByLabel('目标目录').press('Enter');
  await toast('解压完成');
  expect(readdirSync(join(tree, 'hostile', 'out')).sort()).toEqual([...HOSTILE].sort());

  // The zip into the same folder, with "keep both": a second folder beside it.
  await choose('bundle.zip', '解压…');
  await extract.getByLabel('目标目录').fill('out');
  await extract.getByLabel('保留两者').check();
  await extract.getByRole('button', { name: '开始解压' }).click();
  await expect(extract).toBeHidden();
  await expect.poll(() => existsSync(join(tree, 'hostile', 'out (1)', '-rf'))).toBe(true);
  expect(readFileSync(join(tree, 'hostile', 'out (1)', '-rf'), 'utf8')).toBe('body of -rf');
  expect(pwned()).toEqual([]);
  await fm().getByLabel('返回上一级').click();
  await expect.poll(async () => (await names()).slice(0, 1)).toEqual(['docs']);
});

test('cut and paste through the menus: "剪切", "粘贴到此处" on a folder and "粘贴" on the empty area', async () => {
  writeFileSync(join(tree, 'moving.txt'), 'moving');
  await fm().getByLabel('刷新').click();
  await choose('moving.txt', '剪切');
  await toast('已剪切 1 项');
  await choose('made', '粘贴到此处');
  await toast('粘贴完成：成功 1，跳过 0');
  expect(readFileSync(join(tree, 'made', 'moving.txt'), 'utf8')).toBe('moving');
  expect(existsSync(join(tree, 'moving.txt'))).toBe(false);
  // The cut is used up: the background menu offers the clipboard upload again, not a paste.
  await openMenu(null);
  await expect(menu().getByRole('menuitem', { name: '粘贴', exact: true })).toHaveCount(0);
  await expect(menu().getByRole('menuitem', { name: '从剪贴板上传' })).toBeVisible();
  await page.keyboard.press('Escape');

  await choose('small.txt', '复制');
  await (await rowNamed('src')).click();
  await expect.poll(names).toEqual(['main.c']);
  await choose(null, '粘贴');
  await expect.poll(() => existsSync(join(tree, 'src', 'small.txt'))).toBe(true);
  await expect.poll(names).toEqual(['main.c', 'small.txt']);
  expect(readFileSync(join(tree, 'src', 'small.txt'), 'utf8')).toBe('new content');
  await fm().getByLabel('返回上一级').click();
  await expect.poll(async () => (await names()).slice(0, 1)).toEqual(['docs']);
});

test('sync with the terminal types the directory probe into the shell and goes where the shell is', async () => {
  const pane = page.locator('[data-testid="tab-body"]:not([hidden]) [data-testid="terminal-pane"][data-kind="Ssh"]');
  await pane.locator('.xterm-screen').click();
  await page.keyboard.type(`cd '${join(tree, 'site')}'`);
  await page.keyboard.press('Enter');
  await fm().getByLabel('与终端同步').click();
  await toast(`已同步到: ${join(tree, 'site')}`);
  await expect.poll(names).toEqual(['css', 'index.html']);
  // The directory is known now: the tooltip names it.
  await expect(fm().getByLabel('与终端同步')).toHaveAttribute('title', `与终端同步 (${join(tree, 'site')})`);
  await goTo(tree);
});

test('favourites from the menus survive a restart of the core', async () => {
  await choose('docs', '收藏此路径');
  await toast('已添加到收藏');
  await choose('small.txt', '收藏所在目录');
  await toast('已添加到收藏');
  core = await core.restart();
  await page.goto(core.url);
  await page.getByTestId('sidebar').getByRole('button', { name: /^(Terminal|终端)$/ }).click();
  await expect(page.locator('[data-testid="file-manager"][data-status="ready"]')).toBeVisible({ timeout: 30_000 });
  await fm().getByLabel('收藏列表').click();
  const list = fm().locator('.fm-fav-menu');
  await expect(list.getByRole('menuitem', { name: join(tree, 'docs'), exact: true })).toBeVisible();
  await list.getByRole('menuitem', { name: tree, exact: true }).click();
  await expect.poll(async () => (await names()).slice(0, 1)).toEqual(['docs']);
  await choose('docs', '取消收藏');
  await toast('已取消收藏');
});

test('a folder of 20,000 entries lists and scrolls without a long task', async () => {
  await page.evaluate(() => {
    const w = window as unknown as { __long: number[] };
    w.__long = [];
    new PerformanceObserver((list) => list.getEntries().forEach((e) => w.__long.push(e.duration))).observe({ type: 'longtask', buffered: false });
    // A task of its own that must be seen, so that an empty record means something.
    setTimeout(() => {
      const end = performance.now() + 120;
      while (performance.now() < end);
    }, 0);
  });
  await expect.poll(() => page.evaluate(() => (window as unknown as { __long: number[] }).__long.length)).toBeGreaterThan(0);
  await page.evaluate(() => (window as unknown as { __long: number[] }).__long.splice(0));
  const started = Date.now();
  await (await rowNamed('many')).click();
  await expect(rows().first()).toHaveAttribute('data-sftp-path', join(tree, 'many', 'entry-00000.txt'), { timeout: 30_000 });
  const listedMs = Date.now() - started;
  expect(await rows().count()).toBeLessThan(200);
  const listingTasks = await page.evaluate(() => (window as unknown as { __long: number[] }).__long.splice(0));

  // Scroll through the list in steps, as a wheel would.
  const list = fm().getByTestId('fm-list');
  await list.hover();
  for (let i = 0; i < 40; i++) await page.mouse.wheel(0, 2400);
  await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await expect(rows().last()).toHaveAttribute('data-sftp-path', join(tree, 'many', `entry-${MANY - 1}.txt`));
  const scrollTasks = await page.evaluate(() => (window as unknown as { __long: number[] }).__long.splice(0));
  console.log(`[filemanager] 20000 entries listed in ${listedMs} ms; long tasks while listing ${JSON.stringify(listingTasks.map(Math.round))}, while scrolling ${JSON.stringify(scrollTasks.map(Math.round))}`);
  expect(Math.max(0, ...scrollTasks)).toBeLessThan(100);
  await page.keyboard.press('Control+a');
  await expect(fm().getByText(`已选 ${MANY}`)).toBeVisible();
  await fm().getByLabel('返回上一级').click();
  await expect.poll(async () => (await names()).slice(0, 1)).toEqual(['docs']);
});

for (const [lang, theme, shade] of SCREENSHOT_LOOKS) {
  test(`screenshots: ${lang} ${shade}`, async ({ browser }) => {
    const p = await browser.newPage({ locale: lang });
    try {
      await p.addInitScript(
        ([l, th]) => {
          window.localStorage.setItem('lang', l);
          window.localStorage.setItem('kestro_terminal_theme', th);
        },
        [lang, theme] as const,
      );
      // The panel's texts in the page's language.
      const say = (zh: string, en: string) => (lang === 'en-US' ? en : zh);
      await openSession(p);
      const panel = p.getByTestId('file-manager');
      await panel.getByTitle(say('点击编辑路径', 'Click to edit the path')).click();
      await panel.getByLabel(say('路径', 'Path')).fill(tree);
      await panel.getByLabel(say('路径', 'Path')).press('Enter');
      await expect(panel.locator('[data-sftp-row]').first()).toHaveAttribute('data-sftp-path', join(tree, 'docs'));
      const tag = `${lang}-${shade}`;
      const row = (name: string) => panel.locator(`[data-sftp-row][data-sftp-path="${join(tree, name)}"]`);
      await row('big.log').click();
      await row('small.txt').click({ modifiers: ['Shift'] });
      await row('small.txt').click({ button: 'right' });
      await expect(p.getByTestId('fm-context-menu')).toBeVisible();
      await p.screenshot({ path: `${RESULTS}filemanager-menu-${tag}.png` });
      await p.getByTestId('fm-context-menu').getByRole('menuitem', { name: say('压缩…', 'Compress…') }).click();
      await expect(p.getByTestId('fm-archive-dialog')).toBeVisible();
      await p.screenshot({ path: `${RESULTS}filemanager-archive-${tag}.png` });
      await p.keyboard.press('Escape');
      await row('small.txt').click({ button: 'right' });
      await p.getByTestId('fm-context-menu').getByRole('menuitem', { name: say('修改权限…', 'Change Permissions…') }).click();
      await expect(p.getByTestId('fm-perms-dialog')).toBeVisible();
      await p.screenshot({ path: `${RESULTS}filemanager-perms-${tag}.png` });
      await p.keyboard.press('Escape');
      await row('small.txt').click({ button: 'right' });
      await p.getByTestId('fm-context-menu').getByRole('menuitem', { name: say('删除', 'Delete') }).click();
      await expect(p.getByTestId('fm-delete-dialog')).toBeVisible();
      await p.screenshot({ path: `${RESULTS}filemanager-delete-${tag}.png` });
      await p.keyboard.press('Escape');
    } finally {
      await p.close();
    }
  });
}
