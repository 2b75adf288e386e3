// The terminal's AI tab in agent mode against the real core, Debian's sshd on loopback and the
// scripted chat server: under "confirm-all" nothing runs until Run is clicked (a marker file
// stays absent), the run's exit code goes back to the model, "safe-auto" runs a safe block on
// its own and reports 127 for a missing command, and a "# [SAFE]" label over a recursive
// removal does not run.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from '@playwright/test';
import type { ServedCore } from './harness';
import { openHostTab, seedHost, startRig } from './session';
import type { Sshd } from './sshd';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));
const AI_SERVER = fileURLToPath(new URL('../../tests/fixtures/ai/ai_server.py', import.meta.url));

test.use({ locale: 'zh-CN', viewport: { width: 1400, height: 860 } });
test.describe.configure({ mode: 'serial' });

let core: ServedCore;
let sshd: Sshd;
let page: Page;
let server: ChildProcess;
let root = '';
let stop: () => Promise<void>;
let scratch = '';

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
  const hostId = await seedHost(page, sshd);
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

async function screenshotPanel(name: string) {
  await page.screenshot({ path: join(RESULTS, name) });
}
