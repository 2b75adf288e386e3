// The settings pages, shortcuts and quick open against the real core: every tab saves and
// reads back after a core restart, search and focus highlight, restoring defaults, a
// recorded shortcut in use, quick open to a host, a tab and a setting (and its timing over
// 10,000 hosts), and the About tab's lists from a loopback service.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from '@playwright/test';
import { invoke as coreInvoke, screenshotSettled } from './fixtures';
import { startCore, type ServedCore } from './harness';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));
const FILE_SERVER = fileURLToPath(new URL('../../tests/fixtures/update/server.py', import.meta.url));

test.describe.configure({ mode: 'serial' });
test.use({ locale: 'zh-CN' });

const invoke = coreInvoke;

async function notice(page: Page, text: string | RegExp) {
  await expect(page.getByRole('status').filter({ hasText: text }).first()).toBeVisible();
}

async function openSettings(page: Page) {
  await page.getByTestId('sidebar').getByRole('button', { name: /^(设置|Settings)$/ }).click();
  await expect(page.getByTestId('screen-SETTINGS')).toBeVisible();
}

const tab = (page: Page, id: string) => page.locator(`button.settings-tab[data-tab="${id}"]`);
const section = (page: Page, id: string) => page.locator(`button.settings-section[data-section="${id}"]`);
const local = (page: Page, key: string) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), key);

/** A loopback file server (python3) over a folder; resolves with its port. */
async function fileServer(root: string): Promise<{ port: number; stop(): void; child: ChildProcess }> {
  const child = spawn('python3', [FILE_SERVER, root], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise<number>((resolve, reject) => {
    createInterface({ input: child.stdout! }).once('line', (line) => resolve(Number(line)));
    child.once('exit', () => reject(new Error('file server ended')));
  });
  return { port, child, stop: () => child.kill('SIGTERM') };
}

test('every tab saves and reads back after a core restart; search, highlight and restore', async ({ page }) => {
  test.setTimeout(240_000);
  mkdirSync(RESULTS, { recursive: true });
  const pageErrors: Error[] = [];
  page.on('pageerror', (e) => pageErrors.push(e));
  // The open dialog answers from a file (the serve back-end has no window for one).
  const dialogs = join(mkdtempSync(join(tmpdir(), 'marvolt-dialogs-')), 'answers.json');
  const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/x1KHoQAAAABJRU5ErkJggg==';
  let core: ServedCore = await startCore({
    env: { MARVOLT_DIALOG_RESPONSES: dialogs },
    prepareHome: (home) => {
      mkdirSync(join(home, 'Pictures'), { recursive: true });
      writeFileSync(join(home, 'Pictures', 'Sky.PNG'), Buffer.from(PNG, 'base64'));
      writeFileSync(dialogs, JSON.stringify({ open: join(home, 'Pictures', 'Sky.PNG') }));
    },
  });
  try {
    await page.goto(core.url);
    await openSettings(page);

    // Basic: a switch, the close action and the interface font.
    await page.getByTestId('toggle-sql').click();
    await page.getByTestId('close-action').selectOption('quit');
    await page.getByTestId('app-font').locator('input').first().fill('"My Font", serif');
    await expect.poll(() => invoke(page, 'get_setting', { key: 'app_font_family' })).toBe('"My Font", serif');
    expect(await page.evaluate(() => document.documentElement.style.getPropertyValue('--app-font-family'))).toBe('"My Font", serif');
    await expect(page.getByTestId('sidebar').getByRole('button', { name: 'SQL 管理' })).toBeVisible();
    await page.screenshot({ path: `${RESULTS}settings-basic-zh.png` });

    // Terminal, basic section: shell, font size, cursor, wide mode.
    await tab(page, 'TERMINAL').click();
    await page.getByTestId('shell-path').fill('/bin/sh');
    await page.getByTestId('shell-save').click();
    await notice(page, '默认终端已保存');
    await page.getByTestId('font-size').fill('15');
    await page.getByTestId('cursor-blink').click();
    await page.getByTestId('wide-mode').click();
    await page.getByTestId('scrollback').fill('10');
    await page.getByTestId('scrollback').press('Enter');
    await expect.poll(async () => (await local(page, 'kestro_terminal_settings')).xterm.scrollback).toBe(100);
    await page.getByTestId('background-choose').click();
    await notice(page, '背景设置成功');
    await expect(page.getByTestId('background-preview').locator('img')).toBeVisible();
    const background = (await local(page, 'kestro_terminal_settings')).background;
    expect(background).toMatchObject({ mediaType: 'image', opacity: 30 });
    expect(background.imagePath).toMatch(/data\/marvolt\/backgrounds\/terminal_bg_\d+\.png$/);
    await page.screenshot({ path: `${RESULTS}settings-terminal-zh.png`, fullPage: true });

    // SSH: the old-switch scenario.
    await section(page, 'ssh').click();
    await page.locator('[data-scenario="legacy-switch"]').click();
    await notice(page, '已应用老交换机/堡垒机兼容方案');
    await expect(page.locator('[data-algorithm="ssh-rsa"]')).toBeChecked();
    await page.screenshot({ path: `${RESULTS}settings-terminal-ssh-zh.png`, fullPage: true });

    // Monitor filters go to the settings table on save.
    await section(page, 'monitor').click();
    await page.getByTestId('monitor-hide-nics').click();
    await page.getByTestId('monitor-ifaces').fill('eth0, wlan0;ens3');
    await page.getByTestId('monitor-save').click();
    await notice(page, 'SSH 系统监控设置已保存');

    // Recording: the folder takes effect for the recording commands.
    await section(page, 'recording').click();
    const folder = join(core.home, 'my-recordings');
    await page.getByTestId('recording-dir').fill(folder);
    await page.getByTestId('recording-save').click();
    await notice(page, '录制目录已保存');
    expect(await invoke(page, 'ensure_recording_dir')).toBe(folder);
    await page.getByTestId('session-log-enabled').click();
    await page.getByTestId('cli-enabled').click();
    await notice(page, 'CLI 设置已更新，重启应用后生效');
    await page.getByTestId('cli-enabled').click();
    await expect(page.getByTestId('cli-enabled')).toHaveAttribute('aria-checked', 'true');
    await page.getByTestId('cli-help-open').click();
    await expect(page.getByTestId('cli-help')).toContainText('marvolt connect --name web1');
    await page.getByTestId('cli-help').getByRole('button', { name: '知道了' }).click();

    // Shortcuts: record Alt+J for quick open, and use it.
    await tab(page, 'SHORTCUTS').click();
    const row = page.getByTestId('shortcut-QUICK_OPEN');
    await row.getByTestId('shortcut-edit').click();
    await page.keyboard.down('Alt');
    await page.keyboard.press('j');
    await page.keyboard.up('Alt');
    await page.keyboard.press('Enter');
    await expect(row).toContainText('Alt+J');
    await page.screenshot({ path: `${RESULTS}settings-shortcuts-zh.png`, fullPage: true });
    await page.keyboard.press('Alt+j');
    await expect(page.getByTestId('quick-open')).toBeVisible();
    // The search field takes the focus a moment after the overlay shows.
    await expect(page.getByTestId('quick-open-input')).toBeFocused();
    await page.keyboard.press('Escape');
    await expect(page.getByTestId('quick-open')).toHaveCount(0);

    await tab(page, 'SYNC').click();
    await page.screenshot({ path: `${RESULTS}settings-sync-zh.png` });
    await tab(page, 'ABOUT').click();
    await expect(page.getByTestId('log-dir')).toHaveValue(/marvolt/);
    await page.screenshot({ path: `${RESULTS}settings-about-zh.png` });

    // After a restart on the same data folder everything reads back.
    core = await core.restart();
    await page.goto(core.url);
    await openSettings(page);
    await expect(page.getByTestId('toggle-sql')).toHaveAttribute('aria-checked', 'true');
    await expect(page.getByTestId('close-action')).toHaveValue('quit');
    await expect(page.getByTestId('app-font').locator('input').first()).toHaveValue('"My Font", serif');
    await tab(page, 'TERMINAL').click();
    await expect(page.getByTestId('shell-path')).toHaveValue('/bin/sh');
    await expect(page.getByTestId('font-size')).toHaveValue('15');
    await expect(page.getByTestId('cursor-blink')).toHaveAttribute('aria-checked', 'false');
    await expect(page.getByTestId('wide-mode')).toHaveAttribute('aria-checked', 'true');
    await section(page, 'ssh').click();
    await expect(page.locator('[data-mode="custom"]')).toHaveAttribute('aria-pressed', 'true');
    await section(page, 'monitor').click();
    await expect(page.getByTestId('monitor-hide-nics')).toHaveAttribute('aria-checked', 'false');
    await expect(page.getByTestId('monitor-ifaces')).toHaveValue('eth0, wlan0;ens3');
    await section(page, 'recording').click();
    await expect(page.getByTestId('recording-dir')).toHaveValue(folder);
    await expect(page.getByTestId('session-log-enabled')).toHaveAttribute('aria-checked', 'true');
    await expect(page.getByTestId('cli-enabled')).toHaveAttribute('aria-checked', 'true');
    await tab(page, 'SHORTCUTS').click();
    await expect(page.getByTestId('shortcut-QUICK_OPEN')).toContainText('Alt+J');

    // Search: two words anywhere in an entry; Enter opens the first; the focus text is outlined.
    await page.getByTestId('settings-search').fill('ssh rsa');
    await expect(page.getByTestId('settings-main')).toContainText(/\d+ 个结果/);
    await expect(page.locator('.settings-result[data-entry="terminal-ssh-algorithms"]')).toBeVisible();
    await page.getByTestId('settings-search').fill('录制保存');
    await page.getByTestId('settings-search').press('Enter');
    await expect(page.getByTestId('panel-recording')).toBeVisible();
    await expect
      .poll(() => page.evaluate(() => [...document.querySelectorAll<HTMLElement>('[data-testid="settings-main"] *')].some((el) => el.style.outline.startsWith('2px solid'))))
      .toBe(true);
    await page.getByTestId('settings-search').fill('没有这种设置');
    await expect(page.getByTestId('settings-results')).toContainText('没有匹配的设置项');
    await page.getByTestId('settings-search').fill('');

    // Restore the Terminal tab: store and native keys back to their defaults.
    await tab(page, 'TERMINAL').click();
    await page.getByTestId('restore-defaults').click();
    await page.getByTestId('confirm-dialog').getByRole('button', { name: '确认' }).click();
    await notice(page, '已恢复默认设置');
    expect(await invoke(page, 'get_setting', { key: 'local_shell' })).toBe('');
    expect(await invoke(page, 'get_setting', { key: 'monitor_net_only_ifaces' })).toBe('');
    await section(page, 'basic').click();
    await expect(page.getByTestId('shell-path')).toHaveValue('/bin/bash');
    expect((await local(page, 'kestro_terminal_settings')).appearance.fontSize).toBe(13);

    // English: each tab once more.
    await tab(page, 'APPEARANCE').click();
    await page.getByTestId('language-switch').getByRole('button', { name: 'English' }).click();
    await expect(tab(page, 'APPEARANCE')).toContainText('Basic');
    for (const [id, name] of [
      ['APPEARANCE', 'basic'],
      ['TERMINAL', 'terminal'],
      ['SHORTCUTS', 'shortcuts'],
      ['SYNC', 'sync'],
      ['ABOUT', 'about'],
    ]) {
      await tab(page, id).click();
      await page.screenshot({ path: `${RESULTS}settings-${name}-en.png`, fullPage: true });
    }
    await tab(page, 'TERMINAL').click();
    await section(page, 'ssh').click();
    await page.locator('[data-mode="custom"]').click();
    // The algorithm group titles have English texts of their own.
    await expect(page.locator('[data-group="hostKeys"]')).toContainText('Host Keys');
    await expect(page.locator('[data-group="kex"]')).toContainText('Key Exchange');
    await expect(page.locator('[data-group="macs"]')).toContainText('MACs');
    await page.screenshot({ path: `${RESULTS}settings-terminal-ssh-en.png`, fullPage: true });
    // Quick open in English, by the recorded shortcut.
    await page.keyboard.press('Alt+j');
    await page.getByTestId('quick-open-input').fill('ssh');
    await expect(page.locator('.quick-open-row').first()).toBeVisible();
    await page.screenshot({ path: `${RESULTS}quick-open-en.png` });
    await page.keyboard.press('Escape');
    expect(pageErrors).toEqual([]);
  } finally {
    await core.stop();
  }
});

// A keystroke's cost over 10,003 hosts against one plain matching pass over their texts in
// the same page: ranking measured about 3 to 5 passes and the whole keystroke (ranking, render,
// commit) about 4 to 8, on an idle and on a loaded machine alike, where a ranking that
// compares hosts with one another measured over 400.
const RANKING_RATIO = 20;
const KEYSTROKE_RATIO = 30;

test('quick open reaches a host, a tab and a setting, and ranks 10,000 hosts in a few passes over them', async ({ page }) => {
  test.setTimeout(240_000);
  const core = await startCore();
  try {
    await page.goto(core.url);
    await expect(page.getByTestId('desktop-app')).toBeVisible();
    for (const [name, ip] of [
      ['web-01', '127.0.0.1'],
      ['web-011', '127.0.0.2'],
      ['Postgres-prod', '127.0.0.3'],
    ]) {
      await invoke(page, 'create_host', { input: { name, protocol: 'SSH', ip, port: 22, username: 'u', group: '', tags: [], osType: 'linux' } });
    }
    await page.reload();
    await expect(page.getByTestId('desktop-app')).toBeVisible();

    // A host: Ctrl+K, its exact name first, Enter opens it in the terminal.
    await page.keyboard.press('Control+k');
    await page.getByTestId('quick-open-input').fill('web-01');
    const first = page.locator('.quick-open-row').first();
    await expect(first).toHaveAttribute('data-entry-id', /^host:/);
    await expect(first).toContainText('web-01');
    await screenshotSettled(page, `${RESULTS}quick-open-zh.png`);
    await page.keyboard.press('Enter');
    await expect(page.locator('.desktop-app')).toHaveAttribute('data-screen', 'TERMINAL');

    // A setting.
    await page.keyboard.press('Control+k');
    await page.getByTestId('quick-open-input').fill('SSH 兼容算法');
    await expect(page.locator('.quick-open-row').first()).toHaveAttribute('data-entry-id', 'settings-item:ssh-compatibility');
    await page.keyboard.press('Enter');
    await expect(page.getByTestId('panel-ssh')).toBeVisible();

    // The open tab, from the empty view: recent first, then the tab.
    await page.keyboard.press('Control+k');
    await expect(page.locator('.quick-open-section').first()).toHaveText('最近');
    await page.locator('.quick-open-row[data-entry-id^="terminal-tab:"]').first().click();
    await expect(page.locator('.desktop-app')).toHaveAttribute('data-screen', 'TERMINAL');

    // 10,000 hosts straight into the running core's database, then the timing of each
    // keystroke's ranking.
    const db = join(core.home, 'data', 'marvolt', 'marvolt.db');
    const insert = spawnSync('sqlite3', [
      '-cmd',
      '.timeout 10000',
      db,
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
       INSERT INTO hosts (id, name, ip, port, username, group_path, created_at, updated_at, last_connect_timestamp)
       SELECT printf('bulk-%05d', i), printf('node-%05d.dc%d.example', i, i % 7), printf('10.%d.%d.%d', i / 65536, (i / 256) % 256, i % 256),
              22, 'ops', printf('dc%d/rack%d', i % 7, i % 40), 1700000000000, 1700000000000 + i, CASE WHEN i % 3 = 0 THEN 1760000000000 + i END
       FROM n;`,
    ]);
    expect(insert.status, insert.stderr?.toString()).toBe(0);
    await page.reload();
    await expect(page.getByTestId('desktop-app')).toBeVisible();
    await openSettings(page);
    // Until the store holds all of them, the last one is not found.
    await page.keyboard.press('Control+k');
    const input = page.getByTestId('quick-open-input');
    await expect(input).toBeFocused();
    await input.fill('node-10000');
    await expect(page.locator('.quick-open-row').first()).toContainText('node-10000', { timeout: 90_000 });
    await input.fill('');
    // What a keystroke costs is set beside a baseline measured in the same page just before
    // it: one plain pass of substring and subsequence matching over the texts of as many
    // hosts. A loaded machine slows both alike, so the ratio holds where a bound in
    // milliseconds does not; the ranking is a few such passes, while a ranking that compares
    // hosts with one another, or a list that renders every host, is hundreds of them. The
    // milliseconds are printed for the record.
    const ranking: number[] = [];
    const keystroke: number[] = [];
    const baseline: number[] = [];
    const toPaint: number[] = [];
    for (const ch of 'node-00425.dc5') {
      const took = await page.evaluate(
        (c) =>
          new Promise<{ baseline: number; keystroke: number; painted: number }>((resolve) => {
            const el = document.querySelector<HTMLInputElement>('[data-testid="quick-open-input"]')!;
            const q = (el.value + c).toLowerCase();
            const texts: string[] = [];
            for (let i = 1; i <= 10_003; i += 1) {
              const n = String(i).padStart(5, '0');
              const ip = `10.${i >> 16}.${(i >> 8) & 255}.${i & 255}`;
              texts.push(`node-${n}.dc${i % 7}.example`, `ops@${ip}:22  dc${i % 7}/rack${i % 40}`, ip, 'ops', `dc${i % 7}/rack${i % 40}`, 'ssh', `ops@${ip}:22`);
            }
            const pass = () => {
              const t0 = performance.now();
              let hits = 0;
              for (const text of texts) {
                if (text.includes(q)) {
                  hits += 1;
                  continue;
                }
                // Each query character in order, as a subsequence.
                let at = 0;
                let k = 0;
                for (; k < q.length; k += 1) {
                  at = text.indexOf(q[k], at);
                  if (at < 0) break;
                  at += 1;
                }
                if (k === q.length) hits += 1;
              }
              (window as unknown as { __hits?: number }).__hits = hits;
              return performance.now() - t0;
            };
            // The cheapest of three passes: the first ones may still run unoptimised code.
            const base = Math.min(pass(), pass(), pass());
            const start = performance.now();
            const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
            setter.call(el, el.value + c);
            el.dispatchEvent(new Event('input', { bubbles: true }));
            // React commits a typed key's update in a microtask queued during the event, so
            // this one runs after the commit; the frame comes later.
            queueMicrotask(() => {
              const committed = performance.now() - start;
              requestAnimationFrame(() => resolve({ baseline: Math.min(base, pass()), keystroke: committed, painted: performance.now() - start }));
            });
          }),
        ch,
      );
      baseline.push(took.baseline);
      keystroke.push(took.keystroke);
      toPaint.push(took.painted);
      ranking.push(Number(await page.getByTestId('quick-open-panel').getAttribute('data-rank-ms')));
    }
    const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const ms = (xs: number[]) => xs.map((x) => x.toFixed(2)).join(' ');
    console.log(
      `quick open over 10,003 hosts: ranking per keystroke ms ${ms(ranking)} (median ${median(ranking).toFixed(2)}); ` +
        `keystroke to commit ms median ${median(keystroke).toFixed(2)}, to next frame ${median(toPaint).toFixed(1)}; ` +
        `baseline pass ms ${ms(baseline)} (median ${median(baseline).toFixed(2)}); ` +
        `ratios ranking ${(median(ranking) / median(baseline)).toFixed(2)}, keystroke ${(median(keystroke) / median(baseline)).toFixed(2)}`,
    );
    await expect(page.locator('.quick-open-row').first()).toContainText('node-00425.dc5');
    // The list shows the best matches only, never every host.
    expect(await page.locator('.quick-open-row').count()).toBeLessThanOrEqual(80);
    expect(median(ranking) / median(baseline)).toBeLessThan(RANKING_RATIO);
    expect(median(keystroke) / median(baseline)).toBeLessThan(KEYSTROKE_RATIO);
  } finally {
    await core.stop();
  }
});

test('the About tab shows the community and partner cards from a loopback service', async ({ page }) => {
  const root = mkdtempSync(join(tmpdir(), 'marvolt-about-'));
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"><rect width="20" height="20" fill="#4ade80"/><script>window.__svgRan = 1</script></svg>';
  writeFileSync(join(root, 'groups_qrcode'), JSON.stringify([{ id: 1, name: 'Users group', url: `data:image/svg+xml,${encodeURIComponent(svg)}` }, { id: 2, name: 'Empty', url: ' ' }]));
  writeFileSync(
    join(root, 'friends'),
    JSON.stringify([
      { id: 'b', name: 'Second', description: 'two', url: 'https://second.example.invalid/', svgWhite: svg, svgBlack: svg, sort: 2 },
      { id: 'a', name: 'First', description: '<b>one</b>', url: 'javascript:alert(1)', svgWhite: '<img src=x onerror="window.__imgRan=1">', svgBlack: svg, sort: 1 },
    ]),
  );
  const server = await fileServer(root);
  const core = await startCore({ env: { MARVOLT_ABOUT_API_BASE: `http://127.0.0.1:${server.port}` } });
  try {
    await page.goto(core.url);
    await openSettings(page);
    await tab(page, 'ABOUT').click();
    const community = page.getByTestId('community-card');
    await expect(community.getByRole('button')).toHaveCount(1);
    const partners = page.getByTestId('partners-card');
    await expect(partners.locator('.about-partner-name')).toHaveText(['First', 'Second']);
    await expect(partners).toContainText('<b>one</b>');
    expect(await partners.locator('img').evaluateAll((imgs) => imgs.map((i) => (i as HTMLImageElement).src.slice(0, 19)))).toEqual(expect.arrayContaining(['data:image/svg+xml;']));
    await page.screenshot({ path: `${RESULTS}settings-about-cards-zh.png`, fullPage: true });
    // A javascript: address opens nothing; a web address the system cannot open is shown to copy.
    await expect(partners.locator('.about-partner').first()).toBeDisabled();
    await partners.locator('.about-partner').nth(1).click();
    await expect(page.getByTestId('copy-address').locator('input')).toHaveValue('https://second.example.invalid/');
    await page.getByTestId('copy-address').getByRole('button').click();
    await community.getByRole('button', { name: 'Users group' }).click();
    await expect(page.getByTestId('qr-dialog').locator('img')).toHaveAttribute('src', /^data:image\/svg\+xml,/);
    expect(await page.evaluate(() => [(window as unknown as { __svgRan?: number }).__svgRan, (window as unknown as { __imgRan?: number }).__imgRan])).toEqual([undefined, undefined]);
  } finally {
    await core.stop();
    server.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
