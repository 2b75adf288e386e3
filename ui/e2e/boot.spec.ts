import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { request } from '@playwright/test';
import { expect, invokeReply, test } from './fixtures';
import { startCore } from './harness';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));
const TIMEOUT_TEXT =
  '前端资源加载超时：主界面未能在 12 秒内完成挂载。可能是安装包资源缺失、缓存异常，或当前系统 WebView 无法兼容前端资源。请完全退出应用后重新打开；如果反复出现，请反馈 macOS 版本和应用日志。';

// A Chinese browser starts the page in Chinese, the language of the texts checked here.
test.use({ locale: 'zh-CN' });

test.beforeAll(() => mkdirSync(RESULTS, { recursive: true }));

test('the boot page renders, the spinner goes and the window is shown', async ({ page, core, bridge }) => {
  const pageErrors: Error[] = [];
  page.on('pageerror', (error) => pageErrors.push(error));

  const response = await page.goto(core.url);
  expect(response?.status()).toBe(200);
  await expect(page).toHaveTitle('Marvolt（测试版）');
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  await expect(page.locator('#app-loader')).toHaveCount(0, { timeout: 5_000 });
  expect(await page.evaluate(() => window.__CALVEX_APP_MOUNTED__)).toBe(true);
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  expect(background).toBe('rgb(9, 9, 11)');

  // Shown twice: once by the entry document on its first frame, once by the main script.
  await expect.poll(() => bridge.invokes('show_main_window').length).toBe(2);
  for (const call of bridge.invokes('show_main_window')) {
    await expect.poll(() => bridge.replyTo(call.message.id!)?.message.ok).toBe(true);
  }
  // The start-up lines reach the core's logging command.
  await expect
    .poll(() =>
      bridge
        .invokes('plugin:log|log')
        .map((f) => f.message.args as { level: number; message: string })
        .some((a) => a.level === 3 && /^\[前端启动 \+\d+ms\] main 脚本加载$/.test(a.message)),
    )
    .toBe(true);
  expect(pageErrors).toEqual([]);
  await page.screenshot({ path: `${RESULTS}desktop-ready.png` });
});

test('a missing entry chunk ends at the watchdog card, with the window already shown', async ({
  page,
  core,
  bridge,
}) => {
  test.setTimeout(45_000);
  await page.route('**/assets/index-*.js', (route) => route.abort());
  await page.goto(core.url);

  const card = page.locator('.startup-error-card');
  await expect(card).toBeVisible({ timeout: 16_000 });
  await expect(card.getByRole('heading', { name: '前端启动异常' })).toBeVisible();
  await expect(card.locator('.startup-error-summary')).toHaveText(TIMEOUT_TEXT);
  for (const text of ['错误摘要', '建议处理', '诊断信息', '仍失败时，完全退出应用后重新打开。']) {
    await expect(card).toContainText(text);
  }
  await expect(page.locator('#app-loader')).toHaveCount(0);
  const diagnostics = await page.locator('#startup-diagnostics').innerText();
  expect(diagnostics).toContain(`错误: ${TIMEOUT_TEXT}`);
  expect(diagnostics).not.toContain(core.token);
  expect(diagnostics).toContain('最近加载资源:');

  // Only the entry document's own call ran, and it had answered.
  expect(bridge.invokes('show_main_window')).toHaveLength(1);
  expect(bridge.replyTo(bridge.invokes('show_main_window')[0].message.id!)?.message.ok).toBe(true);

  const copy = card.getByRole('button', { name: '复制诊断' });
  await copy.click();
  await expect(card.getByRole('button', { name: /已复制诊断|复制失败/ })).toBeVisible();
  await expect(card.getByRole('button', { name: '复制诊断', exact: true })).toBeVisible({ timeout: 3_000 });
  await page.screenshot({ path: `${RESULTS}startup-error.png` });
});

// The link's token leaves the address bar and the history once the page has it; a reload of
// the tab still reaches the core, from the entry document's own call as from the main
// script's, and going back and forth never shows the token again.
test('the token leaves the address bar and the history, and a reload still reaches the core', async ({ page, core, bridge }) => {
  await page.goto(core.origin + '/blank-before');
  await page.goto(core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  await expect.poll(() => page.url()).toBe(core.origin + '/');
  const before = bridge.frames.length;
  await page.reload();
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  expect(page.url()).toBe(core.origin + '/');
  // Both calls went out (a socket the core turned away sends nothing) and were answered.
  const after = () => bridge.frames.slice(before);
  const shows = () => after().filter((f) => f.direction === 'sent' && f.message.cmd === 'show_main_window');
  await expect.poll(() => shows().length).toBe(2);
  for (const call of shows()) {
    await expect
      .poll(() => after().some((f) => f.direction === 'received' && f.message.id === call.message.id && f.message.ok === true))
      .toBe(true);
  }
  expect((await invokeReply(page, 'get_setting', { key: 'app_font_family' })).ok).toBe(true);
  await page.goBack();
  expect(page.url()).toBe(core.origin + '/blank-before');
  await page.goForward();
  expect(page.url()).toBe(core.origin + '/');
});

test('a missing desktop chunk is caught by the error boundary after mount', async ({ page, core }) => {
  await page.route('**/assets/App-*.js', (route) => route.abort());
  await page.goto(core.url);
  await expect(page.getByRole('alert')).toContainText('界面加载异常');
  await expect(page.getByRole('button', { name: '恢复终端设置并重启' })).toBeVisible();
  await expect(page.locator('.startup-error-card')).toHaveCount(0);
});

test('the files need no token, the bridge does, and neither answers another host name', async ({ core }) => {
  const anonymous = await request.newContext();
  try {
    // The page holds no secret: it is served without the token and without a cookie.
    for (const path of ['/', '/index.html', '/logo.png']) {
      const response = await anonymous.get(core.origin + path);
      expect(response.status(), path).toBe(200);
      expect(response.headers()['set-cookie'], path).toBeUndefined();
      expect(response.headers()['x-content-type-options'], path).toBe('nosniff');
      expect(response.headers()['content-security-policy'], path).toContain("frame-ancestors 'none'");
    }
    // A name rebound to this address is not ours (the browser sends it as the Host).
    const rebound = await anonymous.get(core.origin + '/', { headers: { Host: 'evil.example' } });
    expect(rebound.status()).toBe(421);
  } finally {
    await anonymous.dispose();
  }
});

test('a page opened without the token cannot reach the core', async ({ page, core }) => {
  const closed = page.waitForEvent('websocket').then(
    (socket) => new Promise<boolean>((done) => socket.on('close', () => done(true))),
  );
  await page.goto(core.origin + '/');
  expect(await closed).toBe(true);
  expect(await page.context().cookies()).toEqual([]);
});

// Problems of the store's start-up happen before any page exists; the page still shows them.
const STARTUP_PROBLEMS: Array<{ name: string; prepare(appData: string): void; shows: string[]; button: string; screenshot: string }> = [
  {
    name: 'an unreadable key file',
    prepare: (appData) => writeFileSync(join(appData, 'credential.key'), 'not a key file', { mode: 0o600 }),
    shows: ['密钥文件无法读取，已保留原文件'],
    button: '仍然继续',
    screenshot: 'startup-key-error.png',
  },
  {
    // A database file of something else: its first migration cannot run. The store is
    // unusable, so the dialog offers to quit rather than to go on.
    name: 'a failed migration',
    prepare: (appData) => execFileSync('sqlite3', [join(appData, 'marvolt.db'), 'CREATE TABLE unrelated (x);']),
    shows: ['数据库初始化失败: 数据库迁移失败 (v0 -> v1)', '本地数据库无法使用'],
    button: '退出',
    screenshot: 'startup-migration-error.png',
  },
];

for (const problem of STARTUP_PROBLEMS) {
  test(`a start-up problem is shown: ${problem.name}`, async ({ page }) => {
    const core = await startCore({ prepare: problem.prepare });
    try {
      await page.goto(core.url);
      const dialog = page.getByRole('dialog', { name: '数据库初始化' });
      await expect(dialog).toBeVisible({ timeout: 10_000 });
      await expect(dialog).toContainText('初始化过程中发现 1 个问题');
      for (const text of problem.shows) await expect(dialog).toContainText(text);
      await expect(dialog.getByRole('button', { name: problem.button })).toBeVisible();
      await page.screenshot({ path: `${RESULTS}${problem.screenshot}` });
      expect(core.exited()).toBeNull();
      if (problem.button === '退出') {
        await expect(dialog.getByRole('button', { name: '仍然继续' })).toHaveCount(0);
        await dialog.getByRole('button', { name: '退出' }).click();
        await expect.poll(() => core.exited(), { timeout: 10_000 }).toBe('exit code 0');
      }
    } finally {
      await core.stop();
    }
  });
}

// Chinese text must render as glyphs, not as the empty boxes of a missing font: each Chinese
// character of the host list is drawn in the page's own font stack and compared with the box
// that a character no font has gets.
test('the zh-CN host list shows every Chinese character', async ({ page, core }) => {
  await page.goto(core.url);
  await expect(page.getByTestId('host-sidebar')).toContainText('默认分组', { timeout: 10_000 });
  await page.screenshot({ path: `${RESULTS}hosts-zh-CN-glyphs.png` });
  const missing = await page.evaluate(() => {
    const text = document.body.innerText;
    const chars = [...new Set([...text].filter((c) => /[\u3400-\u9fff\uff00-\uffef]/.test(c)))];
    const font = getComputedStyle(document.querySelector('[data-testid="host-sidebar"]')!).fontFamily;
    const canvas = document.createElement('canvas');
    canvas.width = 48;
    canvas.height = 48;
    const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
    const draw = (c: string) => {
      ctx.clearRect(0, 0, 48, 48);
      ctx.font = `32px ${font}`;
      ctx.fillStyle = '#000';
      ctx.fillText(c, 4, 36);
      return Array.from(ctx.getImageData(0, 0, 48, 48).data).join(',');
    };
    const box = draw('\u{10FFFD}');  // a private-use character: no font draws it
    return { count: chars.length, missing: chars.filter((c) => draw(c) === box) };
  });
  expect(missing.count).toBeGreaterThan(3);  // the group, the tags and the interface texts
  expect(missing.missing).toEqual([]);
});
