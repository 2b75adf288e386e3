// Command history and jump hosts in Chromium against the real core and Debian's sshd on
// loopback (throw-away configurations): the history panel imports the remote shell's
// ~/.bash_history (secrets filtered out), finds a command and runs it again; a target
// reached through a keyboard-interactive jump host asks for the hop's answer in the page's
// dialog, and the hop never receives the target's password.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { startCore, type ServedCore } from './harness';
import { inNewTab } from './session';
import { Sshd } from './sshd';
import { invokeFromPage, paneText, runInPane } from './terminalPage';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));

test.use({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
test.describe.configure({ mode: 'serial' });

let core: ServedCore;
let page: Page;
const servers: Sshd[] = [];
const user = execFileSync('id', ['-un'], { encoding: 'utf8' }).trim();

test.beforeAll(async ({ browser }) => {
  mkdirSync(RESULTS, { recursive: true });
  core = await startCore();
  page = await browser.newPage();
  await page.goto(core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  await expect(page.locator('.db-init-overlay')).toBeHidden({ timeout: 30_000 });
  await page.getByTestId('sidebar').getByRole('button', { name: 'Terminal', exact: true }).click();
});
test.afterAll(async () => {
  await page?.close();
  await core?.stop();
  for (const s of servers) s.stop();
});

/** An sshd whose sessions get HOME in its own folder (the machine's home stays untouched). */
async function startSshd(options: string[] = [], password?: string): Promise<{ sshd: Sshd; home: string }> {
  const sshd = new Sshd();
  servers.push(sshd);
  const home = join(sshd.dir, 'home');
  mkdirSync(home);
  await sshd.start([`-oSetEnv=HOME=${home}`, ...options], password === undefined ? {} : { VASKA_TEST_PASSWORD: password });
  return { sshd, home };
}

const invoke = (cmd: string, args: Record<string, unknown> = {}) => invokeFromPage(page, cmd, args);
const run = (pane: Locator, line: string, expected: string | RegExp) => runInPane(page, pane, line, expected);

async function createHost(input: Record<string, unknown>): Promise<string> {
  // This shell reports no directory: the file manager's offer of the sync set-up would cover the page.
  await invoke('set_setting', { key: 'sftp_auto_sync', value: 'false' });
  const host = (await invoke('create_host', { input: { protocol: 'SSH', ip: '127.0.0.1', username: user, group: '', tags: [], osType: 'linux', ...input } })) as { id: string };
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('calvex:refresh-hosts')));
  await page.waitForTimeout(300);
  return host.id;
}

const visibleBody = () => page.locator('[data-testid="tab-body"]:not([hidden])');
const sshPane = () => visibleBody().locator('[data-testid="terminal-pane"][data-kind="Ssh"]');


/** Opens the saved host and trusts every new host key on the way, until the shell's prompt. */
async function openTrusting(hostId: string, onKeyboardInteractive?: (dialog: Locator) => Promise<void>) {
  // The prompt counts once the new tab is the one shown: an earlier test's tab shows one too.
  await inNewTab(page, () => page.evaluate((id) => window.dispatchEvent(new CustomEvent('open-terminal-with-host', { detail: { hostId: id } })), hostId));
  const hostKey = page.getByTestId('hostkey-dialog');
  const ki = page.getByTestId('ssh-ki-dialog');
  const deadline = Date.now() + 60_000;
  for (;;) {
    expect(Date.now()).toBeLessThan(deadline);
    if (await hostKey.isVisible()) {
      await hostKey.getByTestId('hostkey-trust').click();
      await expect(hostKey).toBeHidden();
    } else if (await ki.isVisible()) {
      expect(onKeyboardInteractive, 'a keyboard-interactive prompt nobody expected').toBeTruthy();
      await onKeyboardInteractive!(ki);
      await expect(ki).toBeHidden();
    } else if ((await sshPane().count()) > 0 && /[$#] $/m.test(await paneText(sshPane()))) {
      return;
    }
    await page.waitForTimeout(100);
  }
}

test('the history panel imports ~/.bash_history, finds a command and runs it again', async () => {
  const { sshd, home } = await startSshd();
  writeFileSync(
    join(home, '.bash_history'),
    ['ls -la /tmp', 'echo imported-two=$((2*21))', 'sshpass -p hunter2 ssh elsewhere', 'git status', 'echo imported-two=$((2*21))', ''].join('\n'),
  );
  const hostId = await createHost({ name: 'history', port: sshd.port, authMethod: 'PASSWORD', password: sshd.password() });
  await openTrusting(hostId);
  const pane = sshPane();
  // The session's HOME is the throw-away one: the import reads our file, the shell writes there.
  await run(pane, 'echo "home=$HOME."', `home=${home}.`);
  await run(pane, 'echo typed-here=$((3*3))', 'typed-here=9');

  await page.locator('.toolbar-btn', { hasText: 'History' }).click();
  const panel = page.getByTestId('history-panel');
  await expect(panel).toBeVisible();
  // Three commands are new (the duplicate counts once, the sshpass line is a secret).
  await expect(page.getByText('Successfully imported 3 remote commands')).toBeVisible({ timeout: 15_000 });
  const rows = panel.locator('.history-row');
  await expect(rows.filter({ hasText: 'imported-two' })).toHaveCount(1);
  await expect(rows.filter({ hasText: 'typed-here' })).toHaveCount(1);
  await expect(rows.filter({ hasText: 'imported-two' }).locator('.history-remote')).toHaveText('remote');
  await expect(panel).not.toContainText('sshpass');
  await expect(panel).not.toContainText('hunter2');
  await page.screenshot({ path: `${RESULTS}terminal-history-panel.png` });

  const search = panel.locator('input.field');
  await search.fill('sshpass');
  await expect(panel).toContainText('No command history');
  await search.fill('two=');
  await expect(rows).toHaveCount(1);
  await expect(rows.first()).toContainText('echo imported-two=$((2*21))');
  await search.press('Enter');
  await expect(panel).toBeHidden();

  // The picked command waits at the prompt; Enter runs it.
  await pane.locator('.xterm-screen').click();
  await page.keyboard.press('Enter');
  await expect.poll(() => paneText(pane), { timeout: 15_000 }).toContain('imported-two=42');
});

test('the history panel imports an extended ~/.zsh_history, a multi-line command as one, and runs it', async () => {
  const { sshd, home } = await startSshd();
  // zsh's extended format: ": <start>:<elapsed>;" before each command, a backslash where the
  // command goes on to the next line.
  writeFileSync(
    join(home, '.zsh_history'),
    [
      ': 1700000000:0;echo zsh-one=$((5*5))',
      ': 1700000003:2;for f in a b; do\\',
      '  echo loop-$f\\',
      'done',
      ': 1700000009:0;sshpass -p hunter2 ssh elsewhere',
      ': 1700000010:0;uname -a',
      '',
    ].join('\n'),
  );
  const hostId = await createHost({ name: 'zsh-history', port: sshd.port, authMethod: 'PASSWORD', password: sshd.password() });
  await openTrusting(hostId);
  const pane = sshPane();
  // The session's HOME holds only the zsh file: the import reads it.
  await run(pane, 'echo "home=$HOME."', `home=${home}.`);

  await page.locator('.toolbar-btn', { hasText: 'History' }).click();
  const panel = page.getByTestId('history-panel');
  await expect(panel).toBeVisible();
  await expect(page.getByText('Successfully imported 3 remote commands')).toBeVisible({ timeout: 15_000 });
  const remote = panel.locator('.history-row', { has: page.locator('.history-remote') }).locator('code');
  expect((await remote.allTextContents()).sort()).toEqual(['echo zsh-one=$((5*5))', 'for f in a b; do\n  echo loop-$f\ndone', 'uname -a']);
  await expect(panel).not.toContainText('hunter2');
  await page.screenshot({ path: `${RESULTS}terminal-history-zsh.png` });

  // The loop goes to the shell as it was typed, its last line waiting for Enter.
  await panel.locator('input.field').fill('loop-');
  await expect(panel.locator('.history-row')).toHaveCount(1);
  await panel.locator('input.field').press('Enter');
  await expect(panel).toBeHidden();
  await pane.locator('.xterm-screen').click();
  await page.keyboard.press('Enter');
  await expect.poll(() => paneText(pane), { timeout: 15_000 }).toMatch(/^loop-a\nloop-b$/m);
});

test('a keyboard-interactive jump host asks in the dialog, never gets the target password, and the target is reached', async () => {
  const jumpPassword = 'hop-only-answer-7';
  const { sshd: jump } = await startSshd(['-oPasswordAuthentication=no', '-oAuthenticationMethods=keyboard-interactive'], jumpPassword);
  const { sshd: target } = await startSshd();
  expect(jump.password()).not.toBe(target.password());
  const jumpId = await createHost({ name: 'hop', port: jump.port, authMethod: 'INTERACTIVE' });
  const targetId = await createHost({
    name: 'behind-hop',
    port: target.port,
    authMethod: 'PASSWORD',
    password: target.password(),
    jumpHost: { enabled: true, hostIds: [jumpId] },
  });

  let asked = 0;
  await openTrusting(targetId, async (dialog) => {
    asked++;
    await expect(dialog).toContainText('Jump host of this session');
    await dialog.getByTestId('ssh-ki-input-0').fill(jumpPassword);
    await page.screenshot({ path: `${RESULTS}terminal-jump-ki-dialog.png` });
    await dialog.getByTestId('ssh-ki-submit').click();
  });
  // The shell is the target's: the connection arrived at the target's port.
  await run(sshPane(), 'echo "reached=$(echo $SSH_CONNECTION | cut -d" " -f4)."', `reached=${target.port}.`);
  // Every login on the hop was answered in the dialog (trusting the target's key reconnects
  // through the hop, which asks again), and none was tried with another password.
  const hopLogins = jump.log().match(/Accepted keyboard-interactive\/pam for \S+ from 127\.0\.0\.1/g) ?? [];
  expect(asked).toBeGreaterThanOrEqual(1);
  expect(hopLogins.length).toBe(asked);
  expect(jump.log()).not.toMatch(/Failed|authentication failure/i);
  // The target took its own saved password (its keyboard-interactive prompt is answered with it).
  expect(target.log()).toMatch(/Accepted (password|keyboard-interactive\/pam) for/);
  expect(target.log()).not.toMatch(/Failed|authentication failure/i);
});
