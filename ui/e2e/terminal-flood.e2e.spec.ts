// Terminal output under a flood, in Chromium against the real core and Debian's sshd on
// loopback: every character of `seq` and of a 50 MiB text file reaches the widget, in order
// and nothing dropped (the page acknowledges what the widget parsed, the session waits for
// it); typing in another pane is answered while the first floods; and `top` shown on the
// alternate screen leaves its last frame there, with the next prompt below its command.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { openHostTab, seedHost, startRig, type LoopbackRig } from './session';
import { paneText, runInPane } from './terminalPage';

test.use({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
test.describe.configure({ mode: 'serial' });

let rig: LoopbackRig;
let page: Page;
test.beforeAll(async ({ browser }) => {
  rig = await startRig(browser);
  page = rig.page;
  await page.goto(rig.core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  const hostId = await seedHost(page, rig.sshd);
  await openHostTab(page, hostId, { trustKey: true });
  await expect.poll(() => paneText(firstPane()), { timeout: 30_000 }).toMatch(/[$#] $/m);
  // No echo of typed lines and no bracketed-paste switches: what the widget parses is the
  // commands' output and the prompt.
  // The new prompt alone on its line: the typed line and the login prompt hold a "$" already.
  await runInPane(page, firstPane(), "stty -echo; bind 'set enable-bracketed-paste off'; PS1='$ '", /^\$ $/m);
});
test.afterAll(async () => rig?.stop());

const panes = () => page.locator('[data-testid="tab-body"]:not([hidden]) [data-testid="terminal-pane"][data-kind="Ssh"]');
const firstPane = () => panes().first();

type Stats = { written: number; parsed: number; dropped: number; notices: number };
const stats = (pane: Locator) => pane.evaluate((el) => (el as HTMLElement & { schedulerStats(): Stats }).schedulerStats());

async function type(pane: Locator, line: string) {
  await pane.locator('.xterm-screen').click();
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
}

test('seq 1 2000000 reaches the widget whole: the last line and the scrollback are exact, nothing is dropped', async () => {
  test.setTimeout(240_000);
  const pane = firstPane();
  const before = await stats(pane);
  await type(pane, "seq 1 2000000; printf 'SEQ-%s\\n' DONE");
  await expect.poll(() => paneText(pane, 4), { timeout: 200_000, intervals: [200] }).toContain('SEQ-DONE');
  const after = await stats(pane);
  const lines = (await paneText(pane)).split('\n');
  const done = lines.lastIndexOf('SEQ-DONE');
  expect(lines[done - 1]).toBe('2000000');
  // The scrollback (5,000 lines) holds the last numbers, each exactly once and in order.
  const numbers = lines.slice(done - 4000, done);
  expect(numbers).toEqual(Array.from({ length: 4000 }, (_, i) => String(2000000 - 3999 + i)));
  expect(after.dropped - before.dropped).toBe(0);
  expect(after.notices - before.notices).toBe(0);
  // Every number, its line break and the marker went through the widget.
  let expected = 0;
  for (let n = 1; n <= 2000000; n++) expected += String(n).length + 2;
  expect(after.parsed - before.parsed).toBeGreaterThanOrEqual(expected);
  expect(lines.join('\n')).not.toContain('Output is arriving faster');
});

test('cat of a 50 MiB text file: the SHA-256 of what the widget parsed equals the file', async () => {
  test.setTimeout(240_000);
  const pane = firstPane();
  const file = join(rig.sshd.dir, 'random.txt');
  execFileSync('bash', ['-c', `head -c 39321600 /dev/urandom | base64 -w 100 > '${file}'`]);
  // The terminal turns each line feed into CR LF.
  const expected = createHash('sha256').update(readFileSync(file, 'latin1').replace(/\n/g, '\r\n'), 'latin1').digest('hex');
  const before = await stats(pane);
  await pane.evaluate((el) => (el as HTMLElement & { recordParsed(): void }).recordParsed());
  await type(pane, `printf 'CAT-%s\\n' BEGIN; cat '${file}'; printf 'CAT-%s\\n' END`);
  await expect.poll(() => paneText(pane, 4), { timeout: 200_000, intervals: [200] }).toContain('CAT-END');
  const digest = await pane.evaluate((el) =>
    (el as HTMLElement & { parsedDigest(begin: string, end: string): Promise<{ sha256: string; length: number }> }).parsedDigest('CAT-BEGIN\r\n', 'CAT-END'),
  );
  expect(digest.length).toBeGreaterThan(50 * 1024 * 1024);
  expect(digest.sha256).toBe(expected);
  expect((await stats(pane)).dropped - before.dropped).toBe(0);
});

test('typing in a second pane is answered while the first floods, and Ctrl+C brings the prompt back', async () => {
  test.setTimeout(120_000);
  await page.getByTestId('split-vertical').click();
  await page.getByTestId('split-picker').getByRole('button', { name: 'Current session' }).click();
  await expect(panes()).toHaveCount(2);
  const [flooding, quiet] = [panes().nth(0), panes().nth(1)];
  await expect.poll(() => paneText(quiet), { timeout: 30_000 }).toMatch(/[$#] $/m);
  await type(flooding, 'yes marvolt-flood-0123456789abcdef');
  await expect.poll(async () => (await stats(flooding)).parsed, { timeout: 20_000 }).toBeGreaterThan(4 << 20);
  for (let i = 0; i < 3; i++) {
    const from = (await stats(flooding)).parsed;
    await type(quiet, `echo typed-$((${i}+40))`);
    await expect.poll(() => paneText(quiet), { timeout: 10_000, intervals: [20] }).toContain(`typed-${i + 40}\n`);
    // The flood went on meanwhile.
    expect((await stats(flooding)).parsed).toBeGreaterThan(from);
  }
  await flooding.locator('.xterm-screen').click();
  await page.keyboard.press('Control+c');
  await page.keyboard.type("printf 'BACK-%s\\n' HERE");
  await page.keyboard.press('Enter');
  await expect.poll(() => paneText(flooding, 4), { timeout: 20_000, intervals: [50] }).toContain('BACK-HERE');
  expect((await stats(flooding)).dropped).toBe(0);
  // One pane again for what follows (its clone's pane closed with the pane shortcut).
  await quiet.locator('.xterm-screen').click();
  await page.keyboard.press('Alt+x');
  await expect(panes()).toHaveCount(1);
});

test('top, then q, in a full-width pane: the next prompt is on the line below the command', async () => {
  const pane = firstPane();
  await runInPane(page, pane, "stty echo; PS1='user@vm:~$ '", 'user@vm:~$');
  for (let round = 0; round < 2; round++) {
    await type(pane, 'top');
    await expect.poll(() => paneText(pane), { timeout: 15_000 }).toContain('load average');
    await page.keyboard.type('q');
    // Back on the main screen, where none of top's frames were drawn.
    await expect.poll(() => paneText(pane), { timeout: 10_000 }).not.toContain('load average');
    await page.keyboard.type(`echo after-top-${round}`);
    await expect.poll(async () => (await paneText(pane)).split('\n').filter((l) => l.trim()).slice(-2), { timeout: 10_000 }).toEqual([
      'user@vm:~$ top',
      `user@vm:~$ echo after-top-${round}`,
    ]);
    await page.keyboard.press('Enter');
    // The answer on a line of its own: the echoed command line ends with the same words.
    await expect.poll(() => paneText(pane, 3)).toMatch(new RegExp(`^after-top-${round}$`, 'm'));
  }
});
