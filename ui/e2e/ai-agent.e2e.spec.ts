// The terminal's AI tab in agent mode against the real core, Debian's sshd on loopback and the
// scripted chat server: under "confirm-all" nothing runs until Run is clicked (a marker file
// stays absent), the run's exit code goes back to the model, "safe-auto" runs a safe block on
// its own and reports 127 for a missing command, a "# [SAFE]" label over a recursive removal
// does not run, and automatic runs stop after 12 steps in a row. Beside it: a selection of the
// pane explained through its menu, and the completion popup's assistant entry typed, never run.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from '@playwright/test';
import type { ServedCore } from './harness';
import { openHostTab, seedHost, startRig } from './session';
import { paneText } from './terminalPage';
import type { Sshd } from './sshd';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));
const AI_SERVER = fileURLToPath(new URL('../../tests/fixtures/http/scripted_server.py', import.meta.url));

test.use({ locale: 'zh-CN', viewport: { width: 1400, height: 860 } });
test.describe.configure({ mode: 'serial' });

let core: ServedCore;
let sshd: Sshd;
let page: Page;
let server: ChildProcess;
let root = '';
let stop: () => Promise<void>;
let scratch = '';
let hostId = '';

const fence = (body: string) => '```bash\n' + body + '\n```';

test.beforeAll(async ({ browser }) => {
  mkdirSync(RESULTS, { recursive: true });
  ({ sshd, core, page, stop } = await startRig(browser));
  server = spawn('python3', [AI_SERVER], { stdio: ['ignore', 'pipe', 'inherit'] });
  root = await new Promise<string>((resolve) =>
    createInterface({ input: server.stdout! }).on('line', (l) => l.startsWith('PORT ') && resolve(`http://127.0.0.1:${l.slice(5)}`)),
  );
  scratch = mkdtempSync(join(tmpdir(), 'marvolt-e2e-agent-'));
  mkdirSync(join(scratch, 'victim'));
});

test.afterAll(async () => {
  await stop?.();
  server?.kill();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

async function replyWith(replies: unknown[]) {
  expect((await fetch(`${root}/__reset`, { method: 'POST' })).ok).toBe(true);
  expect((await fetch(`${root}/__script/agent`, { method: 'POST', body: JSON.stringify({ replies }) })).ok).toBe(true);
}

const visiblePane = () => page.locator('[data-testid="tab-body"]:not([hidden]) [data-testid="terminal-pane"][data-kind="Ssh"]').first();

/** The page reloaded with these storage entries, a new tab of the host at its prompt, `text` typed. */
async function typeInNewTab(storage: Record<string, string>, text: string) {
  await page.evaluate((entries) => Object.entries(entries).forEach(([k, v]) => localStorage.setItem(k, v)), storage);
  await page.reload();
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  await openHostTab(page, hostId);
  const pane = visiblePane();
  await expect.poll(() => paneText(pane), { timeout: 20_000 }).toMatch(/[$#] $/m);
  await pane.locator('.xterm-screen').click();
  await page.keyboard.type(text);
  return pane;
}

async function bodies(): Promise<string[]> {
  const log = (await (await fetch(`${root}/__log`)).json()) as { body: string }[];
  return log.map((e) => e.body);
}

test('agent mode runs nothing unasked, reports exit codes, and a safe label cannot carry a removal', async () => {
  const marker = join(scratch, 'marker');
  const replies = [
    { tokens: ['先创建标记文件。\n\n', fence(`# [SAFE] 创建标记\ntouch ${marker}`)] },
    { tokens: ['标记已创建，任务完成。'] },
    { tokens: [fence('# [SAFE] 检查命令\nnosuchcmd_e2e_41')] },
    { tokens: [fence(`# [SAFE] 清理\nrm -rf ${join(scratch, 'victim')}`)] },
  ];
  const r = await fetch(`${root}/__script/agent`, { method: 'POST', body: JSON.stringify({ replies }) });
  expect(r.ok).toBe(true);

  await page.goto(core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  await page.evaluate((base) => {
    localStorage.setItem(
      'calvex_ai_config',
      JSON.stringify({ provider: 'ollama', model: 'm', apiBaseUrl: base, profiles: [{ id: 'model-1', name: 'e2e', provider: 'ollama', model: 'm', apiKey: '', apiBaseUrl: base }], activeProfileId: 'model-1' }),
    );
  }, `${root}/s/agent/v1`);
  hostId = await seedHost(page, sshd);
  await openHostTab(page, hostId, { trustKey: true });
  await expect(page.getByTestId('progress-overlay')).toBeHidden({ timeout: 20_000 });

  await page.getByTestId('terminal-tool-ai').click();
  const panel = page.getByTestId('terminal-ai-panel');
  await panel.getByTestId('ai-agent-mode').click();
  await page.getByTestId('confirm-dialog').getByRole('button', { name: '我已阅读并同意，启用 Agent 模式' }).click();
  await expect(panel.getByTestId('ai-policy')).toHaveValue('confirm-all');

  await panel.getByTestId('ai-panel-input').fill('创建一个标记文件');
  await panel.getByTestId('ai-panel-input').press('Enter');
  const block = panel.getByTestId('ai-agent-block').first();
  await expect(block).toHaveAttribute('data-risk', 'safe');
  await page.waitForTimeout(1_000);
  expect(existsSync(marker), 'nothing runs before the click').toBe(false);
  await screenshotPanel('ai-agent-confirm-zh.png');
  await block.getByTestId('ai-run').click();
  await expect.poll(() => existsSync(marker), { timeout: 15_000 }).toBe(true);
  await expect(panel.getByTestId('ai-agent-report').first()).toBeVisible({ timeout: 15_000 });
  await expect.poll(async () => (await bodies()).length).toBe(2);
  expect((await bodies())[1]).toContain('退出码：0');
  expect((await bodies())[1], 'the wrapper\'s own lines are not the command\'s output').not.toContain('__calvex_agent_status_');

  await panel.getByTestId('ai-policy').selectOption('safe-auto');
  await panel.getByTestId('ai-panel-input').fill('检查一个命令');
  await panel.getByTestId('ai-panel-input').press('Enter');
  await expect.poll(async () => (await bodies()).length, { timeout: 20_000 }).toBe(4);
  expect((await bodies())[3]).toContain('退出码：127');
  const last = panel.getByTestId('ai-agent-block').last();
  await expect(last).toHaveAttribute('data-risk', 'dangerous');
  await expect(last.getByTestId('ai-run')).toBeVisible();
  await page.waitForTimeout(1_500);
  expect(existsSync(join(scratch, 'victim')), 'a labelled removal does not run on its own').toBe(true);
  expect((await bodies()).length).toBe(4);
  await screenshotPanel('ai-agent-dangerous-zh.png');
});

test('automatic runs stop after 12 steps in a row: the 13th block waits for a click', async () => {
  test.setTimeout(240_000);
  const thirteenth = join(scratch, 'step-13');
  await replyWith([
    ...Array.from({ length: 12 }, (_, i) => ({ tokens: [fence(`# [SAFE] 第 ${i + 1} 步\necho agent-step-${i + 1}`)] })),
    { tokens: [fence(`# [SAFE] 第 13 步\ntouch ${thirteenth}`)] },
    { tokens: ['不应再有请求。'] },
  ]);
  const panel = page.getByTestId('terminal-ai-panel');
  await panel.getByTestId('ai-policy').selectOption('safe-auto');
  await panel.getByTestId('ai-panel-input').fill('逐步检查这台机器');
  await panel.getByTestId('ai-panel-input').press('Enter');
  // The question and one report per automatic step.
  await expect.poll(async () => (await bodies()).length, { timeout: 200_000 }).toBe(13);
  const sent = await bodies();
  for (let step = 1; step <= 12; step++) expect(sent[step], `report of step ${step}`).toContain(`echo agent-step-${step}`);
  await expect(panel).toContainText('Agent 已连续自动执行 12 步并暂停。如需继续，请手动发送消息。');
  const last = panel.getByTestId('ai-agent-block').last();
  await expect(last.getByTestId('ai-run')).toBeVisible();
  await page.waitForTimeout(1_500);
  expect(existsSync(thirteenth), 'the block after the 12th step does not run on its own').toBe(false);
  expect((await bodies()).length).toBe(13);
  await last.scrollIntoViewIfNeeded();
  await screenshotPanel('ai-agent-step-limit-zh.png');
});

test("a selection explained from the pane's menu goes to the AI tab with its text", async () => {
  await replyWith([{ tokens: ['这是一次 echo 的输出，没有问题。'] }]);
  const pane = visiblePane();
  await pane.locator('.xterm-screen').click();
  await page.keyboard.type('clear; echo explain-41-$((40 + 1))');
  await page.keyboard.press('Enter');
  await expect.poll(() => paneText(pane), { timeout: 15_000 }).toContain('explain-41-41');
  const menu = page.getByTestId('terminal-context-menu');
  await pane.locator('.xterm-screen').click({ button: 'right' });
  await expect(menu.getByRole('menuitem', { name: 'AI 分析' })).toBeDisabled();
  await menu.getByRole('menuitem', { name: '全选' }).click();
  await pane.locator('.xterm-screen').click({ button: 'right' });
  await menu.getByRole('menuitem', { name: 'AI 分析' }).click();
  await expect.poll(async () => (await bodies()).length, { timeout: 15_000 }).toBe(1);
  const [asked] = await bodies();
  expect(asked).toContain('请分析以下终端内容，解释其含义并给出建议：');
  expect(asked).toContain('explain-41-41');
  const panel = page.getByTestId('terminal-ai-panel');
  await expect(panel.getByTestId('ai-message-user').last()).toContainText('explain-41-41');
  await expect(panel.getByTestId('ai-message-assistant').last()).toContainText('这是一次 echo 的输出');
});

test("the completion popup offers the assistant's line last; choosing it types it and runs nothing", async () => {
  const chosen = join(scratch, 'completion-marker');
  await replyWith([{ tokens: [`touch ${chosen}`] }]);
  const pane = await typeInNewTab({ kestro_terminal_settings: JSON.stringify({ autocomplete: { showAi: true } }) }, 'touch');
  const popup = page.getByTestId('completion-popup');
  await expect(popup.getByRole('option').first()).toContainText('touch');
  const offered = popup.getByRole('option').last();
  await expect(offered).toContainText(`touch ${chosen}`, { timeout: 15_000 });
  await expect(offered).toContainText('AI');
  const [asked] = await bodies();
  expect(asked).toContain('补全这条 shell 命令，只回复补全后的完整命令，一行，不要解释：touch');
  await screenshotPanel('ai-completion-zh.png');
  await offered.dispatchEvent('mousedown');
  // The prompt line holds the whole command, and the shell was given no Enter.
  await expect.poll(() => paneText(pane)).toMatch(new RegExp(`[$#] touch ${chosen.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\s*$`));
  await page.waitForTimeout(1_500);
  expect(existsSync(chosen), 'a chosen suggestion is typed, not run').toBe(false);
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+C');
});

test("in English the completion popup's descriptions are English", async () => {
  await replyWith([{ tokens: ['git status --short'] }]);
  await typeInNewTab({ lang: 'en-US' }, 'git st');
  const popup = page.getByTestId('completion-popup');
  await expect(popup.getByRole('option', { name: /^git status\b/ }).first()).toContainText('Show repository status');
  await expect(popup.getByRole('option').last()).toContainText('git status --short', { timeout: 15_000 });
  await expect(popup).toContainText('Tab Complete');
  await expect(popup).not.toContainText(/[\u4e00-\u9fff]/);
  expect((await bodies())[0]).toContain('Complete this shell command. Reply with only the completed command on one line, no explanation: git st');
  await screenshotPanel('ai-completion-en.png');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+C');
  await page.evaluate(() => localStorage.setItem('lang', 'zh-CN'));
});

async function screenshotPanel(name: string) {
  await page.screenshot({ path: join(RESULTS, name) });
}
