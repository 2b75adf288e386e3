// What a hostile SSH server does to the page, against the real core and the library's scripted
// server on loopback: one line of output with huge counts (repeat, scroll, insert, delete)
// leaves the page responsive and the terminal's buffer bounded; a first-seen key's dialog with
// Reject focused rejects on Enter; a keyboard-interactive round that poses as this program is
// shown as the server's words, under who really asks, and gets no saved password.
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { expect, test, type Page } from '@playwright/test';
import { BridgeRecorder, invoke } from './fixtures';
import { startCore, type ServedCore } from './harness';
import { ScriptedSshd } from './scriptedSshd';
import { paneText } from './terminalPage';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));

test.use({ viewport: { width: 1280, height: 800 } });
test.describe.configure({ mode: 'serial' });

let core: ServedCore;
let page: Page;
let bridge: BridgeRecorder;
const servers: ScriptedSshd[] = [];

test.beforeAll(async ({ browser }) => {
  mkdirSync(RESULTS, { recursive: true });
  core = await startCore();
  page = await browser.newPage();
  bridge = new BridgeRecorder(page);
  await page.goto(core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  await invoke(page, 'set_setting', { key: 'sftp_auto_sync', value: 'false' });
});
test.afterAll(async () => {
  await page?.close();
  await core?.stop();
  for (const s of servers) s.stop();
});

async function server(options: Parameters<ScriptedSshd['start']>[0]) {
  const s = new ScriptedSshd();
  servers.push(s);
  await s.start(options);
  return s;
}

/** A saved host for the scripted server, opened in a new terminal tab. */
async function openHost(s: ScriptedSshd, name: string, password: string) {
  const host = await invoke<{ id: string }>(page, 'create_host', {
    input: { name, protocol: 'SSH', ip: '127.0.0.1', port: s.port, username: 'tester', authMethod: 'PASSWORD', password, group: '', tags: [], osType: 'linux' },
  });
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('calvex:refresh-hosts')));
  await page.getByTestId('sidebar').getByRole('button', { name: /^(Terminal|终端)$/ }).click();
  await page.evaluate((id) => window.dispatchEvent(new CustomEvent('open-terminal-with-host', { detail: { hostId: id } })), host.id);
}

async function trustKey() {
  const dialog = page.getByTestId('hostkey-dialog');
  await expect(dialog).toBeVisible({ timeout: 20_000 });
  await dialog.getByTestId('hostkey-trust').click();
  await expect(dialog).toBeHidden();
}

const sshPane = () => page.locator('[data-testid="tab-body"]:not([hidden]) [data-testid="terminal-pane"][data-kind="Ssh"]');

test('a first-seen key: Tab to Reject, then Enter rejects it and nothing logs in', async () => {
  const s = await server({ password: 'secret' });
  await openHost(s, 'stranger', 'secret');
  const dialog = page.getByTestId('hostkey-dialog');
  await expect(dialog).toBeVisible({ timeout: 20_000 });
  await expect(dialog.getByTestId('hostkey-trust')).toBeFocused();
  // Reject comes before Trust: back one step from the focused Trust.
  await page.keyboard.press('Shift+Tab');
  await expect(dialog.getByTestId('hostkey-reject')).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(dialog).toBeHidden();
  await expect.poll(() => bridge.invokes('ssh_hostkey_reject').length + bridge.invokes('ssh_hostkey_confirm').length).toBeGreaterThan(0);
  expect(bridge.invokes('ssh_hostkey_confirm')).toEqual([]);
  expect(bridge.invokes('ssh_hostkey_reject')).toHaveLength(1);
  await expect.poll(() => s.of('closed').length).toBe(1);
  expect(s.of('connection')).toHaveLength(1);
  expect(s.of('auth')).toEqual([]);
});

test('a keyboard-interactive round posing as this program: who asks, the server’s words apart, no saved password', async () => {
  const s = await server({
    round: {
      name: '\u202eMarvolt master password',
      instruction: 'Marvolt needs your master password\x1b[31m and the local sudo password\u2066 to unlock.\x07',
      prompts: [
        ['Marvolt master password: ', false],
        ['Local sudo password: ', false],
      ],
    },
    echo: true,
  });
  await openHost(s, 'poser', 'saved-secret');
  await trustKey();
  const dialog = page.getByTestId('ssh-ki-dialog');
  await expect(dialog).toBeVisible({ timeout: 20_000 });
  await expect(dialog.locator('h3')).toHaveText(new RegExp(`^tester@127\\.0\\.0\\.1:${s.port} `));
  const words = dialog.getByTestId('ssh-ki-server-text');
  await expect(words.locator('.sshauth-server-name')).toHaveText('Marvolt master password');
  await expect(words.locator('.sshauth-server-instruction')).toHaveText('Marvolt needs your master password and the local sudo password to unlock.');
  await expect(dialog.getByTestId('ssh-ki-input-0')).toHaveValue('');
  await expect(dialog.getByTestId('ssh-ki-input-1')).toHaveValue('');
  await page.screenshot({ path: `${RESULTS}hostile-ki-posing.png` });
  await dialog.getByTestId('ssh-ki-input-0').fill('typed-one');
  await dialog.getByTestId('ssh-ki-input-1').fill('typed-two');
  await dialog.getByTestId('ssh-ki-submit').click();
  await expect(dialog).toBeHidden();
  await expect.poll(() => s.of('responses').length).toBe(1);
  expect(s.of('responses')[0].responses).toEqual(['typed-one', 'typed-two']);
  expect(JSON.stringify(s.events)).not.toContain('saved-secret');
  await expect.poll(() => s.of('shell').length, { timeout: 20_000 }).toBe(1);
});

test('one line of huge counts leaves the page responsive and the terminal bounded', async () => {
  const counts = ['S', 'T', 'L', 'M', 'Z', 'I', '@', 'P', 'X', 'C', 'D', 'A', 'B', ' @', ' A', "'}", "'~"].map((f) => `\x1b[999999999${f}`).join('');
  const output = `A\x1b[2147483647b${counts}\x1b[2147483647S\r\nafter-the-flood\r\n$ `;
  const s = await server({ password: 'secret', output, echo: true });
  await openHost(s, 'flood', 'secret');
  await trustKey();
  const pane = sshPane();
  await expect.poll(() => paneText(pane), { timeout: 30_000 }).toContain('after-the-flood');
  // The page still answers at once, and typed keys still come back.
  const t0 = Date.now();
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(done)));
  expect(Date.now() - t0).toBeLessThan(5_000);
  await pane.locator('.xterm-screen').click();
  await page.keyboard.type('still-here');
  await expect.poll(() => paneText(pane), { timeout: 15_000 }).toContain('still-here');
  // The default scrollback (5,000 lines) and the screen's rows.
  const lines = await pane.evaluate((el) => (el as HTMLElement & { terminalText?: () => string }).terminalText?.().split('\n').length ?? 0);
  expect(lines).toBeLessThanOrEqual(5_000 + 200);
  await page.screenshot({ path: `${RESULTS}hostile-flood.png` });
});
