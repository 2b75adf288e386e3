// The assistant screen against the real core and the scripted chat server on loopback: a reply
// streamed through the core's channel and stopped (what arrived stays, the server sees its
// connection close), markup in a reply shown as text with no image fetched, and the key kept
// out of the page's storage, the store's files and the log.
import { spawn, type ChildProcess } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from '@playwright/test';
import { invoke, screenshotSettled } from './fixtures';
import { startCore, type ServedCore } from './harness';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));
const AI_SERVER = fileURLToPath(new URL('../../tests/fixtures/http/scripted_server.py', import.meta.url));
const KEY = 'sk-e2e-7f1d2c9b';
const PROFILE = 'model-1700000000000-e2e01';

test.describe.configure({ mode: 'serial' });
test.use({ locale: 'zh-CN' });

let core: ServedCore;
let server: ChildProcess;
let root = '';

interface LogEntry {
  target: string;
  method: string;
  closedAt: number | null;
  complete: boolean;
  headers: [string, string][];
}

async function script(name: string, plan: unknown) {
  const r = await fetch(`${root}/__script/${encodeURIComponent(name)}`, { method: 'POST', body: JSON.stringify(plan) });
  expect(r.ok).toBe(true);
}

async function serverLog(): Promise<LogEntry[]> {
  return (await (await fetch(`${root}/__log`)).json()) as LogEntry[];
}

async function configure(page: Page, scriptName: string) {
  const config = {
    mode: 'general',
    provider: 'custom',
    model: 'm',
    apiKey: '',
    apiBaseUrl: `${root}/s/${scriptName}/v1`,
    maxContext: 20,
    temperature: 0.7,
    maxTokens: 0,
    profiles: [{ id: PROFILE, name: 'e2e', provider: 'custom', model: 'm', apiKey: '', apiBaseUrl: `${root}/s/${scriptName}/v1` }],
    activeProfileId: PROFILE,
  };
  await page.evaluate((c) => localStorage.setItem('calvex_ai_config', JSON.stringify(c)), config);
  await invoke(page, 'set_setting', { key: 'ai_api_keys', value: JSON.stringify({ [PROFILE]: KEY }) });
  await page.reload();
  await page.getByTestId('sidebar').getByRole('button', { name: /^(AI 助手|AI Assistant)$/ }).click();
  await expect(page.getByTestId('screen-AI_ASSISTANT')).toBeVisible();
}

async function ask(page: Page, text: string) {
  await page.getByTestId('ai-new-chat').click();
  await page.getByTestId('ai-input').fill(text);
  await page.getByTestId('ai-input').press('Enter');
}

test.beforeAll(async () => {
  server = spawn('python3', [AI_SERVER], { stdio: ['ignore', 'pipe', 'inherit'] });
  root = await new Promise<string>((resolve) =>
    createInterface({ input: server.stdout! }).on('line', (l) => l.startsWith('PORT ') && resolve(`http://127.0.0.1:${l.slice(5)}`)),
  );
  core = await startCore();
});

test.afterAll(async () => {
  await core?.stop();
  server?.kill();
});

test('a streamed reply through the core, stopped: the partial stays and the server sees the close', async ({ page }) => {
  await page.goto(core.url);
  await script('slow', { count: 400, gapMs: 25, prefix: 'tok' });
  await configure(page, 'slow');
  await ask(page, 'count for me');
  const reply = page.getByTestId('ai-message-assistant').last();
  await expect(reply).toContainText('tok5 ');
  await page.getByTestId('ai-stop').click();
  await expect(page.getByTestId('ai-send')).toBeVisible();
  const shown = await reply.textContent();
  await expect.poll(async () => (await serverLog()).at(-1)?.closedAt ?? null, { timeout: 5_000 }).not.toBeNull();
  const entry = (await serverLog()).at(-1)!;
  expect(entry.target).toBe('/s/slow/v1/chat/completions');
  expect(entry.complete).toBe(false);
  expect(entry.headers.find(([n]) => n.toLowerCase() === 'authorization')?.[1]).toBe(`Bearer ${KEY}`);
  await page.waitForTimeout(300); // nothing more arrives after the stop
  expect(await reply.textContent()).toBe(shown);
  expect(shown).not.toContain('tok399');
  await screenshotSettled(page, join(RESULTS, 'ai-stopped-zh.png'));
});

test('markup in a reply is text: no script, no image element, no request for the image', async ({ page }) => {
  await page.goto(core.url);
  const hostile = [
    'Look: <img src="http://127.0.0.1:9/onerror" onerror="window.__pwned=1">',
    '<script>window.__pwned=2</script>',
    '[click](javascript:window.__pwned=3) and ![pic](' + root + '/s/pixel/leak.png)',
    '```bash\nls -la\n```',
  ].join('\n\n');
  await script('hostile', { tokens: [hostile] });
  await configure(page, 'hostile');
  await ask(page, 'show me');
  const reply = page.getByTestId('ai-message-assistant').last();
  await expect(reply).toContainText('ls -la');
  await expect(reply.locator('img, script')).toHaveCount(0);
  await expect(reply).toContainText('<img src="http://127.0.0.1:9/onerror"');
  await expect(reply.getByTestId('ai-image-text')).toContainText('/s/pixel/leak.png');
  await expect(reply.locator('a')).toHaveCount(0);
  await reply.getByText('click').click();
  expect(await page.evaluate(() => (window as { __pwned?: number }).__pwned)).toBeUndefined();
  expect((await serverLog()).some((e) => e.target.includes('pixel'))).toBe(false);

  await page.getByTestId('ai-open-settings').click();
  await expect(page.getByTestId('ai-settings-dialog')).toBeVisible();
  await screenshotSettled(page, join(RESULTS, 'ai-settings-zh.png'));
  await page.keyboard.press('Escape');
  await page.evaluate(() => localStorage.setItem('lang', 'en-US'));
  await page.reload();
  await page.getByTestId('sidebar').getByRole('button', { name: /^(AI 助手|AI Assistant)$/ }).click();
  await expect(page.getByTestId('ai-new-chat')).toContainText('New Chat');
  await screenshotSettled(page, join(RESULTS, 'ai-reply-en.png'));
  await page.evaluate(() => localStorage.setItem('lang', 'zh-CN'));
});

test("the settings dialog's test asks the service once and shows its answer or its failure", async ({ page }) => {
  await page.goto(core.url);
  await script('probe', {
    replies: [
      { json: { choices: [{ message: { role: 'assistant', content: '连接测试成功' } }] } },
      { status: 401, errorBody: JSON.stringify({ error: { message: 'invalid api key (e2e)' } }) },
    ],
  });
  await configure(page, 'probe');
  await page.getByTestId('ai-open-settings').click();
  const dialog = page.getByTestId('ai-settings-dialog');
  await expect(dialog).toBeVisible();

  await dialog.getByTestId('ai-test').click();
  await expect(dialog.getByTestId('ai-test-result')).toHaveClass(/ai-test-ok/);
  await expect(dialog.getByTestId('ai-test-result')).toHaveText(/^连接测试成功 \(\d+ms\)$/);
  const asked = (await serverLog()).at(-1)!;
  expect(asked.target).toBe('/s/probe/v1/chat/completions');
  expect(asked.headers.find(([n]) => n.toLowerCase() === 'authorization')?.[1]).toBe(`Bearer ${KEY}`);

  await dialog.getByTestId('ai-test').click();
  await expect(dialog.getByTestId('ai-test-result')).toHaveClass(/ai-test-failed/);
  await expect(dialog.getByTestId('ai-test-result')).toContainText('401');
  await expect(dialog.getByTestId('ai-test-result')).toContainText('invalid api key (e2e)');
  await screenshotSettled(page, join(RESULTS, 'ai-settings-test-failed-zh.png'));
  expect((await serverLog()).filter((e) => e.target.startsWith('/s/probe/'))).toHaveLength(2);
});

test('the key is in no page storage, no store file and no log line', async ({ page }) => {
  await page.goto(core.url);
  await configure(page, 'slow');
  // A key an older version left in the page's storage is moved to the sealed setting.
  await page.evaluate((k) => {
    const c = JSON.parse(localStorage.getItem('calvex_ai_config') ?? '{}');
    c.profiles[0].apiKey = `${k}-old`;
    localStorage.setItem('calvex_ai_config', JSON.stringify(c));
  }, KEY);
  await page.reload();
  await page.getByTestId('sidebar').getByRole('button', { name: /^(AI 助手|AI Assistant)$/ }).click();
  await expect.poll(() => page.evaluate(() => localStorage.getItem('calvex_ai_config') ?? '')).not.toContain(KEY);
  const sealed = await invoke<string>(page, 'get_setting', { key: 'ai_api_keys' });
  expect(sealed).toContain(`${KEY}-old`);
  const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }));
  expect(storage).not.toContain(KEY);
  const dataDir = join(core.home, 'data', 'marvolt');
  for (const name of readdirSync(dataDir)) {
    if (!name.startsWith('marvolt.db')) continue;
    expect(readFileSync(join(dataDir, name)).includes(KEY), name).toBe(false);
  }
  expect(core.stderr()).not.toContain(KEY);
  expect(core.lines().join('\n')).not.toContain(KEY);
});
