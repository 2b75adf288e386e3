// SSH terminals in Chromium against the real core and Debian's sshd on loopback (throw-away
// configuration): a saved host opens after its key is trusted, typed keys come back, a resize
// reaches the remote pty, a cloned pane shares broadcast input while a hidden password answer
// goes only to the focused pane and is kept out of the history, the find bar counts real
// output, and a session whose sshd process is killed reconnects from the overlay.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test, type Locator, type Page } from '@playwright/test';
import type { ServedCore } from './harness';
import { openHostTab, seedHost, startRig } from './session';
import type { Sshd } from './sshd';
import { paneText, runInPane } from './terminalPage';

const RESULTS = fileURLToPath(new URL('../test-results/', import.meta.url));

test.use({ locale: 'en-US', viewport: { width: 1280, height: 800 } });
test.describe.configure({ mode: 'serial' });

let core: ServedCore;
let sshd: Sshd;
let page: Page;
let hostId = '';

test.beforeAll(async ({ browser }) => {
  mkdirSync(RESULTS, { recursive: true });
  ({ sshd, core, page } = await startRig(browser));
});
test.afterAll(async () => {
  await page?.close();
  await core?.stop();
  sshd?.stop();
});

const run = (pane: Locator, line: string, expected: string | RegExp) => runInPane(page, pane, line, expected);

const visibleBody = () => page.locator('[data-testid="tab-body"]:not([hidden])');


async function sttySize(pane: Locator, tag: string): Promise<[number, number]> {
  await run(pane, `echo ${tag}=$(stty size | tr ' ' x)`, new RegExp(`${tag}=\\d+x\\d+`));
  const [, rows, cols] = new RegExp(`${tag}=(\\d+)x(\\d+)`).exec(await paneText(pane))!;
  return [Number(rows), Number(cols)];
}

test('a saved host opens after its key is trusted; typed keys and a resize reach the remote shell', async () => {
  await page.goto(core.url);
  await expect(page.getByTestId('desktop-app')).toBeVisible();
  hostId = await seedHost(page, sshd);
  await openHostTab(page, hostId, { trustKey: true });

  const pane = visibleBody().locator('[data-testid="terminal-pane"][data-kind="Ssh"]');
  await expect(page.getByTestId('progress-overlay')).toBeHidden({ timeout: 20_000 });
  // Output decoding of CJK text from the remote side (typed CJK is left to the pane tests:
  // characters sent by the browser's insertText path were seen lost now and then, see the report).
  await run(pane, "printf 'sum=%s \\xe4\\xb8\\xad\\xe6\\x96\\x87\\n' $((6*7))", 'sum=42 中文');

  const before = await sttySize(pane, 'wide');
  await page.setViewportSize({ width: 900, height: 600 });
  await expect.poll(async () => (await sttySize(pane, `narrow${Date.now() % 1000}`))[1], { timeout: 15_000 }).toBeLessThan(before[1]);
  const after = await sttySize(pane, 'final');
  expect(after[0]).toBeLessThan(before[0]);
  await page.setViewportSize({ width: 1280, height: 800 });
});

test('broadcast reaches both panes; a hidden password answer only the focused one, and no history keeps it', async () => {
  await page.getByTestId('split-vertical').click();
  await page.getByTestId('split-picker').getByRole('button', { name: 'Current session' }).click();
  const panes = visibleBody().locator('[data-testid="terminal-pane"][data-kind="Ssh"]');
  await expect(panes).toHaveCount(2);
  await expect.poll(() => paneText(panes.nth(1)), { timeout: 20_000 }).toMatch(/[$#] $/m);

  await page.getByTestId('broadcast-button').click();
  await run(panes.nth(0), 'echo "both=$((40+2))"', 'both=42');
  await expect.poll(() => paneText(panes.nth(1)), { timeout: 15_000 }).toContain('both=42');
  await page.screenshot({ path: `${RESULTS}terminal-ssh-broadcast.png` });

  // The prompt runs in both panes (broadcast); the answer goes to the focused one only.
  // (The typed command holds the prompt text too: wait for the prompt on a line of its own.)
  // The prompt must be the buffer's last text: an earlier answered prompt stays in the scrollback.
  const prompt = /\n\[sudo\] password for u:\s*$/;
  await run(panes.nth(0), "read -s -p '[sudo] password for u: ' x; echo; echo \"got=${#x}:$x\"", prompt);
  await expect.poll(() => paneText(panes.nth(1)), { timeout: 15_000 }).toMatch(prompt);
  await page.keyboard.type('hunter2');
  await page.keyboard.press('Enter');
  await expect.poll(() => paneText(panes.nth(0)), { timeout: 15_000 }).toMatch(/^got=7:hunter2$/m);
  await page.waitForTimeout(500);
  // The second pane still waits at its prompt: no line of its output starts with the answer.
  expect(await paneText(panes.nth(1))).not.toMatch(/^got=/m);
  const stored = await page.evaluate(() => JSON.stringify(Object.entries(localStorage)));
  expect(stored).not.toContain('hunter2');
  expect(stored).toContain('both=$((40+2))');

  // The second pane's prompt is answered there; broadcast off again.
  await page.getByTestId('broadcast-button').click();
  await panes.nth(1).locator('.xterm-screen').click();
  await page.keyboard.press('Enter');
  await expect.poll(() => paneText(panes.nth(1)), { timeout: 15_000 }).toMatch(/^got=0:$/m);
  await page.screenshot({ path: `${RESULTS}terminal-ssh-split-dark.png` });
});

test('the find bar counts matches in real output', async () => {
  const pane = visibleBody().locator('[data-testid="terminal-pane"][data-kind="Ssh"]').first();
  await run(pane, 'for i in 1 2 3 4 5; do echo "needle-$i"; done', 'needle-5');
  await page.keyboard.press('Control+f');
  const bar = page.getByTestId('find-bar');
  await expect(bar).toBeVisible();
  // Five printed lines; the typed command line holds "needle-" once more.
  await bar.locator('input').fill('needle-');
  await expect(page.getByTestId('find-count')).toHaveText(/^\d+\/6$/);
  await bar.locator('input').fill('needle-4');
  await expect(page.getByTestId('find-count')).toHaveText('1/1');
  await page.screenshot({ path: `${RESULTS}terminal-ssh-find-bar.png` });
  await bar.locator('input').press('Escape');
  await expect(bar).toBeHidden();
});

test('killing the session\'s sshd process shows the overlay, and reconnect opens a working shell again', async () => {
  await page.getByTestId('terminal-tab').first().click();
  const panes = visibleBody().locator('[data-testid="terminal-pane"][data-kind="Ssh"]');
  const pids = sshd.connectionPids();
  expect(pids.length).toBeGreaterThan(0);
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  const overlay = panes.first().getByTestId('disconnected-overlay');
  await expect(overlay).toBeVisible({ timeout: 30_000 });
  await page.screenshot({ path: `${RESULTS}terminal-ssh-disconnected.png` });
  await overlay.getByRole('button', { name: /Reconnect/ }).click();
  await expect(overlay).toBeHidden({ timeout: 30_000 });
  await run(panes.first(), 'echo "back=$((1+1))"', 'back=2');
});

test('a recording of a live session keeps a hidden answer out, plays back, and exports a cast and a GIF others can read', async () => {
  const pane = visibleBody().locator('[data-testid="terminal-pane"][data-kind="Ssh"]').first();
  await page.getByTestId('recording-menu').click();
  await page.getByRole('button', { name: 'Record', exact: true }).click();
  // The prompt must be the buffer's last text: an earlier answered prompt stays in the scrollback.
  const prompt = /\n\[sudo\] password for u:\s*$/;
  await run(pane, "read -s -p '[sudo] password for u: ' y; echo; echo \"len=${#y}\"", prompt);
  await page.keyboard.type('sekrit9');
  await page.keyboard.press('Enter');
  await expect.poll(() => paneText(pane), { timeout: 15_000 }).toMatch(/^len=7$/m);
  await run(pane, 'echo "rec=$((3*3))"', /^rec=9$/m);
  await page.getByTestId('recording-menu').click();
  await page.getByRole('button', { name: 'Stop Recording' }).click();

  await page.getByTestId('recording-menu').click();
  await page.getByRole('button', { name: 'Recordings' }).click();
  const dialog = page.getByTestId('recordings-dialog');
  await expect(dialog.getByTestId('recording-row')).toHaveCount(1);
  await dialog.getByRole('button', { name: 'Play' }).click();
  const player = page.getByTestId('player');
  await expect(player.locator('.xterm')).toBeVisible();
  await player.getByTestId('player-play').click();
  await page.waitForTimeout(1500);
  await page.screenshot({ path: `${RESULTS}terminal-ssh-player.png` });
  await page.keyboard.press('Escape');
  await expect(dialog).toBeVisible();

  const dir = mkdtempSync(join(tmpdir(), 'marvolt-e2e-rec-'));
  try {
    const castDownload = page.waitForEvent('download', { timeout: 30_000 });
    await dialog.locator('select.recording-export').selectOption('cast');
    const cast = join(dir, 'r.cast');
    await (await castDownload).saveAs(cast);
    const castText = readFileSync(cast, 'utf8');
    expect(castText).not.toContain('sekrit9');
    // `asciinema cat` wants a terminal of its own: `script` lends it a pseudo-terminal.
    const played = execFileSync('script', ['-qec', `asciinema cat ${cast}`, '/dev/null'], { encoding: 'utf8' });
    expect(played).toMatch(/^rec=9\r?$/m);
    expect(played).toMatch(/^len=7\r?$/m);

    const gifDownload = page.waitForEvent('download', { timeout: 60_000 });
    await dialog.locator('select.recording-export').selectOption('gif');
    const gif = join(dir, 'r.gif');
    await (await gifDownload).saveAs(gif);
    const frames = execFileSync('identify', ['-format', '%w %h %T\n', gif], { encoding: 'utf8' }).trim().split('\n');
    expect(frames.length).toBeGreaterThan(1);
    for (const frame of frames) expect(frame).toMatch(/^\d+ \d+ \d+$/);
    // Every frame the same size, each with its delay.
    expect(new Set(frames.map((f) => f.split(' ').slice(0, 2).join(' '))).size).toBe(1);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  await page.keyboard.press('Escape');
});

test('after a restart of the core the tabs come back connected, and a batch command runs only once', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'marvolt-e2e-batch-'));
  const marker = join(dir, 'ran');
  try {
    const host = { id: await seedHost(page, sshd, { name: 'batch' }) };
    await page.evaluate(
      ([id, file]) => window.dispatchEvent(new CustomEvent('calvex:batch-execute', { detail: { hostIds: [id], command: `echo once >> ${file}` } })),
      [host.id, marker] as const,
    );
    await expect(page.getByTestId('terminal-tab').last()).toContainText('SSH · batch');
    await expect.poll(() => (existsSync(marker) ? readFileSync(marker, 'utf8') : ''), { timeout: 30_000 }).toBe('once\n');
    const tabs = await page.getByTestId('terminal-tab').count();

    core = await core.restart();
    await page.goto(core.url);
    await page.getByTestId('sidebar').getByRole('button', { name: 'Terminal', exact: true }).click();
    await expect(page.getByTestId('terminal-tab')).toHaveCount(tabs);
    await page.getByTestId('terminal-tab').last().click();
    const pane = visibleBody().locator('[data-testid="terminal-pane"][data-kind="Ssh"]').first();
    await run(pane, 'echo "restored=$((5+5))"', /^restored=10$/m);
    await page.waitForTimeout(1000);
    expect(readFileSync(marker, 'utf8')).toBe('once\n');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
